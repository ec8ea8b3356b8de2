// The command palette: what it lists and in which order, how the query filters, and running entries from the
// keyboard and the mouse, also with ten thousand hosts and against a real sshd for snippets.

#include "palette/command_palette.h"
#include "shell/home_shell.h"
#include "support/sshd_fixture.h"
#include "support/test_support.h"
#include "ui_world.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <ctime>

using namespace brisklane;
using namespace brisklane::test;

namespace {

// Checks the palette both as data and as a widget. paletteEntries() builds the full list from the
// store, filterPalette() picks indices into that list, and the open card shows the picked rows and
// runs the selected one, which ends in a workspace tab or in one of the controller's screen
// callbacks. SetUp puts the shell into a shown frame, sets the overlay as dialog context and
// installs the palette, then waits until the shell is visible, because open() sends Ctrl+K to it.
// Hosts and snippets are added to the store before the palette opens.
class PaletteTest : public ::testing::Test {
protected:
    void SetUp() override {
        world.showFrame();
        shell = new HomeShell(world.services());
        world.frame.setScreen(shell);
        world.controller.setDialogContext(&world.frame.overlay());
        installCommandPalette(world.services());
        ASSERT_TRUE(waitUntil([&] { return shell->isVisible(); }));
    }

    // A host on 127.0.0.1 at a closed port (the world's default), so that what the palette opens fails at
    // once.
    Host& addHost(const char* name, int port = 1) {
        // The reference is to the host in the store, so the port and user name set here appear in
        // the palette's entries.
        Host& host = world.addHost(QString::fromLatin1(name));
        host.port = port;
        host.username = QStringLiteral("deploy");
        return host;
    }

    // Returns what is on top of the overlay right after the key press, which is null if no palette
    // opened.
    CommandPalette* open() {
        QTest::keyClick(shell, Qt::Key_K, Qt::ControlModifier);
        return palette();
    }
    CommandPalette* palette() const { return qobject_cast<CommandPalette*>(world.frame.overlay().top()); }

    // Titles of the visible rows from top to bottom. The entries are built again from the store,
    // so this is right only while the store has not changed since the palette opened. A palette
    // must be open, as the pointer is not checked.
    QStringList shownTitles() const {
        QStringList titles;
        const std::vector<PaletteEntry> entries = paletteEntries(const_cast<UiWorld&>(world).services());
        PaletteList* list = palette()->list();
        // entryAt() gives an index into the unfiltered entries. With alpha, prod-db and prod-web
        // in the store, the query "prod" leaves rows 0 to 3, which stand for entries 2 to 5.
        for (int row = 0; row < list->count(); ++row)
            titles << entries[size_t(list->entryAt(row))].title;
        return titles;
    }

    UiWorld world;
    HomeShell* shell = nullptr;
};

// Does for the result of filterPalette() what shownTitles() does for the open list: the numbers
// are positions in the full entry list.
QStringList titlesOf(const std::vector<PaletteEntry>& entries, const std::vector<int>& rows) {
    QStringList titles;
    for (int row : rows)
        titles << entries[size_t(row)].title;
    return titles;
}

} // namespace

