// The account screens against the local stand-in of the account server (tests/support/account_server): the
// sign-in dialog in its code, password and browser modes (the test plays the browser through the injected URL
// opener), its failure messages, the account button and menu in the title bar, the profile editor with a
// photo upload, the pictures' download limits, and the signed-in state across a restart of the store.
#include "account/account_avatar.h"
#include "account/account_button.h"
#include "account/account_card.h"
#include "account/account_screens.h"
#include "account/avatar_images.h"
#include "account/edit_profile_dialog.h"
#include "account/sign_in_dialog.h"
#include "app/brisklane_app.h"
#include "auth/auth_service.h"
#include "shell/title_bar.h"
#include "support/account_server.h"
#include "support/test_support.h"
#include "theme/app_style.h"
#include "theme/theme.h"
#include "ui_world.h"

#include <QApplication>
#include <QBuffer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>

using namespace brisklane;
using namespace brisklane::test;
using namespace std::chrono_literals;

namespace {

// A picture of one colour as PNG bytes, padded after its end to `size` bytes when given.
QByteArray pngBytes(QColor color, qsizetype size = 0) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The padding follows the end of the PNG data, so it raises the byte count without changing
    // the picture. A `size` below the encoded length leaves the bytes as they are.
    if (size > bytes.size())
        bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

// The bounding box of the pixels in `image` within `tolerance` of `color` on each channel.
QRect boxOf(const QImage& image, const QColor& color, int tolerance = 24) {
    // A default QRect is null, and uniting it with another rectangle gives that other one, so the
    // first match starts the box. Without a match the result stays empty, which callers check
    // before using its centre.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Mostly transparent pixels are skipped whatever their colour. With a tolerance of 6,
            // a wanted channel of 100 accepts 94 to 106.
            if (c.alpha() > 200 && std::abs(c.red() - color.red()) <= tolerance &&
                std::abs(c.green() - color.green()) <= tolerance &&
                std::abs(c.blue() - color.blue()) <= tolerance)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// An address where nobody listens.
QString closedBase() {
    // The system hands out a free port, and the probe stops listening when it is destroyed on
    // return. A connection to the address is then refused quickly instead of waiting for a
    // timeout.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("http://127.0.0.1:") + QString::number(probe.serverPort());
}

// Runs the account screens in a shown frame against a local account server. A test calls open() to
// start the sign-in task, acts on the overlay's top dialog through click() and type(), and
// collects the task's answer with closedWith(). Network answers arrive through the event loop, so
// results that depend on them are awaited with waitUntil().
class AccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests rely on these values: "pw one" signs Ann in, "u1" ends the address her profile
        // is saved to, and the two-word name yields the initials AL. The empty avatar makes her
        // start without a photo.
        server.users.push_back({{"id", "u1"},
                                {"email", "ann@example.com"},
                                {"password", "pw one"},
                                {"name", "Ann Lee"},
                                {"avatar", ""},
                                {"collectionId", "_pb_users_auth_"}});
        // GitHub comes first here although BrowserSignIn expects Google on top, so the order on
        // the screen cannot simply be the order of the server's list.
        server.providers =
            Json::array({{{"name", "github"},
                          {"authURL", "https://github.com/login/oauth/authorize?client_id=c1&redirect_uri="},
                          {"codeVerifier", "verifier-gh"}},
                         {{"name", "google"},
                          {"authURL", "https://accounts.google.com/o?redirect_uri="},
                          {"codeVerifier", "v-g"}}});
        world.showFrame();
    }
    void TearDown() override {
        // The title bar outlives this test's account service: its account button goes first.
        world.frame.titleBar().setAccountButton(new QWidget());
    }

    // An empty `base` means the test's own server. The limit is copied into the options here, so a
    // changed browserLimit takes effect with the next service made and leaves an existing one as
    // it was.
    std::unique_ptr<AuthService> makeAuth(AppStore& store, QString base = {}) {
        AuthService::Options o;
        o.base = base.isEmpty() ? server.base() : base;
        o.browserLimit = browserLimit;
        o.openUrl = [this](const QUrl& url) {
            opened.append(url);
            // The timer lets the opener return to the service before the browser acts, as a real
            // browser would answer later. It calls whatever `browser` holds when it fires, not
            // what it held when the address was opened.
            if (browser)
                QTimer::singleShot(0, [this, url] { browser(url); });
        };
        return std::make_unique<AuthService>(store, o);
    }

    // The browser that completes the provider's page: sends `message` (with the state of the address when
    // it has none) to the event stream of that state.
    void browserAnswers(Json message) {
        browser = [this, message](const QUrl& url) {
            const QString state = QUrlQuery(url).queryItemValue(QStringLiteral("state"));
            // The message is copied because the browser may be called again, and each call has to
            // fill in the state of its own address.
            Json sent = message;
            if (!sent.contains("state"))
                sent["state"] = state.toStdString();
            // The message goes to the stream of the address's state even when it carries a
            // different one itself. That way a mismatching message still reaches the waiting
            // service and can be refused there.
            server.pushOAuth(state, sent);
        };
    }

    void open() {
        // Replaces an earlier task, so the previous dialog should have been collected with
        // closedWith() first. The dialog is expected on the overlay as soon as the call returns,
        // without a wait.
        signingIn.emplace(showSignIn(host(), *auth));
        ASSERT_NE(dialog(), nullptr);
        // The provider buttons depend on this answer, and waiting for it keeps its request out of
        // counts taken after open(). A failed assertion ends only this helper; the test itself
        // goes on.
        ASSERT_TRUE(waitUntil([&] { return dialog()->providers().has_value(); }));
    }
    // The dialog's answer, once it has closed.
    std::optional<bool> result() {
        if (!signingIn || !signingIn->isReady())
            return std::nullopt;
        // The exchange empties signingIn before the answer is read, so an answer can be taken
        // once. A second call gives nullopt, just as a dialog that is still open does.
        return await(std::move(*std::exchange(signingIn, std::nullopt)));
    }
    bool closedWith(bool expected) {
        // Needs a task started by open() or by the test itself, since signingIn is dereferenced
        // unchecked. On a timeout the task stays in place and the result is false, whichever
        // answer was expected.
        if (!waitUntil([&] { return signingIn->isReady(); }))
            return false;
        return result() == expected;
    }

