#pragma once

#include "error.h"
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
    // At most `max` characters, else the first `max` and a note of how many were cut.
    static QString clip(const QString& text, int max = clipLimit);
    // The host's password and key passphrase (each when 4 or more characters) replaced by "********".
    static QString redact(const Host& host, QString text);
    static QString redact(const QStringList& secrets, QString text);
    static QStringList secretsOf(const Host& host);
    // The arguments with a "content" value replaced by "<N chars, sha256 HEX>" (of its UTF-8 bytes): the
    // audit log keeps no file content, approved or denied, yet shows which content was written.
    static Json auditArgs(const Json& arguments);

private:
    Host& _resolve(const Json& arguments);
    TerminalSession& _term(const Json& arguments);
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
