#include "integration/ssh_test_support.h"
#include "mcp/approval_broker.h"
#include "mcp/audit_log.h"
#include "mcp/tool_registry.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QFile>

using namespace brisklane;
using namespace brisklane::test;

namespace {

// The ten tools against a real sshd. A listener stands in for the approval prompt: it records every
// request and answers with `decision`.
class ToolRegistryTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        if (IsSkipped())
            return;
        Host h = sshd->host(AuthType::password);
        h.name = QStringLiteral("web");
        h.allowAi = true;
        hostId = addHost(h);
        QObject::connect(&broker, &ApprovalBroker::requested, [this](const ApprovalRequest& r) {
            prompts.push_back(r.summary);
            r.completer->complete(decision);
        });
    }

    Json call(const char* tool, Json arguments, bool expectError = false) {
        const ToolResult result =
            await(tools.call(QStringLiteral("agent"), QString::fromLatin1(tool), std::move(arguments)));
        EXPECT_EQ(result.isError, expectError) << result.text.toStdString();
        lastText = result.text;
        if (result.isError ||
            !(result.text.startsWith(QLatin1Char('{')) || result.text.startsWith(QLatin1Char('['))))
            return Json(result.text.toStdString());
        return Json::parse(result.text.toStdString());
    }

    std::vector<Json> auditLines() {
        QFile file(audit.path());
        std::vector<Json> lines;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.isEmpty())
                    lines.push_back(Json::parse(line.toStdString()));
            }
        }
        return lines;
    }

    QTemporaryDir config;
    SshPool pool{store};
    Workspace workspace{store, [this](const QString& id) { return new TerminalSession(id, pool, store); }};
    ApprovalBroker broker;
    AuditLog audit{[this] { return config.path(); }};
    ToolRegistry tools{store, pool, workspace, broker, audit};
    ApprovalDecision decision = ApprovalDecision::once;
    std::vector<QString> prompts;
    QString hostId;
    QString lastText;
};

} // namespace

TEST_F(ToolRegistryTest, ExecQuotesCwdClipsRedactsAndReportsTimeOuts) {
    call("exec", Json{{"host", "web"}, {"command", "mkdir -p '/tmp/bl tools/a b'"}});
    const Json cwd = call("exec", Json{{"host", " WEB "}, {"command", "pwd"}, {"cwd", "/tmp/bl tools/a b"}});
    EXPECT_EQ(cwd["stdout"], "/tmp/bl tools/a b\n");
    EXPECT_EQ(cwd["exitCode"], 0);
    EXPECT_EQ(prompts.back(), QStringLiteral("(cd /tmp/bl tools/a b)\npwd"));
    EXPECT_TRUE(lastText.startsWith(QStringLiteral("{\n \"exitCode\": 0,"))) << "indented by one space";

    const Json big =
        call("exec", Json{{"host", "web"}, {"command", "head -c 150000 /dev/zero | tr '\\0' x"}});
    const std::string out = big["stdout"];
    EXPECT_EQ(out, std::string(100000, 'x') + "\n...[truncated 50000 chars]");

    const Json secret = call(
        "exec", Json{{"host", "web"}, {"command", std::string("echo pw=") + SshdFixture::password + " >&2"}});
    EXPECT_EQ(secret["stderr"], "pw=********\n");

    const Json slow = call("exec", Json{{"host", "web"}, {"command", "sleep 5"}, {"timeout_sec", 1}});
    EXPECT_EQ(slow["exitCode"], 124);
    EXPECT_TRUE(QString::fromStdString(slow["stderr"]).endsWith(QStringLiteral("\n[timed out after 1s]")));
}

