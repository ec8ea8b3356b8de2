#pragma once

#include <QWidget>

namespace brisklane {

class AuthService;
class AvatarImages;

// The round account picture at one size: the photo from the account's `avatarUrl` when it is loaded; else,
// signed in, the initials in white on emerald; signed out, a person outline on the selected colour. Follows
// the account service, the theme and the picture loader.
class AccountAvatar : public QWidget {
    Q_OBJECT

public:
    enum class Shows { photo, initials, person };

    AccountAvatar(AuthService& auth, int size, QWidget* parent = nullptr);
    AccountAvatar(AuthService& auth, AvatarImages& images, int size, QWidget* parent = nullptr);

    Shows shows() const;
    int avatarSize() const { return _size; }

    static constexpr quint32 emerald = 0xFF059669;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AuthService& _auth;
    AvatarImages& _images;
    int _size;
};

} // namespace brisklane
