// Sign-in as sshd is configured on real servers: methods in steps, the preferred host key, certificates.
#include "ssh/ssh_pool.h"
#include "ssh_test_support.h"
#include "support/otp_sshd.h"

#include <QDir>
#include <QProcess>
#include <QThread>

using namespace brisklane;
using namespace brisklane::test;

namespace {

// A server that takes sign-in only in the given AuthenticationMethods.
std::unique_ptr<SshdFixture> serverWithMethods(const QString& methods) {
    // In sshd's AuthenticationMethods a comma joins steps that must succeed in that order, while a
    // space separates alternatives. "publickey,password" thus lets nobody in on the key alone.
    return std::make_unique<SshdFixture>(QStringList{QStringLiteral("ed25519")},
                                         QStringList{QStringLiteral("AuthenticationMethods ") + methods});
}

} // namespace

// Holds a store but no server, because the tests need sshd configured differently and start their
// own. Hosts go through the store first, and the pool then finds them by id.
class SshSignInTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp, so the store stays uninitialised on a skip and gtest does not
    // run the test body.
    void SetUp() override {
        if (const QString reason = SshdFixture::skipReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        await(store.init());
    }

    QString addHost(Host host) {
        // The id is copied out first because the host is moved from on the next line.
        const QString id = host.id;
        await(store.upsertHost(std::move(host)));
        return id;
    }
    // A key host of `server` with the saved password beside the key.
    static Host keyHost(const SshdFixture& server) {
        // Tests that want the key to stand alone reset the password on the returned copy.
        Host host = server.host(AuthType::publicKey);
        host.privateKey = server.clientKey(QStringLiteral("ed25519"));
        return host;
    }

    // The order matters: keychain and store are built from the path of dir, and store from
    // keychain. Destruction runs backwards, so the directory is removed last.
    QTemporaryDir dir;
    FileKeychain keychain{dir.path()};
    AppStore store{keychain, dir.path()};
};

