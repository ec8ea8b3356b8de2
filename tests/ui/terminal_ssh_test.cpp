// The terminal pane against a real sshd: what the user types reaches the remote shell and its answer is
// painted; the remote pseudo-terminal follows the pane's size; full-screen programs get keys and clicks;
// pastes arrive as typed or bracketed; snippets run or wait for Enter.

#include "shell/overlay_host.h"
#include "shell/shell_controller.h"
#include "support/sshd_fixture.h"
#include "support/test_support.h"
#include "terminal/terminal_colors.h"
#include "terminal/terminal_emulator.h"
#include "terminal/terminal_pane.h"
#include "terminal/terminal_view.h"
#include "theme/theme.h"
#include "ui_world.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace brisklane;
using namespace brisklane::test;

namespace {

// Runs a TerminalPane on a TerminalSession connected to an sshd started for the test. Members are
// destroyed in reverse order, so the pane goes before the session it refers to, and both before
// the server and the world. Many checks look for computed output: the typed line holds $((6*7)),
// so 42 can only come from the shell.
class TerminalSshTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so the tests can use the
        // members without checking them.
        if (const QString reason = SshdFixture::skipReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        sshd = std::make_unique<SshdFixture>();
        Host host = sshd->host();
        host.name = QStringLiteral("box");
        // Copied before the host is moved into the store; the session is created from this id.
        hostId = host.id;
        await(world.store.upsertHost(std::move(host)));
        session = std::make_unique<TerminalSession>(hostId, world.pool, world.store);
        pane =
            std::make_unique<TerminalPane>(*session, world.store, world.workspace, world.controller, [] {});
        pane->resize(900, 500);
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
        pane->activateWindow();
        view()->setFocus();
        session->start();
        ASSERT_TRUE(waitUntil([&] { return session->status() == TermStatus::connected; }, 15000));
        // A plain prompt, so that screen checks do not depend on the account's shell set-up.
        type(QStringLiteral("PS1='$ '; export PS1"));
        // Compares the whole line, as the typed command contains a $ too. lastLine trims, so the
        // prompt "$ " reads as "$".
        ASSERT_TRUE(waitUntil([&] { return lastLine() == QStringLiteral("$"); }, 10000))
            << screen().toStdString();
    }

    TerminalView* view() const { return pane->view(); }
    // Holds the visible rows, not the scrollback. A search text that starts with a line break
    // matches at the start of a row, which tells a command's output from the same words typed
    // after the prompt; the top row has no break before it and cannot match that way.
    QString screen() const {
        QStringList rows;
        for (int row = 0; row < session->rows(); ++row)
            rows << session->rowText(row);
        return rows.join(QLatin1Char('\n'));
    }
    // The row the cursor is on, which need not be the bottom one. A bare "$" there means the shell
    // is back at an empty prompt.
    QString lastLine() const { return session->rowText(session->cursorRow()).trimmed(); }
    int rowWith(const QString& text) const {
        for (int row = 0; row < session->rows(); ++row)
            if (session->rowText(row).contains(text))
                return row;
        return -1;
    }
    // Types a line as keys, then Enter.
    void type(const QString& line) {
        QTest::keyClicks(view(), line);
        QTest::keyClick(view(), Qt::Key_Return);
    }
    bool waitForScreen(const QString& text, int timeoutMs = 10000) {
        return waitUntil([&] { return screen().contains(text); }, timeoutMs);
    }

    UiWorld world;
    std::unique_ptr<SshdFixture> sshd;
    QString hostId;
    std::unique_ptr<TerminalSession> session;
    std::unique_ptr<TerminalPane> pane;
};

} // namespace

