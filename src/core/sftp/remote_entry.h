#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace brisklane {

// One entry of a remote directory listing, as the server described it (immutable).
//
// The type flags come from the file-type bits of the raw SFTP permissions word; an entry whose server sent no
// permissions is neither a directory nor a link. A listing describes the entry itself, never a link's target,
// so a link to a directory has `isDir` false.
class RemoteEntry {
public:
    // `directory` is the listed path; `path` joins it with `name` by POSIX rules. `mtime` is seconds since
    // 1970-01-01 UTC; `size` is 0 when the server sent none.
    RemoteEntry(const QString& directory, QString name, qint64 size, std::optional<quint32> mode,
                std::optional<qint64> mtime);

    const QString& name() const { return _name; }
    const QString& path() const { return _path; }
    bool isDir() const { return _isDir; }
    bool isLink() const { return _isLink; }
    qint64 size() const { return _size; }
    std::optional<quint32> mode() const { return _mode; }
    // Local time; none when the server sent no modification time.
    std::optional<QDateTime> mtime() const { return _mtime; }

    // "rwxr-xr-x" for the nine permission bits (type, set-id and sticky bits not shown); "" without a mode.
    QString permissions() const;
    // A file (not a directory) whose lower-cased name ends with a known archive suffix.
    bool isArchive() const;

    // "dir/name", without doubling a trailing "/" of `directory`.
    static QString joinPath(const QString& directory, const QString& name);
    // The POSIX parent folder of `path`: "/a" for "/a/b", "/" for "/a", "." for a bare name.
    static QString parentPath(const QString& path);

private:
    QString _name;
    QString _path;
    bool _isDir = false;
    bool _isLink = false;
    qint64 _size = 0;
    std::optional<quint32> _mode;
    std::optional<QDateTime> _mtime;
};

} // namespace brisklane
