/*
 * Connects the account widgets to the shell by filling two of its function slots and handing the
 * title bar its button.
 */
#include "account/account_screens.h"

#include "account/account_button.h"
#include "account/account_card.h"
#include "account/sign_in_dialog.h"
#include "shell/shell_controller.h"
#include "shell/title_bar.h"
#include "shell/user_task.h"

namespace brisklane {

// The stored functions keep references to the controller and the service, so both must live as
// long as the functions can be called.
void installAccountScreens(ShellController& controller, AuthService& auth, TitleBar& titleBar) {
    controller.screens.signIn = [&controller, &auth] {
        if (OverlayHost* host = controller.dialogContext())
            // Runs until the dialog closes.
            startUserTask(showSignIn(*host, auth), QStringLiteral("Signing in"), host);
    };
    // Makes a new card at each call, owned by the given parent.
    controller.screens.accountCard = [&controller, &auth](QWidget* parent) -> QWidget* {
        return new AccountCard(auth, controller, parent);
    };
    titleBar.setAccountButton(new AccountButton(auth, controller));
}

} // namespace brisklane
