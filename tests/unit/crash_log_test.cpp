#include "diagnostics/crash_log.h"
#include "error.h"
#include "models/json.h"
#include "net/http_server.h"
#include "support/test_support.h"

#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace brisklane;
using brisklane::test::readFile;
using brisklane::test::writeFile;

namespace {

void throwError(const QString& message) {
    throw Error(message);
}

// The vendor's crash endpoint, recording what it receives.
class CrashEndpoint {
public:
    CrashEndpoint()
        : _server([](const HttpRequest&) { return std::nullopt; },
                  [this](HttpRequest request) -> QCoro::Task<HttpResponse> {
                      if (request.path == "/v1/crash" && request.method == "POST")
                          bodies.append(request.body);
                      co_return HttpResponse::text(200, {});
                  }) {
        EXPECT_FALSE(_server.listen(QHostAddress::LocalHost, 0).has_value());
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:") + QString::number(_server.port()); }

    QList<QByteArray> bodies;

private:
    HttpServer _server;
};

class CrashLogTest : public ::testing::Test {
protected:
    CrashLog::Options options() {
        CrashLog::Options o;
        o.apiBase = endpoint.base();
        o.installHooks = false;
        o.uploadTimeout = std::chrono::seconds(5);
        return o;
    }
    QString logPath() const { return dir.filePath(QStringLiteral("logs/crash.log")); }
    void waitForUploads(CrashLog& log, int count) {
        QSignalSpy ended(&log, &CrashLog::uploadEnded);
        QElapsedTimer timer;
        timer.start();
        while (ended.count() < count && timer.elapsed() < 10000)
            ended.wait(200);
    }

    QTemporaryDir dir;
    CrashEndpoint endpoint;
};

TEST_F(CrashLogTest, RecordFormatAndRotationAtTheLimit) {
    CrashLog log(options());
    log.init(dir.path(), [] { return false; });
    EXPECT_EQ(log.file(), logPath());

    log.record(QStringLiteral("StateError"), QStringLiteral("Bad state: no element"), {});
    log.record(QStringLiteral("Error"), QStringLiteral("boom"), QStringLiteral("#0 main"),
               QStringLiteral("painting"));
    const QList<QByteArray> lines = readFile(logPath()).split('\n');
    ASSERT_EQ(lines.size(), 8); // 3 + 4 lines and the final break
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral(R"(^--- \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} v1\.1\.0 \w+$)"))
            .match(QString::fromUtf8(lines[0]))
            .hasMatch())
        << lines[0].constData();
    EXPECT_EQ(lines[1], "Bad state: no element");
    EXPECT_EQ(lines[2], ""); // no stack: an empty line
    EXPECT_EQ(lines[4], "painting");
    EXPECT_EQ(lines[5], "boom");
    EXPECT_EQ(lines[6], "#0 main");
    EXPECT_EQ(lines[7], "");

    const struct {
        qint64 size;
        bool rotated;
    } cases[] = {{1024 * 1024, false}, {1024 * 1024 + 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        QFile::remove(logPath() + QStringLiteral(".old"));
        writeFile(logPath(), QByteArray(c.size, 'x'));
        log.record(QStringLiteral("Error"), QStringLiteral("next"), {});
        EXPECT_EQ(QFile::exists(logPath() + QStringLiteral(".old")), c.rotated);
        const QByteArray now = readFile(logPath());
        EXPECT_TRUE(now.endsWith("next\n\n"));
        EXPECT_EQ(now.startsWith("---"), c.rotated);
    }
}

TEST_F(CrashLogTest, NothingBeforeInitAndFiveUploadsPerRunWhileAllowed) {
    bool allowed = true;
    CrashLog log(options());
    log.record(QStringLiteral("Error"), QStringLiteral("too early"), {});
    EXPECT_EQ(log.sentCount(), 0);
    EXPECT_FALSE(QFile::exists(logPath()));

    log.init(dir.path(), [&] { return allowed; });
    allowed = false;
    log.record(QStringLiteral("Error"), QStringLiteral("not allowed"), {});
    EXPECT_EQ(log.sentCount(), 0);

    allowed = true;
    for (int i = 1; i <= 6; ++i)
        log.record(QStringLiteral("Error"), QStringLiteral("error ") + QString::number(i), {});
    waitForUploads(log, 5);
    EXPECT_EQ(log.sentCount(), 5);
    ASSERT_EQ(endpoint.bodies.size(), 5);
    EXPECT_EQ(readFile(logPath()).count("--- "), 7); // every error is in the file
    const Json first = Json::parse(endpoint.bodies[0].toStdString());
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "platform", "os", "type", "message", "stack"}));
    EXPECT_EQ(first["version"], "1.1.0");
    EXPECT_EQ(first["type"], "Error");
    EXPECT_EQ(first["stack"], "");
}

