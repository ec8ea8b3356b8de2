/*
 * Keeps a small cache of pictures by address and fills it in the background. image() adds a
 * missing entry through _load, the network reply gathers the bytes, decode runs on a worker
 * thread, and _done stores the outcome and announces it. The entries are touched on the object's
 * own thread alone; the worker gets its own copy of the bytes. Each download carries a number, by
 * which _done tells a current result from one whose entry has been dropped.
 */
#include "account/avatar_images.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QImageReader>
#include <QNetworkReply>
#include <QPointer>
#include <QtConcurrent>

#include <memory>

namespace brisklane {

namespace {

// Decodes a picture, scaled down so that its longer side is at most `maxSide`. A null image when the bytes
// are not a picture Qt can read.
QImage decode(const QByteArray& bytes, int maxSide) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the picture, so that a photo taken sideways comes out
    // upright.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Scaling while reading avoids holding the full picture where the format supports it: 1024 by
    // 512 becomes 256 by 128. Smaller pictures are not enlarged.
    if (size.isValid() && (size.width() > maxSide || size.height() > maxSide))
        reader.setScaledSize(size.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    // Catches pictures whose size was not known before reading, for which no scaled size was set.
    if (!image.isNull() && (image.width() > maxSide || image.height() > maxSide))
        image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace

AvatarImages::AvatarImages(QObject* parent)
    : QObject(parent) {}

AvatarImages::~AvatarImages() = default;

AvatarImages& AvatarImages::instance() {
    // The application object owns the instance and deletes it. The QPointer then turns null, so a
    // later call makes a new instance instead of using a dangling pointer.
    static QPointer<AvatarImages> images;
    if (!images)
        images = new AvatarImages(QCoreApplication::instance());
    return *images;
}

std::optional<QImage> AvatarImages::image(const QString& url) {
    const auto it = _entries.constFind(url);
    if (it == _entries.constEnd()) {
        _load(url);
        return std::nullopt;
    }
    if (it->state != State::loaded)
        return std::nullopt;
    return it->image;
}

std::optional<AvatarImages::State> AvatarImages::state(const QString& url) const {
    const auto it = _entries.constFind(url);
    return it == _entries.constEnd() ? std::nullopt : std::optional(it->state);
}

void AvatarImages::_load(const QString& url) {
    const quint64 load = ++_loads;
    _entries.insert(url, Entry{State::loading, QImage(), load});
    _order.append(url);
    // The oldest download goes first, however recently its picture was used: a ninth address drops
    // the first. The new address stands last, so it is never the one dropped. image() loads only
    // addresses without an entry, which keeps _order free of duplicates.
    while (_order.size() > keptAddresses)
        _entries.remove(_order.takeFirst());

    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(int(_timeout.count()));
    QNetworkReply* reply = _network.get(request);
    auto received = std::make_shared<QByteArray>();
    // Without an announced length the header reads as 0 and passes, and the count of received
    // bytes below sets the limit instead.
    auto tooLarge = [reply] {
        return reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBytes;
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, tooLarge] {
        if (tooLarge())
            reply->abort();
    });
    connect(reply, &QNetworkReply::readyRead, this, [reply, received] {
        *received += reply->readAll();
        if (received->size() > maxBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, url, load, reply, received] {
        reply->deleteLater();
        // Collects what is left after the last readyRead. An aborted reply is already closed and
        // cannot be read.
        if (reply->isOpen())
            *received += reply->readAll();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300 ||
            received->size() > maxBytes) {
            _done(url, load, QImage());
            return;
        }
        // The watcher brings the result back to this thread. As a child of this object it goes
        // with it, and no result is then delivered.
        auto* watcher = new QFutureWatcher<QImage>(this);
        connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, url, load, watcher] {
            watcher->deleteLater();
            _done(url, load, watcher->result());
        });
        watcher->setFuture(QtConcurrent::run(decode, *received, maxSide));
    });
}

void AvatarImages::_done(const QString& url, quint64 load, QImage image) {
    const auto it = _entries.find(url);
    // If an address was dropped and asked again, download 1 may end while the entry waits for
    // download 9. The numbers differ, so the late result is ignored.
    if (it == _entries.end() || it->load != load)
        return; // forgotten meanwhile
    it->state = image.isNull() ? State::failed : State::loaded;
    it->image = std::move(image);
    // Comes last, as a listener may call image(), which can change the entries and make the
    // iterator invalid.
    Q_EMIT finished(url);
}

} // namespace brisklane