TEST_F(TerminalSshTest, TypingReachesTheShellAndItsEchoIsPainted) {
    type(QStringLiteral("echo $((6*7))x"));
    ASSERT_TRUE(waitForScreen(QStringLiteral("\n42x"))) << screen().toStdString();
    const int row = rowWith(QStringLiteral("echo $((6*7))x"));
    ASSERT_GE(row, 0);
    // The frame after the echo painted the typed characters: the cell of "e" holds foreground pixels.
    ASSERT_TRUE(waitUntil([&] {
        // The line starts with "$ ", so column 2 is the "e". One pixel of the exact foreground
        // colour is enough, since antialiased edges have mixed colours. The grab is repeated until
        // such a pixel turns up.
        const QImage shot = view()->grab().toImage();
        const QRect cell(view()->cellOrigin(2, row), view()->cellSize());
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                if (shot.pixelColor(x, y).rgb() == TerminalColors::of(true).foreground.rgb())
                    return true;
        return false;
    }));

    // Ctrl+C reaches the remote program.
    type(QStringLiteral("echo start-$((2+2)); sleep 30"));
    ASSERT_TRUE(waitForScreen(QStringLiteral("\nstart-4"))) << screen().toStdString();
    QTest::qWait(100); // from the echo to sleep's start
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
    type(QStringLiteral("echo after-$((1+1))"));
    // Five seconds is well below the sleep of 30, so the text can only come in time if Ctrl+C
    // ended the sleep.
    EXPECT_TRUE(waitForScreen(QStringLiteral("\nafter-2"), 5000)) << screen().toStdString();

    // The output can be selected and copied.
    const int outputRow = rowWith(QStringLiteral("after-2"));
    ASSERT_GE(outputRow, 0);
    // Column 1 lies inside "after-2", and the double click must select the whole word across its
    // hyphen. Copying takes Shift as well, since plain Ctrl+C goes to the remote program.
    const QPoint at = QRect(view()->cellOrigin(1, outputRow), view()->cellSize()).center();
    QTest::mouseDClick(view(), Qt::LeftButton, {}, at);
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("after-2"));
}

TEST_F(TerminalSshTest, RemoteSizeFollowsThePaneAndTheFontSize) {
    // Clears the screen first, so a size printed by an earlier call cannot match. stty prints rows
    // before columns, and expected has the same order.
    auto sttySize = [&](const QString& expected) {
        QTest::keyClick(view(), Qt::Key_L, Qt::ControlModifier);
        type(QStringLiteral("stty size"));
        return waitForScreen(QStringLiteral("\n") + expected);
    };
    const int columns = session->columns();
    const int rows = session->rows();
    // 900 - 2 - 12 = 886 pixels are left for cells, and part of a cell does not count: at 8 pixels
    // a cell that would be 110 columns.
    EXPECT_EQ(columns, (900 - 2 - 12) / view()->cellSize().width());
    EXPECT_TRUE(sttySize(QString::number(rows) + QLatin1Char(' ') + QString::number(columns)))
        << screen().toStdString();

    pane->resize(600, 300);
    ASSERT_TRUE(waitUntil([&] { return session->columns() < columns; }));
    EXPECT_TRUE(
        sttySize(QString::number(session->rows()) + QLatin1Char(' ') + QString::number(session->columns())))
        << screen().toStdString();

    const int smallColumns = session->columns();
    // The pane picks up the font size from the store's settings, without a call on the view.
    // Smaller text gives more columns in the same 600 pixels.
    await(world.store.updateSettings([](AppSettings& s) { s.terminalFontSize = 10; }));
    ASSERT_TRUE(waitUntil([&] { return session->columns() > smallColumns; }));
    EXPECT_TRUE(
        sttySize(QString::number(session->rows()) + QLatin1Char(' ') + QString::number(session->columns())))
        << screen().toStdString();
}