    OverlayHost& host() { return world.frame.overlay(); }
    // Null when the top overlay is of another kind, so this also tells whether the sign-in dialog
    // is in front.
    SignInDialog* dialog() { return qobject_cast<SignInDialog*>(host().top()); }
    template <typename T = QPushButton>
    T* child(const char* name) {
        // Searches the top overlay whatever its type, so the profile editor's tests use it too. An
        // overlay must be open; a name that is missing or belongs to another type gives null.
        return host().top()->findChild<T*>(QString::fromLatin1(name));
    }
    void click(const char* name) {
        QPushButton* b = child(name);
        ASSERT_NE(b, nullptr) << name;
        // Checking first makes a click prove that the user could press the button, and it names
        // the button that was hidden or disabled.
        ASSERT_TRUE(b->isVisible() && b->isEnabled()) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void type(const char* field, const QString& text) {
        auto* edit = child<QLineEdit>(field);
        ASSERT_NE(edit, nullptr) << field;
        // Clearing replaces what the field held; the text is then entered key by key, so it passes
        // through the field's own input handling and limits as typed text does.
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    QStringList providerButtons() {
        QStringList texts;
        // The list follows the object tree, as findChildren does, and not the coordinates on the
        // screen. Hidden buttons are left out, which is how a server without providers gives an
        // empty list.
        for (QPushButton* b : dialog()->findChildren<QPushButton*>(QStringLiteral("ProviderButton"))) {
            if (b->isVisible())
                texts.append(b->text());
        }
        return texts;
    }
    QPushButton* providerButton(const QString& name) {
        for (QPushButton* b : dialog()->findChildren<QPushButton*>(QStringLiteral("ProviderButton"))) {
            // Looks the button up by its property, since its text changes to "Waiting for
            // GitHub..." while the browser is open. Hidden buttons are found as well.
            if (b->property("provider").toString() == name)
                return b;
        }
        return nullptr;
    }
    QString shownError() {
        auto* line = child<QLabel>("ErrorLine");
        // A hidden line counts as no message, whatever text it still holds.
        return line && line->isVisible() ? line->text() : QString();
    }
    QString shownInfo() {
        auto* line = child<QLabel>("InfoLine");
        return line && line->isVisible() ? line->text() : QString();
    }

    UiWorld world;
    AccountServer server;
    std::chrono::milliseconds browserLimit = 5s;
    // Left empty, nobody answers an opened address, and the sign-in waits until its limit runs
    // out.
    std::function<void(const QUrl&)> browser;
    QList<QUrl> opened;
    // makeAuth() reads the server and browserLimit and hands out a callback to `browser` and
    // `opened`, so these members have to be declared above this one. They are then built before
    // the service and destroyed after it.
    std::unique_ptr<AuthService> auth = makeAuth(world.store);
    // Declared last and so destroyed first, while the service its dialog works with still exists.
    std::optional<QCoro::Task<bool>> signingIn;
};

// Goes through the password mode twice: once to create an account with the button, and once to
// sign in as an existing user with the Return key.
TEST_F(AccountTest, SignUpAndPasswordSignIn) {
    open();
    EXPECT_FALSE(dialog()->passwordMode()) << "the dialog starts with the e-mail code";
    EXPECT_FALSE(child<QLineEdit>("SecretField")->isVisible());
    EXPECT_EQ(child("MainButton")->text(), QStringLiteral("Email me a sign-in code"));
    EXPECT_FALSE(child("ForgotPasswordButton")->isVisible());

    click("ModeButton");
    EXPECT_TRUE(dialog()->passwordMode());
    auto* secret = child<QLineEdit>("SecretField");
    EXPECT_TRUE(secret->isVisible());
    EXPECT_TRUE(secret->hasFocus()) << "the password field takes the focus when it appears";
    EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
    EXPECT_EQ(secret->placeholderText(), QStringLiteral("Password"));
    EXPECT_EQ(child("ModeButton")->text(), QStringLiteral("Use an email code instead"));
    EXPECT_EQ(child("MainButton")->text(), QStringLiteral("Sign in"));
    EXPECT_TRUE(child("ForgotPasswordButton")->isVisible());

    click("SignUpToggle");
    EXPECT_EQ(child<QLabel>("SignInTitle")->text(), QStringLiteral("Create your account"));
    EXPECT_EQ(child("MainButton")->text(), QStringLiteral("Create account"));
    EXPECT_EQ(child("SignUpToggle")->text(), QStringLiteral("I have an account"));
    EXPECT_FALSE(child("ForgotPasswordButton")->isVisible());

    // The blanks around the address must be gone when it is read back from the service below. The
    // blank inside a password is kept, as Ann's "pw one" shows further down.
    type("EmailField", QStringLiteral(" bob@example.com "));
    type("SecretField", QStringLiteral("secret 2"));
    click("MainButton");
    ASSERT_TRUE(closedWith(true));
    EXPECT_TRUE(auth->signedIn());
    EXPECT_EQ(auth->email(), QStringLiteral("bob@example.com"));
    // Creating the record does not sign the user in, so a separate password sign-in comes last,
    // after the verification mail is requested. Only the final three paths are compared, because
    // opening the dialog has already sent a request.
    EXPECT_EQ(server.paths().mid(server.paths().size() - 3),
              (QStringList{QStringLiteral("/api/collections/users/records"),
                           QStringLiteral("/api/collections/users/request-verification"),
                           QStringLiteral("/api/collections/users/auth-with-password")}));

    auth->signOut();
    open();
    // A new dialog starts with the e-mail code again, whatever mode the last one was closed in, so
    // the mode has to be switched once more.
    click("ModeButton");
    type("EmailField", QStringLiteral("ann@example.com"));
    type("SecretField", QStringLiteral("pw one"));
    QTest::keyClick(child<QLineEdit>("SecretField"), Qt::Key_Return);
    ASSERT_TRUE(closedWith(true));
    EXPECT_EQ(auth->displayName(), QStringLiteral("Ann Lee"));
}

TEST_F(AccountTest, CodeSignIn) {
    open();
    // Taken after open() has waited for the providers, so their request is already counted and
    // cannot blur the comparison below.
    const qsizetype before = server.requests.size();
    // Lacks the @ sign, which the dialog notices by itself. The message is therefore there right
    // after the click, without a wait.
    type("EmailField", QStringLiteral("ann.example.com"));
    click("MainButton");
    EXPECT_EQ(shownError(), QStringLiteral("Enter your email address."));
    EXPECT_EQ(server.requests.size(), before) << "nothing is sent without an address";

    type("EmailField", QStringLiteral(" ann@example.com "));
    QTest::keyClick(child<QLineEdit>("EmailField"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return dialog()->codeRequestId().has_value(); }));
    EXPECT_EQ(shownInfo(), QStringLiteral("We emailed a 6-digit code to ann@example.com."));
    EXPECT_EQ(shownError(), QString());
    EXPECT_FALSE(child<QLineEdit>("EmailField")->isEnabled()) << "the address is locked once a code is asked";
    auto* code = child<QLineEdit>("SecretField");
    EXPECT_TRUE(code->isVisible() && code->hasFocus());
    EXPECT_EQ(code->placeholderText(), QStringLiteral("6-digit code"));
    EXPECT_EQ(child("MainButton")->text(), QStringLiteral("Verify code"));

    // Switching to the password and back returns to a clean start.
    click("ModeButton");
    click("ModeButton");
    EXPECT_FALSE(dialog()->codeRequestId().has_value());
    EXPECT_TRUE(child<QLineEdit>("EmailField")->isEnabled());
    EXPECT_FALSE(child<QLineEdit>("SecretField")->isVisible());
    EXPECT_EQ(shownInfo(), QString());

    // The address is not typed again: it has survived both mode switches, and one click is enough
    // to ask for a new code.
    click("MainButton");
    ASSERT_TRUE(waitUntil([&] { return dialog()->codeRequestId().has_value(); }));
    type("SecretField", QStringLiteral("000000"));
    click("MainButton");
    // The click marks the dialog busy before it returns. If that happened later, this wait would
    // pass at once and the error would be read too early.
    ASSERT_TRUE(waitUntil([&] { return !dialog()->busy(); }));
    EXPECT_EQ(shownError(), QStringLiteral("Invalid or expired code."));
    EXPECT_EQ(shownInfo(), QString()) << "a failure replaces the info line";
    // The same request stays usable after a wrong code, so the right one is accepted without
    // asking for another e-mail.
    type("SecretField", QStringLiteral("123456"));
    QTest::keyClick(child<QLineEdit>("SecretField"), Qt::Key_Return);
    ASSERT_TRUE(closedWith(true));
    EXPECT_TRUE(auth->signedIn());
}

TEST_F(AccountTest, BrowserSignIn) {
    open();
    EXPECT_EQ(providerButtons(),
              (QStringList{QStringLiteral("Continue with Google"), QStringLiteral("Continue with GitHub")}));
    EXPECT_FALSE(child("CancelBrowserButton")->isVisible());
    // The keyboard reaches the provider buttons in their order on the screen.
    auto* email = child<QLineEdit>("EmailField");
    email->setFocus();
    // Backtab walks the chain upwards from the address field, so GitHub, the lower button, is met
    // before Google.
    QTest::keyClick(email, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), providerButton(QStringLiteral("github")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), providerButton(QStringLiteral("google")));

