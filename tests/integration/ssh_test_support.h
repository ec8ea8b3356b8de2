#pragma once

#include "error.h"
#include "security/file_keychain.h"
#include "ssh/ssh_pool.h"
#include "storage/app_store.h"
#include "support/sshd_fixture.h"
#include "support/test_support.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace brisklane::test {

// A store in a temporary directory and a real sshd; skips the test where sshd cannot run.
class SshTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString reason = SshdFixture::skipReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        sshd = std::make_unique<SshdFixture>();
        await(store.init());
    }

    // Saves a host in the store and gives its id.
    QString addHost(Host host) {
        const QString id = host.id;
        await(store.upsertHost(std::move(host)));
        return id;
    }

    QTemporaryDir dir;
    FileKeychain keychain{dir.path()};
    AppStore store{keychain, dir.path()};
    std::unique_ptr<SshdFixture> sshd;
};

// The error text of connecting to a saved host, or empty when the connection comes up.
inline QString connectError(SshPool& pool, const QString& hostId) {
    try {
        await(pool.client(hostId));
    } catch (const Error& error) {
        return error.message();
    }
    return {};
}

// Runs the event loop until `condition` holds or `timeout` passes; gives whether it held.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Measures the longest gap between the ticks of a 10 ms timer on this thread.
class GapMeter {
public:
    GapMeter() {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout,
                         [this] { _longest = std::max(_longest, _sinceTick.restart()); });
        _sinceTick.start();
        _timer.start();
    }
    qint64 longestMs() const { return _longest; }

private:
    QTimer _timer;
    QElapsedTimer _sinceTick;
    qint64 _longest = 0;
};

} // namespace brisklane::test
