#pragma once

#include "auth/auth_service.h"
#include "shell/overlay_host.h"

#include <QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace brisklane {

class AccountAvatar;
class ProgressLine;

// Asks the user for a profile photo: the chosen file's path, or empty when nothing was chosen. The
// application's picker is a file dialog; tests pass their own.
using PhotoPicker = std::function<QCoro::Task<QString>(QWidget* parent)>;

// The file dialog "Choose a profile photo" for one PNG, JPEG, WebP or GIF file.
QCoro::Task<QString> choosePhotoFile(QWidget* parent);

// "Edit profile": the account's picture with "Add photo" / "Change photo" and "Remove", the name (at most
// 60 characters; Enter or "Save" saves it and closes the dialog) and the e-mail, read-only. A photo larger
// than `maxPhotoBytes` is refused before anything is sent. While a change is saved the controls that start
// one are disabled; a failure shows AuthService's message.
class EditProfileDialog : public OverlayCard {
    Q_OBJECT

public:
    EditProfileDialog(AuthService& auth, PhotoPicker pickPhoto, QWidget* parent = nullptr);
    ~EditProfileDialog() override;

    bool saving() const { return _saving; }
    const std::optional<QString>& error() const { return _error; }

    static constexpr qint64 maxPhotoBytes = 5'242'880;
    static constexpr int maxNameLength = 60;

private:
    // Saves one change: saving while it runs, then its message. True when it succeeded and the dialog is
    // still open.
    QCoro::Task<bool> _save(QCoro::Task<AuthService::Result> request);
    QCoro::Task<void> _saveName();
    QCoro::Task<void> _choosePhoto();
    void _refresh();
    void _retint();

    AuthService& _auth;
    PhotoPicker _pickPhoto;
    bool _saving = false;
    std::optional<QString> _error;

    AccountAvatar* _avatar;
    QPushButton* _photoButton;
    QPushButton* _removeButton;
    QLineEdit* _name;
    QLineEdit* _email;
    ProgressLine* _progress;
    QLabel* _errorLine;
    QPushButton* _saveButton;
};

// Shows the edit-profile dialog in `context` and completes when it closes. Without `pickPhoto` the photo
// comes from `choosePhotoFile`.
QCoro::Task<void> editProfile(OverlayHost& context, AuthService& auth, PhotoPicker pickPhoto = {});

} // namespace brisklane
