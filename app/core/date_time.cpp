/*
 * Converts between calendar fields and microseconds since 1970, and between those fields and ISO
 * 8601 text. DateTime::make checks the fields of the values built here, whether they come from a
 * caller, an instant or a text. UTC conversions use day-count arithmetic alone, while local ones
 * ask the C library for the zone's rules. Comparison goes through microsecondsSinceEpoch, and
 * DateParser also uses that path to turn a text with an offset into UTC.
 */
#include "app/core/date_time.h"

#include <chrono>
#include <ctime>

#include "app/core/errors.h"

namespace quorvel {

namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is taken to start in March, so January and February belong to the year before and a
    // leap day comes last. For 1970-01-01 this gives y = 1969, era 4, yoe 369, doy 306 and doe
    // 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years: -1 gives era -1 and yoe
    // 399, so yoe stays within 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The inverse of daysFromCivil, with the same March-based year and eras of 146097 days.
Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. The last term matters on an era's final day:
    // doe 146096 gives 145999 / 365 = 399, where without it the result would be year 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March here, so January is 10 and February 11; both get their calendar year
    // back in the return below.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// Rounds towards minus infinity, where C++ division rounds towards zero. Instants before 1970 need
// this: -1 microsecond becomes second -1 with 999999 microseconds left over, never a negative
// fraction.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1..12, as it indexes the table; make tests the month before calling this.
int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Both variants fill the caller's own structure, so threads share no static buffer. They differ in
// argument order and in how they report failure.
bool localBrokenDown(std::time_t seconds, std::tm& out) {
#ifdef _WIN32
    return localtime_s(&out, &seconds) == 0;
#else
    return localtime_r(&seconds, &out) != nullptr;
#endif
}

const QString kBadDate = QStringLiteral("Fecha no válida");

// Offset of local time from UTC at the instant, in seconds.
std::int64_t utcOffsetSeconds(std::int64_t seconds) {
    std::tm parts{};
    // An instant the C library cannot break down counts as having no offset.
    if (!localBrokenDown(static_cast<std::time_t>(seconds), parts)) return 0;
#ifdef _WIN32
    // The bias is counted west of UTC, hence the change of sign; tm_gmtoff below is already
    // counted east and includes summer time.
    long bias = 0;
    _get_timezone(&bias);
    return -bias + (parts.tm_isdst > 0 ? 3600 : 0);
#else
    return parts.tm_gmtoff;
#endif
}

}  // namespace

DateTime DateTime::make(bool isUtc, int year, int month, int day, int hour, int minute, int second, int microsecond) {
    // The year limits also keep microsecondsSinceEpoch within 64 bits: some 273,800 years from
    // 1970 are about 8.64e18 microseconds, below the limit of 9.22e18.
    const bool valid = year >= -271820 && year <= 275759 && month >= 1 && month <= 12 && day >= 1 &&
                       day <= daysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 &&
                       second >= 0 && second <= 59 && microsecond >= 0 && microsecond <= 999'999;
    if (!valid) throw RangeError(QStringLiteral("dateTime"), kBadDate);
    DateTime value;
    value.year_ = year;
    value.month_ = month;
    value.day_ = day;
    value.hour_ = hour;
    value.minute_ = minute;
    value.second_ = second;
    value.microsecond_ = microsecond;
    value.isUtc_ = isUtc;
    return value;
}

DateTime DateTime::local(int year, int month, int day, int hour, int minute, int second, int microsecond) {
    return make(false, year, month, day, hour, minute, second, microsecond);
}

DateTime DateTime::utc(int year, int month, int day, int hour, int minute, int second, int microsecond) {
    return make(true, year, month, day, hour, minute, second, microsecond);
}

std::int64_t DateTime::nowMicrosecondsSinceEpoch() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

DateTime DateTime::now() { return fromMicrosecondsSinceEpoch(nowMicrosecondsSinceEpoch(), false); }

DateTime DateTime::fromMicrosecondsSinceEpoch(std::int64_t microseconds, bool isUtc) {
    const std::int64_t seconds = floorDiv(microseconds, kMicrosPerSecond);
    const auto micro = static_cast<int>(microseconds - seconds * kMicrosPerSecond);
    if (!isUtc) {
        std::tm parts{};
        if (localBrokenDown(static_cast<std::time_t>(seconds), parts)) {
            // tm counts years from 1900 and months from 0. A zone database with leap seconds can
            // yield second 60, which make would reject, so it is shown as 59.
            return make(false, parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                        parts.tm_sec == 60 ? 59 : parts.tm_sec, micro);
        }
        throw RangeError(QStringLiteral("microseconds"), kBadDate, QString::number(microseconds));
    }
    const std::int64_t days = floorDiv(seconds, kSecondsPerDay);
    const std::int64_t secondOfDay = seconds - days * kSecondsPerDay;
    // The cast of the year to int below loses nothing, as 64 bits of microseconds reach only about
    // 292,000 years from 1970; make rejects what lies beyond its own limits.
    const Civil civil = civilFromDays(days);
    return make(true, static_cast<int>(civil.year), static_cast<int>(civil.month), static_cast<int>(civil.day),
                static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                static_cast<int>(secondOfDay % 60), micro);
}

