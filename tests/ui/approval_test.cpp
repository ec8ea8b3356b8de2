// The approval prompt against a broker with a short time limit: what the dialog shows, which inputs answer
// it, the order of several requests, and what happens when the question outlives its time or its screen.
#include "mcp/approval_dialog.h"
#include "mcp/approval_listener.h"
#include "shell/overlay_host.h"
#include "support/test_support.h"
#include "ui_world.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

using namespace brisklane;
using namespace brisklane::test;
using namespace std::chrono_literals;

namespace {

// Plays the user's side of the approval prompt with a real broker and listener and an offscreen
// window. A request goes from ask() to the broker, the listener opens a dialog for it in the
// frame's overlay, and a click or key in that dialog decides the bool that the pending task
// returns. Tests keep that task and await it after answering, and they find the dialog's widgets
// by object name. The frame must be shown and the dialog context set before the first request, or
// there is nowhere to put the question.
class ApprovalPromptTest : public ::testing::Test {
public:
    void SetUp() override {
        world.showFrame();
        world.controller.setDialogContext(&host());
        // The place for a dialog is looked up through a callback and not fixed here, so a test can
        // take the context away and give it back while the listener lives.
        listener = std::make_unique<ApprovalListener>(
            broker, [this] { return world.controller.dialogContext(); }, nullptr);
    }

    OverlayHost& host() { return world.frame.overlay(); }
    // Null when the overlay is empty and also when its top entry is some other kind of dialog.
    ApprovalDialog* dialog() { return qobject_cast<ApprovalDialog*>(host().top()); }
    // Null means either no dialog or no such widget in it. A test that expects a widget to be
    // absent therefore asserts first that the dialog is there.
    template <typename T>
    T* child(const char* name) {
        return dialog() ? dialog()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    // The assertion leaves only this helper, not the calling test, which goes on with its question
    // still unanswered.
    void press(const char* button) {
        ASSERT_NE(child<QPushButton>(button), nullptr) << button;
        QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton);
    }
    // The task starts running when it is called, so the tests can look for the dialog right after
    // ask() without turning the event loop. Passing no host label makes a request that belongs to
    // no host.
    QCoro::Task<bool> ask(QString summary, std::optional<QString> hostLabel = QStringLiteral("web"),
                          QString tool = QStringLiteral("exec")) {
        return broker.ask(ApprovalRequest(QStringLiteral("Claude Desktop"), std::move(tool),
                                          std::move(hostLabel), std::move(summary)));
    }

    // Members are destroyed in reverse order: the listener goes first, while the broker it listens
    // to and the world its callback reads still exist.
    UiWorld world;
    // The limit is long enough to answer by hand in a test, and a question left open still ends
    // after two seconds as a refusal.
    ApprovalBroker broker{2s};
    std::unique_ptr<ApprovalListener> listener;
};

} // namespace

TEST_F(ApprovalPromptTest, ShowsTheRequest) {
    auto pending = ask(QStringLiteral("systemctl restart nginx"));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(child<QLabel>("DialogTitle")->text(), QStringLiteral("Claude Desktop wants to run exec"));
    EXPECT_EQ(child<QLabel>("ApprovalHost")->text(), QStringLiteral("Host: web"));
    EXPECT_EQ(child<QPlainTextEdit>("ApprovalSummary")->toPlainText(),
              QStringLiteral("systemctl restart nginx"));
    EXPECT_EQ(child<QLabel>("ApprovalWarning")->text(),
              QStringLiteral("Review carefully. AI output can be wrong or manipulated by content it read."));
    EXPECT_EQ(child<QPushButton>("AllowSessionButton")->text(),
              QStringLiteral("Allow exec on this host for session"));
    // Left to right: Deny, the session button, Allow once.
    EXPECT_LT(child<QPushButton>("DenyButton")->x(), child<QPushButton>("AllowSessionButton")->x());
    // Together with the check before it, this fixes the order of all three buttons.
    EXPECT_LT(child<QPushButton>("AllowSessionButton")->x(), child<QPushButton>("AllowOnceButton")->x());
    EXPECT_EQ(child<QPlainTextEdit>("ApprovalSummary")->width(), ApprovalDialog::contentWidth);
    press("AllowOnceButton");
    EXPECT_TRUE(await(std::move(pending)));
}