// bash set up with the host editor's lines: marks beside commands in their exit colours; an AI typing shows
// its bar, the user's typing holds it back and Stop refuses it until allowed again.
TEST_F(TerminalSshTest, ShellIntegrationMarksAndTheAiBar) {
    session->sendText(QString::fromUtf8(shellIntegrationLines(ShellIntegrationShell::bash)));
    ASSERT_TRUE(waitUntil([&] { return session->terminal().hasShellMarks(); })) << screen().toStdString();
    QTest::keyClick(view(), Qt::Key_L, Qt::ControlModifier);
    type(QStringLiteral("true"));
    type(QStringLiteral("false"));
    ASSERT_TRUE(waitUntil([&] {
        // The last entry is the prompt still waiting for a command, so the one before it is false,
        // with exit status 1. The size is tested first, as size() - 2 would index outside a
        // shorter list.
        const auto commands = session->terminal().commands();
        return commands.size() >= 2 && commands[commands.size() - 2].exitStatus == 1;
    })) << screen().toStdString();
    // flushFrame comes first so that the grab shows the current screen. The pixel read is 2 from
    // the left edge and 4 below the top of the row, where the mark is painted. The "$ " in the
    // text finds the row where the command was typed.
    auto bar = [&](const QString& text) {
        view()->flushFrame();
        const int row = rowWith(text);
        return view()->grab().toImage().pixelColor(2, view()->cellOrigin(0, row).y() + 4).rgb();
    };
    EXPECT_EQ(bar(QStringLiteral("$ true")), QColor::fromRgba(AppTheme::brandGreen).rgb());
    EXPECT_EQ(bar(QStringLiteral("$ false")), Theme::error().rgb());

    // The AI types: the bar names it; the line is tagged in its colour.
    session->sendFromAi(QStringLiteral("Claude"), QStringLiteral("echo from-ai\r"));
    ASSERT_TRUE(waitForScreen(QStringLiteral("\nfrom-ai"))) << screen().toStdString();
    ASSERT_TRUE(pane->aiBar()->isVisible());
    // The same label and button serve all states and just change their texts, so these pointers
    // are used to the end of the test.
    auto* text = pane->aiBar()->findChild<QLabel*>(QStringLiteral("AiInputText"));
    auto* button = pane->aiBar()->findChild<QPushButton*>(QStringLiteral("AiInputButton"));
    EXPECT_EQ(text->text(), QStringLiteral("Claude is typing here"));
    view()->flushFrame();
    EXPECT_EQ(view()
                  ->grab()
                  .toImage()
                  .pixelColor(4, view()->cellOrigin(0, rowWith(QStringLiteral("$ echo from-ai"))).y() + 4)
                  .rgb(),
              TerminalView::aiInputColour().rgb());

    // The user types into the pane: the AI is held back.
    QTest::keyClick(view(), Qt::Key_Space);
    EXPECT_EQ(session->aiRefusal(), QStringLiteral("the user is typing"));
    QTest::keyClick(view(), Qt::Key_Backspace);

    // Stop, then allow.
    button->click();
    EXPECT_TRUE(session->aiStopped());
    // The user has only just typed, yet the reason given is the stop: it takes precedence over
    // typing.
    EXPECT_EQ(session->aiRefusal(), QStringLiteral("the user stopped AI input in this terminal"));
    EXPECT_EQ(text->text(), QStringLiteral("AI input stopped"));
    EXPECT_EQ(button->text(), QStringLiteral("Allow AI input"));
    button->click();
    EXPECT_FALSE(session->aiStopped());
    EXPECT_EQ(button->text(), QStringLiteral("Stop"));
}

TEST_F(TerminalSshTest, LessAnswersArrowKeys) {
    type(QStringLiteral("seq 1 300 | less"));
    ASSERT_TRUE(waitUntil([&] { return session->rowText(0) == QStringLiteral("1"); }))
        << screen().toStdString();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(view(), Qt::Key_Down);
    // Three lines down from 1 puts 4 at the top. The exact number would give away a lost or
    // doubled key.
    EXPECT_TRUE(waitUntil([&] { return session->rowText(0) == QStringLiteral("4"); }))
        << screen().toStdString();
    QTest::keyClick(view(), Qt::Key_PageDown);
    // How far a page goes depends on the pane's rows, so a larger number is enough. Text that is
    // not a number converts to 0 and keeps the poll waiting.
    EXPECT_TRUE(waitUntil([&] { return session->rowText(0).toInt() > 4; })) << screen().toStdString();
    QTest::keyClick(view(), Qt::Key_Q);
    EXPECT_TRUE(waitUntil([&] { return lastLine() == QStringLiteral("$"); })) << screen().toStdString();
}

TEST_F(TerminalSshTest, VimAnswersArrowKeysAndMouseClicks) {
    type(QStringLiteral("for i in $(seq 1 20); do echo line-$i; done > /tmp/bl-term-$$.txt; "
                        "vim -u NONE -N -c 'set mouse=a' /tmp/bl-term-$$.txt; rm -f /tmp/bl-term-$$.txt"));
    // Rows count from zero, so row 4 shows line-5. The file is named after the shell's process id
    // and removed when vim ends.
    ASSERT_TRUE(waitUntil([&] { return session->rowText(4) == QStringLiteral("line-5"); }))
        << screen().toStdString();
    ASSERT_TRUE(session->terminal().modes().alternateScreen);

    // A click puts vim's cursor on the cell; "x" deletes the character there.
    const QPoint cell = QRect(view()->cellOrigin(2, 4), view()->cellSize()).center();
    ASSERT_TRUE(waitUntil([&] {
        // Until vim has turned mouse reports on, a click would not be sent to it.
        return session->terminal().modes().mouseTracking != TerminalModes::MouseTracking::none;
    })) << "vim asks for mouse reports";
    QTest::mouseClick(view(), Qt::LeftButton, {}, cell);
    // Column 2 of line-5 is the n, so the x below leaves lie-5. Waiting for the cursor shows the
    // click itself has worked before anything is deleted.
    EXPECT_TRUE(waitUntil([&] { return session->cursorRow() == 4 && session->cursorColumn() == 2; }))
        << "vim moved its cursor to the clicked cell";
    QTest::keyClick(view(), Qt::Key_X);
    EXPECT_TRUE(waitUntil([&] { return session->rowText(4) == QStringLiteral("lie-5"); }))
        << screen().toStdString();

    // Arrow keys in vim's application cursor mode: down two lines, then "x" again.
    QTest::keyClick(view(), Qt::Key_Down);
    QTest::keyClick(view(), Qt::Key_Down);
    QTest::keyClick(view(), Qt::Key_X);
    // The deletion leaves the cursor in column 2, and two rows below row 4 is line-7, which loses
    // its n in the same way.
    EXPECT_TRUE(waitUntil([&] { return session->rowText(6) == QStringLiteral("lie-7"); }))
        << screen().toStdString();

    QTest::keyClick(view(), Qt::Key_Escape);
    type(QStringLiteral(":q!"));
    EXPECT_TRUE(waitUntil([&] { return lastLine() == QStringLiteral("$"); })) << screen().toStdString();
}