std::int64_t DateTime::microsecondsSinceEpoch() const {
    // The fields read as if they were UTC.
    const std::int64_t asUtc =
        daysFromCivil(year_, static_cast<unsigned>(month_), static_cast<unsigned>(day_)) * kSecondsPerDay +
        hour_ * 3600 + minute_ * 60 + second_;
    std::int64_t seconds = asUtc;
    if (!isUtc_) {
        // Local wall-clock time: subtract the zone's offset at that instant, found in two
        // rounds because the offset depends on the instant. (mktime would do it too, but
        // re-reads the zone file on every call, which sorting thousands of dates cannot afford.)
        const std::int64_t first = asUtc - utcOffsetSeconds(asUtc);
        // Take a zone going from +1 to +2 hours at 01:00 UTC. Local 01:30 read as UTC falls after
        // the change, so the first round subtracts 2 hours and lands on 23:30; the offset there is
        // +1, which gives the right 00:30 UTC.
        seconds = asUtc - utcOffsetSeconds(first);
    }
    return seconds * kMicrosPerSecond + microsecond_;
}

bool DateTime::operator==(const DateTime& other) const {
    return isUtc_ == other.isUtc_ && microsecondsSinceEpoch() == other.microsecondsSinceEpoch();
}

// A local and a UTC value of one instant are equivalent in this order although operator== tells
// them apart.
std::strong_ordering DateTime::operator<=>(const DateTime& other) const {
    return microsecondsSinceEpoch() <=> other.microsecondsSinceEpoch();
}

namespace {

// Reads the text once from left to right, with pos_ at the next unread character. Optional parts
// are tried with skip or peek, and required ones end in fail.
class DateParser {
public:
    explicit DateParser(QStringView text) : text_(text) {}

