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

OverlayHost* ShellController::dialogContext() const {
    return _dialogContext;
}

bool ShellController::dialogOpen() const {
    return _dialogContext && _dialogContext->top();
}

void ShellController::setDialogContext(OverlayHost* host) {
    _dialogContext = host;
}

} // namespace brisklane
