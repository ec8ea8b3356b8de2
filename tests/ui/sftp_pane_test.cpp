/*
 * Checks the SFTP pane from its text rules up to whole sessions against a real sshd. The first
 * tests call static functions and need no server; the split test builds a window with an
 * unreachable host; the fixture tests save a host through the editor, open panes on it and work
 * through dialogs. Pane operations return coroutine tasks that wait for a dialog, so a test starts
 * the task, answers the card on top of the overlay and awaits the task last; awaiting first would
 * leave nobody to answer. Results are read twice where it matters: from the pane's own status and
 * listing, and from the server's files through commands run outside SFTP.
 */
#include "sftp/sftp_format.h"
#include "sftp/sftp_list_view.h"
#include "sftp/sftp_pane.h"
#include "sftp/transfer_panel.h"
#include "sftp/transfer_queue.h"
#include "shell/home_shell.h"
#include "shell/host_list_view.h"
#include "shell/hosts_panel.h"
#include "shell/overlay_host.h"
#include "shell/panel_list.h"
#include "shell/panel_row.h"
#include "shell/panel_screens.h"
#include "shell/side_panel_area.h"
#include "shell/snippets_panel.h"
#include "shell/split_divider.h"
#include "shell/tab_layout.h"
#include "shell/title_bar.h"
#include "shell/workspace_commands.h"
#include "shell/workspace_view.h"
#include "ssh/fingerprint.h"
#include "ssh/ssh_pool.h"
#include "storage/app_store.h"
#include "support/sshd_fixture.h"
#include "support/test_support.h"
#include "ui_world.h"
#include "workspace/workspace.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

using namespace brisklane;
using namespace brisklane::test;

namespace {

// The mode is a full POSIX mode in octal, file type bits included: 040755 is a directory and
// 0100644 a regular file. Passing 0755 alone would leave the kind of the entry unsaid.
RemoteEntry entry(const char* name, std::optional<quint32> mode, qint64 size = 0) {
    return RemoteEntry(QStringLiteral("/srv"), QString::fromLatin1(name), size, mode, std::nullopt);
}

// Flattens a menu into plain strings, with "-" for a divider, so that one list comparison checks
// the labels, their order and where the groups are split.
QStringList labelsOf(const std::vector<MenuItemSpec>& items) {
    QStringList out;
    for (const MenuItemSpec& item : items)
        out << (item.divider ? QStringLiteral("-") : item.label);
    return out;
}

// Builds the expected side of a labelsOf() comparison. The literals are read as UTF-8, so a label
// may hold non-ASCII text.
QStringList L(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* item : items)
        out << QString::fromUtf8(item);
    return out;
}

} // namespace