    DateTime parse() {
        int sign = 1;
        if (peek() == u'+' || peek() == u'-') {
            sign = peek() == u'-' ? -1 : 1;
            ++pos_;
        }
        const qsizetype yearStart = pos_;
        int yearDigits = countDigits();
        // In the basic form the month follows the year without a separator.
        if (yearDigits > 6 || (yearDigits > 4 && peekAt(yearStart + yearDigits) != u'-')) {
            // An unsigned 20240305 is one run of eight digits: the first four are the year, and 03
            // and 05 are left for month and day.
            yearDigits = sign == 1 && peekAt(yearStart - 1) != u'+' ? 4 : 6;
        }
        if (yearDigits < 4 || yearDigits > 6) fail();
        const int year = sign * number(yearStart, yearDigits);
        pos_ = yearStart + yearDigits;
        // The first hyphen decides the form of the whole date, so 2024-0305 is refused. The time
        // decides again for itself by its first colon.
        const bool extended = skip(u'-');
        const int month = twoDigits();
        if (extended && !skip(u'-')) fail();
        const int day = twoDigits();
        int hour = 0, minute = 0, second = 0, microsecond = 0;
        bool utc = false;
        std::int64_t offsetSeconds = 0;
        if (pos_ < text_.size()) {
            if (!skip(u'T') && !skip(u' ')) fail();
            hour = twoDigits();
            const bool timeExtended = skip(u':');
            minute = twoDigits();
            // Seconds are optional, but may not mix forms: 12:3045 lacks its second colon, and in
            // 1230:45 twoDigits meets the colon and fails.
            if (isDigitAt(pos_) || peek() == u':') {
                if (timeExtended && !skip(u':')) fail();
                second = twoDigits();
                if (peek() == u'.' || peek() == u',') {
                    ++pos_;
                    const qsizetype fractionStart = pos_;
                    const int fractionDigits = countDigits();
                    if (fractionDigits == 0) fail();
                    // Scales the fraction to six digits: .5 becomes 500000 and .1234567 becomes
                    // 123456. The dropped digits are still stepped over afterwards.
                    for (int i = 0; i < 6; ++i) {
                        microsecond = microsecond * 10 + (i < fractionDigits ? digitAt(fractionStart + i) : 0);
                    }
                    pos_ = fractionStart + fractionDigits;
                }
            }
            skip(u' ');
            if (skip(u'Z') || skip(u'z')) {
                utc = true;
            } else if (peek() == u'+' || peek() == u'-') {
                const int offsetSign = peek() == u'-' ? -1 : 1;
                ++pos_;
                const int offsetHours = twoDigits();
                int offsetMinutes = 0;
                if (pos_ < text_.size()) {
                    skip(u':');
                    offsetMinutes = twoDigits();
                }
                if (offsetHours > 23 || offsetMinutes > 59) fail();
                utc = true;
                offsetSeconds = offsetSign * (offsetHours * 3600 + offsetMinutes * 60);
            }
        }
        if (pos_ != text_.size()) fail();
        try {
            DateTime value = utc ? DateTime::utc(year, month, day, hour, minute, second, microsecond)
                                 : DateTime::local(year, month, day, hour, minute, second, microsecond);
            if (offsetSeconds != 0) {
                // The fields were read as UTC, so the offset is subtracted: 12:00+02:00 becomes
                // 10:00Z, with the date moving too when midnight is crossed.
                value = DateTime::fromMicrosecondsSinceEpoch(
                    value.microsecondsSinceEpoch() - offsetSeconds * kMicrosPerSecond, true);
            }
            return value;
        } catch (const RangeError&) {
            // Callers thus see one error type for bad syntax and for impossible dates such as
            // February 30. The offset reported here is the text's length, as everything was
            // already read.
            fail();
        }
    }

private:
    [[noreturn]] void fail() const { throw FormatError(QStringLiteral("Fecha con formato no válido"), pos_); }
    char16_t peek() const { return peekAt(pos_); }
    // Positions outside the text read as NUL, so callers can look ahead, or before the start,
    // without a bounds check.
    char16_t peekAt(qsizetype at) const { return at >= 0 && at < text_.size() ? text_[at].unicode() : u'\0'; }
    bool isDigitAt(qsizetype at) const {
        return at < text_.size() && text_[at].unicode() >= u'0' && text_[at].unicode() <= u'9';
    }
    int digitAt(qsizetype at) const { return text_[at].unicode() - u'0'; }
    int countDigits() const {
        int count = 0;
        while (isDigitAt(pos_ + count)) ++count;
        return count;
    }
    int number(qsizetype at, int digits) const {
        int value = 0;
        for (int i = 0; i < digits; ++i) value = value * 10 + digitAt(at + i);
        return value;
    }
    int twoDigits() {
        if (!isDigitAt(pos_) || !isDigitAt(pos_ + 1)) fail();
        const int value = number(pos_, 2);
        pos_ += 2;
        return value;
    }
    bool skip(char16_t c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }

    // Only a view: the characters must outlive the parser.
    QStringView text_;
    qsizetype pos_ = 0;
};

// Writes `value`, which must not be negative, with at least `width` digits and no terminator, and
// returns the position after the last. Digits come out lowest first and are then reversed; the do
// loop gives zero its one digit.
char* putDigits(char* p, std::int64_t value, int width) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = count; i < width; ++i) *p++ = '0';
    while (count > 0) *p++ = digits[--count];
    return p;
}

}  // namespace

DateTime DateTime::parse(QStringView text) { return DateParser(text).parse(); }

QString DateTime::toIso8601() const {
    QByteArray text;
    appendIso8601(text);
    return QString::fromLatin1(text);
}

void DateTime::appendIso8601(QByteArray& out) const {
    // The longest text takes 30 characters: a signed six-digit year, six microsecond digits and
    // the Z.
    char buffer[40];
    char* p = buffer;
    if (year_ >= 0 && year_ <= 9999) {
        p = putDigits(p, year_, 4);
    } else {
        *p++ = year_ < 0 ? '-' : '+';
        p = putDigits(p, year_ < 0 ? -std::int64_t{year_} : year_, 6);
    }
    *p++ = '-';
    p = putDigits(p, month_, 2);
    *p++ = '-';
    p = putDigits(p, day_, 2);
    *p++ = 'T';
    p = putDigits(p, hour_, 2);
    *p++ = ':';
    p = putDigits(p, minute_, 2);
    *p++ = ':';
    p = putDigits(p, second_, 2);
    *p++ = '.';
    p = putDigits(p, microsecond_ / 1000, 3);
    // 5 microseconds give .000005 and 5000 give just .005.
    if (microsecond_ % 1000 != 0) p = putDigits(p, microsecond_ % 1000, 3);
    if (isUtc_) *p++ = 'Z';
    out.append(buffer, p - buffer);
}

}  // namespace quorvel
