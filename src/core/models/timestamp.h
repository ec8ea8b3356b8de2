#pragma once

#include <QString>

#include <chrono>
#include <compare>
#include <optional>

namespace brisklane {

// An instant with microsecond precision. Records keep their change times in this form: it is written as the
// local wall-clock time without a zone (the stored format) but compared as an instant, so times written in
// different zones, or read with a zone designator, order correctly.
class Timestamp {
public:
    using Micros = std::chrono::sys_time<std::chrono::microseconds>;

    constexpr Timestamp() = default;
    constexpr explicit Timestamp(Micros instant)
        : _instant(instant) {}

    static Timestamp now();
    // The earliest time the stored form can express, 0001-01-01T00:00:00Z: it orders before every time that
    // was ever read or written, so a record whose time cannot be read never wins against a dated copy.
    static constexpr Timestamp oldest() { return Timestamp(Micros(std::chrono::seconds(-62'135'596'800))); }
    static Timestamp fromMicrosSinceEpoch(qint64 micros) {
        return Timestamp(Micros(std::chrono::microseconds(micros)));
    }

    // Parses ISO 8601: extended or basic form, date alone or with a time, "T" or one space between, any
    // number of fraction digits (kept to the microsecond), and an optional zone: "Z", "+hh", "+hhmm" or
    // "+hh:mm". Without a zone the text is local time. Gives nothing for text of any other shape or an
    // impossible date.
    static std::optional<Timestamp> parse(const QString& text);

    // Local time, e.g. 2025-03-01T14:05:09.123 or 2025-03-01T14:05:09.123456 when microseconds are not zero.
    QString toLocalIsoString() const;

    qint64 microsSinceEpoch() const { return _instant.time_since_epoch().count(); }
    Micros instant() const { return _instant; }

    friend constexpr auto operator<=>(const Timestamp&, const Timestamp&) = default;

private:
    Micros _instant{};
};

} // namespace brisklane