TEST_F(ToolRegistryTest, HostResolutionAndSchemas) {
    call("exec", Json{{"host", " nope "}, {"command", "true"}}, true);
    EXPECT_EQ(lastText, QStringLiteral("No connection named \" nope \" with AI access. Available: web."));
    call("exec", Json{{"host", hostId.toStdString()}, {"command", "true"}}); // an id works too

    const Json withHosts = tools.tools()[1].schema();
    EXPECT_EQ(withHosts["properties"]["host"]["enum"], Json::array({"web"}));

    store.hosts[0].allowAi = false;
    const Json none = tools.tools()[1].schema()["properties"]["host"];
    EXPECT_FALSE(none.contains("enum"));
    EXPECT_EQ(none["description"],
              "Connection name exactly as the user named it in Brisklane (none enabled yet - ask "
              "the user to turn on \"Allow AI access\").");
    call("exec", Json{{"host", "web"}, {"command", "true"}}, true);
    EXPECT_TRUE(lastText.endsWith(QStringLiteral("\" with AI access. Available: none.")));
    EXPECT_EQ(call("list_hosts", Json::object()), Json::array());
}

TEST_F(ToolRegistryTest, FilesAndTheirAuditRecords) {
    call("exec", Json{{"host", "web"},
                      {"command", "rm -rf /tmp/bl-files && mkdir -p /tmp/bl-files/many && cd "
                                  "/tmp/bl-files/many && seq 1 800 | xargs touch"}});
    EXPECT_EQ(call("list_dir", Json{{"host", "web"}, {"path", "/tmp/bl-files/many"}}).size(), 500u);

    const std::string content = "grüße\nline two\n";
    EXPECT_EQ(
        call("write_file", Json{{"host", "web"}, {"path", "/tmp/bl-files/a.txt"}, {"content", content}}),
        Json("written 17 bytes"));
    EXPECT_TRUE(prompts.back().startsWith(QStringLiteral("Write /tmp/bl-files/a.txt (15 chars):\ngrüße")));
    EXPECT_EQ(call("read_file", Json{{"host", "web"}, {"path", "/tmp/bl-files/a.txt"}}), Json(content));

    decision = ApprovalDecision::deny;
    call("write_file", Json{{"host", "web"}, {"path", "/tmp/bl-files/b.txt"}, {"content", "top secret body"}},
         true);
    EXPECT_EQ(lastText, QStringLiteral("The user denied this action."));

    const std::vector<Json> lines = auditLines();
    ASSERT_GE(lines.size(), 3u);
    // Neither record holds the content: its length and SHA-256 (of the UTF-8 bytes, as sha256sum gives it).
    const Json approved = lines[lines.size() - 3];
    EXPECT_EQ(approved["tool"], "write_file");
    EXPECT_EQ(approved["args"]["content"],
              "<15 chars, sha256 284c2e4477d24720b537d92eeae879717df8bf7db05be5dc3f9026cadee600c0>");
    EXPECT_EQ(approved["result"], "ok");
    const Json denied = lines.back();
    EXPECT_EQ(denied["args"]["content"],
              "<15 chars, sha256 71267893d3dfde18574aeedd0ad7600757d5c326b3fde3dc15fb20a9fc8708ef>");
    EXPECT_EQ(denied["args"]["path"], "/tmp/bl-files/b.txt");
    EXPECT_EQ(denied["result"], "denied");
    QFile log(audit.path());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray all = log.readAll();
    EXPECT_FALSE(all.contains("top secret body"));
    EXPECT_FALSE(all.contains("line two"));
    EXPECT_EQ(denied["host"], "web");
    EXPECT_EQ(denied.begin().key(), "ts");

    decision = ApprovalDecision::once;
    call("read_file", Json{{"host", "web"}, {"path", "/tmp/bl-files/missing"}}, true);
    EXPECT_TRUE(lastText.startsWith(QStringLiteral("Error: "))) << lastText.toStdString();
    EXPECT_TRUE(auditLines().back().contains("error"));
}

