#pragma once
// Calendar date-times with microseconds, in local time or UTC.
//
// Records store local wall-clock times with microseconds and no zone. QDateTime
// keeps milliseconds only, so this type keeps the fields itself and converts to an
// instant only when two values are compared.

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <compare>
#include <cstdint>

namespace quorvel {

class DateTime {
public:
    // The Unix epoch in UTC.
    DateTime() = default;

    // Validated fields; an impossible date or time is a RangeError.
    static DateTime local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                          int microsecond = 0);
    static DateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                        int microsecond = 0);

    // The current local time.
    static DateTime now();
    // The current time as microseconds since the epoch; what time stamps in file names use.
    static std::int64_t nowMicrosecondsSinceEpoch();
    static DateTime fromMicrosecondsSinceEpoch(std::int64_t microseconds, bool isUtc = false);

    // ISO 8601: "YYYY-MM-DD", then "T" or a blank and "HH:MM[:SS[.fraction]]", then
    // optionally "Z" or an offset "+HH[:MM]"/"-HH[:MM]"; the basic forms without
    // separators are accepted too. A value with a zone is returned in UTC; without
    // one it is local time. Fraction digits past the sixth are dropped. Anything else
    // is a FormatError.
    static DateTime parse(QStringView text);

    // "YYYY-MM-DDTHH:MM:SS.mmm", followed by three more digits when the microseconds
    // are not zero, and by "Z" for UTC. Years outside 0..9999 take a sign and six digits.
    QString toIso8601() const;
    // The same text appended as ASCII bytes.
    void appendIso8601(QByteArray& out) const;

    std::int64_t microsecondsSinceEpoch() const;

    int year() const { return year_; }
    int month() const { return month_; }
    int day() const { return day_; }
    int hour() const { return hour_; }
    int minute() const { return minute_; }
    int second() const { return second_; }
    int microsecond() const { return microsecond_; }
    bool isUtc() const { return isUtc_; }

    // Equal when the same instant in the same kind of time (local or UTC).
    bool operator==(const DateTime& other) const;
    // Orders by instant.
    std::strong_ordering operator<=>(const DateTime& other) const;

private:
    static DateTime make(bool isUtc, int year, int month, int day, int hour, int minute, int second,
                         int microsecond);

    int year_ = 1970;
    int month_ = 1;
    int day_ = 1;
    int hour_ = 0;
    int minute_ = 0;
    int second_ = 0;
    int microsecond_ = 0;
    bool isUtc_ = true;
};

}  // namespace quorvel