    // The browser is slow: the dialog waits for it.
    QUrl page;
    // Records the address and answers nothing, which holds the dialog in its waiting state until
    // pushOAuth() below. It refers to a local of this test, so it must not be called after the
    // test has ended.
    browser = [&page](const QUrl& url) { page = url; };
    QTest::mouseClick(providerButton(QStringLiteral("github")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page.isEmpty(); }));
    EXPECT_EQ(page.host(), QStringLiteral("github.com"));
    EXPECT_EQ(providerButton(QStringLiteral("github"))->text(), QStringLiteral("Waiting for GitHub..."));
    EXPECT_FALSE(providerButton(QStringLiteral("google"))->isEnabled());
    EXPECT_EQ(shownInfo(), QStringLiteral("Finish signing in in your browser, then come back here."));
    EXPECT_TRUE(child("CancelBrowserButton")->isVisible());
    EXPECT_FALSE(child("MainButton")->isEnabled());
    EXPECT_FALSE(child<QLineEdit>("EmailField")->isEnabled());
    EXPECT_FALSE(child<QWidget>("ProgressLine")->isVisible()) << "the browser sign-in shows its own progress";

    // The state in the opened address names the event stream the service listens on, so the answer
    // has to be sent under exactly this value.
    const QString state = QUrlQuery(page).queryItemValue(QStringLiteral("state"));
    server.pushOAuth(state, Json{{"code", "good-code"}, {"state", state.toStdString()}, {"error", ""}});
    ASSERT_TRUE(closedWith(true));
    EXPECT_TRUE(auth->signedIn());
    auth->signOut();

    // "Cancel browser sign-in" closes the dialog, and the sign-in still completes in the browser.
    page.clear();
    open();
    QTest::mouseClick(providerButton(QStringLiteral("google")), Qt::LeftButton);
    // The page was emptied before the dialog opened, so the address left over from GitHub cannot
    // satisfy this wait.
    ASSERT_TRUE(waitUntil([&] { return !page.isEmpty(); }));
    click("CancelBrowserButton");
    ASSERT_TRUE(closedWith(false));
    const QString later = QUrlQuery(page).queryItemValue(QStringLiteral("state"));
    server.pushOAuth(later, Json{{"code", "good-code"}, {"state", later.toStdString()}, {"error", ""}});
    // The dialog has already answered false and is closed, so the later success can be seen only
    // on the service.
    EXPECT_TRUE(waitUntil([&] { return auth->signedIn(); }));
    auth->signOut();

    // A server without browser sign-in offers only the e-mail part.
    server.oauthEnabled = false;
    open();
    // An empty list still counts as an answer from the server, which is why open() gets past its
    // wait here.
    EXPECT_EQ(providerButtons(), QStringList());
    EXPECT_TRUE(child<QLineEdit>("EmailField")->isVisible());
    click("CloseButton");
    EXPECT_TRUE(closedWith(false));
}

