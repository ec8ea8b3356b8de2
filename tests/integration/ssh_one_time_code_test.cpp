// Keyboard-interactive sign-in with a one-time code, against sshd with PAM and pam_google_authenticator.
#include "error.h"
#include "mcp/approval_broker.h"
#include "mcp/audit_log.h"
#include "mcp/tool_registry.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "ssh_test_support.h"
#include "support/otp_sshd.h"
#include "workspace/workspace.h"

#include <QCoroSignal>
#include <QElapsedTimer>

using namespace brisklane;
using namespace brisklane::test;

// Fixture for the tests below. Each test gets its own sshd that wants a password and a one-time
// code, a store in a temporary directory holding one host that points at it, and a pool with no
// prompt asker set. A test that wants the question answered must call setPromptAsker before its
// first connection.
class SshOneTimeCodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp also keeps the test body from running, so the bodies may use `otp`
        // without a null check.
        if (const QString reason = OtpSshd::skipReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        otp = std::make_unique<OtpSshd>();
        await(store.init());
        Host host = otp->server->host(AuthType::keyboardInteractive);
        // The name matters: the prompt request carries it as hostName, and the AI tools find the
        // host by it.
        host.name = QStringLiteral("vault");
        hostId = host.id;
        await(store.upsertHost(host));
    }

    QTemporaryDir dir;
    // Declaration order counts: `store` is built from `keychain` and `dir`, and `pool` from
    // `store`. Destruction runs the other way, so the pool goes while its store and the server
    // still exist.
    FileKeychain keychain{dir.path()};
    AppStore store{keychain, dir.path()};
    std::unique_ptr<OtpSshd> otp;
    QString hostId;
    SshPool pool{store};
};

TEST_F(SshOneTimeCodeTest, TheCodeIsAskedOfTheUserWhileTheSavedPasswordAnswersItsOwnPrompt) {
    std::vector<SshPromptRequest> asked;
    pool.setPromptAsker([&](SshPromptRequest request) -> QCoro::Task<std::optional<QStringList>> {
        asked.push_back(request);
        co_return QStringList{OtpSshd::code()};
    });
    // No separate connect step: exec opens the connection itself, and the asker is called during
    // that sign-in.
    const ExecResult result = await(pool.exec(hostId, QStringLiteral("whoami")));
    EXPECT_EQ(result.stdout, QStringLiteral("brisklanetest\n"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].hostName, QStringLiteral("vault"));
    EXPECT_EQ(asked[0].address, QStringLiteral("127.0.0.1"));
    ASSERT_EQ(asked[0].prompts.size(), 1u); // the password prompt never reached the user
    EXPECT_EQ(asked[0].prompts[0].text.trimmed(), QStringLiteral("Verification code:"));
    EXPECT_FALSE(asked[0].prompts[0].echo);
    // The server's own log confirms the method, so a login that got in by another route would not
    // pass.
    EXPECT_TRUE(otp->server->log().contains(QStringLiteral("Accepted keyboard-interactive/pam")))
        << otp->server->log().toStdString();
}