TEST_F(TerminalSshTest, PasteArrivesPlainOrBracketed) {
    // cat -v shows the bytes the pseudo-terminal delivered, ESC as ^[.
    // The marker comes from the command, so the shell's line editor has handed the terminal back in canonical
    // mode (input that arrives while it still has it raw keeps its CR).
    type(QStringLiteral("printf '\\033[?2004l'; echo ready-$((1+1)); cat -v"));
    ASSERT_TRUE(waitForScreen(QStringLiteral("\nready-2"))) << screen().toStdString();
    // With bracketed mode off the marker is plain text and reaches cat unchanged, shown as
    // ^[[201~. The final line break is sent as CR, which the pseudo-terminal turns into a line
    // end, so cat gets the line without a further Enter.
    QApplication::clipboard()->setText(QStringLiteral("plain\x1B[201~text\n"));
    QTest::keyClick(view(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(waitForScreen(QStringLiteral("\nplain^[[201~text"))) << screen().toStdString();
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return lastLine() == QStringLiteral("$"); })) << screen().toStdString();

    QTest::keyClick(view(), Qt::Key_L, Qt::ControlModifier);
    type(QStringLiteral("printf '\\033[?2004h'; echo ready-$((2+2)); cat -v"));
    ASSERT_TRUE(waitForScreen(QStringLiteral("\nready-4"))) << screen().toStdString();
    // The paste is wrapped only once the emulator has seen the mode turned on, so this is checked
    // before the key.
    ASSERT_TRUE(session->terminal().modes().bracketedPaste);
    QApplication::clipboard()->setText(QStringLiteral("inside\x1B[201~rm -rf x\nend"));
    QTest::keyClick(view(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // The pasted text has no line break at its end, and in canonical mode cat gets its last line
    // only after this Enter.
    QTest::keyClick(view(), Qt::Key_Return);
    // Without the marker, "inside" and "rm -rf x" join into "insiderm -rf x"; the one end marker
    // left comes after "end".
    EXPECT_TRUE(waitForScreen(QStringLiteral("\n^[[200~insiderm -rf x\n")))
        << "the end marker inside the text is removed: " << screen().toStdString();
    EXPECT_TRUE(waitForScreen(QStringLiteral("\nend^[[201~"))) << screen().toStdString();
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
}

TEST_F(TerminalSshTest, SnippetsRunOrWaitForEnter) {
    Snippet later;
    later.name = QStringLiteral("later");
    later.command = QStringLiteral("echo snip-$((40+2))");
    later.runImmediately = false;
    Snippet now;
    now.name = QStringLiteral("now");
    now.command = QStringLiteral("echo run-$((5+5))");
    world.store.snippets = {later, now};

    auto run = [&](const QString& label) {
        // The menu is asked for anew at each call, so it holds the snippets set just above. A
        // label that matches nothing taps nothing, and the wait that follows times out.
        for (MenuItemSpec& item : pane->menuItems())
            if (item.label == label && item.onTap)
                item.onTap();
    };
    run(QStringLiteral("Run: later"));
    ASSERT_TRUE(waitUntil([&] { return lastLine() == QStringLiteral("$ echo snip-$((40+2))"); }))
        << screen().toStdString();
    // Gives an Enter sent by mistake time to produce output. The typed command does not contain
    // snip-42, so finding it would mean the command ran.
    QTest::qWait(300);
    EXPECT_FALSE(screen().contains(QStringLiteral("snip-42"))) << "typed for the user to complete";
    QTest::keyClick(view(), Qt::Key_Return);
    EXPECT_TRUE(waitForScreen(QStringLiteral("\nsnip-42"))) << screen().toStdString();

    run(QStringLiteral("Run: now"));
    EXPECT_TRUE(waitForScreen(QStringLiteral("\nrun-10"))) << screen().toStdString();
}

TEST_F(TerminalSshTest, SnippetVariablesAreAskedOnceBeforeSending) {
    world.showFrame();
    // The questions for the variables open on this overlay, so it has to be set before the snippet
    // is run.
    world.controller.setDialogContext(&world.frame.overlay());
    Snippet snippet;
    snippet.name = QStringLiteral("greet");
    // This gives two fields: greeting is used twice but asked once, and who loses the spaces
    // around it. The empty {{}} has no name and reaches the shell unchanged.
    snippet.command = QStringLiteral("echo {{greeting}}-{{ who }}-{{greeting}}-{{}}");
    world.store.snippets = {snippet};
    auto run = [&] {
        for (MenuItemSpec& item : pane->menuItems())
            if (item.label == QStringLiteral("Run: greet") && item.onTap)
                item.onTap();
    };
    auto fields = [&] {
        return world.frame.overlay().findChildren<QLineEdit*>(QStringLiteral("ValueField"));
    };

    // Cancelled: nothing is sent.
    run();
    ASSERT_TRUE(waitUntil([&] { return fields().size() == 2; }));
    QTest::keyClick(fields()[0], Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return fields().isEmpty(); }));
    // There is no event to wait for when nothing should come, so a fixed pause gives stray text
    // time to appear.
    QTest::qWait(200);
    EXPECT_EQ(lastLine(), QStringLiteral("$"));

    // Enter in the first field goes to the second, Enter there runs.
    run();
    ASSERT_TRUE(waitUntil([&] { return fields().size() == 2; }));
    QList<QLineEdit*> shown = fields();
    EXPECT_EQ(shown[0]->accessibleName(), QStringLiteral("greeting"));
    EXPECT_EQ(shown[1]->accessibleName(), QStringLiteral("who"));
    ASSERT_TRUE(waitUntil([&] { return shown[0]->hasFocus(); }));
    QTest::keyClicks(shown[0], QStringLiteral("hi"));
    QTest::keyClick(shown[0], Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return shown[1]->hasFocus(); }));
    QTest::keyClicks(shown[1], QStringLiteral("you all"));
    QTest::keyClick(shown[1], Qt::Key_Return);
    EXPECT_TRUE(waitForScreen(QStringLiteral("\nhi-you all-hi-{{}}"))) << screen().toStdString();
}