// Units step by 1024 and show one decimal from KB upwards: 1536 / 1024 gives "1.5 KB", while 512
// stays in whole bytes. TB is the largest unit, so 1 << 50 bytes reads "1024.0 TB" and does not
// move on to a further one.
TEST(SftpFormatTest, SizesTimesAndProgress) {
    const std::pair<qint64, const char*> sizes[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1536, "1.5 KB"},
        {3 * 1024 * 1024, "3.0 MB"},
        {1LL << 40, "1.0 TB"},
        {1LL << 50, "1024.0 TB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(sftpformat::size(bytes), QString::fromLatin1(text)) << bytes;
    EXPECT_EQ(sftpformat::time(QDateTime(QDate(2024, 5, 1), QTime(9, 7))),
              QStringLiteral("2024-05-01 09:07"));
    // A missing time gives an empty text. Qt compares a null and an empty QString as equal, so
    // either result passes here.
    EXPECT_EQ(sftpformat::time(std::nullopt), QString());

    // A total of 0 means there is nothing to take a percentage of, which is the case for an empty
    // file as well as for an unknown size.
    struct Case {
        qint64 done, total, elapsedMs;
        const char* expected;
    };
    // Worked through: 512 MB in 1000 ms is 512.0 MB/s, and the 512 MB left need 1 s. With 1 MB of
    // 100 done in 1 s, 99 MB remain at 1 MB/s, so 99 s reads "1m 39s". A full transfer keeps its
    // speed but drops the time left. 2 of 3 rounds to 67%, and at 100 ms the line still ends at
    // the percentage.
    const Case cases[] = {
        {0, 0, 0, "a.bin 0 KB"}, // no size: kilobytes
        {4096, 0, 2000, "a.bin 4 KB"},
        {1, 3, 0, "a.bin 33%"},
        {2, 3, 100, "a.bin 67%"}, // too early for a speed
        {512LL << 20, 1LL << 30, 1000, "a.bin 50% · 512.0 MB of 1.0 GB · 512.0 MB/s · 1s left"},
        {1LL << 20, 100LL << 20, 1000, "a.bin 1% · 1.0 MB of 100.0 MB · 1.0 MB/s · 1m 39s left"},
        {1LL << 30, 1LL << 30, 2000, "a.bin 100% · 1.0 GB of 1.0 GB · 512.0 MB/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // The expected text holds a middle dot, which takes two bytes in UTF-8. Reading it with
        // fromLatin1 would make two characters of it and the comparison would fail.
        EXPECT_EQ(sftpformat::progress(QStringLiteral("a.bin"), c.done, c.total, c.elapsedMs),
                  QString::fromUtf8(c.expected));
    }
}

// The wording follows the number and the kind of the entries: a single folder is named in the
// title and its contents are mentioned, while three plain files are counted and the folder clause
// is left out.
TEST(SftpPaneRulesTest, DeleteQuestionAndPermissionsText) {
    auto [title, message] = SftpPane::deleteQuestion({entry("logs", 040755)});
    EXPECT_EQ(title, QStringLiteral("Delete \"logs\"?"));
    EXPECT_EQ(message,
              QStringLiteral("This permanently deletes it from the server, including folder contents."));
    // The structured bindings above already own the two names, so std::tie assigns the second
    // result to them instead of declaring new ones.
    std::tie(title, message) =
        SftpPane::deleteQuestion({entry("a", 0100644), entry("b", 0100644), entry("c", 0100644)});
    EXPECT_EQ(title, QStringLiteral("Delete 3 items?"));
    EXPECT_EQ(message, QStringLiteral("This permanently deletes them from the server."));
    EXPECT_EQ(SftpPane::octalText(0100755), QStringLiteral("755"));
    // The file type bits are cut off and the rest is padded to three digits, so 0100007 gives
    // "007" and not "7". An entry without a mode falls back to "644", which keeps the permissions
    // prompt filled with something usable.
    EXPECT_EQ(SftpPane::octalText(0100007), QStringLiteral("007"));
    EXPECT_EQ(SftpPane::octalText(std::nullopt), QStringLiteral("644"));
}

// The detail columns leave the name its room: time goes first, then permissions, then size, and nothing that
// is shown overlaps or leaves the row.
TEST(SftpListColumnsTest, DetailColumnsGiveWayToTheName) {
    struct Case {
        int width;
        bool size, permissions, time;
    };
    // The pairs of neighbouring widths pin the exact steps: time needs 497 and is gone at 496,
    // size needs 277 and is gone at 276. Permissions go somewhere between 385 and 300. The narrow
    // widths 190 and 60 check that the name and icon alone still fit the row.
    const Case cases[] = {{900, true, true, true},    {497, true, true, true},    {496, true, true, false},
                          {385, true, true, false},   {300, true, false, false},  {277, true, false, false},
                          {276, false, false, false}, {190, false, false, false}, {60, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const SftpListView::Columns columns = SftpListView::columnsAt(c.width);
        EXPECT_EQ(!columns.size.isEmpty(), c.size);
        EXPECT_EQ(!columns.permissions.isEmpty(), c.permissions);
        EXPECT_EQ(!columns.time.isEmpty(), c.time);
        // The minimum name width is promised while a detail column is shown. Below 277 the size
        // column has gone too, and the name simply takes what is left, so nothing is asked of its
        // width there.
        if (c.size) {
            EXPECT_GE(columns.name.width(), SftpListView::minimumNameWidth);
        }
        // Walks the row from left to right, keeping the right edge of the last visible part.
        // QRect::right() is the last pixel inside the rectangle, so the next part must start
        // strictly after it, and the final edge must be below the row width: at 277 the last
        // usable pixel is 276. A hidden column is an empty rectangle and is skipped.
        int left = columns.icon.right();
        for (const QRect& part : {columns.name, columns.size, columns.permissions, columns.time}) {
            if (part.isEmpty())
                continue;
            EXPECT_GT(part.left(), left) << "overlaps the part before it";
            left = part.right();
        }
        EXPECT_LT(left, c.width);
    }
}

// An SFTP pane split off a terminal, narrowed down: its toolbar buttons stay whole inside the pane and never
// sit under the pane's close button.
TEST(SftpPaneInSplitTest, ToolbarStaysClearOfTheCloseButton) {
    UiWorld world;
    world.showFrame();
    installPanelScreens(world.services(), world.pool);
    auto* shell = new HomeShell(world.services());
    world.frame.setScreen(shell);
    world.controller.setDialogContext(&world.frame.overlay());
    ASSERT_TRUE(waitUntil([&] { return shell->isVisible(); }));
    world.addHost(QStringLiteral("alpha")); // unreachable: the pane shows its error, the toolbar stays
    world.workspace.openTerminal(world.store.hosts[0].id);
    ASSERT_TRUE(world.workspace.split(false, PaneKind::sftp));
    WorkspaceTab& tab = *world.workspace.tabs()[0];
    // After the split the root has two children, the terminal first and the new SFTP pane second.
    // The pane id is the link between the model, the widget found through paneView() and the close
    // button carrying the same id.
    const QString sftpId = tab.root->second->pane->id;
    auto* pane = qobject_cast<SftpPane*>(shell->workspaceView()->paneView(sftpId));
    ASSERT_NE(pane, nullptr);
    TabLayout* layout = shell->workspaceView()->layoutAt(0);
    // The widest case asks for a pane of 400 pixels, so the layout needs clear room beyond that
    // for the terminal and the divider.
    ASSERT_GT(layout->width(), 600);
    for (const int width : {400, 260, 190}) {
        SCOPED_TRACE(width);
        // The ratio is the first child's share of the width without the divider, so the pane on
        // the right gets the remainder. With 1000 pixels to share, a width of 260 gives 1 - 0.26 =
        // 0.74: the terminal takes 740 and the pane 260. The ratio is written straight into the
        // model, so rebuild() has to follow before the widgets take the new sizes.
        tab.root->ratio = 1.0 - double(width) / double(layout->width() - SplitDivider::thickness);
        layout->rebuild();
        QCoreApplication::processEvents();
        // The width comes from a fraction that is turned back into whole pixels, hence the
        // tolerance of 2.
        ASSERT_NEAR(pane->width(), width, 2);
        // Close buttons share one object name across the panes of a split, so the paneId property
        // has to tell which one belongs to the SFTP pane.
        QWidget* close = nullptr;
        for (auto* button : layout->findChildren<QWidget*>(QStringLiteral("ClosePaneButton")))
            if (button->property("paneId").toString() == sftpId)
                close = button;
        ASSERT_NE(close, nullptr);
        // The pane and its toolbar buttons are mapped into the layout's coordinates, as positions
        // relative to different parents cannot be compared. close->geometry() is relative to the
        // button's own parent, so the check below relies on that parent being the layout.
        const QRect paneRect(pane->mapTo(layout, QPoint()), pane->size());
        for (const char* name : {"UpButton", "RefreshButton", "UploadButton", "DownloadButton"}) {
            auto* button = pane->findChild<QWidget*>(QString::fromLatin1(name));
            ASSERT_NE(button, nullptr) << name;
            const QRect at(button->mapTo(layout, QPoint()), button->size());
            EXPECT_TRUE(paneRect.contains(at)) << name;
            EXPECT_FALSE(at.intersects(close->geometry())) << name;
        }
    }
}

namespace {

// The window against a real sshd: the host added in the editor, terminals, snippets and the file browser.
class DailyJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp() also keeps the test body from running, so the bodies can use sshd
        // and shell without a null check. The fixture is created after this test, on machines that
        // can run it.
        if (const QString reason = SshdFixture::skipReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        sshd = std::make_unique<SshdFixture>();
        world.showFrame();
        installPanelScreens(world.services(), world.pool);
        shell = new HomeShell(world.services());
        world.frame.setScreen(shell);
        world.controller.setDialogContext(&world.frame.overlay());
        ASSERT_TRUE(waitUntil([&] { return shell->isVisible(); }));
    }

    // The top card is asked for again at each use and no pointer is kept, since one dialog can
    // replace another or open above it. It is null when no dialog is open.
    OverlayCard* card() { return world.frame.overlay().top(); }
    // Searches the top card alone, by object name and widget type together. That lets different
    // dialogs use the same name, such as SaveButton in both the host editor and the text editor.
    // Gives null when there is no card or no match, so a caller has to wait for the widget or know
    // that it is there.
    template <typename T>
    T* field(const char* name) {
        return card() ? card()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    // Waits for the button first, because a dialog may open some time after the action that asked
    // for it. A failed ASSERT leaves this helper but not the calling test, which goes on to its
    // next line with the failure recorded.
    void click(const char* name) {
        ASSERT_TRUE(waitUntil([&] { return field<QAbstractButton>(name) != nullptr; })) << name;
        QTest::mouseClick(field<QAbstractButton>(name), Qt::LeftButton);
    }
    // Replies to a one-line prompt. setText() replaces what the prompt was filled with, so the
    // answer is the whole new text and not an addition to the proposal.
    void answer(const QString& text) {
        ASSERT_TRUE(waitUntil([&] { return field<QLineEdit>("PromptField") != nullptr; }));
        field<QLineEdit>("PromptField")->setText(text);
        click("OkButton");
    }
    // Adds the fixture's server through the host editor and gives its id.
    QString addHostInEditor() {
        // The fields are used as soon as newHost() returns, so that call has to put the editor on
        // top before it comes back.
        world.controller.screens.newHost();
        field<QLineEdit>("NameField")->setText(QStringLiteral("lab"));
        field<QLineEdit>("HostField")->setText(QStringLiteral("127.0.0.1"));
        field<QLineEdit>("PortField")->setText(QString::number(sshd->port()));
        field<QLineEdit>("UserField")->setText(QString::fromLatin1(SshdFixture::user));
        field<QLineEdit>("PasswordField")->setText(QString::fromLatin1(SshdFixture::password));
        click("SaveButton");
        // Both conditions count: the card closing shows that the editor accepted the input, and
        // the host in the store gives the id to return. ASSERT macros need a void function, so a
        // failure is reported with EXPECT and passed on as an empty id, which the callers assert
        // on.
        EXPECT_TRUE(waitUntil([&] { return !card() && world.store.hosts.size() == 1; }));
        return world.store.hosts.empty() ? QString() : world.store.hosts[0].id;
    }
    // Opens a new tab, which lands at the back with the pane as its single leaf, and returns once
    // the first listing is there. Checking the path together with loading() matters: before the
    // first listing starts, loading() could be false while no folder is known yet. On a timeout
    // the failure is recorded with the pane's error, and the pane is still returned.
    SftpPane* openSftp(const QString& hostId) {
        world.workspace.openSftp(hostId);
        const QString paneId = world.workspace.tabs().back()->root->pane->id;
        auto* pane = qobject_cast<SftpPane*>(shell->workspaceView()->paneView(paneId));
        EXPECT_NE(pane, nullptr);
        if (pane) {
            EXPECT_TRUE(waitUntil([&] { return !pane->loading() && !pane->currentPath().isEmpty(); }, 15000))
                << (pane->error() ? pane->error()->toStdString() : std::string());
        }
        return pane;
    }
    // The result points into the pane's own listing, and null means the name is not listed. It
    // holds until the folder is read again, which a finished task does, so code that needs an
    // entry across tasks copies it.
    const RemoteEntry* find(SftpPane* pane, const QString& name) {
        for (const RemoteEntry& e : pane->entries()) {
            if (e.name() == name)
                return &e;
        }
        return nullptr;
    }
    // Reads the file with cat instead of through the pane, so a mistake in the transfer code
    // cannot hide itself. The bytes are decoded as UTF-8, so tests that need exact bytes use the
    // raw output instead.
    QString remote(const QString& path) {
        return QString::fromUtf8(SshdFixture::run(QStringLiteral("cat"), {path}));
    }

    // Members are destroyed in reverse order, so the window with its connections goes first and
    // the server it talks to goes last.
    std::unique_ptr<SshdFixture> sshd;
    UiWorld world;
    HomeShell* shell = nullptr;
};

} // namespace

TEST_F(DailyJobTest, HostFromTheEditorTerminalsAndSnippets) {
    const QString hostId = addHostInEditor();
    ASSERT_FALSE(hostId.isEmpty());
    EXPECT_EQ(world.store.hosts[0].port, sshd->port());
    // A host saved in the editor has no fingerprint yet. The first connection below fills it, and
    // the end of the test compares a changed key with that value.
    EXPECT_FALSE(world.store.hosts[0].hostKeyFingerprint.has_value());

    world.controller.select(ShellController::hosts);
    auto* hosts = qobject_cast<HostsPanel*>(shell->sidePanel()->currentPanel());
    ASSERT_NE(hosts, nullptr);
    ASSERT_EQ(hosts->list()->model()->rowCount(), 1);
    // Both the panel pointer and this point are used again near the end, after the snippets panel
    // has been selected, so the hosts panel has to live through that switch.
    const QPoint hostRow = hosts->list()->visualRect(hosts->list()->model()->index(0, 0)).center();
    QTest::mouseClick(hosts->list()->viewport(), Qt::LeftButton, {}, hostRow);
    ASSERT_EQ(world.workspace.tabs().size(), 1u);
    TerminalSession* first = world.workspace.focusedTerminal();
    ASSERT_NE(first, nullptr);
    const QString prompt = QString::fromLatin1(SshdFixture::user) + QLatin1Char('@');
    // The shell prompt starts with the user name and "@", so seeing it means that the login went
    // through and a shell is ready for input. That is a stronger sign than the connection state
    // alone.
    ASSERT_TRUE(waitUntil([&] { return first->readTail(4000).contains(prompt); }, 15000))
        << first->readTail(4000).toStdString();
    EXPECT_TRUE(world.store.hostById(hostId)->hostKeyFingerprint.has_value()) << "the first connection pins";

    // A second terminal from the menu; a snippet goes to the focused one, then to all.
    for (const MenuItemSpec& item : hosts->menuFor(hostId)) {
        if (item.label == QStringLiteral("Connect"))
            item.onTap();
    }
    // Connecting to a host that already has a terminal opens another tab and moves the focus to
    // it; the snippet below depends on that focus.
    ASSERT_EQ(world.workspace.tabs().size(), 2u);
    TerminalSession* second = world.workspace.focusedTerminal();
    ASSERT_NE(second, first);
    ASSERT_TRUE(waitUntil([&] { return second->readTail(4000).contains(prompt); }, 15000));

    Snippet snippet;
    snippet.name = QStringLiteral("answer");
    // The arithmetic is left to the remote shell. The terminal echoes the typed command as
    // "snip-$((6*7))", and "snip-42" appears once the shell has run it, so a match proves
    // execution and not mere typing.
    snippet.command = QStringLiteral("echo snip-$((6*7))");
    world.store.snippets.push_back(snippet);
    world.saveStore();
    world.controller.select(ShellController::snippets);
    auto* snippets = qobject_cast<SnippetsPanel*>(shell->sidePanel()->currentPanel());
    ASSERT_NE(snippets, nullptr);
    ASSERT_EQ(snippets->list()->rows().size(), 1);
    QTest::mouseClick(snippets->list()->rows()[0], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return second->readTail(4000).contains(QStringLiteral("snip-42")); }))
        << second->readTail(4000).toStdString();
    // That something does not arrive cannot be waited for, so a short pause gives a wrongly sent
    // snippet time to show up in the first terminal.
    QTest::qWait(200);
    EXPECT_FALSE(first->readTail(4000).contains(QStringLiteral("snip-42")));
    for (const MenuItemSpec& item : snippets->menuFor(snippet.id)) {
        if (item.label == QStringLiteral("Send to all open terminals"))
            item.onTap();
    }
    ASSERT_TRUE(waitUntil([&] { return first->readTail(4000).contains(QStringLiteral("snip-42")); }));
    // The second terminal got the snippet when it had the focus and again with the send to all, so
    // its output holds two results, while the first terminal has one.
    EXPECT_TRUE(waitUntil([&] { return second->readTail(4000).count(QStringLiteral("snip-42")) == 2; }))
        << second->readTail(4000).toStdString();

    // The server's key changes: the next connection refuses it and says both fingerprints.
    const QString pinned = *world.store.hostById(hostId)->hostKeyFingerprint;
    // Closing index 0 twice closes both tabs, because the second tab moves to index 0 once the
    // first is gone. The fingerprint was copied before this, for comparison after the refused
    // connection.
    world.workspace.closeTab(0);
    world.workspace.closeTab(0);
    // The old connections are cut before the keys change. The next click then needs a fresh
    // handshake, which is where the server presents its new key; a connection still open would not
    // show the change.
    sshd->dropConnections();
    sshd->changeHostKeys();
    QTest::mouseClick(hosts->list()->viewport(), Qt::LeftButton, {}, hostRow);
    TerminalSession* third = world.workspace.focusedTerminal();
    ASSERT_TRUE(waitUntil([&] { return third->status() == TermStatus::error; }, 15000));
    // The rows are joined with nothing between them, so a message that wraps at the edge of the
    // terminal is still found as one piece. The first 30 characters of the pinned fingerprint are
    // enough to recognise it.
    QString screen;
    for (int row = 0; row < 10; ++row)
        screen += third->rowText(row);
    EXPECT_TRUE(screen.contains(QStringLiteral("Host key changed!"))) << screen.toStdString();
    EXPECT_TRUE(screen.contains(fingerprintDisplay(pinned).left(30))) << screen.toStdString();
    EXPECT_EQ(*world.store.hostById(hostId)->hostKeyFingerprint, pinned) << "a changed key is never taken";
}

// The close button of a split pane whose terminal is still connected asks before it ends the session.
TEST_F(DailyJobTest, ClosingAConnectedTerminalFromThePaneButtonAsks) {
    const QString hostId = addHostInEditor();
    ASSERT_FALSE(hostId.isEmpty());
    world.workspace.openTerminal(hostId);
    ASSERT_TRUE(world.workspace.split(false));
    const int index = int(world.workspace.tabs().size()) - 1;
    WorkspaceTab& tab = *world.workspace.tabs()[size_t(index)];
    // This reference leads into the tab's split tree and ends with the pane, so the code after the
    // confirmed close looks at tab.root and no longer at second. The id is a copy for finding the
    // button.
    Pane& second = *tab.root->second->pane;
    const QString secondId = second.id;
    ASSERT_TRUE(waitUntil([&] { return second.session->status() == TermStatus::connected; }, 15000));
    // Looks the button up at each use, as the layout may have built new buttons in the meantime.
    // The paneId property separates it from the close button of the other half.
    const auto closeButton = [&]() -> QAbstractButton* {
        for (auto* button : shell->workspaceView()->layoutAt(index)->findChildren<QAbstractButton*>(
                 QStringLiteral("ClosePaneButton")))
            if (button->property("paneId").toString() == secondId)
                return button;
        return nullptr;
    };
    ASSERT_NE(closeButton(), nullptr);
    QTest::mouseClick(closeButton(), Qt::LeftButton);
    // The card is checked right after the click without waiting, so the question has to open
    // within the click itself.
    ASSERT_NE(card(), nullptr) << "a connected session is not closed at once";
    EXPECT_EQ(card()->accessibleName(), QStringLiteral("Close this terminal?"));
    click("CancelButton");
    EXPECT_TRUE(waitUntil([&] { return card() == nullptr; }));
    ASSERT_FALSE(tab.root->isLeaf()) << "Cancel keeps the pane and its session";
    EXPECT_EQ(second.session->status(), TermStatus::connected);

    QTest::mouseClick(closeButton(), Qt::LeftButton);
    click("ConfirmButton");
    // Closing one half of a split leaves the other as the whole tab, so the root turning back into
    // a leaf is the sign that the pane is gone.
    EXPECT_TRUE(waitUntil([&] { return tab.root->isLeaf(); }));
}

// The steps share one folder and build on each other, so their order matters. data.bin is
// uploaded, renamed to logs.bin, packed into bundle.tar.gz and unpacked into bundle/, and that
// folder is then deleted; empty.txt stays empty until the editor step fills it.
TEST_F(DailyJobTest, FileBrowserMovesFilesBothWays) {
    const QString hostId = addHostInEditor();
    ASSERT_FALSE(hostId.isEmpty());
    SftpPane* pane = openSftp(hostId);
    ASSERT_NE(pane, nullptr);
    const QString home = QStringLiteral("/home/") + QString::fromLatin1(SshdFixture::user);
    EXPECT_EQ(pane->currentPath(), home);
    EXPECT_EQ(pane->pathField()->text(), home);

    // A folder of its own for this run.
    const QString folder = QStringLiteral("ui-") + QString::number(QRandomGenerator::global()->generate());
    {
        // newFolder() runs until it needs a name and then waits on the prompt. The prompt is
        // answered while the task is pending, and await() comes last to let the task finish and
        // the listing be read again.
        auto making = pane->newFolder();
        answer(folder);
        await(std::move(making));
    }
    EXPECT_EQ(pane->statusText(), QStringLiteral("Creating folder - done"));
    ASSERT_NE(find(pane, folder), nullptr);
    EXPECT_TRUE(find(pane, folder)->isDir());
    // Typing the path and Enter opens it; a path that does not exist keeps the folder shown.
    pane->pathField()->setText(home + QStringLiteral("/") + folder);
    QTest::keyClick(pane->pathField(), Qt::Key_Return);
    // The key press gives the test no task to await, so the end is read from the pane: the new
    // path must be shown and loading must be over.
    ASSERT_TRUE(waitUntil(
        [&] { return pane->currentPath() == home + QStringLiteral("/") + folder && !pane->loading(); }));
    const QString dir = pane->currentPath();
    EXPECT_EQ(pane->statusText(), QStringLiteral("0 items")) << "the status of the folder left behind goes";
    // A failed open changes the error and nothing else: the label shows the same text as error(),
    // and the path stays at the last folder that could be read. Opening that folder again clears
    // the error.
    await(pane->open(dir + QStringLiteral("/missing")));
    ASSERT_TRUE(pane->error().has_value());
    EXPECT_EQ(*pane->error(), QStringLiteral("SFTP server: No such file"));
    EXPECT_EQ(pane->findChild<QLabel*>(QStringLiteral("SftpError"))->text(), *pane->error());
    EXPECT_EQ(pane->currentPath(), dir);
    await(pane->open(dir));
    EXPECT_FALSE(pane->error().has_value());

    // Upload from a local folder, download back, compare the bytes.
    QTemporaryDir local;
    // The size is 3145745 bytes, an odd number, so a transfer in blocks of a power of two ends
    // with a short one. The fixed seed gives the same pattern in each run. Being over 2 MiB, the
    // same file later serves as the one that the editor refuses.
    QByteArray bytes(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    {
        // The inner scope closes both files before the upload starts. Without that, buffered data
        // could still be missing from the disk. Opening empty.txt for writing is enough to create
        // it with 0 bytes.
        QFile file(local.filePath(QStringLiteral("data.bin")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        QFile empty(local.filePath(QStringLiteral("empty.txt")));
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    QStringList seen;
    // Progress lines are replaced by the final status, so they are collected at each change to be
    // searched afterwards.
    QObject::connect(pane, &SftpPane::stateChanged, pane, [&] { seen << pane->statusText(); });
    await(pane->uploadFiles(
        {local.filePath(QStringLiteral("data.bin")), local.filePath(QStringLiteral("empty.txt"))}));
    EXPECT_EQ(pane->statusText(), QStringLiteral("Uploading 2 file(s) - done"));
    EXPECT_TRUE(seen.contains(QStringLiteral("data.bin 100%")) ||
                std::any_of(seen.begin(), seen.end(),
                            [](const QString& s) { return s.startsWith(QStringLiteral("data.bin 100%")); }));
    EXPECT_TRUE(seen.contains(QStringLiteral("empty.txt 0 KB"))) << "a file of size 0 reports in KB";
    ASSERT_NE(find(pane, QStringLiteral("data.bin")), nullptr);
    EXPECT_EQ(find(pane, QStringLiteral("data.bin"))->size(), bytes.size());

    pane->select(find(pane, QStringLiteral("data.bin"))->path(), false);
    QTemporaryDir back;
    await(pane->download(pane->selected(), back.path()));
    EXPECT_EQ(pane->statusText(), QStringLiteral("Downloading 1 item(s) - done"));
    QFile downloaded(back.filePath(QStringLiteral("data.bin")));
    ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
    // Comparing inside EXPECT_TRUE keeps 3 MiB of bytes out of the failure message, which
    // EXPECT_EQ would try to print.
    EXPECT_TRUE(downloaded.readAll() == bytes);

    // Selection by pointer: a click selects one row, Ctrl-click on the only selected row empties the
    // selection and disables "Download selected"; a click below the rows clears it.
    auto* downloadButton = pane->findChild<QAbstractButton*>(QStringLiteral("DownloadButton"));
    SftpListView* list = pane->listView();
    // Row i of the list shows entry i, so the position in the listing gives the point to click, in
    // the list's own coordinates. A name that is not listed gives the point (0, 0).
    const auto rowOf = [&](const QString& name) {
        for (int i = 0; i < pane->entries().size(); ++i) {
            if (pane->entries()[i].name() == name)
                return list->rowRect(i).center();
        }
        return QPoint();
    };
    QTest::mouseClick(list, Qt::LeftButton, {}, rowOf(QStringLiteral("empty.txt")));
    QTest::mouseClick(list, Qt::LeftButton, Qt::ControlModifier, rowOf(QStringLiteral("data.bin")));
    EXPECT_EQ(pane->selected().size(), 2);
    EXPECT_EQ(pane->statusText(), QStringLiteral("Downloading 1 item(s) - done")) << "the last status stays";
    QTest::mouseClick(list, Qt::LeftButton, {}, rowOf(QStringLiteral("data.bin")));
    EXPECT_EQ(pane->selected().size(), 1);
    EXPECT_TRUE(downloadButton->isEnabled());
    QTest::mouseClick(list, Qt::LeftButton, Qt::ControlModifier, rowOf(QStringLiteral("data.bin")));
    EXPECT_TRUE(pane->selected().isEmpty());
    EXPECT_FALSE(downloadButton->isEnabled());
    pane->selectAll();
    // Two pixels above the bottom edge is below the last row, because this folder holds two files
    // and the list is much taller than that. With enough entries to fill the list, the same point
    // would hit a row.
    QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(10, list->height() - 2));
    EXPECT_TRUE(pane->selected().isEmpty()) << "a click below the rows clears the selection";

    // Rename: the same name runs nothing; another one renames.
    pane->select(find(pane, QStringLiteral("data.bin"))->path(), false);
    {
        auto renaming = pane->rename(*find(pane, QStringLiteral("data.bin")));
        answer(QStringLiteral("data.bin"));
        await(std::move(renaming));
    }
    // The status still speaks of the download, which shows that no rename task ran for the
    // unchanged name.
    EXPECT_EQ(pane->statusText(), QStringLiteral("Downloading 1 item(s) - done"));
    {
        auto renaming = pane->rename(*find(pane, QStringLiteral("data.bin")));
        answer(QStringLiteral("logs.bin"));
        await(std::move(renaming));
    }
    EXPECT_EQ(pane->statusText(), QStringLiteral("Renaming - done"));
    ASSERT_NE(find(pane, QStringLiteral("logs.bin")), nullptr);
    EXPECT_EQ(find(pane, QStringLiteral("data.bin")), nullptr);

    // Compress to .tar.gz, then the archive's menu offers extraction; extract into a folder of its name.
    pane->select(find(pane, QStringLiteral("logs.bin"))->path(), false);
    EXPECT_EQ(labelsOf(pane->itemMenu()),
              L({"Edit", "Download", "-", "Compress to .zip", "Compress to .tar.gz", "-", "Rename",
                 "Duplicate", "Permissions...", "Copy path", "-", "Delete"}));
    {
        auto compressing = pane->compress(pane->selected(), QStringLiteral(".tar.gz"));
        ASSERT_TRUE(waitUntil([&] { return field<QLineEdit>("PromptField") != nullptr; }));
        // The proposal is the entry's name with the chosen extension added, so logs.bin becomes
        // logs.bin.tar.gz. The answer replaces it and has to carry the extension itself.
        EXPECT_EQ(field<QLineEdit>("PromptField")->text(), QStringLiteral("logs.bin.tar.gz"));
        field<QLineEdit>("PromptField")->setText(QStringLiteral("bundle.tar.gz"));
        click("OkButton");
        await(std::move(compressing));
    }
    EXPECT_EQ(pane->statusText(), QStringLiteral("Compressing - done"));
    const RemoteEntry* archive = find(pane, QStringLiteral("bundle.tar.gz"));
    ASSERT_NE(archive, nullptr);
    pane->select(archive->path(), false);
    // An archive gets two more entries than the plain file above. The folder name in the second is
    // the archive's name without .tar.gz, so bundle.tar.gz offers "bundle/".
    EXPECT_EQ(
        labelsOf(pane->itemMenu()),
        L({"Edit", "Download", "-", "Extract here", "Extract to \"bundle/\"", "Compress to .zip",
           "Compress to .tar.gz", "-", "Rename", "Duplicate", "Permissions...", "Copy path", "-", "Delete"}));
    // The flag chooses the destination: false unpacks into a folder named after the archive, true
    // unpacks into the current folder.
    await(pane->extract(*archive, false));
    EXPECT_EQ(pane->statusText(), QStringLiteral("Extracting bundle.tar.gz - done"));
    ASSERT_NE(find(pane, QStringLiteral("logs.bin")), nullptr);
    ASSERT_NE(find(pane, QStringLiteral("bundle")), nullptr)
        << "the archive unpacked into a folder of its name";
    // A copy: the listing is replaced by every task.
    const RemoteEntry folderEntry = *find(pane, QStringLiteral("bundle"));
    ASSERT_TRUE(folderEntry.isDir());
    // cmp prints nothing when two files are the same, so empty output means that the file came
    // through packing and unpacking unchanged.
    EXPECT_EQ(SshdFixture::run(QStringLiteral("cmp"), {dir + QStringLiteral("/logs.bin"),
                                                       folderEntry.path() + QStringLiteral("/logs.bin")}),
              QByteArray());

    // Permissions: pre-filled from the mode; chmod applies the octal answer.
    {
        auto changing = pane->chmod(*find(pane, QStringLiteral("logs.bin")));
        ASSERT_TRUE(waitUntil([&] { return field<QLineEdit>("PromptField") != nullptr; }));
        EXPECT_EQ(field<QLineEdit>("PromptField")->text(), QStringLiteral("644"));
        field<QLineEdit>("PromptField")->setText(QStringLiteral("750"));
        click("OkButton");
        await(std::move(changing));
    }
    // Octal 750 read digit by digit: 7 is rwx for the owner, 5 is r-x for the group and 0 is ---
    // for others. The text comes from the new listing, so it also shows that the folder was read
    // again after the change.
    EXPECT_EQ(find(pane, QStringLiteral("logs.bin"))->permissions(), QStringLiteral("rwxr-x---"));

    // Delete asks first: Cancel keeps the folder, Delete removes it with its contents.
    {
        auto deleting = pane->remove({folderEntry});
        ASSERT_TRUE(waitUntil([&] { return card() != nullptr; }));
        EXPECT_EQ(card()->accessibleName(),
                  QStringLiteral("Delete \"") + folderEntry.name() + QStringLiteral("\"?"));
        click("CancelButton");
        await(std::move(deleting));
    }
    EXPECT_NE(find(pane, folderEntry.name()), nullptr);
    // The second deletion goes through the Delete key, which acts on the selection and needs the
    // pane to have the focus. It returns no task, so the status and the end of loading tell when
    // the listing can be checked.
    pane->select(folderEntry.path(), false);
    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_Delete);
    click("DeleteButton");
    ASSERT_TRUE(waitUntil(
        [&] { return pane->statusText() == QStringLiteral("Deleting - done") && !pane->loading(); }));
    EXPECT_EQ(find(pane, folderEntry.name()), nullptr);

    // Editing a text file: the editor shows it, Save writes the whole text back, blank lines kept.
    {
        auto editing = pane->edit(*find(pane, QStringLiteral("empty.txt")));
        ASSERT_TRUE(waitUntil([&] { return card() && field<QPlainTextEdit>("EditorField"); }));
        EXPECT_EQ(card()->accessibleName(), dir + QStringLiteral("/empty.txt"));
        // The two line breaks at the end are the point of this text: an editor that trims or adds
        // a final line break would write something other than "hello\n\n".
        field<QPlainTextEdit>("EditorField")->setPlainText(QStringLiteral("hello\n\n"));
        click("SaveButton");
        await(std::move(editing));
    }
    EXPECT_EQ(pane->statusText(), QStringLiteral("Saving empty.txt - done"));
    EXPECT_EQ(remote(dir + QStringLiteral("/empty.txt")), QStringLiteral("hello\n\n"));
    // A file past the editor's 2 MiB is refused rather than cut and written back shorter.
    await(pane->edit(*find(pane, QStringLiteral("logs.bin"))));
    EXPECT_EQ(card(), nullptr);
    EXPECT_EQ(pane->statusText(),
              QStringLiteral("Open failed: logs.bin is larger than 2 MiB; download it to edit it."));

    // A folder dropped from the desktop is uploaded with its contents.
    QDir(local.path()).mkpath(QStringLiteral("dropped/inner"));
    {
        QFile nested(local.filePath(QStringLiteral("dropped/inner/note.txt")));
        ASSERT_TRUE(nested.open(QIODevice::WriteOnly));
        nested.write("dropped here\n");
    }
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(local.filePath(QStringLiteral("dropped")))});
    // The drag is made by hand and sent straight to the pane. sendEvent() returns after the
    // handler has run, so isAccepted() already holds the pane's answer. The drop starts an upload
    // without handing out a task, which is why its end is read from the status.
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(pane, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(pane, &drop);
    ASSERT_TRUE(waitUntil([&] { return pane->statusText() == QStringLiteral("Uploading 1 item(s) - done"); }))
        << pane->statusText().toStdString();
    EXPECT_EQ(remote(dir + QStringLiteral("/dropped/inner/note.txt")), QStringLiteral("dropped here\n"));

    // Backspace in the list opens the parent folder.
    pane->listView()->setFocus();
    QTest::keyClick(pane->listView(), Qt::Key_Backspace);
    ASSERT_TRUE(waitUntil([&] { return pane->currentPath() == home && !pane->loading(); }));
    SshdFixture::run(QStringLiteral("rm"), {QStringLiteral("-rf"), dir});
}

TEST_F(DailyJobTest, LargeDownloadKeepsTheWindowResponsiveAndCancels) {
    const QString hostId = addHostInEditor();
    ASSERT_FALSE(hostId.isEmpty());
    SftpPane* pane = openSftp(hostId);
    ASSERT_NE(pane, nullptr);
    const QString name = QStringLiteral("big-") + QString::number(QRandomGenerator::global()->generate());
    const QString path = pane->currentPath() + QLatin1Char('/') + name;
    // truncate makes a sparse file of 1 GiB, quick to create and with hardly any disk used, while
    // a transfer still has to send its full length. It is made behind the pane's back, so the
    // folder is opened again to list it.
    SshdFixture::run(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("1G"), path});
    await(pane->open(pane->currentPath()));
    ASSERT_NE(find(pane, name), nullptr);
    // A copy, because both downloads below use the entry and the listing it comes from can be
    // replaced in between.
    const RemoteEntry big = *find(pane, name);
    QTemporaryDir local;

    // 1 GiB down while a 10 ms timer measures the longest stall of the event loop.
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer ticker;
    // restart() returns the milliseconds since the previous tick. While the event loop is free
    // that is about 10; if something blocks it for 300 ms, the next tick comes late and returns
    // 300, and longest keeps the largest such gap.
    QObject::connect(&ticker, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    QStringList seen;
    QObject::connect(pane, &SftpPane::stateChanged, pane, [&] { seen << pane->statusText(); });
    sinceTick.start();
    ticker.start(10);
    QElapsedTimer took;
    took.start();
    await(pane->download({big}, local.path()));
    ticker.stop();
    EXPECT_EQ(pane->statusText(), QStringLiteral("Downloading 1 item(s) - done"));
    EXPECT_EQ(QFileInfo(local.filePath(name)).size(), 1LL << 30);
    EXPECT_LT(longest, 250) << "longest stall of the window's event loop, ms";
    std::printf("1 GiB download: %lld ms, longest event-loop stall %lld ms\n", took.elapsed(), longest);
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const QString& s) {
        return s.startsWith(name + QStringLiteral(" ")) && s.contains(QStringLiteral("/s"));
    })) << "the progress line shows the speed";
    // The second download goes to the same folder. A file still lying there would bring up the
    // question about a taken name, and nobody answers it here.
    QFile::remove(local.filePath(name));

    // The same download cancelled at its first progress report: no half file is left behind.
    bool cancelled = false;
    // A progress line starts with the file name and a space, which tells it from the summary
    // lines. The flag is set before the click because cancelling can change the state again while
    // this handler is still running. The cancel button is visible during a transfer and hidden
    // again at the end.
    QObject::connect(pane, &SftpPane::stateChanged, pane, [&] {
        if (!cancelled && pane->statusText().startsWith(name + QStringLiteral(" "))) {
            cancelled = true;
            auto* cancel = pane->findChild<QPushButton*>(QStringLiteral("CancelTransferButton"));
            EXPECT_FALSE(cancel->isHidden());
            cancel->click();
        }
    });
    await(pane->download({big}, local.path()));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(pane->statusText(), QStringLiteral("Downloading 1 item(s) - cancelled"));
    EXPECT_FALSE(QFileInfo::exists(local.filePath(name)));
    EXPECT_TRUE(pane->findChild<QPushButton*>(QStringLiteral("CancelTransferButton"))->isHidden());
    SshdFixture::run(QStringLiteral("rm"), {QStringLiteral("-f"), path});
}

