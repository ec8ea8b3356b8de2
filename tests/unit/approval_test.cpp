/*
 * Tests the pieces that decide on and record tool calls. ApprovalBroker.ask() emits requested with
 * a completer, waits for the decision given through it, and returns true or false; a session
 * decision is remembered under a key of client, tool and host. The other tests check how
 * configDir() picks its folder from the environment and that AuditLog writes one JSON object per
 * line.
 */
#include "mcp/approval_broker.h"
#include "mcp/audit_log.h"
#include "mcp/config_dir.h"
#include "models/timestamp.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace brisklane;
using namespace brisklane::test;

namespace {

// A null host becomes an empty optional, which key() writes as the word null.
ApprovalRequest request(const char* client, const char* tool, const char* host) {
    return ApprovalRequest(QString::fromLatin1(client), QString::fromLatin1(tool),
                           host ? std::optional<QString>(QString::fromLatin1(host)) : std::nullopt,
                           QStringLiteral("summary"));
}

} // namespace

TEST(ApprovalBroker, NobodyListeningRefusesAtOnce) {
    ApprovalBroker broker;
    // No slot is connected to requested, so nobody could ever answer; the refusal must not wait
    // for the timeout.
    EXPECT_FALSE(await(broker.ask(request("A", "exec", "web"))));
}

TEST(ApprovalBroker, SessionApprovalsMatchClientToolAndHost) {
    ApprovalBroker broker;
    int shown = 0;
    QObject::connect(&broker, &ApprovalBroker::requested, [&](const ApprovalRequest& r) {
        ++shown;
        // Answers while the signal is still being emitted, so ask() has to cope with a decision
        // that is there before it starts to wait. Only exec is approved for the session.
        r.completer->complete(r.tool == QLatin1String("exec") ? ApprovalDecision::session
                                                              : ApprovalDecision::deny);
    });
    EXPECT_TRUE(await(broker.ask(request("A", "exec", "web"))));
    EXPECT_EQ(shown, 1);

    // Each of the last three rows changes one part of the approved key A|exec|web, and that alone
    // must bring the prompt back.
    struct Case {
        const char* name;
        const char* client;
        const char* tool;
        const char* host;
        bool prompts;
    } cases[] = {
        {"same call again", "A", "exec", "web", false},
        {"another tool", "A", "write_file", "web", true},
        {"another host", "A", "exec", "db", true},
        {"another client", "B", "exec", "web", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = shown;
        await(broker.ask(request(c.client, c.tool, c.host)));
        EXPECT_EQ(shown > before, c.prompts);
    }
    EXPECT_EQ(request("A", "list_snippets", nullptr).key(), QStringLiteral("A|list_snippets|null"));

    broker.revokeAll(); // the server stopped
    // The same call passed without a prompt before; after revokeAll() it has to ask exactly once
    // more.
    const int before = shown;
    EXPECT_TRUE(await(broker.ask(request("A", "exec", "web"))));
    EXPECT_EQ(shown, before + 1);
}

TEST(ApprovalBroker, AnswersOnceDenyAndLateAnswers) {
    ApprovalBroker broker(std::chrono::milliseconds(100));
    // Keeps the last completer alive after ask() has returned, so that an answer can still arrive
    // too late.
    std::shared_ptr<ApprovalCompleter> last;
    ApprovalDecision next = ApprovalDecision::once;
    bool answer = true;
    QObject::connect(&broker, &ApprovalBroker::requested, [&](const ApprovalRequest& r) {
        last = r.completer;
        if (answer)
            QTimer::singleShot(10, r.completer.get(), [c = r.completer, d = next] { c->complete(d); });
    });
    EXPECT_TRUE(await(broker.ask(request("A", "exec", "web"))));
    // A single approval lets the call through but must not be remembered.
    EXPECT_FALSE(broker.isSessionAllowed(QStringLiteral("A|exec|web")));
    next = ApprovalDecision::deny;
    EXPECT_FALSE(await(broker.ask(request("A", "exec", "web"))));

    answer = false; // nobody answers in time
    EXPECT_FALSE(await(broker.ask(request("A", "exec", "web"))));
    last->complete(ApprovalDecision::session); // too late: no effect
    EXPECT_FALSE(broker.isSessionAllowed(QStringLiteral("A|exec|web")));
}

TEST(ConfigDir, FollowsUserProfileThenHome) {
    QTemporaryDir profile;
    QTemporaryDir home;
    // The environment belongs to the whole process, so both values are saved here and put back for
    // the tests that follow.
    const QByteArray savedProfile = qgetenv("USERPROFILE");
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("USERPROFILE", profile.path().toUtf8());
    qputenv("HOME", home.path().toUtf8());
    EXPECT_EQ(configDir(), QDir(profile.path()).filePath(QStringLiteral(".brisklane")));
    qunsetenv("USERPROFILE");
    EXPECT_EQ(configDir(), QDir(home.path()).filePath(QStringLiteral(".brisklane")));
    EXPECT_TRUE(QDir(configDir()).exists());
    qputenv("HOME", savedHome);
    // An empty value is taken as not set, and the variable then stays unset.
    if (!savedProfile.isEmpty())
        qputenv("USERPROFILE", savedProfile);
}

TEST(AuditLog, AppendsOneParsableLinePerCallStartingWithTs) {
    QTemporaryDir dir;
    AuditLog log([&] { return dir.path(); });
    log.write(Json{{"client", "A"},
                   {"tool", "exec"},
                   {"host", nullptr},
                   {"args", {{"command", "ls\n"}}},
                   {"result", "ok"}});
    log.write(Json{{"client", "B"}, {"tool", "write_file"}, {"host", "web"}, {"error", "boom"}});

    QFile file(log.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Two lines that each end in a newline split into three parts, the last one empty.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].isEmpty());
    for (int i = 0; i < 2; ++i) {
        const Json line = Json::parse(lines[i].toStdString());
        // The caller passes no ts; write() adds it, and puts it first.
        EXPECT_EQ(line.begin().key(), "ts");
        EXPECT_TRUE(Timestamp::parse(QString::fromStdString(line["ts"].get<std::string>())).has_value());
    }
    // The other fields keep the caller's order. The line break inside the command stays escaped as
    // \n, so it cannot split the record over two lines.
    EXPECT_TRUE(lines[0].endsWith(
        R"("client":"A","tool":"exec","host":null,"args":{"command":"ls\n"},"result":"ok"})"));

    // No folder can be made under /proc, whoever runs the test, so the write is certain to fail.
    AuditLog broken([] { return QStringLiteral("/proc/no-such-dir"); });
    broken.write(Json{{"tool", "x"}}); // must not throw
}
