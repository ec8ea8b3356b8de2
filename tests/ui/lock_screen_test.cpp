/*
 * Types PINs into the lock screen and checks how it answers, slows down and unlocks. The screen
 * gets its two outside needs as callbacks: one verifies a PIN, the other waits out a back-off. The
 * fixture supplies a verifier that accepts one fixed PIN and counts its calls, and a clock that
 * stands still until the test releases it. A back-off can thus be examined midway without real
 * seconds passing. One test uses AppPin over a failing keychain instead, to show that a read
 * failure counts as a wrong PIN.
 */
#include "lock/lock_screen.h"
#include "security/app_pin.h"
#include "support/failing_keychain.h"
#include "support/test_support.h"
#include "theme/spinner.h"
#include "ui_world.h"

#include <QCoroSignal>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>

using namespace brisklane;
using namespace brisklane::test;

namespace {

// A clock the test moves by hand: waits end only when `release` is called.
class FakeClock : public QObject {
    Q_OBJECT

public:
    std::vector<int> waits;

    // Records the requested length first and then suspends until the next released(). Tests wait
    // for `waits` to grow before calling release(), because a signal sent while nobody is waiting
    // is lost and would leave the screen busy.
    QCoro::Task<void> wait(std::chrono::seconds s) {
        waits.push_back(int(s.count()));
        co_await qCoro(this, &FakeClock::released);
    }
    void release() { Q_EMIT released(); }

Q_SIGNALS:
    void released();
};

class LockScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        LockScreen::Checks checks;
        // Counts each call, which lets a test tell a PIN that was rejected from one that was never
        // checked. It has no suspension point, so the answer is ready without the event loop.
        checks.verify = [this](QString pin) -> QCoro::Task<bool> {
            ++verified;
            co_return pin == QStringLiteral("2468");
        };
        checks.wait = [this](std::chrono::seconds s) { return clock.wait(s); };
        screen = new LockScreen(std::move(checks));
        world.showFrame();
        world.frame.setScreen(screen);
        QObject::connect(screen, &LockScreen::unlocked, [this] { ++unlocks; });
        ASSERT_TRUE(waitUntil([&] { return screen->field()->hasFocus(); })) << "the PIN field has the focus";
    }
    void enter(const QString& pin) {
        QTest::keyClicks(screen->field(), pin);
        QTest::keyClick(screen->field(), Qt::Key_Return);
    }
    // Folds "no error" into an empty string for easy comparison. Where the absence of an error is
    // itself the point, tests compare screen->error() with nullopt.
    QString error() const { return screen->error().value_or(QString()); }

    UiWorld world;
    FakeClock clock;
    LockScreen* screen = nullptr;
    int verified = 0;
    int unlocks = 0;
};

} // namespace

TEST(LockBackoff, WaitGrowsByFiveSecondsFromTheFifthWrongPin) {
    // From the fifth wrong PIN on the wait is (attempts - 4) * 5 seconds: 5 gives 5, 7 gives 15
    // and 12 gives 40. Up to the fourth it is 0.
    const std::pair<int, int> table[] = {{1, 0}, {4, 0}, {5, 5}, {6, 10}, {7, 15}, {12, 40}};
    for (const auto& [attempts, seconds] : table)
        EXPECT_EQ(LockScreen::backoffSeconds(attempts), seconds) << attempts << " wrong PINs";
}

TEST_F(LockScreenTest, FourWrongPinsAnswerAtOnceTheFifthWaits) {
    EXPECT_EQ(screen->field()->placeholderText(), QStringLiteral("PIN"));
    EXPECT_EQ(screen->field()->echoMode(), QLineEdit::Password);
    for (int i = 1; i <= 4; ++i) {
        enter(QStringLiteral("1111"));
        ASSERT_TRUE(waitUntil([&] { return !screen->busy(); }));
        EXPECT_EQ(error(), QStringLiteral("Wrong PIN")) << "attempt " << i;
        EXPECT_TRUE(screen->field()->text().isEmpty());
        EXPECT_TRUE(screen->field()->isEnabled());
    }
    EXPECT_TRUE(clock.waits.empty());

    enter(QStringLiteral("1111"));
    // The recorded wait is the sign that the screen is now suspended in its back-off. Everything
    // down to release() inspects that frozen state.
    ASSERT_TRUE(waitUntil([&] { return clock.waits.size() == 1; }));
    EXPECT_EQ(clock.waits[0], 5);
    EXPECT_EQ(error(), QStringLiteral("Too many attempts. Try again in 5 s."));
    EXPECT_TRUE(screen->busy());
    EXPECT_FALSE(screen->field()->isEnabled());
    EXPECT_TRUE(screen->spinner()->isVisible());
    EXPECT_FALSE(screen->unlockButton()->isVisible());
    // Typing is impossible and Enter does nothing while waiting.
    QTest::keyClick(screen->field(), Qt::Key_Return);
    // The fifth PIN was verified before the wait began, so the count is already 5, and the extra
    // Enter must not raise it.
    EXPECT_EQ(verified, 5);
    clock.release();
    ASSERT_TRUE(waitUntil([&] { return !screen->busy(); }));
    EXPECT_EQ(error(), QStringLiteral("Wrong PIN"));
    EXPECT_TRUE(screen->field()->isEnabled());
    EXPECT_TRUE(screen->unlockButton()->isVisible());

    enter(QStringLiteral("1111"));
    ASSERT_TRUE(waitUntil([&] { return clock.waits.size() == 2; }));
    EXPECT_EQ(clock.waits[1], 10);
    clock.release();
    ASSERT_TRUE(waitUntil([&] { return !screen->busy(); }));
    enter(QStringLiteral("1111"));
    ASSERT_TRUE(waitUntil([&] { return clock.waits.size() == 3; }));
    EXPECT_EQ(clock.waits[2], 15);
    EXPECT_EQ(error(), QStringLiteral("Too many attempts. Try again in 15 s."));
    clock.release();

    ASSERT_TRUE(waitUntil([&] { return !screen->busy(); }));
    enter(QStringLiteral("2468"));
    // No release() is called here, so an unlock proves that the correct PIN did not enter a
    // back-off, even after seven wrong ones.
    EXPECT_TRUE(waitUntil([&] { return unlocks == 1; })) << "a correct PIN after wrong ones unlocks at once";
    // Four quick failures plus three delayed ones make 7. The successful entry is neither counted
    // nor does it reset the number.
    EXPECT_EQ(screen->attempts(), 7);
}