// An upload cancelled while it runs leaves no half-written file on the server.
TEST_F(DailyJobTest, ACancelledUploadLeavesNoHalfFile) {
    const QString hostId = addHostInEditor();
    ASSERT_FALSE(hostId.isEmpty());
    SftpPane* pane = openSftp(hostId);
    ASSERT_NE(pane, nullptr);
    QTemporaryDir local;
    const QString name = QStringLiteral("up-") + QString::number(QRandomGenerator::global()->generate());
    QFile big(local.filePath(name));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // resize() sets the length without writing 256 MiB, and the size leaves enough transfer time
    // for the third report to arrive before the upload is done.
    ASSERT_TRUE(big.resize(256LL << 20));
    big.close();

    // Cancelled at the third progress report, when part of the file is on the server.
    bool cancelled = false;
    int reports = 0;
    QObject::connect(pane, &SftpPane::stateChanged, pane, [&] {
        // The counter stands last in the condition, so it moves on progress lines alone: the first
        // two reports raise it to 1 and 2, and the third makes it 3 and cancels. Later reports
        // stop at the flag.
        if (!cancelled && pane->statusText().startsWith(name + QStringLiteral(" ")) && ++reports == 3) {
            cancelled = true;
            pane->findChild<QPushButton*>(QStringLiteral("CancelTransferButton"))->click();
        }
    });
    await(pane->uploadFiles({big.fileName()}));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(pane->statusText(), QStringLiteral("Uploading 1 file(s) - cancelled"));
    const QString remotePath = pane->currentPath() + QLatin1Char('/') + name;
    // The sshd runs on this machine, so a path on the server can be checked directly in the local
    // file system.
    EXPECT_FALSE(QFileInfo::exists(remotePath)) << "the half-written file is still on the server";
    SshdFixture::run(QStringLiteral("rm"), {QStringLiteral("-f"), remotePath});
}

