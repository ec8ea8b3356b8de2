// An AI application's call waits for the user in the window: the official MCP SDK client calls exec on a
// real sshd host through the MCP server that the application starts, and the test answers the approval
// dialog that appears in the offscreen window.
#include "app/brisklane_app.h"
#include "mcp/approval_dialog.h"
#include "shell/overlay_host.h"
#include "support/sshd_fixture.h"
#include "support/test_support.h"
#include "ui_world.h"

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

using namespace brisklane;
using namespace brisklane::test;

namespace {

class ApprovalInteropTest : public ::testing::Test {
protected:
    // The window's panels read the fresh store; the MCP server tells them when it stops, so it stops while
    // that store still exists.
    ~ApprovalInteropTest() override {
        if (world.mcp.isRunning())
            await(world.mcp.stop());
    }

    void SetUp() override {
        if (const QString reason = SshdFixture::skipReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
            GTEST_SKIP() << "Node.js is not installed";
        sshd = std::make_unique<SshdFixture>();
        Host web = sshd->host(AuthType::password);
        web.name = QStringLiteral("web");
        web.allowAi = true;
        world.store.hosts.push_back(web);
        world.store.settings.mcpEnabled = true;
        world.store.settings.mcpPort = freePort();
        world.saveStore();
        world.showFrame();

        // The application as it starts: the shell, with the approval prompt, and the MCP server.
        fresh = std::make_unique<AppStore>(world.keychain, world.data.path());
        app = std::make_unique<BrisklaneApp>(
            world.frame,
            AppServices{*fresh, world.pin, world.workspace, world.forwards, world.mcp, world.controller});
        await(app->start());
        ASSERT_EQ(app->state(), BrisklaneApp::State::running);
        ASSERT_TRUE(waitUntil([&] { return world.mcp.isRunning(); }));
    }

    // Starts the SDK client calling exec with each command ("seq": one after another, "par": all at once).
    void startClient(const char* mode, const QStringList& commands) {
        client.setWorkingDirectory(QStringLiteral(BRISKLANE_INTEROP_CACHE));
        client.start(QStringLiteral("node"),
                     QStringList{QStringLiteral("approval_client.mjs"), world.mcp.url(), world.mcp.token(),
                                 QStringLiteral("web"), QString::fromLatin1(mode)} +
                         commands);
        ASSERT_TRUE(client.waitForStarted());
    }
    // The client's results in call order: {"text", "isError"} each.
    Json clientResults() {
        EXPECT_TRUE(waitUntil([&] { return client.state() == QProcess::NotRunning; }, 60000));
        const QByteArray out = client.readAllStandardOutput();
        EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
        return out.trimmed().isEmpty() ? Json::array() : Json::parse(out.trimmed().toStdString());
    }

    OverlayHost& host() { return world.frame.overlay(); }
    ApprovalDialog* dialog() { return qobject_cast<ApprovalDialog*>(host().top()); }
    // Waits for the dialog asking about `command` and checks what it says.
    ApprovalDialog* waitForQuestion(const QString& command) {
        if (!waitUntil([&] { return dialog() != nullptr; }, 30000))
            return nullptr;
        ApprovalDialog* d = dialog();
        EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("DialogTitle"))->text(),
                  QStringLiteral("Approval Client wants to run exec"));
        EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("ApprovalHost"))->text(), QStringLiteral("Host: web"));
        EXPECT_EQ(d->findChild<QPlainTextEdit*>(QStringLiteral("ApprovalSummary"))->toPlainText(), command);
        return d;
    }
    static void press(ApprovalDialog* d, const char* button) {
        QTest::mouseClick(d->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
    }

    std::unique_ptr<SshdFixture> sshd;
    UiWorld world;
    std::unique_ptr<AppStore> fresh;
    std::unique_ptr<BrisklaneApp> app;
    QProcess client;
};

const QString denied = QStringLiteral("The user denied this action.");

} // namespace

