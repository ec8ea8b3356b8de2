#include "mcp/tool_registry.h"

#include "mcp/approval_broker.h"
#include "mcp/audit_log.h"
#include "models/timestamp.h"
#include "sftp/sftp_ops.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "storage/app_store.h"
#include "workspace/workspace.h"

#include <QCryptographicHash>

namespace brisklane {

namespace {

constexpr int listDirLimit = 500;
constexpr int defaultReadBytes = 262144;
constexpr int defaultTailChars = 8000;
constexpr int writeSummaryChars = 1500;
const QString systemInfoCommand = QStringLiteral("uname -a; uptime; free -h 2>/dev/null; df -h -x tmpfs -x "
                                                 "devtmpfs 2>/dev/null; ps aux --sort=-%cpu 2>/dev/null "
                                                 "| head -8");

std::string str(const QString& text) {
    return text.toStdString();
}
QString qstr(const std::string& text) {
    return QString::fromStdString(text);
}

bool has(const Json& arguments, const char* key) {
    const auto it = arguments.find(key);
    return it != arguments.end() && !it->is_null();
}

// The argument written as text: a string as it is, any other value as its JSON.
QString asText(const Json& arguments, const char* key) {
    const auto it = arguments.find(key);
    if (it == arguments.end() || it->is_null())
        return QString();
    return it->is_string() ? qstr(it->get<std::string>()) : qstr(it->dump());
}

QString requiredString(const Json& arguments, const char* key) {
    const auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_string())
        throw Error(QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key)));
    return qstr(it->get<std::string>());
}

int integerOr(const Json& arguments, const char* key, int fallback) {
    if (!has(arguments, key))
        return fallback;
    const Json& value = arguments.at(key);
    if (!value.is_number_integer())
        throw Error(QStringLiteral("\"%1\" must be an integer").arg(QLatin1String(key)));
    return int(std::clamp<std::int64_t>(value.get<std::int64_t>(), 0, std::numeric_limits<int>::max()));
}

const char* statusName(TermStatus status) {
    switch (status) {
    case TermStatus::connecting:
        return "connecting";
    case TermStatus::connected:
        return "connected";
    case TermStatus::closed:
        return "closed";
    case TermStatus::error:
        return "error";
    }
    return "error";
}

Json objectSchema(Json properties, std::vector<std::string> required) {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = std::move(required);
    schema["additionalProperties"] = false;
    return schema;
}

Json simple(const char* type) {
    return Json{{"type", type}};
}

const Json pathProperty = Json{{"type", "string"}, {"description", "Absolute remote path"}};

} // namespace

ToolRegistry::ToolRegistry(AppStore& store, SshPool& pool, Workspace& workspace, ApprovalBroker& broker,
                           AuditLog& audit)
    : _store(store)
    , _pool(pool)
    , _workspace(workspace)
    , _broker(broker)
    , _audit(audit)
    , _tools(_buildTools()) {}

ToolRegistry& ToolRegistry::instance() {
    static ToolRegistry registry(AppStore::instance(), SshPool::instance(), Workspace::instance(),
                                 ApprovalBroker::instance(), AuditLog::instance());
    return registry;
}

QStringList ToolRegistry::aiHostNames() const {
    QStringList names;
    for (const Host& host : _store.hosts) {
        if (host.allowAi)
            names.append(host.name);
    }
    return names;
}

Json ToolRegistry::_hostProperty() const {
    const QStringList names = aiHostNames();
    QString description = QStringLiteral("Connection name exactly as the user named it in Brisklane");
    if (names.isEmpty())
        description += QStringLiteral(" (none enabled yet - ask the user to turn on \"Allow AI access\")");
    description += QLatin1Char('.');
    Json property = Json::object();
    property["type"] = "string";
    property["description"] = str(description);
    if (!names.isEmpty()) {
        Json list = Json::array();
        for (const QString& name : names)
            list.push_back(str(name));
        property["enum"] = std::move(list);
    }
    return property;
}

