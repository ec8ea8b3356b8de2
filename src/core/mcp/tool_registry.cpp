/*
 * Defines the tools that AI clients can call and takes each call along one path. call() checks the
 * arguments, resolves them once to a ToolTarget, applies the host's command rules, asks the user
 * where needed, checks access again, runs the tool, then redacts and audits the outcome. The tool
 * bodies receive that target and look the live host or terminal up again through _hostOf and
 * _terminalOf, because the store and the workspace can change while a call waits. Secrets are
 * likewise read from the store when needed, and are replaced before text is cut or escaped.
 */
#include "mcp/tool_registry.h"

#include "mcp/approval_broker.h"
#include "mcp/audit_log.h"
#include "mcp/command_rules.h"
#include "models/timestamp.h"
#include "sftp/sftp_ops.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "storage/app_store.h"
#include "terminal/terminal_emulator.h"
#include "workspace/workspace.h"

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QPointer>
#include <QSet>

#include <chrono>

namespace brisklane {

namespace {

constexpr int listDirLimit = 500;
// 256 * 1024 bytes, the "256KB" that read_file's description promises.
constexpr int defaultReadBytes = 262144;
constexpr int defaultTailChars = 8000;
// The approval prompt of write_file shows this much of the content; the full length stands before
// it.
constexpr int writeSummaryChars = 1500;
// terminal_send waits at most this long for the command's end, whatever "wait" asks.
constexpr int maxTerminalWaitSeconds = 600;
// terminal_read gives at most this many commands.
constexpr int maxTerminalCommands = 50;
const QString noCommandEnds = QStringLiteral(
    "the shell does not report command ends in this terminal (no shell integration marks): read its output "
    "with terminal_read. The host editor's \"Shell integration\" section has the lines that turn them on.");
// Semicolons let each part run whatever became of the one before, and the error output of parts a
// system may lack is dropped. head -8 keeps the heading of ps and seven processes.
const QString systemInfoCommand = QStringLiteral("uname -a; uptime; free -h 2>/dev/null; df -h -x tmpfs -x "
                                                 "devtmpfs 2>/dev/null; ps aux --sort=-%cpu 2>/dev/null "
                                                 "| head -8");

std::string str(const QString& text) {
    return text.toStdString();
}
QString qstr(const std::string& text) {
    return QString::fromStdString(text);
}

// An explicit null counts as absent, so {"cwd": null} means the same as leaving cwd out.
bool has(const Json& arguments, const char* key) {
    const auto it = arguments.find(key);
    return it != arguments.end() && !it->is_null();
}

// The argument written as text: a string as it is, any other value as its JSON.
QString asText(const Json& arguments, const char* key) {
    const auto it = arguments.find(key);
    if (it == arguments.end() || it->is_null())
        return QString();
    // A host given as the number 42 is looked up as "42". Absent and null both gave an empty text
    // above, so callers that must tell a missing value apart use has() or requiredString().
    return it->is_string() ? qstr(it->get<std::string>()) : qstr(it->dump());
}

// Stricter than asText: a missing, null or non-string value throws, and call() turns that into an
// error answer.
QString requiredString(const Json& arguments, const char* key) {
    const auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_string())
        throw Error(QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key)));
    return qstr(it->get<std::string>());
}

// Gives the fallback for an absent or null value and throws for a fraction or a text. Other values
// are clamped to what an int holds from 0 up: -5 becomes 0, 5000000000 becomes 2147483647.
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
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new status is not handled.
    return "error";
}

Json objectSchema(Json properties, std::vector<std::string> required) {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = std::move(required);
    // Tells clients that other names are not accepted; undeclaredArgument() is what enforces it
    // when a call arrives.
    schema["additionalProperties"] = false;
    return schema;
}

Json simple(const char* type) {
    return Json{{"type", type}};
}

const Json pathProperty = Json{{"type", "string"}, {"description", "Absolute remote path"}};

const char* commandStateName(TerminalCommand::State state) {
    return state == TerminalCommand::State::running ? "running" : "finished";
}

// The last `max` characters, with a note of how many came before.
QString clipTail(const QString& text, int max) {
    // The note comes on top of `max`: ten characters cut to 4 give a line saying 6 were cut, then
    // the last 4.
    if (text.size() <= max)
        return text;
    return QStringLiteral("[...%1 earlier chars cut]\n").arg(text.size() - max) + text.right(max);
}

