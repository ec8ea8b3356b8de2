#pragma once

#include <QCoroTask>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace brisklane {

// Records every error that nothing else handled: Qt's critical and fatal messages, exceptions that end the
// process (std::terminate), and exceptions the UI catches around event handling (`recordException`).
//
// Each error is appended to logs/crash.log in the data directory (moved to crash.log.old once the file passes
// 1 MiB), and, while the user allows crash reports, uploaded to the vendor's `/v1/crash` in a scrubbed form
// (e-mail and IP addresses, host names and home folders replaced), at most five times per run. Secrets never
// reach either place: every known secret value (host passwords, private keys and passphrases, the vault's
// named secrets, tokens) and anything shaped like a private key, bearer token or `password=` pair is replaced
// before a record is written or sent.
//
// Never throws, never reports an error of its own: a failing disk or network is ignored, so that reporting an
// error cannot cause another. Belongs to the UI thread, where uploads run; `record` may be called from any
// thread (Qt and the runtime report errors where they happen) and writes one record at a time.
class CrashLog : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString apiBase;                       // empty: the build's vendor API base
        qint64 rotateAboveBytes = 1024 * 1024; // a larger file moves to crash.log.old first
        int maxUploads = 5;                    // per run of the program
        std::chrono::milliseconds uploadTimeout = std::chrono::seconds(10);
        bool installHooks = true; // tests that only record leave the process's hooks alone
    };
    using SendEnabled = std::function<bool()>;
    using SecretSource = std::function<QStringList()>;

    explicit CrashLog(Options options, QObject* parent = nullptr);
    explicit CrashLog(QObject* parent = nullptr)
        : CrashLog(Options(), parent) {}
    ~CrashLog() override;

    static CrashLog& instance();

    // Creates logs/ in `dataDir`, remembers whether reports may be sent and where the secrets to hide are,
    // and installs the hooks. Until it has run nothing is written or sent.
    void init(const QString& dataDir, SendEnabled sendEnabled, SecretSource secrets = {});

    // Records one error: `type` is the name of the error's type, `error` its text.
    void record(const QString& type, const QString& error, const QString& stack = {},
                const std::optional<QString>& context = std::nullopt);
    // Records the exception `error` (the UI's hook around event handling calls this).
    void recordException(std::exception_ptr error, const std::optional<QString>& context = std::nullopt);

    // Runs `task` without anybody awaiting it; an exception that escapes it is recorded (with `context`)
    // instead of being lost with the task.
    void watch(QCoro::Task<void> task, QString context);

    // Tells the user, in one line, that work they started has failed.
    using FailureNotice = std::function<void(const QString& message)>;
    // The way to start work that nobody awaits (a coroutine whose task would otherwise be dropped). An
    // exception that escapes `task` is recorded with `name` by the program's log (the one that installed the
    // hooks, else the shared instance) and the program goes on; `notice`, when given, then gets
    // "<name> failed: <reason>", with the reason an Error carries or, for any other exception, a pointer to
    // the crash log. `name` says what the work does, as the user would ("Deleting the host").
    static void detach(QCoro::Task<void> task, QString name, FailureNotice notice = {});
    template <typename T>
    static void detach(QCoro::Task<T> task, QString name, FailureNotice notice = {}) {
        detach(_discardResult(std::move(task)), std::move(name), std::move(notice));
    }
    // The line `detach` gives its notice for `error`.
    static QString failureMessage(const QString& name, std::exception_ptr error);
    // Runs `deliver` (the application's event delivery); an exception thrown from an event handler or a
    // slot is recorded by the log that installed the hooks, and the event counts as not handled, so that the
    // program goes on instead of ending.
    static bool deliverGuarded(const std::function<bool()>& deliver);

    // Personal data replaced as in uploads: e-mail, IPv4/IPv6 addresses, host names, home folders.
    static QString scrub(const QString& text);
    // Known secret values and secret-shaped text replaced by "<secret>".
    QString hideSecrets(const QString& text) const;

    // The log file, or empty before `init`.
    QString file() const { return _file; }
    int sentCount() const { return _sentCount; }

Q_SIGNALS:
    // An upload ended, in whatever way (for tests).
    void uploadEnded();

private:
    template <typename T>
    static QCoro::Task<void> _discardResult(QCoro::Task<T> task) {
        co_await std::move(task);
    }
    void _append(const QByteArray& record);
    void _upload(const QString& type, const QString& message, const QString& stack);
    void _installHooks();

    Options _options;
    QString _file;
    SendEnabled _sendEnabled = [] { return false; };
    SecretSource _secrets;
    int _sentCount = 0;
    QNetworkAccessManager* _network = nullptr; // made on first upload
    bool _hooksInstalled = false;
    QRecursiveMutex _mutex; // a record may be reported while another is being written (a failing hook)
};

} // namespace brisklane