// The output of whoami only proves that sign-in worked. The two log checks prove the route:
// "Partial publickey" for the accepted first step, then the line of the method that finished it.
TEST_F(SshSignInTest, AKeyThatTheServerTakesAsPartialSuccessIsFollowedByTheNextMethod) {
    struct Case {
        const char* methods;
        const char* accepted; // the server's log line for the second step
    };
    // No prompt asker is set on the pool, so in the keyboard-interactive case the saved password
    // has to answer the server's question.
    const Case cases[] = {
        {"publickey,password", "Accepted password for brisklanetest"},
        {"publickey,keyboard-interactive", "Accepted keyboard-interactive/pam for brisklanetest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.methods);
        // A server per case keeps the logs apart, so a line from the first case cannot satisfy the
        // check of the second.
        auto server = serverWithMethods(QString::fromLatin1(c.methods));
        SshPool pool{store};
        const QString id = addHost(keyHost(*server));
        const ExecResult result = await(pool.exec(id, QStringLiteral("whoami")));
        EXPECT_EQ(result.stdout, QStringLiteral("brisklanetest\n"));
        const QString log = server->log();
        EXPECT_TRUE(log.contains(QStringLiteral("Partial publickey"))) << log.toStdString();
        EXPECT_TRUE(log.contains(QLatin1String(c.accepted))) << log.toStdString();
    }
}

// Two ways to fail at the second step, each with its own message: no password to send, and a
// password the server rejects. In both the key itself is accepted.
TEST_F(SshSignInTest, ASecondStepWithoutItsSecretSaysWhatIsMissing) {
    auto server = serverWithMethods(QStringLiteral("publickey,password"));
    Host host = keyHost(*server);
    host.password.reset();
    SshPool pool{store};
    EXPECT_EQ(connectError(pool, addHost(host)),
              QStringLiteral("127.0.0.1 accepted the first step of signing in brisklanetest and asks for a "
                             "password as well, which is not saved for this host"));

    host = keyHost(*server);
    // The pool looks hosts up by id, so a fresh one makes this a separate host and not a change to
    // the one that just failed.
    host.id = newId();
    host.password = QStringLiteral("not the password");
    EXPECT_EQ(connectError(pool, addHost(host)),
              QStringLiteral("127.0.0.1 accepted the first step of signing in brisklanetest but refused the "
                             "next one"));
}

// The key step must pass silently and only the code may reach the asker, which is why the number
// of requests is checked as well as the result.
TEST_F(SshSignInTest, AKeyAndThenAOneTimeCodeAsksTheUserOnlyForTheCode) {
    if (const QString reason = OtpSshd::skipReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    OtpSshd otp({}, QStringLiteral("publickey,keyboard-interactive"));
    SshPool pool{store};
    std::vector<SshPromptRequest> asked;
    // The request is taken by value so that it lives in the coroutine's own frame, not in the
    // caller's.
    pool.setPromptAsker([&](SshPromptRequest request) -> QCoro::Task<std::optional<QStringList>> {
        asked.push_back(request);
        co_return QStringList{OtpSshd::code()};
    });
    const ExecResult result = await(pool.exec(addHost(keyHost(*otp.server)), QStringLiteral("whoami")));
    EXPECT_EQ(result.stdout, QStringLiteral("brisklanetest\n"));
    // ASSERT and not EXPECT, since the lines below index into both lists and must not run when
    // they are empty.
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_EQ(asked[0].prompts.size(), 1u);
    EXPECT_EQ(asked[0].prompts[0].text.trimmed(), QStringLiteral("Verification code:"));
    EXPECT_TRUE(otp.server->log().contains(QStringLiteral("Partial publickey")));
}

namespace {

// An account of its own whose password has expired, removed again at the end (the shared test account stays
// as it is, for the tests that run beside this one).
struct ExpiredAccount {
    static constexpr const char* name = "brisklanexpired";
    static constexpr const char* password = "Old-lane-pw-2290";

    ExpiredAccount() {
        // Clears an account left by a run that was cut short, which would make useradd fail. The
        // exit code is ignored because normally there is nothing to delete.
        QProcess::execute(QStringLiteral("userdel"), {QString::fromLatin1(name)});
        SshdFixture::run(QStringLiteral("useradd"), {QStringLiteral("-M"), QStringLiteral("-s"),
                                                     QStringLiteral("/bin/sh"), QString::fromLatin1(name)});
        // At most 50 tries with 100 ms between them, so about 5 seconds of pauses on top of the
        // time chpasswd itself takes.
        for (int attempt = 0; attempt < 50; ++attempt) { // another test process may hold the shadow lock
            QProcess chpasswd;
            chpasswd.start(QStringLiteral("chpasswd"), {});
            chpasswd.write(QByteArray(name) + ':' + password + '\n');
            // chpasswd reads "name:password" lines until end of input, so without closing the
            // channel it would keep waiting for more.
            chpasswd.closeWriteChannel();
            chpasswd.waitForFinished();
            // The exit code means something only after a normal exit, so the status is tested
            // first.
            if (chpasswd.exitStatus() == QProcess::NormalExit && chpasswd.exitCode() == 0)
                break;
            QThread::msleep(100);
        }
        // Day 0 as the date of the last change makes the password count as expired at the next
        // sign-in. It has to follow chpasswd, which sets that date to the current day.
        SshdFixture::run(QStringLiteral("chage"),
                         {QStringLiteral("-d"), QStringLiteral("0"), QString::fromLatin1(name)});
    }
    ~ExpiredAccount() { QProcess::execute(QStringLiteral("userdel"), {QString::fromLatin1(name)}); }
};

} // namespace

// The account is declared first and so is destroyed last, after the pool and the server that use
// it; userdel can refuse while the user still has processes.
TEST_F(SshSignInTest, AnExpiredPasswordIsChangedByTheUserNotAnsweredWithTheSavedOne) {
    ExpiredAccount account;
    SshdFixture server{{QStringLiteral("ed25519")},
                       {QStringLiteral("AllowUsers ") + QLatin1String(ExpiredAccount::name)}};
    Host host = server.host(AuthType::keyboardInteractive);
    host.username = QString::fromLatin1(ExpiredAccount::name);
    host.password = QString::fromLatin1(ExpiredAccount::password);
    const QString id = addHost(host);

    const QString chosen = QStringLiteral("Quartz-river-5512!");
    QStringList asked;
    SshPool pool{store};
    pool.setPromptAsker([&](SshPromptRequest request) -> QCoro::Task<std::optional<QStringList>> {
        QStringList answers;
        for (const SshPrompt& prompt : request.prompts) {
            // Records what reaches the user. If the question for the current password were passed
            // on too, it would show up here and break the comparison below.
            asked << prompt.text.trimmed();
            // The same answer goes to each prompt, as the new password and its repetition must
            // match.
            answers << chosen;
        }
        co_return answers;
    });
    EXPECT_EQ(connectError(pool, id), QString());
    // The current password came from the vault; the new one, twice, from the user.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("New password:"), QStringLiteral("Retype new password:")}));
    EXPECT_TRUE(
        server.log().contains(QStringLiteral("Accepted keyboard-interactive/pam for brisklanexpired")))
        << server.log().toStdString();
}

// One server and one private key throughout; only the certificate saved with the host changes. The
// key is accepted solely through the CA, so each outcome depends on the certificate.
TEST_F(SshSignInTest, AKeyWithItsCertificateSignsInWhereTheServerTrustsTheUserCa) {
    // A user CA, and a key that is in no authorized_keys file but has a certificate of the CA.
    const QDir keys(dir.path());
    // -N gives the passphrase on the command line, so ssh-keygen does not stop to ask for one.
    auto keygen = [&](const QString& name) {
        SshdFixture::run(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"),
                                                        QStringLiteral("-t"),
                                                        QStringLiteral("ed25519"),
                                                        QStringLiteral("-N"),
                                                        {},
                                                        QStringLiteral("-f"),
                                                        keys.filePath(name)});
    };
    keygen(QStringLiteral("user_ca"));
    keygen(QStringLiteral("id_ed25519"));
    keygen(QStringLiteral("other"));
    // Signing "id_ed25519.pub" writes "id_ed25519-cert.pub" beside it. The -n principal must be
    // the login name, or sshd turns the certificate down. "other" is signed by the same CA, so its
    // certificate is valid and fails only for belonging to a different key.
    for (const QString& name : {QStringLiteral("id_ed25519"), QStringLiteral("other")})
        SshdFixture::run(QStringLiteral("ssh-keygen"),
                         {QStringLiteral("-q"), QStringLiteral("-s"),
                          keys.filePath(QStringLiteral("user_ca")), QStringLiteral("-I"),
                          QStringLiteral("lane-user"), QStringLiteral("-n"),
                          QString::fromLatin1(SshdFixture::user), QStringLiteral("-V"), QStringLiteral("+1h"),
                          keys.filePath(name + QStringLiteral(".pub"))});
    SshdFixture server{{QStringLiteral("ed25519")},
                       {QStringLiteral("TrustedUserCAKeys ") + keys.filePath(QStringLiteral("user_ca.pub")),
                        QStringLiteral("AuthenticationMethods publickey")}};
    // The host stores the contents of keys and certificates, not their paths.
    auto text = [&](const char* name) {
        return QString::fromUtf8(readFile(keys.filePath(QLatin1String(name))));
    };

    // An empty error means the connection is expected to come up, matching what connectError
    // returns.
    struct Case {
        const char* name;
        std::optional<QString> certificate;
        QString error;
    };
    const Case cases[] = {
        {"with its certificate", text("id_ed25519-cert.pub"), {}},
        {"without", std::nullopt,
         QStringLiteral("All configured authentication methods failed for brisklanetest@127.0.0.1")},
        {"another key's certificate", text("other-cert.pub"),
         QStringLiteral("The certificate is not one of the private key")},
        {"not a certificate", text("other.pub"),
         QStringLiteral("Could not read the certificate: it is not an OpenSSH certificate")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host = server.host(AuthType::publicKey);
        // Without a password the key is the only thing left to sign in with.
        host.password.reset();
        host.privateKey = text("id_ed25519");
        host.certificate = c.certificate;
        SshPool pool{store};
        EXPECT_EQ(connectError(pool, addHost(host)), c.error);
    }
    // The log covers the four cases, but only the first is expected to get in, so these entries
    // come from it.
    EXPECT_TRUE(server.log().contains(QStringLiteral("Accepted publickey for brisklanetest")) &&
                server.log().contains(QStringLiteral("ED25519-CERT")))
        << server.log().toStdString();
}

namespace {

// An ssh-agent of this test on a socket in `dir`, named by SSH_AUTH_SOCK while it lives; stopped by PID.
class TestAgent {
public:
    // The old SSH_AUTH_SOCK is saved in the initialiser list, before the body replaces it.
    explicit TestAgent(const QString& dir)
        : _socket(QDir(dir).filePath(QStringLiteral("agent.sock")))
        , _previous(qgetenv("SSH_AUTH_SOCK")) {
        // -D keeps ssh-agent in the foreground. Otherwise it would fork, and terminate() in the
        // destructor would not reach the process that serves the socket.
        _agent.start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), _socket});
        EXPECT_TRUE(_agent.waitForStarted());
        // A started process does not have its socket yet, so wait for the file before pointing
        // clients at it.
        EXPECT_TRUE(waitUntil([&] { return QFile::exists(_socket); }));
        qputenv("SSH_AUTH_SOCK", _socket.toLocal8Bit());
    }
    ~TestAgent() {
        // qgetenv gives an empty value for an unset variable too, so both cases end as unset.
        if (_previous.isEmpty())
            qunsetenv("SSH_AUTH_SOCK");
        else
            qputenv("SSH_AUTH_SOCK", _previous);
        _agent.terminate();
        _agent.waitForFinished(5000);
    }
    // ssh-add of a key file (and of its "-cert.pub" beside it, which ssh-add takes along).
    void add(const QString& keyFile) const {
        QProcess add;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SSH_AUTH_SOCK"), _socket);
        add.setProcessEnvironment(environment);
        add.start(QStringLiteral("ssh-add"), {keyFile});
        EXPECT_TRUE(add.waitForFinished(10000));
        EXPECT_EQ(add.exitCode(), 0) << add.readAllStandardError().toStdString();
    }

private:
    QString _socket;
    QByteArray _previous;
    QProcess _agent;
};

} // namespace

