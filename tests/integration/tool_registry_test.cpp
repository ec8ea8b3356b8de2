#include "integration/ssh_test_support.h"
#include "mcp/approval_broker.h"
#include "mcp/audit_log.h"
#include "mcp/tool_registry.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "terminal/terminal_emulator.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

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

// A bash that marks its commands (the host editor's lines): terminal_send waits for the command's end and
// gives its output and exit status, terminal_read the last commands; without the marks both say that the
// shell does not report command ends. The user wins: typing holds the AI back, Stop refuses it.
TEST_F(ToolRegistryTest, CommandsThatFinishAndTheUserFirst) {
    workspace.openTerminal(hostId);
    TerminalSession* session = workspace.allTerminals().front();
    ASSERT_TRUE(waitUntil([&] { return session->status() == TermStatus::connected; }));
    const std::string id = session->terminalId.toStdString();
    auto send = [&](const char* text, int wait, bool expectError = false) {
        return call("terminal_send",
                    Json{{"terminal_id", id}, {"text", text}, {"enter", true}, {"wait", wait}}, expectError);
    };

    const Json unmarked = send("true", 1);
    EXPECT_EQ(unmarked["finished"], false);
    EXPECT_NE(unmarked["note"].get<std::string>().find("does not report command ends"), std::string::npos);
    const Json noCommands = call("terminal_read", Json{{"terminal_id", id}, {"commands", 3}});
    EXPECT_EQ(noCommands["commands"], Json::array());
    EXPECT_NE(noCommands["note"].get<std::string>().find("does not report command ends"), std::string::npos);

    session->sendText(QString::fromUtf8(shellIntegrationLines(ShellIntegrationShell::bash)));
    ASSERT_TRUE(waitUntil([&] { return session->terminal().hasShellMarks(); }));

    const Json ok = send("echo out-$((6*7))", 20);
    EXPECT_EQ(ok["finished"], true) << ok.dump();
    EXPECT_EQ(ok["exit_status"], 0);
    EXPECT_EQ(ok["command"], "echo out-$((6*7))");
    EXPECT_EQ(ok["output"], "out-42\n");
    const Json failed = send("ls /nonexistent-bl; sh -c 'exit 7'", 20);
    EXPECT_EQ(failed["exit_status"], 7) << failed.dump();
    EXPECT_NE(failed["output"].get<std::string>().find("No such file"), std::string::npos);
    const std::string password = store.hosts[0].password->toStdString();
    const Json secret = send(("echo " + password).c_str(), 20);
    EXPECT_EQ(secret["output"], "********\n") << "the output is redacted";
    const std::string cwd = send("cd /tmp", 20)["cwd"];
    EXPECT_FALSE(cwd.empty());
    EXPECT_EQ(send("pwd", 20)["cwd"], "/tmp");

    const Json last = call("terminal_read", Json{{"terminal_id", id}, {"commands", 4}});
    ASSERT_EQ(last["commands"].size(), 4u) << last.dump();
    EXPECT_EQ(last["commands"][0]["command"], "ls /nonexistent-bl; sh -c 'exit 7'");
    EXPECT_EQ(last["commands"][0]["exit_status"], 7);
    EXPECT_EQ(last["commands"][3]["output"], "/tmp\n");
    EXPECT_EQ(last["commands"][3]["state"], "finished");

    // The lines the AI typed on are tagged; the audit names the terminal.
    const std::vector<TerminalCommand> commands = session->terminal().commands();
    ASSERT_GE(commands.size(), 2u);
    const TerminalCommand& pwd = commands[commands.size() - 2];
    EXPECT_EQ(session->terminal().commandText(pwd), "pwd");
    EXPECT_TRUE(session->terminal().isTagged(pwd.firstLine));
    EXPECT_FALSE(session->terminal().isTagged(pwd.firstLine + 1)) << "its output line";
    EXPECT_EQ(auditLines().back()["terminal"], id);

    // The user types: the AI waits its turn.
    session->setUserTypingHold(std::chrono::milliseconds(300));
    session->noteUserTyping();
    send("echo held", 0, true);
    EXPECT_EQ(lastText, QStringLiteral("Error: Not sent: the user is typing."));
    ASSERT_TRUE(waitUntil([&] { return !session->aiRefusal(); }));
    EXPECT_EQ(send("echo after-typing", 20)["output"], "after-typing\n");

    // Stop: refused, nothing typed, until the user allows it again.
    session->stopAi();
    send("echo stopped-$((1+1))", 0, true);
    EXPECT_EQ(lastText, QStringLiteral("Error: Not sent: the user stopped AI input in this terminal."));
    session->allowAi();
    const Json resumed = send("echo resumed", 20);
    EXPECT_EQ(resumed["output"], "resumed\n");
    EXPECT_FALSE(session->readTail(100000).contains(QStringLiteral("stopped-2")));

    // A command that outlasts the wait.
    const Json slow = send("sleep 30", 1);
    EXPECT_EQ(slow["finished"], false);
    EXPECT_NE(slow["note"].get<std::string>().find("did not end within 1 s"), std::string::npos);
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

// The host's command rules: an allowed command runs with no prompt, a denied one is refused without running,
// anything compound asks; the read-only level still refuses; the audit names the rule that decided.
TEST_F(ToolRegistryTest, CommandRulesAllowDenyOrAsk) {
    store.hosts[0].aiAllowCommands = QStringList{QStringLiteral("echo rule-*"), QStringLiteral("touch *")};
    store.hosts[0].aiDenyCommands = QStringList{QStringLiteral("touch /tmp/bl-rule-denied*")};
    workspace.openTerminal(hostId);
    TerminalSession* session = workspace.allTerminals().front();
    ASSERT_TRUE(waitUntil([&] { return session->status() == TermStatus::connected; }));
    const std::string terminal = session->terminalId.toStdString();
    call("exec", Json{{"host", "web"}, {"command", "rm -f /tmp/bl-rule-*"}});

    const struct {
        const char* name;
        const char* tool;
        Json arguments;
        const char* decision; // what the audit records
        bool asked;
        bool refused;
    } cases[] = {
        {"allowed exec", "exec", Json{{"host", "web"}, {"command", "echo rule-ok"}}, "allow", false, false},
        {"compound exec", "exec", Json{{"host", "web"}, {"command", "echo rule-ok; true"}}, "prompt", true,
         false},
        {"piped exec", "exec", Json{{"host", "web"}, {"command", "echo rule-ok | cat"}}, "prompt", true,
         false},
        {"denied exec", "exec", Json{{"host", "web"}, {"command", "touch /tmp/bl-rule-denied"}}, "deny",
         false, true},
        {"denied inside compound", "exec",
         Json{{"host", "web"}, {"command", "true && touch /tmp/bl-rule-denied2"}}, "deny", false, true},
        {"unmatched exec", "exec", Json{{"host", "web"}, {"command", "uptime"}}, "prompt", true, false},
        {"allowed line typed", "terminal_send",
         Json{{"terminal_id", terminal}, {"text", "echo rule-typed"}, {"enter", true}}, "allow", false,
         false},
        {"typed without Enter", "terminal_send", Json{{"terminal_id", terminal}, {"text", "echo rule-x"}},
         "prompt", true, false},
        {"denied line typed", "terminal_send",
         Json{{"terminal_id", terminal}, {"text", "touch /tmp/bl-rule-denied3\n"}}, "deny", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t asked = prompts.size();
        const ToolResult result =
            await(tools.call(QStringLiteral("agent"), QString::fromLatin1(c.tool), c.arguments));
        EXPECT_EQ(prompts.size() > asked, c.asked);
        EXPECT_EQ(result.isError, c.refused) << result.text.toStdString();
        if (c.refused) {
            EXPECT_TRUE(result.text.startsWith(QStringLiteral("Refused: the command matches the rule "
                                                              "\"touch /tmp/bl-rule-denied*\" that \"web\"")))
                << result.text.toStdString();
        }
        const Json line = auditLines().back();
        EXPECT_EQ(line["rules"]["decision"], c.decision);
        EXPECT_EQ(line["result"], c.refused ? "refused" : "ok");
        EXPECT_EQ(line["rules"]["rule"].is_null(), std::string(c.decision) == "prompt");
    }
    EXPECT_EQ(call("exec", Json{{"host", "web"}, {"command", "echo rule-ran"}})["stdout"], "rule-ran\n");
    // The typed line and its output.
    EXPECT_TRUE(waitUntil([&] { return session->readTail(2000).count(QStringLiteral("rule-typed")) >= 2; }))
        << session->readTail(2000).toStdString();
    const Json left = call("exec", Json{{"host", "web"}, {"command", "ls /tmp | grep -c bl-rule-denied"}});
    EXPECT_EQ(left["stdout"], "0\n") << "no denied command ran";

    // Read-only refuses the state-changing tools even where a rule would allow the command.
    store.hosts[0].aiReadOnly = true;
    const size_t asked = prompts.size();
    call("exec", Json{{"host", "web"}, {"command", "touch /tmp/bl-rule-file"}}, true);
    EXPECT_TRUE(lastText.startsWith(QStringLiteral("AI access to \"web\" is read-only")))
        << lastText.toStdString();
    EXPECT_EQ(prompts.size(), asked);

    // Tools that run no command carry no rule record.
    store.hosts[0].aiReadOnly = false;
    call("list_dir", Json{{"host", "web"}, {"path", "/tmp"}});
    EXPECT_FALSE(auditLines().back().contains("rules"));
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

// A call acts on one target, and everything about it comes from that one: a host and a terminal on another
// host never mix, whatever the arguments say; what the schema does not declare is refused before anything.
TEST_F(ToolRegistryTest, OneTargetPerCall) {
    Host ro = sshd->host(AuthType::password);
    ro.name = QStringLiteral("ro");
    ro.allowAi = true;
    ro.aiReadOnly = true;
    addHost(ro);
    workspace.openTerminal(hostId);
    TerminalSession* session = workspace.allTerminals().front();
    ASSERT_TRUE(waitUntil([&] { return session->status() == TermStatus::connected; }));
    const std::string webTerminal = session->terminalId.toStdString();
    call("exec", Json{{"host", "web"}, {"command", "rm -f /tmp/bl-target-mark"}});

    const std::string mark = "touch /tmp/bl-target-mark";
    const struct {
        const char* name;
        const char* tool;
        Json arguments;
    } cases[] = {
        {"exec on a read-only host with a full host's terminal", "exec",
         Json{{"host", "ro"}, {"terminal_id", webTerminal}, {"command", mark}}},
        {"exec naming the same host twice", "exec",
         Json{{"host", "web"}, {"terminal_id", webTerminal}, {"command", mark}}},
        {"write_file with a terminal", "write_file",
         Json{{"host", "ro"},
              {"terminal_id", webTerminal},
              {"path", "/tmp/bl-target-mark"},
              {"content", "x"}}},
        {"read_file with a terminal", "read_file",
         Json{{"host", "ro"}, {"terminal_id", webTerminal}, {"path", "/etc/hostname"}}},
        {"terminal_send with a host", "terminal_send",
         Json{{"terminal_id", webTerminal}, {"host", "ro"}, {"text", mark}, {"enter", true}}},
        {"terminal_read with a host", "terminal_read", Json{{"terminal_id", webTerminal}, {"host", "ro"}}},
        {"an undeclared argument", "system_info", Json{{"host", "web"}, {"verbose", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t asked = prompts.size();
        const ToolResult result =
            await(tools.call(QStringLiteral("agent"), QString::fromLatin1(c.tool), c.arguments));
        EXPECT_TRUE(result.isError);
        EXPECT_TRUE(result.invalidArguments) << result.text.toStdString();
        EXPECT_EQ(prompts.size(), asked) << "refused before the user is asked";
    }
    QTest::qWait(300);
    const Json exists = call(
        "exec", Json{{"host", "web"}, {"command", "test -e /tmp/bl-target-mark && echo yes || echo no"}});
    EXPECT_EQ(exists["stdout"], "no\n") << "nothing ran";

    // The label of the prompt and of the audit is the host that runs the call.
    call("terminal_send", Json{{"terminal_id", webTerminal}, {"text", "true"}});
    EXPECT_EQ(auditLines().back()["host"], "web");
    call("exec", Json{{"host", "ro"}, {"command", "true"}}, true);
    EXPECT_EQ(lastText, QStringLiteral("AI access to \"ro\" is read-only: exec is not allowed. Ask the user "
                                       "to allow full AI access for this connection."));
}

// What the prompt shows is what runs: a NUL is refused, and characters that change how text looks are
// written out visibly rather than applied.
TEST_F(ToolRegistryTest, PromptsShowWhatRuns) {
    workspace.openTerminal(hostId);
    TerminalSession* session = workspace.allTerminals().front();
    ASSERT_TRUE(waitUntil([&] { return session->status() == TermStatus::connected; }));
    const std::string terminal = session->terminalId.toStdString();
    decision = ApprovalDecision::deny;
    const struct {
        const char* name;
        const char* tool;
        Json arguments;
        const char* prompt; // nullptr: refused without a prompt
    } cases[] = {
        {"NUL in a command", "exec",
         Json{{"host", "web"}, {"command", std::string("rm -rf /tmp/d\0 --version", 25)}}, nullptr},
        {"NUL in a cwd", "exec",
         Json{{"host", "web"}, {"command", "ls"}, {"cwd", std::string("/tmp\0/x", 7)}}, nullptr},
        {"NUL in a path", "write_file",
         Json{{"host", "web"}, {"path", std::string("/tmp/authorized_keys\0.example", 29)}, {"content", "k"}},
         nullptr},
        {"right-to-left override", "exec", Json{{"host", "web"}, {"command", "touch /tmp/\u202Esl"}},
         "touch /tmp/<U+202E>sl"},
        {"isolates", "exec", Json{{"host", "web"}, {"command", "a\u2066b\u2069"}}, "a<U+2066>b<U+2069>"},
        {"zero-width", "exec", Json{{"host", "web"}, {"command", "r\u200Bm\uFEFF"}}, "r<U+200B>m<U+FEFF>"},
        {"line separator and escape", "exec", Json{{"host", "web"}, {"command", "a\u2028b\x1b[2Kc\rd"}},
         "a<U+2028>b<U+001B>[2Kc<U+000D>d"},
        {"newline and tab stay", "exec", Json{{"host", "web"}, {"command", "a\n\tb"}}, "a\n\tb"},
        {"trailing newline is Enter", "terminal_send", Json{{"terminal_id", terminal}, {"text", "ls\n"}},
         "ls\n  \u23CE"},
        {"trailing CR is Enter", "terminal_send",
         Json{{"terminal_id", terminal}, {"text", "ls\r"}, {"enter", false}}, "ls<U+000D>  \u23CE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t asked = prompts.size();
        const ToolResult result =
            await(tools.call(QStringLiteral("agent"), QString::fromLatin1(c.tool), c.arguments));
        EXPECT_TRUE(result.isError);
        if (!c.prompt) {
            EXPECT_TRUE(result.invalidArguments) << result.text.toStdString();
            EXPECT_EQ(prompts.size(), asked);
        } else {
            ASSERT_EQ(prompts.size(), asked + 1);
            EXPECT_EQ(prompts.back().toStdString(), c.prompt);
        }
    }
}

// Secrets are removed before anything is cut, from every place a call's text goes: its answer, its error
// and its audit record. The secrets are the host's (password, passphrase, private key), those of each jump
// host on its way and the tokens in the vault.
TEST_F(ToolRegistryTest, SecretsAreRedactedBeforeTheCutAndEverywhere) {
    const std::string password = SshdFixture::password;
    auto leaks = [](const QString& text, const std::string& secret) {
        for (size_t i = 0; i + 4 <= secret.size(); ++i) {
            if (text.contains(QString::fromStdString(secret.substr(i, 4))))
                return true;
        }
        return false;
    };
    // exec output cut at 100,000 characters, 10 of them the password's.
    const Json cut = call(
        "exec", Json{{"host", "web"}, {"command", "head -c 99990 /dev/zero | tr '\\0' x; echo " + password}});
    const QString out = QString::fromStdString(cut["stdout"].get<std::string>());
    EXPECT_TRUE(out.startsWith(QString(99990, QLatin1Char('x')) + QStringLiteral("********")));
    EXPECT_FALSE(leaks(out, password)) << out.right(60).toStdString();

    // read_file with a window that ends inside the password.
    call("exec", Json{{"host", "web"}, {"command", "printf 'abc%s' '" + password + "' > /tmp/bl-cut.txt"}});
    const QString window = QString::fromStdString(
        call("read_file", Json{{"host", "web"}, {"path", "/tmp/bl-cut.txt"}, {"max_bytes", 11}})
            .get<std::string>());
    EXPECT_FALSE(leaks(window, password)) << window.toStdString();
    EXPECT_TRUE(window.startsWith(QStringLiteral("abc*"))) << window.toStdString();

    // A private key, a jump host's secret and the account token.
    const std::string keyLine = "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAAB";
    Host jump = sshd->host(AuthType::password);
    jump.name = QStringLiteral("hidden-jump");
    jump.privateKeyPassphrase = QStringLiteral("jump-phrase-5521");
    const QString jumpId = addHost(jump);
    Host via = sshd->host(AuthType::password);
    via.name = QStringLiteral("via");
    via.allowAi = true;
    via.jumpHostId = jumpId;
    via.privateKey = QString::fromStdString("-----BEGIN OPENSSH PRIVATE KEY-----\r\n" + keyLine +
                                            "\r\n-----END OPENSSH PRIVATE KEY-----\r\n");
    addHost(via);
    store.secrets.insert(QStringLiteral("pbAuth"),
                         QStringLiteral(R"({"token":"acct-token-90817263","model":{}})"));
    const Json more =
        call("exec",
             Json{{"host", "via"}, {"command", "echo " + keyLine + " jump-phrase-5521 acct-token-90817263"}});
    EXPECT_EQ(more["stdout"], "******** ******** ********\n") << more.dump();

    // A jump host without AI access is not named in an error.
    Host deadJump = sshd->host(AuthType::password);
    deadJump.name = QStringLiteral("hidden-dead-jump");
    deadJump.port = 1;
    Host blocked = sshd->host(AuthType::password);
    blocked.name = QStringLiteral("blocked");
    blocked.allowAi = true;
    blocked.jumpHostId = addHost(deadJump);
    addHost(blocked);
    call("exec", Json{{"host", "blocked"}, {"command", "true"}}, true);
    EXPECT_FALSE(lastText.contains(QStringLiteral("hidden-dead-jump"))) << lastText.toStdString();
    EXPECT_TRUE(lastText.contains(QStringLiteral("Jump host"))) << lastText.toStdString();

    // Nothing of an argument's secret stays in the audit log.
    call("exec", Json{{"host", "web"}, {"command", "echo " + password + " | sudo -S -k true; true"}});
    QFile log(audit.path());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_FALSE(leaks(QString::fromUtf8(log.readAll()), password));
}

// read_file reads regular files only, and never more than its cap, whatever max_bytes asks.
TEST_F(ToolRegistryTest, ReadFileReadsRegularFilesWithinItsCap) {
    call("exec", Json{{"host", "web"},
                      {"command", "rm -rf /tmp/bl-read && mkdir /tmp/bl-read && mkfifo /tmp/bl-read/fifo && "
                                  "head -c 3145728 /dev/zero | tr '\\0' y > /tmp/bl-read/big"}});
    const struct { const char* path; } refused[] = {{"/tmp/bl-read/fifo"}, {"/dev/zero"}, {"/tmp/bl-read"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        QElapsedTimer clock;
        clock.start();
        call("read_file", Json{{"host", "web"}, {"path", c.path}, {"max_bytes", 64 * 1024 * 1024}}, true);
        EXPECT_TRUE(lastText.contains(QStringLiteral("is not a regular file"))) << lastText.toStdString();
        EXPECT_LT(clock.elapsed(), 5000);
    }
    const Json big = call(
        "read_file", Json{{"host", "web"}, {"path", "/tmp/bl-read/big"}, {"max_bytes", 64 * 1024 * 1024}});
    EXPECT_EQ(qint64(big.get<std::string>().size()), ToolRegistry::readFileCap);
}

// A secret the host gets while the call waits for the user is hidden too, and so is one in an error text.
TEST_F(ToolRegistryTest, SecretsOfTheHostWhenTheCallEndsAndInErrorsAreRedacted) {
    QObject::connect(&broker, &ApprovalBroker::requested, [this](const ApprovalRequest&) {
        store.hosts[0].privateKeyPassphrase = QStringLiteral("late-phrase-4242");
    });
    const Json late = call("exec", Json{{"host", "web"}, {"command", "echo late-phrase-4242"}});
    EXPECT_EQ(late["stdout"], "********\n");

    call("exec", Json{{"host", "web"}, {"command", "mkdir -p /tmp/bl-late-phrase-4242"}});
    call("read_file", Json{{"host", "web"}, {"path", "/tmp/bl-late-phrase-4242"}}, true);
    EXPECT_FALSE(lastText.contains(QStringLiteral("late-phrase"))) << lastText.toStdString();
    EXPECT_TRUE(lastText.contains(QStringLiteral("/tmp/bl-********"))) << lastText.toStdString();
    EXPECT_FALSE(auditLines().back().dump().find("late-phrase") != std::string::npos);
}