// One command as the terminal tools give it: the output redacted first, then cut.
Json commandJson(const TerminalEmulator& terminal, const TerminalCommand& command, const QStringList& secrets,
                 int maxChars) {
    Json out = Json::object();
    // Not redacted here: call() goes through every text of the finished JSON value. The output
    // needs its own redaction below because it is cut, and a cut through a secret would leave a
    // part that no longer matches.
    out["command"] = terminal.commandText(command);
    out["state"] = commandStateName(command.state);
    // Null as long as the record has no exit status, which keeps "unknown" apart from a status of
    // 0.
    out["exit_status"] = command.exitStatus ? Json(*command.exitStatus) : Json();
    if (!command.workingDirectory.empty())
        out["cwd"] = command.workingDirectory;
    const QString output = QString::fromStdString(terminal.commandOutput(command));
    out["output"] = str(clipTail(ToolRegistry::redact(secrets, output), maxChars));
    // Passed on from the command's record; it is separate from a cut made by clipTail, which shows
    // as a note in the output itself.
    if (command.outputCut)
        out["output_cut"] = true;
    return out;
}

} // namespace

// _buildTools() runs while the members are being initialised and only stores closures over `this`;
// the store and the pool are first used when a schema is read or a tool runs. The referenced
// objects must outlive the registry.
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

// Offers the enabled names as an enum, so that a client picks an existing one. With none enabled
// the enum is left out, since an empty one would admit no value, and the description says what the
// user has to turn on.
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

// An unknown name and a host without AI access get the same message, and the list in it holds
// enabled hosts only, so a client does not learn that a disabled host exists. The reference points
// into the store: do not keep it across a suspension.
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

// One message for a missing terminal and a disabled host, for the same reason as in _resolve.
TerminalSession& ToolRegistry::_term(const Json& arguments) {
    TerminalSession* session = _workspace.terminalById(asText(arguments, "terminal_id"));
    const Host* host = session ? _store.hostById(session->hostId) : nullptr;
    if (!host || !host->allowAi)
        throw ToolError(QStringLiteral("terminal not found or AI access disabled for its host"));
    return *session;
}

// A call that names only a terminal gets that terminal's host; one that names both must mean the
// same host; one that names neither gives an empty target, as for list_hosts. Throws ToolError,
// which call() catches before anyone is asked.
ToolTarget ToolRegistry::_target(const Json& arguments) {
    ToolTarget target;
    const Host* host = nullptr;
    if (has(arguments, "host"))
        host = &_resolve(arguments);
    if (has(arguments, "terminal_id")) {
        TerminalSession& session = _term(arguments);
        if (host && host->id != session.hostId)
            throw ToolError(QStringLiteral("\"host\" and \"terminal_id\" name different connections: name "
                                           "one target per call."));
        // Not null here: _term has just found this host and its AI access.
        host = _store.hostById(session.hostId);
        target.terminalId = session.terminalId;
    }
    if (host) {
        target.hostId = host->id;
        target.label = host->name;
    }
    return target;
}

// Looks the host up by id again instead of trusting the earlier result: it may have been removed
// or lost AI access since the target was resolved.
const Host& ToolRegistry::_hostOf(const ToolTarget& target) const {
    const Host* host = _store.hostById(target.hostId);
    if (!host || !host->allowAi)
        throw ToolError(QStringLiteral("AI access to this connection was turned off."));
    return *host;
}

TerminalSession& ToolRegistry::_terminalOf(const ToolTarget& target) const {
    TerminalSession* session = _workspace.terminalById(target.terminalId);
    // The terminal must still belong to the host that was resolved, since approval, rules and
    // secrets were all taken from that host.
    if (!session || session->hostId != target.hostId)
        throw ToolError(QStringLiteral("terminal not found or AI access disabled for its host"));
    // Called for its check alone; it throws when the host is gone or AI access is off.
    _hostOf(target);
    return *session;
}

// Keeps the beginning, where clipTail keeps the end: "abcdef" cut to 4 gives "abcd" and a note
// that 2 were truncated. The note is not counted in `max`.
QString ToolRegistry::clip(const QString& text, int max) {
    if (text.size() <= max)
        return text;
    return text.left(max) + QStringLiteral("\n...[truncated %1 chars]").arg(text.size() - max);
}

QString ToolRegistry::redact(const Host& host, QString text) {
    return redact(secretsOf(host), std::move(text));
}

// Replaces in list order, so a secret contained in another one must come after it. The list must
// hold no empty text, which would match at every position; the minimum lengths in secretsOf and
// secretsFor see to that.
QString ToolRegistry::redact(const QStringList& secrets, QString text) {
    for (const QString& secret : secrets)
        text.replace(secret, QStringLiteral("********"));
    return text;
}

QStringList ToolRegistry::secretsOf(const Host& host) {
    QStringList secrets;
    for (const std::optional<QString>& secret : {host.password, host.privateKeyPassphrase, host.privateKey}) {
        // Very short values are left out: replacing a password of one or two letters would blot
        // out ordinary words all over the output.
        if (secret && secret->size() >= 4)
            secrets.append(*secret);
    }
    if (host.privateKey) {
        // A key shown with other line endings or in part still shows its lines.
        for (const QString& line : host.privateKey->split(QLatin1Char('\n'))) {
            const QString trimmed = line.trimmed();
            // Lines that begin with five dashes are the key's opening and closing marks, which are
            // no secret, and short lines could match harmless text.
            if (trimmed.size() >= 16 && !trimmed.startsWith(QLatin1String("-----")))
                secrets.append(trimmed);
        }
    }
    return secrets;
}

