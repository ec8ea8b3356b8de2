/*
 * Tests the tunnels panel and its editor inside a complete window, from the empty list to real
 * traffic through an SSH server. The fixture shows the frame, installs the home shell and selects
 * the tunnels panel, so each test starts with that panel open. Tests fill the editor card by
 * object name, save it, and then follow the result through the store, the panel's rows and the
 * forward service. Rows and focus change some time after a save, so those are polled, while stored
 * values can be read as soon as the save has been awaited. The last test needs a usable sshd and
 * is skipped without one.
 */
#include "forwarding/forward_service.h"
#include "shell/forwards_panel.h"
#include "shell/home_shell.h"
#include "shell/overlay_host.h"
#include "shell/panel_list.h"
#include "shell/panel_row.h"
#include "shell/panel_screens.h"
#include "shell/side_panel_area.h"
#include "shell/toggle_switch.h"
#include "shell/workspace_view.h"
#include "support/sshd_fixture.h"
#include "support/test_support.h"
#include "terminal/terminal_pane.h"
#include "terminal/terminal_view.h"
#include "ui_world.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTcpSocket>
#include <QTextLayout>

using namespace brisklane;
using namespace brisklane::test;

namespace {

// Holds the window, the shell and the open panel for each test.
class ForwardsTest : public ::testing::Test {
protected:
    // The order matters: the panel screens are installed before the shell is built and the tunnels
    // panel selected, and the dialog context is set before any editor opens. A failed ASSERT in
    // here makes GoogleTest skip the test body, so tests can use `panel` unchecked.
    void SetUp() override {
        world.showFrame();
        installPanelScreens(world.services(), world.pool);
        shell = new HomeShell(world.services());
        world.frame.setScreen(shell);
        world.controller.setDialogContext(&world.frame.overlay());
        ASSERT_TRUE(waitUntil([&] { return shell->isVisible(); }));
        world.controller.select(ShellController::tunnels);
        // Read right after select(), so the shell has to switch panels at once. The cast gives
        // null if another panel is shown.
        panel = qobject_cast<ForwardsPanel*>(shell->sidePanel()->currentPanel());
        ASSERT_NE(panel, nullptr);
    }

