/*
 * Drives a terminal view the way a user and a remote host would, then checks the painted pixels,
 * the selection, the scroll position, the clipboard and the window title. Output bytes go straight
 * into a session's receiveOutput, the view paints the resulting screen, and mouse and key events
 * sent through QTest travel the other way. The fixture tests share one 80 by 24 view; the shell
 * tests build a whole window with a workspace, where focus, shortcuts and pane splitting come into
 * play; the last test looks up glyphs without any view. Painting and resizing are deferred to the
 * event loop, so a check must come after feed(), a flush with processEvents(), or waitUntil().
 */
#include "shell/home_shell.h"
#include "shell/overlay_host.h"
#include "shell/split_divider.h"
#include "shell/tab_layout.h"
#include "shell/workspace_view.h"
#include "support/test_support.h"
#include "terminal/terminal_colors.h"
#include "terminal/terminal_glyph_cache.h"
#include "terminal/terminal_pane.h"
#include "terminal/terminal_view.h"
#include "theme/theme.h"
#include "ui_world.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPaintEvent>
#include <QSignalSpy>

#include <cmath>

using namespace brisklane;
using namespace brisklane::test;

namespace {

// Records the regions the view paints.
class PaintLog : public QObject {
public:
    // Qt drops an event filter when the filter object is destroyed, so a log that is a local of a
    // test needs no clean-up. Paints from before its construction are not in it.
    explicit PaintLog(QWidget* widget) { widget->installEventFilter(this); }
    QList<QRegion> regions;

protected:
    // Runs before the widget handles the event. Returning false passes the event on, so the widget
    // still paints as usual while it is being watched.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            regions << static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

// Gives each test a visible, focused view of exactly 80 by 24 cells over its own session. The
// tests rely on those numbers: scrollback counts, page steps and row indexes are worked out from
// 24 rows.
class TerminalViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        world.addHost(QStringLiteral("alpha"));
        session = std::make_unique<TerminalSession>(world.store.hosts[0].id, world.pool, world.store);
        view = std::make_unique<TerminalView>(*session, world.store);
        view->resize(12 + 80 * 1, 400); // replaced below once the cell size is known
        // The padding lies on both sides of the grid, so it is added twice; what remains divides
        // evenly into 80 columns and 24 rows. The first resize cannot do this, as it does not use
        // the cell size.
        view->resize(2 * TerminalView::padding + 80 * view->cellSize().width(),
                     2 * TerminalView::padding + 24 * view->cellSize().height());
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // The grid reaches the session on a later turn of the event loop, so the size has to be
        // waited for. Without this a test could feed output into a grid of another size.
        ASSERT_TRUE(waitUntil([&] { return session->columns() == 80 && session->rows() == 24; }));
        view->activateWindow();
        view->setFocus();
        // The cursor is painted differently without the focus, so tests that look at it need the
        // focus settled here.
        ASSERT_TRUE(waitUntil([&] { return view->hasFocus(); }));
    }

    // Hands bytes to the session as if the host had sent them, then flushes the frame and lets the
    // paint event run, so the widget is up to date on return. A string literal passed here ends at
    // its first zero byte.
    void feed(const QByteArray& bytes) {
        session->receiveOutput(bytes);
        view->flushFrame();
        QCoreApplication::processEvents();
    }
    QImage image() { return view->grab().toImage(); }
    // The area of a cell in view coordinates, used both to aim the mouse and to pick pixels.
    // QRect's right() and bottom() are the last pixels inside the cell, not one past it.
    QRect cellRect(int column, int row) const {
        return QRect(view->cellOrigin(column, row), view->cellSize());
    }
    // Whether any pixel of the cell has exactly this colour.
    bool cellHas(const QImage& shot, int column, int row, const QColor& colour) const {
        // Both loops include right() and bottom(), as these still belong to the cell. The match is
        // exact, so smoothed glyph edges do not count: a letter is found through a pixel it covers
        // fully.
        const QRect r = cellRect(column, row);
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (shot.pixelColor(x, y).rgb() == colour.rgb())
                    return true;
        return false;
    }
    // Samples one pixel in from the top left corner, where the cell's background shows rather than
    // the strokes of its letter.
    QColor cellCorner(const QImage& shot, int column, int row) const {
        return shot.pixelColor(cellRect(column, row).topLeft() + QPoint(1, 1));
    }
    const TerminalColors& colours() const { return TerminalColors::of(Theme::instance().current().isDark()); }
    // A plain click goes first because a real double click delivers a press and a release before
    // its double-click event. A caller that clicked shortly before must wait out the double-click
    // interval, or this click may count as part of the earlier series.
    void doubleClick(int column, int row) {
        const QPoint at = cellRect(column, row).center();
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view.get(), Qt::LeftButton, {}, at);
    }

    // Members are destroyed in reverse order: the view goes before the session it was built on,
    // and both go before the world whose store and pool they were given. Keep this order.
    UiWorld world;
    std::unique_ptr<TerminalSession> session;
    std::unique_ptr<TerminalView> view;
};

} // namespace

