#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <QCoroTask>

#include <gtest/gtest.h>

namespace brisklane::test {

// Runs a task to completion on the current thread's event loop and gives its result (or rethrows).
template <typename T>
T await(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}
inline void await(QCoro::Task<void>&& task) { QCoro::waitFor(std::move(task)); }

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);
QByteArray fromHex(const char* hex);

// Unix permission bits of a file (0 where the platform has none).
int permissionBits(const QString& path);

} // namespace brisklane::test