TEST_F(ToolRegistryTest, TerminalsAreListedReadAndTypedInto) {
    workspace.openTerminal(hostId);
    TerminalSession* session = workspace.allTerminals().front();
    ASSERT_TRUE(waitUntil([&] { return session->status() == TermStatus::connected; }));
    const std::string id = session->terminalId.toStdString();

    const Json listed = call("list_terminals", Json::object());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["terminal_id"], id);
    EXPECT_EQ(listed[0]["host"], "web");
    EXPECT_EQ(listed[0]["status"], "connected");

    call("terminal_send", Json{{"terminal_id", id}, {"text", "echo typed-$((6*7))"}, {"enter", "true"}});
    EXPECT_EQ(prompts.back(), QStringLiteral("echo typed-$((6*7))"))
        << "enter as a string does not press Enter";
    call("terminal_send", Json{{"terminal_id", id}, {"text", ""}, {"enter", true}});
    EXPECT_EQ(prompts.back(), QStringLiteral("  \u23CE"));
    ASSERT_TRUE(waitUntil([&] { return session->readTail(200).contains(QStringLiteral("typed-42")); }));
    const Json tail = call("terminal_read", Json{{"terminal_id", id}, {"max_chars", 50}});
    // The last 50 characters of what the terminal showed (more output may have followed since).
    EXPECT_EQ(tail.get<std::string>().size(), 50u);
    EXPECT_TRUE(session->readTail(100000).contains(QString::fromStdString(tail.get<std::string>())));

    store.hosts[0].allowAi = false;
    EXPECT_EQ(call("list_terminals", Json::object()), Json::array());
    call("terminal_read", Json{{"terminal_id", id}}, true);
    EXPECT_EQ(lastText, QStringLiteral("terminal not found or AI access disabled for its host"));
}

// Each tool against the three levels of AI access. On a read-only host the tools that change nothing run
// and the others are refused before anything is asked or sent; without access the host is unknown to AI.
TEST_F(ToolRegistryTest, AccessLevelsDecideWhichToolsMayUseAHost) {
    workspace.openTerminal(hostId);
    TerminalSession* session = workspace.allTerminals().front();
    ASSERT_TRUE(waitUntil([&] { return session->status() == TermStatus::connected; }));
    const std::string terminal = session->terminalId.toStdString();
    const struct {
        const char* tool;
        Json arguments;
    } calls[] = {
        {"list_hosts", Json::object()},
        {"exec", Json{{"host", "web"}, {"command", "true"}}},
        {"system_info", Json{{"host", "web"}}},
        {"list_dir", Json{{"host", "web"}, {"path", "/tmp"}}},
        {"read_file", Json{{"host", "web"}, {"path", "/etc/hostname"}}},
        {"write_file", Json{{"host", "web"}, {"path", "/tmp/bl-level.txt"}, {"content", "x"}}},
        {"list_terminals", Json::object()},
        {"terminal_read", Json{{"terminal_id", terminal}}},
        {"terminal_send", Json{{"terminal_id", terminal}, {"text", "true"}}},
        {"list_snippets", Json::object()},
    };
    ASSERT_EQ(std::size(calls), tools.tools().size());
    const QString readOnlyRefusal = QStringLiteral(
        "AI access to \"web\" is read-only: %1 is not allowed. Ask the user to allow full AI access for this "
        "connection.");
    for (const char* level : {"full", "read-only", "off"}) {
        store.hosts[0].allowAi = qstrcmp(level, "off") != 0;
        store.hosts[0].aiReadOnly = qstrcmp(level, "read-only") == 0;
        for (const auto& c : calls) {
            SCOPED_TRACE(std::string(level) + " " + c.tool);
            const bool changes = std::string(c.tool) == "exec" || std::string(c.tool) == "write_file" ||
                                 std::string(c.tool) == "terminal_send";
            const bool namesHost = c.arguments.contains("host") || c.arguments.contains("terminal_id");
            const size_t asked = prompts.size();
            const ToolResult result =
                await(tools.call(QStringLiteral("agent"), QString::fromLatin1(c.tool), c.arguments));
            if (qstrcmp(level, "off") == 0 && namesHost) {
                EXPECT_TRUE(result.isError);
                EXPECT_FALSE(result.text.contains(QStringLiteral("read-only"))) << result.text.toStdString();
            } else if (qstrcmp(level, "read-only") == 0 && changes) {
                EXPECT_TRUE(result.isError);
                EXPECT_EQ(result.text, readOnlyRefusal.arg(QString::fromLatin1(c.tool)));
                EXPECT_EQ(prompts.size(), asked) << "refused before the user is asked";
            } else {
                EXPECT_FALSE(result.isError) << result.text.toStdString();
            }
        }
    }
    store.hosts[0].allowAi = true;
    store.hosts[0].aiReadOnly = true;
    const Json listed = call("list_hosts", Json::object());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["access"], "read-only");
}