    // The editor and any question both live on the overlay, so null means that no dialog is open.
    OverlayCard* card() { return world.frame.overlay().top(); }
    template <typename T>
    T* field(const char* name) {
        return card() ? card()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    // Replaces the whole content without key events. The lookup is not checked, so an editor with
    // that field must be open.
    void setText(const char* name, const QString& text) { field<QLineEdit>(name)->setText(text); }
    // Null when no card is open and also when the top card is something else, so tests use it to
    // see that the editor has closed.
    ForwardEditor* editor() { return qobject_cast<ForwardEditor*>(card()); }
    // The index follows the order of the selector: 0 is local, 1 remote and 2 SOCKS.
    void chooseType(int index) { field<SegmentedControl>("TypeSelector")->segments()[index]->click(); }

    UiWorld world;
    HomeShell* shell = nullptr;
    ForwardsPanel* panel = nullptr;
};

} // namespace

TEST_F(ForwardsTest, NoHostNoTunnel) {
    EXPECT_EQ(panel->list()->emptyText(), QStringLiteral("Add a host first, then create a tunnel with +."));
    // Without a host the button must explain itself in a notice instead of opening an editor that
    // could not be saved.
    QTest::mouseClick(panel->findChild<QAbstractButton*>(QStringLiteral("NewForwardButton")), Qt::LeftButton);
    EXPECT_EQ(card(), nullptr);
    EXPECT_EQ(world.frame.overlay().noticeText(),
              QStringLiteral("Add a host first: tunnels run through one of your SSH connections."));
    world.addHost(QStringLiteral("web"));
    // The panel is not refreshed by hand: saving the store has to be enough for the new text to
    // show.
    world.saveStore();
    EXPECT_EQ(panel->list()->emptyText(),
              QStringLiteral("No tunnels yet. Use + to forward a port or start a SOCKS proxy."));
}

// A tunnel that fails to start: its error reads in full under the row's second line, and that line breaks
// only between words, never inside the arrow or a host name.
TEST_F(ForwardsTest, ErrorShowsInFullAndAddressesStayWhole) {
    Host& host = world.addHost(QStringLiteral("primary-db")); // 127.0.0.1 at a closed port
    PortForward f;
    f.hostId = host.id;
    // The type is left at its default, and the port only fills the address. The start fails
    // because of the host's closed port.
    f.bindPort = 52222;
    f.targetHost = QStringLiteral("replica-db-02.internal");
    f.targetPort = 5432;
    world.store.forwards.push_back(f);
    world.saveStore();
    // Completes although the tunnel cannot start; the failure is read from errorOf() afterwards
    // and is not thrown here.
    await(world.forwards.start(f));
    const QString error = world.forwards.errorOf(f.id).value_or(QString());
    ASSERT_FALSE(error.isEmpty());
    // A row can appear before it shows the error, so the wait asks for a filled detail as well as
    // for the row.
    ASSERT_TRUE(waitUntil([&] {
        return panel->list()->rows().size() == 1 &&
               !qobject_cast<PanelRow*>(panel->list()->rows()[0])->detail().isEmpty();
    }));
    auto* row = qobject_cast<PanelRow*>(panel->list()->rows()[0]);
    // Lets pending layout work finish, so that the heights and widths measured below are the final
    // ones.
    QCoreApplication::processEvents();

    // U+2060 is the word joiner, an invisible character that forbids a line break. It is removed
    // from a copy before comparing, otherwise a plain search for the text would miss.
    const auto shown = [](const QLabel* label) { return QString(label->text()).remove(QChar(0x2060)); };
    const QLabel* errorLabel = nullptr;
    const QLabel* subtitleLabel = nullptr;
    for (const QLabel* label : row->findChildren<QLabel*>()) {
        if (shown(label).contains(error))
            errorLabel = label;
        else if (shown(label).startsWith(QStringLiteral("primary-db · ")))
            subtitleLabel = label;
    }
    ASSERT_NE(errorLabel, nullptr);
    EXPECT_TRUE(errorLabel->isVisible());
    // heightForWidth() is the height that the wrapped text needs at the label's present width; a
    // smaller label would cut off the last lines.
    EXPECT_GE(errorLabel->height(), errorLabel->heightForWidth(errorLabel->width())) << "the error is cut";
    EXPECT_FALSE(row->subtitle().contains(error));

    ASSERT_NE(subtitleLabel, nullptr);
    // QLabel does not tell where it breaks its lines, so the same text, font and width are laid
    // out again here to find out.
    QTextLayout layout(subtitleLabel->text(), subtitleLabel->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    // createLine() returns an invalid line once the text is used up, which ends the loop.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Setting the width decides how much text the line takes, so this has to come before its
        // start and length are read.
        line.setLineWidth(subtitleLabel->width());
        // Start and length count in the label's raw text, so the piece is cut out first and the
        // joiners removed afterwards.
        lines
            << subtitleLabel->text().mid(line.textStart(), line.textLength()).remove(QChar(0x2060)).trimmed();
    }
    layout.endLayout();
    // With a single line the checks below would pass without testing any break.
    EXPECT_GE(lines.size(), 2) << "the panel is narrow enough to wrap it";
    // A line ending in a hyphen would mean a break inside a name such as "replica-db-02" or within
    // the arrow "->".
    for (const QString& line : lines)
        EXPECT_FALSE(line.endsWith(QLatin1Char('-'))) << lines.join(QStringLiteral(" | ")).toStdString();
    // The lines are joined with a space, so a break anywhere inside the address would put a space
    // into it and the search would fail.
    EXPECT_TRUE(lines.join(QLatin1Char(' ')).contains(QStringLiteral("replica-db-02.internal:5432")));
}

// Enter in a field of the tunnel editor saves it, as in the host editor, and typing then goes on in the
// terminal.
TEST_F(ForwardsTest, EnterSavesAndTheKeyboardGoesBackToTheTerminal) {
    world.addHost(QStringLiteral("web"));
    world.saveStore();
    world.workspace.openTerminal(world.store.hosts[0].id);
    auto* terminal = qobject_cast<TerminalPane*>(
        shell->workspaceView()->paneView(world.workspace.tabs()[0]->focusedPaneId));
    ASSERT_NE(terminal, nullptr);
    ASSERT_TRUE(waitUntil([&] { return terminal->view()->hasFocus(); }));
    // Takes the focus away from the terminal, so that finding it there after the save proves that
    // it was given back.
    panel->findChild<QWidget*>(QStringLiteral("NewForwardButton"))->setFocus(Qt::TabFocusReason);

    // Each of these fields is a separate place where Enter could be lost, so each gets an editor
    // of its own.
    for (const char* name : {"PortField", "TargetPortField", "LabelField"}) {
        SCOPED_TRACE(name);
        // An empty id opens the editor for a new tunnel; an existing id would edit that one.
        panel->editForward(QString());
        ASSERT_NE(editor(), nullptr);
        // Every round saves another tunnel. With the default port 8080 the second would be refused
        // as a clash.
        setText("PortField", QString::number(freePort()));
        QTest::keyClick(field<QLineEdit>(name), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return editor() == nullptr; })) << "Enter saves";
        EXPECT_TRUE(waitUntil([&] { return terminal->view()->hasFocus(); }));
        panel->findChild<QWidget*>(QStringLiteral("NewForwardButton"))->setFocus(Qt::TabFocusReason);
    }
    // One tunnel for each round: Enter saved every time and none was saved twice.
    EXPECT_EQ(world.store.forwards.size(), 3u);
}

