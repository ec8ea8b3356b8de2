/*
 * Paints a round account picture that keeps no copy of what it shows: a repaint asks the account
 * service and the picture cache afresh. The signals of the service, the theme and the cache
 * therefore do no more than schedule a repaint. paintEvent tries the photo, then the initials,
 * then the person outline, and shows() reports the same choice without painting and without
 * starting a download.
 */
#include "account/account_avatar.h"

#include "account/avatar_images.h"
#include "auth/auth_service.h"
#include "theme/icons.h"
#include "theme/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace brisklane {

AccountAvatar::AccountAvatar(AuthService& auth, int size, QWidget* parent)
    : AccountAvatar(auth, AvatarImages::instance(), size, parent) {}

AccountAvatar::AccountAvatar(AuthService& auth, AvatarImages& images, int size, QWidget* parent)
    : QWidget(parent)
    , _auth(auth)
    , _images(images)
    , _size(size) {
    setObjectName(QStringLiteral("AccountAvatar"));
    setFixedSize(size, size);
    // The picture sits inside buttons, so presses have to fall through to the button below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&auth, &AuthService::changed, this, qOverload<>(&QWidget::update));
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    // The cache is shared and announces any address, so a picture that belongs to another address
    // causes no repaint here.
    connect(&images, &AvatarImages::finished, this, [this](const QString& url) {
        if (_auth.avatarUrl() == url)
            update();
    });
}

AccountAvatar::Shows AccountAvatar::shows() const {
    if (const auto url = _auth.avatarUrl(); url && _images.state(*url) == AvatarImages::State::loaded)
        return Shows::photo;
    return _auth.signedIn() ? Shows::initials : Shows::person;
}

void AccountAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The circle and its glyph share one square, centred should a style sheet stretch the widget.
    const QRectF box((width() - _size) / 2, (height() - _size) / 2, _size, _size);
    QPainterPath circle;
    circle.addEllipse(box);
    // The clip must be set before the photo is drawn, as the photo's target can reach beyond the
    // circle.
    painter.setClipPath(circle);

    // Asking for the picture starts its download the first time.
    const auto url = _auth.avatarUrl();
    const std::optional<QImage> photo = url ? _images.image(*url) : std::nullopt;
    if (photo) {
        // Fill the circle, cutting the longer side.
        const QSizeF scaled = QSizeF(photo->size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        // A 200 by 100 photo in a box of 40 scales to 80 by 40. Its target starts 20 pixels left
        // of the box, and the clip cuts 20 pixels from either side.
        const QRectF target(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        painter.drawImage(target, *photo);
        return;
    }
    if (_auth.signedIn()) {
        painter.fillPath(circle, Theme::color(emerald));
        painter.setPen(Qt::white);
        QFont font = Theme::font(0.4 * _size, QFont::DemiBold);
        painter.setFont(font);
        painter.drawText(box, Qt::AlignCenter, _auth.initials());
        return;
    }
    painter.fillPath(circle, Theme::selected());
    // The outline takes 0.6 of the circle: 12 pixels at size 20, and 16 at size 26, where 15.6 is
    // rounded.
    const int icon = qRound(0.6 * _size);
    icons::paint(painter, box.toRect(), QStringLiteral("user"), icon, Theme::muted());
}

} // namespace brisklane
