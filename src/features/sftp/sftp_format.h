#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace brisklane::sftpformat {

// "512 B", "1.5 KB", "3.0 MB": divided by 1024 at most four times; bytes without decimals, larger units
// with one.
QString size(qint64 bytes);

// "2024-05-01 09:07" in local time; empty without a time.
QString time(const std::optional<QDateTime>& when);

// The progress line of a transfer: "name 42%" ("name 12 KB" when the size is unknown), followed, once the
// speed is known (`elapsedMs` at least 500), by the bytes moved of the total, the speed and the time left:
// "name 42% · 420.0 MB of 1.0 GB · 105.0 MB/s · 6s left".
QString progress(const QString& name, qint64 done, qint64 total, qint64 elapsedMs);

// "6s", "1m 05s", "2h 03m".
QString duration(qint64 seconds);

} // namespace brisklane::sftpformat