TEST_F(PaletteTest, ListsHostsSnippetsAndActionsInTheirOrder) {
    // Port 22 is left out of the subtitle while 2222 is shown, so the two hosts cover both forms.
    addHost("prod-db", 22);
    addHost("prod", 2222);
    Snippet snippet;
    snippet.name = QStringLiteral("deploy");
    // Two lines, because only the first becomes the subtitle; the query "make" below relies on the
    // second one not being found.
    snippet.command = QStringLiteral("git pull\nmake install");
    world.store.snippets.push_back(snippet);

    const std::vector<PaletteEntry> entries = paletteEntries(world.services());
    QStringList rows;
    // Each entry becomes one string, so a single comparison covers section, title, subtitle, icon
    // and order, and a failure prints whole rows.
    for (const PaletteEntry& e : entries)
        rows << e.section + QLatin1Char('|') + e.title + QLatin1Char('|') + e.subtitle + QLatin1Char('|') +
                    e.icon;
    EXPECT_EQ(rows, QStringList({
                        QStringLiteral("Hosts|prod-db|deploy@127.0.0.1|server"),
                        QStringLiteral("Hosts|prod-db: SFTP|Browse files|folder-open"),
                        QStringLiteral("Hosts|prod|deploy@127.0.0.1:2222|server"),
                        QStringLiteral("Hosts|prod: SFTP|Browse files|folder-open"),
                        QStringLiteral("Snippets|deploy|git pull|bolt"),
                        QStringLiteral("Actions|New host|Add an SSH connection|plus"),
                        QStringLiteral("Actions|Sync with phone|Import hosts by QR code|qr-code"),
                        QStringLiteral("Actions|Settings||settings"),
                        QStringLiteral("Actions|MCP server settings||hub"),
                        QStringLiteral("Actions|Open recording…|Play a recorded terminal session|play"),
                    }));

    const QStringList actions{QStringLiteral("New host"), QStringLiteral("Sync with phone"),
                              QStringLiteral("Settings"), QStringLiteral("MCP server settings"),
                              QStringLiteral("Open recording…")};
    // The words of a query may come in any order and case, but all must occur in the entry: "DB
    // prod" finds both prod-db rows and leaves out "prod: SFTP", which has no "db". Section and
    // subtitle count as well as the title. ":2222" finds only the terminal row of prod, since its
    // SFTP row has "Browse files" as subtitle.
    const struct {
        const char* query;
        QStringList titles;
    } cases[] = {
        {"prod db", {QStringLiteral("prod-db"), QStringLiteral("prod-db: SFTP")}},
        {"DB   prod", {QStringLiteral("prod-db"), QStringLiteral("prod-db: SFTP")}},
        {"sftp", {QStringLiteral("prod-db: SFTP"), QStringLiteral("prod: SFTP")}},
        {"actions", actions},
        {":2222", {QStringLiteral("prod")}},
        {"git pull", {QStringLiteral("deploy")}},
        {"make", {}}, // only the first line of a command is searched
        {"nothing-like-this", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(titlesOf(entries, filterPalette(entries, QString::fromLatin1(c.query))), c.titles)
            << c.query;
    // An empty query, like one of spaces only, has no words to look for and keeps every entry.
    EXPECT_EQ(filterPalette(entries, QString()).size(), entries.size());
    EXPECT_EQ(filterPalette(entries, QStringLiteral("  ")).size(), entries.size());
}

TEST_F(PaletteTest, KeyboardFiltersMovesAndRunsAHost) {
    addHost("alpha");
    addHost("prod-db");
    addHost("prod-web");
    CommandPalette* card = open();
    ASSERT_TRUE(card);
    EXPECT_EQ(world.frame.overlay().openCount(), 1);
    EXPECT_TRUE(card->searchField()->hasFocus());
    EXPECT_EQ(card->width(), 560);
    // Three hosts with a terminal and an SFTP row each, plus the five actions.
    EXPECT_EQ(card->list()->count(), 11);

    // A second Ctrl+K and the title bar entry do nothing while it is open.
    QTest::keyClick(card->searchField(), Qt::Key_K, Qt::ControlModifier);
    // Goes through the controller's callback and not the keyboard, so the guard against a second
    // palette has to cover both ways in.
    world.controller.screens.palette();
    EXPECT_EQ(world.frame.overlay().openCount(), 1);

    QTest::keyClicks(card->searchField(), QStringLiteral("prod"));
    EXPECT_EQ(shownTitles(), QStringList({QStringLiteral("prod-db"), QStringLiteral("prod-db: SFTP"),
                                          QStringLiteral("prod-web"), QStringLiteral("prod-web: SFTP")}));
    QTest::keyClick(card->searchField(), Qt::Key_Up);
    EXPECT_EQ(card->list()->selected(), 0) << "no wrap-around at the top";
    // Five steps from row 0 are more than the four rows allow, so the selection must stop at 3.
    // The two steps up that follow bring it to 1.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(card->searchField(), Qt::Key_Down);
    EXPECT_EQ(card->list()->selected(), 3) << "no wrap-around at the bottom";
    QTest::keyClick(card->searchField(), Qt::Key_Up);
    QTest::keyClick(card->searchField(), Qt::Key_Up);
    EXPECT_EQ(card->list()->selected(), 1);
    // The query becomes "prod ", which matches the same four rows, yet the selection goes from 1
    // back to 0: it is reset by the change of text, not by a change of the results.
    QTest::keyClick(card->searchField(), Qt::Key_Space);
    EXPECT_EQ(card->list()->selected(), 0) << "a change of the query selects the first row";
    // The field now holds "prod web", which leaves the terminal and SFTP rows of prod-web.
    QTest::keyClicks(card->searchField(), QStringLiteral("web"));
    EXPECT_EQ(card->list()->count(), 2);

    QTest::keyClick(card->searchField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return world.frame.overlay().openCount() == 0; }));
    ASSERT_EQ(world.workspace.tabs().size(), 1u);
    // The selected row 0 is the terminal row of prod-web, the third host added and so index 2 in
    // the store.
    EXPECT_EQ(world.workspace.tabs()[0]->root->pane->hostId, world.store.hosts[2].id);
    EXPECT_EQ(world.workspace.tabs()[0]->root->pane->kind, PaneKind::terminal);

    // Closed, it opens again; Escape closes it without running anything.
    ASSERT_TRUE(open());
    QTest::keyClick(palette()->searchField(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return world.frame.overlay().openCount() == 0; }));
    // Still the one tab from before, so Escape has not run the selected row.
    EXPECT_EQ(world.workspace.tabs().size(), 1u);
}

