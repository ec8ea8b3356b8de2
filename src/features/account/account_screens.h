#pragma once

namespace brisklane {

class AuthService;
class ShellController;
class TitleBar;

// Sets the shell's entry points for the account screens (the sign-in dialog and the account summary of the
// settings page) and puts the account button into the title bar. Dialogs open in the controller's dialog
// context; nothing opens while the shell is not present.
void installAccountScreens(ShellController& controller, AuthService& auth, TitleBar& titleBar);

} // namespace brisklane