TEST_F(TerminalViewTest, GridFollowsTheSizeAndTheFontSettings) {
    EXPECT_EQ(session->columns(), 80);
    EXPECT_EQ(session->rows(), 24);
    // 14 * 1.2 is 16.8, rounded to 17 whole pixels.
    EXPECT_EQ(view->cellSize().height(), 17) << "a line is 1.2 times the 14 of the font size";
    EXPECT_TRUE(QFontInfo(view->terminalFont()).fixedPitch())
        << "a missing family falls back to a fixed font";

    // A passing size within one turn of the event loop (a layout placing the view) never reaches the session.
    QSignalSpy resized(session.get(), &TerminalSession::screenChanged);
    const QSize full = view->size();
    view->resize(40, 30);
    // Ten cells wider and four cells lower than the starting size, so 80 + 10 = 90 columns and 24
    // - 4 = 20 rows.
    view->resize(full.width() + 10 * view->cellSize().width(), full.height() - 4 * view->cellSize().height());
    // No event has been processed since the resize, so the session still has its old grid.
    EXPECT_EQ(session->columns(), 80);
    ASSERT_TRUE(waitUntil([&] { return session->columns() == 90; }));
    EXPECT_EQ(session->rows(), 20);
    // One signal for two resizes: the 40 by 30 size was skipped, not passed on and then corrected.
    EXPECT_EQ(resized.count(), 1);

    const QSize before = view->cellSize();
    // A changed font size keeps the widget's size and changes the grid instead. The line height
    // becomes 20 * 1.2 = 24, and the 20 rows of 17 pixels, 340 in all, now hold 14 full rows; the
    // rest of the division is dropped.
    await(world.store.updateSettings([](AppSettings& s) { s.terminalFontSize = 20; }));
    EXPECT_EQ(view->cellSize().height(), 24);
    EXPECT_GT(view->cellSize().width(), before.width());
    ASSERT_TRUE(
        waitUntil([&] { return session->rows() == (view->height() - 12) / view->cellSize().height(); }));
    EXPECT_EQ(session->columns(), (view->width() - 12) / view->cellSize().width());
    EXPECT_EQ(session->rows(), (view->height() - 12) / view->cellSize().height());
}

TEST_F(TerminalViewTest, PaintsColoursCursorAndThemes) {
    // On row 0 the red word takes columns 0 to 2, the two green blanks 4 and 5, the inverse word 7
    // to 9 and the X column 11. The prompt on row 1 fills two cells, which leaves the cursor at
    // column 2.
    feed("\x1B[31mRED\x1B[0m \x1B[42m  \x1B[0m \x1B[7mINV\x1B[0m \x1B[38;2;1;2;3;48;5;21mX\x1B[0m\r\n> ");
    QImage shot = image();
    const TerminalColors& dark = TerminalColors::of(true);
    // Nothing was written to row 3, so it shows the plain background.
    EXPECT_EQ(cellCorner(shot, 0, 3).rgb(), dark.background.rgb());
    EXPECT_TRUE(cellHas(shot, 0, 0, dark.ansi[1])) << "red text";
    EXPECT_EQ(cellCorner(shot, 4, 0).rgb(), dark.ansi[2].rgb()) << "green background";
    EXPECT_EQ(cellCorner(shot, 7, 0).rgb(), dark.foreground.rgb()) << "inverse";
    // In the 256-colour palette the 6 by 6 by 6 cube starts at 16; 21 - 16 = 5 means no red, no
    // green and the highest step of blue.
    EXPECT_EQ(cellCorner(shot, 11, 0).rgb(), QColor(0, 0, 255).rgb()) << "256-colour background (index 21)";
    EXPECT_EQ(cellCorner(shot, 2, 1).rgb(), dark.cursor.rgb()) << "block cursor after the prompt";

    // No output is fed after the switch, so the rows already on the screen have to be painted
    // again with the light palette: colours given by number must follow the theme.
    world.store.settings.themeMode = ThemeMode::light;
    world.applyTheme();
    view->flushFrame();
    shot = image();
    const TerminalColors& light = TerminalColors::of(false);
    EXPECT_EQ(cellCorner(shot, 0, 3).rgb(), QColor(Qt::white).rgb());
    EXPECT_TRUE(cellHas(shot, 0, 0, light.ansi[1]));
    EXPECT_EQ(cellCorner(shot, 2, 1).rgb(), light.cursor.rgb());

    view->clearFocus();
    QCoreApplication::processEvents();
    shot = image();
    // An outline has the cursor colour on the edge of the cell and the background in its middle,
    // so two pixels tell it from the filled block checked above.
    EXPECT_EQ(shot.pixelColor(cellRect(2, 1).topLeft()).rgb(), light.cursor.rgb())
        << "outline cursor when not focused";
    EXPECT_EQ(shot.pixelColor(cellRect(2, 1).center()).rgb(), light.background.rgb());
}

