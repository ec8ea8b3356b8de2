/*
 * Keeps the shell's state and announces it: the setters for the panel and sidebar change a field
 * and then emit `changed`, on which the views read the state again. Focus travels as a signal of
 * its own, so callers need not know the work area.
 */
#include "shell/shell_controller.h"

#include "shell/overlay_host.h"

namespace brisklane {

ShellController::ShellController(QObject* parent)
    : QObject(parent) {}

ShellController& ShellController::instance() {
    static ShellController controller;
    return controller;
}

void ShellController::select(int section) {
    // With Hosts open, select(hosts) closes the panel and select(tunnels) switches to Tunnels;
    // with the panel closed, either one opens it.
    _panelOpen = !(_panelOpen && section == _section);
    _section = section;
    Q_EMIT changed();
}

void ShellController::togglePanel() {
    _panelOpen = !_panelOpen;
    Q_EMIT changed();
}

void ShellController::toggleSidebar() {
    _sidebarCollapsed = !_sidebarCollapsed;
    Q_EMIT changed();
}

void ShellController::focusWork() {
    Q_EMIT workFocusRequested();
}

OverlayHost* ShellController::dialogContext() const {
    return _dialogContext;
}

// The QPointer turns null when the overlay is destroyed, so this is false then as well.
bool ShellController::dialogOpen() const {
    return _dialogContext && _dialogContext->top();
}

void ShellController::setDialogContext(OverlayHost* host) {
    _dialogContext = host;
}

QCoro::Task<void> focusWorkWhenSaved(QCoro::Task<bool> saved, QPointer<ShellController> controller) {
    // The controller may be destroyed during the wait, hence the QPointer and the check after it.
    const bool done = co_await std::move(saved);
    if (done && controller)
        controller->focusWork();
}

QCoro::Task<void> focusWorkAfter(QCoro::Task<void> action, QPointer<ShellController> controller) {
    co_await std::move(action);
    if (controller)
        controller->focusWork();
}

} // namespace brisklane