TEST_F(ApprovalPromptTest, WithoutHostLabelNoHostLine) {
    auto pending = ask(QStringLiteral("{\"title\":\"bash\"}"), std::nullopt, QStringLiteral("open_terminal"));
    ASSERT_NE(dialog(), nullptr);
    // Needs the assertion above, because child() would also return null if no dialog had opened.
    EXPECT_EQ(child<QLabel>("ApprovalHost"), nullptr);
    press("DenyButton");
    EXPECT_FALSE(await(std::move(pending)));
}

TEST_F(ApprovalPromptTest, LongSummaryScrollsInsideItsBox) {
    QString command;
    // Two hundred separate lines are far more than the box can show at its greatest height, so
    // both the height cap and the scroll bar come into play.
    for (int i = 0; i < 200; ++i)
        command += QStringLiteral("echo line ") + QString::number(i) + QLatin1Char('\n');
    auto pending = ask(command);
    ASSERT_NE(dialog(), nullptr);
    auto* summary = child<QPlainTextEdit>("ApprovalSummary");
    EXPECT_EQ(summary->height(), ApprovalDialog::summaryMaxHeight);
    EXPECT_GT(summary->verticalScrollBar()->maximum(), 0) << "the rest of the command scrolls";
    EXPECT_LT(dialog()->height(), ApprovalDialog::summaryMaxHeight + 260) << "the dialog stops growing";
    EXPECT_TRUE(summary->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(summary->isReadOnly());

    // A short one keeps the box small; one long word wraps instead of widening the dialog.
    press("DenyButton");
    EXPECT_FALSE(await(std::move(pending)));
    // The 400 letters hold no space to break at, so the text fits the fixed width only if lines
    // may break inside a word.
    auto next = ask(QString(400, QLatin1Char('x')));
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    summary = child<QPlainTextEdit>("ApprovalSummary");
    EXPECT_LT(summary->height(), 150);
    EXPECT_EQ(summary->width(), ApprovalDialog::contentWidth);
    // The text has no line feed and is a single block, so its line count is the number of wrapped
    // lines.
    EXPECT_GT(summary->document()->firstBlock().layout()->lineCount(), 3);
    press("DenyButton");
    EXPECT_FALSE(await(std::move(next)));
}

// Answers other than the buttons: Escape denies, a click outside does nothing, and Enter (as typed into a
// terminal a moment before) never approves because no button holds the focus.
TEST_F(ApprovalPromptTest, KeysAndClicksOutsideTheButtons) {
    // Stands for the widget the user was typing in. It must really hold the focus before the
    // question opens, or the last check of this test would prove nothing.
    auto* field = new QLineEdit(&world.frame);
    field->show();
    field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));

    auto pending = ask(QStringLiteral("rm -rf /tmp/cache"));
    ASSERT_NE(dialog(), nullptr);
    // A focused button would be pressed by Space, so the keys sent next are harmless only while
    // none of the three has the focus.
    for (const char* name : {"DenyButton", "AllowSessionButton", "AllowOnceButton"})
        EXPECT_FALSE(child<QPushButton>(name)->hasFocus()) << name;
    // Sent to whichever widget has the focus once the dialog is up, as real typing would be, and
    // not to the dialog directly.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTest::mouseClick(&host(), Qt::LeftButton, {}, QPoint(5, 5));
    // Lets the event loop run, so that an answer or a close set off by the keys or the click would
    // show up in the checks below.
    QTest::qWait(20);
    ASSERT_NE(dialog(), nullptr) << "Enter, Space and a click outside leave the question open";
    // The dialog being on the overlay is not enough, since it could already have been answered and
    // be on its way out.
    EXPECT_FALSE(dialog()->isFinished());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(await(std::move(pending))) << "Escape counts as deny";
    EXPECT_FALSE(broker.isSessionAllowed(QStringLiteral("Claude Desktop|exec|web")));
    EXPECT_TRUE(waitUntil([&] { return field->hasFocus(); })) << "the focus goes back where it was";
}

