#include "shell/user_task.h"

#include "shell/overlay_host.h"

#include <QPointer>
#include <QWidget>

namespace brisklane {

namespace {

// The dialog host that `from` sits on, or else the one of its window.
OverlayHost* overlayOf(QWidget* from) {
    for (QWidget* w = from; w; w = w->parentWidget()) {
        if (auto* host = qobject_cast<OverlayHost*>(w))
            return host;
    }
    return from && from->window() ? from->window()->findChild<OverlayHost*>() : nullptr;
}

} // namespace

CrashLog::FailureNotice failureNoticeFor(QWidget* from) {
    // The host is found now: a card that started the work may be gone when it fails.
    return [host = QPointer<OverlayHost>(overlayOf(from))](const QString& message) {
        if (host)
            host->showNotice(message, true);
    };
}

} // namespace brisklane
