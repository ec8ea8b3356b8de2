#include "account/account_screens.h"

#include "account/account_button.h"
#include "account/account_card.h"
#include "account/sign_in_dialog.h"
#include "shell/shell_controller.h"
#include "shell/title_bar.h"

namespace brisklane {

void installAccountScreens(ShellController& controller, AuthService& auth, TitleBar& titleBar) {
    controller.screens.signIn = [&controller, &auth] {
        if (OverlayHost* host = controller.dialogContext())
            showSignIn(*host, auth); // runs until the dialog closes
    };
    controller.screens.accountCard = [&controller, &auth](QWidget* parent) -> QWidget* {
        return new AccountCard(auth, controller, parent);
    };
    titleBar.setAccountButton(new AccountButton(auth, controller));
}

} // namespace brisklane