TEST_F(ApprovalInteropTest, AllowOnceRunsTheCommand) {
    const QString marker = QDir::tempPath() + QStringLiteral("/brisklane-approval-") + newId();
    const QString command = QStringLiteral("echo approved-$((6*7)); touch ") + marker;
    startClient("seq", {command});
    ApprovalDialog* d = waitForQuestion(command);
    ASSERT_NE(d, nullptr);
    press(d, "AllowOnceButton");
    const Json results = clientResults();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0]["isError"].get<bool>());
    const Json output = Json::parse(results[0]["text"].get<std::string>());
    EXPECT_EQ(output["stdout"], "approved-42\n");
    EXPECT_EQ(output["exitCode"], 0);
    EXPECT_TRUE(QFile::exists(marker));
    QFile::remove(marker);
}

// Deny and closing the dialog (Escape) both refuse, and nothing runs on the host.
TEST_F(ApprovalInteropTest, DenyAndCloseRefuse) {
    // In a folder the test account can write to, so that a command that ran would leave its file.
    const QString marker = QDir::tempPath() + QStringLiteral("/brisklane-approval-") + newId();
    const QStringList commands{QStringLiteral("touch ") + marker + QStringLiteral("-deny"),
                               QStringLiteral("touch ") + marker + QStringLiteral("-close")};
    startClient("seq", commands);
    ApprovalDialog* first = waitForQuestion(commands[0]);
    ASSERT_NE(first, nullptr);
    press(first, "DenyButton");
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr && dialog() != first; }, 30000));
    ApprovalDialog* second = waitForQuestion(commands[1]);
    ASSERT_NE(second, nullptr);
    QTest::keyClick(second, Qt::Key_Escape);
    const Json results = clientResults();
    ASSERT_EQ(results.size(), 2u);
    for (const Json& result : results) {
        EXPECT_TRUE(result["isError"].get<bool>());
        EXPECT_EQ(QString::fromStdString(result["text"].get<std::string>()), denied);
    }
    EXPECT_FALSE(QFile::exists(marker + QStringLiteral("-deny")));
    EXPECT_FALSE(QFile::exists(marker + QStringLiteral("-close")));
}

TEST_F(ApprovalInteropTest, SessionAnswerLetsTheNextCallRun) {
    startClient("seq", {QStringLiteral("echo first"), QStringLiteral("echo second")});
    ApprovalDialog* d = waitForQuestion(QStringLiteral("echo first"));
    ASSERT_NE(d, nullptr);
    int questions = 0;
    QObject::connect(&world.mcp.broker(), &ApprovalBroker::requested, &world.frame, [&] { ++questions; });
    press(d, "AllowSessionButton");
    const Json results = clientResults();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(Json::parse(results[0]["text"].get<std::string>())["stdout"], "first\n");
    EXPECT_EQ(Json::parse(results[1]["text"].get<std::string>())["stdout"], "second\n");
    EXPECT_EQ(questions, 0) << "the second call was not put to the user";
    EXPECT_EQ(dialog(), nullptr);
}

// Three calls at once: one dialog at a time, in the order the requests reached the broker.
TEST_F(ApprovalInteropTest, ThreeCallsAreAskedOneAfterAnother) {
    QStringList arrived;
    QObject::connect(&world.mcp.broker(), &ApprovalBroker::requested, &world.frame,
                     [&](const ApprovalRequest& r) { arrived.append(r.summary); });
    const QStringList commands{QStringLiteral("echo one"), QStringLiteral("echo two"),
                               QStringLiteral("echo three")};
    startClient("par", commands);
    ASSERT_TRUE(waitUntil([&] { return arrived.size() == 3; }, 30000));
    QStringList shown;
    ApprovalDialog* previous = nullptr;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr && dialog() != previous; }, 5000));
        EXPECT_EQ(host().openCount(), 1);
        ApprovalDialog* d = dialog();
        shown.append(d->findChild<QPlainTextEdit*>(QStringLiteral("ApprovalSummary"))->toPlainText());
        press(d, i == 1 ? "DenyButton" : "AllowOnceButton");
        previous = d;
    }
    EXPECT_EQ(shown, arrived);
    const Json results = clientResults();
    ASSERT_EQ(results.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(commands[i].toStdString());
        const bool wasDenied = commands[i] == shown[1];
        EXPECT_EQ(results[i]["isError"].get<bool>(), wasDenied);
        if (wasDenied)
            EXPECT_EQ(QString::fromStdString(results[i]["text"].get<std::string>()), denied);
        else
            EXPECT_EQ(Json::parse(results[i]["text"].get<std::string>())["stdout"],
                      commands[i].mid(5).toStdString() + "\n");
    }
}