TEST_F(SshOneTimeCodeTest, AWrongCodeACancelAndNoAskerFailTheAttempt) {
    struct Case {
        const char* name;
        bool withAsker;
        // In the "nobody to ask" row this is none as well, but it is never read because no asker
        // is installed.
        std::optional<QString> answer; // none: the user cancels
        QString error;
    };
    const Case cases[] = {
        {"wrong code", true, OtpSshd::wrongCode(),
         QStringLiteral("127.0.0.1 refused the answers given for brisklanetest")},
        {"cancelled", true, std::nullopt, QStringLiteral("Sign-in to 127.0.0.1 was cancelled")},
        {"nobody to ask", false, std::nullopt,
         QStringLiteral(
             "127.0.0.1 asks for \"Verification code:\" (a one-time code) before it lets brisklanetest "
             "in; open a terminal on the host in the window to enter it")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pool for each case: it has no asker and no connection, so the third case really
        // has nobody to ask and no case can reuse another's sign-in.
        SshPool fresh(store);
        if (c.withAsker)
            fresh.setPromptAsker(
                [answer = c.answer](SshPromptRequest) -> QCoro::Task<std::optional<QStringList>> {
                    // An empty optional means the user cancelled, while a list holds one answer
                    // per prompt. The two end in different errors, as the first two rows show.
                    if (!answer)
                        co_return std::nullopt;
                    co_return QStringList{*answer};
                });
        EXPECT_EQ(connectError(fresh, hostId), c.error);
        EXPECT_FALSE(fresh.isConnected(hostId));
    }
}

TEST_F(SshOneTimeCodeTest, AnAiToolCallNeverPutsTheQuestionToTheUser) {
    Host host = *store.hostById(hostId);
    // The host must allow AI use, and the broker below approves each request. With both gates
    // open, the errors come from the sign-in and not from a refusal.
    host.allowAi = true;
    await(store.upsertHost(host));
    int asked = 0;
    pool.setPromptAsker([&](SshPromptRequest) -> QCoro::Task<std::optional<QStringList>> {
        ++asked;
        co_return QStringList{OtpSshd::code()};
    });
    QTemporaryDir config;
    Workspace workspace{store, [this](const QString& id) { return new TerminalSession(id, pool, store); }};
    ApprovalBroker broker;
    // Approves at once, inside the signal, so no tool call is left waiting for a decision.
    QObject::connect(&broker, &ApprovalBroker::requested,
                     [](const ApprovalRequest& r) { r.completer->complete(ApprovalDecision::once); });
    AuditLog audit{[&config] { return config.path(); }};
    ToolRegistry tools{store, pool, workspace, broker, audit};
    auto run = [&](const char* tool, Json arguments) {
        return await(tools.call(QStringLiteral("agent"), QString::fromLatin1(tool), std::move(arguments)));
    };
    Json exec = Json::object();
    exec["host"] = "vault";
    exec["command"] = "whoami";
    Json list = Json::object();
    list["host"] = "vault";
    list["path"] = ".";
    // Two different tools, a command and a directory listing, so the rule is checked for more than
    // exec.
    for (const auto& [tool, arguments] : {std::pair{"exec", exec}, std::pair{"list_dir", list}}) {
        const ToolResult result = run(tool, arguments);
        EXPECT_TRUE(result.isError) << tool;
        EXPECT_TRUE(result.text.contains(QStringLiteral("(a one-time code)"))) << result.text.toStdString();
    }
    // The asker was installed the whole time. A count of zero shows that it was passed over, not
    // that it was missing.
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(pool.isConnected(hostId));

    // Once the user has signed in from the window, the AI uses that connection.
    await(pool.client(hostId));
    // The same asker is used once the connection is requested directly from the pool. The count of
    // 1 also proves that the two tool calls before it asked nothing.
    EXPECT_EQ(asked, 1);
    const ToolResult result = run("exec", exec);
    EXPECT_FALSE(result.isError) << result.text.toStdString();
    EXPECT_TRUE(result.text.contains(QStringLiteral("brisklanetest")));
}

TEST_F(SshOneTimeCodeTest, AServerThatStopsWaitingForTheCodeTakesTheQuestionBack) {
    // A server that gives the user two seconds to sign in.
    otp.reset();
    // The reset above ends the first server before this one starts; assignment alone would build
    // the new one while the old still ran. The saved host still has the old port, so it is updated
    // below.
    otp = std::make_unique<OtpSshd>(QStringList{QStringLiteral("LoginGraceTime 2")});
    Host host = *store.hostById(hostId);
    host.port = otp->server->port();
    await(store.upsertHost(host));

    bool withdrawn = false;
    pool.setPromptAsker([&](SshPromptRequest request) -> QCoro::Task<std::optional<QStringList>> {
        // The user does not answer until the question goes away.
        auto waiting =
            qCoro(request.withdrawal.get(), &SshPromptWithdrawal::withdrawn, std::chrono::seconds(20));
        // The wait gives a value when the signal arrives and none after 20 seconds, so `withdrawn`
        // tells a withdrawn question from one that merely ran out of time.
        withdrawn = (co_await std::move(waiting)).has_value();
        // A correct code that comes too late: the attempt must still fail with the server's
        // closing as the reason.
        co_return QStringList{OtpSshd::code()};
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(connectError(pool, hostId),
              QStringLiteral("127.0.0.1 closed the connection while it waited for the answer"));
    // Well above the two seconds of grace and well below the asker's 20 seconds, so the failure
    // must come from the server closing and not from the asker giving up.
    EXPECT_LT(clock.elapsed(), 8000);
    // The connection error may arrive before the asker's coroutine has resumed, so the flag is
    // waited for, not read at once.
    EXPECT_TRUE(waitUntil([&] { return withdrawn; }));
    EXPECT_FALSE(pool.isConnected(hostId));
}

// Decides which prompts saved credentials may answer. A password prompt must be hidden and ask for
// the current password: "Current password: " counts, "New password: " does not. A user name prompt
// must be echoed: "Username:" counts with echo and not without. One-time codes, passcodes and
// empty text are neither, even where the text contains the word "password".
TEST(SshPromptUnit, PasswordAndUserNamePromptsAreToldFromOtherQuestions) {
    struct Case {
        const char* text;
        bool echo;
        bool password;
        bool userName;
    };
    const Case cases[] = {
        {"Password: ", false, true, false},
        {"brisklanetest@127.0.0.1's password:", false, true, false},
        {"Passwort: ", false, true, false},
        {"Mot de passe : ", false, true, false},
        {"Verification code: ", false, false, false},
        {"Verification code: ", true, false, false},
        {"Enter PASSCODE:", false, false, false},
        {"One-time password (OATH) for `root':", true, false, false},
        {"One-time password (OATH) for `root':", false, false, false},
        {"(current) UNIX password: ", false, true, false},
        {"Current password: ", false, true, false},
        {"New password: ", false, false, false},
        {"Retype new password: ", false, false, false},
        {"Enter new UNIX password: ", false, false, false},
        {"Neues Passwort: ", false, false, false},
        {"login: ", true, false, true},
        {"Username:", true, false, true},
        {"Username:", false, false, false},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(isPasswordPrompt(text, c.echo), c.password);
        EXPECT_EQ(isUsernamePrompt(text, c.echo), c.userName);
    }
}
