// The account service against a local stand-in of the account server (tests/support/account_server), the
// vault's "pbAuth" secret on a real store, and a test that plays the browser for the OAuth2 sign-in.
#include "auth/auth_service.h"
#include "auth/event_stream.h"
#include "security/file_keychain.h"
#include "storage/app_store.h"
#include "support/account_server.h"
#include "support/test_support.h"

#include <QTcpServer>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace brisklane;
using namespace std::chrono_literals;
using brisklane::test::AccountServer;
using brisklane::test::await;
using Request = AccountServer::Request;

namespace {

class AuthServiceTest : public ::testing::Test {
protected:
    // The store is initialised before any test touches its secrets. The user's collectionId and id
    // come back later as parts of the expected avatar address.
    void SetUp() override {
        await(store.init());
        server.users.push_back({{"id", "u1"},
                                {"email", "ann@example.com"},
                                {"password", "pw one"},
                                {"name", "Ann Lee"},
                                {"avatar", ""},
                                {"collectionId", "_pb_users_auth_"}});
        // GitHub's address already carries a "state" value, which the service must replace rather
        // than add to. Both addresses end in an open redirect_uri for the service to fill. GitHub
        // is listed first, so the order of the providers returned can be told from the server's
        // order.
        server.providers = Json::array(
            {{{"name", "github"},
              {"authURL", "https://github.com/login/oauth/authorize?client_id=c1&state=old&redirect_uri="},
              {"codeVerifier", "verifier-gh"}},
             {{"name", "google"},
              {"authURL", "https://accounts.google.com/o?redirect_uri="},
              {"codeVerifier", "v-g"}}});
    }

    // Each call makes a new service that has read nothing yet; it knows a saved sign-in only after
    // init(). The base address and the time limit are taken at the call, so a test must change
    // browserLimit before it calls this.
    std::unique_ptr<AuthService> service(QString base = {}) {
        AuthService::Options o;
        o.base = base.isEmpty() ? server.base() : base;
        o.browserLimit = browserLimit;
        // The address is recorded even when no browser is set. The browser runs from a zero timer,
        // after this callback has returned to the service, and it gets its own copy of the
        // address. It is looked up when the page opens, so a test may set it after making the
        // service.
        o.openUrl = [this](const QUrl& url) {
            opened.append(url);
            if (browser)
                QTimer::singleShot(0, [this, url] { browser(url); });
        };
        return std::make_unique<AuthService>(store, o);
    }

    // Gives a null value when nothing is saved, so callers check is_object() before they read
    // fields.
    Json savedAuth() {
        return store.secrets.contains(QStringLiteral("pbAuth"))
                   ? Json::parse(store.secrets.value(QStringLiteral("pbAuth")).toStdString())
                   : Json();
    }