TEST_F(TerminalSshTest, EnterOrTheMenuReconnectsALostTerminal) {
    type(QStringLiteral("echo kept-$((20+1))"));
    ASSERT_TRUE(waitForScreen(QStringLiteral("\nkept-21")));
    EXPECT_NE(pane->menuItems()[0].label, QStringLiteral("Reconnect")) << "only once the session has ended";

    sshd->dropConnections();
    ASSERT_TRUE(waitUntil([&] { return session->status() == TermStatus::closed; }, 10000));
    // The hint is written into the terminal itself, so it is read from the screen like output.
    EXPECT_TRUE(waitForScreen(QStringLiteral("Press Enter to reconnect")));
    EXPECT_EQ(pane->menuItems()[0].label, QStringLiteral("Reconnect"));
    QTest::keyClick(view(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return session->status() == TermStatus::connected; }, 15000))
        << screen().toStdString();
    // This is a new shell without the PS1 that SetUp typed, so the check goes by output and not by
    // the prompt.
    type(QStringLiteral("echo new-$((20+2))"));
    EXPECT_TRUE(waitForScreen(QStringLiteral("\nnew-22"))) << screen().toStdString();
    // The old lines may have scrolled off, so either the text is still in view or there is
    // scrollback.
    EXPECT_TRUE(screen().contains(QStringLiteral("kept-21")) || session->scrollbackLines() > 0);

    // The menu's entry does the same.
    sshd->dropConnections();
    ASSERT_TRUE(waitUntil([&] { return session->status() == TermStatus::closed; }, 10000));
    // Entry 0 is Reconnect while the session is closed, as checked after the first drop.
    pane->menuItems()[0].onTap();
    EXPECT_TRUE(waitUntil([&] { return session->status() == TermStatus::connected; }, 15000));
}
