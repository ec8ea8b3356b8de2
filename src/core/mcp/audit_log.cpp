#include "mcp/audit_log.h"

#include "mcp/config_dir.h"
#include "models/timestamp.h"

#include <QDir>
#include <QFile>

namespace brisklane {

AuditLog::AuditLog(std::function<QString()> dir)
    : _dir(std::move(dir)) {}

AuditLog& AuditLog::instance() {
    static AuditLog log(&configDir);
    return log;
}

QString AuditLog::path() const {
    return QDir(_dir()).filePath(QStringLiteral("audit.jsonl"));
}

void AuditLog::write(const Json& record) noexcept {
    try {
        Json line = Json::object();
        line["ts"] = Timestamp::now().toLocalIsoString().toStdString();
        if (record.is_object()) {
            for (const auto& [key, value] : record.items())
                line[key] = value;
        }
        // One write call per line, in append mode, so lines of different calls never interleave.
        QFile file(path());
        // Owner-only when created: the lines hold command arguments.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return;
        file.write(toCompactJson(line) + '\n');
        file.flush();
    } catch (...) {
        // An audit failure is dropped silently; the tool call goes on.
    }
}

} // namespace brisklane
