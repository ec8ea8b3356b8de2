#include "diagnostics/crash_log.h"

#include "app_info.h"
#include "error.h"
#include "models/json.h"
#include "platform/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace brisklane {

namespace {

// The log that installed the process's hooks; the hooks are plain functions and find it here.
CrashLog* hookTarget = nullptr;
QtMessageHandler previousMessageHandler = nullptr;
std::terminate_handler previousTerminate = nullptr;

QString demangled(const char* name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString out = QString::fromUtf8(status == 0 && readable ? readable : name);
    std::free(readable);
    return out;
}

// The type name and text of an exception.
std::pair<QString, QString> describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return {demangled(typeid(e).name()), e.message()};
    } catch (const std::exception& e) {
        return {demangled(typeid(e).name()), QString::fromUtf8(e.what())};
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return {type ? demangled(type->name()) : QStringLiteral("unknown"), QStringLiteral("unknown error")};
    }
}

void messageHook(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if ((type == QtCriticalMsg || type == QtFatalMsg) && hookTarget) {
        const QString where =
            context.file
                ? QString::fromUtf8(context.file) + QLatin1Char(':') + QString::number(context.line) +
                      (context.function ? QLatin1Char(' ') + QString::fromUtf8(context.function) : QString())
                : QStringLiteral("null");
        hookTarget->record(type == QtFatalMsg ? QStringLiteral("QtFatalMsg")
                                              : QStringLiteral("QtCriticalMsg"),
                           message, {}, where);
    }
    if (previousMessageHandler) {
        previousMessageHandler(type, context, message);
    } else {
        std::fputs(qPrintable(qFormatLogMessage(type, context, message)), stderr);
        std::fputc('\n', stderr);
        if (type == QtFatalMsg)
            std::abort();
    }
}

[[noreturn]] void terminateHook() {
    if (hookTarget) {
        if (const std::exception_ptr error = std::current_exception())
            hookTarget->recordException(error, QStringLiteral("terminate"));
        else
            hookTarget->record(QStringLiteral("terminate"), QStringLiteral("std::terminate called"), {},
                               QStringLiteral("terminate"));
    }
    if (previousTerminate)
        previousTerminate();
    std::abort();
}

struct Replacement {
    QRegularExpression pattern;
    QString with;
};

// Personal data in uploads, in this order: the e-mail rule first, so the host part of an address stays
// inside "<email>".
const std::vector<Replacement>& scrubRules() {
    static const std::vector<Replacement> rules = {
        {QRegularExpression(QStringLiteral(R"([\w.+-]+@[\w-]+\.[\w.-]+)")), QStringLiteral("<email>")},
        {QRegularExpression(QStringLiteral(R"(\b(?:\d{1,3}\.){3}\d{1,3}\b)")), QStringLiteral("<ip>")},
        {QRegularExpression(QStringLiteral(R"(\b(?:[0-9a-fA-F]{1,4}:){2,7}[0-9a-fA-F]{1,4}\b)")),
         QStringLiteral("<ip>")},
        {QRegularExpression(QStringLiteral(
             R"(\b(?:[a-zA-Z0-9-]+\.)+(?:com|net|org|io|dev|app|cloud|internal|local|lan|[a-z]{2})\b)")),
         QStringLiteral("<host>")},
        {QRegularExpression(QStringLiteral(R"(([A-Za-z]:)?[\\/]Users[\\/][^\\/\s]+)")),
         QStringLiteral("<home>")},
        // Beyond those five: home folders elsewhere, host names without a known ending where the text shows
        // them to be host names (with a port, after a user name and "@", or after the word host or server).
        {QRegularExpression(QStringLiteral(R"(/home/[^/\s]+)")), QStringLiteral("<home>")},
        {QRegularExpression(QStringLiteral(R"(\b[A-Za-z][A-Za-z0-9-]*(?:\.[A-Za-z0-9-]+)*(?=:\d{1,5}\b))")),
         QStringLiteral("<host>")},
        {QRegularExpression(QStringLiteral(R"([\w.+-]+@[A-Za-z0-9][A-Za-z0-9-]*\b(?!\.))")),
         QStringLiteral("<user>@<host>")},
        {QRegularExpression(QStringLiteral(
             R"(\b([Hh]ost(?:name)?|[Ss]erver)(\s+|\s*[:=]\s*)(?!<)[A-Za-z0-9][A-Za-z0-9-]*\b)")),
         QStringLiteral("\\1\\2<host>")},
    };
    return rules;
}

