#pragma once

#include "error.h"
#include "models/json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace brisklane {

// A client configuration file that holds something other than a JSON object. The file is left as it was.
class McpConfigFormatError : public Error {
public:
    using Error::Error;
    BRISKLANE_ERROR_CLONE(McpConfigFormatError)
};

// A file or folder that could not be read, created or written.
class McpFileError : public Error {
public:
    using Error::Error;
    BRISKLANE_ERROR_CLONE(McpFileError)
};

// Everything that connects an AI application to the app through the stdio bridge program `command`: the
// configuration entries and texts to show, the install links and command line, the merge of an entry into a
// client's JSON configuration file, and the Claude Desktop install bundle (.mcpb, a ZIP archive).
//
// A plain value built for each use from the bridge's full path. Nothing here holds the access token: the
// bridge finds URL and token in mcp.json at run time, so a rotated token never breaks a written
// configuration.
class McpClients {
public:
    explicit McpClients(QString command);

    // The bridge beside the running executable ("brisklane-mcp", with ".exe" on Windows).
    static QString defaultCommand();

    const QString& command() const { return _command; }
    bool bridgeExists() const;
    QString bridgeFileName() const;

    Json stdioEntry() const;  // {"command", "args": []}
    Json vscodeEntry() const; // {"type": "stdio", "command", "args": []}
    QString mcpServersJson() const;
    QString vscodeJson() const;
    QString claudeCodeCommand() const;
    QString vscodeInstallUri(bool insiders = false) const;
    QString cursorInstallUri() const;
    Json mcpbManifest() const;

    static QString homeDir();
    static QString cursorConfigPath();
    static QString windsurfConfigPath();

    // The app version reduced to major.minor.patch, "1.0.0" when it does not start with one.
    static QString manifestVersion(const QString& appVersion);

    // Sets "brisklane" under `key` of the JSON object in `path` to `entry` (the stdio entry when none),
    // keeping every other server and top-level key in its place, and rewrites the file indented by two
    // spaces. A missing, empty or blank file counts as an empty object; the parent folders are created.
    // Gives `path`. Throws McpConfigFormatError for a file that is not a JSON object (the file is not
    // touched) and McpFileError when it cannot be read or written.
    QCoro::Task<QString> mergeInto(QString path, std::optional<Json> entry = std::nullopt,
                                   QString key = QStringLiteral("mcpServers")) const;

    // Builds the install bundle (manifest.json and server/<bridge file name>) and writes it to `path`,
    // replacing any file. The bridge is read and deflated on a worker thread. Gives `path`. Throws
    // McpFileError, without writing anything, when the bridge cannot be read.
    QCoro::Task<QString> writeMcpb(QString path) const;

    // The bytes of a ZIP archive holding `files` in order: every member raw-deflated at level 6, names
    // flagged as UTF-8, the date 1980-01-01, no extra fields, data descriptors or ZIP64.
    static QByteArray buildZip(const std::vector<std::pair<QString, QByteArray>>& files);

private:
    QByteArray _bundleBytes() const;

    QString _command;
};

} // namespace brisklane