TEST_F(CrashLogTest, TheLogIsForTheOwnerOnly) {
    // A log from an earlier version, readable by everybody.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("logs"))));
    writeFile(logPath(), "--- old\n");
    ASSERT_TRUE(QFile::setPermissions(logPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                     QFile::ReadOther));
    ASSERT_TRUE(QFile::setPermissions(dir.filePath(QStringLiteral("logs")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther));
    CrashLog log(options());
    log.init(dir.path(), [] { return false; });
    log.record(QStringLiteral("Error"), QStringLiteral("ssh to db.example.de as ann"), {});
    EXPECT_EQ(test::permissionBits(dir.filePath(QStringLiteral("logs"))), 0700);
    EXPECT_EQ(test::permissionBits(logPath()), 0600);

    // A fresh folder: both made owner-only from the start.
    QTemporaryDir fresh;
    CrashLog first(options());
    first.init(fresh.path(), [] { return false; });
    first.record(QStringLiteral("Error"), QStringLiteral("x"), {});
    EXPECT_EQ(test::permissionBits(fresh.filePath(QStringLiteral("logs"))), 0700);
    EXPECT_EQ(test::permissionBits(fresh.filePath(QStringLiteral("logs/crash.log"))), 0600);
}

QCoro::Task<void> failLater(QString message) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    throw Error(message);
}

// Throws from its event handler, as a slot that throws does on a queued call.
class Thrower : public QObject {
protected:
    bool event(QEvent*) override { throw std::runtime_error("slot failed on db.example.de"); }
};

TEST_F(CrashLogTest, ErrorsOfUnawaitedWorkAndOfSlotsAreRecordedAndTheProgramGoesOn) {
    CrashLog::Options o = options();
    o.installHooks = true;
    CrashLog log(o);
    log.init(dir.path(), [] { return false; });

    log.watch(failLater(QStringLiteral("background step failed")), QStringLiteral("start-up"));
    QTest::qWait(200);
    QByteArray file = readFile(logPath());
    EXPECT_TRUE(file.contains("start-up\n")) << file.constData();
    EXPECT_TRUE(file.contains("background step failed")) << file.constData();

    Thrower thrower;
    QEvent event(QEvent::User);
    EXPECT_FALSE(
        CrashLog::deliverGuarded([&] { return QCoreApplication::instance()->notify(&thrower, &event); }));
    file = readFile(logPath());
    EXPECT_TRUE(file.contains("slot failed on db.example.de")) << file.constData();
    EXPECT_TRUE(file.contains("event handling")) << file.constData();
}

QCoro::Task<int> failWithOther() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    throw std::logic_error("index 7 out of range");
}

QCoro::Task<int> succeed() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    co_return 42;
}