TEST_F(ApprovalPromptTest, SessionAnswerIsRemembered) {
    auto first = ask(QStringLiteral("uptime"));
    press("AllowSessionButton");
    EXPECT_TRUE(await(std::move(first)));
    auto second = ask(QStringLiteral("uptime"));
    // Checked straight after ask(), at the point where the other tests already find their dialog
    // open.
    EXPECT_EQ(dialog(), nullptr) << "no question for a call allowed for the session";
    EXPECT_TRUE(await(std::move(second)));
    // Client, tool and command stay the same and only the host changes, so a new question shows
    // that the permission is tied to the host.
    auto otherHost = ask(QStringLiteral("uptime"), QStringLiteral("db"));
    ASSERT_NE(dialog(), nullptr) << "another host is asked again";
    press("DenyButton");
    EXPECT_FALSE(await(std::move(otherHost)));
}

TEST_F(ApprovalPromptTest, ThreeRequestsOneAfterAnotherInOrder) {
    auto a = ask(QStringLiteral("echo one"));
    auto b = ask(QStringLiteral("echo two"));
    auto c = ask(QStringLiteral("echo three"));
    EXPECT_EQ(host().openCount(), 1) << "one dialog at a time";
    // The request on screen is not counted: of three requests one is showing and two wait.
    EXPECT_EQ(listener->queued(), 2);
    // The middle answer differs from its neighbours, so an answer that reached the next or the
    // previous request would change the results awaited below.
    const char* answers[] = {"AllowOnceButton", "DenyButton", "AllowOnceButton"};
    const char* summaries[] = {"echo one", "echo two", "echo three"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(summaries[i]);
        // Half a second is well under the broker's two, so the next dialog has to come from the
        // answer just given and not from a request running out.
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }, 500)) << "the next one opens at once";
        EXPECT_EQ(host().openCount(), 1);
        EXPECT_EQ(child<QPlainTextEdit>("ApprovalSummary")->toPlainText(), QString::fromLatin1(summaries[i]));
        press(answers[i]);
    }
    EXPECT_TRUE(await(std::move(a)));
    EXPECT_FALSE(await(std::move(b)));
    EXPECT_TRUE(await(std::move(c)));
    EXPECT_FALSE(listener->showing());
}

TEST_F(ApprovalPromptTest, LateAnswerChangesNothing) {
    ApprovalRequest request(QStringLiteral("Claude Desktop"), QStringLiteral("exec"), QStringLiteral("web"),
                            QStringLiteral("reboot"));
    // Kept so that the decision can still be read after the broker has finished with the request.
    std::shared_ptr<ApprovalCompleter> completer = request.completer;
    // The fixture's listener is bound to the other broker, so this one with its short limit needs
    // a listener of its own.
    ApprovalBroker quick(50ms);
    ApprovalListener quickListener(
        quick, [this] { return &host(); }, nullptr);
    auto pending = quick.ask(request);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_FALSE(await(std::move(pending))) << "refused when the time ran out";
    ASSERT_NE(dialog(), nullptr) << "the dialog is still up";
    press("AllowSessionButton");
    // The first decision stands. The time limit set deny, and the later click on the session
    // button neither turns it into an approval nor leaves a permission for the next call.
    EXPECT_EQ(completer->decision(), ApprovalDecision::deny);
    EXPECT_FALSE(quick.isSessionAllowed(request.key()));
}

