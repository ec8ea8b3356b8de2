#pragma once

#include "sftp/remote_entry.h"
#include "ssh/exec_result.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace brisklane {

class SshPool;

// Every file operation on one saved host: listing, small text files, uploads and downloads with progress, and
// the file commands of the file browser.
//
// Simple operations are SFTP requests on the host's pooled connection (see SftpClient, cached here while that
// connection is up and dropped when it closes); operations that SFTP cannot do in one request (recursive
// delete, copy, disk usage, archives, nested folders) are shell commands run through SshPool::exec, with
// every path and name quoted by SshPool::shQuote and placed where it cannot be read as an option ("./" in
// front of a relative one, or after "--"). Remote paths are POSIX paths.
//
// Transfers stream: each is a series of short jobs on the connection's I/O thread (a few milliseconds each,
// so that the host's terminals stay responsive), each moving what arrived and reporting progress for every
// acknowledged piece. Failures raise Error with the server's message, after remote and local files are
// closed.
//
// Cheap to make and copy; lives on the UI thread. Operations keep what they need alive, so an SftpOps may go
// while its operations run.
class SftpOps {
public:
    // bytes transferred so far of the current file, and that file's size
    using Progress = std::function<void(qint64 done, qint64 total)>;

    static constexpr qint64 defaultReadLimit = 2 * 1024 * 1024;
    static constexpr std::chrono::milliseconds defaultRunTimeout = std::chrono::minutes(30);

    // `runTimeout`: how long one file command (`_run`) may take.
    explicit SftpOps(QString hostId, SshPool& pool, std::chrono::milliseconds runTimeout = defaultRunTimeout);
    // On the process-wide pool.
    explicit SftpOps(QString hostId);

    const QString& hostId() const;

    // The server's canonical path of "." (the login directory).
    QCoro::Task<QString> home();
    // The entries of a directory without "." and "..": directories first, then by lower-cased name.
    QCoro::Task<QList<RemoteEntry>> list(QString path);
    // At most `maxBytes` from the start of the file, decoded as UTF-8; bytes that are not UTF-8 (a character
    // cut by the limit included) become U+FFFD. Only a regular file is read (checked before it is opened).
    QCoro::Task<QString> readText(QString path, qint64 maxBytes = defaultReadLimit);
    // Creates or truncates the file and writes the text as UTF-8.
    QCoro::Task<void> writeText(QString path, QString text);
    // At most `maxBytes` from the start of the file, as they are.
    QCoro::Task<QByteArray> readBytes(QString path, qint64 maxBytes = defaultReadLimit);
    // Creates or truncates the file and writes the bytes.
    QCoro::Task<void> writeBytes(QString path, QByteArray bytes);

    QCoro::Task<void> uploadFile(QString localFile, QString remotePath, Progress onProgress = {});
    // Creates the remote folder and copies the local tree into it, one item after the other, without
    // following or copying links. The first failure ends it; what was copied stays.
    QCoro::Task<void> uploadDir(QString localFolder, QString remotePath, Progress onProgress = {});
    QCoro::Task<void> downloadFile(QString remotePath, QString localFile, Progress onProgress = {});
    // Copies the remote tree into the local folder (made with its parents). Links are skipped, and so are
    // entries whose names would land outside the folder on this computer.
    QCoro::Task<void> downloadDir(QString remotePath, QString localFolder, Progress onProgress = {});

    // Where a transfer that may continue a partial copy began. `from`: the bytes kept (0: from the start);
    // `restartReason`: why a partial copy was not continued (empty when it was, or when there was none).
    struct ResumeStart {
        qint64 from = 0;
        QString restartReason;
    };
    using StartReport = std::function<void(ResumeStart)>;
    // Like uploadFile and downloadFile, but a partial copy at the destination (what an interrupted transfer
    // left) is continued when it is no larger than the source and its last 64 KiB equal the source's bytes
    // at the same place; otherwise the file is copied from the start. `onStart` hears which, before any
    // data moves; the same is given back. Progress counts from the start of the file.
    QCoro::Task<ResumeStart> resumeUpload(QString localFile, QString remotePath, Progress onProgress = {},
                                          StartReport onStart = {});
    QCoro::Task<ResumeStart> resumeDownload(QString remotePath, QString localFile, Progress onProgress = {},
                                            StartReport onStart = {});

    QCoro::Task<void> mkdir(QString path);
    // Creates the folders with their parents (`mkdir -p`); those that exist stay as they are.
    QCoro::Task<void> makePaths(QStringList paths);
    // A directory is removed with everything in it (`rm -rf`); anything else, a link to a directory
    // included, with one SFTP remove (a link goes, its target stays). Named `remove` as `delete` is a C++
    // keyword.
    QCoro::Task<void> remove(RemoteEntry entry);
    // `du -sh` of the path: its standard output, trimmed, whatever its exit code.
    QCoro::Task<QString> diskUsage(QString path);
    QCoro::Task<void> chmod(QString path, int mode);
    QCoro::Task<void> copyRemote(QString source, QString destination);
    QCoro::Task<void> rename(QString oldPath, QString newPath);
    // Packs entries of one directory into a zip (remote `zip`, else python3's zipfile) or a gzip-compressed
    // tar, run in that directory.
    QCoro::Task<void> compress(QList<RemoteEntry> entries, QString archivePath);
    // Unpacks an archive into a new hidden folder made inside `folder` and gives that folder's path: nothing
    // that exists is written over; the caller moves the contents where they belong. A plain ".gz" gives one
    // file named without the suffix. On failure the new folder is removed.
    QCoro::Task<QString> unpack(RemoteEntry entry, QString folder);
    // Whether anything (a link included, not followed) exists at the path.
    QCoro::Task<bool> exists(QString path);

    // Runs a file command with the run time-out; exit code 0 is success, otherwise Error with the trimmed
    // standard error or "Command failed (<code>)". Internal; public for tests.
    QCoro::Task<void> _run(QString command);
    // The name without its archive suffix (compound suffixes first: site.tar.gz gives site).
    static QString _stripArchiveExt(const QString& name);
    // The first of "name (2).ext", "name (3).ext", ... for which `taken` is false.
    static QString _freeName(const QString& name, const std::function<bool(const QString&)>& taken);
    // Whether a remote name can be used as one item inside a local folder of this computer: not empty, not
    // "." or "..", no path separator, no drive prefix.
    static bool _isSafeLocalName(const QString& name);

    // A local file and where it goes on the server.
    struct LocalFile {
        QString local;
        QString remote;
        qint64 size = -1;
    };
    struct LocalTree {
        QStringList folders; // each before the folders inside it
        QList<LocalFile> files;
    };
    // What an upload of a local folder to `remoteRoot` makes and copies: the folders and regular files of its
    // tree as remote paths under `remoteRoot`, links (and what lies behind them) left out.
    static LocalTree _localTree(const QString& localFolder, const QString& remoteRoot);

    struct State;

private:
    std::shared_ptr<State> _state;
};

} // namespace brisklane
