/*
 * Drives the overlay dialogs and the context menu with simulated keys and clicks and checks what
 * each one answers. A dialog function puts its card on the frame's overlay host at once and
 * returns a pending task; the test then finds widgets by object name on the topmost card, sends
 * input, and awaits the task for the result. Text editor tests add a fake save function that
 * records the text it gets and can report an error. Cases of one table share a single window, so
 * each must close its card before the next begins. The last tests cover work that fails in the
 * background and a window destroyed while a dialog is open.
 */
#include "error.h"
#include "shell/app_context_menu.h"
#include "shell/dialogs.h"
#include "shell/overlay_host.h"
#include "shell/user_task.h"
#include "support/test_support.h"
#include "ui_world.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoroTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace brisklane;
using namespace brisklane::test;

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with its own window and an
// empty overlay host.
class DialogsTest : public ::testing::Test {
public:
    // The window has to be on screen before a test starts, because keyboard focus and popups
    // depend on a visible window.
    void SetUp() override { world.showFrame(); }

    OverlayHost& host() { return world.frame.overlay(); }
    // Null when no card is open, which tests also use to check that a dialog has gone.
    OverlayCard* card() { return host().top(); }
    // Searches the topmost card only. While a question lies over the editor, names resolve in the
    // question and the editor's own widgets are out of reach. Gives null if there is no card, or
    // no widget with that name and type.
    template <typename T>
    T* child(const char* name) {
        return card() ? card()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    // A click on the scrim, outside the card.
    void clickOutside() { QTest::mouseClick(&host(), Qt::LeftButton, {}, QPoint(5, 5)); }

    UiWorld world;
};

} // namespace

