#include "platform/wake_up.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// Shared by the Linux suite and the Windows layer's suite under Wine.

using brisklane::platform::WakeUp;
using Clock = std::chrono::steady_clock;

namespace {

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

} // namespace

TEST(WakeUp, SignalWakesAndDrainClears) {
    WakeUp wake;
    EXPECT_FALSE(wake.wait(0)) << "a new wake-up is not signalled";
    wake.signal();
    wake.signal();
    EXPECT_TRUE(wake.wait(0));
    EXPECT_TRUE(wake.wait(0)) << "waiting does not consume the signal";
    wake.drain();
    EXPECT_FALSE(wake.wait(0)) << "one drain consumes every signal given before it";
    wake.drain(); // nothing to read: must not block
    wake.signal();
    EXPECT_TRUE(wake.wait(0));
}

TEST(WakeUp, WaitTimesOutWithoutSignal) {
    WakeUp wake;
    const auto start = Clock::now();
    EXPECT_FALSE(wake.wait(80));
    EXPECT_GE(msSince(start), 60);
}

TEST(WakeUp, SignalFromAnotherThreadEndsTheWait) {
    WakeUp wake;
    std::thread other([&wake] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wake.signal();
    });
    const auto start = Clock::now();
    EXPECT_TRUE(wake.wait(5000));
    EXPECT_LT(msSince(start), 2000);
    other.join();
}

// Nobody drains while the other side keeps signalling (a busy connection's I/O thread inside a long job):
// signal must never block once the descriptor's buffer is full, and one drain still empties it.
TEST(WakeUp, ManySignalsNeverBlock) {
    WakeUp wake;
    const auto start = Clock::now();
    for (int i = 0; i < 50000; ++i)
        wake.signal();
    EXPECT_LT(msSince(start), 20000);
    EXPECT_TRUE(wake.wait(0));
    wake.drain();
    EXPECT_FALSE(wake.wait(0));
}

TEST(WakeUp, InstancesAreIndependent) {
    WakeUp a;
    WakeUp b;
    EXPECT_NE(a.descriptor(), b.descriptor());
    a.signal();
    EXPECT_TRUE(a.wait(0));
    EXPECT_FALSE(b.wait(0));
}