TEST_F(TerminalViewTest, PaintsOnlyDamagedRowsAtMostOncePerFrame) {
    feed("one\r\ntwo\r\nthree");
    // Installed after the first feed, so the paint of the three lines is not counted.
    PaintLog log(view.get());
    // The digit lands behind "three" and the cursor moves along the same row, so the damage is a
    // single row high.
    feed("3");
    ASSERT_EQ(log.regions.size(), 1);
    EXPECT_EQ(log.regions[0].boundingRect().height(), view->cellSize().height())
        << "only the cursor's row is painted again";

    // A flood of small chunks: the engine takes every byte at once, painting keeps to the frame rate.
    const int framesBefore = view->framesPainted();
    QElapsedTimer clock;
    clock.start();
    QByteArray line("build/output/file_000.o: compiled in 42 ms\r\n");
    int chunks = 0;
    while (clock.elapsed() < 300) {
        // Calls the session directly instead of feed(), because feed() flushes a frame for each
        // chunk and would hide the view's own frame limit.
        session->receiveOutput(line);
        ++chunks;
        QCoreApplication::processEvents();
    }
    const qint64 elapsed = clock.elapsed();
    view->flushFrame();
    QCoreApplication::processEvents();
    const int frames = view->framesPainted() - framesBefore;
    EXPECT_GT(chunks, 200);
    // The quotient is rounded down and the flush after the loop can add a frame, so a few frames
    // are allowed on top. The count of more than 200 chunks shows that there was far more output
    // than frames.
    EXPECT_LE(frames, elapsed / TerminalView::frameIntervalMs + 3) << chunks << " chunks";
    EXPECT_GE(frames, 2);
    // The line ends with a line break, so the cursor stands on an empty last row and the newest
    // text is on the row above, rows() - 2 counted from zero.
    EXPECT_EQ(session->rowText(session->rows() - 2), QString::fromLatin1(line).trimmed())
        << "the screen is up to date after the last frame";
}

TEST_F(TerminalViewTest, SelectsByDragWordAndLineAndCopies) {
    feed("hello world/path.txt (x)\r\nsecond line");
    QApplication::clipboard()->setText(QStringLiteral("before"));

    // The drag starts near the left edge of cell 0 and ends on the last pixel column of cell 4, so
    // it spans the five letters whole.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, cellRect(0, 0).topLeft() + QPoint(1, 2));
    QTest::mouseMove(view.get(), cellRect(4, 0).topRight() + QPoint(0, 2));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, cellRect(4, 0).topRight() + QPoint(0, 2));
    EXPECT_EQ(view->selectedText(), QStringLiteral("hello"));
    const QColor selectedBackground = cellCorner(image(), 2, 0);
    EXPECT_NE(selectedBackground.rgb(), colours().background.rgb()) << "the selection is painted";

    // Waits until the clicks so far can no longer combine with the next ones; otherwise a double
    // click could be taken for a later click of the same series.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    // Column 8 is the "r" of "world", which starts at column 6. The slash and the dot belong to
    // the word, the blanks on both sides end it.
    doubleClick(8, 0);
    EXPECT_EQ(view->selectedText(), QStringLiteral("world/path.txt")) << "a word runs to the delimiters";
    // Follows the double click at the same cell without a wait, which makes it the third click of
    // the series.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, cellRect(8, 0).center());
    EXPECT_EQ(view->selectedText(), QStringLiteral("hello world/path.txt (x)")) << "a triple click: the line";

    QTest::qWait(QApplication::doubleClickInterval() + 50);
    doubleClick(2, 1);
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("second"));
    EXPECT_FALSE(view->hasSelection()) << "copy clears the selection";

    // With no selection there is no text to copy, and replacing the clipboard with an empty string
    // would lose what the user copied before.
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("second"))
        << "nothing selected: clipboard kept";
}

TEST_F(TerminalViewTest, SelectionStaysOnItsTextWhileOutputScrolls) {
    feed("keep me\r\n");
    // Selects the first four characters while they are on row 0. Thirty more lines make 32 with
    // the cursor's, so 8 of them leave the 24-row screen, "keep me" among them. The selection must
    // therefore follow its line into the scrollback rather than stay at a screen row.
    view->selectScreen(0, 0, 0, 4);
    for (int i = 0; i < 30; ++i)
        feed("filler " + QByteArray::number(i) + "\r\n");
    EXPECT_EQ(view->selectedText(), QStringLiteral("keep"));
}

