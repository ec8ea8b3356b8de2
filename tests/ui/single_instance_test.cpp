#include "platform/single_instance.h"
#include "ui_world.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtConcurrent>

using namespace brisklane;
using namespace brisklane::platform;
using namespace brisklane::test;

namespace {

// The key of a name space of our own, so that a running app of the user is never asked.
QString testKey() {
    QTemporaryDir dir;
    return SingleInstance::keyFor(dir.path());
}

} // namespace

TEST(SingleInstance, OneNamePerDataDirectory) {
    EXPECT_NE(SingleInstance::keyFor(QStringLiteral("/a")), SingleInstance::keyFor(QStringLiteral("/b")));
    EXPECT_EQ(SingleInstance::keyFor(QStringLiteral("/a")), SingleInstance::keyFor(QStringLiteral("/a")));
}

TEST(SingleInstance, SecondLaunchActivatesTheRunningOne) {
    const QString key = testKey();
    EXPECT_FALSE(SingleInstance(key).activateRunning(300)) << "nobody listens yet";

    SingleInstance first(key);
    ASSERT_TRUE(first.listen());
    SingleInstance second(key);
    EXPECT_FALSE(second.listen()) << "a live instance keeps its name";

    QSignalSpy activated(&first, &SingleInstance::activationRequested);
    // The launching side blocks, as it does before its event loop runs; here it runs beside this loop.
    QFuture<bool> launch = QtConcurrent::run([key] { return SingleInstance(key).activateRunning(); });
    ASSERT_TRUE(waitUntil([&] { return launch.isFinished(); }));
    EXPECT_TRUE(launch.result());
    EXPECT_EQ(activated.count(), 1);
}

TEST(SingleInstance, SocketLeftByAnEndedInstanceIsReplaced) {
    const QString key = testKey();
    // A crashed instance leaves its socket file behind; nothing answers there.
    QFile stale(QDir::temp().filePath(key));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance next(key);
    EXPECT_TRUE(next.listen());
    EXPECT_FALSE(SingleInstance(key).listen());
}