// Work started from a user action and never awaited: what escapes it is recorded under the work's name, the
// user is told in words that name the work, and the program goes on (the next detached work still runs).
TEST_F(CrashLogTest, DetachedWorkThatThrowsIsRecordedAndTold) {
    CrashLog::Options o = options();
    o.installHooks = true;
    CrashLog log(o);
    log.init(dir.path(), [] { return false; });

    const struct {
        const char* name;
        std::function<void(CrashLog::FailureNotice)> start;
        QString told; // empty: nothing is told
        QByteArray recorded;
    } cases[] = {
        {"an Error says its reason",
         [](CrashLog::FailureNotice notice) {
             CrashLog::detach(failLater(QStringLiteral("The disk is full")),
                              QStringLiteral("Saving the host"), std::move(notice));
         },
         QStringLiteral("Saving the host failed: The disk is full"), "Saving the host\n"},
        {"any other exception points to the log",
         [](CrashLog::FailureNotice notice) {
             CrashLog::detach(failWithOther(), QStringLiteral("Deleting the tunnel"), std::move(notice));
         },
         QStringLiteral("Deleting the tunnel failed unexpectedly. The details are in the crash log."),
         "index 7 out of range"},
        {"work that succeeds tells nothing",
         [](CrashLog::FailureNotice notice) {
             CrashLog::detach(succeed(), QStringLiteral("Opening the file"), std::move(notice));
         },
         QString(), QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList told;
        c.start([&told](const QString& message) { told.append(message); });
        QTest::qWait(100);
        EXPECT_EQ(told, c.told.isEmpty() ? QStringList() : QStringList{c.told});
        const QByteArray file = readFile(logPath());
        if (!c.recorded.isEmpty()) {
            EXPECT_TRUE(file.contains(c.recorded)) << file.constData();
        }
        EXPECT_FALSE(file.contains("Opening the file")) << file.constData();
    }
    // Without a notice the error is still recorded.
    CrashLog::detach(failLater(QStringLiteral("quiet failure")), QStringLiteral("Refreshing the list"));
    QTest::qWait(100);
    EXPECT_TRUE(readFile(logPath()).contains("quiet failure"));
}

TEST(CrashLogScrub, PersonalDataIsReplacedInOrder) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {R"(Connect to 10.0.0.5 failed for ann@example.com on db.example.de, see C:\Users\ann\work\notes.txt)",
         R"(Connect to <ip> failed for <email> on <host>, see <home>\work\notes.txt)"},
        {"mail ann@mail.example.de", "mail <email>"},
        {"at 14:05:09 from fe80::1:2:3", "at <ip> from fe80::<ip>"},
        {"/Users/bob/projects/x and /home/bob/.ssh/id_rsa", "<home>/projects/x and <home>/.ssh/id_rsa"},
        {"connect to bastion:2222 refused", "connect to <host>:2222 refused"},
        {"root@bastion denied, then deploy@db-prod-1", "<user>@<host> denied, then <user>@<host>"},
        {"unknown host buildbox; Server: gateway", "unknown host <host>; Server: <host>"},
        {"at 14:05:09 and port 22", "at <ip> and port 22"},
        {"api.internal and web.example.com", "<host> and <host>"},
        {"nothing personal", "nothing personal"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CrashLog::scrub(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST_F(CrashLogTest, SecretShapesAndTheAccountRecordAreHidden) {
    const QString accountToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJpZCI6InUxIn0.c2lnbmF0dXJl");
    const QString authRecord = QStringLiteral(R"({"token":")") + accountToken +
                               QStringLiteral(R"(","model":{"id":"u1","email":"ann@example.com"}})");
    CrashLog log(options());
    log.init(
        dir.path(), [] { return false; }, [&] { return QStringList{authRecord}; });
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"access_token":"gho_abc123","refresh_token":"r-9f8e"})",
         R"({"access_token":<secret>,"refresh_token":<secret>})"},
        {R"(accessToken=xyz.987 next)", R"(accessToken=<secret> next)"},
        {"Authorization: Basic YW5uOnB3\nnext", "Authorization: <secret>\nnext"},
        {"authorization: tok_live_1", "authorization: <secret>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(log.hideSecrets(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    EXPECT_EQ(log.hideSecrets(QStringLiteral("refresh failed for ") + accountToken),
              QStringLiteral("refresh failed for <secret>"));

    // One record is capped, however long its message.
    log.record(QStringLiteral("Error"), QString(20 * 1024 * 1024, QLatin1Char('m')), QString(), std::nullopt);
    EXPECT_LT(QFileInfo(logPath()).size(), 256 * 1024);
}

