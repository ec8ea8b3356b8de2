/*
 * Turns sizes, times and transfer figures into short display texts; progress builds on size and
 * duration, and nothing here keeps state.
 */
#include "sftp/sftp_format.h"

#include <cmath>

namespace brisklane::sftpformat {

QString size(qint64 bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    // 1536 becomes 1.5 after one step, so 1.5 KB. 4 is the last index of units, so anything larger
    // stays in TB.
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    const QString number = unit == 0 ? QString::number(bytes) : QString::number(value, 'f', 1);
    return number + QLatin1Char(' ') + QString::fromLatin1(units[unit]);
}

QString time(const std::optional<QDateTime>& when) {
    return when ? when->toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

QString duration(qint64 seconds) {
    const auto two = [](qint64 n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); };
    if (seconds < 60)
        return QString::number(seconds) + QLatin1Char('s');
    if (seconds < 3600)
        return QString::number(seconds / 60) + QStringLiteral("m ") + two(seconds % 60) + QLatin1Char('s');
    // Seconds are dropped from an hour on: 7439 gives 2 hours, then 7439 % 3600 = 239 and 239 / 60
    // = 3, so 2h 03m.
    return QString::number(seconds / 3600) + QStringLiteral("h ") + two(seconds % 3600 / 60) +
           QLatin1Char('m');
}

QString progress(const QString& name, qint64 done, qint64 total, qint64 elapsedMs) {
    if (total < 1)
        return name + QLatin1Char(' ') + QString::number(done / 1024) + QStringLiteral(" KB");
    QString text = name + QLatin1Char(' ') +
                   QString::number(std::llround(double(done) * 100 / double(total))) + QLatin1Char('%');
    // Past this check perSecond is above zero, which the division for the time left relies on.
    if (elapsedMs < 500 || done <= 0)
        return text;
    const double perSecond = double(done) * 1000 / double(elapsedMs);
    text += QStringLiteral(" · ") + size(done) + QStringLiteral(" of ") + size(total) +
            QStringLiteral(" · ") + size(qint64(perSecond)) + QStringLiteral("/s");
    // The speed is the average since the start: 420 MB in 4 s is 105 MB/s, and the 604 MB left of
    // 1 GB take 5.75 s, rounded up to 6s. Rounding up keeps an unfinished transfer from showing
    // 0s.
    if (done < total)
        text += QStringLiteral(" · ") + duration(qint64(std::ceil(double(total - done) / perSecond))) +
                QStringLiteral(" left");
    return text;
}

} // namespace brisklane::sftpformat