TEST_F(AccountTest, FailureMessagesAsShown) {
    // The mode is switched first because the password field is hidden, and the sign-up choice is
    // made before the fields are filled, as a user would do it.
    const auto passwordSignIn = [this](QString email, QString password, bool signUp) {
        click("ModeButton");
        if (signUp)
            click("SignUpToggle");
        type("EmailField", email);
        type("SecretField", password);
        click("MainButton");
    };
    // Each case runs in two steps. `arrange` may replace the service or prepare the server, and
    // has to do so before the dialog is opened, since showSignIn() is given the service at that
    // point. `act` then plays the user in the open dialog.
    const struct {
        const char* name;
        std::function<void()> arrange; // before the dialog opens
        std::function<void()> act;
        const char* message;
    } cases[] = {
        {"wrong password",
         {},
         [&] { passwordSignIn(QStringLiteral("ann@example.com"), QStringLiteral("wrong"), false); },
         "Failed to authenticate."},
        {"address already registered",
         {},
         [&] { passwordSignIn(QStringLiteral("ann@example.com"), QStringLiteral("x"), true); },
         "Failed to create record."},
        {"server unreachable", [&] { auth = makeAuth(world.store, closedBase()); },
         [&] { passwordSignIn(QStringLiteral("ann@example.com"), QStringLiteral("pw one"), false); },
         "Cannot reach the Brisklane account server."},
        {"code request, server unreachable", [&] { auth = makeAuth(world.store, closedBase()); },
         [&] {
             // No mode switch is needed: the dialog starts with the e-mail code, so the main
             // button sends the code request.
             type("EmailField", QStringLiteral("ann@example.com"));
             click("MainButton");
         },
         "Cannot reach the Brisklane account server."},
        {"forgot password, server unreachable", [&] { auth = makeAuth(world.store, closedBase()); },
         [&] {
             // The button for a forgotten password is hidden in code mode, and click() would fail
             // on it.
             click("ModeButton");
             type("EmailField", QStringLiteral("ann@example.com"));
             click("ForgotPasswordButton");
         },
         "Cannot reach the Brisklane account server."},
        {"browser state does not match",
         [&] {
             // The code itself is a good one; the sign-in fails because "other" differs from the
             // state in the opened address.
             browserAnswers(Json{{"code", "good-code"}, {"state", "other"}});
         },
         [&] { QTest::mouseClick(providerButton(QStringLiteral("github")), Qt::LeftButton); },
         "Sign-in was cancelled or failed in the browser."},
        {"browser reports an error",
         [&] {
             // Without a state of its own the message gets the matching one from browserAnswers(),
             // so what remains to fail the sign-in is the reported error and the empty code.
             browserAnswers(Json{{"code", ""}, {"error", "access_denied"}});
         },
         [&] { QTest::mouseClick(providerButton(QStringLiteral("github")), Qt::LeftButton); },
         "Sign-in was cancelled or failed in the browser."},
        {"provider withdrawn meanwhile",
         {},
         [&] {
             // The open dialog still shows the buttons from the list it loaded before. Emptying
             // the server's list now means the change is met when the click is handled.
             server.providers = Json::array();
             QTest::mouseClick(providerButton(QStringLiteral("google")), Qt::LeftButton);
         },
         "This sign-in option is not available yet."},
        {"realtime connection refused three times", [&] { server.refuseRealtime = 3; },
         [&] { QTest::mouseClick(providerButton(QStringLiteral("github")), Qt::LeftButton); },
         "The account server refused the sign-in connection. Please try again in a moment."},
        {"browser abandoned",
         [&] {
             // The limit has to be set before the service is made, because makeAuth() copies it.
             // No browser is installed in this case, so after 300 ms the sign-in gives up.
             browserLimit = 300ms;
             auth = makeAuth(world.store);
         },
         [&] { QTest::mouseClick(providerButton(QStringLiteral("github")), Qt::LeftButton); },
         "Sign-in timed out. Please try again."},
    };
    // Kept aside because one case empties the server's list, and the cases after it need the
    // buttons again.
    const Json providers = server.providers;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replacing the service destroys the one used by the case before. That is possible here
        // because each case ends by closing its dialog and collecting its answer.
        auth = makeAuth(world.store);
        browser = nullptr;
        browserLimit = 5s;
        server.providers = providers;
        server.refuseRealtime = 0;
        if (c.arrange)
            c.arrange();
        open();
        c.act();
        ASSERT_TRUE(waitUntil([&] { return dialog()->error().has_value(); }, 8000));
        // The dialog's own value and the text on the screen are compared separately, so a message
        // that is set but not displayed fails too.
        EXPECT_EQ(dialog()->error(), QString::fromUtf8(c.message));
        EXPECT_EQ(shownError(), QString::fromUtf8(c.message));
        EXPECT_FALSE(dialog()->busy());
        EXPECT_FALSE(dialog()->browserProvider().has_value());
        EXPECT_TRUE(child("MainButton")->isEnabled()) << "the user can try again";
        EXPECT_FALSE(auth->signedIn());
        click("CloseButton");
        ASSERT_TRUE(closedWith(false));
    }
}

