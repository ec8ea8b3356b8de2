/*
 * Runs a real sshd for a test: it sets up the account, generates client and host keys with
 * ssh-keygen, writes the configuration and starts the server as a child process. The constructor
 * keeps a fixed order, because the configuration names the host keys and the port, and the port is
 * kept for later restarts. Stopping the server and dropping its connections both rest on a scan of
 * /proc, which finds the serving processes by their sockets and their parents. Failures are
 * reported to the running test through GoogleTest.
 */
#include "support/sshd_fixture.h"

#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMultiHash>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brisklane::test {

namespace {

const QString sshd = QStringLiteral("/usr/sbin/sshd");

// Listening on port 0 lets the system choose an unused port. The listener is closed on return,
// which leaves the number for sshd to bind. Gives 0 when listening fails.
int freePort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// Creates the test account once and (re)sets its password; several test processes may do this at once, so
// a busy /etc/shadow lock is retried.
void ensureAccount() {
    // `id` exits non-zero for an unknown account, so useradd runs only when the account is
    // missing.
    if (QProcess::execute(QStringLiteral("id"), {QString::fromLatin1(SshdFixture::user)}) != 0) {
        QProcess::execute(QStringLiteral("useradd"),
                          {QStringLiteral("-m"), QStringLiteral("-s"), QStringLiteral("/bin/bash"),
                           QString::fromLatin1(SshdFixture::user)});
    }
    // An account removed and made again gets a new uid while useradd leaves the old home as it was: give the
    // home back to the account, or every test that writes there fails with "Permission denied".
    if (const passwd* account = ::getpwnam(SshdFixture::user)) {
        struct stat home {};
        if (::stat(account->pw_dir, &home) == 0 && home.st_uid != account->pw_uid)
            QProcess::execute(QStringLiteral("chown"),
                              {QStringLiteral("-R"), QString::fromLatin1(SshdFixture::user) + u':',
                               QString::fromLocal8Bit(account->pw_dir)});
    }
    // chpasswd reads lines of the form "name:password" from its standard input.
    const QByteArray line = QByteArray(SshdFixture::user) + ':' + SshdFixture::password + '\n';
    // 50 attempts with 100 ms between them wait about 5 seconds for the lock before the test is
    // failed.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QProcess chpasswd;
        chpasswd.start(QStringLiteral("chpasswd"), {});
        chpasswd.write(line);
        // chpasswd reads until the end of its input, so without this it would go on waiting for
        // more lines.
        chpasswd.closeWriteChannel();
        chpasswd.waitForFinished();
        if (chpasswd.exitStatus() == QProcess::NormalExit && chpasswd.exitCode() == 0)
            return;
        QThread::msleep(100); // another test process holds the shadow lock
    }
    ADD_FAILURE() << "could not set the password of the test account";
}

} // namespace

QString SshdFixture::skipReason() {
    if (::geteuid() != 0)
        return QStringLiteral("needs root: starts sshd with privilege separation and creates a test account");
    if (!QFile::exists(sshd))
        return QStringLiteral("OpenSSH sshd is not installed at /usr/sbin/sshd");
    return {};
}

QByteArray SshdFixture::run(const QString& program, const QStringList& arguments, const QByteArray& input) {
    QProcess process;
    process.start(program, arguments);
    if (!input.isEmpty())
        process.write(input);
    // Closed even when there is no input, so that a program that reads its standard input sees the
    // end at once.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

SshdFixture::SshdFixture(QStringList hostKeyTypes, QStringList extraConfig, QString listenAddress,
                         QString pamService)
    : _hostKeyTypes(std::move(hostKeyTypes))
    , _extraConfig(std::move(extraConfig))
    , _listenAddress(std::move(listenAddress))
    , _pamService(std::move(pamService)) {
    // The account comes first, as the server started at the end admits only this user.
    ensureAccount();
    ::mkdir("/run/sshd", 0755);
    // sshd reads authorized_keys as the test account.
    QFile::setPermissions(dir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                     QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                     QFileDevice::ExeGroup);

    const QString passphrase = QString::fromLatin1(keyPassphrase);
    // `name` serves both as the key's comment and in its file name: "ed25519" gives client_ed25519
    // and client_ed25519.pub, the names that clientKey() and the loop below build again.
    auto keygen = [&](const QString& name, QStringList arguments) {
        arguments << QStringLiteral("-q") << QStringLiteral("-C") << name << QStringLiteral("-f")
                  << QDir(dir()).filePath(QStringLiteral("client_") + name);
        run(QStringLiteral("ssh-keygen"), arguments);
    };
    // The empty -N argument means no passphrase; without -N ssh-keygen would prompt for one.
    keygen(QStringLiteral("ed25519"),
           {QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), {}});
    keygen(QStringLiteral("ed25519-pass"),
           {QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), passphrase});
    // "-m PEM" selects the older PEM container instead of OpenSSH's own format, so tests cover
    // both encodings of an encrypted key.
    keygen(QStringLiteral("rsa-pem-pass"),
           {QStringLiteral("-t"), QStringLiteral("rsa"), QStringLiteral("-b"), QStringLiteral("2048"),
            QStringLiteral("-m"), QStringLiteral("PEM"), QStringLiteral("-N"), passphrase});
    // ssh-keygen ends a .pub file with a newline, so joining the files gives one key per line, as
    // authorized_keys needs.
    QByteArray authorized;
    for (const char* name : {"ed25519", "ed25519-pass", "rsa-pem-pass"})
        authorized +=
            readFile(QDir(dir()).filePath(QStringLiteral("client_%1.pub").arg(QLatin1String(name))));
    writeFile(QDir(dir()).filePath(QStringLiteral("authorized_keys")), authorized);
    QFile::setPermissions(QDir(dir()).filePath(QStringLiteral("authorized_keys")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                              QFileDevice::ReadGroup);

    _makeHostKeys();
    // Chosen once here and not in _start(), so that a restart comes back on the same port.
    _port = freePort();
    _start();
}