namespace {

// Runs a shell command as the test account, whose files the browser works on.
QByteArray asUser(const QString& command) {
    // runuser switches the account and works for root, so the test process has to run as root. The
    // files made this way belong to the account that the SFTP session logs in as, which can then
    // rename, overwrite and delete them. The command is one string for sh -c, so paths inside it
    // have to be quoted by the caller.
    return SshdFixture::run(QStringLiteral("runuser"),
                            {QStringLiteral("-u"), QString::fromLatin1(SshdFixture::user),
                             QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), command});
}

// For putting a path into a command string, so that spaces or quotes in it are not read by the
// shell.
QString quoted(const QString& path) {
    return SshPool::shQuote(path);
}

} // namespace

// Every operation that lands on a name that is taken asks, and does what the answer says.
TEST_F(DailyJobTest, NamesThatAreTakenAreAskedAbout) {
    const QString hostId = addHostInEditor();
    ASSERT_FALSE(hostId.isEmpty());
    SftpPane* pane = openSftp(hostId);
    ASSERT_NE(pane, nullptr);
    const QString dir = pane->currentPath() + QStringLiteral("/clash-") +
                        QString::number(QRandomGenerator::global()->generate());
    // The starting state that the steps below change in turn: a.txt holds "keep", b.txt "b", x "x"
    // and x.copy "old"; bundle is an empty folder, and bundle.tar.gz holds one a.txt with
    // "packed". The different contents show afterwards which file ended up under a name.
    asUser(QStringLiteral("mkdir %1 && cd %1 && printf keep > a.txt && printf b > b.txt && printf x > x && "
                          "printf old > x.copy && mkdir src && printf packed > src/a.txt && mkdir bundle && "
                          "tar -czf bundle.tar.gz -C src a.txt")
               .arg(quoted(dir)));
    await(pane->open(dir));
    const auto at = [&](const char* name) { return dir + QLatin1Char('/') + QString::fromUtf8(name); };
    // Answers the question about a taken name. It waits for a card marked as that question, so a
    // name prompt that is still closing is not mistaken for it. With the second argument set, the
    // answer is applied to the remaining files of the same task.
    const auto clash = [&](const char* button, bool all = false) {
        ASSERT_TRUE(waitUntil(
            [&] { return card() && card()->property("question").toString() == QStringLiteral("clash"); }));
        if (all)
            field<QCheckBox>("ApplyToAllBox")->setChecked(true);
        click(button);
    };

    // New file over a.txt.
    struct NewFileCase {
        const char* button;
        const char* status;
        const char* aTxt;
        bool second;
    };
    // The cases run in this order on one folder. Skip leaves a.txt alone; Keep both puts the new
    // file beside it as a (2).txt, with the number ahead of the extension; Replace leaves a.txt
    // empty. The second file from the middle case is still there in the last one, so second stays
    // true.
    const NewFileCase newFiles[] = {
        {"SkipButton", "Creating file - skipped", "keep", false},
        {"KeepBothButton", "Creating file - done", "keep", true},
        {"ReplaceButton", "Creating file - done", "", true},
    };
    for (const NewFileCase& c : newFiles) {
        SCOPED_TRACE(c.button);
        auto creating = pane->newFile();
        answer(QStringLiteral("a.txt"));
        clash(c.button);
        await(std::move(creating));
        EXPECT_EQ(pane->statusText(), QString::fromLatin1(c.status));
        EXPECT_EQ(remote(at("a.txt")), QString::fromLatin1(c.aTxt));
        EXPECT_EQ(find(pane, QStringLiteral("a (2).txt")) != nullptr, c.second);
    }

    // Rename b.txt onto a.txt: Skip leaves both, Replace puts b in a's place.
    for (const char* button : {"SkipButton", "ReplaceButton"}) {
        // Skip has to come first, since Replace uses b.txt up: afterwards a.txt holds "b" and the
        // old name is gone.
        auto renaming = pane->rename(*find(pane, QStringLiteral("b.txt")));
        answer(QStringLiteral("a.txt"));
        clash(button);
        await(std::move(renaming));
    }
    EXPECT_EQ(remote(at("a.txt")), QStringLiteral("b"));
    EXPECT_EQ(find(pane, QStringLiteral("b.txt")), nullptr);

    // Duplicate x next to an x.copy: both kept.
    {
        // The copy of x would be called x.copy, which is taken. The number goes ahead of the
        // extension here too, which gives x (2).copy, and the old copy keeps its content.
        auto duplicating = pane->duplicate(*find(pane, QStringLiteral("x")));
        clash("KeepBothButton");
        await(std::move(duplicating));
    }
    EXPECT_EQ(remote(at("x.copy")), QStringLiteral("old"));
    EXPECT_EQ(remote(at("x (2).copy")), QStringLiteral("x"));

    // Upload two files that both exist: one question answers for both.
    QTemporaryDir local;
    for (const char* name : {"a.txt", "x"}) {
        QFile file(local.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("new");
    }
    const QStringList both = {local.filePath(QStringLiteral("a.txt")), local.filePath(QStringLiteral("x"))};
    for (const char* button : {"SkipButton", "ReplaceButton"}) {
        SCOPED_TRACE(button);
        auto uploading = pane->uploadFiles(both);
        clash(button, true);
        // The summary status is awaited before the task. If the answer covered the first file
        // alone, a second question would hold the task up, and this wait then fails with the title
        // of that card instead of leaving await() without an answer.
        ASSERT_TRUE(waitUntil([&] {
            return pane->statusText().startsWith(QStringLiteral("Uploading 2 file(s) - "));
        })) << "a second question came: "
            << (card() ? card()->accessibleName().toStdString() : std::string());
        await(std::move(uploading));
        const bool replaced = QLatin1String(button) == QLatin1String("ReplaceButton");
        EXPECT_EQ(pane->statusText(), replaced ? QStringLiteral("Uploading 2 file(s) - done")
                                               : QStringLiteral("Uploading 2 file(s) - skipped"));
        EXPECT_EQ(remote(at("a.txt")), replaced ? QStringLiteral("new") : QStringLiteral("b"));
        EXPECT_EQ(remote(at("x")), replaced ? QStringLiteral("new") : QStringLiteral("x"));
    }

    // Download x (now "new") into a folder that has an x: kept both on this computer.
    QTemporaryDir back;
    {
        QFile existing(back.filePath(QStringLiteral("x")));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("mine");
    }
    {
        // The same question protects files on this computer. The name x has no extension, so the
        // number goes to its end: the existing x keeps "mine" and the download becomes "x (2)".
        auto downloading = pane->download({*find(pane, QStringLiteral("x"))}, back.path());
        clash("KeepBothButton");
        await(std::move(downloading));
    }
    EXPECT_EQ(readFile(back.filePath(QStringLiteral("x"))), QByteArray("mine"));
    EXPECT_EQ(readFile(back.filePath(QStringLiteral("x (2)"))), QByteArray("new"));

    // Extract here onto a.txt: skipped, nothing left behind. Extract to "bundle/", which exists: both kept.
    const RemoteEntry archive = *find(pane, QStringLiteral("bundle.tar.gz"));
    {
        auto extracting = pane->extract(archive, true);
        clash("SkipButton");
        await(std::move(extracting));
    }
    EXPECT_EQ(pane->statusText(), QStringLiteral("Extracting bundle.tar.gz - skipped"));
    EXPECT_EQ(remote(at("a.txt")), QStringLiteral("new"));
    {
        // The name that clashes now is the folder and not a file in the archive, so Keep both
        // numbers the folder: the content lands in "bundle (2)" and the empty bundle stays.
        auto extracting = pane->extract(archive, false);
        clash("KeepBothButton");
        await(std::move(extracting));
    }
    EXPECT_EQ(pane->statusText(), QStringLiteral("Extracting bundle.tar.gz - done"));
    EXPECT_EQ(remote(at("bundle (2)/a.txt")), QStringLiteral("packed"));
    // ls -A also lists hidden names, and grep -c prints how many of them contain "unpack". grep
    // exits with 1 when it finds no match, which is the good case here, so "|| true" keeps the
    // command from ending as a failure.
    EXPECT_EQ(QString::fromUtf8(asUser(QStringLiteral("ls -A ") + quoted(dir) +
                                       QStringLiteral(" | grep -c unpack || true")))
                  .trimmed(),
              QStringLiteral("0"))
        << "the unpacking folders are gone";
    SshdFixture::run(QStringLiteral("rm"), {QStringLiteral("-rf"), dir});
}

// Open and save in the editor: bytes the user did not change stay as they were; edits are not dropped
// unasked, and the window's menus wait while the editor is open.
TEST_F(DailyJobTest, EditorKeepsTheFilesBytesAndItsEdits) {
    const QString hostId = addHostInEditor();
    ASSERT_FALSE(hostId.isEmpty());
    world.frame.titleBar().enterFullMode(world.services());
    SftpPane* pane = openSftp(hostId);
    ASSERT_NE(pane, nullptr);
    const QString dir = pane->currentPath() + QStringLiteral("/edit-") +
                        QString::number(QRandomGenerator::global()->generate());
    // printf turns the octal codes into bytes: \302\240 is a no-break space in UTF-8, and \351 is
    // an accented e in Latin-1, which is not valid UTF-8 before a line break. crlf.txt has Windows
    // line endings and no final one, so an editor that normalises either would change the file.
    asUser(QStringLiteral("mkdir %1 && cd %1 && printf 'one\\r\\ntwo\\302\\240\\r\\nthree' > crlf.txt && "
                          "printf 'caf\\351\\n' > latin1.txt && chmod 444 crlf.txt")
               .arg(quoted(dir)));
    await(pane->open(dir));
    const QString crlf = dir + QStringLiteral("/crlf.txt");
    // Gives the raw bytes, as decoding would hide the differences that this test is about.
    const auto bytesOf = [](const QString& path) { return SshdFixture::run(QStringLiteral("cat"), {path}); };
    const QByteArray original("one\r\ntwo\xC2\xA0\r\nthree");

    // Unchanged: Ctrl+S writes nothing (the file is read-only, so a write would fail and keep the editor).
    {
        auto editing = pane->edit(*find(pane, QStringLiteral("crlf.txt")));
        ASSERT_TRUE(waitUntil([&] { return card() && field<QPlainTextEdit>("EditorField"); }));
        auto* editor = field<QPlainTextEdit>("EditorField");
        // The text is read from the block because toPlainText() turns a no-break space into a
        // plain one, so the check has to look at the document itself. Three blocks mean that each
        // CRLF counts as a single line break.
        EXPECT_EQ(editor->document()->findBlockByNumber(1).text(), QStringLiteral("two\u00A0"));
        EXPECT_EQ(editor->document()->blockCount(), 3);
        QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
        await(std::move(editing));
        EXPECT_EQ(card(), nullptr);
    }
    EXPECT_EQ(bytesOf(crlf), original);

    // Changed while the file cannot be written: the editor says so and keeps the text; the menus do nothing.
    asUser(QStringLiteral("chmod 644 ") + quoted(crlf));
    // Closing the file alone to writing would not be enough if a save wrote a new file and renamed
    // it into place. With the folder read-only as well, neither way can work.
    asUser(QStringLiteral("chmod 555 ") + quoted(dir) + QStringLiteral(" && chmod 444 ") + quoted(crlf));
    // This task stays pending over the next steps: the failed save, the menu action and the second
    // save all happen in the same open editor, and the await comes after the last one.
    auto editing = pane->edit(*find(pane, QStringLiteral("crlf.txt")));
    ASSERT_TRUE(waitUntil([&] { return card() && field<QPlainTextEdit>("EditorField"); }));
    OverlayCard* editorCard = card();
    auto* editor = field<QPlainTextEdit>("EditorField");
    // A new cursor stands at the start of the document. Moving to the end of the line while
    // keeping the anchor selects "one", and insertText() replaces that selection with "ONE".
    QTextCursor cursor(editor->document());
    cursor.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
    cursor.insertText(QStringLiteral("ONE"));
    click("SaveButton");
    ASSERT_TRUE(waitUntil([&] {
        return field<QLabel>("EditorMessage")->text().startsWith(QStringLiteral("Not saved: "));
    })) << field<QLabel>("EditorMessage")->text().toStdString();
    EXPECT_EQ(card(), editorCard);
    const int tabs = int(world.workspace.tabs().size());
    QAction* closeAction = world.frame.titleBar().action(QStringLiteral("action.closePane"));
    closeAction->trigger();
    // Gives a close that was put off to the event loop the chance to happen, so that the unchanged
    // tab count means something.
    QApplication::processEvents();
    EXPECT_EQ(int(world.workspace.tabs().size()), tabs) << "Close pane under the editor does nothing";
    EXPECT_EQ(card(), editorCard);
    EXPECT_EQ(bytesOf(crlf), original);

    // Writable again: the save goes through with the file's own endings and its untouched no-break space.
    asUser(QStringLiteral("chmod 755 ") + quoted(dir) + QStringLiteral(" && chmod 644 ") + quoted(crlf));
    click("SaveButton");
    await(std::move(editing));
    EXPECT_EQ(card(), nullptr);
    EXPECT_EQ(pane->statusText(), QStringLiteral("Saving crlf.txt - done"));
    // Compared with the original bytes, the three letters that were edited are the whole
    // difference.
    EXPECT_EQ(bytesOf(crlf), QByteArray("ONE\r\ntwo\xC2\xA0\r\nthree"));

    // Escape with edits asks; Discard leaves the file as it was.
    {
        auto again = pane->edit(*find(pane, QStringLiteral("crlf.txt")));
        ASSERT_TRUE(waitUntil([&] { return card() && field<QPlainTextEdit>("EditorField"); }));
        field<QPlainTextEdit>("EditorField")->appendPlainText(QStringLiteral("four"));
        QTest::keyClick(field<QPlainTextEdit>("EditorField"), Qt::Key_Escape);
        // The question comes up as the new top card, so the helpers reach its buttons now and not
        // those of the editor under it. Discard closes both, and the edit task ends.
        ASSERT_TRUE(waitUntil(
            [&] { return card() && card()->property("question").toString() == QStringLiteral("discard"); }));
        click("DiscardButton");
        await(std::move(again));
    }
    EXPECT_EQ(bytesOf(crlf), QByteArray("ONE\r\ntwo\xC2\xA0\r\nthree"));

    // A file that is not UTF-8 opens read-only and says why.
    {
        auto latin = pane->edit(*find(pane, QStringLiteral("latin1.txt")));
        ASSERT_TRUE(waitUntil([&] { return card() && field<QPlainTextEdit>("EditorField"); }));
        EXPECT_TRUE(field<QPlainTextEdit>("EditorField")->isReadOnly());
        EXPECT_TRUE(field<QLabel>("EditorMessage")->text().contains(QStringLiteral("not UTF-8")));
        EXPECT_FALSE(field<QPushButton>("SaveButton")->isEnabled());
        // Nothing could be edited, so Escape closes the editor without the discard question and
        // the task can be awaited at once.
        QTest::keyClick(field<QPlainTextEdit>("EditorField"), Qt::Key_Escape);
        await(std::move(latin));
    }
    EXPECT_EQ(bytesOf(dir + QStringLiteral("/latin1.txt")), QByteArray("caf\xE9\n"));
    SshdFixture::run(QStringLiteral("rm"), {QStringLiteral("-rf"), dir});
}

// Closing a pane with an upload running asks; "Stop and close" stops it and removes the partial file.
TEST_F(DailyJobTest, ClosingAPaneWithATransferRunningAsksAndStopsIt) {
    const QString hostId = addHostInEditor();
    ASSERT_FALSE(hostId.isEmpty());
    SftpPane* pane = openSftp(hostId);
    ASSERT_NE(pane, nullptr);
    const QString name = QStringLiteral("up-") + QString::number(QRandomGenerator::global()->generate());
    const QString target = pane->currentPath() + QLatin1Char('/') + name;
    QTemporaryDir local;
    {
        QFile big(local.filePath(name));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(2LL << 30)); // sparse: quick to make, long to send
    }
    bool finished = false;
    // Wraps the upload so that its end can be seen in a flag without awaiting it, since the test
    // has to act while it runs. The lambda is kept in a variable for a reason: its coroutine
    // reaches the captured flag through the lambda object, which therefore must outlive it.
    auto watch = [&](QCoro::Task<void> task) -> QCoro::Task<void> {
        co_await std::move(task);
        finished = true;
    };
    auto uploading = watch(pane->uploadFiles({local.filePath(name)}));
    // A progress line shows that bytes are moving. Closing the pane before that could find no
    // transfer to ask about.
    ASSERT_TRUE(waitUntil([&] { return pane->statusText().startsWith(name + QLatin1Char(' ')); }, 15000))
        << pane->statusText().toStdString();
    ASSERT_TRUE(pane->transferRunning());

    // No: the pane and its transfer stay.
    auto closing = closeFocusedPane(world.controller, world.workspace);
    ASSERT_TRUE(waitUntil([&] { return card() && field<QPushButton>("ConfirmButton"); }));
    EXPECT_EQ(card()->accessibleName(), QStringLiteral("Stop the running transfer?"));
    click("CancelButton");
    await(std::move(closing));
    ASSERT_EQ(world.workspace.tabs().size(), 1u);
    EXPECT_FALSE(finished);
    EXPECT_TRUE(pane->transferRunning());

    // Yes: the tab goes, the upload stops and its partial file is removed from the server.
    QPointer<SftpPane> watched(pane);
    auto stopping = closeFocusedPane(world.controller, world.workspace);
    click("ConfirmButton");
    await(std::move(stopping));
    EXPECT_TRUE(world.workspace.tabs().empty());
    // The tab goes at once, but the upload still has to notice the stop and clean up on the
    // server, and the widget is deleted separately. Each of these gets a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return finished; }, 15000));
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(target); }, 15000))
        << "the partial upload is removed";
    EXPECT_TRUE(waitUntil([&] { return !watched; }));
}

