#include "error.h"
#include "ssh/ssh_pool.h"
#include "ssh_test_support.h"

#include <QTcpServer>

using namespace brisklane;
using namespace brisklane::test;
using namespace std::chrono_literals;

// Timing of the UI thread while connections work. This binary runs alone (RUN_SERIAL), so that other test
// processes do not take the CPU away; under the sanitizers timing says nothing and it is skipped.

class SshPoolTest : public SshTest {};

TEST_F(SshPoolTest, MainThreadKeepsTickingWhileConnectionsWork) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "timing is not meaningful under AddressSanitizer";
#endif
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    Host mute = sshd->host();
    mute.port = silent.serverPort();
    const QString muteId = addHost(mute);
    const QString id = addHost(sshd->host());
    SshPool quick(store, SshTimeouts{1000ms, 1000ms});

    {
        GapMeter meter;
        EXPECT_EQ(connectError(quick, muteId),
                  QStringLiteral("127.0.0.1 did not finish the SSH handshake in 1 seconds"));
        EXPECT_LT(meter.longestMs(), 50) << "while a handshake waited on a silent server";
    }
    await(quick.client(id));
    {
        GapMeter meter;
        const ExecResult result = await(quick.exec(id, QStringLiteral("head -c 30000000 /dev/zero")));
        EXPECT_EQ(result.stdout.size(), 30000000);
        EXPECT_LT(meter.longestMs(), 50) << "while a command streamed output";
    }
}
