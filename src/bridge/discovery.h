#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace brisklane {

// Where the app's MCP server listens and the token it wants, as the app writes them to mcp.json in the
// configuration directory on every start and token rotation.
struct Discovery {
    QUrl url;
    QByteArray token;

    bool operator==(const Discovery&) const = default;

    // Reads `path` ({"url": ..., "token": ...}). Throws Error naming the file and what is wrong with it; the
    // token never appears in the message.
    static Discovery read(const QString& path);
};

} // namespace brisklane