TEST_F(AccountTest, ForgotPasswordAndCloseWhileBusy) {
    open();
    click("ModeButton");
    type("EmailField", QStringLiteral("ann@example.com"));
    click("ForgotPasswordButton");
    ASSERT_TRUE(waitUntil([&] { return dialog()->info().has_value(); }));
    EXPECT_EQ(shownInfo(), QStringLiteral("Password reset email sent."));
    // The reset request is the last one sent, so the confirmation follows the server's answer and
    // nothing further is asked.
    EXPECT_EQ(server.paths().last(), QStringLiteral("/api/collections/users/request-password-reset"));
    click("CloseButton");
    ASSERT_TRUE(closedWith(false));

    // A server that takes the request and never answers: "Close" gives false at once.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // The sockets belong to `silent`, which deletes them when it goes. The plain pointers stay
    // usable until the end of the test.
    QList<QTcpSocket*> held;
    bool answering = false;
    // An empty 503 is a complete answer, so a waiting request ends with a failure instead of a
    // broken connection.
    const auto answer = [](QTcpSocket* s) {
        s->write("HTTP/1.1 503 X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        s->disconnectFromHost();
    };
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        // One newConnection signal may stand for several waiting connections, so the queue is
        // emptied each time.
        while (QTcpSocket* s = silent.nextPendingConnection()) {
            held.append(s);
            // Once the test has started answering, a connection that arrives late is answered at
            // once and cannot be left hanging.
            if (answering)
                answer(s);
        }
    });
    auth = makeAuth(world.store, QStringLiteral("http://127.0.0.1:") + QString::number(silent.serverPort()));
    // open() cannot be used here: it waits for the providers, and this server does not send them.
    signingIn.emplace(showSignIn(host(), *auth));
    ASSERT_TRUE(waitUntil([&] { return !held.isEmpty(); })) << "the providers are being asked";
    click("ModeButton");
    type("EmailField", QStringLiteral("ann@example.com"));
    type("SecretField", QStringLiteral("pw one"));
    click("MainButton");
    // Checked straight after the click, since the server holds the request back and the dialog has
    // to stay busy until it is closed.
    EXPECT_TRUE(dialog()->busy());
    EXPECT_FALSE(child("MainButton")->isEnabled());
    EXPECT_FALSE(child("ModeButton")->isEnabled());
    EXPECT_TRUE(child<QWidget>("ProgressLine")->isVisible());
    click("CloseButton");
    ASSERT_TRUE(closedWith(false));
    // The requests end when the server answers at last; the dialog is gone by then.
    answering = true;
    for (QTcpSocket* s : held)
        answer(s);
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(held.begin(), held.end(),
                           [](QTcpSocket* s) { return s->state() == QAbstractSocket::UnconnectedState; });
    }));
    // Leaves time for the late failures to travel through the service after its dialog has gone,
    // so trouble caused by them shows up within this test.
    QTest::qWait(50);
    EXPECT_FALSE(auth->signedIn());
}

