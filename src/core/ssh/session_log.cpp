#include "ssh/session_log.h"

#include "error.h"

#include <QDir>
#include <QDirIterator>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStorageInfo>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace brisklane {

namespace {

constexpr QFileDevice::Permissions ownerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions ownerFolder = ownerFile | QFileDevice::ExeOwner;

// Letters, digits, '.', '-' and '_' stay; anything else (separators, '..' tricks, control characters) is "_".
QString fileNamePart(const QString& name) {
    QString part;
    part.reserve(name.size());
    for (const QChar c : name) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'-' || c == u'_' || (c == u'.' && !part.isEmpty());
        part += plain ? c : QChar(u'_');
    }
    return part.isEmpty() ? QStringLiteral("session") : part.left(80);
}

// The length of the longest start of `bytes` of at most `limit` bytes that does not cut a UTF-8 character.
qsizetype characterBoundary(const QByteArray& bytes, qsizetype limit) {
    if (limit >= bytes.size())
        return bytes.size();
    qsizetype end = limit;
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

// How much may wait for the writer; beyond it `append` waits, so that a disk slower than the output cannot
// fill memory.
constexpr qint64 maxQueuedBytes = 32 * 1024 * 1024;
// The free space of the disk is looked at again after this much was written.
constexpr qint64 spaceCheckBytes = 1024 * 1024;

// The names session logs have, rotated ones included; nothing else in the folder (the crash log) is touched.
const QRegularExpression& sessionLogName() {
    static const QRegularExpression pattern(
        QStringLiteral(R"(_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}(-\d+)?(\.\d+)?\.log$)"));
    return pattern;
}

// One thread for every session log: tasks run in the order they were queued.
class LogWriter {
public:
    static LogWriter& instance() {
        static LogWriter writer;
        return writer;
    }
    void post(std::function<void()> task, qint64 bytes) {
        std::unique_lock lock(_mutex);
        _room.wait(lock, [&] { return _queuedBytes < maxQueuedBytes || _tasks.empty(); });
        _queuedBytes += bytes;
        _tasks.push_back({std::move(task), bytes});
        _work.notify_one();
    }
    void sync() {
        std::promise<void> done;
        std::future<void> waited = done.get_future();
        post([&done] { done.set_value(); }, 0);
        waited.wait();
    }
    ~LogWriter() {
        {
            std::lock_guard lock(_mutex);
            _stop = true;
        }
        _work.notify_one();
        _thread.join();
    }

private:
    LogWriter()
        : _thread([this] { _run(); }) {}
    void _run() {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(_mutex);
                _work.wait(lock, [&] { return _stop || !_tasks.empty(); });
                if (_tasks.empty())
                    return; // stopping, everything written
                task = std::move(_tasks.front());
                _tasks.pop_front();
            }
            task.run();
            {
                std::lock_guard lock(_mutex);
                _queuedBytes -= task.bytes;
            }
            _room.notify_all();
        }
    }

    struct Task {
        std::function<void()> run;
        qint64 bytes = 0;
    };
    std::mutex _mutex;
    std::condition_variable _work;
    std::condition_variable _room;
    std::deque<Task> _tasks;
    qint64 _queuedBytes = 0;
    bool _stop = false;
    std::thread _thread; // last: started once the rest exists
};

} // namespace

// What the writer thread works on; `error` is also read by the UI thread.
struct SessionLog::State {
    QString path;
    QString dir;
    Limits limits;
    std::unique_ptr<QFile> file;
    qint64 sinceSpaceCheck = spaceCheckBytes; // look at the disk before the first write
    mutable QMutex mutex;
    QString error; // guarded by `mutex`
    std::atomic<bool> stopped = false;