SshdFixture::~SshdFixture() {
    _stop();
}

void SshdFixture::_makeHostKeys() {
    for (const QString& type : _hostKeyTypes) {
        const QString path = QDir(dir()).filePath(QStringLiteral("host_") + type);
        // ssh-keygen asks before it overwrites a key file, so the old pair has to go first when
        // changeHostKeys() makes new ones.
        QFile::remove(path);
        QFile::remove(path + QStringLiteral(".pub"));
        QStringList arguments{QStringLiteral("-q"),
                              QStringLiteral("-t"),
                              type,
                              QStringLiteral("-N"),
                              {},
                              QStringLiteral("-f"),
                              path};
        if (type == QLatin1String("rsa"))
            arguments << QStringLiteral("-b") << QStringLiteral("2048");
        run(QStringLiteral("ssh-keygen"), arguments);
    }
}

void SshdFixture::_start() {
    QStringList config{
        QStringLiteral("Port %1").arg(_port),
        QStringLiteral("ListenAddress ") + _listenAddress,
        QStringLiteral("PidFile none"),
        QStringLiteral("UsePAM yes"),
        QStringLiteral("KbdInteractiveAuthentication yes"),
        QStringLiteral("PasswordAuthentication yes"),
        QStringLiteral("PubkeyAuthentication yes"),
        QStringLiteral("AuthorizedKeysFile %1/authorized_keys").arg(dir()),
        QStringLiteral("StrictModes no"),
        QStringLiteral("LogLevel DEBUG1"),
        QStringLiteral("AllowUsers %1").arg(QLatin1String(user)),
        QStringLiteral("MaxSessions 64"),
        QStringLiteral("MaxStartups 64"),
        QStringLiteral("PrintMotd no"),
        QStringLiteral("Subsystem sftp internal-sftp"),
    };
    for (const QString& type : _hostKeyTypes)
        config << QStringLiteral("HostKey %1/host_%2").arg(dir(), type);
    // sshd keeps the first value it reads for most keywords, so these lines add settings but do
    // not generally override the ones above. Standing last, a Match block among them cannot
    // swallow the fixture's own lines.
    config << _extraConfig;
    const QString configPath = QDir(dir()).filePath(QStringLiteral("sshd_config"));
    writeFile(configPath, config.join(QLatin1Char('\n')).toUtf8() + '\n');

    _sshd = std::make_unique<QProcess>();
    _sshd->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test binary that crashes takes its sshd with it.
    _sshd->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // sshd names its PAM service after the name it was started by.
    QString program = sshd;
    if (!_pamService.isEmpty()) {
        program = QDir(dir()).filePath(_pamService);
        // A link cannot be created over an existing name, and after a restart the one from the
        // previous start is still there.
        QFile::remove(program);
        QFile::link(sshd, program);
    }
    // -D keeps sshd in the foreground. Otherwise it would fork away, and processId() would no
    // longer be the listener that _stop() and connectionPids() work from.
    _sshd->start(program, {QStringLiteral("-D"), QStringLiteral("-f"), configPath, QStringLiteral("-E"),
                           QDir(dir()).filePath(QStringLiteral("sshd.log"))});
    // ASSERT_TRUE and FAIL return from this function only, so the constructor still completes
    // after a failed start, with the test marked as failed.
    ASSERT_TRUE(_sshd->waitForStarted()) << "sshd did not start";

    // Ready once it accepts connections.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress(_listenAddress), quint16(_port));
        // The probe is a real connection to the server, so it can leave its own lines in the log
        // that tests read.
        if (probe.waitForConnected(200)) {
            probe.abort();
            return;
        }
        if (_sshd->state() == QProcess::NotRunning)
            break;
        QThread::msleep(20);
    }
    FAIL() << "sshd did not listen on port " << _port << ": " << log().toStdString();
}