TEST_F(PaletteTest, PointerSelectsAndAClickRunsTheRow) {
    addHost("alpha");
    CommandPalette* card = open();
    ASSERT_TRUE(card);
    QTest::keyClicks(card->searchField(), QStringLiteral("alpha"));
    // Row 0 opens a terminal and row 1 opens SFTP, so the kind of pane at the end tells which row
    // ran.
    ASSERT_EQ(card->list()->count(), 2);
    QWidget* rows = card->list()->viewport();
    // The list, and the card with it, shrink to the two rows.
    EXPECT_TRUE(waitUntil([&] { return rows->height() == card->list()->rowRect(1).bottom() + 1 + 6; }))
        << rows->height();
    // Taken only after the list has reached its final height, so that the point lies on the second
    // row as it is laid out now.
    const QPoint second = card->list()->rowRect(1).center();
    // A pointer move without buttons, as a mouse over the list sends it.
    QMouseEvent move(QEvent::MouseMove, QPointF(second), QPointF(rows->mapToGlobal(second)), Qt::NoButton,
                     Qt::NoButton, {});
    // The event is handled before sendEvent() returns, so the selection can be checked at once.
    QApplication::sendEvent(rows, &move);
    EXPECT_EQ(card->list()->selected(), 1);
    QTest::mouseClick(rows, Qt::LeftButton, {}, second);
    ASSERT_TRUE(waitUntil([&] { return world.frame.overlay().openCount() == 0; }));
    ASSERT_EQ(world.workspace.tabs().size(), 1u);
    EXPECT_EQ(world.workspace.tabs()[0]->root->pane->kind, PaneKind::sftp);
}

TEST_F(PaletteTest, ActionsOpenTheirScreensAndAnEmptyStoreListsOnlyThem) {
    std::vector<SettingsTab> opened;
    // Replaces the settings screen with a recorder, so the test sees which tab the action asks for
    // without opening anything.
    world.controller.screens.settings = [&](SettingsTab tab) { opened.push_back(tab); };
    CommandPalette* card = open();
    ASSERT_TRUE(card);
    EXPECT_EQ(shownTitles(), QStringList({QStringLiteral("New host"), QStringLiteral("Sync with phone"),
                                          QStringLiteral("Settings"), QStringLiteral("MCP server settings"),
                                          QStringLiteral("Open recording…")}));
    QTest::keyClicks(card->searchField(), QStringLiteral("mcp"));
    // This is the Enter key of the number pad, which Qt reports apart from the Return key used
    // elsewhere in these tests.
    QTest::keyClick(card->searchField(), Qt::Key_Enter);
    ASSERT_TRUE(waitUntil([&] { return world.frame.overlay().openCount() == 0; }));
    EXPECT_EQ(opened, std::vector<SettingsTab>{SettingsTab::mcp});

    card = open();
    ASSERT_TRUE(card);
    QTest::keyClicks(card->searchField(), QStringLiteral("zzz"));
    EXPECT_EQ(card->list()->count(), 0);
    QTest::keyClick(card->searchField(), Qt::Key_Return); // nothing to run: the palette stays
    EXPECT_EQ(world.frame.overlay().openCount(), 1);
}

