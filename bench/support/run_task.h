#pragma once

#include <QCoroTask>
#include <QEventLoop>

#include <optional>
#include <utility>

namespace brisklane::bench {

// Runs a task to completion on a nested event loop and gives its result. The closure is kept in a variable:
// the coroutine reads its captures after the first suspension.
template <typename T>
T run(QCoro::Task<T>&& task) {
    QEventLoop loop;
    std::optional<T> result;
    auto body = [&]() -> QCoro::Task<void> {
        result.emplace(co_await std::move(task));
        loop.quit();
    };
    auto wrapper = body();
    if (!result)
        loop.exec();
    return std::move(*result);
}

inline void run(QCoro::Task<void>&& task) {
    QEventLoop loop;
    bool done = false;
    auto body = [&]() -> QCoro::Task<void> {
        co_await std::move(task);
        done = true;
        loop.quit();
    };
    auto wrapper = body();
    if (!done)
        loop.exec();
}

} // namespace brisklane::bench
