#pragma once

#include "models/json.h"

#include <QString>

namespace brisklane {

// The result of SshPool::exec.
struct ExecResult {
    int exitCode = -1; // the remote exit status; -1 when the server reported none; 124 after a time-out
    QString stdout;    // standard output, decoded as UTF-8
    QString stderr;    // standard error, decoded as UTF-8, plus the time-out note

    // {"exitCode", "stdout", "stderr"} in this order.
    Json toJson() const;

    friend bool operator==(const ExecResult&, const ExecResult&) = default;
};

} // namespace brisklane
