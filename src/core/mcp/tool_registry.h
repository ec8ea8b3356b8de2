#pragma once

#include "error.h"
#include "mcp/command_rules.h"
#include "mcp/tool_def.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace brisklane {

class AppStore;
class ApprovalBroker;
class AuditLog;
class SshPool;
class TerminalSession;
class Workspace;
struct Host;

// Raised when a call names a host or terminal that is unknown or not open to AI access.
class ToolError : public Error {
public:
    using Error::Error;
    BRISKLANE_ERROR_CLONE(ToolError)
};

// The ten tools that AI clients see over MCP, and the one door through which they run.
//
// A call finds its tool, resolves the host or terminal it names among those the user opened to AI access
// (refusing the tools that change something on a host opened read-only), asks the user's approval when the
// tool changes something (or when reads are not auto-approved), runs the tool through the SSH pool, SFTP or
// an open terminal, clips what goes back and removes the host's secrets from it, and writes one audit
// record. Failures never escape: they come back as results with the error flag. Everything is computed per
// call from the store and the workspace, so a host that loses AI access disappears at once.
//
// Lives on the UI thread.
class ToolRegistry {
public:
    ToolRegistry(AppStore& store, SshPool& pool, Workspace& workspace, ApprovalBroker& broker,
                 AuditLog& audit);

    static ToolRegistry& instance();

    const std::vector<ToolDef>& tools() const { return _tools; }
    QCoro::Task<ToolResult> call(QString client, QString name, Json arguments);
    // Names of the hosts with AI access, in store order.
    QStringList aiHostNames() const;

    static constexpr int clipLimit = 100000;
    // read_file never reads more than this, whatever "max_bytes" asks: even as escaped JSON the answer stays
    // within the MCP server's answer limit.
    static constexpr qint64 readFileCap = 2 * 1024 * 1024;
    // At most `max` characters, else the first `max` and a note of how many were cut.
    static QString clip(const QString& text, int max = clipLimit);
    // The host's password, key passphrase and private key (each when 4 or more characters; the key also line
    // by line) replaced by "********".
    static QString redact(const Host& host, QString text);
    static QString redact(const QStringList& secrets, QString text);
    static QStringList secretsOf(const Host& host);
    // Everything a call on this host must never show: the secrets of the host and of every jump host on its
    // way, and the tokens kept in the vault. Longest first, so that a secret inside another goes with it.
    QStringList secretsFor(const QString& hostId) const;
    // The first argument name that the tool's schema does not declare, or nothing.
    static std::optional<QString> undeclaredArgument(const ToolDef& tool, const Json& arguments);
    // Text for the approval prompt: characters that change how text looks (bidi controls, zero-width
    // characters, controls other than newline and tab, line and paragraph separators) written as visible
    // escapes such as <U+202E>, so that the prompt shows what runs.
    static QString visible(const QString& text);
    // The arguments with a "content" value replaced by "<N chars, sha256 HEX>" (of its UTF-8 bytes): the
    // audit log keeps no file content, approved or denied, yet shows which content was written.
    static Json auditArgs(const Json& arguments);
    // What the host's command rules say about a call of `tool` (exec, terminal_send), or nothing for tools
    // that run no command. Text typed into a terminal without Enter is never let through unasked.
    static std::optional<CommandRules::Decision> commandRuling(const Host& host, const QString& tool,
                                                               const Json& arguments);

private:
    Host& _resolve(const Json& arguments);
    TerminalSession& _term(const Json& arguments);
    // The call's one target. Throws ToolError when a name is unknown or has no AI access, or when "host" and
    // "terminal_id" name different hosts.
    ToolTarget _target(const Json& arguments);
    // The target's host as it is now: throws ToolError when it lost AI access since the call was resolved.
    const Host& _hostOf(const ToolTarget& target) const;
    TerminalSession& _terminalOf(const ToolTarget& target) const;
    Json _hostProperty() const;
    std::vector<ToolDef> _buildTools();

    AppStore& _store;
    SshPool& _pool;
    Workspace& _workspace;
    ApprovalBroker& _broker;
    AuditLog& _audit;
    std::vector<ToolDef> _tools;
};

} // namespace brisklane
