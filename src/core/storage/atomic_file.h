#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>

namespace brisklane {

// Makes the QFile that a write goes through. Tests pass one that fails part-way to prove that a failed write
// never damages the file it was meant to replace.
using FileOpener = std::function<std::unique_ptr<QFile>(const QString& path)>;

// Replaces `path` with `data` so that a reader sees either the old or the new content, never a mix:
// writes a fresh `tmpPath` (created readable and writable by the owner only), flushes it to the disk, then
// renames it over `path`. On failure throws Error naming the file and the cause, removes the temporary file
// and leaves `path` untouched.
void writeFileAtomically(const QString& path, const QString& tmpPath, QByteArrayView data,
                         const FileOpener& opener = {});

} // namespace brisklane
