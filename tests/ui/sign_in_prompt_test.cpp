/*
 * Plays the user in the sign-in dialog that askSignInPrompts opens on the overlay. Two tests hand
 * it a made-up request and check what the dialog shows and what the coroutine returns; the third
 * has the connection pool log in to an OtpSshd server, so the question comes from an SSH login. In
 * all three a coroutine is started and left waiting, the test types into the open dialog, and
 * waitUntil polls for the result.
 */
#include "hosts/sign_in_prompt.h"
#include "shell/overlay_host.h"
#include "shell/panel_screens.h"
#include "support/otp_sshd.h"
#include "support/test_support.h"
#include "ui_world.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace brisklane;
using namespace brisklane::test;

namespace {

// Members are public because lambdas in the tests reach them through a SignInPromptTest reference;
// from the derived class that TEST_F makes, protected members could not be used that way.
class SignInPromptTest : public ::testing::Test {
public:
    void SetUp() override { world.showFrame(); }

    OverlayCard* card() { return world.frame.overlay().top(); }
    // Null while no dialog is open, so it can be polled until the field appears.
    template <typename T>
    T* child(const QString& name) {
        return card() ? card()->findChild<T*>(name) : nullptr;
    }

    UiWorld world;
};

} // namespace

TEST_F(SignInPromptTest, ShowsTheServersWordsHidesWhatMustBeHiddenAndGivesTheAnswersInOrder) {
    SshPromptRequest request;
    request.hostName = QStringLiteral("vault");
    request.address = QStringLiteral("10.0.0.5");
    request.name = QStringLiteral("Two-step sign-in");
    request.instruction = QStringLiteral("Open your authenticator app.");
    request.prompts = {{QStringLiteral("Verification code: "), false},
                       {QStringLiteral("Token label: "), true}};

    struct Case {
        const char* name;
        std::function<void(SignInPromptTest&)> finish;
        std::optional<QStringList> expected;
    };
    // The first Enter must leave the dialog open, since the second is sent to a field looked up in
    // it afterwards.
    auto enterTwice = [](SignInPromptTest& t) {
        QTest::keyClick(t.child<QLineEdit>(QStringLiteral("PromptAnswer0")), Qt::Key_Return);
        QTest::keyClick(t.child<QLineEdit>(QStringLiteral("PromptAnswer1")), Qt::Key_Return);
    };
    auto signIn = [](SignInPromptTest& t) {
        QTest::mouseClick(t.child<QPushButton>(QStringLiteral("SignInButton")), Qt::LeftButton);
    };
    auto cancel = [](SignInPromptTest& t) {
        QTest::mouseClick(t.child<QPushButton>(QStringLiteral("CancelButton")), Qt::LeftButton);
    };
    auto escape = [](SignInPromptTest& t) {
        QTest::keyClick(t.child<QLineEdit>(QStringLiteral("PromptAnswer0")), Qt::Key_Escape);
    };
    const Case cases[] = {
        {"Enter on each field", enterTwice, QStringList{QStringLiteral("123456"), QStringLiteral("phone")}},
        {"Sign in button", signIn, QStringList{QStringLiteral("123456"), QStringLiteral("phone")}},
        {"Cancel", cancel, std::nullopt},
        {"Escape", escape, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The outer optional says whether the coroutine has finished, the inner one whether the
        // user answered: cancelling gives a set outer value that holds nullopt.
        std::optional<std::optional<QStringList>> answer;
        // The lambda is kept in a variable because a coroutine lambda reads its captures from the
        // lambda object, which must outlive the wait.
        auto asking = [&]() -> QCoro::Task<void> {
            answer = co_await askSignInPrompts(world.frame.overlay(), request);
        };
        // A QCoro task starts at once and runs to its first suspension, so control comes back here
        // while the dialog waits for input.
        auto task = asking();
        ASSERT_TRUE(waitUntil([&] { return card() != nullptr; }));
        EXPECT_EQ(card()->accessibleName(), QStringLiteral("Sign in to vault"));
        EXPECT_EQ(child<QLabel>(QStringLiteral("PromptName"))->text(), QStringLiteral("Two-step sign-in"));
        EXPECT_EQ(child<QLabel>(QStringLiteral("PromptInstruction"))->text(),
                  QStringLiteral("Open your authenticator app."));
        auto* code = child<QLineEdit>(QStringLiteral("PromptAnswer0"));
        auto* label = child<QLineEdit>(QStringLiteral("PromptAnswer1"));
        ASSERT_TRUE(code && label);
        // The prompt's trailing space is trimmed for the accessible name.
        EXPECT_EQ(code->accessibleName(), QStringLiteral("Verification code:"));
        EXPECT_EQ(code->echoMode(), QLineEdit::Password);
        EXPECT_EQ(label->echoMode(), QLineEdit::Normal);
        EXPECT_TRUE(waitUntil([&] { return code->hasFocus(); }));
        QTest::keyClicks(code, QStringLiteral("123456"));
        QTest::keyClicks(label, QStringLiteral("phone"));
        c.finish(*this);
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.expected);
        // The old card has to be gone before the next case, or its wait for a card would end at
        // once on this one.
        ASSERT_TRUE(waitUntil([&] { return card() == nullptr; }));
    }
}