void SshdFixture::_stop() {
    if (!_sshd)
        return;
    // processId() is 0 when no process runs, and kill() with 0 would signal the test's own process
    // group. The PIDs are collected while the listener lives, because its children get another
    // parent once it is gone.
    if (_sshd->state() != QProcess::NotRunning) {
        // The connection processes first (they are ours too), then the listener, all by PID.
        for (qint64 pid : connectionPids())
            ::kill(pid_t(pid), SIGKILL);
        ::kill(pid_t(_sshd->processId()), SIGTERM);
        // SIGTERM gets 5 seconds to work before SIGKILL follows.
        if (!_sshd->waitForFinished(5000)) {
            ::kill(pid_t(_sshd->processId()), SIGKILL);
            _sshd->waitForFinished(5000);
        }
    }
    _sshd.reset();
}

// sshd loads its host keys when it starts, so new ones take effect only through a restart. _stop()
// also ends the open connections.
void SshdFixture::changeHostKeys() {
    _stop();
    _makeHostKeys();
    _start();
}

Host SshdFixture::host(AuthType authType) const {
    Host h;
    h.name = QStringLiteral("test sshd");
    h.host = _listenAddress;
    h.port = _port;
    h.username = QString::fromLatin1(user);
    h.authType = authType;
    // Filled in whatever `authType` is; a key has to be added by the caller, for instance from
    // clientKey().
    h.password = QString::fromLatin1(password);
    return h;
}

QString SshdFixture::clientKey(const QString& name) const {
    return QString::fromUtf8(readFile(QDir(dir()).filePath(QStringLiteral("client_") + name)));
}

QString SshdFixture::hostKeyPub(const QString& type) const {
    return QDir(dir()).filePath(QStringLiteral("host_%1.pub").arg(type));
}

QString SshdFixture::log() const {
    return QString::fromUtf8(readFile(QDir(dir()).filePath(QStringLiteral("sshd.log"))));
}

// Works in two passes: first the processes that hold a socket on our port, then the descendants of
// the listener. The listener itself is left out, so killing the result leaves the server accepting
// new connections.
QList<qint64> SshdFixture::connectionPids() const {
    QList<qint64> pids;
    if (!_sshd)
        return pids;
    const qint64 listener = _sshd->processId();

    // Inodes of the server's connection sockets: local port ours, any state but listening (0A).
    QSet<QByteArray> sockets;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Starts at 1 because the first line of the table holds the column titles.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            // Counting from 0, the state is field 3 and the inode field 9, so a usable line has at
            // least 10 fields. The empty piece after the last newline is dropped here too.
            if (fields.size() < 10 || fields[3] == "0A")
                continue;
            // Address and port are in hexadecimal: "0100007F:0016" gives "0016" after the colon,
            // which is port 22.
            bool ok = false;
            if (fields[1].mid(fields[1].lastIndexOf(':') + 1).toInt(&ok, 16) == _port && ok)
                sockets.insert("socket:[" + fields[9] + ']');
        }
    }

    // Parent of every process, and the processes that hold one of those sockets. In "pid (comm) state ppid
    // ...", comm may hold spaces, so the fields are read after the last ')'.
    QMultiHash<qint64, qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        // /proc also has directories that are not processes, such as "sys"; only numeric names are
        // PIDs.
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid == listener)
            continue;
        // A process may end between the listing and this read; it is then skipped.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // For "42 (my prog) S 7 ..." the +2 steps over the parenthesis and the space, which leaves
        // "S 7 ...", so fields[1] is the parent, 7.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(fields[1].toLongLong(), pid);
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
        // The entries are links whose targets, like "socket:[123]", are not paths that exist. QDir
        // lists such broken links only with the System filter.
        for (const QString& fd : QDir(fdDir).entryList(QDir::System | QDir::NoDotAndDotDot)) {
            char target[64];
            const QByteArray link = (fdDir + QLatin1Char('/') + fd).toLocal8Bit();
            // readlink() does not end the text with a zero byte, so the length has to go along. A
            // longer target is cut at 64 bytes and simply does not match.
            const ssize_t length = ::readlink(link.constData(), target, sizeof target);
            if (length > 0 && sockets.contains(QByteArray(target, length))) {
                pids << pid;
                // One matching descriptor is enough, and stopping here keeps the PID from being
                // listed twice.
                break;
            }
        }
    }
    // Every descendant of the listener too: each connection's monitor, its unprivileged child and the
    // commands it runs. (A child whose monitor died first is found by its socket above.)
    QList<qint64> pending{listener};
    // Goes down the process tree level by level. A process already found by its socket is not
    // added again, but its children are still visited.
    while (!pending.isEmpty()) {
        const QList<qint64> next = children.values(pending.takeFirst());
        for (qint64 pid : next) {
            if (!pids.contains(pid))
                pids << pid;
        }
        pending << next;
    }
    return pids;
}

void SshdFixture::dropConnections() const {
    // Until none is left: a connection may be forking its session process while the first round runs.
    const QDeadlineTimer deadline(5000);
    for (QList<qint64> pids = connectionPids(); !pids.isEmpty() && !deadline.hasExpired();
         pids = connectionPids()) {
        // SIGKILL cannot be caught, so the server side gets no chance to say goodbye to the
        // client.
        for (qint64 pid : pids)
            ::kill(pid_t(pid), SIGKILL);
        // A killed process stays in /proc until its parent has collected it, so the next scan
        // waits a little.
        QThread::msleep(20);
    }
}

} // namespace brisklane::test
