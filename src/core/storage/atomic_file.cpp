#include "storage/atomic_file.h"

#include "error.h"
#include "platform/file_sync.h"

#include <QFileInfo>

#include <filesystem>

namespace brisklane {

namespace {

constexpr qsizetype writeChunk = 1 << 20;

[[noreturn]] void fail(const QString& path, const QString& cause) {
    QFile::remove(path);
    throw Error(QStringLiteral("Cannot write %1: %2").arg(QFileInfo(path).fileName(), cause));
}

} // namespace

void writeFileAtomically(const QString& path, const QString& tmpPath, QByteArrayView data,
                         const FileOpener& opener) {
    // A stale temporary file (from a crash, or planted as a link) is removed so that the new one is created
    // afresh with owner-only permissions.
    QFile::remove(tmpPath);
    std::unique_ptr<QFile> file = opener ? opener(tmpPath) : std::make_unique<QFile>(tmpPath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly,
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        fail(tmpPath, file->errorString());

    for (qsizetype done = 0; done < data.size();) {
        const qsizetype length = std::min(writeChunk, data.size() - done);
        const qint64 written = file->write(data.data() + done, length);
        if (written != length)
            fail(tmpPath, file->errorString());
        done += length;
    }
    if (!file->flush() || !platform::syncToDisk(*file))
        fail(tmpPath, file->errorString());
    file->close();
    if (file->error() != QFileDevice::NoError)
        fail(tmpPath, file->errorString());

    // std::filesystem::rename replaces the target on every platform (MoveFileEx with REPLACE_EXISTING on
    // Windows, rename(2) elsewhere), which QFile::rename does not.
    std::error_code error;
    std::filesystem::rename(tmpPath.toStdU16String(), path.toStdU16String(), error);
    if (error)
        fail(tmpPath, QString::fromStdString(error.message()));
}

} // namespace brisklane