TEST_F(LockScreenTest, EmptyFieldDoesNothingAndTypingClearsTheError) {
    QTest::keyClick(screen->field(), Qt::Key_Return);
    QTest::mouseClick(screen->unlockButton(), Qt::LeftButton);
    EXPECT_EQ(verified, 0);
    EXPECT_FALSE(screen->busy());
    enter(QStringLiteral("0000"));
    ASSERT_TRUE(waitUntil([&] { return !screen->busy(); }));
    EXPECT_EQ(error(), QStringLiteral("Wrong PIN"));
    // The first key must clear the error and also stay in the field: "2" and the later "468"
    // together form the accepted PIN. That works only if the rejected "0000" was removed first.
    QTest::keyClicks(screen->field(), QStringLiteral("2"));
    EXPECT_EQ(screen->error(), std::nullopt);
    QTest::keyClicks(screen->field(), QStringLiteral("468"));
    QTest::mouseClick(screen->unlockButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return unlocks == 1; }));
}

// The focused, empty PIN field still shows its "PIN" hint.
TEST_F(LockScreenTest, FocusedEmptyFieldShowsItsHint) {
    QLineEdit* field = screen->field();
    ASSERT_TRUE(field->hasFocus());
    ASSERT_EQ(field->placeholderText(), QStringLiteral("PIN"));
    // Right of the middle, where the caret is not: with the hint and without it.
    const auto rightHalf = [field] {
        const QImage shot = field->grab().toImage();
        // The rectangle starts at 55% of the width but keeps the full size, so it reaches past the
        // right edge. QImage::copy() fills that part with blank pixels, the same in both shots, so
        // it cannot cause a difference.
        return shot.copy(QRect(QPoint(int(shot.width() * 0.55), 0), shot.size()));
    };
    const QImage withHint = rightHalf();
    field->setPlaceholderText(QString());
    const QImage without = rightHalf();
    field->setPlaceholderText(QStringLiteral("PIN"));
    EXPECT_NE(withHint, without) << "the hint is not painted";
}

#include "lock_screen_test.moc"

// A keychain that cannot be read when the PIN is checked never lets anybody in: it counts as a wrong PIN.
TEST(LockScreenKeychain, AnUnreadableKeychainNeverUnlocks) {
    UiWorld world;
    FailingKeychain broken;
    AppPin pin(broken);
    LockScreen::Checks checks;
    checks.verify = [&pin](QString entered) { return pin.verify(std::move(entered)); };
    // Ends at once, so a back-off could never hold this test up.
    checks.wait = [](std::chrono::seconds) -> QCoro::Task<void> { co_return; };
    auto* screen = new LockScreen(std::move(checks));
    world.showFrame();
    world.frame.setScreen(screen);
    int unlocks = 0;
    QObject::connect(screen, &LockScreen::unlocked, [&] { ++unlocks; });
    ASSERT_TRUE(waitUntil([&] { return screen->field()->hasFocus(); }));
    QTest::keyClicks(screen->field(), QStringLiteral("1357"));
    QTest::keyClick(screen->field(), Qt::Key_Return);
    // Waits for the error itself, which appears only when the verification has given its answer.
    // Checking `unlocks` earlier would pass without proving anything.
    ASSERT_TRUE(waitUntil([&] { return screen->error().has_value(); }));
    EXPECT_EQ(screen->error(), QStringLiteral("Wrong PIN"));
    EXPECT_EQ(unlocks, 0);
}