TEST_F(AccountTest, TitleBarButtonAndMenu) {
    // Narrow enough that the menu fits on the offscreen screen where it is put.
    world.frame.setGeometry(0, 0, 790, 600);
    // The checks below look for the account button in the full title bar, so the bar is switched
    // to that mode before the screens are installed.
    world.frame.titleBar().enterFullMode(world.services());
    world.controller.setDialogContext(&host());
    std::optional<SettingsTab> settingsOpened;
    // Replaces the settings screen with a recorder, so choosing "Account settings" can be checked
    // without opening the real page.
    world.controller.screens.settings = [&](SettingsTab tab) { settingsOpened = tab; };
    installAccountScreens(world.controller, *auth, world.frame.titleBar());
    auto* button = world.frame.titleBar().accountSlot()->findChild<AccountButton*>();
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(world.controller.screens.signIn && world.controller.screens.accountCard);

    // Signed out: the person picture and "Sign in", which opens the dialog.
    EXPECT_TRUE(button->signInButton()->isVisible());
    EXPECT_FALSE(button->avatarButton()->isVisible());
    EXPECT_EQ(button->signInButton()->text(), QStringLiteral("Sign in"));
    auto* small = button->signInButton()->findChild<AccountAvatar*>();
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->avatarSize(), 20);
    EXPECT_EQ(small->shows(), AccountAvatar::Shows::person);
    // In a circle 20 pixels wide, x = 10 is the middle and y = 1 lies just inside the upper edge.
    // The circle's own colour shows there, above the person; a corner pixel would lie outside the
    // circle.
    EXPECT_EQ(pixelOf(small, QPoint(10, 1)), Theme::selected());
    // The button's own style sheet does not stretch the picture, and the person sits in the middle of its
    // circle.
    EXPECT_EQ(small->size(), QSize(20, 20));
    {
        const QImage shot = small->grab().toImage();
        // The circle is matched closely, within 6 per channel. The glyph uses the wider default of
        // 24, so that its softened edge pixels still count towards its box.
        const QRect circle = boxOf(shot, Theme::selected(), 6);
        const QRect glyph = boxOf(shot, Theme::muted());
        // The centre of an empty box means nothing, so a missing colour has to stop the test
        // before the centres are compared.
        ASSERT_FALSE(circle.isEmpty() || glyph.isEmpty());
        // Adds the horizontal and vertical distance of the centres: one pixel off in both
        // directions gives 2 and passes, two across and one down gives 3 and fails.
        EXPECT_LE((circle.center() - glyph.center()).manhattanLength(), 2)
            << "circle " << circle.x() << "," << circle.y() << " " << circle.width() << "x" << circle.height()
            << ", glyph " << glyph.x() << "," << glyph.y() << " " << glyph.width() << "x" << glyph.height();
        EXPECT_EQ(circle.size(), QSize(20, 20));
    }
    QTest::mouseClick(button->signInButton(), Qt::LeftButton);
    ASSERT_NE(dialog(), nullptr);
    host().top()->dismiss();
    // Lets the event loop finish what the dismissal has queued before the test goes on to sign in.
    QTest::qWait(20);

    // Signed in with a two-word name and no photo: the initials on emerald, the name as tooltip.
    ASSERT_EQ(await(auth->signInWithPassword(QStringLiteral("ann@example.com"), QStringLiteral("pw one"))),
              std::nullopt);
    // There is no wait here: the button must have switched by the time the sign-in has returned.
    EXPECT_FALSE(button->signInButton()->isVisible());
    EXPECT_TRUE(button->avatarButton()->isVisible());
    EXPECT_EQ(button->avatarButton()->toolTip(), QStringLiteral("Ann Lee"));
    auto* avatar = button->avatarButton()->findChild<AccountAvatar*>();
    EXPECT_EQ(avatar->avatarSize(), 26);
    EXPECT_EQ(avatar->shows(), AccountAvatar::Shows::initials);
    EXPECT_EQ(auth->initials(), QStringLiteral("AL"));
    // With 26 pixels, x = 13 is the middle and y = 2 is above the letters, so the background
    // colour of the initials is read.
    EXPECT_EQ(pixelOf(avatar, QPoint(13, 2)), Theme::color(AccountAvatar::emerald));

    // The menu opens below the button and closes again on a second click.
    QTest::mouseClick(button->avatarButton(), Qt::LeftButton);
    AppMenu* menu = button->menu();
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    // The point just below the button's lower left corner, in screen coordinates, because a menu
    // is a window of its own. An exact position can be expected because the narrow frame leaves
    // the menu room on the screen.
    const QPoint corner = button->avatarButton()->mapToGlobal(QPoint(0, button->avatarButton()->height()));
    EXPECT_EQ(menu->pos(), corner + AccountButton::menuOffset);
    EXPECT_EQ(menu->findChild<QLabel*>(QStringLiteral("AccountMenuName"))->text(), QStringLiteral("Ann Lee"));
    EXPECT_EQ(menu->findChild<QLabel*>(QStringLiteral("AccountMenuEmail"))->text(),
              QStringLiteral("ann@example.com"));
    QStringList entries;
    for (QAction* a : menu->actions()) {
        // Separators and actions without text are left out, so the comparison covers the named
        // entries and their order.
        if (!a->isSeparator() && !a->text().isEmpty())
            entries.append(a->text());
    }
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Edit profile"), QStringLiteral("Account settings"),
                                    QStringLiteral("Sign out")}));
    QTest::mouseClick(button->avatarButton(), Qt::LeftButton);
    // The pause gives a menu that closes and immediately opens again the time to show itself,
    // which would fail the next check.
    QTest::qWait(50);
    EXPECT_FALSE(menu->isVisible());

    const auto choose = [&](const char* name) {
        button->toggleMenu();
        ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
        QAction* entry = menu->findChild<QAction*>(QString::fromLatin1(name));
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry->isEnabled());
        entry->trigger();
        // Triggering an action from code does not close its menu as a real click would, so it is
        // closed here; the next toggleMenu() then opens it again.
        menu->close();
    };
    choose("action.accountSettings");
    EXPECT_EQ(settingsOpened, SettingsTab::account);
    choose("action.editProfile");
    ASSERT_NE(qobject_cast<EditProfileDialog*>(host().top()), nullptr);
    host().top()->dismiss();
    QTest::qWait(20);

    // The settings page's summary.
    std::unique_ptr<QWidget> card(world.controller.screens.accountCard(nullptr));
    // The card was made without a parent, so the unique_ptr owns it and deletes it at the end of
    // the test.
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("AccountName"))->text(), QStringLiteral("Ann Lee"));
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("AccountEmail"))->text(),
              QStringLiteral("ann@example.com"));
    EXPECT_EQ(card->findChild<AccountAvatar*>()->avatarSize(), 64);

    choose("action.signOut");
    EXPECT_FALSE(auth->signedIn());
    EXPECT_TRUE(button->signInButton()->isVisible());
}

