#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QEventLoop>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <exception>
#include <optional>

namespace brisklane::test {

namespace detail {

template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::optional<T>& result, std::exception_ptr& error,
                          bool& done, QEventLoop& loop) {
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<void> capture(QCoro::Task<void> task, std::exception_ptr& error, bool& done,
                                 QEventLoop& loop) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

} // namespace detail

// Runs a task to completion on a nested event loop and gives its result, rethrowing its error. (QCoro's own
// waitFor loses a task's exception and then waits forever.)
template <typename T>
T await(QCoro::Task<T>&& task) {
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::capture(std::move(task), result, error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void await(QCoro::Task<void>&& task) {
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::capture(std::move(task), error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
}

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);
QByteArray fromHex(const char* hex);

// Unix permission bits of a file (0 where the platform has none).
int permissionBits(const QString& path);

} // namespace brisklane::test
