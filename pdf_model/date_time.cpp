/*
 * Converts between calendar fields and one count of microseconds since 1970-01-01 UTC, the only
 * state kept. utc folds the fields into the count; civil and microsOfDay split it again for each
 * getter and for toString. Both directions count years from March, which puts the leap day last.
 */
#include "pdf_model/date_time.h"

#include <cstdio>

namespace pdf {

namespace {
constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

// C++ division truncates toward zero; rounding down instead puts one microsecond before 1970 on
// the previous day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days from 1970-01-01 to the given date (month 1..12), proleptic Gregorian.
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // January and February belong to the year that began the March before.
    y -= m <= 2;
    const std::int64_t era = floorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    // March is month 0 here, so 1 April gives (153 + 2) / 5 = 31 days.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}
}  // namespace

PdfDateTime PdfDateTime::utc(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                             std::int64_t minute, std::int64_t second, std::int64_t microsecond) {
    // Months carry into years first; everything below a month is plain arithmetic.
    const std::int64_t m0 = month - 1;
    // Month 0 gives m0 = -1, hence December of the year before.
    year += floorDiv(m0, 12);
    month = m0 - floorDiv(m0, 12) * 12 + 1;
    const std::int64_t days = daysFromCivil(year, month, 1) + (day - 1);
    const std::int64_t seconds = ((days * 24 + hour) * 60 + minute) * 60 + second;
    return PdfDateTime(seconds * 1'000'000 + microsecond);
}

PdfDateTime::Civil PdfDateTime::civil() const {
    const std::int64_t z = floorDiv(micros_, kMicrosPerDay) + 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // Removes the leap days before dividing, so the last day of a 400-year era, 146096, gives year
    // 399 and not 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula above: day 31 gives month 1, April.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

// Never negative, even before 1970, so the time getters stay in range.
std::int64_t PdfDateTime::microsOfDay() const {
    return micros_ - floorDiv(micros_, kMicrosPerDay) * kMicrosPerDay;
}

std::int64_t PdfDateTime::year() const { return civil().year; }
int PdfDateTime::month() const { return civil().month; }
int PdfDateTime::day() const { return civil().day; }
int PdfDateTime::hour() const { return static_cast<int>(microsOfDay() / 3'600'000'000); }
int PdfDateTime::minute() const { return static_cast<int>(microsOfDay() / 60'000'000 % 60); }
int PdfDateTime::second() const { return static_cast<int>(microsOfDay() / 1'000'000 % 60); }
int PdfDateTime::microsecond() const { return static_cast<int>(microsOfDay() % 1'000'000); }

std::string PdfDateTime::toString() const {
    const Civil c = civil();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d.%06dZ", static_cast<long long>(c.year), c.month,
                  c.day, hour(), minute(), second(), microsecond());
    return buf;
}

}  // namespace pdf