// Reading the folder again after a task keeps where the user was and what they selected.
TEST_F(DailyJobTest, RefreshKeepsTheScrollPositionAndTheSelection) {
    const QString hostId = addHostInEditor();
    ASSERT_FALSE(hostId.isEmpty());
    SftpPane* pane = openSftp(hostId);
    ASSERT_NE(pane, nullptr);
    const QString dir = pane->currentPath() + QStringLiteral("/many-") +
                        QString::number(QRandomGenerator::global()->generate());
    // seq -w pads the numbers to equal width, so the files are 0001.log to 2000.log. That is
    // enough rows for the list to be scrolled far from both ends.
    asUser(QStringLiteral("mkdir %1 && cd %1 && seq -w 1 2000 | sed 's/$/.log/' | xargs touch")
               .arg(quoted(dir)));
    await(pane->open(dir));
    ASSERT_EQ(pane->entries().size(), 2000);
    auto* bar = pane->findChild<QScrollArea*>()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 1000);
    bar->setValue(bar->maximum() / 2);
    // The scroll value and the path are taken before the task, since the listing they come from is
    // replaced by it.
    const int where = bar->value();
    const QString chosen = pane->entries()[1000].path();
    pane->select(chosen, false);

    // In name order 0000-new comes ahead of 0001.log and the rest, so the new listing moves the
    // files by one place. A selection remembered by row number would end up on a neighbour, which
    // is why the path is compared below.
    auto making = pane->newFolder();
    answer(QStringLiteral("0000-new"));
    await(std::move(making));
    EXPECT_EQ(pane->statusText(), QStringLiteral("Creating folder - done"));
    ASSERT_EQ(pane->entries().size(), 2001);
    EXPECT_EQ(bar->value(), where);
    ASSERT_EQ(pane->selected().size(), 1);
    EXPECT_EQ(pane->selected().first().path(), chosen);

    // Another folder starts at its top, with nothing selected and no status of the folder left behind.
    await(pane->open(RemoteEntry::parentPath(dir)));
    EXPECT_TRUE(pane->selected().isEmpty());
    EXPECT_FALSE(pane->statusText().contains(QStringLiteral("Creating folder")));
    SshdFixture::run(QStringLiteral("rm"), {QStringLiteral("-rf"), dir});
}

