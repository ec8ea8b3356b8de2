#include "mcp/approval_listener.h"

#include "mcp/approval_dialog.h"
#include "shell/overlay_host.h"

#include <QApplication>

namespace brisklane {

ApprovalListener::ApprovalListener(ApprovalBroker& broker, std::function<OverlayHost*()> navigator,
                                   QObject* parent)
    : QObject(parent)
    , _navigator(std::move(navigator)) {
    connect(&broker, &ApprovalBroker::requested, this, &ApprovalListener::_received);
}

ApprovalListener::~ApprovalListener() {
    // The screen goes (e.g. the app locks): an open question must not stay above whatever follows.
    if (ApprovalDialog* dialog = _dialog) {
        disconnect(dialog, nullptr, this, nullptr);
        dialog->finish(std::nullopt);
    }
}

void ApprovalListener::_received(const ApprovalRequest& request) {
    _queue.push_back(request);
    _next();
}

void ApprovalListener::_next() {
    if (_showing || _queue.empty())
        return;
    OverlayHost* host = _navigator ? _navigator() : nullptr;
    if (!host)
        return;
    _showing = true;
    ApprovalRequest request = std::move(_queue.front());
    _queue.pop_front();

    auto* dialog = new ApprovalDialog(request);
    _dialog = dialog;
    host->open(dialog);
    // Connected after the host's own handler, so the host has let go of the card before the next one opens.
    connect(dialog, &OverlayCard::finished, this, [this, dialog, request] {
        const ApprovalDecision decision =
            ApprovalDialog::decisionOf(static_cast<OverlayCard*>(dialog)->result());
        // After the broker's time limit the completer is filled already and this changes nothing.
        request.completer->complete(decision);
        _closed();
    });
    _askForAttention(host->window());
}

void ApprovalListener::_closed() {
    _dialog = nullptr;
    _showing = false;
    // The next question opens on the next turn of the event loop, when the closed card has left the host
    // (or, when the window itself is going, not at all).
    QMetaObject::invokeMethod(this, &ApprovalListener::_next, Qt::QueuedConnection);
}

void ApprovalListener::_askForAttention(QWidget* window) {
    if (!window || window->isActiveWindow())
        return;
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    // Flashes the taskbar entry on Windows and sets the urgency hint on X11 desktops, until the window is
    // activated.
    QApplication::alert(window);
}

} // namespace brisklane
