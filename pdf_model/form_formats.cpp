/*
 * Turns the stored value of a form field into the text shown for it: grouped numbers, percentages,
 * masked codes and dates. A number is read by pdfAfMakeNumber, written with fixed decimals by
 * pdfJsToFixed and grouped by pdfFormatDecimal. A date format is cut into tokens that serve both
 * ways: the value is read strictly by them, then leniently, DateFields::build checks the result
 * against the calendar, and pdfPrintDate prints it by the same format. An unreadable number shows
 * as empty text, an unreadable date as it was typed. Nothing is kept between calls, and the clock
 * is passed in by the caller.
 */
#include "pdf_model/form_formats.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "pdf_objects/exact_decimal.h"

namespace pdf {

namespace {

// Only these ten digits count, not other Unicode digits, because the readers below compute a
// digit's value as c - u'0'.
bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
char16_t asciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Widens unit by unit, so it is right for ASCII only; the callers pass digits.
std::u16string asciiToText(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::u16string lowerAscii(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) c = asciiLower(c);
    return out;
}

bool startsWith(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Case mapping of the mask's > and < modes: ASCII and the Latin-1 letters, which
// is what the digits-and-letters masks of forms meet.
char16_t changeCase(char16_t c, int mode) {
    // In these ranges the two cases lie 32 apart. The division sign 0xF7 and the multiplication
    // sign 0xD7 sit among the letters and must be left out. Sharp s (0xDF) is in neither range and
    // stays, so the mapping is always one unit to one unit.
    if (mode == 1) {
        if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 32);
        // The capitals of these two lie outside Latin-1, so the offset of 32 does not reach them.
        if (c == 0xFF) return 0x178;
        if (c == 0xB5) return 0x39C;
    } else if (mode == 2) {
        if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
        if (c == 0x178) return 0xFF;
    }
    return c;
}

// A decimal exponent read with saturation: a file can spell one of any length.
std::int64_t saturatingExponent(std::u16string_view digits, bool negative) {
    // Takes digits only. The value is at most 1,000,000,000 before each step, so multiplying by
    // ten cannot overflow 64 bits.
    std::int64_t value = 0;
    for (char16_t c : digits) {
        value = value * 10 + (c - u'0');
        if (value > 1'000'000'000) {
            value = 1'000'000'000;
            break;
        }
    }
    return negative ? -value : value;
}

// English names whatever the system's locale; the index is the month less one.
constexpr std::array<std::u16string_view, 12> kMonthNames = {
    u"January", u"February", u"March",     u"April",   u"May",      u"June",
    u"July",    u"August",   u"September", u"October", u"November", u"December"};
// Starts with Monday at 0, the numbering that PdfLocalDateTime::weekday returns.
constexpr std::array<std::u16string_view, 7> kWeekdayNames = {u"Monday", u"Tuesday",  u"Wednesday", u"Thursday",
                                                              u"Friday", u"Saturday", u"Sunday"};

// Years past the range of ECMAScript dates are no dates: they also keep the
// calendar arithmetic below within 64 bits.
constexpr std::int64_t kMaxYear = 275760;

// Days since 1970-01-01, negative before it. The year is counted from March, so the leap day comes
// last and needs no special case. For 1970-01-01 y becomes 1969, era 4, yoe 369, doy 306 and doe
// 135080; 584388 + 135080 - 719468 is 0.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years. January and February of
    // year 0 need it, since they count as year -1.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // The months from March on start at day 0, 31, 61, 92 and so on; the integer division yields
    // these without a table.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool isLeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table; DateFields::build checks that before it
// calls.
int daysInMonth(std::int64_t year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && isLeapYear(year)) return 29;
    return kDays[month - 1];
}

// A minimum width, never a cut: 7 at width 2 gives "07", and 12345 at width 4 keeps its five
// digits.
std::u16string padded(std::int64_t value, std::size_t width) {
    std::u16string digits = asciiToText(std::to_string(value));
    if (digits.size() < width) digits.insert(0, width - digits.size(), u'0');
    return digits;
}

}  // namespace

// ---- texts --------------------------------------------------------------------------

