/*
 * Runs the disk work of session logs and recordings on one shared thread, and keeps each file and
 * the whole folder within their limits. `create` opens a file on the caller's thread and throws
 * when it cannot; after that, posted tasks ask `ready` first and then write with `writeText`, or
 * with `fits`, `rotate` and `put`. A failed open, write or rotation ends in `stop`, which keeps
 * the reason under the mutex and raises the atomic flag that other threads poll.
 */
#include "ssh/log_file.h"

#include "error.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStorageInfo>

#include <algorithm>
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
        // A dot counts only after another character, so a name cannot start with one: "..a" gives
        // "_.a".
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'-' || c == u'_' || (c == u'.' && !part.isEmpty());
        part += plain ? c : QChar(u'_');
    }
    // What is kept is plain ASCII, so 80 characters are also 80 bytes, which leaves room for the
    // time, a counter and the suffix within usual file name limits.
    return part.isEmpty() ? QStringLiteral("session") : part.left(80);
}

// The length of the longest start of `bytes` of at most `limit` bytes that does not cut a UTF-8 character.
qsizetype characterBoundary(const QByteArray& bytes, qsizetype limit) {
    if (limit >= bytes.size())
        return bytes.size();
    qsizetype end = limit;
    // Continuation bytes look like 10xxxxxx, so this steps back to the first byte of the character
    // that would be cut. For "aé" (61 C3 A9) and limit 2, A9 moves `end` to 1 and only "a" is
    // taken. A result of 0 means that not even the first character fits.
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

// How much may wait for the writer; beyond it `post` waits, so that a disk slower than the output cannot
// fill memory.
constexpr qint64 maxQueuedBytes = 32 * 1024 * 1024;
// The free space of the disk is looked at again after this much was written.
constexpr qint64 spaceCheckBytes = 1024 * 1024;

// The names session logs and recordings have, rotated ones included; nothing else in the folder (the crash
// log) is touched.
const QRegularExpression& logFileName() {
    // Anchored at the end only, because the host part varies. In "-2.1.log" after the time, "-2"
    // is the counter for files of the same second and ".1" the rotation number.
    static const QRegularExpression pattern(
        QStringLiteral(R"(_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}(-\d+)?(\.\d+)?\.(log|cast)$)"));
    return pattern;
}

// One thread for every log file: tasks run in the order they were queued.
class LogWriter {
public:
    static LogWriter& instance() {
        static LogWriter writer;
        return writer;
    }
    void post(std::function<void()> task, qint64 bytes) {
        std::unique_lock lock(_mutex);
        // An empty queue lets a task in whatever its size, so one larger than the bound cannot
        // wait forever. The new bytes are not part of the test, so the total may pass the bound by
        // one task.
        _room.wait(lock, [&] { return _queuedBytes < maxQueuedBytes || _tasks.empty(); });
        _queuedBytes += bytes;
        _tasks.push_back({std::move(task), bytes});
        _work.notify_one();
    }
    void sync() {
        std::promise<void> done;
        std::future<void> waited = done.get_future();
        // Tasks run in order, so once this empty one has run, so has everything queued before it.
        // Never call `sync` from a task: the writer thread would wait for itself.
        post([&done] { done.set_value(); }, 0);
        waited.wait();
    }
    ~LogWriter() {
        {
            // Set under the lock, so that the writer cannot miss it between testing its condition
            // and going to sleep.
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
            // Lives for one round only, so what the task captured, such as a share of a LogFile,
            // is released before the thread sleeps again.
            Task task;
            {
                std::unique_lock lock(_mutex);
                _work.wait(lock, [&] { return _stop || !_tasks.empty(); });
                if (_tasks.empty())
                    return; // stopping, everything written
                task = std::move(_tasks.front());
                _tasks.pop_front();
            }
            // Run without the lock, so that others can queue while the disk is busy. A task must
            // not let an exception out, as that would end the program.
            task.run();
            {
                std::lock_guard lock(_mutex);
                // Given back only after the run, so the bytes of the task in progress still count
                // towards the bound.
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

QString LogFile::folder(const QString& dataDir) {
    return QDir(dataDir).filePath(QStringLiteral("logs"));
}

QString LogFile::rotatedPath(const QString& path, int n) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // The dot must lie in the file name and not be its first character. "/d/x.log" becomes
    // "/d/x.1.log", but "/d/.log" becomes "/d/.log.1", and a dot in a folder name is ignored.
    if (dot <= slash + 1)
        return path + QLatin1Char('.') + QString::number(n);
    return path.left(dot) + QLatin1Char('.') + QString::number(n) + path.mid(dot);
}

void LogFile::post(std::function<void()> task, qint64 bytes) {
    LogWriter::instance().post(std::move(task), bytes);
}

void LogFile::sync() {
    LogWriter::instance().sync();
}

std::shared_ptr<LogFile> LogFile::create(const QString& dataDir, const QString& hostName,
                                         const QDateTime& start, const QString& suffix,
                                         LogFileLimits limits) {
    const QString dir = folder(dataDir);
    if (!QDir().mkpath(dir))
        throw Error(QStringLiteral("Could not create the folder ") + QDir::toNativeSeparators(dir));
    // Applied on every call, so a folder that already existed with wider permissions is narrowed
    // too.
    QFile::setPermissions(dir, ownerFolder);
    const QString stem =
        fileNamePart(hostName) + QLatin1Char('_') + start.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    // Two terminals of the same host started in the same second get "-2", "-3"... rather than sharing a file.
    QString path = QDir(dir).filePath(stem + suffix);
    for (int n = 2; QFile::exists(path); ++n)
        path = QDir(dir).filePath(stem + QLatin1Char('-') + QString::number(n) + suffix);
    std::shared_ptr<LogFile> file(new LogFile());
    file->_path = path;
    file->_dir = dir;
    file->_limits = std::move(limits);
    file->_sinceSpaceCheck = spaceCheckBytes; // look at the disk before the first write
    // `makeFile` may return a file that is already open; the open below is then skipped. NewOnly
    // makes that open fail if the name was taken after the check above, rather than append to a
    // foreign file.
    file->_file = file->_limits.makeFile ? file->_limits.makeFile(path) : std::make_unique<QFile>(path);
    if (!file->_file->isOpen() &&
        !file->_file->open(
            QIODevice::WriteOnly | QIODevice::Append | QIODevice::NewOnly | QIODevice::Unbuffered, ownerFile))
        throw Error(QStringLiteral("Could not create ") + QDir::toNativeSeparators(path) +
                    QStringLiteral(": ") + file->_file->errorString());
    // Posted so that the caller does not wait for the folder scan; the captured pointer keeps the
    // file alive until then.
    post([file] { file->_trimFolder(); }, 0);
    return file;
}

QString LogFile::error() const {
    const QMutexLocker lock(&_mutex);
    return _error;
}

void LogFile::stop(const QString& why) {
    {
        const QMutexLocker lock(&_mutex);
        // The first reason stays. It is stored before `_stopped` is raised, so a thread that sees
        // the flag also finds the reason.
        if (_error.isEmpty())
            _error = why;
    }
    _stopped = true;
    if (_file)
        _file->close();
}

bool LogFile::_openFile() {
    // Unbuffered: a write that fails says why at once, with the system's reason.
    if (_file->isOpen() ||
        _file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, ownerFile))
        return true;
    stop(_file->errorString());
    return false;
}

bool LogFile::ready(qint64 coming) {
    if (_stopped || !_openFile())
        return false;
    // Counts what is announced, not what was written. With chunks of 64 KiB the disk is looked at
    // on every 16th.
    _sinceSpaceCheck += coming;
    if (_sinceSpaceCheck < spaceCheckBytes || _limits.minFreeBytes <= 0)
        return true;
    _sinceSpaceCheck = 0;
    const QStorageInfo volume(_dir);
    // A volume that cannot be queried counts as having room, so logging goes on there.
    if (!volume.isValid() || volume.bytesAvailable() >= _limits.minFreeBytes)
        return true;
    stop(QStringLiteral("the disk is nearly full (less than ") +
         QString::number(_limits.minFreeBytes / (1024 * 1024)) + QStringLiteral(" MB free)"));
    return false;
}

qint64 LogFile::size() const {
    return _file->size();
}

bool LogFile::fits(qint64 bytes) const {
    const qint64 used = _file->size();
    // With a limit of 100, a file of 90 bytes takes 10 more but not 11.
    return used == 0 || used + bytes <= _limits.maxBytes;
}

bool LogFile::put(const QByteArray& bytes) {
    // A short write counts as a failure too; the remainder is not tried again.
    if (_file->write(bytes) != bytes.size()) {
        stop(_file->errorString());
        return false;
    }
    return true;
}

void LogFile::close() {
    if (_file)
        _file->close();
}

void LogFile::_trimFolder() const {
    if (_limits.maxFolderBytes <= 0)
        return;
    struct Entry {
        QString path;
        qint64 size;
        QDateTime modified;
    };
    std::vector<Entry> entries;
    qint64 total = 0;
    QDirIterator it(_dir, {QStringLiteral("*.log"), QStringLiteral("*.cast")}, QDir::Files);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        if (!logFileName().match(info.fileName()).hasMatch())
            continue;
        // The current file counts towards the total although it is never deleted below.
        total += info.size();
        entries.push_back({info.filePath(), info.size(), info.lastModified()});
    }
    if (total <= _limits.maxFolderBytes)
        return;
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
    for (const Entry& entry : entries) {
        // With a limit of 100 and files of 50, 40 and 30 from oldest to newest, removing the first
        // leaves 70 and the loop ends.
        if (total <= _limits.maxFolderBytes)
            break;
        if (entry.path == _path)
            continue; // the file being written stays
        // A file that cannot be removed still counts, so the next oldest is tried instead.
        if (QFile::remove(entry.path))
            total -= entry.size;
    }
}

void LogFile::writeText(QByteArray bytes) {
    if (!ready(bytes.size()))
        return;
    while (!bytes.isEmpty()) {
        // With 2 bytes of room, "a€" (1 + 3 bytes) first writes "a". The next pass has room for 1
        // byte, `take` is 0, the file rotates, and "€" goes into the new one.
        const qint64 room = _limits.maxBytes - _file->size();
        qsizetype take = room > 0 ? characterBoundary(bytes, qsizetype(room)) : 0;
        if (take == 0) {
            if (_file->size() > 0) {
                if (!rotate())
                    return;
                continue;
            }
            // A limit smaller than one character: the character goes in whole.
            take = characterBoundary(bytes, 4) > 0 ? characterBoundary(bytes, 4) : bytes.size();
        }
        if (_file->write(bytes.constData(), take) != take) {
            stop(_file->errorString());
            return;
        }
        bytes.remove(0, take);
    }
}

bool LogFile::rotate() {
    // Closed first, because some systems refuse to rename an open file.
    _file->close();
    QFile::remove(rotatedPath(_path, _limits.keepRotated));
    // Goes from the highest number down, because QFile::rename does not overwrite. With 5 kept,
    // ".5" is deleted, ".4" becomes ".5", and so on until ".1" is free for the current file.
    for (int n = _limits.keepRotated - 1; n >= 1; --n) {
        if (QFile::exists(rotatedPath(_path, n)))
            QFile::rename(rotatedPath(_path, n), rotatedPath(_path, n + 1));
    }
    if (_limits.keepRotated < 1)
        QFile::remove(_path);
    else if (!QFile::rename(_path, rotatedPath(_path, 1))) {
        stop(QStringLiteral("Could not rotate ") + QDir::toNativeSeparators(_path));
        return false;
    }
    // The part just rotated now has another name than `_path`, so it counts as an ordinary file
    // here and may be deleted as well.
    _trimFolder();
    return _openFile();
}

} // namespace brisklane