// Collects the secrets of the host, of each jump host on the way to it, and of the vault, because
// an error or output can show any of them. An id without a host gives the vault's values alone.
QStringList ToolRegistry::secretsFor(const QString& hostId) const {
    QStringList secrets;
    QSet<QString> seen;
    // `seen` ends the walk when jump hosts refer to each other in a circle, such as A through B
    // through A.
    for (const Host* at = _store.hostById(hostId); at && !seen.contains(at->id);
         at = at->jumpHostId ? _store.hostById(*at->jumpHostId) : nullptr) {
        seen.insert(at->id);
        secrets += secretsOf(*at);
    }
    for (const QString& value : _store.secrets) {
        // A secret kept as a JSON object (the account's sign-in) holds its token under "token".
        QString secret = value;
        // When the value does not parse, the raw text stays the secret. When it parses but has no
        // text under "token", the secret becomes empty and the length check below drops it.
        if (value.startsWith(QLatin1Char('{'))) {
            try {
                const Json saved = parseJson(value.toUtf8());
                const auto token = saved.find("token");
                secret =
                    token != saved.end() && token->is_string() ? qstr(token->get<std::string>()) : QString();
            } catch (const std::exception&) {
            }
        }
        if (secret.size() >= 8)
            secrets.append(secret);
    }
    secrets.removeDuplicates();
    // Longest first, as redact() needs: with "abcd" and "abcd1234" the other way round, the short
    // one would be replaced first and "1234" would stay readable.
    std::stable_sort(secrets.begin(), secrets.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return secrets;
}

// Gives the first argument name that the tool's schema does not declare, or nullopt. Only
// top-level names are compared; types and required names are left to the tool bodies.
std::optional<QString> ToolRegistry::undeclaredArgument(const ToolDef& tool, const Json& arguments) {
    const Json schema = tool.schema();
    const auto properties = schema.find("properties");
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        if (properties == schema.end() || !properties->contains(it.key()))
            return qstr(it.key());
    }
    return std::nullopt;
}

// Writes characters that show nothing, or that change how their neighbours are shown, as their
// code point, so that the approval prompt cannot look different from what will be sent. A
// right-to-left override becomes <U+202E>; line feeds and tabs stay, a carriage return becomes
// <U+000D>.
QString ToolRegistry::visible(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t code = text.at(i).unicode();
        qsizetype width = 1;
        // Characters beyond U+FFFF take two units and must be joined before their category is
        // asked for; looked at singly, each half would count as a surrogate and pass. A lone half
        // stays as it is.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            width = 2;
        }
        const bool keep = code == '\n' || code == '\t';
        const QChar::Category category = QChar::category(code);
        // The four code points at the end are compared by value because the category tests before
        // them do not catch them.
        const bool hidden =
            !keep && (category == QChar::Other_Control || category == QChar::Other_Format ||
                      category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
                      code == 0x115F || code == 0x1160 || code == 0x3164 || code == 0xFFA0);
        if (hidden)
            out += QStringLiteral("<U+%1>").arg(uint(code), 4, 16, QLatin1Char('0')).toUpper();
        else
            out += text.mid(i, width);
        // Steps over the second half of a pair; the loop's own increment accounts for the first.
        i += width - 1;
    }
    return out;
}

// Stands a file's content in for by its length and hash, which keeps the audit line short and
// still lets a written file be matched to its record. The length counts UTF-16 units while the
// hash covers the UTF-8 bytes. Other arguments are copied as they are, and call() redacts them
// afterwards.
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
    // Escaping matters for a secret such as pa"ss, which JSON writes as pa\"ss and which would
    // then no longer match. Values are changed in place; the keys of objects are not touched.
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

// The shell command a call runs, for the host's command rules: exec's "command"; the text terminal_send
// types, which can only be let through unasked when it is a whole line ended by Enter.
struct RuledCommand {
    QString command;
    // Whether the text ends in Enter, so that the shell starts it at once. Without it the line
    // only sits at the prompt.
    bool entered = false;
};

