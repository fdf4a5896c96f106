#pragma once
// A UTC date and time to the microsecond, on the proleptic Gregorian calendar.
// The PDF layers keep their own type: <chrono> time zones are not available
// everywhere we build, and the application's date type has no microseconds.

#include <cstdint>
#include <string>

namespace pdf {

class PdfDateTime {
public:
    // Values outside their range carry into the next larger unit, as in
    // arithmetic: month 13 is January of the next year, day 0 the last day of the
    // month before, minute -30 half an hour before the hour.
    static PdfDateTime utc(std::int64_t year, std::int64_t month = 1, std::int64_t day = 1, std::int64_t hour = 0,
                           std::int64_t minute = 0, std::int64_t second = 0, std::int64_t microsecond = 0);
    static PdfDateTime fromMicrosecondsSinceEpoch(std::int64_t microseconds) { return PdfDateTime(microseconds); }

    std::int64_t microsecondsSinceEpoch() const { return micros_; }
    std::int64_t year() const;
    int month() const;
    int day() const;
    int hour() const;
    int minute() const;
    int second() const;
    int microsecond() const;

    PdfDateTime plusMinutes(std::int64_t minutes) const { return PdfDateTime(micros_ + minutes * 60'000'000); }

    friend bool operator==(const PdfDateTime&, const PdfDateTime&) = default;
    friend auto operator<=>(const PdfDateTime&, const PdfDateTime&) = default;
    // "2023-06-15T12:30:00.000000Z"
    std::string toString() const;

private:
    explicit PdfDateTime(std::int64_t micros) : micros_(micros) {}
    struct Civil {
        std::int64_t year;
        int month, day;
    };
    Civil civil() const;
    std::int64_t microsOfDay() const;

    std::int64_t micros_;
};

}  // namespace pdf