Host& ToolRegistry::_resolve(const Json& arguments) {
    const QString given = asText(arguments, "host");
    Host* host = _store.hostByNameOrId(given.trimmed());
    if (host && host->allowAi)
        return *host;
    const QStringList names = aiHostNames();
    throw ToolError(
        QStringLiteral("No connection named \"%1\" with AI access. Available: %2.")
            .arg(given, names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "))));
}

TerminalSession& ToolRegistry::_term(const Json& arguments) {
    TerminalSession* session = _workspace.terminalById(asText(arguments, "terminal_id"));
    const Host* host = session ? _store.hostById(session->hostId) : nullptr;
    if (!host || !host->allowAi)
        throw ToolError(QStringLiteral("terminal not found or AI access disabled for its host"));
    return *session;
}

QString ToolRegistry::clip(const QString& text, int max) {
    if (text.size() <= max)
        return text;
    return text.left(max) + QStringLiteral("\n...[truncated %1 chars]").arg(text.size() - max);
}

QString ToolRegistry::redact(const Host& host, QString text) {
    return redact(secretsOf(host), std::move(text));
}

QString ToolRegistry::redact(const QStringList& secrets, QString text) {
    for (const QString& secret : secrets)
        text.replace(secret, QStringLiteral("********"));
    return text;
}

QStringList ToolRegistry::secretsOf(const Host& host) {
    QStringList secrets;
    for (const std::optional<QString>& secret : {host.password, host.privateKeyPassphrase}) {
        if (secret && secret->size() >= 4)
            secrets.append(*secret);
    }
    return secrets;
}

Json ToolRegistry::auditArgs(const Json& arguments) {
    Json copy = arguments;
    if (const auto it = copy.find("content"); it != copy.end()) {
        const QString content = asText(arguments, "content");
        const QByteArray digest =
            QCryptographicHash::hash(content.toUtf8(), QCryptographicHash::Sha256).toHex();
        *it = "<" + std::to_string(content.size()) + " chars, sha256 " + digest.toStdString() + ">";
    }
    return copy;
}

namespace {

// Every text inside `value` with the secrets replaced: before the value is written as JSON, so that escaping
// cannot hide a secret from the replacement.
void redactJson(const QStringList& secrets, Json& value) {
    if (value.is_string()) {
        const QString text = qstr(value.get<std::string>());
        const QString clean = ToolRegistry::redact(secrets, text);
        if (clean != text)
            value = str(clean);
    } else if (value.is_structured()) {
        for (Json& item : value)
            redactJson(secrets, item);
    }
}

} // namespace

std::vector<ToolDef> ToolRegistry::_buildTools() {
    std::vector<ToolDef> tools;
    auto host = [this] { return _hostProperty(); };

    tools.push_back(ToolDef{
        QStringLiteral("list_hosts"),
        QStringLiteral(
            "List the user's SSH connections enabled for AI access, by the names the user gave them (no "
            "secrets). Use the \"name\" value as `host` in other tools. When the user mentions a server by "
            "name, match it to one of these names."),
        [] { return objectSchema(Json::object(), {}); },
        true,
        [this](Json) -> QCoro::Task<ToolOutput> {
            Json list = Json::array();
            for (const Host& h : _store.hosts) {
                if (!h.allowAi)
                    continue;
                Json entry = Json::object();
                entry["name"] = str(h.name);
                entry["address"] =
                    str(QStringLiteral("%1@%2:%3").arg(h.username, h.host, QString::number(h.port)));
                if (h.group)
                    entry["group"] = str(*h.group);
                entry["access"] = h.aiReadOnly ? "read-only" : "full";
                entry["connected"] = _pool.isConnected(h.id);
                list.push_back(std::move(entry));
            }
            co_return list;
        },
        {}});

    tools.push_back(ToolDef{
        QStringLiteral("exec"),
        QStringLiteral(
            "Run a non-interactive shell command on one connection, chosen by its user-given name. Returns "
            "exitCode/stdout/stderr. Requires user approval. To act on several servers, call it once per "
            "connection (calls can run in parallel)."),
        [host] {
            Json properties = Json::object();
            properties["host"] = host();
            properties["command"] = simple("string");
            properties["cwd"] = simple("string");
            properties["timeout_sec"] = Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 3600}};
            return objectSchema(std::move(properties), {"host", "command"});
        },
        false,
        [this](Json arguments) -> QCoro::Task<ToolOutput> {
            const Host& h = _resolve(arguments);
            QString command = asText(arguments, "command");
            if (has(arguments, "cwd"))
                command = QStringLiteral("cd ") + SshPool::shQuote(requiredString(arguments, "cwd")) +
                          QStringLiteral(" && ") + command;
            const int seconds = integerOr(arguments, "timeout_sec", 120);
            const QString hostId = h.id;
            QCoro::Task<ExecResult> running = _pool.exec(hostId, command, std::chrono::seconds(seconds));
            const ExecResult result = co_await std::move(running);
            Json out = Json::object();
            out["exitCode"] = result.exitCode;
            out["stdout"] = str(clip(result.stdout));
            out["stderr"] = str(clip(result.stderr));
            co_return out;
        },
        [](const Json& arguments) -> std::optional<QString> {
            const QString command = asText(arguments, "command");
            if (!has(arguments, "cwd"))
                return command;
            return QStringLiteral("(cd %1)\n%2").arg(asText(arguments, "cwd"), command);
        }});

    tools.push_back(
        ToolDef{QStringLiteral("system_info"),
                QStringLiteral("OS, uptime, load, memory, disk usage and top processes of a host."),
                [host] {
                    return objectSchema(Json{{"host", host()}}, {"host"});
                },
                true,
                [this](Json arguments) -> QCoro::Task<ToolOutput> {
                    const QString hostId = _resolve(arguments).id;
                    QCoro::Task<ExecResult> running = _pool.exec(hostId, systemInfoCommand);
                    const ExecResult result = co_await std::move(running);
                    co_return result.stdout;
                },
                {}});

    tools.push_back(ToolDef{
        QStringLiteral("list_dir"),
        QStringLiteral("List a remote directory."),
        [host] {
            return objectSchema(Json{{"host", host()}, {"path", pathProperty}}, {"host", "path"});
        },
        true,
        [this](Json arguments) -> QCoro::Task<ToolOutput> {
            SftpOps sftp(_resolve(arguments).id, _pool);
            QCoro::Task<QList<RemoteEntry>> listing = sftp.list(asText(arguments, "path"));
            const QList<RemoteEntry> entries = co_await std::move(listing);
            Json out = Json::array();
            for (const RemoteEntry& e : entries.first(std::min<qsizetype>(entries.size(), listDirLimit))) {
                Json entry = Json::object();
                entry["name"] = str(e.name());
                entry["dir"] = e.isDir();
                entry["size"] = e.size();
                entry["perm"] = str(e.permissions());
                entry["mtime"] =
                    e.mtime()
                        ? Json(str(Timestamp::fromMicrosSinceEpoch(e.mtime()->toMSecsSinceEpoch() * 1000)
                                       .toLocalIsoString()))
                        : Json();
                out.push_back(std::move(entry));
            }
            co_return out;
        },
        {}});

    tools.push_back(ToolDef{
        QStringLiteral("read_file"),
        QStringLiteral("Read a remote text file (up to max_bytes, default 256KB)."),
        [host] {
            return objectSchema(
                Json{{"host", host()}, {"path", pathProperty}, {"max_bytes", simple("integer")}},
                {"host", "path"});
        },
        true,
        [this](Json arguments) -> QCoro::Task<ToolOutput> {
            const QString hostId = _resolve(arguments).id;
            SftpOps sftp(hostId, _pool);
            QCoro::Task<QString> reading =
                sftp.readText(asText(arguments, "path"), integerOr(arguments, "max_bytes", defaultReadBytes));
            co_return co_await std::move(reading);
        },
        {}});

    tools.push_back(ToolDef{
        QStringLiteral("write_file"),
        QStringLiteral("Create or overwrite a remote text file. Requires user approval."),
        [host] {
            return objectSchema(Json{{"host", host()}, {"path", pathProperty}, {"content", simple("string")}},
                                {"host", "path", "content"});
        },
        false,
        [this](Json arguments) -> QCoro::Task<ToolOutput> {
            SftpOps sftp(_resolve(arguments).id, _pool);
            const QString path = requiredString(arguments, "path");
            const QString content = requiredString(arguments, "content");
            QCoro::Task<void> writing = sftp.writeText(path, content);
            co_await std::move(writing);
            co_return QStringLiteral("written %1 bytes").arg(content.toUtf8().size());
        },
        [](const Json& arguments) -> std::optional<QString> {
            const QString content = asText(arguments, "content");
            // One substitution pass: a path or content holding "%2" must be shown as it is.
            return QStringLiteral("Write %1 (%2 chars):\n%3")
                .arg(asText(arguments, "path"), QString::number(content.size()),
                     content.left(writeSummaryChars));
        }});

    tools.push_back(ToolDef{QStringLiteral("list_terminals"),
                            QStringLiteral("List terminal tabs currently open in Brisklane."),
                            [] { return objectSchema(Json::object(), {}); },
                            true,
                            [this](Json) -> QCoro::Task<ToolOutput> {
                                Json out = Json::array();
                                for (TerminalSession* session : _workspace.allTerminals()) {
                                    const Host* h = _store.hostById(session->hostId);
                                    if (!h || !h->allowAi)
                                        continue;
                                    Json entry = Json::object();
                                    entry["terminal_id"] = str(session->terminalId);
                                    entry["host"] = str(session->title());
                                    entry["status"] = statusName(session->status());
                                    out.push_back(std::move(entry));
                                }
                                co_return out;
                            },
                            {}});

    tools.push_back(ToolDef{
        QStringLiteral("terminal_read"),
        QStringLiteral("Read recent output (ANSI stripped) of an open terminal tab."),
        [] {
            return objectSchema(Json{{"terminal_id", simple("string")}, {"max_chars", simple("integer")}},
                                {"terminal_id"});
        },
        true,
        [this](Json arguments) -> QCoro::Task<ToolOutput> {
            TerminalSession& session = _term(arguments);
            co_return session.readTail(integerOr(arguments, "max_chars", defaultTailChars));
        },
        {}});

    tools.push_back(ToolDef{
        QStringLiteral("terminal_send"),
        QStringLiteral(
            "Type text into an open terminal tab (visible to the user). Set enter=true to press Enter. "
            "Requires approval."),
        [] {
            return objectSchema(Json{{"terminal_id", simple("string")},
                                     {"text", simple("string")},
                                     {"enter", simple("boolean")}},
                                {"terminal_id", "text"});
        },
        false,
        [this](Json arguments) -> QCoro::Task<ToolOutput> {
            TerminalSession& session = _term(arguments);
            const bool enter = arguments.contains("enter") && arguments["enter"] == true;
            session.sendText(asText(arguments, "text") + (enter ? QStringLiteral("\r") : QString()));
            co_return QStringLiteral("sent");
        },
        [](const Json& arguments) -> std::optional<QString> {
            const bool enter = arguments.contains("enter") && arguments["enter"] == true;
            return asText(arguments, "text") + (enter ? QStringLiteral("  \u23CE") : QString());
        }});

    tools.push_back(ToolDef{QStringLiteral("list_snippets"),
                            QStringLiteral("List the user's saved command snippets."),
                            [] { return objectSchema(Json::object(), {}); },
                            true,
                            [this](Json) -> QCoro::Task<ToolOutput> {
                                Json out = Json::array();
                                for (const Snippet& s : _store.snippets)
                                    out.push_back(Json{{"name", str(s.name)}, {"command", str(s.command)}});
                                co_return out;
                            },
                            {}});
    return tools;
}

