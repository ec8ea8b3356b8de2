#pragma once

#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace brisklane {

// The account pictures, loaded from their addresses and kept in memory for the avatars that show them.
//
// `image(url)` answers at once: the picture when it is loaded, none while it loads or when it failed. The
// first question about an address starts its download; `finished(url)` follows when it is loaded or has
// failed. A download stops and fails beyond `maxBytes` (by its announced length or by what arrived), after
// `timeout`, or on a redirect to another host. The bytes are decoded on a worker thread, scaled down to at
// most `maxSide` pixels on the longer side, so neither the download nor the decoding holds the UI thread.
// A failed address is not asked again; a new address (a new photo has a new file name) loads anew. Only the
// last few addresses are kept.
//
// Lives on the UI thread.
class AvatarImages : public QObject {
    Q_OBJECT

public:
    enum class State { loading, loaded, failed };

    static constexpr qint64 maxBytes = 5 * 1024 * 1024;
    static constexpr int maxSide = 256;
    static constexpr int keptAddresses = 8;

    explicit AvatarImages(QObject* parent = nullptr);
    ~AvatarImages() override;

    // The process-wide instance, owned by the application object.
    static AvatarImages& instance();

    std::optional<QImage> image(const QString& url);
    // The state of an address asked before; none for an address never asked (or forgotten).
    std::optional<State> state(const QString& url) const;

    void setTimeout(std::chrono::milliseconds timeout) { _timeout = timeout; }

Q_SIGNALS:
    void finished(const QString& url);

private:
    struct Entry {
        State state = State::loading;
        QImage image;
        quint64 load = 0; // which download fills it
    };
    void _load(const QString& url);
    void _done(const QString& url, quint64 load, QImage image);

    QNetworkAccessManager _network;
    QHash<QString, Entry> _entries;
    QStringList _order; // oldest first
    quint64 _loads = 0;
    std::chrono::milliseconds _timeout = std::chrono::seconds(30);
};

} // namespace brisklane
