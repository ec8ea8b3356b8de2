#include "models/timestamp.h"

#include "platform/local_time.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <cstdio>

namespace brisklane {

namespace {

constexpr qint64 microsPerMilli = 1000;

// Floor division, so that instants before 1970 split into milliseconds and a non-negative remainder.
constexpr qint64 floorDiv(qint64 a, qint64 b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

} // namespace

Timestamp Timestamp::now() {
    return Timestamp(
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

std::optional<Timestamp> Timestamp::parse(const QString& text) {
    // Groups: year, month, day, hour, minute, second, fraction, zone. Extended and basic forms are matched by
    // separate alternatives of the separators, so a mixed form such as 2025-0301 is refused.
    static const QRegularExpression extended(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2})(?::(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?)?(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
    static const QRegularExpression basic(QStringLiteral(
        R"(^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(?:(\d{2})(?:(\d{2})(?:[.,](\d+))?)?)?)?(Z|[+-]\d{2}(?:\d{2})?)?$)"));

    QRegularExpressionMatch m = extended.match(text);
    if (!m.hasMatch())
        m = basic.match(text);
    if (!m.hasMatch())
        return std::nullopt;

    auto number = [&m](int group) { return m.captured(group).isEmpty() ? 0 : m.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;

    qint64 micros = 0;
    if (const QString fraction = m.captured(7); !fraction.isEmpty())
        micros = fraction.left(6).leftJustified(6, QLatin1Char('0')).toLongLong();

    const QString zone = m.captured(8);
    if (zone.isEmpty()) {
        // Local time, read through the same C library zone rules that wrote it, so that a written time reads
        // back as the same instant. The one exception is the hour that a clock change repeats: its readings
        // name two instants and read as the earlier one.
        using namespace std::chrono;
        const sys_days day =
            year(date.year()) / month(unsigned(date.month())) / std::chrono::day(unsigned(date.day()));
        const std::time_t wall = std::time_t(duration_cast<seconds>(day.time_since_epoch()).count()) +
                                 time.hour() * 3600 + time.minute() * 60 + time.second();
        const std::optional<std::time_t> instant = platform::instantOfLocalTime(wall);
        if (!instant)
            return std::nullopt; // skipped by a clock change: no such time here
        return fromMicrosSinceEpoch(qint64(*instant) * microsPerMilli * 1000 + micros);
    }
    QDateTime dateTime;
    if (zone == QLatin1String("Z")) {
        dateTime = QDateTime(date, time, Qt::UTC);
    } else {
        const QString digits = QString(zone.mid(1)).remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        const int offset = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
        dateTime = QDateTime(date, time, QTimeZone(offset));
    }
    if (!dateTime.isValid())
        return std::nullopt;
    return fromMicrosSinceEpoch(dateTime.toMSecsSinceEpoch() * microsPerMilli + micros);
}

QString Timestamp::toLocalIsoString() const {
    constexpr qint64 microsPerSecond = 1000 * microsPerMilli;
    const qint64 micros = microsSinceEpoch();
    const qint64 seconds = floorDiv(micros, microsPerSecond);
    const qint64 fraction = micros - seconds * microsPerSecond;
    const std::tm local = platform::localCalendarTime(std::time_t(seconds));
    char text[40];
    int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900,
                               local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                               int(fraction / microsPerMilli));
    if (const int micro = int(fraction % microsPerMilli); micro != 0)
        length += std::snprintf(text + length, sizeof text - size_t(length), "%03d", micro);
    return QString::fromLatin1(text, length);
}

} // namespace brisklane