// Gives nullopt for tools that run no shell command, which the rules then do not concern.
std::optional<RuledCommand> ruledCommand(const QString& tool, const Json& arguments) {
    if (tool == QLatin1String("exec"))
        return RuledCommand{asText(arguments, "command"), true};
    if (tool != QLatin1String("terminal_send"))
        return std::nullopt;
    QString text = asText(arguments, "text");
    // Only the JSON value true counts, not the text "true". contains() comes first because reading
    // a missing key of a const object with [] is undefined in this JSON library.
    bool entered = arguments.contains("enter") && arguments["enter"] == true;
    // Takes one line ending off so that the rules see the bare command: "ls\r\n" and "ls\n" become
    // "ls", entered, whatever "enter" says. "ls" alone is entered only with enter=true. Line
    // breaks inside the text stay for the rules to judge.
    if (text.endsWith(QStringLiteral("\r\n")))
        text.chop(2);
    else if (text.endsWith(QLatin1Char('\r')) || text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    else if (!entered)
        return RuledCommand{text, false};
    return RuledCommand{text, true};
}

} // namespace

// A deny stands whether or not Enter was pressed; only an allow depends on it. nullopt means that
// the tool has no command to judge.
std::optional<CommandRules::Decision> ToolRegistry::commandRuling(const Host& host, const QString& tool,
                                                                  const Json& arguments) {
    const std::optional<RuledCommand> ruled = ruledCommand(tool, arguments);
    if (!ruled)
        return std::nullopt;
    CommandRules::Decision decision =
        CommandRules::decide(ruled->command, host.aiAllowCommands, host.aiDenyCommands);
    if (decision.verdict == CommandRules::Verdict::allow && !ruled->entered)
        decision = {}; // typed without Enter: nothing runs yet, so nothing is let through unasked
    return decision;
}