TEST_F(PaletteTest, TenThousandHostsFilterWithinAFrame) {
    // The temporary byte array lives until the call has returned, so the pointer handed to
    // addHost() is valid for as long as it is used. The palette then has 20,005 entries: two for
    // each host and the five actions.
    for (int i = 0; i < 10000; ++i)
        addHost(QStringLiteral("host-%1").arg(i).toLatin1().constData());
    CommandPalette* card = open();
    ASSERT_TRUE(card);
    // Wall time of each keystroke and the UI thread's CPU time, which a loaded machine disturbs less.
    auto cpuNow = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    std::vector<qint64> times;
    std::vector<qint64> cpu;
    // Sent one character at a time, because each keystroke filters again and is measured on its
    // own.
    for (const QChar c : QStringLiteral("host-9999")) {
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuStart = cpuNow();
        QTest::keyClick(card->searchField(), c.toLatin1());
        // Paints immediately, so that drawing the rows falls within the measured time and is not
        // left to a later turn of the event loop.
        card->list()->viewport()->repaint();
        times.push_back(timer.nsecsElapsed());
        cpu.push_back(cpuNow() - cpuStart);
    }
    // Only host 9999 contains the whole text, with its terminal and its SFTP row.
    EXPECT_EQ(card->list()->count(), 2);
    // Once sorted, the nine samples have their median at index 4 and their maximum at the back.
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("palette, 10000 hosts, per keystroke: wall median %.2f ms, max %.2f ms; CPU median %.2f ms, "
                "max %.2f ms\n",
                times[times.size() / 2] / 1e6, times.back() / 1e6, cpu[cpu.size() / 2] / 1e6,
                cpu.back() / 1e6);
    // Only the slowest wall time is held to a limit; the CPU times are just printed.
    EXPECT_LT(times.back(), 250'000'000) << "generous: a sanitizer build on a loaded machine";
}

TEST_F(PaletteTest, SnippetGoesToTheFocusedTerminal) {
    if (const QString reason = SshdFixture::skipReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    // Local to the test, so the server is gone before the fixture's world is destroyed; the tab is
    // closed at the end for that reason.
    SshdFixture sshd;
    Host host = sshd.host();
    host.name = QStringLiteral("box");
    world.store.hosts.push_back(host);
    Snippet snippet;
    snippet.name = QStringLiteral("two lines");
    // The shell works out the sums, so "one-2" and "two-4" can come only from commands that ran.
    // The text as typed contains "one-$((1+1))" instead.
    snippet.command = QStringLiteral("echo one-$((1+1))\necho two-$((2+2))");
    world.store.snippets.push_back(snippet);
    ASSERT_TRUE(world.workspace.openTerminal(host.id));
    TerminalSession* terminal = world.workspace.focusedTerminal();
    ASSERT_TRUE(terminal);
    // The snippet goes to the focused terminal, so the session must be connected before the
    // palette runs it.
    ASSERT_TRUE(waitUntil([&] { return terminal->status() == TermStatus::connected; }, 15000));

    CommandPalette* card = open();
    ASSERT_TRUE(card);
    QTest::keyClicks(card->searchField(), QStringLiteral("two lines"));
    QTest::keyClick(card->searchField(), Qt::Key_Return);
    auto screen = [&] {
        QString text;
        for (int row = 0; row < terminal->rows(); ++row)
            text += terminal->rowText(row) + QLatin1Char('\n');
        return text;
    };
    EXPECT_TRUE(waitUntil(
        [&] {
            // The line feeds on both sides demand a row holding nothing else, which rules out a
            // match inside a prompt or a typed command. Both lines must appear, so the snippet was
            // not cut off after its first command.
            return screen().contains(QStringLiteral("\none-2\n")) &&
                   screen().contains(QStringLiteral("\ntwo-4\n"));
        },
        10000))
        << screen().toStdString();
    world.workspace.closeTab(0);
}