// Several files, or a folder's, move through the pane's transfer queue at the limit from the settings; the
// panel shows them, and a failed item is retried from its row.
TEST_F(DailyJobTest, SeveralFilesGoThroughTheQueuePanelWhereAFailedOneIsRetried) {
    const QString hostId = addHostInEditor();
    ASSERT_FALSE(hostId.isEmpty());
    // The limit is changed before the pane is opened, and the new pane's queue is expected to
    // start with it.
    await(world.store.updateSettings([](AppSettings& s) { s.sftpParallelTransfers = 2; }));
    SftpPane* pane = openSftp(hostId);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->queue().limit(), 2);
    EXPECT_FALSE(pane->transferPanel()->isVisible()) << "hidden while the queue is empty";
    const QString dir = pane->currentPath() + QStringLiteral("/queue-") +
                        QString::number(QRandomGenerator::global()->generate());
    asUser(QStringLiteral("mkdir ") + quoted(dir));
    await(pane->open(dir));

    QTemporaryDir local;
    QMap<QString, QByteArray> files; // relative path: bytes
    QRandomGenerator generator(9);
    for (int i = 0; i < 12; ++i) {
        // Sizes run from 0 to 19999 bytes, with contents from a fixed seed, so a failure can be
        // repeated with the same files.
        QByteArray bytes(int(generator.bounded(20000)), Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(generator.bounded(256));
        // Numbers divisible by 3 go one level deeper: f0, f3, f6 and f9 lie in tree/sub, the other
        // eight directly in tree. With loose.txt that makes 13 files, and f4, used below, is at
        // tree/f4.
        files.insert(QStringLiteral("tree/") + (i % 3 == 0 ? QStringLiteral("sub/") : QString()) +
                         QStringLiteral("f%1").arg(i),
                     bytes);
    }
    files.insert(QStringLiteral("loose.txt"), "loose\n");
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QDir(local.path()).mkpath(QFileInfo(local.filePath(it.key())).path());
        writeFile(local.filePath(it.key()), it.value());
    }
    await(pane->uploadPaths(
        {local.filePath(QStringLiteral("tree")), local.filePath(QStringLiteral("loose.txt"))}));
    EXPECT_EQ(pane->statusText(), QStringLiteral("Uploading 2 item(s) - done"));
    EXPECT_TRUE(pane->transferPanel()->isVisible());
    // The status counts the two paths that were given, while the queue holds one item for each
    // file found in them: 12 from the folder and the loose one.
    EXPECT_EQ(pane->queue().items().size(), files.size());
    // The panel shows what moved at most ten times a second.
    EXPECT_TRUE(waitUntil([&] {
        return pane->transferPanel()->summaryText().startsWith(QStringLiteral("13 of 13 done"));
    })) << pane->transferPanel()->summaryText().toStdString();
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        EXPECT_TRUE(asUser(QStringLiteral("cat ") + quoted(dir + QLatin1Char('/') + it.key())) == it.value())
            << it.key().toStdString();

    // The folder back, with one file the server may not read: that one fails, and is retried from its row.
    pane->transferPanel()->clearButton()->click();
    EXPECT_TRUE(pane->queue().items().isEmpty());
    // The SFTP session runs as the file's owner, an ordinary account, so mode 000 stops it from
    // reading this file while the rest of the folder stays readable.
    asUser(QStringLiteral("chmod 000 ") + quoted(dir + QStringLiteral("/tree/f4")));
    QTemporaryDir back;
    await(pane->download({*find(pane, QStringLiteral("tree"))}, back.path()));
    EXPECT_TRUE(pane->statusText().startsWith(QStringLiteral("Downloading 1 item(s) - failed: f4: ")))
        << pane->statusText().toStdString();
    EXPECT_TRUE(waitUntil([&] {
        return pane->transferPanel()->summaryText().contains(QStringLiteral("1 failed"));
    })) << pane->transferPanel()->summaryText().toStdString();
    EXPECT_TRUE(pane->transferPanel()->retryFailedButton()->isVisibleTo(pane->transferPanel()));
    const QList<TransferQueue::Item>& items = pane->queue().items();
    const auto failed = std::find_if(items.begin(), items.end(), [](const TransferQueue::Item& item) {
        return item.state == TransferQueue::State::failed;
    });
    ASSERT_NE(failed, items.end());
    EXPECT_EQ(failed->name, QStringLiteral("f4"));
    // The panel shows the queue's items in their order, so the index in the list is also the row
    // to click. The id is copied as well, because it still finds the item after the retry has
    // changed the queue.
    const int row = int(failed - items.begin());
    const int id = failed->id;
    asUser(QStringLiteral("chmod 644 ") + quoted(dir + QStringLiteral("/tree/f4")));
    TransferListView* list = pane->transferPanel()->list();
    // The file was made readable again just before, so the retry can succeed. Action 1 of this
    // failed row is the one that starts it.
    QTest::mouseClick(list, Qt::LeftButton, {}, list->actionRect(row, 1).center());
    ASSERT_TRUE(waitUntil([&] { return pane->queue().item(id)->state == TransferQueue::State::done; }));
    // Goes through the whole folder again, so it shows both that the retry brought f4 and that its
    // failure did not harm the other files. loose.txt was not part of the download and is left
    // out.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (it.key().startsWith(QStringLiteral("tree/"))) {
            EXPECT_TRUE(readFile(back.filePath(it.key())) == it.value()) << it.key().toStdString();
        }
    }
    SshdFixture::run(QStringLiteral("rm"), {QStringLiteral("-rf"), dir});
}