// Two parts share one agent, which is declared ahead of the pools so that SSH_AUTH_SOCK is set
// before they connect and the agent outlives them.
TEST_F(SshSignInTest, TheAgentGivesTheSecondKeyAndItsCertificates) {
    const QDir keys(dir.path());
    auto keygen = [&](const QString& name) {
        SshdFixture::run(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"),
                                                        QStringLiteral("-t"),
                                                        QStringLiteral("ed25519"),
                                                        QStringLiteral("-N"),
                                                        {},
                                                        QStringLiteral("-f"),
                                                        keys.filePath(name)});
    };
    TestAgent agent(dir.path());

    // publickey,publickey: the saved key first, then another one that only the agent holds.
    {
        // sshd does not count the same key twice, so the second step needs a different one.
        auto server = serverWithMethods(QStringLiteral("publickey,publickey"));
        keygen(QStringLiteral("second"));
        const QString authorized = QDir(server->dir()).filePath(QStringLiteral("authorized_keys"));
        // The second key is added to the existing entries, because the first step still needs the
        // saved key to be authorized.
        writeFile(authorized, readFile(authorized) + readFile(keys.filePath(QStringLiteral("second.pub"))));
        // The host entry never gets this key, so it can only come from the agent.
        agent.add(keys.filePath(QStringLiteral("second")));
        SshPool pool{store};
        Host host = keyHost(*server);
        host.password.reset();
        EXPECT_EQ(connectError(pool, addHost(host)), QString());
        EXPECT_TRUE(server->log().contains(QStringLiteral("Partial publickey")))
            << server->log().toStdString();
    }

    // An agent key that only a certificate of the user CA lets in.
    keygen(QStringLiteral("user_ca"));
    keygen(QStringLiteral("certified"));
    // Signing comes before agent.add, since ssh-add picks up the certificate only if it already
    // lies beside the key.
    SshdFixture::run(QStringLiteral("ssh-keygen"),
                     {QStringLiteral("-q"), QStringLiteral("-s"), keys.filePath(QStringLiteral("user_ca")),
                      QStringLiteral("-I"), QStringLiteral("lane-user"), QStringLiteral("-n"),
                      QString::fromLatin1(SshdFixture::user),
                      keys.filePath(QStringLiteral("certified.pub"))});
    agent.add(keys.filePath(QStringLiteral("certified")));
    SshdFixture server{{QStringLiteral("ed25519")},
                       {QStringLiteral("TrustedUserCAKeys ") + keys.filePath(QStringLiteral("user_ca.pub"))}};
    SshPool pool{store};
    Host host = server.host(AuthType::agent);
    host.password.reset();
    EXPECT_EQ(connectError(pool, addHost(host)), QString());
    // The agent still holds "second" and the bare keys, so the log must show that a certificate
    // opened the connection.
    EXPECT_TRUE(server.log().contains(QStringLiteral("ED25519-CERT"))) << server.log().toStdString();
}
