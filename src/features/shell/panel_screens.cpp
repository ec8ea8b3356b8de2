/*
 * Fills the controller's screen slots with functions that build panels, panes and dialogs when the
 * shell calls them, and gives the SSH pool a way to question the user. No screen is built during
 * the call itself. The stored functions refer to the controller, store, workspace and pool, so
 * these must outlive any use of them. Dialogs fetch the overlay at the moment they are needed,
 * because it is null while no shell is present.
 */
#include "shell/panel_screens.h"

#include "hosts/host_editor.h"
#include "hosts/sign_in_prompt.h"
#include "sftp/sftp_pane.h"
#include "shell/forwards_panel.h"
#include "shell/hosts_panel.h"
#include "shell/overlay_host.h"
#include "shell/sftp_panel.h"
#include "shell/shell_controller.h"
#include "shell/snippets_panel.h"
#include "shell/user_task.h"
#include "ssh/ssh_pool.h"
#include "workspace/workspace.h"

namespace brisklane {

void installPanelScreens(const ShellServices& services, SshPool& pool) {
    ShellController& controller = services.controller;
    AppStore& store = services.store;
    // An empty id stands for a new host, as `newHost` passes it below. Without an overlay the
    // request is dropped.
    auto editHostIn = [&controller, &store](const QString& hostId) {
        if (OverlayHost* overlay = controller.dialogContext())
            startUserTask(focusWorkWhenSaved(editHost(*overlay, store, hostId), &controller),
                          QStringLiteral("Editing the host"), overlay);
    };
    controller.screens.newHost = [editHostIn] { editHostIn(QString()); };
    // Captured by value: the copied struct still refers to the same services after this function
    // has returned.
    controller.screens.sidePanel = [services, editHostIn](int section) -> QWidget* {
        switch (section) {
        case ShellController::hosts:
            return new HostsPanel(services, editHostIn);
        case ShellController::snippets:
            return new SnippetsPanel(services);
        case ShellController::sftp:
            return new SftpPanel(services);
        case ShellController::tunnels:
            return new ForwardsPanel(services);
        // On null, SidePanelArea puts a header-only panel in the section's place.
        default:
            return nullptr;
        }
    };
    Workspace& workspace = services.workspace;
    // Questions of a server that the saved credentials cannot answer (one-time codes) go to the user here.
    pool.setPromptAsker([&controller](SshPromptRequest request) -> QCoro::Task<std::optional<QStringList>> {
        // A server can ask while no shell is present; the request then ends without answers
        // instead of waiting for a dialog nobody sees.
        OverlayHost* overlay = controller.dialogContext();
        if (!overlay)
            co_return std::nullopt;
        auto asking = askSignInPrompts(*overlay, std::move(request)); // not a temporary of the co_await
        co_return co_await std::move(asking);
    });
    controller.screens.mayClosePanes = [&controller](QStringList paneIds) {
        return SftpPane::mayClose(controller.dialogContext(), std::move(paneIds));
    };
    controller.screens.sftpPaneView = [&pool, &workspace, &controller](Pane& pane,
                                                                       WorkspaceTab&) -> QWidget* {
        return new SftpPane(pane.hostId, pane.id, pool, workspace, controller);
    };
}

} // namespace brisklane