    // The order of these members matters: the keychain and the store use the directory, and the
    // store uses the keychain, so each is built after what it needs and destroyed before it.
    QTemporaryDir dir;
    FileKeychain keychain{dir.path()};
    AppStore store{keychain, dir.path()};
    AccountServer server;
    std::chrono::milliseconds browserLimit = 5s;
    // Left empty, it stands for a user who never finishes in the browser.
    std::function<void(const QUrl&)> browser;
    QList<QUrl> opened;
};

TEST_F(AuthServiceTest, PasswordSignInIsSavedAndSignOutRemovesIt) {
    auto auth = service();
    // A sign-in returns the message to show on failure and nullopt on success. The spaces around
    // the address are there to be trimmed; the password is sent as typed.
    EXPECT_EQ(await(auth->signInWithPassword(QStringLiteral("  ann@example.com "), QStringLiteral("wrong"))),
              QStringLiteral("Failed to authenticate."));
    EXPECT_FALSE(auth->signedIn());

    EXPECT_EQ(await(auth->signInWithPassword(QStringLiteral("  ann@example.com "), QStringLiteral("pw one"))),
              std::nullopt);
    ASSERT_TRUE(auth->signedIn());
    EXPECT_EQ(auth->userId(), QStringLiteral("u1"));
    EXPECT_EQ(auth->displayName(), QStringLiteral("Ann Lee"));
    EXPECT_EQ(auth->initials(), QStringLiteral("AL"));
    // The header holds the bare token, with no scheme word such as "Bearer" before it.
    EXPECT_EQ(auth->authHeader().value(QStringLiteral("authorization")), auth->token().value());
    // The sign-in is the last request the server saw, so signing in must not send another one
    // after it.
    const Request last = server.requests.last();
    EXPECT_EQ(last.headers.value("accept-language"), "en-US");
    EXPECT_EQ(Json::parse(last.body.toStdString()),
              (Json{{"identity", "ann@example.com"}, {"password", "pw one"}}));

    const Json saved = savedAuth();
    ASSERT_TRUE(saved.is_object());
    // Sorted keys would put "model" before "token", so this also requires that the token is
    // written first and that the order survives parsing.
    EXPECT_EQ(saved.begin().key(), "token");
    EXPECT_EQ(QString::fromStdString(saved["token"].get<std::string>()), auth->token().value());
    EXPECT_EQ(saved["model"]["email"], "ann@example.com");

    // A second start reads it back and refreshes it.
    auto next = service();
    await(next->init());
    EXPECT_TRUE(next->signedIn());
    EXPECT_EQ(server.paths().last(), QStringLiteral("/api/collections/users/auth-refresh"));

    // Signing out is not awaited: the secret must be gone from the store as soon as the call
    // returns.
    next->signOut();
    EXPECT_FALSE(next->signedIn());
    EXPECT_FALSE(store.secrets.contains(QStringLiteral("pbAuth")));
}

TEST_F(AuthServiceTest, SignUpEmailCodeResetAndMessages) {
    auto auth = service();
    // An address already registered stops after the first request with the server's message.
    EXPECT_EQ(await(auth->signUp(QStringLiteral("ann@example.com"), QStringLiteral("x"))),
              QStringLiteral("Failed to create record."));
    EXPECT_EQ(server.paths(), QStringList{QStringLiteral("/api/collections/users/records")});

    // Forgets the refused attempt, so that the paths and requests[0] below belong to the new
    // sign-up alone.
    server.requests.clear();
    EXPECT_EQ(await(auth->signUp(QStringLiteral(" bob@example.com"), QStringLiteral("secret 2"))),
              std::nullopt);
    // The order is the sequence of a sign-up: create the record, ask for the verification mail,
    // then sign in with the same password.
    EXPECT_EQ(server.paths(), (QStringList{QStringLiteral("/api/collections/users/records"),
                                           QStringLiteral("/api/collections/users/request-verification"),
                                           QStringLiteral("/api/collections/users/auth-with-password")}));
    EXPECT_EQ(
        Json::parse(server.requests[0].body.toStdString()),
        (Json{{"email", "bob@example.com"}, {"password", "secret 2"}, {"passwordConfirm", "secret 2"}}));
    EXPECT_EQ(auth->displayName(), QStringLiteral("bob")); // no name: the address before "@"
    // Ends Bob's session, so the signed-in state checked below can only come from the email code.
    auth->signOut();

    // The pair holds either the id of the code request or a failure message.
    const auto [otpId, failure] = await(auth->requestEmailCode(QStringLiteral(" ann@example.com ")));
    ASSERT_TRUE(otpId.has_value());
    EXPECT_FALSE(failure.has_value());
    // A wrong code does not use up the request: the same id works on the next line, where the
    // spaces around the code are trimmed.
    EXPECT_EQ(await(auth->verifyEmailCode(*otpId, QStringLiteral("000000"))),
              QStringLiteral("Invalid or expired code."));
    EXPECT_EQ(await(auth->verifyEmailCode(*otpId, QStringLiteral(" 123456 "))), std::nullopt);
    EXPECT_TRUE(auth->signedIn());
    EXPECT_EQ(await(auth->resetPassword(QStringLiteral("ann@example.com"))), std::nullopt);

    // Nobody listens at this address.
    QTcpServer closed;
    // Port 0 lets the system pick a free port. Closing the socket again leaves an address where a
    // connection is refused at once, so no timeout has to pass.
    closed.listen(QHostAddress::LocalHost, 0);
    const QString gone = QStringLiteral("http://127.0.0.1:") + QString::number(closed.serverPort());
    closed.close();
    auto offline = service(gone);
    EXPECT_EQ(await(offline->signInWithPassword(QStringLiteral("a@b.c"), QStringLiteral("x"))),
              QStringLiteral("Cannot reach the Brisklane account server."));
    const auto [noId, offlineFailure] = await(offline->requestEmailCode(QStringLiteral("a@b.c")));
    EXPECT_FALSE(noId.has_value());
    EXPECT_EQ(offlineFailure, QStringLiteral("Cannot reach the Brisklane account server."));
    // When the server cannot be reached, all three providers are offered. An answer with an empty
    // list is different and gives none, as ProvidersAndProfile checks.
    EXPECT_EQ(await(offline->enabledProviders()),
              (std::vector<AuthProvider>{AuthProvider::google, AuthProvider::apple, AuthProvider::github}));
}

TEST_F(AuthServiceTest, SavedStateAtStart) {
    // The second argument is the lifetime in seconds from now, so -10 makes a token that has
    // already run out.
    const QString valid = AccountServer::makeToken(QStringLiteral("u1"), 3600);
    const QString expired = AccountServer::makeToken(QStringLiteral("u1"), -10);
    const Json model = {{"id", "u1"}, {"email", "ann@example.com"}, {"name", "Ann Lee"}};
    const auto saved = [&](const QString& token) {
        return QString::fromUtf8(toCompactJson(Json{{"token", token.toStdString()}, {"model", model}}));
    };
    const struct {
        const char* name;
        QString stored;
        int refreshStatus;
        bool signedIn;
        bool kept;
    } cases[] = {
        {"valid, refreshed", saved(valid), 0, true, true},
        {"valid, refresh refused 401", saved(valid), 401, false, false},
        {"valid, refresh refused 403", saved(valid), 403, false, false},
        {"valid, server error keeps it", saved(valid), 500, true, true},
        {"expired", saved(expired), 0, false, true},
        {"not JSON", QStringLiteral("{not json"), 0, false, true},
        {"an array", QStringLiteral("[1]"), 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The secret and the status must be in place before init(), which reads the one and meets
        // the other in its refresh.
        store.secrets.insert(QStringLiteral("pbAuth"), c.stored);
        server.refreshStatus = c.refreshStatus;
        auto auth = service();
        await(auth->init());
        EXPECT_EQ(auth->signedIn(), c.signedIn);
        EXPECT_EQ(store.secrets.contains(QStringLiteral("pbAuth")), c.kept);
    }

    // An expired token is dropped at the first request, which then goes without it.
    store.secrets.insert(QStringLiteral("pbAuth"), saved(expired));
    auto auth = service();
    await(auth->init());
    // The secret is still there after init(), so its removal below is the work of the request.
    EXPECT_TRUE(store.secrets.contains(QStringLiteral("pbAuth")));
    await(auth->resetPassword(QStringLiteral("ann@example.com")));
    EXPECT_FALSE(store.secrets.contains(QStringLiteral("pbAuth")));
    EXPECT_FALSE(server.requests.last().headers.contains("authorization"));
}

TEST_F(AuthServiceTest, DisplayNamesAndInitials) {
    // Words are split at dots, spaces, underscores and hyphens, and the first letters of at most
    // two are used: " mary jane_watson " is trimmed, gives mary, jane and watson, and so "MJ".
    // Without a name the part of the address before "@" is used, or the whole address if it has
    // none; without either, "Account".
    const struct {
        Json model;
        const char* display;
        const char* initials;
    } cases[] = {
        {{{"name", "ann.lee"}, {"email", "x@y.z"}}, "ann.lee", "AL"},
        {{{"name", " mary jane_watson "}}, "mary jane_watson", "MJ"},
        {{{"name", "zoë"}}, "zoë", "Z"},
        {{{"name", ""}, {"email", "kim@example.com"}}, "kim", "K"},
        {{{"name", ""}, {"email", "no-at-sign"}}, "no-at-sign", "NA"},
        {Json::object(), "Account", "A"},
    };
    for (const auto& c : cases) {
        // The expected names come from the model saved here, not from the server's record of Ann.
        store.secrets.insert(QStringLiteral("pbAuth"),
                             QString::fromUtf8(toCompactJson(Json{{"token", "a.b.c"}, {"model", c.model}})));
        auto auth = service();
        await(auth->init());
        // The table holds UTF-8 bytes, which matters for "zoë".
        EXPECT_EQ(auth->displayName(), QString::fromUtf8(c.display)) << c.display;
        EXPECT_EQ(auth->initials(), QString::fromUtf8(c.initials)) << c.display;
    }
}

TEST_F(AuthServiceTest, ProvidersAndProfile) {
    auto auth = service();
    // The server lists GitHub before Google, so the result follows the service's own order.
    EXPECT_EQ(await(auth->enabledProviders()),
              (std::vector<AuthProvider>{AuthProvider::google, AuthProvider::github}));
    server.providers = Json::array();
    EXPECT_TRUE(await(auth->enabledProviders()).empty());
    server.oauthEnabled = false;
    EXPECT_TRUE(await(auth->enabledProviders()).empty());

    // Without a session the update ends with this message, so the sign-in has to come before the
    // updates below.
    EXPECT_EQ(await(auth->updateProfile(QStringLiteral("x"))), QStringLiteral("Not signed in"));
    ASSERT_EQ(await(auth->signInWithPassword(QStringLiteral("ann@example.com"), QStringLiteral("pw one"))),
              std::nullopt);

    EXPECT_EQ(await(auth->updateProfile(QStringLiteral("  Ann B. Lee "))), std::nullopt);
    EXPECT_EQ(auth->name(), QStringLiteral("Ann B. Lee"));

    const QString photo = dir.filePath(QStringLiteral("me.png"));
    // The 20 bytes are the 8 of the PNG signature and 12 of text. The signature contains line
    // breaks, which the multipart body must carry unchanged.
    test::writeFile(photo, QByteArray("\x89PNG\r\n\x1a\n-image-bytes", 20));
    EXPECT_EQ(await(auth->updateProfile(QStringLiteral("Ann"), photo)), std::nullopt);
    // A photo turns the update into a multipart form. The count is asserted first because the
    // lines below index both parts.
    ASSERT_EQ(server.lastParts.size(), 2);
    EXPECT_EQ(server.lastParts[0].name, "name");
    EXPECT_EQ(server.lastParts[0].body, "Ann");
    EXPECT_EQ(server.lastParts[1].name, "avatar");
    EXPECT_EQ(server.lastParts[1].fileName, "me.png");
    EXPECT_EQ(server.lastParts[1].contentType, "application/octet-stream");
    EXPECT_EQ(server.lastParts[1].body, QByteArray("\x89PNG\r\n\x1a\n-image-bytes", 20));
    // The address is built from the collection id, the user id and the file name the server gave
    // back, "photo_me.png", not the name that was uploaded.
    EXPECT_EQ(auth->avatarUrl(),
              server.base() + QStringLiteral("/api/files/_pb_users_auth_/u1/photo_me.png"));

    // The last argument removes the photo. It is sent as an empty avatar, and the name, being
    // nullopt, is left out of the body altogether.
    EXPECT_EQ(await(auth->updateProfile(std::nullopt, std::nullopt, true)), std::nullopt);
    EXPECT_EQ(Json::parse(server.requests.last().body.toStdString()), (Json{{"avatar", ""}}));
    EXPECT_EQ(auth->avatarUrl(), std::nullopt);
}

TEST_F(AuthServiceTest, BrowserSignIn) {
    const auto redirect = server.base() + QStringLiteral("/api/oauth2-redirect");
    // The browser: checks what it was sent to and answers through the server's event stream.
    const auto answerWith = [this, redirect](std::function<Json(const QString& state)> message) {
        // The redirect address and the message are captured by value because the browser is a
        // fixture member and outlives the locals of this test.
        browser = [this, redirect, message](const QUrl& url) {
            const QUrlQuery query(url);
            EXPECT_EQ(url.host(), QStringLiteral("github.com"));
            EXPECT_EQ(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded), redirect);
            // Comparing the whole list, not one value, shows that "state=old" from the provider's
            // address was replaced: exactly one state remains, the id of the latest event stream
            // client.
            EXPECT_EQ(query.allQueryItemValues(QStringLiteral("state")), QStringList{server.clients.last()});
            const QString state = query.queryItemValue(QStringLiteral("state"));
            // The first argument addresses the client and the second is what it receives, so a
            // message with a different state inside still reaches the waiting service.
            server.pushOAuth(state, message(state));
        };
    };
    // Each failing case breaks one thing. "wrong state" carries a good code, so only the state can
    // be the reason to refuse it; "error" has an empty code, while "no code" lacks the field.
    const struct {
        const char* name;
        std::function<Json(const QString&)> message;
        std::optional<QString> result;
    } cases[] = {
        {"success",
         [](const QString& s) {
             return Json{{"state", s.toStdString()}, {"code", "good-code"}, {"error", ""}};
         },
         std::nullopt},
        {"wrong state",
         [](const QString&) {
             return Json{{"state", "forged"}, {"code", "good-code"}, {"error", ""}};
         },
         QStringLiteral("Sign-in was cancelled or failed in the browser.")},
        {"error",
         [](const QString& s) {
             return Json{{"state", s.toStdString()}, {"code", ""}, {"error", "denied"}};
         },
         QStringLiteral("Sign-in was cancelled or failed in the browser.")},
        {"no code",
         [](const QString& s) {
             return Json{{"state", s.toStdString()}, {"error", ""}};
         },
         QStringLiteral("Sign-in was cancelled or failed in the browser.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answerWith(c.message);
        // The first case leaves a saved sign-in in the store. Later services do not call init(),
        // so they start signed out and the check below concerns their own attempt.
        auto auth = service();
        EXPECT_EQ(await(auth->signInWith(AuthProvider::github)), c.result);
        EXPECT_EQ(auth->signedIn(), !c.result.has_value());
    }
    // Looks for the last code exchange by its path; paths() and requests run in parallel, so the
    // index fits both. The verifier must be the one listed with GitHub, and the redirect address
    // the same one the browser was sent with.
    const Json completion = Json::parse(
        server.requests[server.paths().lastIndexOf(QStringLiteral("/api/collections/users/auth-with-oauth2"))]
            .body.toStdString());
    EXPECT_EQ(completion, (Json{{"provider", "github"},
                                {"code", "good-code"},
                                {"codeVerifier", "verifier-gh"},
                                {"redirectURL", redirect.toStdString()},
                                {"createData", Json::object()}}));

    auto auth = service();
    // Apple is not among the providers the server lists, so the sign-in ends with a message.
    EXPECT_EQ(await(auth->signInWith(AuthProvider::apple)),
              QStringLiteral("This sign-in option is not available yet."));

    // A refused realtime subscription is tried again, three attempts in all.
    answerWith(cases[0].message);
    // Two refusals leave the third attempt to succeed; the three set below use up every attempt.
    server.refuseRealtime = 2;
    EXPECT_EQ(await(auth->signInWith(AuthProvider::github)), std::nullopt);
    server.refuseRealtime = 3;
    auth->signOut();
    EXPECT_EQ(
        await(auth->signInWith(AuthProvider::github)),
        QStringLiteral("The account server refused the sign-in connection. Please try again in a moment."));

    // The user abandons the browser.
    browser = nullptr;
    // Set before service() is called, since the limit is copied there. It is short because the
    // test waits it out in full.
    browserLimit = 300ms;
    auto abandoned = service();
    EXPECT_EQ(await(abandoned->signInWith(AuthProvider::github)),
              QStringLiteral("Sign-in timed out. Please try again."));
}

TEST_F(AuthServiceTest, CredentialsStayWithTheConfiguredServer) {
    // Another origin (another port) that answers every request as a successful sign-in of its own user.
    AccountServer other;
    // This user has Ann's address and password, so a sign-in that followed a redirect here would
    // succeed and show up as user "evil".
    other.users.push_back({{"id", "evil"},
                           {"email", "ann@example.com"},
                           {"password", "pw one"},
                           {"name", "Mallory"},
                           {"avatar", ""},
                           {"collectionId", "_pb_users_auth_"}});
    const QByteArray signIn = "/api/collections/users/auth-with-password";
    const QByteArray refresh = "/api/collections/users/auth-refresh";
    const QByteArray elsewhere = other.base().toUtf8();
    const QByteArray here = server.base().toUtf8();

    // A 307 asks for the same method and body again, so following it would pass the password on.
    // The loop points back to the sign-in path itself and must end in a failure instead of going
    // round for ever.
    const struct {
        const char* name;
        int status;
        QByteArray location;
    } cases[] = {
        {"307 to another origin", 307, elsewhere + signIn},
        {"302 to another origin", 302, elsewhere + signIn},
        {"a redirect loop", 302, here + signIn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Redirects are keyed by path, so each case replaces the one before it.
        server.redirects.insert(signIn, {c.status, c.location});
        auto auth = service();
        const AuthService::Result result =
            await(auth->signInWithPassword(QStringLiteral("ann@example.com"), QStringLiteral("pw one")));
        // Any message will do here; only success is ruled out.
        EXPECT_NE(result, std::nullopt);
        EXPECT_FALSE(auth->signedIn());
        EXPECT_TRUE(other.requests.isEmpty()) << "the password went to another origin";
        // Cleared so that a failure in one case is not reported again in the next.
        other.requests.clear();
    }
    server.redirects.clear();

    // The token refresh at start never sends the token elsewhere either.
    {
        // This service exists only to leave a valid token in the store, and is gone before the
        // next start reads it.
        auto auth = service();
        ASSERT_EQ(
            await(auth->signInWithPassword(QStringLiteral("ann@example.com"), QStringLiteral("pw one"))),
            std::nullopt);
    }
    server.redirects.insert(refresh, {307, elsewhere + refresh});
    auto next = service();
    await(next->init());
    EXPECT_TRUE(other.requests.isEmpty()) << "the token went to another origin";
    // The refused refresh counts like a server error, not like a 401: the saved user stays signed
    // in, and is still Ann's record.
    EXPECT_EQ(next->userId(), QStringLiteral("u1"));
    server.redirects.clear();

    // An answer far larger than any the server gives is refused, not signed in with.
    server.answerPadding = 8 * 1024 * 1024;
    auto big = service();
    // Removes the sign-in saved above, so that no earlier session is left when the oversized
    // answer arrives.
    big->signOut();
    EXPECT_NE(await(big->signInWithPassword(QStringLiteral("ann@example.com"), QStringLiteral("pw one"))),
              std::nullopt);
    EXPECT_FALSE(big->signedIn());
}

} // namespace

// The event stream reader gives the same events however the bytes are cut, with any of the three line ends,
// and refuses to hold more than its bound.
TEST(EventStreamParserTest, EventsDoNotDependOnHowTheStreamIsCut) {
    // Each expected pair is a name and its data. One space after the colon is dropped and several
    // data lines are joined with LF, so "data: {"a":" and "data: 1}" become {"a":, a line break
    // and 1}. In the CR case the second event has an empty name, because a name does not carry
    // over to the next event.
    struct Case {
        const char* name;
        QByteArray stream;
        std::vector<std::pair<QByteArray, QByteArray>> events;
    } cases[] = {
        {"LF",
         "id:1\nevent:PB_CONNECT\ndata:{\"clientId\":\"a\"}\n\n",
         {{"PB_CONNECT", "{\"clientId\":\"a\"}"}}},
        {"CR LF", "event: @oauth2\r\ndata: {\"a\":\r\ndata: 1}\r\n\r\n", {{"@oauth2", "{\"a\":\n1}"}}},
        {"CR alone", "event:x\rdata:1\r\rdata:2\r\r", {{"x", "1"}, {"", "2"}}},
        {"comments and blank lines between events", ":hi\n\n\n\r\ndata:1\n\n", {{"", "1"}}},
        {"an event without its blank line is not given", "data:1\n\ndata:2\n", {{"", "1"}}},
    };
    for (const Case& c : cases) {
        // Pieces of 1 split every CR from its LF, which must still count as one line end; 1000 is
        // longer than any stream here and feeds it whole.
        for (int piece : {1, 2, 3, 7, 1000}) {
            EventStreamParser parser(1024);
            std::vector<std::pair<QByteArray, QByteArray>> got;
            for (qsizetype at = 0; at < c.stream.size(); at += piece) {
                // The last piece may be shorter, and sliced() needs a range that lies inside the
                // stream.
                ASSERT_TRUE(parser.feed(
                    QByteArrayView(c.stream).sliced(at, std::min<qsizetype>(piece, c.stream.size() - at))));
                while (auto event = parser.next())
                    got.emplace_back(event->name, event->data);
            }
            EXPECT_EQ(got, c.events) << c.name << ", pieces of " << piece;
        }
    }
}

TEST(EventStreamParserTest, HoldsNoMoreThanItsBound) {
    EventStreamParser endless(64);
    EXPECT_TRUE(endless.feed(QByteArray(60, 'x')));
    // 60 bytes fit under the bound of 64, but 10 more would make 70. The refusal is final: the
    // line ends fed next would complete the line, yet are refused too.
    EXPECT_FALSE(endless.feed(QByteArray(10, 'x'))); // one line that never ends
    EXPECT_FALSE(endless.feed("\n\n"));              // and nothing after it

    EventStreamParser untaken(64);
    EXPECT_TRUE(untaken.feed("data:" + QByteArray(40, 'y') + "\n\n"));
    // The first event's 40 data bytes are still waiting to be taken, so another 40 would make at
    // least 80, over the bound of 64. Calling next() in between would have freed the room.
    EXPECT_FALSE(untaken.feed("data:" + QByteArray(40, 'z') + "\n\n")); // events not taken count too
    EXPECT_LE(untaken.heldBytes(), 64);
}