TEST_F(ForwardsTest, EditorChecksAndSaves) {
    world.addHost(QStringLiteral("web"));
    world.addHost(QStringLiteral("db"));
    world.saveStore();

    // The defaults save as a local tunnel 127.0.0.1:8080 to localhost:80 on the first host.
    panel->editForward(QString());
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->accessibleName(), QStringLiteral("New port forward"));
    EXPECT_EQ(field<QLabel>("TypeExplanation")->text(),
              QStringLiteral("A port on this PC reaches a host:port as seen from the server."));
    // Calls the save directly and waits for it, so the store can be checked on the next line.
    await(editor()->save());
    ASSERT_EQ(world.store.forwards.size(), 1u);
    // A copy, because the store's vector grows and this entry is edited later, while the original
    // values are still needed for comparison.
    const PortForward first = world.store.forwards[0];
    EXPECT_EQ(first.summary(), QStringLiteral("L 127.0.0.1:8080 -> localhost:80"));
    EXPECT_EQ(first.hostId, world.store.hosts[0].id);
    // An empty label field is stored as no label, not as an empty string; the row then uses the
    // summary as its title.
    EXPECT_EQ(first.label, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !card(); }));

    // Refused values, each with its text; the first failing check speaks.
    struct Case {
        // The values are plain strings, as typed, because several of them are not numbers.
        const char* name;
        int type;
        const char* port;
        const char* targetPort;
        const char* targetHost;
        const char* error;
    };
    // Ports just outside 1 to 65535 are tried on both sides, and "80a" shows that a number with
    // trailing letters is not cut to 80. Both clash cases meet the tunnel saved above on 8080. The
    // SOCKS one also has "x" as destination port and an empty host, yet only the clash is
    // reported, since SOCKS has no destination.
    const Case cases[] = {
        {"port 0", 0, "0", "80", "localhost", "Enter a port between 1 and 65535."},
        {"port 65536", 0, "65536", "80", "localhost", "Enter a port between 1 and 65535."},
        {"port 80a", 0, "80a", "80", "localhost", "Enter a port between 1 and 65535."},
        {"destination port", 0, "9000", "x", "localhost", "Enter a destination port between 1 and 65535."},
        {"destination host", 0, "9000", "80", "  ", "Enter a destination host."},
        {"local clash", 0, "8080", "80", "localhost", "Another tunnel already uses port 8080 on this PC."},
        {"SOCKS clash", 2, "8080", "x", "", "Another tunnel already uses port 8080 on this PC."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel->editForward(QString());
        chooseType(c.type);
        setText("PortField", QString::fromLatin1(c.port));
        setText("TargetPortField", QString::fromLatin1(c.targetPort));
        setText("TargetHostField", QString::fromLatin1(c.targetHost));
        await(editor()->save());
        // A refused save leaves the editor open with the reason in it, so it has to be dismissed
        // before the next case.
        EXPECT_EQ(editor()->errorText(), QString::fromLatin1(c.error));
        card()->dismiss();
        ASSERT_TRUE(waitUntil([&] { return !card(); }));
    }
    // Still only the tunnel saved from the defaults: none of the refused values reached the store.
    EXPECT_EQ(world.store.forwards.size(), 1u);

    // A remote tunnel on server port 8080 is allowed next to the local one, and always binds 127.0.0.1.
    panel->editForward(QString());
    field<QCheckBox>("OthersBox")->setChecked(true);
    chooseType(1);
    EXPECT_FALSE(field<QCheckBox>("OthersBox")->isVisible());
    EXPECT_TRUE(field<QLineEdit>("TargetHostField")->isVisible());
    setText("LabelField", QStringLiteral("  api  "));
    // Entry 1 is "db", the second host, which shows that the choice is saved and not just the
    // first host taken.
    field<QComboBox>("HostChoice")->setCurrentIndex(1);
    await(editor()->save());
    ASSERT_EQ(world.store.forwards.size(), 2u);
    const PortForward remote = world.store.forwards[1];
    EXPECT_EQ(remote.type, ForwardType::remote);
    EXPECT_EQ(remote.bindHost, QStringLiteral("127.0.0.1"));
    // The blanks around "  api  " are trimmed before saving.
    EXPECT_EQ(remote.label, QStringLiteral("api"));
    EXPECT_EQ(remote.hostId, world.store.hosts[1].id);

    // Rows: the label or the summary as title, host and summary below; the menu offers Start while stopped.
    ASSERT_TRUE(waitUntil([&] { return panel->list()->rows().size() == 2; }));
    auto* row = qobject_cast<PanelRow*>(panel->list()->rows()[1]);
    EXPECT_EQ(row->title(), QStringLiteral("api"));
    EXPECT_EQ(row->subtitle(), QStringLiteral("db · R remote:8080 -> localhost:80"));
    EXPECT_EQ(qobject_cast<PanelRow*>(panel->list()->rows()[0])->title(), first.summary());
    // Dividers are written as "-", so that one comparison covers the entries, their order and the
    // position of the divider.
    QStringList labels;
    for (const MenuItemSpec& item : panel->menuFor(remote.id))
        labels << (item.divider ? QStringLiteral("-") : item.label);
    EXPECT_EQ(labels, QStringList({QStringLiteral("Edit"), QStringLiteral("Start"), QStringLiteral("-"),
                                   QStringLiteral("Delete")}));

    // Editing keeps the id; a stopped tunnel stays stopped. The SOCKS type hides the destination and saves 0.
    panel->editForward(first.id);
    EXPECT_EQ(editor()->accessibleName(), QStringLiteral("Edit port forward"));
    EXPECT_EQ(field<QLineEdit>("PortField")->text(), QStringLiteral("8080"));
    chooseType(2);
    EXPECT_FALSE(field<QLineEdit>("TargetHostField")->isVisible());
    field<QCheckBox>("OthersBox")->setChecked(true);
    await(editor()->save());
    EXPECT_EQ(world.store.forwards[0].id, first.id);
    EXPECT_EQ(world.store.forwards[0].summary(), QStringLiteral("D SOCKS5 0.0.0.0:8080"));
    // The tunnel had 80 here before, so this shows that the old destination port is cleared and
    // not carried along.
    EXPECT_EQ(world.store.forwards[0].targetPort, 0);
    EXPECT_FALSE(world.forwards.isRunning(first.id));
}

