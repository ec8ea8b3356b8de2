#pragma once

#include "models/json.h"

#include <QString>

#include <functional>

namespace brisklane {

// Appends one compact JSON line per AI tool call to audit.jsonl in the configuration directory. The line
// starts with "ts" (local time of writing) followed by the record's keys in the caller's order. The file is
// only ever appended to and flushed at once. Writing never fails: an audit problem must not stop a tool call.
class AuditLog {
public:
    // `dir` gives the folder of audit.jsonl at each write (configDir() in the application).
    explicit AuditLog(std::function<QString()> dir);

    static AuditLog& instance();

    void write(const Json& record) noexcept;

    QString path() const;

private:
    std::function<QString()> _dir;
};

} // namespace brisklane