TEST_F(AccountTest, EditProfileWithPhoto) {
    ASSERT_EQ(await(auth->signInWithPassword(QStringLiteral("ann@example.com"), QStringLiteral("pw one"))),
              std::nullopt);
    QTemporaryDir files;
    const QString fits = files.filePath(QStringLiteral("me.png"));
    const QString tooLarge = files.filePath(QStringLiteral("big.png"));
    // One file has exactly the permitted number of bytes and the other one more, so the two
    // together pin down on which side of the limit a photo is refused.
    const QByteArray photo = pngBytes(QColor(0xff, 0x88, 0x00), EditProfileDialog::maxPhotoBytes);
    writeFile(fits, photo);
    writeFile(tooLarge, pngBytes(Qt::blue, EditProfileDialog::maxPhotoBytes + 1));
    QString chosen;
    int picked = 0;
    // `chosen` and `picked` are captured by reference, so assigning `chosen` before a click
    // decides what that click picks, and the counter proves that the picker was asked.
    PhotoPicker picker = [&](QWidget*) -> QCoro::Task<QString> {
        ++picked;
        co_return chosen;
    };
    // The task ends when the editor closes, so it is kept and awaited at the end. The dialog is
    // already on the overlay when the call returns.
    auto editing = editProfile(host(), *auth, picker);
    auto* edit = qobject_cast<EditProfileDialog*>(host().top());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(child("PhotoButton")->text(), QStringLiteral("Add photo"));
    EXPECT_FALSE(child("RemovePhotoButton")->isVisible());
    EXPECT_EQ(child<QLineEdit>("NameField")->text(), QStringLiteral("Ann Lee"));
    EXPECT_EQ(child<QLineEdit>("NameField")->maxLength(), 60);
    EXPECT_EQ(child<QLineEdit>("EmailField")->text(), QStringLiteral("ann@example.com"));
    EXPECT_FALSE(child<QLineEdit>("EmailField")->isEnabled());
    auto* avatar = edit->findChild<AccountAvatar*>();
    EXPECT_EQ(avatar->avatarSize(), 88);

    // Nothing chosen: nothing happens.
    const qsizetype before = server.requests.size();
    click("PhotoButton");
    EXPECT_EQ(picked, 1);
    // A request sent by mistake would reach the server through the event loop, so the loop has to
    // run before the count is compared.
    QTest::qWait(20);
    EXPECT_EQ(server.requests.size(), before);

    // One byte over the limit is refused before anything is sent.
    chosen = tooLarge;
    click("PhotoButton");
    // The size is checked within the click itself, so the message is expected without waiting.
    EXPECT_EQ(edit->error(), QStringLiteral("Choose an image under 5 MB."));
    EXPECT_EQ(child<QLabel>("ErrorLine")->text(), QStringLiteral("Choose an image under 5 MB."));
    QTest::qWait(20);
    EXPECT_EQ(server.requests.size(), before);

    // Exactly the limit is uploaded as a file part; the dialog stays and shows the new picture.
    chosen = fits;
    click("PhotoButton");
    // The picker returns without suspending, so the upload has already begun when the click
    // returns, and the controls are locked from then on.
    EXPECT_TRUE(edit->saving());
    EXPECT_FALSE(child("PhotoButton")->isEnabled());
    EXPECT_FALSE(child<QLineEdit>("NameField")->isEnabled());
    EXPECT_FALSE(child("SaveButton")->isEnabled());
    // The body is as large as the limit permits, so this wait gets more time than the smaller
    // requests.
    ASSERT_TRUE(waitUntil([&] { return !edit->saving(); }, 15000));
    EXPECT_EQ(edit->error(), std::nullopt);
    // The new picture's download may follow the upload: look for the upload itself.
    const auto upload = std::find_if(server.requests.crbegin(), server.requests.crend(),
                                     [](const AccountServer::Request& r) { return r.method == "PATCH"; });
    ASSERT_NE(upload, server.requests.crend());
    // Copied because later requests are added to the server's list, which could leave the iterator
    // pointing at moved storage.
    const AccountServer::Request patch = *upload;
    EXPECT_EQ(patch.method, "PATCH");
    EXPECT_EQ(patch.target, "/api/collections/users/records/u1");
    ASSERT_EQ(server.lastParts.size(), 1);
    EXPECT_EQ(server.lastParts[0].name, "avatar");
    EXPECT_EQ(server.lastParts[0].fileName, "me.png");
    EXPECT_EQ(server.lastParts[0].contentType, "application/octet-stream");
    // Compared with == instead of EXPECT_EQ, which would print both pictures byte by byte on a
    // failure.
    EXPECT_TRUE(server.lastParts[0].body == photo);
    EXPECT_EQ(host().top(), edit);
    EXPECT_EQ(child("PhotoButton")->text(), QStringLiteral("Change photo"));
    EXPECT_TRUE(child("RemovePhotoButton")->isVisible());
    // Saving and showing are two steps: the picture is fetched by its own download after the
    // upload, so the end of saving() does not mean that it is visible yet.
    ASSERT_TRUE(waitUntil([&] { return avatar->shows() == AccountAvatar::Shows::photo; }, 15000));
    EXPECT_EQ(pixelOf(avatar, QPoint(44, 44)), QColor(0xff, 0x88, 0x00));

    // Remove sends an empty avatar and the initials come back.
    click("RemovePhotoButton");
    ASSERT_TRUE(waitUntil([&] { return !edit->saving(); }));
    // With the photo removed there is nothing to download afterwards, so the last request is the
    // change itself, unlike after the upload above.
    EXPECT_EQ(Json::parse(server.requests.last().body.toStdString()), (Json{{"avatar", ""}}));
    EXPECT_EQ(auth->avatarUrl(), std::nullopt);
    EXPECT_EQ(avatar->shows(), AccountAvatar::Shows::initials);
    EXPECT_FALSE(child("RemovePhotoButton")->isVisible());
    EXPECT_EQ(host().top(), edit);

    // The name is saved with Enter, and the dialog closes.
    type("NameField", QStringLiteral("Ann Marie"));
    QTest::keyClick(child<QLineEdit>("NameField"), Qt::Key_Return);
    // Returns once the editor has closed, so the save has been answered and the new name can be
    // read from the service.
    await(std::move(editing));
    EXPECT_EQ(Json::parse(server.requests.last().body.toStdString()), (Json{{"name", "Ann Marie"}}));
    EXPECT_EQ(auth->displayName(), QStringLiteral("Ann Marie"));
    EXPECT_EQ(auth->initials(), QStringLiteral("AM"));

    // A failed save keeps the dialog open with the server's message.
    server.users[0]["id"] = "u-gone";
    auto again = editProfile(host(), *auth, picker);
    click("SaveButton");
    ASSERT_TRUE(waitUntil([&] { return !qobject_cast<EditProfileDialog*>(host().top())->saving(); }));
    EXPECT_EQ(child<QLabel>("ErrorLine")->text(), QStringLiteral("Only the owner can change this record."));
    click("CloseButton");
    await(std::move(again));
}

TEST_F(AccountTest, PhotoFileDialog) {
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("me.webp"));
    // The file has to exist because the dialog accepts existing files. Its content does not
    // matter, since choosing a file does not decode it, and the name matches the image filter.
    writeFile(path, "x");
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "chosen" : "cancelled");
        auto choosing = choosePhotoFile(&world.frame);
        QFileDialog* dialog = nullptr;
        // choosePhotoFile() hands back a task and not the dialog, so the visible file dialog is
        // looked for among the application's windows.
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                    dialog = d;
            }
            return dialog != nullptr;
        }));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose a profile photo"));
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog->nameFilters(),
                  QStringList{QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.gif)")});
        if (accept) {
            dialog->setDirectory(files.path());
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog keeps it protected
        } else {
            dialog->reject();
        }
        // Cancelling ends the task as well, with an empty string in place of a path.
        EXPECT_EQ(await(std::move(choosing)), accept ? path : QString());
    }
}