TEST_F(ForwardsTest, TunnelFromThePanelCarriesCurl) {
    if (const QString reason = SshdFixture::skipReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    SshdFixture sshd;
    // The fixture's host carries what is needed to reach its server; only the name is changed
    // before it is stored.
    Host host = sshd.host();
    host.name = QStringLiteral("lab");
    await(world.store.upsertHost(host));

    // A small web server on this computer, reached through the tunnel.
    QTemporaryDir site;
    QFile page(site.filePath(QStringLiteral("hello.txt")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("through the tunnel\n");
    page.close();
    // Chosen before the server starts, because its number has to go on the command line.
    const quint16 webPort = freePort();
    QProcess web;
    web.setWorkingDirectory(site.path());
    web.start(QStringLiteral("python3"),
              {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(webPort),
               QStringLiteral("--bind"), QStringLiteral("127.0.0.1")});
    ASSERT_TRUE(web.waitForStarted());
    // A started process does not yet listen, so connections are tried until one succeeds. Each try
    // uses a new socket and gives up after 100 ms.
    ASSERT_TRUE(waitUntil([&] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, webPort);
        return probe.waitForConnected(100);
    }));

    const quint16 tunnelPort = freePort();
    panel->editForward(QString());
    setText("PortField", QString::number(tunnelPort));
    setText("TargetHostField", QStringLiteral("127.0.0.1"));
    setText("TargetPortField", QString::number(webPort));
    await(editor()->save());
    ASSERT_EQ(world.store.forwards.size(), 1u);
    const QString id = world.store.forwards[0].id;

    ASSERT_TRUE(waitUntil([&] { return panel->list()->rows().size() == 1; }));
    auto* toggle = panel->list()->rows()[0]->findChild<ToggleSwitch*>(QStringLiteral("ForwardSwitch"));
    ASSERT_NE(toggle, nullptr);
    // Saving a new tunnel does not start it; that takes the click on the switch.
    EXPECT_FALSE(toggle->isChecked());
    toggle->click();
    ASSERT_TRUE(waitUntil([&] { return world.forwards.isRunning(id); }, 15000))
        << world.forwards.errorOf(id).value_or(QString()).toStdString();
    // The switch is looked up again on every try instead of reusing `toggle`, so the check does
    // not rely on the row surviving a refresh of the list.
    ASSERT_TRUE(waitUntil([&] {
        auto* t = panel->list()->rows().isEmpty()
                      ? nullptr
                      : panel->list()->rows()[0]->findChild<ToggleSwitch*>(QStringLiteral("ForwardSwitch"));
        return t && t->isChecked();
    }));

    // Running counts from the first step of the start; the listener comes once the SSH connection is up.
    ASSERT_TRUE(waitUntil(
        [&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, tunnelPort);
            return probe.waitForConnected(50);
        },
        15000));
    QProcess curl;
    curl.start(
        QStringLiteral("curl"),
        {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("10"),
         QStringLiteral("http://127.0.0.1:") + QString::number(tunnelPort) + QStringLiteral("/hello.txt")});
    // Polled with waitUntil() instead of blocking in waitForFinished(): the forward service lives
    // in this process and needs its events handled while curl waits for the page.
    ASSERT_TRUE(waitUntil([&] { return curl.state() == QProcess::NotRunning; }, 15000));
    // The extra output gives curl's exit code and the tunnel's state, because an empty answer
    // alone would not tell which side failed.
    EXPECT_EQ(curl.readAllStandardOutput(), QByteArray("through the tunnel\n"))
        << curl.exitCode() << " running " << world.forwards.isRunning(id) << " "
        << world.forwards.errorOf(id).value_or(QString()).toStdString() << " "
        << world.store.forwards[0].summary().toStdString();

    // One connection held open shows in the subtitle while it lasts.
    QTcpSocket held;
    held.connectToHost(QHostAddress::LocalHost, tunnelPort);
    ASSERT_TRUE(held.waitForConnected(2000));
    // The count has to be exactly 1, so the earlier probes and curl's connection must have been
    // counted out again when they closed.
    ASSERT_TRUE(waitUntil([&] {
        auto* row =
            panel->list()->rows().isEmpty() ? nullptr : qobject_cast<PanelRow*>(panel->list()->rows()[0]);
        return row && row->subtitle().endsWith(QStringLiteral(" · 1 open"));
    })) << ForwardsPanel::statusText(world.store.forwards[0], world.store, world.forwards).toStdString();
    // Closes the socket at once, without waiting for a graceful end, before the tunnel is edited.
    held.abort();

    // Editing the running tunnel restarts it with the new settings.
    const quint16 movedPort = freePort();
    panel->editForward(id);
    setText("PortField", QString::number(movedPort));
    await(editor()->save());
    // The service already counts the tunnel as running when the save returns, but its listener may
    // come later, which is why the port is polled next.
    EXPECT_TRUE(world.forwards.isRunning(id));
    ASSERT_TRUE(waitUntil(
        [&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, movedPort);
            return probe.waitForConnected(50);
        },
        15000))
        << "the tunnel listens on its new port";

    // Deleting a running tunnel stops it first, without a question.
    QStringList labels;
    // Collects "Stop" to show that a running tunnel offers it, and triggers Delete from the same
    // list as a click would.
    for (const MenuItemSpec& item : panel->menuFor(id)) {
        if (item.label == QStringLiteral("Stop"))
            labels << item.label;
        if (item.label == QStringLiteral("Delete"))
            item.onTap();
    }
    EXPECT_EQ(labels, QStringList({QStringLiteral("Stop")}));
    EXPECT_EQ(card(), nullptr);
    // Deleting goes on after onTap() has returned, so the store is polled. Once the entry is gone,
    // the tunnel must no longer be running either.
    ASSERT_TRUE(waitUntil([&] { return world.store.forwards.empty(); }));
    EXPECT_FALSE(world.forwards.isRunning(id));
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, movedPort);
    // A refused connection also returns false before the 500 ms are over, so the wait is only the
    // upper limit.
    EXPECT_FALSE(refused.waitForConnected(500)) << "the listener is gone";
    web.kill();
    // Waits for the killed server to end before its QProcess and its working directory are
    // destroyed.
    web.waitForFinished();
}