    void stop(const QString& why) {
        {
            const QMutexLocker lock(&mutex);
            if (error.isEmpty())
                error = why;
        }
        stopped = true;
        if (file)
            file->close();
    }
    bool openFile() {
        // Unbuffered: a write that fails says why at once, with the system's reason.
        if (file->isOpen() || file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                                         QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return true;
        stop(file->errorString());
        return false;
    }
    bool enoughSpace(qint64 coming) {
        sinceSpaceCheck += coming;
        if (sinceSpaceCheck < spaceCheckBytes || limits.minFreeBytes <= 0)
            return true;
        sinceSpaceCheck = 0;
        const QStorageInfo volume(dir);
        if (!volume.isValid() || volume.bytesAvailable() >= limits.minFreeBytes)
            return true;
        stop(QStringLiteral("the disk is nearly full (less than ") +
             QString::number(limits.minFreeBytes / (1024 * 1024)) + QStringLiteral(" MB free)"));
        return false;
    }
    void trimFolder() const;
    void write(QByteArray bytes);
    bool rotate();
};

QString SessionLog::folder(const QString& dataDir) {
    return QDir(dataDir).filePath(QStringLiteral("logs"));
}

QString SessionLog::rotatedPath(const QString& path, int n) {
    QString base = path;
    if (base.endsWith(QStringLiteral(".log")))
        base.chop(4);
    return base + QLatin1Char('.') + QString::number(n) + QStringLiteral(".log");
}

std::unique_ptr<SessionLog> SessionLog::open(const QString& dataDir, const QString& hostName,
                                             const QDateTime& start, Limits limits) {
    const QString dir = folder(dataDir);
    if (!QDir().mkpath(dir))
        throw Error(QStringLiteral("Could not create the folder ") + QDir::toNativeSeparators(dir));
    QFile::setPermissions(dir, ownerFolder);
    const QString stem =
        fileNamePart(hostName) + QLatin1Char('_') + start.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    // Two terminals of the same host started in the same second get "-2", "-3"... rather than sharing a file.
    QString path = QDir(dir).filePath(stem + QStringLiteral(".log"));
    for (int n = 2; QFile::exists(path); ++n)
        path = QDir(dir).filePath(stem + QLatin1Char('-') + QString::number(n) + QStringLiteral(".log"));
    auto state = std::make_shared<State>();
    state->path = path;
    state->dir = dir;
    state->limits = std::move(limits);
    state->file = state->limits.makeFile ? state->limits.makeFile(path) : std::make_unique<QFile>(path);
    if (!state->file->isOpen() &&
        !state->file->open(
            QIODevice::WriteOnly | QIODevice::Append | QIODevice::NewOnly | QIODevice::Unbuffered, ownerFile))
        throw Error(QStringLiteral("Could not create ") + QDir::toNativeSeparators(path) +
                    QStringLiteral(": ") + state->file->errorString());
    LogWriter::instance().post([state] { state->trimFolder(); }, 0);
    return std::unique_ptr<SessionLog>(new SessionLog(std::move(state)));
}

SessionLog::SessionLog(std::shared_ptr<State> state)
    : _state(std::move(state)) {}

SessionLog::~SessionLog() {
    // The state lives on in the queued tasks; the last one closes the file.
    LogWriter::instance().post(
        [state = _state] {
            if (state->file)
                state->file->close();
        },
        0);
}

QString SessionLog::path() const {
    return _state->path;
}

QString SessionLog::error() const {
    const QMutexLocker lock(&_state->mutex);
    return _state->error;
}

bool SessionLog::append(const QString& output) {
    if (_state->stopped)
        return false;
    const QString plain = _filter.take(output);
    if (plain.isEmpty())
        return true;
    QByteArray bytes = plain.toUtf8();
    const qint64 size = bytes.size();
    LogWriter::instance().post([state = _state, bytes = std::move(bytes)] { state->write(bytes); }, size);
    return true;
}

void SessionLog::sync() {
    LogWriter::instance().sync();
}

void SessionLog::State::trimFolder() const {
    if (limits.maxFolderBytes <= 0)
        return;
    struct Entry {
        QString path;
        qint64 size;
        QDateTime modified;
    };
    std::vector<Entry> entries;
    qint64 total = 0;
    QDirIterator it(dir, {QStringLiteral("*.log")}, QDir::Files);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        if (!sessionLogName().match(info.fileName()).hasMatch())
            continue;
        total += info.size();
        entries.push_back({info.filePath(), info.size(), info.lastModified()});
    }
    if (total <= limits.maxFolderBytes)
        return;
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
    for (const Entry& entry : entries) {
        if (total <= limits.maxFolderBytes)
            break;
        if (entry.path == path)
            continue; // the file being written stays
        if (QFile::remove(entry.path))
            total -= entry.size;
    }
}

void SessionLog::State::write(QByteArray bytes) {
    if (stopped || !openFile() || !enoughSpace(bytes.size()))
        return;
    while (!bytes.isEmpty()) {
        const qint64 room = limits.maxBytes - file->size();
        qsizetype take = room > 0 ? characterBoundary(bytes, qsizetype(room)) : 0;
        if (take == 0) {
            if (file->size() > 0) {
                if (!rotate())
                    return;
                continue;
            }
            // A limit smaller than one character: the character goes in whole.
            take = characterBoundary(bytes, 4) > 0 ? characterBoundary(bytes, 4) : bytes.size();
        }
        if (file->write(bytes.constData(), take) != take) {
            stop(file->errorString());
            return;
        }
        bytes.remove(0, take);
    }
}

bool SessionLog::State::rotate() {
    file->close();
    QFile::remove(rotatedPath(path, limits.keepRotated));
    for (int n = limits.keepRotated - 1; n >= 1; --n) {
        if (QFile::exists(rotatedPath(path, n)))
            QFile::rename(rotatedPath(path, n), rotatedPath(path, n + 1));
    }
    if (limits.keepRotated < 1)
        QFile::remove(path);
    else if (!QFile::rename(path, rotatedPath(path, 1))) {
        stop(QStringLiteral("Could not rotate ") + QDir::toNativeSeparators(path));
        return false;
    }
    trimFolder();
    return openFile();
}

} // namespace brisklane
