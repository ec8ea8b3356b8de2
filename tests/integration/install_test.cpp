// `cmake --install` of this build tree into a temporary prefix: what lands there, which libssh the installed
// program loads (ldd), and the installed bridge answering a ping of a running MCP server through the
// discovery file, as an AI application would start it.

#include "mcp/approval_broker.h"
#include "mcp/audit_log.h"
#include "mcp/mcp_server.h"
#include "mcp/tool_registry.h"
#include "security/file_keychain.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "storage/app_store.h"
#include "support/test_support.h"
#include "workspace/workspace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace brisklane;
using namespace brisklane::test;

namespace {

// Merges stderr into the returned text, so a failed assertion that prints it also shows the error
// messages. A crash is reported as -1 through `exitCode`, since a crashed process has no exit code
// of its own.
QString run(const QString& program, const QStringList& arguments, int* exitCode) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(120000);
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAll());
}

// The path a line "name => path (address)" of ldd's output gives for a library whose name starts with
// `library`; empty when ldd lists none or does not find it.
QString resolvedPath(const QString& lddOutput, const QString& library) {
    for (const QString& line : lddOutput.split(QLatin1Char('\n'))) {
        // ldd indents its lines, so the name is compared only after trimming.
        const QString trimmed = line.trimmed();
        if (!trimmed.startsWith(library))
            continue;
        const qsizetype arrow = trimmed.indexOf(QStringLiteral(" => "));
        // The first line with a matching name decides: without an arrow the result is empty, and
        // later lines are not tried.
        if (arrow < 0)
            return {};
        // From "libssh.so.4 => /p/libssh.so.4 (0x7f00)", `mid` skips the four characters of the
        // arrow with its spaces and `section` cuts at " (", which leaves "/p/libssh.so.4".
        return trimmed.mid(arrow + 4).section(QLatin1String(" ("), 0, 0).trimmed();
    }
    return {};
}

} // namespace

TEST(Install, TheProgramLoadsTheBundledLibsshAndTheBridgeAnswers) {
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    int exitCode = -1;
    // `--prefix` overrides the prefix configured in the build tree, so the files land in the
    // temporary folder and vanish with it.
    const QString output = run(QStringLiteral(BRISKLANE_CMAKE_COMMAND),
                               {QStringLiteral("--install"), QStringLiteral(BRISKLANE_BUILD_DIR),
                                QStringLiteral("--prefix"), prefix.path()},
                               &exitCode);
    ASSERT_EQ(exitCode, 0) << output.toStdString();
    const QDir root(prefix.path());
    for (const char* file : {"bin/brisklane", "bin/brisklane-mcp", "share/applications/brisklane.desktop",
                             "share/icons/hicolor/256x256/apps/brisklane.png"})
        EXPECT_TRUE(QFileInfo::exists(root.filePath(QLatin1String(file)))) << file << " not installed";
    // The newlines on both sides make this match a whole line; a longer icon name or a path would
    // fail.
    EXPECT_TRUE(readFile(root.filePath(QStringLiteral("share/applications/brisklane.desktop")))
                    .contains("\nIcon=brisklane\n"));

#if BRISKLANE_BUNDLED_LIBSSH
    // The bundled libssh only, and the program finds it there although the system may have its own.
    const QStringList libraries =
        QDir(root.filePath(QStringLiteral("lib/brisklane"))).entryList(QDir::Files | QDir::System);
    // The loop below would pass on an empty list, hence the assertion. `QDir::System` also lists
    // dangling symlinks, so their names are checked too.
    ASSERT_FALSE(libraries.isEmpty()) << "no libssh in lib/brisklane";
    for (const QString& name : libraries)
        EXPECT_TRUE(name.startsWith(QStringLiteral("libssh.so."))) << name.toStdString();
    const QString ldd =
        run(QStringLiteral("ldd"), {root.filePath(QStringLiteral("bin/brisklane"))}, &exitCode);
    ASSERT_EQ(exitCode, 0) << ldd.toStdString();
    // Both sides are canonical because the library may be a symlink and the temporary folder may
    // be reached through one. If ldd lists no libssh, the left side is empty and the comparison
    // fails.
    EXPECT_EQ(QFileInfo(resolvedPath(ldd, QStringLiteral("libssh.so"))).canonicalPath(),
              QFileInfo(root.filePath(QStringLiteral("lib/brisklane"))).canonicalFilePath())
        << ldd.toStdString();
    // This covers the program's other libraries as well: ldd marks each one it cannot resolve this
    // way.
    EXPECT_FALSE(ldd.contains(QStringLiteral("not found"))) << ldd.toStdString();
#endif

    // The installed bridge reaches a running server through the discovery file in its profile folder.
    QTemporaryDir data;
    // `data` holds the keychain and the store, while `home` plays the user's home folder, the only
    // one the bridge is told about.
    QTemporaryDir home;
    const QString configDir = QDir(home.path()).filePath(QStringLiteral(".brisklane"));
    FileKeychain keychain(data.path());
    AppStore store(keychain, data.path());
    await(store.init());
    // Listening on port 0 lets the system pick a free port. The probe is closed before the server
    // starts, so that the server can bind that number itself.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    store.settings.mcpPort = probe.serverPort();
    probe.close();
    // The objects from here on hold or capture earlier ones by reference. Locals are destroyed in
    // reverse order, so keep each one declared after those it uses.
    SshPool pool(store);
    Workspace workspace(store, [&](const QString& id) { return new TerminalSession(id, pool, store); });
    ApprovalBroker broker;
    AuditLog audit([&] { return configDir; });
    ToolRegistry tools(store, pool, workspace, broker, audit);
    McpServer server(store, tools, broker, [&] {
        QDir().mkpath(configDir);
        return configDir;
    });
    await(server.start());
    ASSERT_TRUE(server.isRunning());

    QProcess bridge;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With this home, the bridge's profile folder is the `configDir` handed to the server above.
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.remove(QStringLiteral("USERPROFILE"));
    bridge.setProcessEnvironment(environment);
    bridge.start(root.filePath(QStringLiteral("bin/brisklane-mcp")), {});
    ASSERT_TRUE(bridge.waitForStarted());
    // The newline ends the message, and the reply is likewise read up to its newline. The id 7
    // must come back in it.
    bridge.write(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"
                 "\n");
    QByteArray answer;
    const QDeadlineTimer deadline(30000);
    // The server was created on this thread, so the event loop has to keep turning while the test
    // waits; a blocking wait on the bridge alone would not run it.
    while (!answer.contains('\n') && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        answer += bridge.readAllStandardOutput();
    }
    // Closing its standard input tells the bridge that no more requests will come, so it can exit
    // by itself before the fallback below kills it.
    bridge.closeWriteChannel();
    const QDeadlineTimer exitDeadline(10000);
    while (bridge.state() != QProcess::NotRunning && !exitDeadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (bridge.state() != QProcess::NotRunning) {
        bridge.kill();
        bridge.waitForFinished();
    }
    // Stopped before the last assertions, because a failing ASSERT returns from the test at once
    // and would skip this.
    await(server.stop());
    const Json reply = parseJsonOrDiscarded(answer.trimmed());
    ASSERT_FALSE(reply.is_discarded()) << answer.toStdString() << bridge.readAllStandardError().toStdString();
    // Compared as parsed values, so key order and spacing in the reply do not matter.
    EXPECT_EQ(reply, Json::parse(R"({"jsonrpc":"2.0","id":7,"result":{}})"));
}