// Secrets travel through every path into the log (message hook, exceptions, contexts, stack texts, the
// terminate hook); none of them is found in the file or in what was uploaded.
TEST_F(CrashLogTest, SecretsNeverReachTheFileOrTheUpload) {
    const QString password = QStringLiteral("hunter2-Correct-Horse");
    const QString passphrase = QStringLiteral("key passphrase 9931");
    const QString token = QStringLiteral("mcp_tok_5f1c8a0e77d2b6");
    const QString vaultKeyHex =
        QStringLiteral("8f3a1c0d9e7b6a5f4e3d2c1b0a99887766554433221100ffeeddccbbaa998877");
    const QString pem =
        QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmU\n"
                       "-----END OPENSSH PRIVATE KEY-----");
    const QStringList known = {password, passphrase, token, vaultKeyHex, pem};
    // Shaped like secrets but known to nobody.
    const QString unknownPassword = QStringLiteral("s3cr3t-unlisted");
    const QString unknownBearer = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.e30.unlisted");
    const QString unknownPem =
        QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\nMIIEunlisted\n-----END RSA PRIVATE KEY-----");

    CrashLog::Options o = options();
    o.installHooks = true;
    CrashLog log(o);
    log.init(
        dir.path(), [] { return true; }, [&] { return known; });

    qCritical().noquote() << "auth failed with password" << password << "and token" << token;
    log.recordException(
        std::make_exception_ptr(Error(QStringLiteral("Could not decrypt with ") + vaultKeyHex)),
        QStringLiteral("passphrase ") + passphrase);
    log.recordException(std::make_exception_ptr(std::runtime_error(pem.toStdString())));
    log.record(QStringLiteral("Error"),
               QStringLiteral("login password=") + unknownPassword +
                   QStringLiteral(" header Authorization: Bearer ") + unknownBearer,
               unknownPem);
    waitForUploads(log, 4);
    ASSERT_EQ(log.sentCount(), 4);
    ASSERT_EQ(endpoint.bodies.size(), 4);
    const QByteArray file = readFile(logPath());
    EXPECT_TRUE(file.contains("auth failed with password <secret> and token <secret>\n")) << file.constData();
    EXPECT_TRUE(file.contains("Could not decrypt with <secret>\n")) << file.constData();

    const QStringList all =
        known + QStringList{unknownPassword, unknownBearer, QStringLiteral("MIIEunlisted"),
                            QStringLiteral("b3BlbnNzaC1rZXktdjEAAAAABG5vbmU")};
    for (const QString& secret : all) {
        EXPECT_FALSE(file.contains(secret.toUtf8())) << secret.toStdString();
        for (const QByteArray& body : std::as_const(endpoint.bodies))
            EXPECT_FALSE(body.contains(secret.toUtf8())) << secret.toStdString();
    }
}

TEST_F(CrashLogTest, TheTerminateHookRecordsWithoutSecrets) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString token = QStringLiteral("mcp_tok_5f1c8a0e77d2b6");
    // The death test runs this test again in a new process: it writes where the parent looks.
    const char* shared = "BRISKLANE_TEST_CRASH_DIR";
    if (!qEnvironmentVariableIsSet(shared))
        qputenv(shared, dir.path().toUtf8());
    const QString target = qEnvironmentVariable(shared);
    EXPECT_DEATH(
        {
            CrashLog::Options hooked = options();
            hooked.installHooks = true;
            CrashLog log(hooked);
            log.init(
                target, [] { return false; }, [&] { return QStringList{token}; });
            [&]() noexcept { throwError(QStringLiteral("fatal with ") + token); }();
        },
        "");
    const QByteArray file = readFile(target + QStringLiteral("/logs/crash.log"));
    qunsetenv(shared);
    EXPECT_TRUE(file.contains("\nterminate\nfatal with <secret>\n")) << file.constData();
    EXPECT_FALSE(file.contains(token.toUtf8()));
}

} // namespace
