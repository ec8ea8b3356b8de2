/*
 * Turns the discovery file into an address and token the bridge can put straight into an HTTP
 * request. The checks run from cheap to specific: size, JSON shape, address, then token bytes.
 * Each failure throws, so a caller gets a complete Discovery or none.
 */
#include "discovery.h"

#include "error.h"
#include "models/json.h"

#include <QFile>

namespace brisklane {

namespace {

// mcp.json holds two short texts; anything larger is not a file the app wrote.
constexpr qint64 maxDiscoveryBytes = 64 * 1024;

} // namespace

Discovery Discovery::read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    // Asking for one byte past the limit reveals an oversized file without loading it all: 65536
    // bytes pass, while a file of 65537 or more returns 65537 and is refused.
    const QByteArray text = file.read(maxDiscoveryBytes + 1);
    if (text.size() > maxDiscoveryBytes)
        throw Error(QStringLiteral("%1 is too large").arg(path));

    const Json value = parseJsonOrDiscarded(text);
    if (value.is_discarded() || !value.is_object())
        throw Error(QStringLiteral("%1 is not a JSON object").arg(path));
    const auto url = value.find("url");
    const auto token = value.find("token");
    // Only the token is tested for emptiness here; an empty url has no scheme and fails the
    // address check below.
    if (url == value.end() || !url->is_string() || token == value.end() || !token->is_string() ||
        token->get_ref<const std::string&>().empty())
        throw Error(QStringLiteral("%1 lacks the texts \"url\" and \"token\"").arg(path));

    Discovery discovery;
    discovery.url = QUrl(QString::fromStdString(url->get<std::string>()), QUrl::StrictMode);
    const QString scheme = discovery.url.scheme();
    if (!discovery.url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw Error(QStringLiteral("%1 holds no usable HTTP address").arg(path));
    const std::string& tokenText = token->get_ref<const std::string&>();
    // The token goes into a header line: control characters or spaces would break out of it.
    for (const char c : tokenText)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            throw Error(QStringLiteral("%1 holds a token with characters a header cannot carry").arg(path));
    discovery.token = QByteArray(tokenText.data(), qsizetype(tokenText.size()));
    return discovery;
}

} // namespace brisklane
