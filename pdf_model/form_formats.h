#pragma once
// How a form field's stored value is shown under its format script: numbers with
// decimals, grouping, currency and a negative style; percentages; dates and times;
// zip codes, phone and social security numbers laid out by masks. Pure text
// computation; only reading a date asks a clock for the parts a value leaves out.
// Week-day and month words are English, as the scripts that name these formats
// assume.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_model/field_display.h"

namespace pdf {

// ---- texts --------------------------------------------------------------------------

// The white space that trimming removes: U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
bool pdfIsTrimSpace(char16_t unit);
std::u16string_view pdfTrimText(std::u16string_view text);
bool pdfIsBlankText(std::u16string_view text);

// ---- numbers ------------------------------------------------------------------------

// The number a typed value holds: trimmed; with both "." and "," every comma is
// dropped, otherwise the first comma is a decimal comma; then a plain decimal
// ("1,234.56" 1234.56, "12,5" 12.5, "2e3" 2000). None for anything else or an
// infinite result.
std::optional<double> pdfAfMakeNumber(std::u16string_view text);

// The magnitude of value with exactly `decimals` (clamped to 0..20) decimals,
// rounded from the double's exact value with ties to the larger, and its integer
// digits grouped by the separator style (0 "1,234.5", 1 "1234.5", 2 "1.234,5",
// 3 "1234,5", anything else "1'234.5").
std::u16string pdfFormatDecimal(std::int64_t decimals, std::int64_t separatorStyle, double value);

// The text ECMAScript's Number.prototype.toString gives ("5", "1.5", "1e+21",
// "1e-7", "NaN", "-Infinity").
std::string pdfJsNumberToString(double value);
// The text ECMAScript's Number.prototype.toFixed gives, for decimals 0..20:
// exact rounding with ties to the larger value below 1e21, the toString form from
// 1e21 on and for non-finite values.
std::string pdfJsToFixed(double value, int decimals);

// The parameters of a number format.
struct PdfNumberStyle {
    std::int64_t decimals = 2;        // 0..20
    std::int64_t separatorStyle = 0;  // 0..4
    std::int64_t negativeStyle = 0;   // 0 "-", 1 red, 2 parentheses, 3 parentheses and red
    std::u16string currency;
    bool currencyPrepend = true;

    friend bool operator==(const PdfNumberStyle&, const PdfNumberStyle&) = default;

    // The value as a number in this style; the empty text when it holds none.
    PdfFieldDisplay format(std::u16string_view value) const;
};

// A percentage: 100 times the value, "%" after or before it; never coloured.
PdfFieldDisplay pdfFormatPercent(std::int64_t decimals, std::int64_t separatorStyle, bool percentPrepend,
                                 std::u16string_view value);

// ---- masks --------------------------------------------------------------------------

// Lays the value into the mask: 9 a digit, A a letter, X a letter or digit, ? any
// character, * the rest, \ a literal next mask character, > < = the case of what
// follows; other mask characters are written as they are while value is left.
std::u16string pdfPrintMask(std::u16string_view mask, std::u16string_view value);

// Zip code (0), zip+4 (1), phone number (2) or social security number (3).
PdfFieldDisplay pdfFormatSpecial(std::int64_t specialFormat, std::u16string_view value);

// ---- dates --------------------------------------------------------------------------

// A date and time on the local calendar, as a reader of the form sees it.
struct PdfLocalDateTime {
    std::int64_t year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;

    friend bool operator==(const PdfLocalDateTime&, const PdfLocalDateTime&) = default;
    // 0 Monday .. 6 Sunday.
    int weekday() const;
    std::string toString() const;
};

// The source of the current local date and time.
using PdfLocalClock = std::function<PdfLocalDateTime()>;
// The system's clock in the system's local time zone.
PdfLocalDateTime pdfSystemLocalNow();

// Reads a typed date or time in the light of a date format ("mm/dd/yyyy",
// "h:MM tt"): first strictly by the format, then leniently by the order of its
// parts. Parts the value leaves out come from the clock, read once.
std::optional<PdfLocalDateTime> pdfParseDate(std::u16string_view value, std::u16string_view dateFormat,
                                             const PdfLocalClock& clock = pdfSystemLocalNow);
std::u16string pdfPrintDate(std::u16string_view dateFormat, const PdfLocalDateTime& date);

// A blank or unreadable value as typed; a readable one re-written in the format.
PdfFieldDisplay pdfFormatDateValue(std::u16string_view dateFormat, std::u16string_view value,
                                   const PdfLocalClock& clock = pdfSystemLocalNow);

namespace detail {

enum class DateCode : std::uint8_t {
    yyyy, yy, mmmm, mmm, mm, m, dddd, ddd, dd, d, HH, H, hh, h, MM, M, ss, s, tt, t, literal
};

struct DateToken {
    DateCode code = DateCode::literal;
    char16_t literal = 0;  // for DateCode::literal
    friend bool operator==(const DateToken&, const DateToken&) = default;
};

std::vector<DateToken> _tokenizeDateFormat(std::u16string_view dateFormat);

struct DateFields {
    std::optional<std::int64_t> year, month, day, hour, minute, second;
    bool twoDigitYear = false;
    std::optional<bool> pm;

    std::optional<PdfLocalDateTime> build(const PdfLocalDateTime& now) const;
};

std::optional<DateFields> _strictDate(std::u16string_view trimmed, const std::vector<DateToken>& tokens);
std::optional<DateFields> _lenientDate(std::u16string_view trimmed, const std::vector<DateToken>& tokens);
std::optional<int> _monthFromWord(std::u16string_view word);
// true pm, false am, none for any other word.
std::optional<bool> _meridiem(std::u16string_view word);

// A full-match decimal ("-1.5e3", ".5", "5."), with ASCII digits only. Out of the
// range of double it gives an infinity or a zero of the right sign.
std::optional<double> readDecimal(std::u16string_view text);

}  // namespace detail

}  // namespace pdf
