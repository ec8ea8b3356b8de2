/*
 * Shows one of two pages in a stacked layout, a sign-in button or an avatar button, and runs the
 * menu that hangs below the avatar. A change in the account service leads to _refresh, which picks
 * the page, fills the menu header and closes a menu left open after signing out. A theme change
 * leads to _retint, which makes the menu icons again. The menu's hide handler and toggleMenu share
 * the timer _closedByPress, so that one mouse press cannot both close the menu and open it again.
 * Dialogs run as user tasks and need a dialog context from the shell.
 */
#include "account/account_button.h"

#include "account/account_avatar.h"
#include "account/bevel_button.h"
#include "account/edit_profile_dialog.h"
#include "account/sign_in_dialog.h"
#include "auth/auth_service.h"
#include "shell/shell_controller.h"
#include "shell/user_task.h"
#include "theme/app_style.h"
#include "theme/icons.h"
#include "theme/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace brisklane {

namespace {

constexpr int buttonAvatar = 26;
// Free space between the picture and the button's edge, on each of the four sides.
constexpr int ring = 2;
constexpr int headerAvatar = 40;
constexpr int headerMargin = 12;
constexpr int headerGap = 10;

} // namespace

// The sign-in page is added first and the avatar page second, and _refresh picks them by these
// positions, 0 and 1. Adding a page before them or swapping them would show the wrong button.
AccountButton::AccountButton(AuthService& auth, ShellController& controller, QWidget* parent)
    : QWidget(parent)
    , _auth(auth)
    , _controller(controller) {
    setObjectName(QStringLiteral("AccountButton"));
    auto* stack = new QStackedLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);

    auto* signIn = new BevelButton(this);
    _signIn = signIn;
    signIn->setObjectName(QStringLiteral("SignInButton"));
    signIn->setProperty("variant", QStringLiteral("text"));
    signIn->setText(QStringLiteral("Sign in"));
    signIn->setAccessibleName(QStringLiteral("Sign in"));
    // Selected by name: a bare declaration list would reach the avatar inside and stretch it to 30 high.
    signIn->setStyleSheet(
        QStringLiteral("#SignInButton { padding: 0; min-height: 30px; max-height: 30px; }"));
    auto* signInRow = new QHBoxLayout(signIn);
    signInRow->setContentsMargins(8, 0, 10, 0);
    signInRow->setSpacing(6);
    auto* smallAvatar = new AccountAvatar(auth, 20, signIn);
    signInRow->addWidget(smallAvatar);
    _signInLabel = new QLabel(QStringLiteral("Sign in"), signIn);
    _signInLabel->setFont(Theme::font(13));
    _signInLabel->setProperty("tone", QStringLiteral("muted"));
    signInRow->addWidget(_signInLabel);
    // The small avatar sets the same attribute in its own constructor, so the label is the one
    // child that needs it here.
    BevelButton::passClicks(_signInLabel);
    stack->addWidget(_wrapCentered(signIn));

    auto* avatarButton = new BevelButton(this);
    _avatarButton = avatarButton;
    avatarButton->setObjectName(QStringLiteral("AccountAvatarButton"));
    avatarButton->setAccessibleName(QStringLiteral("Account"));
    // 26 + 2 * 2 gives 30, the height of the sign-in button too, so the two pages stand equally
    // high. Half of it, 15, as the corner radius makes the button a circle.
    const int side = buttonAvatar + 2 * ring;
    // The style sheet, not setFixedSize, holds the size: its own minimum height would win.
    const QString px = QString::number(side) + QStringLiteral("px");
    avatarButton->setStyleSheet(QStringLiteral("#AccountAvatarButton { padding: 0; border-radius: ") +
                                QString::number(side / 2) + QStringLiteral("px; min-height: ") + px +
                                QStringLiteral("; max-height: ") + px + QStringLiteral("; min-width: ") + px +
                                QStringLiteral("; max-width: ") + px + QStringLiteral("; }"));
    auto* avatarRow = new QHBoxLayout(avatarButton);
    avatarRow->setContentsMargins(ring, ring, ring, ring);
    avatarRow->addWidget(new AccountAvatar(auth, buttonAvatar, avatarButton));
    stack->addWidget(_wrapCentered(avatarButton));

    // Without a dialog context the click does nothing.
    connect(_signIn, &QPushButton::clicked, this, [this] {
        if (OverlayHost* host = _controller.dialogContext())
            startUserTask(showSignIn(*host, _auth), QStringLiteral("Signing in"), host);
    });
    connect(_avatarButton, &QPushButton::clicked, this, &AccountButton::toggleMenu);
    connect(&auth, &AuthService::changed, this, &AccountButton::_refresh);
    connect(&Theme::instance(), &Theme::changed, this, &AccountButton::_retint);
    // The menu comes before the first _refresh, which writes to the header labels and asks whether
    // the menu is visible. Until _buildMenu has run, those pointers are null.
    _buildMenu();
    _refresh();
}