// Text shaped like a secret, whatever its value: private key blocks, bearer tokens, `password=…` pairs.
const std::vector<Replacement>& secretRules() {
    static const std::vector<Replacement> rules = {
        {QRegularExpression(QStringLiteral(
             R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----[\s\S]*?(?:-----END [A-Z0-9 ]*PRIVATE KEY-----|$))")),
         QStringLiteral("<secret>")},
        {QRegularExpression(QStringLiteral(R"(\b(bearer)\s+[A-Za-z0-9._~+/=-]+)"),
                            QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("\\1 <secret>")},
        {QRegularExpression(
             QStringLiteral(
                 R"(\b(\w*(?:password|passwd|passphrase|secret|token|api[_-]?key))(["']?\s*[:=]\s*)("[^"]*"|'[^']*'|[^\s,;&]+))"),
             QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("\\1\\2<secret>")},
        // Whatever the scheme: the rest of an Authorization header's value.
        {QRegularExpression(
             QStringLiteral(R"(\b(authorization)(["']?\s*[:=]\s*)("[^"]*"|'[^']*'|[^\r\n,;]+))"),
             QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("\\1\\2<secret>")},
    };
    return rules;
}

// Known secret values shorter than this are not searched for: they would shred ordinary words.
constexpr qsizetype minSecretLength = 3;
// Texts inside a secret JSON record shorter than this are left alone (booleans, short names, ids of kinds).
constexpr qsizetype minFieldSecretLength = 8;
// One record's message, context and stack each keep at most this many characters.
constexpr qsizetype maxRecordTextLength = 64 * 1024;

void collectTexts(const Json& value, QStringList& out, int depth) {
    if (depth > 8)
        return;
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        if (text.size() >= minFieldSecretLength)
            out.append(text);
    } else if (value.is_structured()) {
        for (const Json& element : value)
            collectTexts(element, out, depth + 1);
    }
}

void addJsonTexts(const QString& secret, QStringList& out) {
    const QString trimmed = secret.trimmed();
    if (!trimmed.startsWith(QLatin1Char('{')) && !trimmed.startsWith(QLatin1Char('[')))
        return;
    const Json value = parseJsonOrDiscarded(trimmed.toUtf8(), 16);
    if (!value.is_discarded())
        collectTexts(value, out, 0);
}

// A text cut to `maxRecordTextLength`, saying how much was left out.
QString capped(QString text) {
    if (text.size() <= maxRecordTextLength)
        return text;
    const qsizetype dropped = text.size() - maxRecordTextLength;
    text.truncate(maxRecordTextLength);
    return text + QStringLiteral("… (") + QString::number(dropped) + QStringLiteral(" more characters)");
}

// Secrets are hidden before the cut: a cut through a secret would keep its first part. Very long texts are
// first shortened to a few times the cap, so that the search for secrets stays cheap; anything cut there lies
// beyond the final cap anyway.
QString preCut(const QString& text) {
    return text.size() > 4 * maxRecordTextLength ? text.left(4 * maxRecordTextLength) : text;
}

} // namespace

CrashLog::CrashLog(Options options, QObject* parent)
    : QObject(parent)
    , _options(std::move(options)) {
    if (_options.apiBase.isEmpty())
        _options.apiBase = appinfo::vendorApiBase();
}

CrashLog::~CrashLog() {
    if (hookTarget == this)
        hookTarget = nullptr;
}

CrashLog& CrashLog::instance() {
    static CrashLog* log = new CrashLog(); // lives until the process ends: the hooks may run during exit
    return *log;
}

void CrashLog::init(const QString& dataDir, SendEnabled sendEnabled, SecretSource secrets) {
    _sendEnabled = sendEnabled ? std::move(sendEnabled) : [] { return false; };
    _secrets = std::move(secrets);
    const QString logs = QDir(dataDir).filePath(QStringLiteral("logs"));
    platform::makeOwnerOnlyDir(logs);
    _file = QDir(logs).filePath(QStringLiteral("crash.log"));
    if (_options.installHooks)
        _installHooks();
}

void CrashLog::_installHooks() {
    if (_hooksInstalled)
        return;
    _hooksInstalled = true;
    hookTarget = this;
    previousMessageHandler = qInstallMessageHandler(messageHook);
    previousTerminate = std::set_terminate(terminateHook);
}

QString CrashLog::scrub(const QString& text) {
    QString out = text;
    for (const Replacement& rule : scrubRules())
        out.replace(rule.pattern, rule.with);
    return out;
}

QString CrashLog::hideSecrets(const QString& text) const {
    QString out = text;
    if (_secrets) {
        QStringList values;
        try {
            values = _secrets();
        } catch (...) {
            values.clear();
        }
        // A secret that is a JSON record (the account's saved sign-in) is also searched for field by field,
        // since a message names a token, not the record around it.
        const qsizetype listed = values.size();
        for (qsizetype i = 0; i < listed; ++i)
            addJsonTexts(values[i], values);
        // Longest first, so that a secret holding a shorter one is replaced whole.
        std::sort(values.begin(), values.end(),
                  [](const QString& a, const QString& b) { return a.size() > b.size(); });
        for (const QString& value : std::as_const(values)) {
            if (value.size() >= minSecretLength)
                out.replace(value, QStringLiteral("<secret>"));
        }
    }
    for (const Replacement& rule : secretRules())
        out.replace(rule.pattern, rule.with);
    return out;
}

void CrashLog::record(const QString& type, const QString& error, const QString& stack,
                      const std::optional<QString>& context) {
    // Qt and the runtime may report from any thread: one record at a time, so records never interleave.
    const QMutexLocker lock(&_mutex);
    try {
        const QString message = capped(hideSecrets(preCut(error)));
        const QString trace = capped(hideSecrets(preCut(stack)));
        if (!_file.isEmpty()) {
            QString text = QStringLiteral("--- ") + QDateTime::currentDateTime().toString(Qt::ISODateWithMs) +
                           QStringLiteral(" v") + appinfo::version() + QLatin1Char(' ') +
                           appinfo::platformWord() + QLatin1Char('\n');
            if (context)
                text += capped(hideSecrets(preCut(*context))) + QLatin1Char('\n');
            text += message + QLatin1Char('\n') + trace + QLatin1Char('\n');
            _append(text.toUtf8());
        }
        if (_sentCount < _options.maxUploads && _sendEnabled()) {
            ++_sentCount;
            // The network lives on the log's own thread; an error reported elsewhere is sent from there.
            if (QThread::currentThread() == thread())
                _upload(type, message, trace);
            else
                QMetaObject::invokeMethod(
                    this, [this, type, message, trace] { _upload(type, message, trace); },
                    Qt::QueuedConnection);
        }
    } catch (...) {
        // Recording an error must never raise another one.
    }
}

void CrashLog::recordException(std::exception_ptr error, const std::optional<QString>& context) {
    if (!error)
        return;
    try {
        const auto [type, text] = describe(error);
        record(type, text, {}, context);
    } catch (...) {
    }
}

void CrashLog::watch(QCoro::Task<void> task, QString context) {
    // The wrapper is itself not awaited; it catches everything, so nothing is lost with it.
    [](QCoro::Task<void> watched, QPointer<CrashLog> target, QString where) -> QCoro::Task<void> {
        try {
            co_await std::move(watched);
        } catch (...) {
            if (target)
                target->recordException(std::current_exception(), where);
        }
    }(std::move(task), QPointer<CrashLog>(this), std::move(context));
}

void CrashLog::detach(QCoro::Task<void> task, QString name, FailureNotice notice) {
    // Like `watch`, with the log chosen when the error comes: the program's log may be set up after the
    // work started (start-up work begins before the data folder is known).
    [](QCoro::Task<void> work, QString what, FailureNotice tell) -> QCoro::Task<void> {
        try {
            co_await std::move(work);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            (hookTarget ? *hookTarget : instance()).recordException(error, what);
            if (tell) {
                try {
                    tell(failureMessage(what, error));
                } catch (...) {
                    // Telling the user must not raise a second error from the same place.
                }
            }
        }
    }(std::move(task), std::move(name), std::move(notice));
}

QString CrashLog::failureMessage(const QString& name, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return QStringLiteral("%1 failed: %2").arg(name, e.message());
    } catch (...) {
        return QStringLiteral("%1 failed unexpectedly. The details are in the crash log.").arg(name);
    }
}

bool CrashLog::deliverGuarded(const std::function<bool()>& deliver) {
    try {
        return deliver();
    } catch (...) {
        if (hookTarget)
            hookTarget->recordException(std::current_exception(), QStringLiteral("event handling"));
        return false;
    }
}

void CrashLog::_append(const QByteArray& record) {
    QFileInfo info(_file);
    if (info.exists() && info.size() > _options.rotateAboveBytes) {
        const QString old = _file + QStringLiteral(".old");
        if (QFile::exists(old) && !QFile::remove(old))
            return;
        if (!QFile::rename(_file, old))
            return;
    }
    QFile out(_file);
    // Host names, addresses and user names: readable by the owner only, also for a file made before.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append, QFile::ReadOwner | QFile::WriteOwner))
        return;
    out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    out.write(record);
    out.flush();
}

void CrashLog::_upload(const QString& type, const QString& message, const QString& stack) {
    Json body = Json::object();
    body["version"] = appinfo::version().toStdString();
    body["platform"] = appinfo::platformWord().toStdString();
    body["os"] = appinfo::osVersion().toStdString();
    body["type"] = type.toStdString();
    body["message"] = scrub(message).toStdString();
    body["stack"] = scrub(stack).toStdString();

    if (!_network)
        _network = new QNetworkAccessManager(this);
    QNetworkRequest request(QUrl(_options.apiBase + QStringLiteral("/v1/crash")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(int(_options.uploadTimeout.count()));
    QNetworkReply* reply = _network->post(request, toCompactJson(body));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater(); // the answer is not read; a failure is ignored
        Q_EMIT uploadEnded();
    });
}

} // namespace brisklane