TEST_F(ApprovalPromptTest, WaitsForAPlaceAndGoesWithItsScreen) {
    // With no context the callback returns null, so the listener can only queue the request.
    world.controller.setDialogContext(nullptr);
    auto first = ask(QStringLiteral("echo queued"));
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(listener->queued(), 1) << "kept until the next request arrives";
    world.controller.setDialogContext(&host());
    // The new request makes the listener look at its queue again. The oldest goes first: "echo
    // queued" is shown and "echo next" waits behind it.
    auto second = ask(QStringLiteral("echo next"));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(child<QPlainTextEdit>("ApprovalSummary")->toPlainText(), QStringLiteral("echo queued"));

    // The screen goes (the app locks): the open question closes as a denial, the queued one is never shown.
    listener.reset();
    // Ends through the listener's destruction, which denies the question on screen. The queued
    // request gets no such answer and stays pending until the broker's two seconds are over.
    EXPECT_FALSE(await(std::move(first)));
    EXPECT_TRUE(waitUntil([&] { return host().openCount() == 0; }));
    EXPECT_FALSE(await(std::move(second))) << "refused by the time limit";
    EXPECT_EQ(host().openCount(), 0);

    // With nobody listening the broker refuses at once.
    auto unheard = ask(QStringLiteral("echo alone"));
    EXPECT_FALSE(await(std::move(unheard)));
}

// However long the action, the prompt is up at once: a long summary shows its head and tail and says how much
// is hidden, and "Show all" shows the rest.
TEST_F(ApprovalPromptTest, ALongActionIsUpAtOnceAndCanBeShownWhole) {
    const QString head = QStringLiteral("rm -rf /srv/data ");
    const QString tail = QStringLiteral(" --really-at-the-end");
    // Four million letters without a space or a line break, with a distinct beginning and end so
    // that the test can tell which parts are shown.
    const QString summary = head + QString(4 * 1024 * 1024, QLatin1Char('a')) + tail;
    QElapsedTimer clock;
    clock.start();
    auto pending = ask(summary);
    ASSERT_NE(dialog(), nullptr);
    // Runs the pending events inside the measured time, so that work the dialog has put off counts
    // too.
    QCoreApplication::processEvents();
#if defined(__SANITIZE_ADDRESS__)
    constexpr qint64 frames = 250; // AddressSanitizer slows the layout several times
#else
    constexpr qint64 frames = 50;
#endif
    EXPECT_LT(clock.elapsed(), frames);
    const QString shown = child<QPlainTextEdit>("ApprovalSummary")->toPlainText();
    EXPECT_TRUE(shown.startsWith(head));
    EXPECT_TRUE(shown.endsWith(tail));
    // 4,000 characters stay visible. The summary has 17 + 4,194,304 + 20 = 4,194,341, so 4,190,341
    // are hidden. The number is written in the system's locale, because the digit grouping differs
    // between machines.
    const QString hidden =
        QLocale::system().toString(summary.size() - 4000) + QStringLiteral(" characters hidden");
    EXPECT_TRUE(shown.contains(hidden)) << shown.size();
    // Leaves room for the 4,000 kept characters and the note about the hidden ones, but not for
    // much more.
    EXPECT_LT(shown.size(), 5000);

    // Short texts are shown as they are.
    EXPECT_EQ(ApprovalDialog::shortened(QStringLiteral("ls")), QStringLiteral("ls"));

    clock.restart();
    press("ShowAllButton");
    QCoreApplication::processEvents();
    EXPECT_LT(clock.elapsed(), 3000);
    // Shown whole, in lines of at most 1,000 characters.
    const QString all = child<QPlainTextEdit>("ApprovalSummary")->toPlainText();
    // The summary has no line feeds of its own, so taking out the ones added for display must give
    // back exactly the original text.
    EXPECT_EQ(QString(all).remove(QLatin1Char('\n')), summary);
    // The first break sits at index 1000, after characters 0 to 999, so the first line is exactly
    // full.
    EXPECT_EQ(all.indexOf(QLatin1Char('\n')), 1000);
    press("DenyButton");
    EXPECT_FALSE(await(std::move(pending)));
}