bool pdfIsTrimSpace(char16_t c) {
    // Wider than the C library's notion of space: the no-break spaces, the line and paragraph
    // separators and the byte order mark count too.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

// The result is a view into the argument and lives no longer than its text. For a text of blanks
// alone the first loop reaches the end and the view is empty.
std::u16string_view pdfTrimText(std::u16string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && pdfIsTrimSpace(text[begin])) ++begin;
    while (end > begin && pdfIsTrimSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool pdfIsBlankText(std::u16string_view text) { return pdfTrimText(text).empty(); }

// ---- numbers ------------------------------------------------------------------------

std::optional<double> detail::readDecimal(std::u16string_view s) {
    // The whole text has to be a number: a sign, digits with an optional point and fraction, or a
    // point with digits, then an optional exponent. "5." and ".5" are read; ".", "1e" and "5 kg"
    // are refused.
    std::size_t i = 0;
    const std::size_t n = s.size();
    bool negative = false;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    const std::size_t intStart = i;
    while (i < n && isAsciiDigit(s[i])) ++i;
    const std::size_t intEnd = i;
    std::size_t fracStart = i;
    std::size_t fracEnd = i;
    if (intEnd > intStart) {
        if (i < n && s[i] == u'.') {
            fracStart = ++i;
            while (i < n && isAsciiDigit(s[i])) ++i;
            fracEnd = i;
        }
    } else {
        if (i + 1 < n && s[i] == u'.' && isAsciiDigit(s[i + 1])) {
            fracStart = ++i;
            while (i < n && isAsciiDigit(s[i])) ++i;
            fracEnd = i;
        } else {
            return std::nullopt;
        }
    }
    std::int64_t exponent = 0;
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        std::size_t j = i + 1;
        bool expNegative = false;
        if (j < n && (s[j] == u'+' || s[j] == u'-')) expNegative = s[j++] == u'-';
        const std::size_t expStart = j;
        while (j < n && isAsciiDigit(s[j])) ++j;
        // An "e" without digits makes the whole text unreadable instead of being left over.
        if (j == expStart) return std::nullopt;
        // Used only to tell overflow from underflow below; the conversion itself reads the
        // original digits.
        exponent = saturatingExponent(s.substr(expStart, j - expStart), expNegative);
        i = j;
    }
    if (i != n) return std::nullopt;

    // Every unit is ASCII now; from_chars reads without regard to the locale.
    std::string ascii;
    ascii.reserve(n);
    // The sign is left out because from_chars refuses a plus; a minus is applied on return.
    for (std::size_t k = negative || (n && s[0] == u'+') ? 1 : 0; k < n; ++k) ascii += static_cast<char>(s[k]);
    double value = 0;
    const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    // from_chars reports too large and too small alike and leaves the value alone. "1e400" has its
    // first significant digit at position 0, and 0 + 400 is positive, so it is infinite;
    // "0.001e-400" has it at -3, and the sum -403 gives zero.
    if (result.ec == std::errc::result_out_of_range) {
        // Where the first significant digit stands decides between overflow and underflow.
        std::int64_t position = 0;
        bool found = false;
        for (std::size_t k = intStart; k < intEnd && !found; ++k)
            if (s[k] != u'0') {
                position = static_cast<std::int64_t>(intEnd - k) - 1;
                found = true;
            }
        for (std::size_t k = fracStart; k < fracEnd && !found; ++k)
            if (s[k] != u'0') {
                position = -static_cast<std::int64_t>(k - fracStart) - 1;
                found = true;
            }
        if (position < -1'000'000'000) position = -1'000'000'000;
        value = found && position + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc() || result.ptr != ascii.data() + ascii.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Reads what a user typed, with either mark for the decimals: "1,234.5" is 1234.5 and "3,5" is
// 3.5. None for blank text, for anything else that is no number and for values too large for a
// double.
std::optional<double> pdfAfMakeNumber(std::u16string_view text) {
    const std::u16string_view trimmed = pdfTrimText(text);
    if (trimmed.empty()) return std::nullopt;
    std::u16string work(trimmed);
    // Beside a point, commas can only be grouping and are dropped. This has to precede the next
    // step, which would otherwise turn a grouping comma into a second point.
    if (work.find(u'.') != std::u16string::npos && work.find(u',') != std::u16string::npos)
        std::erase(work, u',');
    // Only the first comma becomes a point, so "1,2,3" keeps a comma and is refused by
    // readDecimal.
    if (const auto comma = work.find(u','); comma != std::u16string::npos) work[comma] = u'.';
    const auto value = detail::readDecimal(work);
    if (!value || std::isinf(*value)) return std::nullopt;
    return value;
}

// Writes a number as ECMAScript's String(value) does: the fewest digits that read back as the same
// double, with an exponent only for very large or very small values.
std::string pdfJsNumberToString(double value) {
    if (std::isnan(value)) return "NaN";
    // Catches negative zero as well, which therefore gets no minus sign.
    if (value == 0) return "0";
    if (value < 0) return "-" + pdfJsNumberToString(-value);
    if (std::isinf(value)) return "Infinity";
    char buffer[64];
    // Without a precision to_chars gives the shortest digits that round-trip; the layout is then
    // rebuilt from digits and exponent.
    const char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exponentText = text.substr(e + 1);
    // from_chars accepts a minus but no plus.
    if (exponentText.front() == '+') exponentText.remove_prefix(1);
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);

    // k is the number of digits and n the place of the decimal point counted from the first one.
    // With digits "125", n = 4 gives "1250", n = 2 gives "12.5" and n = -2 gives "0.00125".
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;
    if (k <= n && n <= 21) return digits + std::string(static_cast<std::size_t>(n - k), '0');
    if (0 < n && n <= 21) return digits.substr(0, static_cast<std::size_t>(n)) + "." + digits.substr(n);
    if (-6 < n && n <= 0) return "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    // What is left is written with an exponent: 1e21 has n = 22 and becomes "1e+21"; 1.5e-7 has n
    // = -6 and becomes "1.5e-7".
    const int shown = n - 1;
    std::string out = digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += shown < 0 ? "e-" : "e+";
    out += std::to_string(shown < 0 ? -shown : shown);
    return out;
}

// Rounds the exact binary value, not its printed form. 0.125 lies exactly between two results and
// goes up to "0.13" at two decimals, while 1.005 is stored slightly below its name and gives
// "1.00".
std::string pdfJsToFixed(double value, int decimals) {
    // The upper limit of 20 also keeps the 128-bit products below from overflowing.
    decimals = std::clamp(decimals, 0, 20);
    if (!std::isfinite(value)) return pdfJsNumberToString(value);
    std::string sign;
    // The sign is set apart, so halves round away from zero. It stays when the digits round to
    // zero: -0.001 at two decimals is "-0.00".
    if (value < 0) {
        sign = "-";
        value = -value;
    }
    // Besides switching to the exponent form, this bounds the shift below.
    if (value >= 1e21) return sign + pdfJsNumberToString(value);

    const auto [mantissa, exponent] = exact_decimal::binaryOf(value);
    std::string digits;
    if (exponent >= 0) {
        // A whole number below 1e21 < 2^70: its digits, then zeros.
        digits = exact_decimal::digits(static_cast<unsigned __int128>(mantissa) << exponent);
        digits.append(static_cast<std::size_t>(decimals), '0');
    } else {
        // value * 10^decimals rounded half up; mantissa * 10^20 < 2^120.
        unsigned __int128 scale = 1;
        for (int i = 0; i < decimals; ++i) scale *= 10;
        digits = exact_decimal::digits(exact_decimal::scaledRounded(mantissa, scale, -exponent));
    }
    if (decimals == 0) return sign + digits;
    // One digit has to stand before the point: 0.05 at two decimals yields "5", which is filled up
    // to "005" and split into "0.05".
    const auto width = static_cast<std::size_t>(decimals) + 1;
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return sign + digits.substr(0, digits.size() - decimals) + "." + digits.substr(digits.size() - decimals);
}

// Formats the magnitude only; the callers decide how a negative value is marked.
std::u16string pdfFormatDecimal(std::int64_t decimals, std::int64_t separatorStyle, double value) {
    decimals = std::clamp<std::int64_t>(decimals, 0, 20);
    const std::string fixed = pdfJsToFixed(std::fabs(value), static_cast<int>(decimals));
    const std::size_t point = fixed.find('.');
    const std::string_view integer = std::string_view(fixed).substr(0, point);
    const std::string_view fractionDigits =
        point == std::string::npos ? std::string_view() : std::string_view(fixed).substr(point + 1);

    std::u16string grouping;
    char16_t decimalSeparator = u'.';
    // For 1234.56 the styles give 0: 1,234.56, 1: 1234.56, 2: 1.234,56, 3: 1234,56, and any other
    // number 1'234.56.
    switch (separatorStyle) {
        case 0: grouping = u","; break;
        case 1: break;
        case 2: grouping = u"."; decimalSeparator = u','; break;
        case 3: decimalSeparator = u','; break;
        default: grouping = u"'"; break;
    }
    std::u16string out;
    for (std::size_t i = 0; i < integer.size(); ++i) {
        // A separator goes where the digits still to come are a multiple of three: in 1234567
        // before the 2 and the 5. The test for i > 0 keeps one from leading 123.
        if (i > 0 && !grouping.empty() && (integer.size() - i) % 3 == 0) out += grouping;
        out += static_cast<char16_t>(integer[i]);
    }
    if (!fractionDigits.empty()) {
        out += decimalSeparator;
        out += asciiToText(fractionDigits);
    }
    return out;
}

namespace {
// Can be given the formatted text with its separators, since only 1 to 9 are looked for.
bool hasNonZeroDigit(std::u16string_view digits) {
    return std::any_of(digits.begin(), digits.end(), [](char16_t c) { return c >= u'1' && c <= u'9'; });
}
}  // namespace

// The value "-1234.5" with two decimals, separator style 0, a prepended "$" and negative style 2
// is shown as ($1,234.50).
PdfFieldDisplay PdfNumberStyle::format(std::u16string_view value) const {
    const auto number = pdfAfMakeNumber(value);
    if (!number) return PdfFieldDisplay(u"");
    const std::u16string digits = pdfFormatDecimal(decimals, separatorStyle, *number);
    // A negative value that rounds to zero is shown as zero.
    const bool negative = *number < 0 && hasNonZeroDigit(digits);
    const bool parentheses = negative && (negativeStyle == 2 || negativeStyle == 3);
    std::u16string text;
    // The minus and the opening parenthesis come before a prepended currency, as in -$5.00.
    if (negative && negativeStyle == 0) text += u'-';
    if (parentheses) text += u'(';
    if (currencyPrepend) text += currency;
    text += digits;
    if (!currencyPrepend) text += currency;
    if (parentheses) text += u')';
    std::optional<std::int64_t> color;
    // Style 1 writes no sign at all, so there the colour alone marks the value as negative.
    if (negative && (negativeStyle == 1 || negativeStyle == 3)) color = 0xFF0000;
    return PdfFieldDisplay(std::move(text), color);
}

// The value is a fraction: "0.256" with one decimal is shown as 25.6%. With the percent sign in
// front, a minus stands between it and the digits, as in %-25.6.
PdfFieldDisplay pdfFormatPercent(std::int64_t decimals, std::int64_t separatorStyle, bool percentPrepend,
                                 std::u16string_view value) {
    const auto number = pdfAfMakeNumber(value);
    if (!number) return PdfFieldDisplay(u"");
    const std::u16string digits = pdfFormatDecimal(decimals, separatorStyle, *number * 100);
    const std::u16string sign = *number < 0 && hasNonZeroDigit(digits) ? u"-" : u"";
    return PdfFieldDisplay(percentPrepend ? u"%" + sign + digits : sign + digits + u"%");
}

// ---- masks --------------------------------------------------------------------------

std::u16string pdfPrintMask(std::u16string_view mask, std::u16string_view value) {
    // Mask and value are walked side by side. A placeholder skips units that do not fit, so the
    // user's own punctuation disappears: "555 1234" in the mask 999-9999 becomes "555-1234".
    std::u16string out;
    std::size_t next = 0;  // the first unused unit of value
    int mode = 0;          // 0 unchanged, 1 upper case, 2 lower case
    // The next unit of value from `next` on that fits, or none when value runs out first.
    const auto takeFitting = [&](auto fits) -> bool {
        while (next < value.size() && !fits(value[next])) ++next;
        // The units skipped in the search are used up too, so the caller ends with what was
        // written so far.
        if (next >= value.size()) return false;
        out += changeCase(value[next++], mode);
        return true;
    };
    for (std::size_t i = 0; i < mask.size(); ++i) {
        // Stops before the next literal once the value is used up: "555" in 999-9999 stays "555",
        // without a hanging hyphen.
        if (next >= value.size()) break;
        switch (mask[i]) {
            case u'9':
                if (!takeFitting(isAsciiDigit)) return out;
                break;
            case u'A':
                if (!takeFitting(isAsciiLetter)) return out;
                break;
            case u'X':
                if (!takeFitting([](char16_t c) { return isAsciiLetter(c) || isAsciiDigit(c); })) return out;
                break;
            case u'?':
                // Takes whatever unit comes next and skips nothing.
                out += changeCase(value[next++], mode);
                break;
            case u'*':
                while (next < value.size()) out += changeCase(value[next++], mode);
                break;
            case u'\\':
                // The unit after a backslash is written as it is, even if it is a placeholder. A
                // backslash that ends the mask writes nothing.
                if (++i < mask.size()) out += mask[i];
                break;
            // A mode holds until the next mode sign and changes units of the value only, not the
            // mask's literals.
            case u'>': mode = 1; break;
            case u'<': mode = 2; break;
            case u'=': mode = 0; break;
            default: out += mask[i]; break;
        }
    }
    return out;
}

// Codes outside 0 to 3 and empty values are shown unchanged.
PdfFieldDisplay pdfFormatSpecial(std::int64_t specialFormat, std::u16string_view value) {
    if (value.empty()) return PdfFieldDisplay(std::u16string(value));
    std::u16string_view mask;
    switch (specialFormat) {
        case 0: mask = u"99999"; break;
        case 1: mask = u"99999-9999"; break;
        case 2:
            // The ten-digit mask serves as a counter: its result holds the digits of the value, at
            // most ten, whatever stands between them. "5551234" has seven and becomes "555-1234";
            // "2125550100" becomes "(212) 555-0100".
            mask = pdfPrintMask(u"9999999999", value).size() < 10 ? u"999-9999" : u"(999) 999-9999";
            break;
        case 3: mask = u"999-99-9999"; break;
        default: return PdfFieldDisplay(std::u16string(value));
    }
    return PdfFieldDisplay(pdfPrintMask(mask, value));
}

// ---- dates --------------------------------------------------------------------------

int PdfLocalDateTime::weekday() const {
    const std::int64_t days = daysFromCivil(year, month, day);  // 1970-01-01 was a Thursday
    // Thursday is index 3, so day 0 gives 3. Adding 7 lifts the negative remainders of days before
    // 1970: 1969-12-31 is day -1, and (-1 + 10) % 7 is 2, a Wednesday.
    return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

std::string PdfLocalDateTime::toString() const {
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(year), month, day,
                  hour, minute, second);
    return buffer;
}

PdfLocalDateTime pdfSystemLocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    // Both variants fill the struct passed in, not the static one that std::localtime shares
    // between callers, but they take their arguments in opposite order.
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    // tm counts years from 1900 and months from 0. A leap second, reported as 60, is held at 59,
    // the highest second that DateFields::build accepts.
    return PdfLocalDateTime{local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday,
                            local.tm_hour,          local.tm_min,     std::min(local.tm_sec, 59)};
}

namespace detail {

namespace {
// Letter case separates the codes: mm is the month and MM the minute, HH the hour of 24 and hh the
// hour of 12.
struct CodeText {
    std::u16string_view text;
    DateCode code;
};
// Longer codes first, so "mmmm" is not read as four "m".
constexpr CodeText kCodes[] = {
    {u"yyyy", DateCode::yyyy}, {u"yy", DateCode::yy}, {u"mmmm", DateCode::mmmm}, {u"mmm", DateCode::mmm},
    {u"mm", DateCode::mm},     {u"m", DateCode::m},   {u"dddd", DateCode::dddd}, {u"ddd", DateCode::ddd},
    {u"dd", DateCode::dd},     {u"d", DateCode::d},   {u"HH", DateCode::HH},     {u"H", DateCode::H},
    {u"hh", DateCode::hh},     {u"h", DateCode::h},   {u"MM", DateCode::MM},     {u"M", DateCode::M},
    {u"ss", DateCode::ss},     {u"s", DateCode::s},   {u"tt", DateCode::tt},     {u"t", DateCode::t},
};
}  // namespace

// Every format can be cut up, since whatever is no code becomes a literal: "d/m/yyyy" gives d,
// "/", m, "/", yyyy. Codes are found inside words too, so "day" starts with the code d unless it
// is escaped.
std::vector<DateToken> _tokenizeDateFormat(std::u16string_view format) {
    std::vector<DateToken> tokens;
    std::size_t i = 0;
    while (i < format.size()) {
        // A backslash makes the next unit a literal; one at the very end stands for itself.
        if (format[i] == u'\\' && i + 1 < format.size()) {
            tokens.push_back({DateCode::literal, format[i + 1]});
            i += 2;
            continue;
        }
        bool matched = false;
        for (const CodeText& code : kCodes) {
            if (startsWith(format.substr(i), code.text)) {
                tokens.push_back({code.code, 0});
                i += code.text.size();
                matched = true;
                break;
            }
        }
        if (!matched) tokens.push_back({DateCode::literal, format[i++]});
    }
    return tokens;
}

std::optional<int> _monthFromWord(std::u16string_view word) {
    // Three letters are the fewest that tell the months apart: "ju" could be June or July.
    if (word.size() < 3) return std::nullopt;
    const std::u16string lower = lowerAscii(word);
    for (std::size_t i = 0; i < kMonthNames.size(); ++i) {
        const std::u16string name = lowerAscii(kMonthNames[i]);
        // Accepts a shortened name such as "Sept", and also a word that goes on after the full
        // name, such as "Augusti".
        if (startsWith(name, lower) || (lower.size() >= 4 && startsWith(lower, name))) return static_cast<int>(i) + 1;
    }
    return std::nullopt;
}

// False for morning, true for afternoon, none for any other word; callers must test for a result
// before they read it.
std::optional<bool> _meridiem(std::u16string_view word) {
    const std::u16string lower = lowerAscii(word);
    if (lower == u"a" || lower == u"am" || lower == u"a.m.") return false;
    if (lower == u"p" || lower == u"pm" || lower == u"p.m.") return true;
    return std::nullopt;
}

namespace {

// Units beyond ASCII count as letters here, so the strict reader takes an accented word whole.
bool isWordUnit(char16_t c) { return isAsciiLetter(c) || c > 0x7F; }

// Up to `most` ASCII digits at pos; none when there is no digit.
std::optional<std::int64_t> readDigits(std::u16string_view value, std::size_t& pos, std::size_t most,
                                       std::size_t* count = nullptr) {
    // Moves pos past the digits it takes and leaves pos and count alone when there is none. The
    // callers ask for at most four digits, so the number cannot overflow.
    std::int64_t number = 0;
    std::size_t taken = 0;
    while (taken < most && pos < value.size() && isAsciiDigit(value[pos])) {
        number = number * 10 + (value[pos] - u'0');
        ++pos;
        ++taken;
    }
    if (taken == 0) return std::nullopt;
    if (count) *count = taken;
    return number;
}

// Can be empty, with pos unmoved, when no word starts here. Dots are let in only for day halves,
// so that "p.m." is one word.
std::u16string_view readWord(std::u16string_view value, std::size_t& pos, bool dots) {
    const std::size_t start = pos;
    while (pos < value.size() && (isWordUnit(value[pos]) || (dots && value[pos] == u'.'))) ++pos;
    return value.substr(start, pos - start);
}

bool isWeekdayPrefix(std::u16string_view word) {
    if (word.size() < 3) return false;
    const std::u16string lower = lowerAscii(word);
    return std::any_of(kWeekdayNames.begin(), kWeekdayNames.end(),
                       [&](std::u16string_view name) { return startsWith(lowerAscii(name), lower); });
}

}  // namespace

// Follows the tokens from left to right and gives up at the first that does not fit. Only the
// shape is checked; ranges are left to build. "5/3/24" under dd/mm/yyyy gives day 5, month 3 and
// the two-digit year 24.
std::optional<DateFields> _strictDate(std::u16string_view value, const std::vector<DateToken>& tokens) {
    DateFields fields;
    std::size_t pos = 0;
    for (const DateToken& token : tokens) {
        switch (token.code) {
            case DateCode::literal:
                // A blank in the format matches any run of blanks in the value, even none.
                if (pdfIsTrimSpace(token.literal)) {
                    while (pos < value.size() && pdfIsTrimSpace(value[pos])) ++pos;
                } else {
                    if (pos >= value.size() || asciiLower(value[pos]) != asciiLower(token.literal))
                        return std::nullopt;
                    ++pos;
                }
                break;
            case DateCode::yyyy: {
                std::size_t count = 0;
                fields.year = readDigits(value, pos, 4, &count);
                if (!fields.year) return std::nullopt;
                // The digits written decide, not the number: "24" is a short year, while "0024" is
                // the year 24.
                fields.twoDigitYear = count < 3;
                break;
            }
            case DateCode::yy:
                // Takes two digits and no more, so "2024" under dd/mm/yy leaves "24" over, fails
                // the check at the end and goes to the lenient reader.
                fields.year = readDigits(value, pos, 2);
                if (!fields.year) return std::nullopt;
                fields.twoDigitYear = true;
                break;
            case DateCode::mmmm:
            case DateCode::mmm: {
                const auto month = _monthFromWord(readWord(value, pos, false));
                if (!month) return std::nullopt;
                fields.month = *month;
                break;
            }
            case DateCode::mm:
            case DateCode::m:
                // At most two digits, which lets a format without separators work: "0305" under
                // mmdd is month 3, day 5.
                if (!(fields.month = readDigits(value, pos, 2))) return std::nullopt;
                break;
            case DateCode::dddd:
            case DateCode::ddd:
                // Some word has to be there, but it is not compared with the date.
                if (readWord(value, pos, false).empty()) return std::nullopt;
                break;
            case DateCode::dd:
            case DateCode::d:
                if (!(fields.day = readDigits(value, pos, 2))) return std::nullopt;
                break;
            case DateCode::HH:
            case DateCode::H:
                if (!(fields.hour = readDigits(value, pos, 2))) return std::nullopt;
                break;
            case DateCode::hh:
            case DateCode::h:
                if (!(fields.hour = readDigits(value, pos, 2))) return std::nullopt;
                // A 12-hour code without a day half counts as morning, so "12:30" under hh:MM is
                // half past midnight and 14 is refused by build. A half read earlier is kept, and
                // one read later replaces this.
                if (!fields.pm) fields.pm = false;
                break;
            case DateCode::MM:
            case DateCode::M:
                if (!(fields.minute = readDigits(value, pos, 2))) return std::nullopt;
                break;
            case DateCode::ss:
            case DateCode::s:
                if (!(fields.second = readDigits(value, pos, 2))) return std::nullopt;
                break;
            case DateCode::tt:
            case DateCode::t: {
                const auto pm = _meridiem(readWord(value, pos, true));
                if (!pm) return std::nullopt;
                fields.pm = *pm;
                break;
            }
        }
    }
    // Text after the last token means that the format did not describe the value.
    if (!pdfIsBlankText(value.substr(pos))) return std::nullopt;
    return fields;
}

// Ignores the format's punctuation: numbers and words are collected first, then the numbers are
// dealt out in the order the format names its parts. "2024-03-05" under dd/mm/yyyy becomes 5 March
// 2024.
std::optional<DateFields> _lenientDate(std::u16string_view value, const std::vector<DateToken>& tokens) {
    DateFields fields;
    struct Number {
        std::int64_t value;
        std::size_t digits;
    };
    std::vector<Number> numbers;
    bool monthWord = false;
    std::size_t i = 0;
    while (i < value.size()) {
        if (isAsciiDigit(value[i])) {
            const std::size_t start = i;
            std::int64_t number = 0;
            bool overflow = false;
            while (i < value.size() && isAsciiDigit(value[i])) {
                const int digit = value[i] - u'0';
                // Tests whether number * 10 + digit would pass the maximum, before computing it.
                if (number > (std::numeric_limits<std::int64_t>::max() - digit) / 10) overflow = true;
                else number = number * 10 + digit;
                ++i;
            }
            // A run too long for a 64-bit integer makes the value unreadable.
            if (overflow) return std::nullopt;
            // The digit count is kept because the number alone cannot tell "0024" from "24".
            numbers.push_back({number, i - start});
        } else if (isAsciiLetter(value[i])) {
            const std::size_t start = i;
            while (i < value.size() && isAsciiLetter(value[i])) ++i;
            // Takes the rest of a dotted "a.m." or "p.m.", since the loop above stopped at its
            // first dot.
            if (i + 2 < value.size() && value[i] == u'.' && (value[i + 1] == u'm' || value[i + 1] == u'M') &&
                value[i + 2] == u'.')
                i += 3;
            const std::u16string_view word = value.substr(start, i - start);
            if (const auto pm = _meridiem(word)) {
                fields.pm = *pm;
            } else if (const auto month = _monthFromWord(word)) {
                fields.month = *month;
                monthWord = true;
            } else if (!isWeekdayPrefix(word)) {
                // Any other word makes the value unreadable, so free text that happens to contain
                // numbers does not turn into a date.
                return std::nullopt;
            }
        } else {
            ++i;
        }
    }
    // A weekday or a day half alone says nothing about the date.
    if (numbers.empty() && !monthWord) return std::nullopt;

    std::vector<char> dateOrder;
    std::vector<char> timeOrder;
    const auto add = [](std::vector<char>& order, char part) {
        // A part the format repeats takes one number only.
        if (std::find(order.begin(), order.end(), part) == order.end()) order.push_back(part);
    };
    for (const DateToken& token : tokens) {
        switch (token.code) {
            case DateCode::yyyy:
            case DateCode::yy: add(dateOrder, 'y'); break;
            case DateCode::mm:
            case DateCode::m:
            case DateCode::mmmm:
            case DateCode::mmm:
                // A month given by name uses up no number.
                if (!monthWord) add(dateOrder, 'm');
                break;
            case DateCode::dd:
            case DateCode::d: add(dateOrder, 'd'); break;
            case DateCode::HH:
            case DateCode::H:
            case DateCode::hh:
            case DateCode::h: add(timeOrder, 'H'); break;
            case DateCode::MM:
            case DateCode::M: add(timeOrder, 'M'); break;
            case DateCode::ss:
            case DateCode::s: add(timeOrder, 's'); break;
            default: break;
        }
    }
    const auto removeYear = [&] { std::erase(dateOrder, 'y'); };
    // With too few numbers the year is the part assumed missing: "5/3" under d/m/yyyy is 5 March
    // of the clock's year.
    if (numbers.size() < dateOrder.size()) removeYear();
    if (std::find(dateOrder.begin(), dateOrder.end(), 'y') != dateOrder.end()) {
        // A number of three or more digits can only be the year, wherever it stands; it is taken
        // out so the others fill the remaining parts.
        const auto full = std::find_if(numbers.begin(), numbers.end(), [](const Number& n) { return n.digits > 2; });
        if (full != numbers.end()) {
            // Has to be worked out before the erase, which invalidates the iterator.
            const bool first = full == numbers.begin();
            fields.year = full->value;
            fields.twoDigitYear = false;
            numbers.erase(full);
            removeYear();
            // A value that starts with a full year reads year, month, day.
            if (first && dateOrder.size() == 2 && !monthWord) dateOrder = {'m', 'd'};
        }
    }
    std::vector<char> order = dateOrder;
    order.insert(order.end(), timeOrder.begin(), timeOrder.end());
    // This also keeps order[k] within bounds below. Fewer numbers are fine: the parts left over
    // stay unset and build fills them in.
    if (numbers.size() > order.size()) return std::nullopt;
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        const Number& number = numbers[k];
        switch (order[k]) {
            case 'y':
                fields.year = number.value;
                fields.twoDigitYear = number.digits < 3;
                break;
            case 'm': fields.month = number.value; break;
            case 'd': fields.day = number.value; break;
            case 'H': fields.hour = number.value; break;
            case 'M': fields.minute = number.value; break;
            default: fields.second = number.value; break;
        }
    }
    return fields;
}

// A missing year comes from the clock. Month and day come from it only when the value has no date
// part at all: "14:30" is today at that time, but "03/2024" is 1 March 2024.
std::optional<PdfLocalDateTime> DateFields::build(const PdfLocalDateTime& now) const {
    std::int64_t y = now.year;
    if (year) {
        y = *year;
        // Short years below 50 belong to this century: 49 is 2049 and 50 is 1950.
        if (twoDigitYear) y += y < 50 ? 2000 : 1900;
    }
    const bool timeOnly = !year && !month && !day;
    const std::int64_t mo = month.value_or(timeOnly ? now.month : 1);
    const std::int64_t d = day.value_or(timeOnly ? now.day : 1);
    std::int64_t h = hour.value_or(0);
    if (pm) {
        // With a day half the hour must be 1 to 12: 12 am becomes 0, 12 pm stays 12 and 3 pm
        // becomes 15. A day half without an hour leaves 0 and is refused.
        if (h < 1 || h > 12) return std::nullopt;
        if (*pm && h < 12) h += 12;
        if (!*pm && h == 12) h = 0;
    }
    const std::int64_t mi = minute.value_or(0);
    const std::int64_t s = second.value_or(0);
    // The order matters: daysInMonth indexes a table by the month, so the month has to be checked
    // before the day. 29 February passes in leap years only.
    if (y < 0 || y > kMaxYear) return std::nullopt;
    if (mo < 1 || mo > 12) return std::nullopt;
    if (d < 1 || d > daysInMonth(y, static_cast<int>(mo))) return std::nullopt;
    if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return std::nullopt;
    return PdfLocalDateTime{y,
                            static_cast<int>(mo),
                            static_cast<int>(d),
                            static_cast<int>(h),
                            static_cast<int>(mi),
                            static_cast<int>(s)};
}

}  // namespace detail

std::optional<PdfLocalDateTime> pdfParseDate(std::u16string_view value, std::u16string_view dateFormat,
                                             const PdfLocalClock& clock) {
    const std::u16string_view trimmed = pdfTrimText(value);
    if (trimmed.empty()) return std::nullopt;
    // Read once, so that both attempts fill missing parts from the same moment.
    const PdfLocalDateTime now = clock();
    const auto tokens = detail::_tokenizeDateFormat(dateFormat);
    if (const auto strict = detail::_strictDate(trimmed, tokens)) {
        // A value that fits the format but is no calendar date still gets the lenient reading.
        if (auto date = strict->build(now)) return date;
    }
    if (const auto lenient = detail::_lenientDate(trimmed, tokens)) return lenient->build(now);
    return std::nullopt;
}

// Month and weekday index the name tables, so the date must be a real one, as build returns it.
std::u16string pdfPrintDate(std::u16string_view dateFormat, const PdfLocalDateTime& date) {
    using detail::DateCode;
    std::u16string out;
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    const int hour12 = date.hour % 12 == 0 ? 12 : date.hour % 12;
    for (const detail::DateToken& token : detail::_tokenizeDateFormat(dateFormat)) {
        switch (token.code) {
            case DateCode::literal: out += token.literal; break;
            case DateCode::yyyy: out += padded(date.year, 4); break;
            // Adding 100 before the second remainder keeps the result from 0 to 99 for a negative
            // year too; 2005 gives "05".
            case DateCode::yy: out += padded(((date.year % 100) + 100) % 100, 2); break;
            case DateCode::mmmm: out += kMonthNames[date.month - 1]; break;
            case DateCode::mmm: out += kMonthNames[date.month - 1].substr(0, 3); break;
            case DateCode::mm: out += padded(date.month, 2); break;
            // A width of 1 means no leading zero.
            case DateCode::m: out += padded(date.month, 1); break;
            case DateCode::dddd: out += kWeekdayNames[date.weekday()]; break;
            case DateCode::ddd: out += kWeekdayNames[date.weekday()].substr(0, 3); break;
            case DateCode::dd: out += padded(date.day, 2); break;
            case DateCode::d: out += padded(date.day, 1); break;
            case DateCode::HH: out += padded(date.hour, 2); break;
            case DateCode::H: out += padded(date.hour, 1); break;
            case DateCode::hh: out += padded(hour12, 2); break;
            case DateCode::h: out += padded(hour12, 1); break;
            case DateCode::MM: out += padded(date.minute, 2); break;
            case DateCode::M: out += padded(date.minute, 1); break;
            case DateCode::ss: out += padded(date.second, 2); break;
            case DateCode::s: out += padded(date.second, 1); break;
            case DateCode::tt: out += date.hour >= 12 ? u"pm" : u"am"; break;
            case DateCode::t: out += date.hour >= 12 ? u"p" : u"a"; break;
        }
    }
    return out;
}

PdfFieldDisplay pdfFormatDateValue(std::u16string_view dateFormat, std::u16string_view value,
                                   const PdfLocalClock& clock) {
    // Blank text is handed back before parsing, so the clock is not asked for a field that is
    // empty.
    if (pdfIsBlankText(value)) return PdfFieldDisplay(std::u16string(value));
    if (const auto date = pdfParseDate(value, dateFormat, clock)) return PdfFieldDisplay(pdfPrintDate(dateFormat, *date));
    return PdfFieldDisplay(std::u16string(value));
}

}  // namespace pdf
