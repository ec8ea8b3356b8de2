/*
 * Runs the profile editor as a card whose work is done in coroutines on the UI thread. Saving the
 * name, changing the photo and removing it pass through _save, which sets _saving, waits for the
 * service and keeps its message in _error. _refresh turns these two fields and the account's state
 * into what the widgets show. The card can be closed or deleted during a wait, so the coroutines
 * check it through a QPointer before touching it again. A saved name closes the card; a photo
 * change leaves it open.
 */
#include "account/edit_profile_dialog.h"

#include "account/account_avatar.h"
#include "account/progress_line.h"
#include "shell/dialogs.h"
#include "shell/form.h"
#include "shell/user_task.h"
#include "theme/icons.h"
#include "theme/theme.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisklane {

namespace {

constexpr int dialogWidth = 380;
constexpr int avatarSize = 88;

} // namespace

// Gives the path of the chosen file, or an empty string when the user cancels or the dialog is
// gone. It opens the dialog and waits for its signal, so no nested event loop runs.
QCoro::Task<QString> choosePhotoFile(QWidget* parent) {
    // The dialog deletes itself on closing, and its parent window may delete it sooner, so it is
    // checked through a QPointer after the wait.
    const QPointer<QFileDialog> dialog =
        new QFileDialog(parent ? parent->window() : nullptr, QStringLiteral("Choose a profile photo"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.gif)"));
    dialog->open();
    const int answer = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog || answer != QDialog::Accepted)
        co_return QString();
    co_return dialog->selectedFiles().value(0);
}