// The host's secrets never leave in a tool result, also not in terminal output or system information.
TEST_F(ToolRegistryTest, SecretsAreRedactedInTerminalOutputAndSystemInfo) {
    // The kernel's name is in every `uname -a`: as the key passphrase (unused with password sign-in) it must
    // not appear in what system_info gives back.
    store.hosts[0].privateKeyPassphrase = QStringLiteral("Linux");
    const Json info = call("system_info", Json{{"host", "web"}});
    const QString infoText = QString::fromStdString(info.get<std::string>());
    EXPECT_FALSE(infoText.contains(QStringLiteral("Linux"))) << infoText.toStdString();
    EXPECT_TRUE(infoText.contains(QStringLiteral("********"))) << infoText.toStdString();

    workspace.openTerminal(hostId);
    TerminalSession* session = workspace.allTerminals().front();
    ASSERT_TRUE(waitUntil([&] { return session->status() == TermStatus::connected; }));
    const std::string id = session->terminalId.toStdString();
    call("terminal_send", Json{{"terminal_id", id},
                               {"text", std::string("echo pw=$((1+1))") + SshdFixture::password},
                               {"enter", true}});
    // "pw=2" appears once the shell has answered (the typed line shows "$((1+1))").
    ASSERT_TRUE(waitUntil([&] { return session->readTail(4000).contains(QStringLiteral("pw=2")); }))
        << session->readTail(4000).toStdString();
    const QString tail =
        QString::fromStdString(call("terminal_read", Json{{"terminal_id", id}}).get<std::string>());
    EXPECT_FALSE(tail.contains(QString::fromLatin1(SshdFixture::password))) << tail.toStdString();
    EXPECT_TRUE(tail.contains(QStringLiteral("pw=2********"))) << tail.toStdString();
}

TEST(ToolRegistryText, ClipRedactAndAuditArgs) {
    EXPECT_EQ(ToolRegistry::clip(QStringLiteral("abcdef"), 4),
              QStringLiteral("abcd\n...[truncated 2 chars]"));
    EXPECT_EQ(ToolRegistry::clip(QStringLiteral("abcd"), 4), QStringLiteral("abcd"));
    struct Case {
        const char* name;
        const char* password;
        const char* passphrase;
        const char* out;
    } cases[] = {
        {"3 characters stay", "abc", nullptr, "abc abcd"},
        {"4 or more are replaced everywhere", "abcd", nullptr, "abc ********"},
        {"passphrase too", nullptr, "abc ", "********abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host h;
        if (c.password)
            h.password = QString::fromLatin1(c.password);
        if (c.passphrase)
            h.privateKeyPassphrase = QString::fromLatin1(c.passphrase);
        EXPECT_EQ(ToolRegistry::redact(h, QStringLiteral("abc abcd")).toStdString(), c.out);
    }
    EXPECT_EQ(ToolRegistry::auditArgs(Json{{"path", "/p"}, {"content", "héllo"}}),
              (Json{{"path", "/p"},
                    {"content",
                     "<5 chars, sha256 3c48591d8d098a4538f5e013dfcf406e948eac4d3277b10bf614e295d6068179>"}}));
}