// Each entry gives, in the order of ToolDef's fields: name, description, schema builder,
// readOnlyHint, run and summarize. The hint carries weight: false makes call() ask for approval
// unless a rule allows the command, and bars the tool from hosts set to read-only. The closures
// hold `this`, so the registry must outlive any call still running.
std::vector<ToolDef> ToolRegistry::_buildTools() {
    std::vector<ToolDef> tools;
    // Copied into the schema builders below and called when a schema is read, so the host list is
    // not fixed at start-up.
    auto host = [this] { return _hostProperty(); };

    tools.push_back(ToolDef{
        QStringLiteral("list_hosts"),
        QStringLiteral(
            "List the user's SSH connections enabled for AI access, by the names the user gave them (no "
            "secrets). Use the \"name\" value as `host` in other tools. When the user mentions a server by "
            "name, match it to one of these names."),
        [] { return objectSchema(Json::object(), {}); },
        true,
        [this](ToolTarget, Json) -> QCoro::Task<ToolOutput> {
            Json list = Json::array();
            for (const Host& h : _store.hosts) {
                // This tool has no target, so call() checks no host for it and the filter has to
                // be here.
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
        [this](ToolTarget target, Json arguments) -> QCoro::Task<ToolOutput> {
            // The id is copied because the reference from _hostOf points into the store, which may
            // change while the command runs.
            const QString hostId = _hostOf(target).id;
            QString command = asText(arguments, "command");
            // The directory "/srv/my app" goes through shQuote so that the shell takes it as one
            // word, and && keeps the command after it from starting in another directory when the
            // cd fails.
            if (has(arguments, "cwd"))
                command = QStringLiteral("cd ") + SshPool::shQuote(requiredString(arguments, "cwd")) +
                          QStringLiteral(" && ") + command;
            const int seconds = integerOr(arguments, "timeout_sec", 120);
            QCoro::Task<ExecResult> running = _pool.exec(hostId, command, std::chrono::seconds(seconds));
            const ExecResult result = co_await std::move(running);
            // Redacted before the cut, so that a cut through a secret shows none of it.
            const QStringList secrets = secretsFor(hostId);
            Json out = Json::object();
            // A command that ends with a status other than 0 is still a normal answer; the client
            // reads the failure from this field.
            out["exitCode"] = result.exitCode;
            out["stdout"] = str(clip(redact(secrets, result.stdout)));
            out["stderr"] = str(clip(redact(secrets, result.stderr)));
            co_return out;
        },
        [](const Json& arguments) -> std::optional<QString> {
            const QString command = asText(arguments, "command");
            if (!has(arguments, "cwd"))
                return command;
            // The directory goes on its own line above the command, so the user sees where it
            // would run before approving.
            return QStringLiteral("(cd %1)\n%2").arg(asText(arguments, "cwd"), command);
        }});

    tools.push_back(
        ToolDef{QStringLiteral("system_info"),
                QStringLiteral("OS, uptime, load, memory, disk usage and top processes of a host."),
                [host] {
                    return objectSchema(Json{{"host", host()}}, {"host"});
                },
                true,
                [this](ToolTarget target, Json) -> QCoro::Task<ToolOutput> {
                    const QString hostId = _hostOf(target).id;
                    QCoro::Task<ExecResult> running = _pool.exec(hostId, systemInfoCommand);
                    const ExecResult result = co_await std::move(running);
                    // Error output and exit status are dropped; call() redacts the text like any
                    // other answer.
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
        [this](ToolTarget target, Json arguments) -> QCoro::Task<ToolOutput> {
            SftpOps sftp(_hostOf(target).id, _pool);
            QCoro::Task<QList<RemoteEntry>> listing = sftp.list(asText(arguments, "path"));
            const QList<RemoteEntry> entries = co_await std::move(listing);
            Json out = Json::array();
            // first() must not be asked for more than there is, hence the minimum: 30 entries give
            // 30, 800 give 500.
            for (const RemoteEntry& e : entries.first(std::min<qsizetype>(entries.size(), listDirLimit))) {
                Json entry = Json::object();
                entry["name"] = str(e.name());
                entry["dir"] = e.isDir();
                entry["size"] = e.size();
                entry["perm"] = str(e.permissions());
                // Milliseconds times 1000 are the microseconds that Timestamp takes; an entry
                // without a time gets null.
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
        [this](ToolTarget target, Json arguments) -> QCoro::Task<ToolOutput> {
            const QString hostId = _hostOf(target).id;
            const qint64 limit =
                std::min<qint64>(integerOr(arguments, "max_bytes", defaultReadBytes), readFileCap);
            // Read far enough past the limit to hold any secret that begins before it, redact, then cut.
            const QStringList secrets = secretsFor(hostId);
            // With a limit of 100 bytes and a longest secret of 20, 120 bytes are read. A secret
            // that starts at byte 95 is then whole and gets replaced before the cut at 100. Sizes
            // are UTF-8 bytes, as the limit is.
            qint64 beyond = 0;
            for (const QString& secret : secrets)
                beyond = std::max<qint64>(beyond, secret.toUtf8().size());
            SftpOps sftp(hostId, _pool);
            QCoro::Task<QString> reading = sftp.readText(requiredString(arguments, "path"), limit + beyond);
            const QString text = co_await std::move(reading);
            QByteArray bytes = redact(secrets, text).toUtf8();
            if (bytes.size() > limit)
                bytes.truncate(limit); // a character cut here becomes U+FFFD, as a cut by the read does
            co_return QString::fromUtf8(bytes);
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
        [this](ToolTarget target, Json arguments) -> QCoro::Task<ToolOutput> {
            SftpOps sftp(_hostOf(target).id, _pool);
            // Path and content must both be strings: a missing content throws here, before the
            // write begins, and does not empty the file.
            const QString path = requiredString(arguments, "path");
            const QString content = requiredString(arguments, "content");
            QCoro::Task<void> writing = sftp.writeText(path, content);
            co_await std::move(writing);
            // Counts UTF-8 bytes, while the prompt counts characters, so the two numbers differ
            // for text beyond ASCII.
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
                            [this](ToolTarget, Json) -> QCoro::Task<ToolOutput> {
                                Json out = Json::array();
                                for (TerminalSession* session : _workspace.allTerminals()) {
                                    const Host* h = _store.hostById(session->hostId);
                                    // Filtered per terminal for the same reason as in list_hosts:
                                    // the call names no target that could be checked.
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
        QStringLiteral(
            "Read recent output (ANSI stripped) of an open terminal tab. With \"commands\": N, the "
            "last N commands instead, each with its exit status and output (needs a shell that "
            "marks its commands)."),
        [] {
            return objectSchema(
                Json{{"terminal_id", simple("string")},
                     {"max_chars", simple("integer")},
                     {"commands",
                      Json{{"type", "integer"}, {"minimum", 1}, {"maximum", maxTerminalCommands}}}},
                {"terminal_id"});
        },
        true,
        [this](ToolTarget target, Json arguments) -> QCoro::Task<ToolOutput> {
            // There is no suspension in this tool, so the reference stays good to its end. Adding
            // one would call for a guard such as the one in terminal_send.
            TerminalSession& session = _terminalOf(target);
            const int max = integerOr(arguments, "max_chars", defaultTailChars);
            if (has(arguments, "commands")) {
                const int count = std::clamp(integerOr(arguments, "commands", 1), 1, maxTerminalCommands);
                const TerminalEmulator& terminal = session.terminal();
                Json out = Json::object();
                Json list = Json::array();
                // A shell without marks is no error: the client gets an empty list and a note
                // telling it what to do instead.
                if (!terminal.hasShellMarks()) {
                    out["commands"] = std::move(list);
                    out["note"] = str(noCommandEnds);
                    co_return out;
                }
                std::vector<TerminalCommand> ran;
                // Records in which nothing ran are left out first, so that they do not use up the
                // number asked for.
                for (TerminalCommand& command : terminal.commands()) {
                    if (command.ran())
                        ran.push_back(std::move(command));
                }
                const QStringList secrets = secretsFor(target.hostId);
                // With 70 commands and 50 wanted the list starts at index 20, with 3 it starts at
                // 0. The comparison comes first because the unsigned subtraction would wrap round.
                const std::size_t first =
                    ran.size() > std::size_t(count) ? ran.size() - std::size_t(count) : 0;
                for (std::size_t i = first; i < ran.size(); ++i)
                    list.push_back(commandJson(terminal, ran[i], secrets, std::min(max, clipLimit)));
                out["commands"] = std::move(list);
                co_return out;
            }
            // Read far enough back to hold any secret that ends inside the window, redact, then cut.
            const QStringList secrets = secretsFor(target.hostId);
            int beyond = 0;
            for (const QString& secret : secrets)
                beyond = std::max(beyond, int(secret.size()));
            // With 8000 characters asked for and a longest secret of 40, 8040 are read and the
            // last 8000 kept after redaction. Near the top of int the sum would overflow, so `max`
            // is then used alone.
            const int wanted = max > std::numeric_limits<int>::max() - beyond ? max : max + beyond;
            co_return redact(secrets, session.readTail(wanted)).right(max);
        },
        {}});

    tools.push_back(ToolDef{
        QStringLiteral("terminal_send"),
        QStringLiteral(
            "Type text into an open terminal tab (visible to the user). Set enter=true to press Enter. "
            "With wait=N (seconds), waits up to N seconds for the command to end and returns its output and "
            "exit status (needs a shell that marks its commands). Refused while the user types in that "
            "terminal. Requires approval."),
        [] {
            return objectSchema(
                Json{
                    {"terminal_id", simple("string")},
                    {"text", simple("string")},
                    {"enter", simple("boolean")},
                    {"wait", Json{{"type", "integer"}, {"minimum", 0}, {"maximum", maxTerminalWaitSeconds}}}},
                {"terminal_id", "text"});
        },
        false,
        [this](ToolTarget target, Json arguments) -> QCoro::Task<ToolOutput> {
            TerminalSession& session = _terminalOf(target);
            // Asked here, after the approval, since the user may have begun to type meanwhile.
            // Nothing suspends between this check and the sending.
            if (const std::optional<QString> refusal = session.aiRefusal())
                throw ToolError(QStringLiteral("Not sent: ") + *refusal + QLatin1Char('.'));
            const bool enter = arguments.contains("enter") && arguments["enter"] == true;
            const int wait = std::min(integerOr(arguments, "wait", 0), maxTerminalWaitSeconds);
            // The command typed now runs in the prompt's record (or, typed into a running program, ends
            // with it); after a finished one, in the next.
            const std::optional<TerminalCommand> before = session.terminal().lastCommand();
            // Worked out before sending, because afterwards the last command could already be the
            // new one. With no command so far the id to wait for is 1; after a finished command 7
            // it is 8; while 7 has not finished it is 7 itself.
            const std::uint64_t awaited = !before                                             ? 1
                                          : before->state == TerminalCommand::State::finished ? before->id + 1
                                                                                              : before->id;
            session.sendFromAi(target.client,
                               asText(arguments, "text") + (enter ? QStringLiteral("\r") : QString()));
            // Without "wait" the answer only confirms the sending, not that anything ran.
            if (wait == 0)
                co_return QStringLiteral("sent");
            Json out = Json::object();
            out["sent"] = true;
            // Without marks no end would be seen, so the answer comes at once and the wait is not
            // spent in vain.
            if (!session.terminal().hasShellMarks()) {
                out["finished"] = false;
                out["note"] = str(noCommandEnds);
                co_return out;
            }
            // The tab can be closed during a pause. From the first pause on, only the guard may be
            // used, not the `session` reference.
            QPointer<TerminalSession> guard(&session);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
            std::uint64_t seenMarks = 0;
            while (true) {
                if (!guard)
                    throw ToolError(QStringLiteral("The terminal was closed while waiting for the command."));
                const TerminalEmulator& terminal = guard->terminal();
                // The commands are walked again only when the count of marks has changed, so most
                // rounds of the loop cost one comparison.
                if (terminal.shellMarkCount() != seenMarks) {
                    seenMarks = terminal.shellMarkCount();
                    for (const TerminalCommand& command : terminal.commands()) {
                        // Earlier commands stay in the list and must not be taken for the answer,
                        // hence the lower bound on the id.
                        if (command.id >= awaited && command.state == TerminalCommand::State::finished) {
                            Json done = commandJson(terminal, command, secretsFor(target.hostId), clipLimit);
                            done["sent"] = true;
                            done["finished"] = true;
                            co_return done;
                        }
                    }
                }
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                // Comes after the look at the commands, so a command that ended during the last
                // pause is still reported.
                if (left.count() <= 0)
                    break;
                // Polled: output arrives in many chunks, and a signal awaiter outlived by queued emissions of
                // the same signal is not safe.
                QCoro::Task<> pause = QCoro::sleepFor(std::min(left, std::chrono::milliseconds(50)));
                // The pause is 50 ms or what is left, whichever is less: with 20 ms to go it lasts
                // 20 ms, and the wait does not run past its limit by a full step.
                co_await std::move(pause);
            }
            // Running out of time is an ordinary answer, because the text was sent; an error could
            // lead a client to send it twice.
            out["finished"] = false;
            out["note"] = str(QStringLiteral("the command did not end within %1 s; it may still be running. "
                                             "terminal_read with \"commands\" shows it later.")
                                  .arg(wait));
            co_return out;
        },
        [](const Json& arguments) -> std::optional<QString> {
            const QString text = asText(arguments, "text");
            // A line ending at the end of the text is typed as Enter, whatever "enter" says.
            const bool enter = (arguments.contains("enter") && arguments["enter"] == true) ||
                               text.endsWith(QLatin1Char('\r')) || text.endsWith(QLatin1Char('\n'));
            // The added mark tells the user that Enter is part of what they approve.
            return text + (enter ? QStringLiteral("  \u23CE") : QString());
        }});

    tools.push_back(ToolDef{QStringLiteral("list_snippets"),
                            QStringLiteral("List the user's saved command snippets."),
                            [] { return objectSchema(Json::object(), {}); },
                            true,
                            [this](ToolTarget, Json) -> QCoro::Task<ToolOutput> {
                                Json out = Json::array();
                                for (const Snippet& s : _store.snippets)
                                    out.push_back(Json{{"name", str(s.name)}, {"command", str(s.command)}});
                                co_return out;
                            },
                            {}});
    return tools;
}

// The parameters are taken by value because this coroutine outlives the statement that starts it.
// Checks come first, then the rules, then the prompt, and the tool last.
QCoro::Task<ToolResult> ToolRegistry::call(QString client, QString name, Json arguments) {
    // The iterator is used again after suspensions, so _tools must not change once the constructor
    // has filled it.
    const auto tool =
        std::find_if(_tools.begin(), _tools.end(), [&](const ToolDef& t) { return t.name == name; });
    if (tool == _tools.end())
        co_return ToolResult{true, QStringLiteral("Unknown tool ") + name};
    if (const std::optional<QString> extra = undeclaredArgument(*tool, arguments))
        co_return ToolResult{true, QStringLiteral("%1 takes no argument \"%2\".").arg(name, *extra), true};
    // The layers below take C strings: a NUL would cut a command or path after the user saw all of it.
    for (const char* key : {"host", "terminal_id", "command", "cwd", "path"}) {
        const auto it = arguments.find(key);
        if (it != arguments.end() && it->is_string() &&
            it->get_ref<const std::string&>().find('\0') != std::string::npos)
            co_return ToolResult{true,
                                 QStringLiteral("\"%1\" holds a NUL character, which cannot be passed on.")
                                     .arg(QLatin1String(key)),
                                 true};
    }

    // The host may lose AI access, or become read-only, while the user is being asked: checked again after.
    auto checkAccess = [&](const ToolTarget& target) {
        // A call without a host, such as list_hosts, has no access setting to check here.
        if (target.hostId.isEmpty())
            return;
        const Host& host = _hostOf(target);
        if (host.aiReadOnly && !tool->readOnlyHint)
            throw ToolError(
                QStringLiteral("AI access to \"%1\" is read-only: %2 is not allowed. Ask the user to "
                               "allow full AI access for this connection.")
                    .arg(host.name, name));
    };
    // Kept unchanged for the rest of the call: what the user approves is what runs, even if a host
    // is renamed in the meantime.
    ToolTarget target;
    try {
        target = _target(arguments);
        target.client = client;
        checkAccess(target);
    } catch (const ToolError& e) {
        co_return ToolResult{true, e.message()};
    }
    // What goes back never shows the host's secrets, neither those it had when the call began nor those it
    // has when it ends.
    const QStringList secretsAtStart = secretsFor(target.hostId);
    auto secrets = [this, &target, &secretsAtStart] {
        // If the password is changed while the prompt is open, both the old and the new one are
        // hidden. Joining two sorted lists breaks the longest-first order, so it is sorted again.
        QStringList all = secretsFor(target.hostId) + secretsAtStart;
        all.removeDuplicates();
        std::stable_sort(all.begin(), all.end(),
                         [](const QString& a, const QString& b) { return a.size() > b.size(); });
        return all;
    };

    // The host's command rules, decided once on the call as resolved: they drive the prompt, the refusal and
    // the audit record alike.
    std::optional<CommandRules::Decision> ruling;
    if (!target.hostId.isEmpty()) {
        if (const Host* host = _store.hostById(target.hostId))
            ruling = commandRuling(*host, name, arguments);
    }

    // Writes one audit line; `kind` is the key of the outcome, "result" or "error". The lambda
    // refers to locals of this coroutine, so it must not be kept beyond it.
    auto record = [&](const char* kind, Json outcome) {
        Json args = auditArgs(arguments);
        redactJson(secrets(), args);
        Json line = Json::object();
        line["client"] = str(client);
        line["tool"] = str(name);
        line["host"] = target.label ? Json(str(*target.label)) : Json();
        if (!target.terminalId.isEmpty())
            line["terminal"] = str(target.terminalId);
        line["args"] = std::move(args);
        if (ruling) {
            Json rules = Json::object();
            rules["decision"] = CommandRules::name(ruling->verdict);
            // Null when no rule decided, so that the log tells this apart from a rule with a text.
            rules["rule"] = ruling->rule.isEmpty() ? Json() : Json(str(ruling->rule));
            line["rules"] = std::move(rules);
        }
        line[kind] = std::move(outcome);
        _audit.write(line);
    };

    // Comes before the prompt: a denied command is never put to the user, so it cannot be approved
    // by mistake.
    if (ruling && ruling->verdict == CommandRules::Verdict::deny) {
        record("result", "refused");
        co_return ToolResult{true,
                             QStringLiteral("Refused: the command matches the rule \"%1\" that \"%2\" "
                                            "keeps for commands AI may never run.")
                                 .arg(visible(ruling->rule), visible(target.label.value_or(QString())))};
    }
    const bool allowedByRule = ruling && ruling->verdict == CommandRules::Verdict::allow;
    // An allow rule skips the prompt. Otherwise a changing tool such as write_file asks in any
    // case, and a reading one such as list_dir asks only while mcpAutoApproveReads is off.
    if (!allowedByRule && (!tool->readOnlyHint || !_store.settings.mcpAutoApproveReads)) {
        std::optional<QString> summary = tool->summarize ? tool->summarize(arguments) : std::nullopt;
        // Tools without a summary show their arguments as compact JSON, so the prompt is not left
        // empty.
        if (!summary)
            summary = QString::fromUtf8(toCompactJson(arguments));
        std::optional<QString> label;
        if (target.label)
            label = visible(*target.label);
        ApprovalRequest request(client, name, label, visible(*summary));
        request.hostId = target.hostId;
        QCoro::Task<bool> asking = _broker.ask(std::move(request));
        // This can wait as long as the user does, so references into the store taken before it
        // must not be used after it.
        if (!co_await std::move(asking)) {
            record("result", "denied");
            co_return ToolResult{true, QStringLiteral("The user denied this action.")};
        }
    }

    try {
        // Thrown inside the try, so access withdrawn during the prompt ends as a recorded error
        // and the tool does not run.
        checkAccess(target);
        // The host's connection is made here, where no user is at hand: a server that wants a one-time code
        // fails the call with a message saying so rather than putting a question to the user in the window.
        if (!target.hostId.isEmpty() && target.terminalId.isEmpty()) {
            auto connecting = _pool.client(target.hostId, SshPool::Asking::never);
            co_await std::move(connecting);
        }
        // Target and arguments are copied into the call, since the audit record below still needs
        // them.
        QCoro::Task<ToolOutput> running = tool->run(target, arguments);
        ToolOutput output = co_await std::move(running);
        // Fetched after the run, so that a secret saved while the tool was working is hidden as
        // well.
        const QStringList hidden = secrets();
        QString text;
        if (std::holds_alternative<QString>(output)) {
            text = redact(hidden, std::get<QString>(output));
        } else {
            Json& value = std::get<Json>(output);
            redactJson(hidden, value);
            // Bytes that are not valid UTF-8, which terminal output can contain, become U+FFFD; by
            // default the library would throw and the whole answer would be lost.
            text = qstr(value.dump(1, ' ', false, Json::error_handler_t::replace));
        }
        // "ok" says that the tool ran to its end, not that a remote command succeeded.
        record("result", "ok");
        co_return ToolResult{false, text};
    } catch (const std::exception& e) {
        // Messages of the app's own errors are already QString; for other exceptions what() is
        // read as UTF-8. Either way the text is redacted before it is logged or sent.
        const auto* error = dynamic_cast<const Error*>(&e);
        QString text = redact(secrets(), error ? error->message() : QString::fromUtf8(e.what()));
        // A jump host that AI may not use is not named to it.
        QSet<QString> seen;
        for (const Host* at = _store.hostById(target.hostId); at && !seen.contains(at->id);
             at = at->jumpHostId ? _store.hostById(*at->jumpHostId) : nullptr) {
            seen.insert(at->id);
            // "Jump host web1: timed out" becomes "Jump host: timed out". This depends on the
            // wording of the connection errors, so the two must be changed together.
            if (at->id != target.hostId && !at->allowAi)
                text.replace(QStringLiteral("Jump host ") + at->name + QLatin1Char(':'),
                             QStringLiteral("Jump host:"));
        }
        record("error", str(text));
        co_return ToolResult{true, QStringLiteral("Error: ") + text};
    }
}

} // namespace brisklane