// An empty picker is replaced by the file dialog above, while a caller can pass its own function
// to supply a path without that dialog.
EditProfileDialog::EditProfileDialog(AuthService& auth, PhotoPicker pickPhoto, QWidget* parent)
    : OverlayCard(parent)
    , _auth(auth)
    , _pickPhoto(pickPhoto ? std::move(pickPhoto) : PhotoPicker(&choosePhotoFile)) {
    setObjectName(QStringLiteral("OverlayCard"));
    setProperty("dialog", QStringLiteral("editProfile"));
    setAccessibleName(QStringLiteral("Edit profile"));
    setFixedWidth(dialogWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(0);
    column->addWidget(form::title(QStringLiteral("Edit profile"), this));
    column->addSpacing(18);

    _avatar = new AccountAvatar(auth, avatarSize, this);
    column->addWidget(_avatar, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    auto* photoRow = new QHBoxLayout();
    photoRow->setSpacing(4);
    photoRow->addStretch(1);
    _photoButton = form::button(QString(), "text", QStringLiteral("PhotoButton"), this);
    photoRow->addWidget(_photoButton);
    _removeButton = form::button(QStringLiteral("Remove"), "text", QStringLiteral("RemovePhotoButton"), this);
    photoRow->addWidget(_removeButton);
    photoRow->addStretch(1);
    column->addLayout(photoRow);
    column->addSpacing(14);

    _name = form::lineEdit(QStringLiteral("NameField"), QStringLiteral("Name"),
                           auth.name().value_or(QString()), this);
    _name->setMaxLength(maxNameLength);
    column->addWidget(form::labelled(QStringLiteral("Name"), _name, this));
    column->addSpacing(12);
    _email = form::lineEdit(QStringLiteral("EmailField"), QStringLiteral("Email"),
                            auth.email().value_or(QString()), this);
    _email->setEnabled(false);
    column->addWidget(form::labelled(QStringLiteral("Email"), _email, this));
    column->addSpacing(12);

    _progress = new ProgressLine(this);
    column->addWidget(_progress);
    _errorLine = new QLabel(this);
    _errorLine->setObjectName(QStringLiteral("ErrorLine"));
    _errorLine->setTextFormat(Qt::PlainText);
    _errorLine->setWordWrap(true);
    _errorLine->setFont(Theme::font(12.5));
    _errorLine->setProperty("tone", QStringLiteral("error"));
    column->addWidget(_errorLine);
    column->addSpacing(12);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    QPushButton* close = form::button(QStringLiteral("Close"), "text", QStringLiteral("CloseButton"), this);
    buttons->addWidget(close);
    _saveButton = form::button(QStringLiteral("Save"), "filled", QStringLiteral("SaveButton"), this);
    buttons->addWidget(_saveButton);
    column->addLayout(buttons);

    // Close stays enabled during a save. _save then finds the card finished and leaves it
    // untouched.
    connect(close, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    connect(_saveButton, &QPushButton::clicked, this,
            [this] { startUserTask(_saveName(), QStringLiteral("Saving the name"), this); });
    // _saveName makes the same check; here it spares starting a task that would end at once.
    connect(_name, &QLineEdit::returnPressed, this, [this] {
        if (!_saving)
            startUserTask(_saveName(), QStringLiteral("Saving the name"), this);
    });
    connect(_photoButton, &QPushButton::clicked, this,
            [this] { startUserTask(_choosePhoto(), QStringLiteral("Changing the photo"), this); });
    // The two empty arguments carry neither a name nor a file, so the request is about removing
    // the photo alone. _save does not refuse a second request itself; here the disabled button
    // does, as _refresh turns it off while a save runs.
    connect(_removeButton, &QPushButton::clicked, this, [this] {
        startUserTask(_save(_auth.updateProfile({}, {}, true)), QStringLiteral("Removing the photo"), this);
    });
    connect(&auth, &AuthService::changed, this, &EditProfileDialog::_refresh);
    connect(&Theme::instance(), &Theme::changed, this, &EditProfileDialog::_retint);

    setInitialFocus(_name);
    // The photo button was made without text or icon: this call gives it the icon, and _refresh
    // the text that fits the account.
    _retint();
    _refresh();
}

EditProfileDialog::~EditProfileDialog() = default;

// Runs one request with the controls disabled, and gives true when it succeeded with the card
// still open. The service answers with no value on success and with a message on failure, so the
// answer can be stored as the error directly. An earlier error is cleared first and does not stand
// beside the progress line.
QCoro::Task<bool> EditProfileDialog::_save(QCoro::Task<AuthService::Result> request) {
    _saving = true;
    _error.reset();
    _refresh();
    const QPointer<EditProfileDialog> self(this);
    const AuthService::Result message = co_await std::move(request);
    // The order matters: a deleted card must not be asked whether it is finished. A finished card
    // may still exist, but is no longer updated.
    if (!self || self->isFinished())
        co_return false;
    _saving = false;
    _error = message;
    _refresh();
    co_return !message.has_value();
}

QCoro::Task<void> EditProfileDialog::_saveName() {
    if (_saving)
        co_return;
    const QPointer<EditProfileDialog> self(this);
    QCoro::Task<bool> saving = _save(_auth.updateProfile(_name->text()));
    const bool saved = co_await std::move(saving);
    // The card is checked again, as this coroutine has waited in its own right. After a failure
    // the card stays open with the message and the typed name.
    if (saved && self && !self->isFinished())
        finish(QStringLiteral("saved"));
}

// Asks for a file, checks its size and sends it. Nothing is marked as saving while the picker is
// open, so _saving is tested again after it.
QCoro::Task<void> EditProfileDialog::_choosePhoto() {
    if (_saving)
        co_return;
    const QPointer<EditProfileDialog> self(this);
    // The picker is kept here: the dialog may go while it runs.
    const PhotoPicker pick = _pickPhoto;
    QCoro::Task<QString> picking = pick(this);
    const QString path = co_await std::move(picking);
    // An empty path means that the user chose nothing, which is no error and leaves the card as it
    // was.
    if (!self || self->isFinished() || path.isEmpty() || _saving)
        co_return;
    // A file of exactly maxPhotoBytes still passes. A larger one is turned down here with a
    // message and no request is sent.
    if (QFileInfo(path).size() > maxPhotoBytes) {
        _error = QStringLiteral("Choose an image under 5 MB.");
        _refresh();
        co_return;
    }
    // No name is passed, so text typed in the name field but not yet saved stays there and is not
    // sent with the photo.
    QCoro::Task<bool> saving = _save(_auth.updateProfile(std::nullopt, path));
    co_await std::move(saving);
}

// Sets the widgets from _saving, _error and the service. It must run after either field changes.
// The name field's text is left out on purpose of this list: a change in the service during typing
// would otherwise overwrite the input.
void EditProfileDialog::_refresh() {
    const bool hasPhoto = _auth.avatarUrl().has_value();
    _photoButton->setText(hasPhoto ? QStringLiteral("Change photo") : QStringLiteral("Add photo"));
    _removeButton->setVisible(hasPhoto);
    _photoButton->setEnabled(!_saving);
    _removeButton->setEnabled(!_saving);
    _name->setEnabled(!_saving);
    _saveButton->setEnabled(!_saving);
    _email->setText(_auth.email().value_or(QString()));
    _progress->setVisible(_saving);
    _errorLine->setText(_error.value_or(QString()));
    // Without an error the line is hidden and takes no height.
    _errorLine->setVisible(_error.has_value());
}

void EditProfileDialog::_retint() {
    _photoButton->setIcon(icons::icon(QStringLiteral("camera"), Theme::primary()));
}

// Ends when the card is closed. The card holds the service by reference, so the service must
// outlive the open dialog.
QCoro::Task<void> editProfile(OverlayHost& context, AuthService& auth, PhotoPicker pickPhoto) {
    co_await openCard(context, new EditProfileDialog(auth, std::move(pickPhoto)));
}

} // namespace brisklane