TEST_F(AccountTest, TheApplicationInstallsTheScreens) {
    // Signed in at the last run.
    ASSERT_EQ(await(auth->signInWithPassword(QStringLiteral("ann@example.com"), QStringLiteral("pw one"))),
              std::nullopt);
    // The second store reads the same directory, so the sign-in has to be written out before that
    // store is created.
    world.saveStore();

    // Store, service and application are created in this order because each uses the one before,
    // and locals are destroyed in reverse.
    auto store = std::make_unique<AppStore>(world.keychain, world.data.path());
    auto appAuth = makeAuth(*store);
    auto app = std::make_unique<BrisklaneApp>(
        world.frame, AppServices{*store, world.pin, world.workspace, world.forwards, world.mcp,
                                 world.controller, nullptr, nullptr, appAuth.get()});
    await(app->start());
    ASSERT_EQ(app->state(), BrisklaneApp::State::running);
    auto* button = world.frame.titleBar().accountSlot()->findChild<AccountButton*>();
    ASSERT_NE(button, nullptr);
    // Nobody has signed in through this service: the state comes from the saved data that the
    // application's start has loaded.
    EXPECT_TRUE(button->avatarButton()->isVisible());
    EXPECT_EQ(button->avatarButton()->toolTip(), QStringLiteral("Ann Lee"));

    ASSERT_TRUE(world.controller.screens.signIn && world.controller.screens.accountCard);
    appAuth->signOut();
    EXPECT_TRUE(button->signInButton()->isVisible());
    // Called directly as an entry point, the way another part of the application would use it,
    // instead of through the button in the title bar.
    world.controller.screens.signIn();
    ASSERT_NE(dialog(), nullptr);
    // The providers and the refresh of the start are answered before this test's service goes.
    ASSERT_TRUE(waitUntil([&] { return dialog()->providers().has_value(); }));
    ASSERT_TRUE(server.paths().contains(QStringLiteral("/api/collections/users/auth-refresh")));
    dialog()->dismiss();
    QTest::qWait(50);

    // Ended by hand while the service and the store still exist, so that what the application
    // takes away can be checked on the controller.
    app.reset();
    EXPECT_FALSE(world.controller.screens.signIn) << "the entry points go with the application";
    EXPECT_FALSE(world.controller.screens.accountCard);
    // TearDown() would be too late here: `appAuth` is a local of this test and is destroyed before
    // TearDown() runs, so the button that uses it is replaced now.
    world.frame.titleBar().setAccountButton(new QWidget());
}

TEST_F(AccountTest, PictureDownloadLimits) {
    const QByteArray small = pngBytes(Qt::red);
    server.files.insert("/f/small.png", small);
    // The padded file is still a valid picture, so the two large files differ in whether they
    // exceed the limit and not in whether they can be decoded.
    server.files.insert("/f/limit.png", pngBytes(Qt::green, AvatarImages::maxBytes));
    server.files.insert("/f/over.png", pngBytes(Qt::blue, AvatarImages::maxBytes + 1));
    // Named like a picture but not decodable, so the name alone must not be enough for the loaded
    // state.
    server.files.insert("/f/text.png", "not a picture");
    const struct {
        const char* path;
        AvatarImages::State state;
    } cases[] = {
        {"/f/small.png", AvatarImages::State::loaded},   {"/f/limit.png", AvatarImages::State::loaded},
        {"/f/over.png", AvatarImages::State::failed},    {"/f/text.png", AvatarImages::State::failed},
        {"/f/missing.png", AvatarImages::State::failed},
    };
    // One object serves the whole table, so the results of earlier addresses are still held when
    // the checks after the loop ask for them again.
    AvatarImages images;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const QString url = server.base() + QString::fromLatin1(c.path);
        EXPECT_EQ(images.image(url), std::nullopt) << "the first question starts the download";
        EXPECT_EQ(images.state(url), AvatarImages::State::loading);
        ASSERT_TRUE(waitUntil([&] { return images.state(url) != AvatarImages::State::loading; }, 15000));
        EXPECT_EQ(images.state(url), c.state);
        // A picture is handed out exactly when its state is loaded; a failed address gives
        // nullopt, as one still loading does.
        EXPECT_EQ(images.image(url).has_value(), c.state == AvatarImages::State::loaded);
    }
    // The first picture is still there after the failures that followed it, and its colour shows
    // that the bytes were decoded correctly.
    EXPECT_EQ(images.image(server.base() + QStringLiteral("/f/small.png"))->pixelColor(3, 3),
              QColor(Qt::red));
    // A failed address is not asked again.
    const qsizetype asked = server.requests.size();
    EXPECT_EQ(images.image(server.base() + QStringLiteral("/f/over.png")), std::nullopt);
    QTest::qWait(20);
    // The count was taken after the downloads had ended, and the short wait gives a repeated
    // request time to arrive, so an equal count means the failure was remembered.
    EXPECT_EQ(server.requests.size(), asked);
}

TEST_F(AccountTest, SignedInStateSurvivesRestart) {
    open();
    type("EmailField", QStringLiteral("ann@example.com"));
    click("MainButton");
    ASSERT_TRUE(waitUntil([&] { return dialog()->codeRequestId().has_value(); }));
    type("SecretField", QStringLiteral("123456"));
    click("MainButton");
    ASSERT_TRUE(closedWith(true));
    world.saveStore(); // after the saves the sign-in started

    // The same data directory opened again, as at the next start.
    AppStore again(world.keychain, world.data.path());
    // The store has to be loaded before the service's init() reads the saved sign-in from it.
    await(again.init());
    auto restarted = makeAuth(again);
    await(restarted->init());
    EXPECT_TRUE(restarted->signedIn());
    EXPECT_EQ(restarted->displayName(), QStringLiteral("Ann Lee"));
    AccountButton button(*restarted, world.controller);
    // The button is not put on the screen here, so isVisible() would be false for both parts.
    // isVisibleTo() tells whether each would appear if the button itself were shown.
    EXPECT_FALSE(button.signInButton()->isVisibleTo(&button));
    EXPECT_TRUE(button.avatarButton()->isVisibleTo(&button));
}

} // namespace
