/*
 * Lays out the account summary as one row: the picture, a column with the name and e-mail, and the
 * edit button. The constructor builds the widgets without their account texts and then calls
 * _refresh and _retint, the same methods that later answer the signals of the account service and
 * the theme. The picture needs no call from here, as it follows those signals itself.
 */
#include "account/account_card.h"

#include "account/account_avatar.h"
#include "account/edit_profile_dialog.h"
#include "auth/auth_service.h"
#include "shell/form.h"
#include "shell/shell_controller.h"
#include "shell/user_task.h"
#include "theme/icons.h"
#include "theme/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisklane {

AccountCard::AccountCard(AuthService& auth, ShellController& controller, QWidget* parent)
    : QFrame(parent)
    , _auth(auth) {
    setObjectName(QStringLiteral("AccountCard"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(new AccountAvatar(auth, 64, this));
    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    // Equal stretches above and below keep the two lines centred beside the picture, also when the
    // e-mail is hidden and one line remains.
    text->addStretch(1);
    _name = new QLabel(this);
    _name->setObjectName(QStringLiteral("AccountName"));
    _name->setTextFormat(Qt::PlainText);
    _name->setFont(Theme::font(17, QFont::DemiBold));
    text->addWidget(_name);
    _email = new QLabel(this);
    _email->setObjectName(QStringLiteral("AccountEmail"));
    _email->setTextFormat(Qt::PlainText);
    _email->setFont(Theme::font(13));
    _email->setProperty("tone", QStringLiteral("muted"));
    text->addWidget(_email);
    text->addStretch(1);
    row->addLayout(text, 1);
    _edit =
        form::button(QStringLiteral("Edit profile"), "outlined", QStringLiteral("EditProfileButton"), this);
    row->addWidget(_edit, 0, Qt::AlignVCenter);

    // The handler holds references to the service and the controller, so both must outlive the
    // card. Without a dialog context the click does nothing.
    connect(_edit, &QPushButton::clicked, this, [&auth, &controller] {
        if (OverlayHost* host = controller.dialogContext())
            startUserTask(editProfile(*host, auth), QStringLiteral("Editing the profile"), host);
    });
    connect(&auth, &AuthService::changed, this, &AccountCard::_refresh);
    connect(&Theme::instance(), &Theme::changed, this, &AccountCard::_retint);
    _retint();
    _refresh();
}

void AccountCard::_refresh() {
    _name->setText(_auth.displayName());
    const QString email = _auth.email().value_or(QString());
    _email->setText(email);
    // Hidden rather than left blank, so that an account without an e-mail has its name alone in
    // the centre.
    _email->setVisible(!email.isEmpty());
}

void AccountCard::_retint() {
    _edit->setIcon(icons::icon(QStringLiteral("edit"), Theme::primary()));
}

} // namespace brisklane