QCoro::Task<ToolResult> ToolRegistry::call(QString client, QString name, Json arguments) {
    const auto tool =
        std::find_if(_tools.begin(), _tools.end(), [&](const ToolDef& t) { return t.name == name; });
    if (tool == _tools.end())
        co_return ToolResult{true, QStringLiteral("Unknown tool ") + name};

    std::optional<QString> label;
    QString targetId; // the host the call acts on, when it names one
    try {
        const Host* target = nullptr;
        if (has(arguments, "host")) {
            target = &_resolve(arguments);
            label = target->name;
        }
        if (has(arguments, "terminal_id")) {
            TerminalSession& session = _term(arguments);
            label = session.title();
            target = _store.hostById(session.hostId);
        }
        if (target && target->aiReadOnly && !tool->readOnlyHint)
            throw ToolError(
                QStringLiteral("AI access to \"%1\" is read-only: %2 is not allowed. Ask the user to "
                               "allow full AI access for this connection.")
                    .arg(target->name, name));
        if (target)
            targetId = target->id;
    } catch (const ToolError& e) {
        co_return ToolResult{true, e.message()};
    }
    // What goes back never shows the host's secrets, neither those it had when the call began nor those it
    // has when it ends.
    const Host* atStart = _store.hostById(targetId);
    const QStringList secretsAtStart = atStart ? secretsOf(*atStart) : QStringList();
    auto secrets = [this, &targetId, &secretsAtStart] {
        QStringList all = secretsAtStart;
        if (const Host* now = _store.hostById(targetId))
            all += secretsOf(*now);
        all.removeDuplicates();
        return all;
    };

    auto record = [&](const char* kind, Json args, Json outcome) {
        Json line = Json::object();
        line["client"] = str(client);
        line["tool"] = str(name);
        line["host"] = label ? Json(str(*label)) : Json();
        line["args"] = std::move(args);
        line[kind] = std::move(outcome);
        _audit.write(line);
    };

    if (!tool->readOnlyHint || !_store.settings.mcpAutoApproveReads) {
        std::optional<QString> summary = tool->summarize ? tool->summarize(arguments) : std::nullopt;
        if (!summary)
            summary = QString::fromUtf8(toCompactJson(arguments));
        QCoro::Task<bool> asking = _broker.ask(ApprovalRequest(client, name, label, *summary));
        if (!co_await std::move(asking)) {
            record("result", auditArgs(arguments), "denied");
            co_return ToolResult{true, QStringLiteral("The user denied this action.")};
        }
    }

    try {
        // The host's connection is made here, where no user is at hand: a server that wants a one-time code
        // fails the call with a message saying so rather than putting a question to the user in the window.
        if (has(arguments, "host") && !targetId.isEmpty()) {
            auto connecting = _pool.client(targetId, SshPool::Asking::never);
            co_await std::move(connecting);
        }
        QCoro::Task<ToolOutput> running = tool->run(arguments);
        ToolOutput output = co_await std::move(running);
        const QStringList hidden = secrets();
        QString text;
        if (std::holds_alternative<QString>(output)) {
            text = redact(hidden, std::get<QString>(output));
        } else {
            Json& value = std::get<Json>(output);
            redactJson(hidden, value);
            text = qstr(value.dump(1, ' ', false, Json::error_handler_t::replace));
        }
        record("result", auditArgs(arguments), "ok");
        co_return ToolResult{false, text};
    } catch (const std::exception& e) {
        const auto* error = dynamic_cast<const Error*>(&e);
        const QString text = redact(secrets(), error ? error->message() : QString::fromUtf8(e.what()));
        record("error", auditArgs(arguments), str(text));
        co_return ToolResult{true, QStringLiteral("Error: ") + text};
    }
}

} // namespace brisklane