TEST_F(SignInPromptTest, AQuestionTheConnectionTakesBackClosesTheDialog) {
    SshPromptRequest request;
    request.address = QStringLiteral("10.0.0.5");
    request.prompts = {{QStringLiteral("Verification code: "), false}};
    request.withdrawal = std::make_shared<SshPromptWithdrawal>();
    std::optional<std::optional<QStringList>> answer;
    auto asking = [&]() -> QCoro::Task<void> {
        answer = co_await askSignInPrompts(world.frame.overlay(), request);
    };
    auto task = asking();
    ASSERT_TRUE(waitUntil([&] { return card() != nullptr; }));
    EXPECT_EQ(card()->accessibleName(), QStringLiteral("Sign in to 10.0.0.5"))
        << "the address without a name";
    // A half-typed answer must be dropped: the result is nullopt, the same as for Cancel, and not
    // the text 12.
    QTest::keyClicks(child<QLineEdit>(QStringLiteral("PromptAnswer0")), QStringLiteral("12"));
    Q_EMIT request.withdrawal->withdrawn();
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return card() == nullptr; }));
}

TEST_F(SignInPromptTest, AOneTimeCodeTypedIntoTheDialogSignsInAndAWrongOneIsRefused) {
    if (const QString reason = OtpSshd::skipReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    OtpSshd otp;
    world.controller.setDialogContext(&world.frame.overlay());
    installPanelScreens(world.services(), world.pool);
    Host& host = world.addHost(QStringLiteral("vault"));
    // Assigning a whole Host replaces the id and name that addHost() set, so the name is written
    // again and the id is read after this line.
    host = otp.server->host(AuthType::keyboardInteractive);
    host.name = QStringLiteral("vault");
    world.saveStore();
    const QString id = host.id;

    // The wrong code goes first: the refused login leaves the pool unconnected, so the second
    // round has to connect and ask again.
    for (const bool right : {false, true}) {
        SCOPED_TRACE(right ? "right code" : "wrong code");
        QString error;
        bool done = false;
        auto connecting = [&]() -> QCoro::Task<void> {
            // A refusal arrives as an exception; done is set on both paths, so the wait ends and
            // error tells them apart, empty meaning success.
            try {
                co_await world.pool.client(id);
            } catch (const Error& e) {
                error = e.message();
            }
            done = true;
        };
        auto task = connecting();
        ASSERT_TRUE(
            waitUntil([&] { return child<QLineEdit>(QStringLiteral("PromptAnswer0")) != nullptr; }, 20000));
        EXPECT_EQ(card()->accessibleName(), QStringLiteral("Sign in to vault"));
        auto* field = child<QLineEdit>(QStringLiteral("PromptAnswer0"));
        EXPECT_EQ(field->accessibleName(), QStringLiteral("Verification code:"));
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        QTest::keyClicks(field, right ? OtpSshd::code() : OtpSshd::wrongCode());
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return done; }, 30000));
        if (right) {
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            EXPECT_TRUE(world.pool.isConnected(id));
        } else {
            EXPECT_EQ(error, QStringLiteral("127.0.0.1 refused the answers given for brisklanetest"));
            EXPECT_FALSE(world.pool.isConnected(id));
        }
    }
}