TEST_F(DialogsTest, PromptAnswers) {
    // One way of answering the prompt. An empty `typed` leaves the initial text alone, and an
    // `expected` of nullopt means that the caller gets no text at all, which differs from an empty
    // string.
    struct Case {
        const char* name;
        QString initial;
        QString typed;
        std::function<void(DialogsTest&)> answer;
        std::optional<QString> expected;
    };
    // Keys go to the field itself, so these two also show that the line edit does not swallow
    // Return or Escape before the card can act on them.
    auto enter = [](DialogsTest& t) { QTest::keyClick(t.child<QLineEdit>("PromptField"), Qt::Key_Return); };
    auto ok = [](DialogsTest& t) { QTest::mouseClick(t.child<QPushButton>("OkButton"), Qt::LeftButton); };
    auto cancel = [](DialogsTest& t) {
        QTest::mouseClick(t.child<QPushButton>("CancelButton"), Qt::LeftButton);
    };
    auto outside = [](DialogsTest& t) { t.clickOutside(); };
    auto escape = [](DialogsTest& t) { QTest::keyClick(t.child<QLineEdit>("PromptField"), Qt::Key_Escape); };
    // The blanks around "  web-01  " are cut and "web-01" comes back. For "   " nothing is left
    // after trimming, so even OK gives nullopt. The last three cases start with "x" to show that
    // leaving the prompt does not hand back the initial text.
    const Case cases[] = {
        {"typed text, Enter, trimmed", {}, QStringLiteral("  web-01  "), enter, QStringLiteral("web-01")},
        {"only blanks give none", {}, QStringLiteral("   "), ok, std::nullopt},
        {"pre-filled and confirmed unchanged", QStringLiteral("0644"), {}, ok, QStringLiteral("0644")},
        {"cancel gives none", QStringLiteral("x"), {}, cancel, std::nullopt},
        {"click outside gives none", QStringLiteral("x"), {}, outside, std::nullopt},
        {"Escape gives none", QStringLiteral("x"), {}, escape, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pending = promptText(host(), QStringLiteral("Rename"), c.initial);
        // No waiting here: the card must already be open when promptText() returns its task.
        ASSERT_NE(card(), nullptr);
        QLineEdit* field = child<QLineEdit>("PromptField");
        ASSERT_NE(field, nullptr);
        // Focus may arrive only after some events have been processed, so it is polled instead of
        // read once.
        EXPECT_TRUE(waitUntil([&] { return field->hasFocus(); })) << "the field is focused at once";
        EXPECT_EQ(field->width(), 360);
        // The field may hold an initial text, and keyClicks() inserts at the cursor, so it is
        // emptied first. In the "0644" case nothing is typed and the initial text must come back.
        if (!c.typed.isEmpty()) {
            field->clear();
            QTest::keyClicks(field, c.typed);
        }
        // The answer is given before anyone awaits the task, so the result has to be kept until
        // the next line collects it.
        c.answer(*this);
        EXPECT_EQ(await(std::move(pending)), c.expected);
        // The next case looks for its widgets on the topmost card, so a card left over here would
        // be mistaken for the new one.
        EXPECT_EQ(host().openCount(), 0);
        EXPECT_FALSE(host().isVisible()) << "the scrim goes with the last card";
    }
}

// The fourth argument hides the input. Only the display changes: four typed digits show as four
// bullets, while the answer is still "4711".
TEST_F(DialogsTest, ObscuredPromptShowsOnlyBullets) {
    auto pending = promptText(host(), QStringLiteral("New PIN (4-8 digits)"), QString(), true);
    QLineEdit* field = child<QLineEdit>("PromptField");
    QTest::keyClicks(field, QStringLiteral("4711"));
    // displayText() is what the user sees; text() would return the digits in any echo mode.
    EXPECT_EQ(field->displayText(), QStringLiteral("••••"));
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(await(std::move(pending)), QStringLiteral("4711"));
}

// Of the four ways to close the question only the Delete button may give true, so that a stray key
// or click never counts as consent.
TEST_F(DialogsTest, ConfirmIsTrueOnlyForDelete) {
    struct Case {
        const char* name;
        std::function<void(DialogsTest&)> answer;
        bool expected;
    };
    // A confirmation has no input field, so Escape is sent to the card itself.
    const Case cases[] = {
        {"Delete",
         [](DialogsTest& t) { QTest::mouseClick(t.child<QPushButton>("DeleteButton"), Qt::LeftButton); },
         true},
        {"Cancel",
         [](DialogsTest& t) { QTest::mouseClick(t.child<QPushButton>("CancelButton"), Qt::LeftButton); },
         false},
        {"click outside", [](DialogsTest& t) { t.clickOutside(); }, false},
        {"Escape", [](DialogsTest& t) { QTest::keyClick(t.card(), Qt::Key_Escape); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pending = confirm(host(), QStringLiteral("Delete web?"),
                               QStringLiteral("Removes the host and its saved credentials."));
        ASSERT_NE(card(), nullptr);
        EXPECT_EQ(child<QLabel>("DialogMessage")->text(),
                  QStringLiteral("Removes the host and its saved credentials."));
        c.answer(*this);
        EXPECT_EQ(await(std::move(pending)), c.expected);
    }
}

namespace {

// A save that records what it was given and answers with `error`.
struct FakeSave {
    // One entry per call, in order, so a test can tell "not called" from "called with the wrong
    // text" and from "called twice".
    QStringList saved;
    // Empty means that the save worked; any other text is the reason the editor shows to the user.
    QString error;
    // The returned function points back to this object, which must therefore outlive every editor
    // that was given it.
    SaveText fn() {
        // `this` is read from the closure, not from the coroutine's frame. The body never suspends
        // before its end, so the closure is needed only for the length of the call.
        return [this](QString text) -> QCoro::Task<QString> {
            saved << text;
            co_return error;
        };
    }
};

} // namespace

TEST_F(DialogsTest, EditorSavesTheWholeTextAndOnlyWhenChanged) {
    // U+00A0 must come back as it is: toPlainText() would make it a space.
    const QString text = QStringLiteral("line one\n  indented\u00A0x\n\n\n");
    // Shared by both blocks below. The first must leave the list empty, or the exact comparison in
    // the second would fail.
    FakeSave save;
    {
        auto pending = editText(host(), QStringLiteral("/etc/motd"), text, save.fn());
        auto* editor = child<QPlainTextEdit>("EditorField");
        ASSERT_NE(editor, nullptr);
        EXPECT_TRUE(waitUntil([&] { return editor->hasFocus(); }));
        // With nothing changed, Ctrl+S still closes the editor, and the answer false tells the
        // caller that nothing was written.
        QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
        EXPECT_FALSE(await(std::move(pending)));
        EXPECT_TRUE(save.saved.isEmpty()) << "an unchanged text is not written";
    }
    {
        auto pending = editText(host(), QStringLiteral("/etc/motd"), text, save.fn());
        auto* editor = child<QPlainTextEdit>("EditorField");
        // Typing goes in at the cursor, so it is moved behind the three trailing line breaks. The
        // "x" then lands at the very end and any trimming of those breaks would show.
        editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor, QStringLiteral("x"));
        QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(await(std::move(pending)));
        // Compares the whole list, so it also proves that the save ran exactly once.
        EXPECT_EQ(save.saved, QStringList{text + QStringLiteral("x")})
            << "trailing blank lines and no-break spaces are kept, nothing is trimmed";
    }
}

TEST_F(DialogsTest, EditorAsksBeforeDroppingEditsAndKeepsTheTextWhenSavingFails) {
    const QString text = QStringLiteral("a\nb\n");
    FakeSave save;
    // The fake still records the text before it answers with this error, so the size of its list
    // shows when the attempt was made.
    save.error = QStringLiteral("SFTP server: Permission denied");
    auto pending = editText(host(), QStringLiteral("/etc/motd"), text, save.fn());
    // Kept because card() will return the question once that opens on top; the pointer later tells
    // whether the same editor is back.
    OverlayCard* editorCard = card();
    auto* editor = child<QPlainTextEdit>("EditorField");
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral("c"));

    // The save fails: the editor stays with the text and says why.
    QTest::mouseClick(child<QPushButton>("SaveButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return save.saved.size() == 1; }));
    // Comparing pointers shows that the editor was neither closed nor replaced by a new card after
    // the failed save.
    ASSERT_EQ(card(), editorCard);
    EXPECT_EQ(child<QLabel>("EditorMessage")->text(),
              QStringLiteral("Not saved: SFTP server: Permission denied"));
    EXPECT_FALSE(child<QLabel>("EditorMessage")->isHidden());
    // toPlainText() is good enough here, as this text holds no no-break space: the expected
    // content is "a\nb\nc".
    EXPECT_EQ(editor->toPlainText(), text + QStringLiteral("c"));

    // Every way out asks first; "Keep editing" (or dismissing the question) goes back to the text.
    const std::function<void()> leaves[] = {
        [&] { QTest::keyClick(editor, Qt::Key_Escape); },
        [&] { clickOutside(); },
        [&] {
            QTest::mouseClick(editorCard->findChild<QPushButton*>(QStringLiteral("CancelButton")),
                              Qt::LeftButton);
        },
    };
    // The edits are still unsaved after each round, so every way out must raise the question
    // again.
    for (const auto& leave : leaves) {
        leave();
        // The question is recognised by a property on its card, not by its wording. card() is
        // checked first because it may be null while cards change.
        ASSERT_TRUE(waitUntil(
            [&] { return card() && card()->property("question").toString() == QStringLiteral("discard"); }));
        // The question is now the topmost card, so child() finds its button there.
        QTest::mouseClick(child<QPushButton>("KeepEditingButton"), Qt::LeftButton);
        // The next way out acts on the editor, so the question has to be gone first.
        ASSERT_TRUE(waitUntil([&] { return card() == editorCard; }));
        EXPECT_EQ(editor->toPlainText(), text + QStringLiteral("c"));
    }
    // This time the question is answered with Discard, which must close both cards and give false,
    // since nothing was ever saved.
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil(
        [&] { return card() && card()->property("question").toString() == QStringLiteral("discard"); }));
    QTest::mouseClick(child<QPushButton>("DiscardButton"), Qt::LeftButton);
    EXPECT_FALSE(await(std::move(pending)));
    EXPECT_EQ(card(), nullptr);
}

TEST_F(DialogsTest, ReadOnlyEditorSaysWhyAndClosesWithoutAsking) {
    FakeSave save;
    // The last argument is the reason for being read-only. When given, it locks the text, disables
    // the Save button and appears as the editor's message.
    auto pending = editText(host(), QStringLiteral("/srv/latin1.txt"), QStringLiteral("caf\uFFFD"), save.fn(),
                            QStringLiteral("Read-only: not UTF-8"));
    auto* editor = child<QPlainTextEdit>("EditorField");
    EXPECT_TRUE(editor->isReadOnly());
    EXPECT_FALSE(child<QPushButton>("SaveButton")->isEnabled());
    EXPECT_EQ(child<QLabel>("EditorMessage")->text(), QStringLiteral("Read-only: not UTF-8"));
    // The shortcut is a second way to save beside the disabled button, so it is tried as well; the
    // empty list at the end shows that it wrote nothing.
    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    // A read-only text cannot have edits to lose, so a single Escape ends the dialog without the
    // discard question.
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(await(std::move(pending)));
    EXPECT_TRUE(save.saved.isEmpty());
}

TEST_F(DialogsTest, ClashQuestionAnswers) {
    // `several` tells the dialog that more clashes may follow, which adds the box for applying the
    // answer to all. `forAll` is the expected state of that box in the answer.
    struct Case {
        const char* name;
        bool several;
        std::function<void(DialogsTest&)> answer;
        ClashAnswer::Choice choice;
        bool forAll;
    };
    // Builds an answer that clicks the named button. The inner lambda keeps only the pointer,
    // which is fine for the string literals passed here.
    const auto press = [](const char* button) {
        return [button](DialogsTest& t) { QTest::mouseClick(t.child<QPushButton>(button), Qt::LeftButton); };
    };
    const Case cases[] = {
        {"replace", false, press("ReplaceButton"), ClashAnswer::replace, false},
        {"keep both", false, press("KeepBothButton"), ClashAnswer::keepBoth, false},
        {"skip", false, press("SkipButton"), ClashAnswer::skip, false},
        {"Escape skips", false, [](DialogsTest& t) { QTest::keyClick(t.card(), Qt::Key_Escape); },
         ClashAnswer::skip, false},
        {"replace all", true,
         [](DialogsTest& t) {
             // The box exists only when `several` is true, so this answer would hit a null pointer
             // in any other case.
             t.child<QCheckBox>("ApplyToAllBox")->setChecked(true);
             QTest::mouseClick(t.child<QPushButton>("ReplaceButton"), Qt::LeftButton);
         },
         ClashAnswer::replace, true},
        {"several, one answer", true, press("KeepBothButton"), ClashAnswer::keepBoth, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pending = askOnClash(host(), QStringLiteral("a.txt"), QStringLiteral("/srv"), c.several);
        ASSERT_NE(card(), nullptr);
        EXPECT_EQ(card()->accessibleName(), QStringLiteral("\"a.txt\" already exists"));
        // The box must be absent, not just hidden, when only one file clashes.
        EXPECT_EQ(child<QCheckBox>("ApplyToAllBox") != nullptr, c.several);
        c.answer(*this);
        const ClashAnswer answer = await(std::move(pending));
        EXPECT_EQ(answer.choice, c.choice);
        EXPECT_EQ(answer.forAll, c.forAll);
    }
}

// Every question is drawn on a card of its own, as the plain confirmation is, not on the bare scrim.
TEST_F(DialogsTest, QuestionsAreDrawnOnTheirCard) {
    // Takes the colour of one pixel, three rows below the top edge and halfway across, where a
    // card shows its own background above its content. card() is looked up on each call, so the
    // same lambda serves all three dialogs.
    auto background = [&] { return card()->grab().toImage().pixelColor(card()->width() / 2, 3); };
    auto confirming = confirm(host(), QStringLiteral("Delete x?"), QStringLiteral("Gone for good."));
    ASSERT_NE(card(), nullptr);
    // The plain confirmation sets the reference, so the test holds for any theme colour as long as
    // the cards agree.
    const QColor cardColour = background();
    QTest::keyClick(card(), Qt::Key_Escape);
    EXPECT_FALSE(await(std::move(confirming)));

    auto clash = askOnClash(host(), QStringLiteral("a.txt"), QStringLiteral("/srv"), true);
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(background(), cardColour) << "the name-clash question";
    QTest::keyClick(card(), Qt::Key_Escape);
    // The answer itself does not matter here; awaiting lets the dialog finish before the next one
    // opens.
    await(std::move(clash));

    auto values =
        askValues(host(), QStringLiteral("Deploy"), {QStringLiteral("branch")}, QStringLiteral("Run"));
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(background(), cardColour) << "the snippet's values";
    QTest::keyClick(card(), Qt::Key_Escape);
    EXPECT_EQ(await(std::move(values)), std::nullopt);
}

TEST_F(DialogsTest, CardAnswersNoneWhenItsWindowGoesAway) {
    auto pending = promptText(host(), QStringLiteral("Rename"), QStringLiteral("keep"));
    // Nobody has answered yet. The waiting caller must still be resumed, and with nullopt instead
    // of the initial "keep".
    delete card();
    EXPECT_EQ(await(std::move(pending)), std::nullopt);
}

TEST_F(DialogsTest, TabStaysInsideTheCard) {
    auto pending = promptText(host(), QStringLiteral("Rename"), QStringLiteral("a"));
    QWidget* field = child<QLineEdit>("PromptField");
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    for (int i = 0; i < 5; ++i) {
        // Each key goes to whatever has focus now, as a real keyboard would send it. Five presses
        // outnumber the field, OK and Cancel, so they go on past those three.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(card()->isAncestorOf(QApplication::focusWidget())) << "after " << i + 1 << " tabs";
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(await(std::move(pending)), std::nullopt);
}

TEST_F(DialogsTest, ContextMenuRunsTheChosenEntryAfterClosing) {
    QStringList ran;
    QMenu* openMenu = nullptr;
    // Builds a fresh list for each menu, as the test opens two. "Paste" has no onTap on purpose,
    // which makes it a disabled entry.
    auto items = [&] {
        return std::vector<MenuItemSpec>{
            {.label = QStringLiteral("Refresh"),
             .icon = QStringLiteral("arrow-right"),
             .onTap =
                 [&] {
                     // A popup is still active if the action runs too early. The recorded word
                     // then differs and the comparison with "refresh" fails.
                     ran << (QApplication::activePopupWidget() ? QStringLiteral("refresh-while-open")
                                                               : QStringLiteral("refresh"));
                 },
             .shortcut = QStringLiteral("F5")},
            MenuItemSpec::separator(),
            {.label = QStringLiteral("Paste"), .icon = QStringLiteral("code")},
            {.label = QStringLiteral("Delete"),
             .icon = QStringLiteral("trash"),
             .onTap = [&] { ran << QStringLiteral("delete"); },
             .danger = true},
        };
    };
    // An action's text holds the label and the shortcut separated by a tab, so "Refresh\tF5" is
    // cut down to "Refresh" before comparing.
    auto actionNamed = [&](const QString& label) -> QAction* {
        for (QAction* a : openMenu->actions()) {
            if (a->text().section(QLatin1Char('\t'), 0, 0) == label)
                return a;
        }
        return nullptr;
    };
    const QPoint at = world.frame.mapToGlobal(QPoint(400, 300));

    auto pending = showAppContextMenu(&world.frame, at, items());
    // The condition also assigns: it stays null, and so false, until a QMenu is the active popup,
    // and then leaves that menu in openMenu.
    ASSERT_TRUE(
        waitUntil([&] { return (openMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
    // Three entries and one separator.
    EXPECT_EQ(openMenu->actions().size(), 4);
    EXPECT_TRUE(openMenu->actions()[1]->isSeparator());
    EXPECT_EQ(actionNamed(QStringLiteral("Refresh"))->text(), QStringLiteral("Refresh\tF5"));
    EXPECT_EQ(openMenu->actionGeometry(actionNamed(QStringLiteral("Refresh"))).height(), 34);
    EXPECT_EQ(openMenu->actionGeometry(openMenu->actions()[1]).height(), 8);
    EXPECT_TRUE(actionNamed(QStringLiteral("Delete"))->property("danger").toBool());
    // The entry without an action is visible but cannot be chosen.
    QAction* paste = actionNamed(QStringLiteral("Paste"));
    EXPECT_TRUE(paste->isVisible());
    EXPECT_FALSE(paste->isEnabled());
    // Menu entries are not widgets, so the click goes to the menu at the centre of the entry's
    // rectangle.
    QTest::mouseClick(openMenu, Qt::LeftButton, {}, openMenu->actionGeometry(paste).center());
    EXPECT_EQ(QApplication::activePopupWidget(), openMenu) << "a disabled entry does not close the menu";
    QTest::mouseClick(openMenu, Qt::LeftButton, {},
                      openMenu->actionGeometry(actionNamed(QStringLiteral("Refresh"))).center());
    await(std::move(pending));
    EXPECT_EQ(ran, QStringList{QStringLiteral("refresh")}) << "the action runs once, after the menu closed";

    // The first menu's "refresh" is removed, so that an empty list afterwards proves that Escape
    // ran nothing.
    ran.clear();
    auto dismissed = showAppContextMenu(&world.frame, at, items());
    ASSERT_TRUE(
        waitUntil([&] { return (openMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
    QTest::keyClick(openMenu, Qt::Key_Escape);
    await(std::move(dismissed));
    EXPECT_TRUE(ran.isEmpty()) << "dismissing runs nothing";
}

// A window that goes while a dialog is open: the caller gets its "cancelled" answer and nothing touches the
// host that is being destroyed.
QCoro::Task<void> failAfterAWhile(std::exception_ptr error) {
    // The pause makes the failure come after the caller has moved on. The exception pointer is a
    // by-value parameter, so it lives in the coroutine's frame across the wait.
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    std::rethrow_exception(error);
}

// Work that a click started and nobody awaits: when it throws, the window says which work failed, from a
// widget on a card (whose host is its parent) as from one elsewhere in the window, and goes on working.
TEST_F(DialogsTest, FailedUserWorkIsToldInTheWindow) {
    const struct {
        const char* name;
        std::exception_ptr error;
        QString told;
    } cases[] = {
        {"an error of the program says its reason",
         std::make_exception_ptr(Error(QStringLiteral("The disk is full"))),
         QStringLiteral("Deleting the host failed: The disk is full")},
        {"anything else points to the crash log", std::make_exception_ptr(std::bad_alloc()),
         QStringLiteral("Deleting the host failed unexpectedly. The details are in the crash log.")},
    };
    // A plain child of the frame, not on any card, for the case where the work starts elsewhere in
    // the window.
    auto* elsewhere = new QWidget(&world.frame);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startUserTask(failAfterAWhile(c.error), QStringLiteral("Deleting the host"), elsewhere);
        // Waits for the text as well as the visibility, because the notice of the previous case
        // may still be showing.
        EXPECT_TRUE(waitUntil([&] { return host().noticeVisible() && host().noticeText() == c.told; }))
            << host().noticeText().toStdString();
        auto* notice = world.frame.findChild<QFrame*>(QStringLiteral("Notice"));
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->property("error").toBool());
    }
    // A card's widget: the notice appears although the card is gone by the time the work fails.
    auto* editor = new OverlayCard();
    auto* button = new QPushButton(QStringLiteral("Save"), editor);
    auto closing = openCard(host(), editor);
    startUserTask(failAfterAWhile(std::make_exception_ptr(Error(QStringLiteral("No space left")))),
                  QStringLiteral("Saving the file"), button);
    // Dismissed while the work is still in its pause, so the notice has to reach the window
    // without relying on the button's card.
    editor->dismiss();
    EXPECT_TRUE(waitUntil(
        [&] { return host().noticeText() == QStringLiteral("Saving the file failed: No space left"); }));
    EXPECT_EQ(await(std::move(closing)), std::nullopt);
}

// Owns its frame instead of using the fixture, because the window must be destroyed in the middle
// of the test.
TEST(OverlayHostLifetime, WindowClosedWithADialogOpen) {
    auto frame = std::make_unique<AppFrame>();
    frame->show();
    auto pending = promptText(frame->overlay(), QStringLiteral("Rename"));
    ASSERT_EQ(frame->overlay().openCount(), 1);
    // Destroys the overlay host with the prompt still open and its task unfinished; awaiting that
    // task afterwards must neither hang nor give a text.
    frame.reset();
    EXPECT_EQ(await(std::move(pending)), std::nullopt);
}
