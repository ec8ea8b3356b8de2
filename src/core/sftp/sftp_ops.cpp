/*
 * Carries out file operations on one remote host in two ways: SFTP requests run as jobs on the
 * connection's I/O thread, and shell commands go through the pool's exec. The methods of SftpOps
 * hand the shared State to free functions, so an operation in progress does not need the SftpOps
 * object itself. SFTP work first gets the cached client from clientOf, then awaits its jobs one
 * after another. A transfer opens the remote file, repeats a step job until it reports done, and
 * closes the file at the end. Resumed transfers first compare the end of the partial copy with the
 * source, then use the same loops.
 */
#include "sftp/sftp_ops.h"

#include "error.h"
#include "sftp/sftp_client.h"
#include "sftp/sftp_transfer.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_pool.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <fcntl.h>
#include <vector>

namespace brisklane {

// Held by shared_ptr and passed by value into the coroutines, so it lives until the last of them
// ends, even after the SftpOps that made it. `pool` is a plain reference, so the pool must outlive
// every running operation too.
struct SftpOps::State {
    QString hostId;
    SshPool& pool;
    std::chrono::milliseconds runTimeout;
    std::shared_ptr<SftpClient> client; // while the host's connection is up
};

namespace {

using StatePtr = std::shared_ptr<SftpOps::State>;
using Sessions = SftpClient::Sessions;
using Clock = std::chrono::steady_clock;

// The SFTP client of the host's live connection; a new one when the cached one's connection has gone.
QCoro::Task<std::shared_ptr<SftpClient>> clientOf(StatePtr state) {
    // Both the connection and the pool must agree that the host is still connected. If either says
    // no, the cached client is passed over and the pool is asked for a connection.
    if (state->client && !state->client->connection().isClosed() && state->pool.isConnected(state->hostId)) {
        std::shared_ptr<SftpClient> cached = state->client; // a copy: QCoro moves from an lvalue
        co_return cached;
    }
    // The task gets a name before it is awaited, for the reason given in SftpClient::run. The same
    // two-step pattern is used throughout these coroutines and should be kept when one is changed.
    auto connecting = state->pool.client(state->hostId);
    std::shared_ptr<SshConnection> connection = co_await std::move(connecting);
    // Two operations can wait here for the same connection. The one that resumes second finds the
    // client the first has stored and reuses it, so one connection does not end up with two sets
    // of sessions. That is why the state is looked at again after the co_await.
    if (!state->client || &state->client->connection() != connection.get()) {
        auto client = std::make_shared<SftpClient>(connection);
        std::weak_ptr<SftpOps::State> weakState = state;
        std::weak_ptr<SftpClient> weakClient = client;
        // The connection holds this lambda and the client holds the connection, so a strong
        // capture of either pointer would form a cycle that keeps the connection alive. Comparing
        // with `weakClient` stops an old connection's signal from clearing the client of a newer
        // one.
        QObject::connect(connection.get(), &SshConnection::closed, connection.get(), [weakState, weakClient] {
            if (auto live = weakState.lock(); live && live->client && live->client == weakClient.lock())
                live->client.reset();
        });
        state->client = std::move(client);
    }
    // The caller gets a shared_ptr of its own, so the client stays valid while the caller is
    // suspended even if the closed signal resets state->client meanwhile.
    std::shared_ptr<SftpClient> client = state->client;
    co_return client;
}

// Runs one job on the shared SFTP session of the host.
template <typename T>
QCoro::Task<T> onShared(StatePtr state, std::function<T(sftp_session)> function) {
    // `function` runs later and on another thread, so it must own what it captures. It should also
    // finish with its libssh handles before it returns, because other requests use the same
    // session between jobs, and return plain values that need no session.
    auto getting = clientOf(state);
    std::shared_ptr<SftpClient> client = co_await std::move(getting);
    std::function<T(ssh_session, Sessions&)> job = [function = std::move(function)](ssh_session ssh,
                                                                                    Sessions& sessions) {
        // The first call on a connection opens the shared session here. An Error from that reaches
        // the awaiting caller just like one from `function` itself.
        return function(sessions.shared(ssh));
    };
    auto running = client->run<T>(std::move(job));
    if constexpr (std::is_void_v<T>)
        co_await std::move(running);
    else
        co_return co_await std::move(running);
}

QString readError(const QString& file, const QIODevice& device) {
    return QStringLiteral("Could not read ") + QDir::toNativeSeparators(file) + QStringLiteral(": ") +
           device.errorString();
}

// Streams the remote file into `sink`, which `openSink` opens once the remote file is open. The sink is
// closed before the remote file, also on failure. Only a regular file is read unless `regularOnly` is false:
// opening a FIFO waits on the server until a writer comes, and the connection's I/O thread with it.
QCoro::Task<void> download(StatePtr state, QString remotePath, std::shared_ptr<QIODevice> sink,
                           std::function<void()> openSink, qint64 limit, SftpOps::Progress onProgress,
                           bool regularOnly = true, qint64 from = 0) {
    auto getting = clientOf(state);
    std::shared_ptr<SftpClient> client = co_await std::move(getting);
    // The transfer is given `*sink` and not the shared_ptr, so the jobs below capture `sink` next
    // to `transfer` to keep the device alive for as long as a job may use it.
    auto transfer = std::make_shared<SftpDownload>(remotePath.toUtf8(), *sink, limit, regularOnly);
    if (from > 0)
        transfer->startAt(from);

    std::function<qint64(ssh_session, Sessions&)> open =
        [transfer, sink](ssh_session ssh, Sessions& sessions) { return transfer->open(ssh, sessions); };
    auto opening = client->run<qint64>(std::move(open));
    // An error here leaves the coroutine before openSink() has run. A remote file that is missing
    // or refused therefore leaves an existing local file untouched instead of truncating it.
    const qint64 size = co_await std::move(opening);

    std::exception_ptr failure;
    try {
        openSink();
        for (;;) {
            std::function<SftpStep(ssh_session, Sessions&)> job =
                [transfer, sink](ssh_session ssh, Sessions&) { return transfer->step(ssh); };
            auto stepping = client->run<SftpStep>(std::move(job));
            const SftpStep step = co_await std::move(stepping);
            if (onProgress) {
                // One step can report several byte counts, passed on in order between jobs and not
                // from inside one. The callback is inside the try block, so an exception it throws
                // ends the transfer in the same way as a read error.
                for (const qint64 done : step.progress)
                    onProgress(done, size);
            }
            if (step.done)
                break;
        }
    } catch (...) {
        // The error is kept instead of being rethrown here, so success and failure go through the
        // same closing steps below. stopWriting() is called while the sink is still open.
        failure = std::current_exception();
        transfer->stopWriting();
    }
    sink->close();
    // Nothing waits for the close: later jobs of the connection run after it.
    client->cleanUp([transfer, sink](Sessions& sessions, bool alive) { transfer->close(sessions, alive); });
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> upload(StatePtr state, QString remotePath, std::shared_ptr<QIODevice> source, qint64 total,
                         SftpOps::Progress onProgress, qint64 from = 0) {
    // `source` must already be open and stand at byte `from`, because nothing here seeks it.
    // `total` is used for progress reports alone and does not decide when the upload ends;
    // step.done does.
    auto getting = clientOf(state);
    std::shared_ptr<SftpClient> client = co_await std::move(getting);
    auto transfer = std::make_shared<SftpUpload>(remotePath.toUtf8(), *source);
    if (from > 0)
        transfer->appendFrom(from);

    std::function<void(ssh_session, Sessions&)> open =
        [transfer, source](ssh_session ssh, Sessions& sessions) { transfer->open(ssh, sessions); };
    auto opening = client->run<void>(std::move(open));
    co_await std::move(opening);

    std::exception_ptr failure;
    try {
        for (;;) {
            std::function<SftpStep(ssh_session, Sessions&)> job = [transfer, source](ssh_session, Sessions&) {
                return transfer->step();
            };
            auto stepping = client->run<SftpStep>(std::move(job));
            const SftpStep step = co_await std::move(stepping);
            if (onProgress) {
                for (const qint64 done : step.progress)
                    onProgress(done, total);
            }
            if (step.done)
                break;
        }
        // Unlike a download's close, this one is awaited inside the try block, so an error the
        // server reports on closing makes the upload fail instead of passing unnoticed.
        std::function<void(ssh_session, Sessions&)> close = [transfer, source](ssh_session, Sessions&) {
            transfer->close(true);
        };
        auto closing = client->run<void>(std::move(close));
        co_await std::move(closing);
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing here removes what has already been written. The incomplete remote file stays, and a
    // later resumeUpload can measure it and continue from there.
    if (failure) {
        // Closes the remote file even when the connection has ended (then without waiting for the server).
        client->cleanUp([transfer, source](Sessions&, bool alive) {
            try {
                transfer->close(alive);
            } catch (const Error&) {
                // the transfer's own error is the one reported
            }
        });
        std::rethrow_exception(failure);
    }
}

// A path as one operand of a shell command: quoted, and with "./" in front when it is relative, so that a
// name starting with "-" is never read as an option.
QString operand(const QString& path) {
    // For example, "-rf" becomes "./-rf" and "docs/a b" becomes "./docs/a b", each quoted as one
    // word, while "/srv/x" keeps its form. A leading "~" is not expanded: "~/x" means a folder
    // literally named "~" in the working folder.
    return SshPool::shQuote(path.startsWith(QLatin1Char('/')) ? path : QStringLiteral("./") + path);
}

QCoro::Task<void> run(StatePtr state, QString command) {
    auto executing = state->pool.exec(state->hostId, command, state->runTimeout);
    const ExecResult result = co_await std::move(executing);
    // The exit code alone decides. Warnings on stderr with exit code 0 are dropped; with another
    // code the trimmed stderr becomes the error text, or "Command failed (2)" when there is none.
    if (result.exitCode == 0)
        co_return;
    QString message = result.stderr.trimmed();
    if (message.isEmpty())
        message = QStringLiteral("Command failed (") + QString::number(result.exitCode) + QLatin1Char(')');
    throw Error(message);
}

QCoro::Task<void> makePaths(StatePtr state, QStringList paths) {
    // A few hundred operands per command keep it far below any command-line limit.
    constexpr qsizetype perCommand = 200;
    // 450 paths make three commands, with 200, 200 and 50 operands, as mid() stops at the end of
    // the list. An empty list runs nothing. With -p, missing parents are made and existing folders
    // are no error. If one command fails, the folders of the earlier ones stay.
    for (qsizetype first = 0; first < paths.size(); first += perCommand) {
        QString command = QStringLiteral("mkdir -p");
        for (const QString& path : paths.mid(first, perCommand))
            command += QLatin1Char(' ') + operand(path);
        auto making = run(state, command);
        co_await std::move(making);
    }
}

// The entries of one directory, read in batches of a few milliseconds each.
struct Listing {
    QString path;
    // Kept from open() for the later read() jobs. This is the shared session, which works because
    // sftp_readdir has its answer before it returns, so other operations' jobs can run between two
    // batches.
    sftp_session sftp = nullptr;
    sftp_dir dir = nullptr;
    QList<RemoteEntry> entries;
    bool done = false;

    void open(sftp_session session) {
        sftp = session;
        dir = sftp_opendir(sftp, path.toUtf8().constData());
        if (!dir)
            throwSftpError(sftp);
    }
    void read() {
        // The deadline is checked between entries, so a large folder gives the I/O thread back to
        // other jobs after each batch. When time runs out, `done` is still false and list() queues
        // another job, which goes on from the same `dir`.
        const auto deadline = Clock::now() + sftpJobBudget;
        while (Clock::now() < deadline) {
            sftp_attributes attributes = sftp_readdir(sftp, dir);
            // A null result means either the end of the folder or a failure, and sftp_dir_eof
            // tells them apart. Without that check, a listing that broke off would look complete.
            if (!attributes) {
                if (!sftp_dir_eof(dir))
                    throwSftpError(sftp);
                done = true;
                return;
            }
            QString name = QString::fromUtf8(attributes->name ? attributes->name : "");
            if (name != QLatin1String(".") && name != QLatin1String("..")) {
                // The server need not send every attribute, and the flags say which fields hold a
                // value. A missing size becomes 0, while missing permissions or times stay empty,
                // so callers can tell "unknown" from a real value.
                const auto flags = attributes->flags;
                entries.append(RemoteEntry(
                    path, std::move(name), (flags & SSH_FILEXFER_ATTR_SIZE) ? qint64(attributes->size) : 0,
                    (flags & SSH_FILEXFER_ATTR_PERMISSIONS) ? std::optional<quint32>(attributes->permissions)
                                                            : std::nullopt,
                    (flags & SSH_FILEXFER_ATTR_ACMODTIME) ? std::optional<qint64>(attributes->mtime)
                                                          : std::nullopt));
            }
            sftp_attributes_free(attributes);
        }
    }
    void close() {
        // list() queues close() whether or not open() succeeded, so a null `dir` has to be
        // accepted. Clearing it afterwards makes a second call do nothing.
        if (dir)
            sftp_closedir(dir);
        dir = nullptr;
    }
};

QCoro::Task<QList<RemoteEntry>> list(StatePtr state, QString path) {
    auto getting = clientOf(state);
    std::shared_ptr<SftpClient> client = co_await std::move(getting);
    auto listing = std::make_shared<Listing>();
    listing->path = path;
    std::exception_ptr failure;
    try {
        // Opening and the first batch share a job, so a small folder is listed in a single trip to
        // the I/O thread. The coroutine reads `done` and `entries` after the awaited job has
        // finished, so they need no lock.
        std::function<void(ssh_session, Sessions&)> open = [listing](ssh_session ssh, Sessions& sessions) {
            listing->open(sessions.shared(ssh));
            listing->read();
        };
        auto opening = client->run<void>(std::move(open));
        co_await std::move(opening);
        while (!listing->done) {
            std::function<void(ssh_session, Sessions&)> more = [listing](ssh_session, Sessions&) {
                listing->read();
            };
            auto reading = client->run<void>(std::move(more));
            co_await std::move(reading);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // This job is not awaited and may run while the code below is working. That is fine because it
    // touches `dir` alone, while the coroutine goes on with `entries`. The captured shared_ptr
    // keeps the listing alive until then.
    client->cleanUp([listing](Sessions&, bool) { listing->close(); });
    if (failure)
        std::rethrow_exception(failure);

    QList<RemoteEntry> entries = std::move(listing->entries);
    // Folders first, then by the lower-cased name in code order (no locale rules).
    std::stable_sort(entries.begin(), entries.end(), [](const RemoteEntry& a, const RemoteEntry& b) {
        // Names that differ only in case, such as "Readme" and "README", compare as equal here and
        // keep the order in which the server sent them, thanks to the stable sort.
        if (a.isDir() != b.isDir())
            return a.isDir();
        return a.name().toLower() < b.name().toLower();
    });
    co_return entries;
}

QCoro::Task<QByteArray> readBytes(StatePtr state, QString path, qint64 maxBytes) {
    // The sink is opened here, so the openSink passed below has nothing left to do. download()
    // closes the buffer at the end, but a QBuffer keeps its bytes after closing, so data() can
    // still be read.
    auto buffer = std::make_shared<QBuffer>();
    buffer->open(QIODevice::WriteOnly);
    auto downloading = download(
        state, path, buffer, [] {}, maxBytes, {}, true);
    co_await std::move(downloading);
    co_return buffer->data();
}

QCoro::Task<QString> readText(StatePtr state, QString path, qint64 maxBytes) {
    auto reading = readBytes(state, path, maxBytes);
    // fromUtf8 puts U+FFFD for every byte sequence that is not UTF-8, a cut character at the end included.
    co_return QString::fromUtf8(co_await std::move(reading));
}

QCoro::Task<void> writeBytes(StatePtr state, QString path, QByteArray bytes) {
    auto buffer = std::make_shared<QBuffer>();
    // QBuffer ignores setData() while it is open, so the bytes have to go in before open().
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    auto uploading = upload(state, path, buffer, buffer->size(), {});
    co_await std::move(uploading);
}

QCoro::Task<void> uploadFile(StatePtr state, QString localFile, QString remotePath,
                             SftpOps::Progress onProgress) {
    auto file = std::make_shared<QFile>(localFile);
    // Opened before anything is sent, so a local file that cannot be read fails here without
    // touching the remote one.
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw Error(readError(localFile, *file));
    const qint64 total = file->size();
    auto uploading = upload(state, remotePath, file, total, std::move(onProgress));
    co_await std::move(uploading);
}

QCoro::Task<void> downloadFile(StatePtr state, QString remotePath, QString localFile,
                               SftpOps::Progress onProgress) {
    auto file = std::make_shared<QFile>(localFile);
    auto openLocal = [file, localFile] {
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw Error(QStringLiteral("Could not write ") + QDir::toNativeSeparators(localFile) +
                        QStringLiteral(": ") + file->errorString());
    };
    // The largest qint64 as limit means the file is read to its end, unlike in readBytes, where
    // the caller sets a limit.
    auto downloading = download(state, remotePath, file, openLocal, std::numeric_limits<qint64>::max(),
                                std::move(onProgress));
    co_await std::move(downloading);
}

// How many bytes at the end of a partial copy are compared with the source before the rest is appended.
constexpr qint64 resumeCheckBytes = 64 * 1024;

// The default values describe a path with nothing at it, which is what statRemote returns for a
// missing file.
struct RemoteFile {
    bool exists = false;
    bool regular = false;
    qint64 size = 0;
};

// The remote file's size and type, links followed; `exists` false when there is nothing at the path.
QCoro::Task<RemoteFile> statRemote(StatePtr state, QString path) {
    auto checking = onShared<RemoteFile>(state, [path = path.toUtf8()](sftp_session sftp) {
        RemoteFile file;
        sftp_attributes attributes = sftp_stat(sftp, path.constData());
        if (!attributes) {
            // Only "no such file" counts as absent. Another failure, such as a refused permission,
            // is thrown, so callers do not take a file they cannot see for one that is not there.
            if (sftp_get_error(sftp) == SSH_FX_NO_SUCH_FILE)
                return file;
            throwSftpError(sftp);
        }
        file.exists = true;
        // A size the server did not send counts as 0. In planResume this leads to a start from the
        // beginning: an upload sees no partial copy, and a download sees a local copy larger than
        // its source.
        file.size = (attributes->flags & SSH_FILEXFER_ATTR_SIZE) ? qint64(attributes->size) : 0;
        // The mask keeps the POSIX file-type bits. Mode 0100644 gives 0100000, a regular file;
        // mode 0040755 gives 0040000, a folder. Without permissions, the type that libssh filled
        // in decides.
        file.regular = (attributes->flags & SSH_FILEXFER_ATTR_PERMISSIONS)
                           ? (attributes->permissions & 0170000) == 0100000
                           : attributes->type == SSH_FILEXFER_TYPE_REGULAR;
        sftp_attributes_free(attributes);
        return file;
    });
    co_return co_await std::move(checking);
}

// Up to `length` bytes of the remote file from `offset` (fewer where it ends).
QCoro::Task<QByteArray> readRemoteRange(StatePtr state, QString path, qint64 offset, qint64 length) {
    auto reading = onShared<QByteArray>(state, [path = path.toUtf8(), offset, length](sftp_session sftp) {
        // The whole range is read within one job, which holds up the connection's other jobs until
        // it ends, so `length` should stay small. planResume asks for 64 KiB at most.
        sftp_file file = sftp_open(sftp, path.constData(), O_RDONLY, 0);
        if (!file)
            throwSftpError(sftp);
        QByteArray bytes;
        std::vector<char> buffer(32 * 1024);
        // A failed seek skips the loop and ends in the same failure branch as a failed read, so
        // the file is closed there too.
        bool failed = sftp_seek64(file, quint64(offset)) < 0;
        while (!failed && bytes.size() < length) {
            // The server may return less than was asked for. With a length of 65536 and a first
            // read of 20000 bytes, 45536 remain; the next request asks for 32768 and the one after
            // for 12768, so the result does not run past `length`.
            const auto want = size_t(std::min<qint64>(qint64(buffer.size()), length - bytes.size()));
            const ssize_t got = sftp_read(file, buffer.data(), want);
            if (got < 0)
                failed = true;
            else if (got == 0)
                break;
            else
                bytes.append(buffer.data(), qsizetype(got));
        }
        if (failed) {
            // The message is taken before sftp_close(), because closing sends a request of its own
            // that can replace the error text.
            const QString message = QString::fromUtf8(ssh_get_error(sftp->session)).trimmed();
            sftp_close(file);
            throw Error(message.isEmpty() ? QStringLiteral("SFTP read failed") : message);
        }
        sftp_close(file);
        return bytes;
    });
    co_return co_await std::move(reading);
}

QByteArray readLocalRange(const QString& path, qint64 offset, qint64 length) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        throw Error(readError(path, file));
    // A short read is not reported here. It gives fewer bytes, which then differ from the remote
    // block in planResume, so the transfer starts over.
    return file.read(length);
}

// Where a transfer continues a partial copy: the partial copy's size when it is no larger than the source and
// its last bytes equal the source's bytes at the same place; otherwise 0 and why it starts over.
QCoro::Task<SftpOps::ResumeStart> planResume(StatePtr state, QString remotePath, QString localFile,
                                             bool download) {
    const QFileInfo local(localFile);
    auto statting = statRemote(state, remotePath);
    const RemoteFile remote = co_await std::move(statting);
    // `here` names the side that holds the partial copy and `there` the side of the source, so the
    // messages below serve both directions.
    const QString here = download ? QStringLiteral("on this computer") : QStringLiteral("on the server");
    const QString there = download ? QStringLiteral("on the server") : QStringLiteral("on this computer");
    qint64 partial = 0;
    qint64 source = 0;
    if (download) {
        // A missing remote file is not reported at this point, as its size is simply 0. The caller
        // goes on to download(), which fails on opening it, before the local file is opened.
        partial = local.exists() ? local.size() : 0;
        source = remote.size;
    } else {
        // The size of a folder or a device says nothing about how much was uploaded, so it must
        // not be used as an offset.
        if (remote.exists && !remote.regular)
            co_return SftpOps::ResumeStart{
                0, QStringLiteral("what is on the server at that name is not a file")};
        partial = remote.exists ? remote.size : 0;
        source = local.size();
    }
    // With nothing copied yet this is an ordinary first transfer, so no reason for starting over
    // is given.
    if (partial == 0)
        co_return SftpOps::ResumeStart{};
    // Equal sizes pass this test. A copy that is already complete is still compared, and when it
    // matches, the transfer starts at the end of the source.
    if (partial > source)
        co_return SftpOps::ResumeStart{0, QStringLiteral("the partial copy ") + here +
                                              QStringLiteral(" is larger than the file ") + there};
    // A partial copy of 200000 bytes is checked over its last 65536, from offset 134464. One of
    // 1000 bytes is smaller than the block, so it is compared whole from offset 0.
    const qint64 block = std::min(partial, resumeCheckBytes);
    QByteArray remoteBytes;
    QByteArray localBytes;
    QString unreadable;
    // A check that fails with Error costs a restart from 0 and not the transfer itself; the
    // message becomes part of the reason. Other exception types pass through to the caller.
    try {
        localBytes = readLocalRange(localFile, partial - block, block);
        auto reading = readRemoteRange(state, remotePath, partial - block, block);
        remoteBytes = co_await std::move(reading);
    } catch (const Error& error) {
        unreadable = error.message();
    }
    if (!unreadable.isEmpty())
        co_return SftpOps::ResumeStart{0, QStringLiteral("the partial copy could not be checked (") +
                                              unreadable + QLatin1Char(')')};
    if (remoteBytes != localBytes)
        co_return SftpOps::ResumeStart{0, QStringLiteral("the partial copy ") + here +
                                              QStringLiteral(" does not match the file ") + there};
    co_return SftpOps::ResumeStart{partial, {}};
}

QCoro::Task<SftpOps::ResumeStart> resumeDownload(StatePtr state, QString remotePath, QString localFile,
                                                 SftpOps::Progress onProgress,
                                                 std::function<void(SftpOps::ResumeStart)> onStart) {
    auto planning = planResume(state, remotePath, localFile, true);
    const SftpOps::ResumeStart start = co_await std::move(planning);
    // Called before the local file is opened and before any data moves, also when the start is 0,
    // so the caller can show why a transfer begins again.
    if (onStart)
        onStart(start);
    auto file = std::make_shared<QFile>(localFile);
    // `start.from` decides two things that must agree: the local file is opened for appending
    // here, and download() is told to begin at that same offset. Truncating with an offset above 0
    // would lose the first part of the file.
    auto openLocal = [file, localFile, append = start.from > 0] {
        const QIODevice::OpenMode mode =
            QIODevice::WriteOnly | QIODevice::Unbuffered | (append ? QIODevice::Append : QIODevice::Truncate);
        if (!file->open(mode))
            throw Error(QStringLiteral("Could not write ") + QDir::toNativeSeparators(localFile) +
                        QStringLiteral(": ") + file->errorString());
    };
    auto downloading = download(state, remotePath, file, openLocal, std::numeric_limits<qint64>::max(),
                                std::move(onProgress), true, start.from);
    co_await std::move(downloading);
    co_return start;
}

QCoro::Task<SftpOps::ResumeStart> resumeUpload(StatePtr state, QString localFile, QString remotePath,
                                               SftpOps::Progress onProgress,
                                               std::function<void(SftpOps::ResumeStart)> onStart) {
    auto planning = planResume(state, remotePath, localFile, false);
    const SftpOps::ResumeStart start = co_await std::move(planning);
    if (onStart)
        onStart(start);
    auto file = std::make_shared<QFile>(localFile);
    // The seek puts the source at the offset that upload() passes to appendFrom(). If the two
    // differed, the wrong bytes would be added to the remote file. For a fresh start this is
    // seek(0).
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !file->seek(start.from))
        throw Error(readError(localFile, *file));
    // The size of the whole file, including the part already on the server, and not just what is
    // left to send.
    const qint64 total = file->size();
    auto uploading = upload(state, remotePath, file, total, std::move(onProgress), start.from);
    co_await std::move(uploading);
    co_return start;
}

QCoro::Task<void> uploadDir(StatePtr state, QString localFolder, QString remotePath,
                            SftpOps::Progress onProgress) {
    // Made before the walk, because the tree lists what is inside the folder and not the folder
    // itself. An empty local folder still gives a remote one this way.
    auto making = run(state, QStringLiteral("mkdir -p ") + operand(remotePath));
    co_await std::move(making);
    const SftpOps::LocalTree tree = SftpOps::_localTree(localFolder, remotePath);
    for (const QString& folder : tree.folders) {
        auto step = run(state, QStringLiteral("mkdir -p ") + operand(folder));
        co_await std::move(step);
    }
    // Files go one at a time, after the folders they belong in exist. Progress counts and totals
    // are for the current file, not the whole tree. The first failure ends the upload and leaves
    // earlier files in place.
    for (const SftpOps::LocalFile& file : tree.files) {
        auto step = uploadFile(state, file.local, file.remote, onProgress);
        co_await std::move(step);
    }
}

QCoro::Task<void> downloadDir(StatePtr state, QString remotePath, QString localFolder,
                              SftpOps::Progress onProgress) {
    if (!QDir().mkpath(localFolder))
        throw Error(QStringLiteral("Could not create ") + QDir::toNativeSeparators(localFolder));
    auto listing = list(state, remotePath);
    const QList<RemoteEntry> entries = co_await std::move(listing);
    const QDir local(localFolder);
    for (const RemoteEntry& entry : entries) {
        // Links are skipped, as following them could lead in circles or out of the tree. The names
        // come from the server and become parts of local paths, so one such as ".." must not get
        // through to filePath(). Skipped entries are not reported.
        if (entry.isLink() || !SftpOps::_isSafeLocalName(entry.name()))
            continue;
        const QString target = local.filePath(entry.name());
        if (entry.isDir()) {
            // The recursion creates `target` itself through mkpath, so empty remote folders appear
            // locally too.
            auto step = downloadDir(state, entry.path(), target, onProgress);
            co_await std::move(step);
        } else {
            auto step = downloadFile(state, entry.path(), target, onProgress);
            co_await std::move(step);
        }
    }
}

QCoro::Task<QString> diskUsage(StatePtr state, QString path) {
    // The exit code is not checked, because du also fails when it cannot read some subfolder, yet
    // still prints a total. The result is du's whole line, size and path, or an empty string when
    // nothing was printed.
    auto executing = state->pool.exec(state->hostId, QStringLiteral("du -sh ") + operand(path) +
                                                         QStringLiteral(" 2>/dev/null"));
    const ExecResult result = co_await std::move(executing);
    co_return result.stdout.trimmed();
}

QCoro::Task<void> compress(StatePtr state, QList<RemoteEntry> entries, QString archivePath) {
    if (entries.isEmpty())
        throw Error(QStringLiteral("Nothing to compress"));
    // The folder is taken from the first entry and the others are used by name alone, so the
    // entries must all lie in the same folder.
    const QString folder = RemoteEntry::parentPath(entries.first().path());
    // Members are names in the folder the command runs in. zip and python's zipfile store "./name" as
    // "name"; tar would keep the "./", so its names follow "--" instead.
    QStringList members;
    QStringList tarMembers;
    for (const RemoteEntry& entry : entries) {
        members << operand(entry.name());
        tarMembers << SshPool::shQuote(entry.name());
    }
    const QString m = members.join(QLatin1Char(' '));
    // The command changes to `folder` first, so a relative archivePath is resolved from there and
    // not from the login folder.
    const QString a = operand(archivePath);
    QString inner;
    // The ending picks the format, in upper or lower case. Any name that does not end in ".zip"
    // gets a gzip-compressed tar, whatever its extension says.
    if (archivePath.toLower().endsWith(QLatin1String(".zip")))
        inner = QStringLiteral("if command -v zip >/dev/null; then zip -r -q ") + a + QLatin1Char(' ') + m +
                QStringLiteral("; else python3 -m zipfile -c ") + a + QLatin1Char(' ') + m +
                QStringLiteral("; fi");
    else
        inner = QStringLiteral("tar -czf ") + a + QStringLiteral(" -- ") + tarMembers.join(QLatin1Char(' '));
    // The && keeps the archiver from running in the wrong folder when cd fails. For "a.txt" and
    // "-b" in /srv, leaving out the quotes, this gives: cd /srv && (tar -czf /srv/x.tar.gz --
    // a.txt -b).
    auto running = run(state, QStringLiteral("cd ") + operand(folder) + QStringLiteral(" && (") + inner +
                                  QLatin1Char(')'));
    co_await std::move(running);
}

QCoro::Task<QString> unpack(StatePtr state, RemoteEntry entry, QString folder) {
    // A new folder of its own: nothing that exists is ever written over by the archive's tool.
    auto making =
        state->pool.exec(state->hostId,
                         QStringLiteral("mktemp -d ") +
                             operand(RemoteEntry::joinPath(folder, QStringLiteral(".unpack.XXXXXX"))),
                         state->runTimeout);
    const ExecResult made = co_await std::move(making);
    // mktemp replaces the X characters with random ones and prints the path it has made, which is
    // the only way to learn the folder's name.
    const QString staging = made.stdout.trimmed();
    // An empty path counts as a failure even with exit code 0. operand() would turn it into "./",
    // and the commands below, rm -rf among them, would then act on the working folder.
    if (made.exitCode != 0 || staging.isEmpty()) {
        const QString message = made.stderr.trimmed();
        throw Error(message.isEmpty() ? QStringLiteral("Could not create a folder in ") + folder : message);
    }
    const QString s = operand(entry.path());
    const QString d = operand(staging);
    const QString n = entry.name().toLower();
    QString command;
    if (n.endsWith(QLatin1String(".zip"))) {
        command = QStringLiteral("if command -v unzip >/dev/null; then unzip -o -q ") + s +
                  QStringLiteral(" -d ") + d + QStringLiteral("; else python3 -m zipfile -e ") + s +
                  QLatin1Char(' ') + d + QStringLiteral("; fi");
    } else if (n.endsWith(QLatin1String(".7z"))) {
        // 7z expects the target folder directly after -o, with no space between them.
        command = QStringLiteral("7z x -y -o") + d + QLatin1Char(' ') + s;
    } else if (n.endsWith(QLatin1String(".rar"))) {
        // unrar takes its last operand as the target folder when it ends in a slash; without the
        // slash it could be read as the name of a member to extract.
        command = QStringLiteral("unrar x -o- ") + s + QLatin1Char(' ') + operand(staging + QLatin1Char('/'));
    } else if (n.endsWith(QLatin1String(".gz")) && !n.contains(QLatin1String(".tar"))) {
        // A lone .gz holds one file without a folder structure, so it is written under its name
        // without the ending: "notes.txt.gz" becomes "notes.txt". A name like "site.tar.gz" fails
        // the test above and goes to tar.
        command = QStringLiteral("gunzip -c ") + s + QStringLiteral(" > ") +
                  operand(RemoteEntry::joinPath(staging, SftpOps::_stripArchiveExt(entry.name())));
    } else {
        // No compression option is given: tar recognises gzip, bzip2 or xz from the file itself.
        // Names with an unknown ending come here too, and tar's error is then the one reported.
        command = QStringLiteral("tar -xf ") + s + QStringLiteral(" -C ") + d;
    }
    std::exception_ptr failure;
    try {
        auto running = run(state, command);
        co_await std::move(running);
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the error is stored and the
        // clean-up that needs one follows after it.
        failure = std::current_exception();
    }
    if (failure) {
        // Uses exec and not run(), so an rm that exits with an error does not replace the error of
        // the unpacking.
        auto cleaning = state->pool.exec(state->hostId, QStringLiteral("rm -rf ") + d, state->runTimeout);
        co_await std::move(cleaning);
        std::rethrow_exception(failure);
    }
    // On success the staging folder stays on the server and belongs to the caller, who has to move
    // its contents and remove it.
    co_return staging;
}

QCoro::Task<bool> exists(StatePtr state, QString path) {
    auto checking = onShared<bool>(state, [path = path.toUtf8()](sftp_session sftp) {
        // lstat looks at the name itself and not at what a link points to. A link whose target is
        // gone therefore counts as existing, since its name is taken. statRemote follows links
        // instead.
        sftp_attributes attributes = sftp_lstat(sftp, path.constData());
        if (attributes) {
            sftp_attributes_free(attributes);
            return true;
        }
        if (sftp_get_error(sftp) == SSH_FX_NO_SUCH_FILE)
            return false;
        throwSftpError(sftp);
        return false;
    });
    co_return co_await std::move(checking);
}

} // namespace

SftpOps::LocalTree SftpOps::_localTree(const QString& localFolder, const QString& remoteRoot) {
    LocalTree tree;
    const QDir root(localFolder);
    // Hidden and system entries are included, so files such as ".htaccess" are part of the tree.
    // The iterator does not enter linked folders.
    QDirIterator walk(localFolder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        walk.next();
        const QFileInfo item = walk.fileInfo();
        // Links are left out, as in downloadDir, so neither a link nor a copy of its target
        // reaches the server.
        if (item.isSymLink())
            continue;
        // With localFolder /data/site and remoteRoot /var/www, the file /data/site/css/a.css has
        // the relative path css/a.css and goes to /var/www/css/a.css.
        QString relative = root.relativeFilePath(item.filePath());
        relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString target = RemoteEntry::joinPath(remoteRoot, relative);
        // An entry that is neither a folder nor a regular file, such as a socket or a FIFO, goes
        // into neither list.
        if (item.isDir())
            tree.folders.append(target);
        else if (item.isFile())
            tree.files.append({item.filePath(), target, item.size()});
    }
    return tree;
}

// Makes no connection. `client` starts as null, and the first SFTP operation fills it through
// clientOf().
SftpOps::SftpOps(QString hostId, SshPool& pool, std::chrono::milliseconds runTimeout)
    : _state(std::make_shared<State>(State{std::move(hostId), pool, runTimeout, nullptr})) {}

SftpOps::SftpOps(QString hostId)
    : SftpOps(std::move(hostId), SshPool::instance()) {}

const QString& SftpOps::hostId() const {
    return _state->hostId;
}

QCoro::Task<QString> SftpOps::home() {
    return onShared<QString>(_state, [](sftp_session sftp) {
        // The server resolves "." to the folder in which the SFTP session starts, which is
        // normally the user's home folder.
        char* path = sftp_canonicalize_path(sftp, ".");
        if (!path)
            throwSftpError(sftp);
        // The text is copied before it is freed. libssh allocated it, so it has to go back through
        // libssh's own function and not through free() or delete.
        const QString text = QString::fromUtf8(path);
        ssh_string_free_char(path);
        return text;
    });
}

QCoro::Task<QList<RemoteEntry>> SftpOps::list(QString path) {
    // The namespace is spelled out because a plain `list` would find this member function instead.
    // The same goes for the wrappers below that share a name with a free function. Arguments are
    // moved into the coroutine's by-value parameters, so they live as long as it runs.
    return brisklane::list(_state, std::move(path));
}

QCoro::Task<QString> SftpOps::readText(QString path, qint64 maxBytes) {
    return brisklane::readText(_state, std::move(path), maxBytes);
}

QCoro::Task<void> SftpOps::writeText(QString path, QString text) {
    return brisklane::writeBytes(_state, std::move(path), text.toUtf8());
}

QCoro::Task<QByteArray> SftpOps::readBytes(QString path, qint64 maxBytes) {
    return brisklane::readBytes(_state, std::move(path), maxBytes);
}

QCoro::Task<void> SftpOps::writeBytes(QString path, QByteArray bytes) {
    return brisklane::writeBytes(_state, std::move(path), std::move(bytes));
}

QCoro::Task<void> SftpOps::uploadFile(QString localFile, QString remotePath, Progress onProgress) {
    return brisklane::uploadFile(_state, std::move(localFile), std::move(remotePath), std::move(onProgress));
}

QCoro::Task<void> SftpOps::uploadDir(QString localFolder, QString remotePath, Progress onProgress) {
    return brisklane::uploadDir(_state, std::move(localFolder), std::move(remotePath), std::move(onProgress));
}

QCoro::Task<void> SftpOps::downloadFile(QString remotePath, QString localFile, Progress onProgress) {
    return brisklane::downloadFile(_state, std::move(remotePath), std::move(localFile),
                                   std::move(onProgress));
}

QCoro::Task<void> SftpOps::downloadDir(QString remotePath, QString localFolder, Progress onProgress) {
    return brisklane::downloadDir(_state, std::move(remotePath), std::move(localFolder),
                                  std::move(onProgress));
}

QCoro::Task<SftpOps::ResumeStart> SftpOps::resumeUpload(QString localFile, QString remotePath,
                                                        Progress onProgress, StartReport onStart) {
    return brisklane::resumeUpload(_state, std::move(localFile), std::move(remotePath), std::move(onProgress),
                                   std::move(onStart));
}

QCoro::Task<SftpOps::ResumeStart> SftpOps::resumeDownload(QString remotePath, QString localFile,
                                                          Progress onProgress, StartReport onStart) {
    return brisklane::resumeDownload(_state, std::move(remotePath), std::move(localFile),
                                     std::move(onProgress), std::move(onStart));
}

QCoro::Task<void> SftpOps::mkdir(QString path) {
    return onShared<void>(_state, [path = path.toUtf8()](sftp_session sftp) {
        // Makes a single folder: it fails when the parent is missing or the name is taken, where
        // makePaths accepts both. The mode 0777 is a request that the server usually narrows with
        // its umask.
        if (sftp_mkdir(sftp, path.constData(), 0777) != SSH_OK)
            throwSftpError(sftp);
    });
}

QCoro::Task<void> SftpOps::makePaths(QStringList paths) {
    return brisklane::makePaths(_state, std::move(paths));
}

QCoro::Task<void> SftpOps::remove(RemoteEntry entry) {
    // SFTP can delete a folder only when it is empty, so folders go through the shell. The two
    // ways differ for a path that is already gone: rm -rf succeeds, while the unlink below throws.
    if (entry.isDir())
        return brisklane::run(_state, QStringLiteral("rm -rf ") + operand(entry.path()));
    return onShared<void>(_state, [path = entry.path().toUtf8()](sftp_session sftp) {
        if (sftp_unlink(sftp, path.constData()) != SSH_OK)
            throwSftpError(sftp);
    });
}

QCoro::Task<QString> SftpOps::diskUsage(QString path) {
    return brisklane::diskUsage(_state, std::move(path));
}

QCoro::Task<void> SftpOps::chmod(QString path, int mode) {
    return onShared<void>(_state, [path = path.toUtf8(), mode](sftp_session sftp) {
        // The struct starts zeroed and carries just the permissions flag, so the server leaves
        // size, owner and times as they are.
        sftp_attributes_struct attributes{};
        attributes.flags = SSH_FILEXFER_ATTR_PERMISSIONS;
        attributes.permissions = uint32_t(mode);
        if (sftp_setstat(sftp, path.constData(), &attributes) != SSH_OK)
            throwSftpError(sftp);
    });
}

QCoro::Task<void> SftpOps::copyRemote(QString source, QString destination) {
    // The copy is made on the server, so no file data crosses the connection. -a keeps modes,
    // times and links. When the destination is an existing folder, cp puts the source inside it.
    return brisklane::run(_state, QStringLiteral("cp -a ") + operand(source) + QLatin1Char(' ') +
                                      operand(destination));
}

QCoro::Task<void> SftpOps::rename(QString oldPath, QString newPath) {
    // The paths are converted up front and captured as byte arrays, so the pointers handed to
    // libssh stay valid for the whole job on the I/O thread.
    return onShared<void>(_state, [from = oldPath.toUtf8(), to = newPath.toUtf8()](sftp_session sftp) {
        if (sftp_rename(sftp, from.constData(), to.constData()) != SSH_OK)
            throwSftpError(sftp);
    });
}

QCoro::Task<void> SftpOps::compress(QList<RemoteEntry> entries, QString archivePath) {
    return brisklane::compress(_state, std::move(entries), std::move(archivePath));
}

QCoro::Task<QString> SftpOps::unpack(RemoteEntry entry, QString folder) {
    return brisklane::unpack(_state, std::move(entry), std::move(folder));
}

QCoro::Task<bool> SftpOps::exists(QString path) {
    return brisklane::exists(_state, std::move(path));
}

QCoro::Task<void> SftpOps::_run(QString command) {
    return brisklane::run(_state, std::move(command));
}

QString SftpOps::_stripArchiveExt(const QString& name) {
    // Tried in this order, so the compound endings must come before the short ones. With ".gz"
    // first, "site.tar.gz" would become "site.tar" instead of "site".
    static const char* const suffixes[] = {".tar.gz", ".tar.bz2", ".tar.xz", ".tgz", ".tbz2", ".txz",
                                           ".zip",    ".tar",     ".7z",     ".rar", ".gz"};
    const QString lower = name.toLower();
    for (const char* suffix : suffixes) {
        const QLatin1String ending(suffix);
        // The match ignores case, but the cut is made in the original name, so "Photos.ZIP" gives
        // "Photos". One ending at most is removed.
        if (lower.endsWith(ending))
            return name.left(name.size() - ending.size());
    }
    return name;
}

QString SftpOps::_freeName(const QString& name, const std::function<bool(const QString&)>& taken) {
    // "report.txt" gives "report (2).txt", "site.tar.gz" "site (2).tar.gz", ".profile" ".profile (2)".
    QString stem = _stripArchiveExt(name);
    // No archive ending was removed, so the part after the last dot is the suffix. Requiring dot >
    // 0 keeps a name like ".profile" whole, and a name without a dot (-1) stays whole as well.
    if (stem == name) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot > 0)
            stem = name.left(dot);
    }
    const QString suffix = name.mid(stem.size());
    // `name` itself is not tried, as the caller is expected to know it is taken. If "a (2).txt" is
    // taken as well, the result is "a (3).txt". The loop has no upper limit, so `taken` must
    // return false at some point.
    for (int n = 2;; ++n) {
        const QString candidate =
            stem + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + suffix;
        if (!taken(candidate))
            return candidate;
    }
}

bool SftpOps::_isSafeLocalName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // Both separators are checked, since Windows accepts "/" as well as its own backslash. Where
    // the separator is "/", a backslash is an ordinary character in a name and passes.
    if (name.contains(QLatin1Char('/')) || name.contains(QDir::separator()))
        return false;
    // A drive prefix ("C:") means something only where the separator is a backslash.
    const bool drives = QDir::separator() == QLatin1Char('\\');
    // "C:x" is refused on Windows, where it would point to another drive, while the same name is
    // accepted on Linux as a plain file name.
    return !(drives && name.size() >= 2 && name[1] == QLatin1Char(':'));
}

} // namespace brisklane
