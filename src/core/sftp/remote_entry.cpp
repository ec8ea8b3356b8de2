/*
 * Builds a listing entry from raw SFTP attributes and answers questions about its type,
 * permissions and name. The path, type flags and local time are worked out once in the
 * constructor; the permission text and archive check are computed on demand.
 */
#include "sftp/remote_entry.h"

namespace brisklane {

namespace {

// The type is a value, not a set of flags: a block device (0060000) contains the directory bit, so
// the masked bits must be compared whole. 0040755 masks to 0040000, a directory.
constexpr quint32 typeMask = 0170000;
constexpr quint32 typeDirectory = 0040000;
constexpr quint32 typeLink = 0120000;

} // namespace

RemoteEntry::RemoteEntry(const QString& directory, QString name, qint64 size, std::optional<quint32> mode,
                         std::optional<qint64> mtime)
    : _name(std::move(name))
    , _path(joinPath(directory, _name))
    , _isDir(mode && (*mode & typeMask) == typeDirectory)
    , _isLink(mode && (*mode & typeMask) == typeLink)
    , _size(size)
    , _mode(mode) {
    if (mtime)
        _mtime = QDateTime::fromSecsSinceEpoch(*mtime, Qt::UTC).toLocalTime();
}

QString RemoteEntry::permissions() const {
    if (!_mode)
        return {};
    static const char letters[] = "rwxrwxrwx";
    QString text(9, QLatin1Char('-'));
    for (int i = 0; i < 9; ++i) {
        // Position 0 tests bit 8, the owner's read bit, so 0644 gives "rw-r--r--".
        if (*_mode & (1u << (8 - i)))
            text[i] = QLatin1Char(letters[i]);
    }
    return text;
}

bool RemoteEntry::isArchive() const {
    if (_isDir)
        return false;
    static const char* const suffixes[] = {".zip",    ".tar", ".tar.gz", ".tgz", ".tar.bz2", ".tbz2",
                                           ".tar.xz", ".txz", ".gz",     ".7z",  ".rar"};
    const QString lower = _name.toLower();
    for (const char* suffix : suffixes) {
        if (lower.endsWith(QLatin1String(suffix)))
            return true;
    }
    return false;
}

QString RemoteEntry::joinPath(const QString& directory, const QString& name) {
    // An empty directory gets the slash as well, giving "/name".
    if (directory.endsWith(QLatin1Char('/')))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

QString RemoteEntry::parentPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    // A trailing slash counts as the last separator: "/a/b/" gives "/a/b".
    return path.left(slash);
}

} // namespace brisklane