// Puts the button into a plain box that serves as the page. A stacked layout stretches its page
// over the whole area; here the box takes the stretch, and the button keeps its own height in the
// middle. The button moves from this widget to the box as its parent.
QWidget* AccountButton::_wrapCentered(QWidget* button) {
    auto* box = new QWidget(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    button->setParent(box);
    row->addWidget(button, 0, Qt::AlignVCenter);
    return box;
}

// Builds the menu once; later calls to _refresh and _retint change its texts and icons in place.
// The header is an ordinary widget inside a QWidgetAction, which takes ownership of it.
void AccountButton::_buildMenu() {
    _menu = new AppMenu(this);
    _menu->setObjectName(QStringLiteral("AccountMenu"));

    auto* header = new QWidget(_menu);
    header->setObjectName(QStringLiteral("AccountMenuHeader"));
    header->setFixedWidth(headerWidth);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(headerMargin, 8, headerMargin, 8);
    row->setSpacing(headerGap);
    row->addWidget(new AccountAvatar(_auth, headerAvatar, header));
    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    _menuName = new QLabel(header);
    _menuName->setObjectName(QStringLiteral("AccountMenuName"));
    // The name is account data. As plain text, any markup in it is shown literally instead of
    // being interpreted, and the same holds for the e-mail below.
    _menuName->setTextFormat(Qt::PlainText);
    _menuName->setFont(Theme::font(14, QFont::DemiBold));
    text->addWidget(_menuName);
    _menuEmail = new QLabel(header);
    _menuEmail->setObjectName(QStringLiteral("AccountMenuEmail"));
    _menuEmail->setTextFormat(Qt::PlainText);
    _menuEmail->setFont(Theme::font(12));
    _menuEmail->setProperty("tone", QStringLiteral("muted"));
    text->addWidget(_menuEmail);
    row->addLayout(text, 1);
    auto* headerAction = new QWidgetAction(_menu);
    headerAction->setDefaultWidget(header);
    _menu->addAction(headerAction);
    _menu->addSeparator();

    _editProfile = _menu->addAction(QStringLiteral("Edit profile"));
    _editProfile->setObjectName(QStringLiteral("action.editProfile"));
    _accountSettings = _menu->addAction(QStringLiteral("Account settings"));
    _accountSettings->setObjectName(QStringLiteral("action.accountSettings"));
    _menu->addSeparator();
    _signOut = _menu->addAction(QStringLiteral("Sign out"));
    _signOut->setObjectName(QStringLiteral("action.signOut"));

    connect(_editProfile, &QAction::triggered, this, [this] {
        if (OverlayHost* host = _controller.dialogContext())
            startUserTask(editProfile(*host, _auth), QStringLiteral("Editing the profile"), host);
    });
    connect(_accountSettings, &QAction::triggered, this, [this] {
        if (_controller.screens.settings)
            _controller.screens.settings(SettingsTab::account);
    });
    connect(_signOut, &QAction::triggered, this, [this] { _auth.signOut(); });
    // The settings entry point is a function that may be set after this button is built, so its
    // presence is looked up each time the menu is about to show.
    connect(_menu, &QMenu::aboutToShow, this,
            [this] { _accountSettings->setEnabled(bool(_controller.screens.settings)); });
    // A press outside an open popup closes it, and when that press is on the avatar button, its
    // release can still arrive as a click. The timer is started for that case alone. Closing by
    // the keyboard or by choosing an entry clears it, so that the next click on the button opens
    // the menu as usual.
    connect(_menu, &QMenu::aboutToHide, this, [this] {
        const bool pressOnButton =
            (QApplication::mouseButtons() & Qt::LeftButton) &&
            _avatarButton->rect().contains(_avatarButton->mapFromGlobal(QCursor::pos()));
        if (pressOnButton)
            _closedByPress.start();
        else
            _closedByPress.invalidate();
    });
    _retint();
}

void AccountButton::toggleMenu() {
    if (_menu->isVisible()) {
        _menu->close();
        return;
    }
    // This click belongs to the press that has just closed the menu: a press released 150 ms after
    // the closing ends here and leaves the menu closed. The mark is used up at once, so a second
    // click soon afterwards does open the menu.
    if (_closedByPress.isValid() && _closedByPress.elapsed() < 1000) {
        _closedByPress.invalidate();
        return;
    }
    if (!_auth.signedIn())
        return;
    // The offset counts from the button's bottom left corner. With a button 30 high the menu
    // starts 36 below the button's top, and its 240 wide header, starting 210 to the left, ends
    // level with the button's right edge, apart from the menu's own margins.
    _menu->popup(_avatarButton->mapToGlobal(QPoint(0, _avatarButton->height()) + menuOffset));
}

// Brings the page, the tooltip and the menu header in line with the account service. It leaves the
// pictures alone, as each avatar listens to the service itself.
void AccountButton::_refresh() {
    const bool signedIn = _auth.signedIn();
    static_cast<QStackedLayout*>(layout())->setCurrentIndex(signedIn ? 1 : 0);
    _avatarButton->setToolTip(signedIn ? _auth.displayName() : QString());
    // One line each, cut with an ellipsis.
    const int textWidth = headerWidth - 2 * headerMargin - headerAvatar - headerGap;
    // The width left for text is 240 - 2 * 12 - 40 - 10 = 166 pixels. A change to the header's
    // margins, picture or gap has to go through the named constants, or names would be cut at the
    // wrong place.
    _menuName->setText(
        QFontMetrics(_menuName->font()).elidedText(_auth.displayName(), Qt::ElideRight, textWidth));
    // The tooltip holds the whole name, for when the label shows a shortened one.
    _menuName->setToolTip(_auth.displayName());
    const QString email = _auth.email().value_or(QString());
    _menuEmail->setText(QFontMetrics(_menuEmail->font()).elidedText(email, Qt::ElideRight, textWidth));
    // An account without an e-mail gets no empty second line.
    _menuEmail->setVisible(!email.isEmpty());
    // The account can be signed out while the menu is open, and its entries would then act on no
    // account.
    if (!signedIn && _menu->isVisible())
        _menu->close();
}

// An icon is made with its colour, so a new theme needs new icons rather than a repaint.
void AccountButton::_retint() {
    const QColor tint = Theme::muted();
    _editProfile->setIcon(icons::icon(QStringLiteral("edit"), tint));
    _accountSettings->setIcon(icons::icon(QStringLiteral("account"), tint));
    _signOut->setIcon(icons::icon(QStringLiteral("log-out"), tint));
}

} // namespace brisklane
