#include "ssh/session_log.h"

#include "error.h"

#include <QDir>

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

} // namespace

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
    std::unique_ptr<SessionLog> log(new SessionLog(path, limits));
    if (!log->_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::NewOnly, ownerFile))
        throw Error(QStringLiteral("Could not create ") + QDir::toNativeSeparators(path) +
                    QStringLiteral(": ") + log->_file.errorString());
    return log;
}

SessionLog::SessionLog(const QString& path, Limits limits)
    : _file(path)
    , _limits(limits) {}

bool SessionLog::append(const QString& output) {
    const QString plain = _filter.take(output);
    if (plain.isEmpty())
        return true;
    return _write(plain.toUtf8());
}

bool SessionLog::_write(QByteArray bytes) {
    if (!_file.isOpen() &&
        !_file.open(QIODevice::WriteOnly | QIODevice::Append, ownerFile)) // a failed rotation tries again
        return false;
    while (!bytes.isEmpty()) {
        const qint64 room = _limits.maxBytes - _file.size();
        qsizetype take = room > 0 ? characterBoundary(bytes, qsizetype(room)) : 0;
        if (take == 0) {
            if (_file.size() > 0) {
                if (!_rotate())
                    return false;
                continue;
            }
            // A limit smaller than one character: the character goes in whole.
            take = characterBoundary(bytes, 4) > 0 ? characterBoundary(bytes, 4) : bytes.size();
        }
        if (_file.write(bytes.constData(), take) != take || !_file.flush())
            return false;
        bytes.remove(0, take);
    }
    return true;
}

bool SessionLog::_rotate() {
    const QString path = _file.fileName();
    _file.close();
    QFile::remove(rotatedPath(path, _limits.keepRotated));
    for (int n = _limits.keepRotated - 1; n >= 1; --n) {
        if (QFile::exists(rotatedPath(path, n)))
            QFile::rename(rotatedPath(path, n), rotatedPath(path, n + 1));
    }
    if (_limits.keepRotated < 1)
        QFile::remove(path);
    else if (!QFile::rename(path, rotatedPath(path, 1)))
        return false;
    return _file.open(QIODevice::WriteOnly | QIODevice::Append, ownerFile);
}

} // namespace brisklane