TEST_F(TerminalViewTest, ScrollbackByWheelAndShiftPageKeepsItsPlace) {
    for (int i = 0; i < 100; ++i)
        feed("line " + QByteArray::number(i) + "\r\n");
    // 100 lines and the empty one with the cursor make 101; 24 of them fit on the screen and 77 do
    // not.
    ASSERT_EQ(session->scrollbackLines(), 77);
    // An angle delta of 120 is one notch of a common mouse wheel, which moves the view by three
    // lines. sendEvent does not take ownership, so the same event can be sent again further down.
    QWheelEvent wheel(QPointF(50, 50), view->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, 120), Qt::NoButton,
                      {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.get(), &wheel);
    EXPECT_EQ(view->scrollOffset(), 3);
    QTest::keyClick(view.get(), Qt::Key_PageUp, Qt::ShiftModifier);
    // A page is 23 lines, one less than the screen, so one line stays visible as a link between
    // two pages.
    EXPECT_EQ(view->scrollOffset(), 3 + 23);
    const QImage before = image();
    feed("new output\r\n");
    // The offset counts from the bottom. One more line below raises it from 26 to 27 while the
    // same lines stay in view, which the equal images confirm.
    EXPECT_EQ(view->scrollOffset(), 27) << "the view stays on the lines it shows";
    EXPECT_EQ(image(), before);
    QTest::keyClick(view.get(), Qt::Key_PageDown, Qt::ShiftModifier);
    // 27 - 23 = 4, the same page step back down.
    EXPECT_EQ(view->scrollOffset(), 4);
    QTest::keyClick(view.get(), Qt::Key_A);
    EXPECT_EQ(view->scrollOffset(), 0) << "typing goes back to the bottom";
    // Ten pages would be 230 lines, far more than the scrollback holds.
    for (int i = 0; i < 10; ++i)
        QTest::keyClick(view.get(), Qt::Key_PageUp, Qt::ShiftModifier);
    EXPECT_EQ(view->scrollOffset(), session->scrollbackLines()) << "clamped at the oldest line";

    feed("\x1B[?1049h");
    EXPECT_EQ(view->scrollOffset(), 0) << "a full-screen program is shown, not the scrollback";
    QTest::keyClick(view.get(), Qt::Key_PageUp, Qt::ShiftModifier);
    QApplication::sendEvent(view.get(), &wheel);
    EXPECT_EQ(view->scrollOffset(), 0) << "the alternate screen has no scrollback";
    // Leaves the alternate screen so that the calls below act on the normal screen and its
    // scrollback.
    feed("\x1B[?1049l");

    view->clearScrollback();
    EXPECT_EQ(session->scrollbackLines(), 0);
    EXPECT_EQ(view->scrollOffset(), 0);
}

