/*
 * Produces what AI clients need to start the bridge program as a stdio MCP server: JSON snippets,
 * a shell command, install links, an entry merged into a client's configuration file, and a ZIP
 * bundle with a manifest. All of it derives from the one bridge path given at construction. Small
 * builders make the JSON entry, which the snippets, links and merge wrap in the form each client
 * expects. The bundle is read, compressed and written on a worker thread by a ZIP writer built on
 * zlib. Merge and bundle both end in the same helper for replacing a file.
 */
#include "mcp/mcp_clients.h"

#include "storage/atomic_file.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>
#include <QtConcurrent>

#include <zlib.h>

namespace brisklane {

namespace {

// Build settings (see src/core/mcp/sources.cmake), each overridable by an environment variable of the same
// name so that tests and demos can point them elsewhere.
QString buildSetting(const char* environment, const char* compiledIn) {
    // An empty variable counts as unset, so a setting can be replaced but not blanked out.
    const QString value = qEnvironmentVariable(environment);
    return value.isEmpty() ? QString::fromUtf8(compiledIn) : value;
}

QString vendorWebSite() {
    return buildSetting("BRISKLANE_VENDOR_WEB_SITE", BRISKLANE_VENDOR_WEB_SITE);
}

QString cursorDeepLinkAuthority() {
    return buildSetting("BRISKLANE_CURSOR_DEEPLINK_AUTHORITY", BRISKLANE_CURSOR_DEEPLINK_AUTHORITY);
}

// The key of the entry in every client's configuration. mergeInto replaces only the entry of this
// name, so after a rename the old entry would stay in files already merged.
const QString serverName = QStringLiteral("brisklane");

// Indents by two spaces and keeps non-ASCII characters as they are. Invalid UTF-8 becomes the
// replacement character where the default handler would throw.
QString prettyJson(const Json& value) {
    return QString::fromStdString(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

struct ToolSummary {
    const char* name;
    const char* description;
};

// A fixed list for the bundle's manifest only. Nothing links it to the tools the running server
// reports, so a change there has to be repeated here.
constexpr ToolSummary bundleTools[] = {
    {"list_hosts", "List hosts that allow AI access"},
    {"exec", "Run a command on a host (asks for approval)"},
    {"read_file", "Read a file over SFTP"},
    {"write_file", "Write a file over SFTP (asks for approval)"},
    {"list_dir", "List a remote directory"},
    {"system_info", "CPU, memory and disk of a host"},
    {"list_terminals", "List open terminal tabs"},
    {"terminal_read", "Read what a terminal tab shows"},
    {"terminal_send", "Type into a terminal tab (asks for approval)"},
    {"list_snippets", "List saved command snippets"},
};

// ---- ZIP writing -------------------------------------------------------------------------------------

void put16(QByteArray& out, quint32 value) {
    // ZIP numbers are little-endian: 0x0800 is written as 00 08. Bits above the low 16 are
    // dropped, so the caller must keep the value in range.
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

void put32(QByteArray& out, quint32 value) {
    // Low half first, so the signature 0x04034b50 comes out as 50 4B 03 04, the familiar "PK"
    // start of a ZIP file.
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// Means 2.0, the lowest ZIP version that a reader needs for deflate.
constexpr quint32 zipVersion = 20;
constexpr quint32 utf8NamesFlag = 0x0800;
constexpr quint32 deflateMethod = 8;
// DOS dates pack (year - 1980) << 9 | month << 5 | day, here 0 + 32 + 1 = 0x21. A fixed date keeps
// the time of building out of the bundle's bytes.
constexpr quint32 dosDate1980 = 0x0021; // 1980-01-01, time 00:00

// Raw deflate (no zlib header or trailer) at level 6, window bits 15, memory level 8, default strategy.
QByteArray rawDeflate(const QByteArray& data) {
    z_stream stream{};
    // The negative window bits are what makes zlib leave out its header and trailer; ZIP entries
    // hold the bare deflate stream.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Error(QStringLiteral("Cannot start compressing the bundle"));
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    // deflateBound leaves room for the whole output, so one call finishes the stream.
    const int result = deflate(&stream, Z_FINISH);
    // The buffer was sized for the worst case and is cut to what was produced.
    out.resize(qsizetype(stream.total_out));
    // Comes before the check so that zlib's state is freed on failure too.
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw Error(QStringLiteral("Cannot compress the bundle"));
    return out;
}

// The CRC-32 of ZIP (reflected, polynomial 0xEDB88320, initial and final value inverted), as zlib computes
// it.
quint32 zipCrc32(const QByteArray& data) {
    return quint32(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

// Shared last step of mergeInto and writeMcpb. Missing folders are created first, and a failed
// write is rethrown as McpFileError, so callers see the same type for either failure.
void writeWhole(const QString& path, const QByteArray& bytes) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        throw McpFileError(QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(dir)));
    // A configuration file kept as a link (dotfile managers do this) is rewritten where the link points, so
    // the link stays.
    const QFileInfo info(path);
    const QString target = info.isSymLink() ? info.symLinkTarget() : path;
    try {
        // The temporary name is built from the resolved target, so that file lies beside the real
        // file and not beside the link.
        writeFileAtomically(target, target + QStringLiteral(".tmp"), bytes);
    } catch (const Error& error) {
        throw McpFileError(error.message());
    }
}

} // namespace

McpClients::McpClients(QString command)
    : _command(std::move(command)) {}

QString McpClients::defaultCommand() {
    // Needs a running QCoreApplication, whose folder is expected to hold the bridge. Native
    // separators are used because the path is handed to other programs.
    const bool windows = QSysInfo::kernelType() == QLatin1String("winnt");
    const QString name = windows ? QStringLiteral("brisklane-mcp.exe") : QStringLiteral("brisklane-mcp");
    return QDir::toNativeSeparators(QDir(QCoreApplication::applicationDirPath()).filePath(name));
}

bool McpClients::bridgeExists() const {
    return QFileInfo(_command).isFile();
}

QString McpClients::bridgeFileName() const {
    // Both separators count: the path may be a Windows path whatever the platform that handles it.
    const qsizetype slash =
        std::max(_command.lastIndexOf(QLatin1Char('/')), _command.lastIndexOf(QLatin1Char('\\')));
    // Without a separator `slash` is -1 and the whole string is returned. For
    // C:\Apps\brisklane-mcp.exe it is 7, and the name starts at 8.
    return _command.mid(slash + 1);
}

Json McpClients::stdioEntry() const {
    return Json{{"command", utf8(_command)}, {"args", Json::array()}};
}

Json McpClients::vscodeEntry() const {
    // Same as stdioEntry() but with the transport spelled out. Its snippet also sits under
    // "servers", where the other one uses "mcpServers".
    return Json{{"type", "stdio"}, {"command", utf8(_command)}, {"args", Json::array()}};
}

QString McpClients::mcpServersJson() const {
    return prettyJson(Json{{"mcpServers", Json{{utf8(serverName), stdioEntry()}}}});
}

QString McpClients::vscodeJson() const {
    return prettyJson(Json{{"servers", Json{{utf8(serverName), vscodeEntry()}}}});
}

QString McpClients::claudeCodeCommand() const {
    // "--" ends the options of `claude` itself, so what follows is taken as the server's command.
    // The quotes keep a path with spaces in one argument.
    return QStringLiteral("claude mcp add --scope user ") + serverName + QStringLiteral(" -- \"") + _command +
           QLatin1Char('"');
}

QString McpClients::vscodeInstallUri(bool insiders) const {
    // The name is a field of the object here, because the link has no enclosing map whose key
    // could carry it.
    const Json config{
        {"name", utf8(serverName)}, {"type", "stdio"}, {"command", utf8(_command)}, {"args", Json::array()}};
    // Percent-encoded as a URI component: everything but letters, digits and - _ . ! ~ * ' ( ).
    const QByteArray encoded = QUrl::toPercentEncoding(QString::fromUtf8(toCompactJson(config)), "!~*'()");
    return (insiders ? QStringLiteral("vscode-insiders") : QStringLiteral("vscode")) +
           QStringLiteral(":mcp/install?") + QString::fromLatin1(encoded);
}

QString McpClients::cursorInstallUri() const {
    // The entry holds no name, so that travels as a query parameter of its own next to the Base64
    // text.
    const QByteArray config = toCompactJson(stdioEntry()).toBase64();
    return QStringLiteral("cursor://") + cursorDeepLinkAuthority() + QStringLiteral("/mcp/install?name=") +
           serverName + QStringLiteral("&config=") + QString::fromLatin1(config);
}

QString McpClients::manifestVersion(const QString& appVersion) {
    // Anchored at the start only, so a suffix is cut off: "2.4.1-beta" gives "2.4.1". With fewer
    // than three numbers, as in "2.4", nothing matches and the fallback is used.
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(appVersion);
    if (!match.hasMatch())
        return QStringLiteral("1.0.0");
    return match.captured(1) + QLatin1Char('.') + match.captured(2) + QLatin1Char('.') + match.captured(3);
}

// "server/" plus the bridge's file name is the program's place inside the bundle and must equal
// the entry name that _bundleBytes() gives it. Clients replace ${__dirname} with the folder they
// unpacked the bundle to.
Json McpClients::mcpbManifest() const {
    const std::string site = utf8(vendorWebSite());
    const std::string bridge = utf8(bridgeFileName());
    Json tools = Json::array();
    for (const ToolSummary& tool : bundleTools)
        tools.push_back(Json{{"name", tool.name}, {"description", tool.description}});
    return Json{
        {"manifest_version", "0.2"},
        {"name", utf8(serverName)},
        {"display_name", "Brisklane"},
        {"version", utf8(manifestVersion(QStringLiteral(BRISKLANE_APP_VERSION)))},
        {"description",
         "Use your Brisklane SSH hosts from Claude. Commands that change anything ask for approval in "
         "Brisklane first."},
        {"author", Json{{"name", "Brisklane"}, {"url", site}}},
        {"homepage", site},
        {"server",
         Json{{"type", "binary"},
              {"entry_point", "server/" + bridge},
              {"mcp_config", Json{{"command", "${__dirname}/server/" + bridge}, {"args", Json::array()}}}}},
        {"tools", tools},
        {"compatibility", Json{{"platforms", Json::array({"win32"})}}},
    };
}

QString McpClients::homeDir() {
    // Looks in the same order as configDir() but creates nothing.
    QString home = qEnvironmentVariable("USERPROFILE");
    if (home.isEmpty())
        home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        home = QStringLiteral(".");
    return home;
}

QString McpClients::cursorConfigPath() {
    return QDir(homeDir()).filePath(QStringLiteral(".cursor/mcp.json"));
}

QString McpClients::windsurfConfigPath() {
    return QDir(homeDir()).filePath(QStringLiteral(".codeium/windsurf/mcp_config.json"));
}

// Reads the whole file, changes one entry and writes everything back, so other servers and
// settings survive while the layout becomes that of prettyJson(). Every check comes before the
// write: a file that cannot be read or parsed is left untouched. A missing, empty or blank file
// counts as {}.
QCoro::Task<QString> McpClients::mergeInto(QString path, std::optional<Json> entry, QString key) const {
    Json root = Json::object();
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw McpFileError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        QByteArray text = file.readAll();
        // readAll() returns what it got even when reading broke off, so the error has to be asked
        // for; otherwise a shortened text could be taken for the whole file.
        if (file.error() != QFileDevice::NoError)
            throw McpFileError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        // Closed before the rewrite because Windows may refuse to replace a file that is still
        // open.
        file.close();
        if (text.startsWith(
                "\xEF\xBB\xBF")) // Windows editors like to start UTF-8 files with a byte-order mark
            text.remove(0, 3);
        text = text.trimmed();
        if (!text.isEmpty()) {
            try {
                root = parseJson(text);
            } catch (const Json::parse_error& error) {
                // The parser's own message quotes the file's text, which may hold another server's secrets.
                throw McpConfigFormatError(QStringLiteral("%1 is not valid JSON (error at byte %2)")
                                               .arg(path, QString::number(qulonglong(error.byte))));
            }
            // Valid JSON such as [] ends here as well, since there is no place in it for a key.
            if (!root.is_object())
                throw McpConfigFormatError(path + QStringLiteral(" is not a JSON object"));
        }
    }

    Json& servers = root[utf8(key)]; // an absent key is appended after the others
    // A new key starts out as null and becomes an object here; a value of another type, such as an
    // array, is replaced too.
    if (!servers.is_object())
        servers = Json::object();
    // Replaces an existing entry of this name completely, so fields a user added to it by hand are
    // lost. Running the merge twice gives the same file as running it once.
    servers[utf8(serverName)] = entry ? *entry : stdioEntry();

    writeWhole(path, (prettyJson(root) + QLatin1Char('\n')).toUtf8());
    co_return path;
}

QByteArray McpClients::_bundleBytes() const {
    QFile bridge(_command);
    if (!bridge.open(QIODevice::ReadOnly))
        throw McpFileError(QStringLiteral("Cannot read %1: %2").arg(_command, bridge.errorString()));
    // The program is read anew for each bundle and held in memory whole, as buildZip() takes
    // finished byte arrays.
    const QByteArray program = bridge.readAll();
    if (bridge.error() != QFileDevice::NoError)
        throw McpFileError(QStringLiteral("Cannot read %1: %2").arg(_command, bridge.errorString()));
    return buildZip({
        {QStringLiteral("manifest.json"), prettyJson(mcpbManifest()).toUtf8()},
        {QStringLiteral("server/") + bridgeFileName(), program},
    });
}

QCoro::Task<QString> McpClients::writeMcpb(QString path) const {
    // Made outside the co_await expression: GCC 12 destroys lambda temporaries of a co_await twice.
    QFuture<QString> written = QtConcurrent::run([clients = *this, path] {
        // Reading and compressing the program can take a while, hence the worker thread. It works
        // on copies of this object and of the path, so neither has to outlive the call.
        writeWhole(path, clients._bundleBytes());
        return path;
    });
    co_return co_await written;
}

// Writes each file's header and data to `out` while collecting its directory record on the side,
// then appends the directory and the end record. ZIP64 is not used: sizes and offsets must fit in
// 32 bits and the number of files in 16. Names should use "/" as separator, as ZIP requires.
QByteArray McpClients::buildZip(const std::vector<std::pair<QString, QByteArray>>& files) {
    QByteArray out;
    QByteArray directory;
    for (const auto& [name, data] : files) {
        const QByteArray nameBytes = name.toUtf8();
        // ZIP wants the checksum of the uncompressed bytes.
        const quint32 crc = zipCrc32(data);
        const QByteArray compressed = rawDeflate(data);
        // Taken before anything of this entry is appended, as it must point at the entry's header.
        // A first file with a 13-byte name and 500 compressed bytes takes 30 + 13 + 500, so the
        // second offset is 543.
        const quint32 offset = quint32(out.size());

        put32(out, 0x04034b50);
        put16(out, zipVersion);
        put16(out, utf8NamesFlag);
        put16(out, deflateMethod);
        put16(out, 0); // time
        put16(out, dosDate1980);
        put32(out, crc);
        // Both sizes are known by now because the data was compressed first, so no data descriptor
        // has to follow it.
        put32(out, quint32(compressed.size()));
        put32(out, quint32(data.size()));
        put16(out, quint32(nameBytes.size()));
        put16(out, 0); // extra length
        out.append(nameBytes);
        out.append(compressed);

        // Repeats the values of the local header, and the two must agree. Readers find files
        // through this record.
        put32(directory, 0x02014b50);
        // The high byte names the system the attributes belong to; 0 is MS-DOS, so no Unix
        // permissions are stored.
        put16(directory, zipVersion); // made by
        put16(directory, zipVersion); // needed
        put16(directory, utf8NamesFlag);
        put16(directory, deflateMethod);
        put16(directory, 0);
        put16(directory, dosDate1980);
        put32(directory, crc);
        put32(directory, quint32(compressed.size()));
        put32(directory, quint32(data.size()));
        put16(directory, quint32(nameBytes.size()));
        put16(directory, 0); // extra length
        put16(directory, 0); // comment length
        put16(directory, 0); // disk number
        put16(directory, 0); // internal attributes
        put32(directory, 0); // external attributes
        put32(directory, offset);
        directory.append(nameBytes);
    }
    // Measured before the directory is appended, since the end record has to give the directory's
    // start.
    const quint32 directoryOffset = quint32(out.size());
    out.append(directory);
    put32(out, 0x06054b50);
    put16(out, 0); // this disk
    put16(out, 0); // directory disk
    // The count appears twice, for this disk and for the whole archive; they are equal in an
    // archive of one part.
    put16(out, quint32(files.size()));
    put16(out, quint32(files.size()));
    put32(out, quint32(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0); // comment length
    return out;
}

} // namespace brisklane