TEST_F(TerminalViewTest, SearchFindsHitsInTheScrollbackAndPaintsThem) {
    for (int i = 0; i < 60; ++i)
        feed(i % 20 == 5 ? "a NEEDLE here and needle there\r\n" : "hay " + QByteArray::number(i) + "\r\n");
    QTest::keyClick(view.get(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(view->searchOpen());
    EXPECT_TRUE(view->searchField()->hasFocus());
    QTest::keyClicks(view->searchField(), QStringLiteral("needle"));
    EXPECT_EQ(view->searchHitCount(), 6);
    EXPECT_EQ(view->currentSearchHit(), 5) << "the newest hit first";

    // Line 45 is on the screen (lines 37-60 shown): its second hit is current.
    QImage shot = image();
    const int row45 = 45 - (60 - 23);
    EXPECT_EQ(cellCorner(shot, 2, row45).rgb(), colours().searchHit.rgb());
    EXPECT_EQ(cellCorner(shot, 18, row45).rgb(), colours().currentSearchHit.rgb());

    QTest::keyClick(view->searchField(), Qt::Key_Return);
    QTest::keyClick(view->searchField(), Qt::Key_Return);
    QTest::keyClick(view->searchField(), Qt::Key_Return);
    EXPECT_EQ(view->currentSearchHit(), 2);
    EXPECT_GT(view->scrollOffset(), 0) << "an older hit is scrolled into view";
    QTest::keyClick(view->searchField(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(view->currentSearchHit(), 3);

    // Closing the search drops the hits as well and hands the focus back, so the next keys go to
    // the terminal and not to a hidden field.
    QTest::keyClick(view->searchField(), Qt::Key_Escape);
    EXPECT_FALSE(view->searchOpen());
    EXPECT_EQ(view->searchHitCount(), 0);
    EXPECT_TRUE(view->hasFocus());
}

TEST_F(TerminalViewTest, RemoteTitleIsSanitised) {
    QSignalSpy titles(view.get(), &TerminalView::remoteTitleChanged);
    // The literal is split because a hex escape takes as many hex digits as follow: the "e" of
    // "evil" would otherwise become part of the last byte.
    feed("\x1B]0;build \xE2\x80\xAE"
         "evil\x07");
    ASSERT_EQ(titles.count(), 1);
    EXPECT_EQ(view->remoteTitle(), QStringLiteral("build evil")) << "the bidirectional override is removed";

    // Pairs of UTF-8 text before and after cleaning. Runs of blanks and tabs shrink to one space
    // and the ends are trimmed; a zero-width space and a line separator vanish without leaving a
    // space; accented letters and symbols stay.
    const struct {
        const char* raw;
        const char* shown;
    } cases[] = {
        {"  spaced \t out  ", "spaced out"},
        {"zero\xE2\x80\x8Bwidth", "zerowidth"},
        {"line\xE2\x80\xA8sep", "linesep"},
        {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerminalView::sanitisedTitle(QString::fromUtf8(c.raw)), QString::fromUtf8(c.shown))
            << c.raw;
    // Long titles are cut to 120 characters, which bounds what a remote program can put in the
    // window title.
    EXPECT_EQ(TerminalView::sanitisedTitle(QString(500, QLatin1Char('x'))).size(), 120);
}

TEST_F(TerminalViewTest, MouseReportingLetsShiftSelectAndOpenTheMenu) {
    QSignalSpy menus(view.get(), &TerminalView::contextMenuRequested);
    QSignalSpy presses(view.get(), &TerminalView::pressed);
    // Mode 1000 turns on the reporting of button presses and releases, mode 1006 selects the SGR
    // form of the reports. From here on plain mouse buttons belong to the program.
    feed("some text\x1B[?1000h\x1B[?1006h");
    QTest::mouseClick(view.get(), Qt::RightButton, {}, cellRect(1, 0).center());
    EXPECT_EQ(menus.count(), 0) << "the right button is reported to the program";
    QTest::mouseClick(view.get(), Qt::RightButton, Qt::ShiftModifier, cellRect(1, 0).center());
    EXPECT_EQ(menus.count(), 1) << "Shift bypasses reporting";
    // Both right clicks count, the reported one and the one with Shift: the press is announced
    // whoever gets the button.
    EXPECT_EQ(presses.count(), 2) << "every press asks for the focus first";

    QTest::mousePress(view.get(), Qt::LeftButton, {}, cellRect(0, 0).center());
    QTest::mouseMove(view.get(), cellRect(3, 0).center());
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, cellRect(3, 0).center());
    EXPECT_FALSE(view->hasSelection()) << "a reported drag selects nothing";
    // QTest's mouse move carries no modifiers, so the decision to select has to be made at the
    // press and hold for the rest of the drag.
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::ShiftModifier, cellRect(0, 0).topLeft() + QPoint(1, 1));
    QTest::mouseMove(view.get(), cellRect(3, 0).topRight() + QPoint(0, 1));
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::ShiftModifier,
                        cellRect(3, 0).topRight() + QPoint(0, 1));
    EXPECT_EQ(view->selectedText(), QStringLiteral("some"));
}

TEST_F(TerminalViewTest, ContextMenuListsItsEntriesAndTwelveSnippets) {
    // One snippet more than the menu lists, so the last one, "snippet 12", has to be left out.
    for (int i = 0; i < 13; ++i) {
        Snippet snippet;
        snippet.name = QStringLiteral("snippet %1").arg(i);
        snippet.command = QStringLiteral("echo %1").arg(i);
        world.store.snippets.push_back(snippet);
    }
    // A second view of the same session, made by the pane itself; its selection is separate from
    // that of the fixture's view.
    TerminalPane pane(*session, world.store, world.workspace, world.controller, {});
    std::vector<MenuItemSpec> items = pane.menuItems();
    QStringList labels;
    // Flattens an entry to "label|shortcut" and a divider to "-", so order, dividers and shortcuts
    // are compared in one step. An entry without a shortcut ends with the bar.
    for (const MenuItemSpec& item : items)
        labels << (item.divider ? QStringLiteral("-") : item.label + QLatin1Char('|') + item.shortcut);
    QStringList expected{QStringLiteral("Copy|Ctrl+Shift+C"),
                         QStringLiteral("Paste|Ctrl+Shift+V"),
                         QStringLiteral("-"),
                         QStringLiteral("Split right|"),
                         QStringLiteral("Split down|"),
                         QStringLiteral("Open SFTP here|"),
                         QStringLiteral("-")};
    for (int i = 0; i < 12; ++i)
        expected << QStringLiteral("Run: snippet %1|").arg(i);
    expected << QStringLiteral("Clear scrollback|");
    EXPECT_EQ(labels, expected);
    // An entry with no onTap is how the menu expresses a disabled item, so test it before calling
    // it.
    EXPECT_FALSE(items[0].onTap) << "Copy is disabled without a selection";

    pane.view()->selectScreen(0, 0, 0, 3);
    // The list reflects the state at the moment of the call, so it has to be built again after the
    // selection changed.
    items = pane.menuItems();
    ASSERT_TRUE(items[0].onTap);
    items[0].onTap();
    EXPECT_FALSE(pane.view()->hasSelection());
}

// With the shell's prompt marks: a bar beside each command's first line in its status colour, prompt jumps
// and the output of the command under the pointer on the clipboard. Without them none of it.
TEST_F(TerminalViewTest, ShellMarksShowStatusJumpAndCopyOutput) {
    // The marks do not show on the screen: A opens the prompt, B ends it and the typed command
    // follows. In the next helper, C starts the output and D closes it with the exit status.
    const QByteArray prompt = "\x1B]133;A\x07$ \x1B]133;B\x07";
    // Continues from an open prompt: echoes the command, sends its output with the marks around it
    // and ends with the next prompt. Calls can therefore be chained, but the very first prompt has
    // to be sent separately.
    auto run = [&](const QByteArray& command, const QByteArray& output, int status) {
        return command + "\r\n\x1B]133;C\x07" + output + "\x1B]133;D;" + QByteArray::number(status) + "\x07" +
               prompt;
    };
    // Reads the margin left of column 0 at half the height of the row, where the status bar is
    // painted.
    auto bar = [&](const QImage& shot, int row) {
        return shot.pixelColor(2, cellRect(0, row).center().y()).rgb();
    };
    const AppTheme& theme = Theme::instance().current();

    // No marks: the margin is the background, Ctrl+Shift+Up goes to the host and the menu has no entry.
    feed("$ ls\r\nfile\r\n$ ");
    EXPECT_EQ(bar(image(), 0), colours().background.rgb());
    QTest::keyClick(view.get(), Qt::Key_Up, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->scrollOffset(), 0);
    TerminalPane pane(*session, world.store, world.workspace, world.controller, {});
    auto labels = [&](const std::vector<MenuItemSpec>& items) {
        QStringList out;
        for (const MenuItemSpec& item : items)
            out << item.label;
        return out;
    };
    EXPECT_FALSE(labels(pane.menuItems()).contains(QStringLiteral("Copy command output")));

    // Homes the cursor and clears the screen first, so the marked prompts start at row 0 and the
    // unmarked lines are gone. "false" prints nothing, so its row is directly followed by the next
    // prompt; "sleep 5" gets no end mark and stays running.
    feed("\x1B[H\x1B[2J" + prompt + run("echo ok", "ok\r\n", 0) + run("false", "", 1) +
         "sleep 5\r\n\x1B]133;C\x07");
    // Rows: 0 "echo ok", 2 "false", 3 "sleep 5" (running).
    const QImage shot = image();
    EXPECT_EQ(bar(shot, 0), QColor::fromRgba(AppTheme::brandGreen).rgb());
    // Row 1 is output, and the bar stands only beside a command's first line.
    EXPECT_EQ(bar(shot, 1), colours().background.rgb());
    EXPECT_EQ(bar(shot, 2), QColor::fromRgba(theme.error).rgb());
    EXPECT_EQ(bar(shot, 3), Theme::broadcast().rgb());
    EXPECT_EQ(cellCorner(shot, 0, 0), cellCorner(image(), 0, 0)) << "the text does not move";

    // The end mark recolours the bar of a prompt far from the rows it damaged.
    feed("done\r\n\x1B]133;D;0\x07" + prompt);
    // The output went to row 4 and the end mark to row 5, yet the bar to change is on row 3.
    // Repainting the damaged rows alone would leave it in the running colour.
    EXPECT_EQ(bar(image(), 3), QColor::fromRgba(AppTheme::brandGreen).rgb());

    // Menu on the output of "echo ok" copies "ok"; on the row of "false", its (empty) output.
    const std::vector<MenuItemSpec> items = pane.menuItems(cellRect(3, 1).center());
    const auto entry = std::find_if(items.begin(), items.end(), [](const MenuItemSpec& i) {
        return i.label == QStringLiteral("Copy command output");
    });
    ASSERT_NE(entry, items.end());
    QApplication::clipboard()->setText(QStringLiteral("before"));
    entry->onTap();
    // The text in the clipboard has lost the line break that ended the output.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("ok"));

    // Prompt jumps: push the prompts into the scrollback, then walk up and down.
    for (int i = 0; i < 40; ++i)
        feed("filler\r\n");
    ASSERT_GT(session->scrollbackLines(), 10);
    const int scrollback = session->scrollbackLines();
    QTest::keyClick(view.get(), Qt::Key_Up, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->scrollOffset(), scrollback - 5) << "the latest prompt, line 5, at the top";
    QTest::keyClick(view.get(), Qt::Key_Up, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->scrollOffset(), scrollback - 3);
    QTest::keyClick(view.get(), Qt::Key_Up, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(view.get(), Qt::Key_Up, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->scrollOffset(), scrollback) << "the first prompt";
    QTest::keyClick(view.get(), Qt::Key_Up, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->scrollOffset(), scrollback) << "no prompt above the first";
    QTest::keyClick(view.get(), Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->scrollOffset(), scrollback - 2);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(view.get(), Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->scrollOffset(), 0) << "past the last prompt: the live screen";
}

TEST_F(TerminalViewTest, PasteWithAnEmptyClipboardDoesNothing) {
    QApplication::clipboard()->clear();
    // Finishes paints still pending from the set-up before the log starts, as they would otherwise
    // be taken for an effect of the paste.
    view->flushFrame();
    QCoreApplication::processEvents();
    PaintLog log(view.get());
    QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // Gives a wrongly requested paint the chance to arrive; without it the log would be empty in
    // any case.
    view->flushFrame();
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.regions.isEmpty());
}

// The pane in the shell: the focus follows the workspace, the border shows in split tabs, and keys the
// terminal does not translate reach the shell's shortcuts.
TEST(TerminalPaneInShell, FocusBorderAndShortcuts) {
    UiWorld world;
    world.addHost(QStringLiteral("alpha"));
    world.showFrame();
    auto* shell = new HomeShell(world.services());
    world.frame.setScreen(shell);
    ASSERT_TRUE(waitUntil([&] { return shell->isVisible(); }));
    world.workspace.openTerminal(world.store.hosts[0].id);
    WorkspaceTab& tab = *world.workspace.tabs()[0];
    // The workspace names panes by id and the view maps an id to its widget. The cast gives null
    // for another kind of pane, hence the check that follows. focusedPaneId changes with the
    // focus, so it is read again after the split.
    auto* first = qobject_cast<TerminalPane*>(shell->workspaceView()->paneView(tab.focusedPaneId));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(waitUntil([&] { return first->view()->hasFocus(); })) << "a new terminal takes the focus";
    EXPECT_FALSE(first->showsFocusBorder()) << "no border in a tab with one pane";

    QTest::keyClick(first->view(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(world.controller.panelOpen()) << "Ctrl+B is terminal input while a terminal has the focus";
    // The split turns the root from a leaf into a branch and moves the focus to the new pane.
    QTest::keyClick(first->view(), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_FALSE(tab.root->isLeaf()) << "Ctrl+Shift+D reaches the shell";
    auto* second = qobject_cast<TerminalPane*>(shell->workspaceView()->paneView(tab.focusedPaneId));
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(waitUntil([&] { return second->view()->hasFocus(); }));
    EXPECT_TRUE(second->showsFocusBorder());
    EXPECT_FALSE(first->showsFocusBorder());
    QColor border = Theme::primary();
    border.setAlphaF(0.6f);
    const QColor painted = pixelOf(second, QPoint(second->width() / 2, 0));
    // The border is painted with 60 % opacity over the terminal background, so the pixel is 0.6 of
    // the border colour plus 0.4 of the background. The tolerance of 2 takes up rounding.
    EXPECT_NEAR(painted.red(), border.red() * 0.6 + TerminalColors::of(true).background.red() * 0.4, 2);

    QTest::mouseClick(first->view(), Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(tab.focusedPaneId, first->property("paneId").toString()) << "a click focuses the pane";
    EXPECT_TRUE(first->showsFocusBorder());
    EXPECT_TRUE(first->view()->hasFocus());
}

// Ctrl+K and Ctrl+B are the shell's while a terminal has the focus; Ctrl+Shift+P and Ctrl+Shift+B reach the
// palette and the panel from there.
TEST(TerminalPaneInShell, PaletteAndPanelKeysWorkFromATerminal) {
    UiWorld world;
    world.addHost(QStringLiteral("alpha"));
    world.showFrame();
    auto* shell = new HomeShell(world.services());
    world.frame.setScreen(shell);
    int palettes = 0;
    // Replaces the palette with a counter, so the shortcut can be checked without a palette
    // opening and taking the focus from the terminal.
    world.controller.screens.palette = [&palettes] { ++palettes; };
    ASSERT_TRUE(waitUntil([&] { return shell->isVisible(); }));
    world.workspace.openTerminal(world.store.hosts[0].id);
    WorkspaceTab& tab = *world.workspace.tabs()[0];
    auto* pane = qobject_cast<TerminalPane*>(shell->workspaceView()->paneView(tab.focusedPaneId));
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(waitUntil([&] { return pane->view()->hasFocus(); }));

    // Compared against the starting state, as the shortcut toggles: one press must change it and a
    // second must restore it.
    const bool panelBefore = world.controller.panelOpen();
    QTest::keyClick(pane->view(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(palettes, 0) << "Ctrl+K is terminal input here";
    QTest::keyClick(pane->view(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(palettes, 1);
    QTest::keyClick(pane->view(), Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_NE(world.controller.panelOpen(), panelBefore);
    QTest::keyClick(pane->view(), Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(world.controller.panelOpen(), panelBefore);

    // Away from the terminal Ctrl+K still opens it.
    shell->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(shell, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(palettes, 2);
}

// The search bar of a terminal in a split pane: clear of the pane's close button at any width, closed by its
// own button without touching the pane.
TEST(TerminalPaneInShell, SearchBarClosesByItsOwnButtonAndClearsThePaneControls) {
    UiWorld world;
    world.addHost(QStringLiteral("alpha"));
    world.showFrame();
    auto* shell = new HomeShell(world.services());
    world.frame.setScreen(shell);
    // Dialogs opened by the controller go to this overlay, which lets the last check see whether
    // closing the pane asked a question.
    world.controller.setDialogContext(&world.frame.overlay());
    ASSERT_TRUE(waitUntil([&] { return shell->isVisible(); }));
    world.workspace.openTerminal(world.store.hosts[0].id);
    ASSERT_TRUE(world.workspace.split(false));
    WorkspaceTab& tab = *world.workspace.tabs()[0];
    // A copy of the id, as it is still compared with the buttons while the pane is being closed at
    // the end.
    const QString secondId = tab.root->second->pane->id;
    auto* pane = qobject_cast<TerminalPane*>(shell->workspaceView()->paneView(secondId));
    ASSERT_NE(pane, nullptr);
    TabLayout* layout = shell->workspaceView()->layoutAt(0);
    ASSERT_TRUE(waitUntil([&] { return pane->view()->hasFocus(); }));
    QTest::keyClick(pane->view(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(pane->view()->searchOpen());
    auto* bar = pane->view()->findChild<QWidget*>(QStringLiteral("TerminalSearchBar"));
    ASSERT_NE(bar, nullptr);

    for (const int width : {600, 300, 190, 160}) {
        SCOPED_TRACE(width);
        // The ratio is the first pane's share of the width without the divider, so the second pane
        // gets the rest. With 1000 pixels to share, a width of 300 gives a ratio of 0.7.
        tab.root->ratio = 1.0 - double(width) / double(layout->width() - SplitDivider::thickness);
        layout->rebuild();
        QCoreApplication::processEvents();
        // Looked up again after each rebuild rather than kept from the pass before. The panes'
        // buttons share one object name, and the paneId property tells which pane a button closes.
        QWidget* close = nullptr;
        for (auto* button : layout->findChildren<QWidget*>(QStringLiteral("ClosePaneButton")))
            if (button->property("paneId").toString() == secondId)
                close = button;
        ASSERT_NE(close, nullptr);
        // The bar is placed inside the pane's view, so its position is mapped to the layout before
        // it is compared with the button.
        const QRect barRect(bar->mapTo(layout, QPoint()), bar->size());
        EXPECT_FALSE(barRect.intersects(close->geometry()));
        EXPECT_GE(bar->x(), 0) << "the bar starts inside the view";
        EXPECT_LE(bar->geometry().right(), pane->view()->width() - 1) << "and ends inside it";
    }

    auto* closeSearch = bar->findChild<QAbstractButton*>(QStringLiteral("TerminalSearchClose"));
    ASSERT_NE(closeSearch, nullptr);
    ASSERT_TRUE(closeSearch->isVisible());
    QTest::mouseClick(closeSearch, Qt::LeftButton);
    EXPECT_FALSE(pane->view()->searchOpen());
    EXPECT_FALSE(tab.root->isLeaf()) << "the pane stays";
    EXPECT_TRUE(pane->view()->hasFocus()) << "typing goes back to the terminal";

    // A pane whose session is not connected closes from its button at once.
    ASSERT_NE(tab.root->second->pane->session->status(), TermStatus::connected);
    for (auto* button : layout->findChildren<QAbstractButton*>(QStringLiteral("ClosePaneButton")))
        if (button->property("paneId").toString() == secondId)
            QTest::mouseClick(button, Qt::LeftButton);
    // Waits because the tree may collapse only on a later turn of the event loop. The empty
    // overlay then shows that no confirmation was opened.
    EXPECT_TRUE(waitUntil([&] { return tab.root->isLeaf(); }));
    EXPECT_EQ(world.frame.overlay().top(), nullptr);
}

TEST(TerminalPaneInShell, WindowTitleFollowsTheFocusedTerminal) {
    UiWorld world;
    world.addHost(QStringLiteral("alpha"));
    world.showFrame();
    auto* shell = new HomeShell(world.services());
    world.frame.setScreen(shell);
    world.workspace.openTerminal(world.store.hosts[0].id);
    WorkspaceTab& tab = *world.workspace.tabs()[0];
    auto* first = qobject_cast<TerminalPane*>(shell->workspaceView()->paneView(tab.focusedPaneId));
    ASSERT_NE(first, nullptr);
    // Output that sets the title travels from the session through the view to the window. The
    // override character is removed on the way, and the application name is added after a dash.
    first->view()->session()->receiveOutput("\x1B]2;vim \xE2\x80\xAE"
                                            "notes.txt\x07");
    EXPECT_EQ(world.frame.windowTitle(), QStringLiteral("vim notes.txt \u2014 Brisklane"));

    world.workspace.split(false);
    EXPECT_EQ(world.frame.windowTitle(), QStringLiteral("Brisklane")) << "the new terminal has no title";
    // Giving the first pane the focus again brings its title back with no new output, so the title
    // is kept per terminal.
    world.workspace.focus(tab, first->property("paneId").toString());
    EXPECT_EQ(world.frame.windowTitle(), QStringLiteral("vim notes.txt \u2014 Brisklane"));
    world.workspace.closeTab(0);
    EXPECT_EQ(world.frame.windowTitle(), QStringLiteral("Brisklane"));
}

TEST(TerminalGlyphCache, FallsBackToAnotherFontForGlyphsTheFamilyLacks) {
    TerminalGlyphCache cache;
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(14);
    cache.setFont(font);
    const auto ascii = cache.glyph(U'A', 0);
    ASSERT_EQ(ascii.size, 1);
    // Index 0 is a font's missing-glyph box, so any other index means that the font has the
    // letter.
    EXPECT_NE(ascii.data[0].index, 0u);
    EXPECT_EQ(cache.rawFont(ascii.data[0].font).familyName(), QStringLiteral("DejaVu Sans Mono"));
    // Compares the pointers, not the contents: the second lookup has to return the same stored
    // glyphs.
    EXPECT_EQ(cache.glyph(U'A', 0).data, ascii.data) << "a second lookup is served from the cache";
    EXPECT_GE(cache.rawFont(cache.glyph(U'A', 1).data[0].font).weight(), int(QFont::Bold))
        << "style 1 is bold";

    // Thai is not in DejaVu Sans Mono; text layout finds an installed font that has it.
    const auto thai = cache.glyph(U'\u0E01', 0);
    ASSERT_EQ(thai.size, 1);
    EXPECT_NE(thai.data[0].index, 0u) << "not the missing-glyph box";
    EXPECT_NE(cache.rawFont(thai.data[0].font).familyName(), QStringLiteral("DejaVu Sans Mono"));

    // A base character with a combining mark is one entry.
    const std::u32string cluster = U"e\u0301";
    // A font may give one composed glyph or a letter and a separate accent, so the number of
    // glyphs is left open.
    EXPECT_GE(cache.glyphs(cluster, 0).size, 1);
    // Four entries: "A" plain, "A" bold, the Thai letter and the cluster. The style is part of the
    // key, and the repeated lookup of the plain "A" added nothing.
    EXPECT_EQ(cache.size(), 4u);
}
