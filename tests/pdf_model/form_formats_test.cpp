/*
 * Checks how text typed into a form field becomes display text and, for some negative numbers, a
 * colour. Many tests are tables: a local Row struct pairs an input with its expected result and a
 * loop compares them. Number reading and exact rounding come first, because the number and percent
 * displays further down show the same rules at work. The date tests pass in a clock, so parts
 * missing from a typed date are filled in the same way on any day; only the system clock test
 * reads the real time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pdf_model/form_formats.h"
#include "pdf_objects/objects.h"

namespace pdf {
namespace {

// Failure messages go to a narrow stream, which cannot print char16_t text as characters, so it is
// converted first.
std::string utf8(std::u16string_view text) { return toUtf8(text); }

}  // namespace

// GoogleTest finds PrintTo by argument-dependent lookup, so these two overloads must sit in
// namespace pdf beside the types they print. That is why the unnamed namespace closes above them
// and opens again below; inside it they would not be found.
void PrintTo(const PdfFieldDisplay& display, std::ostream* os) { *os << display.toString(); }
void PrintTo(const PdfLocalDateTime& date, std::ostream* os) { *os << date.toString(); }

namespace {

// A clock stopped at Saturday 15 June 2024, 10:20:30.
PdfLocalDateTime fixedNow() { return PdfLocalDateTime{2024, 6, 15, 10, 20, 30}; }

// The role of a comma depends on the rest of the text. With a point present, commas are dropped:
// "1.234,56" becomes 1.23456. Without a point the first comma becomes the decimal point, so
// "1,234" is 1.234, while "1,234,567" turns into "1.234,567" and is refused.
TEST(FieldValueFormats, ReadsTypedNumbers) {
    struct Row {
        std::u16string_view text;
        // Empty means the text is not a number. That differs from zero: "1e-400" underflows to a
        // real 0, but "1e400" would be infinite and is refused.
        std::optional<double> number;
        const char* why;
    };
    const Row rows[] = {
        {u"1,234.56", 1234.56, "point and comma: commas are grouping"},
        {u"12,5", 12.5, "a single comma is a decimal comma"},
        {u"1,234", 1.234, "also with three digits after it"},
        {u"1.234,56", 1.23456, "both: every comma dropped"},
        {u"1,234,567", std::nullopt, "two commas: the second stays"},
        {u"$5", std::nullopt, "no currency sign"},
        {u".5", 0.5, "point and digits"},
        {u"2e3", 2000, "exponent"},
        {u"1,5", 1.5, "decimal comma"},
        {u"  -7 \u00a0", -7, "trimmed"},
        {u"", std::nullopt, "empty"},
        {u" \u3000", std::nullopt, "blank"},
        {u"abc", std::nullopt, "no number"},
        {u"5.", 5, "digits and a point"},
        {u"+.5e1", 5, "sign, point, exponent"},
        {u"1 000", std::nullopt, "inner white space"},
        {u"1e400", std::nullopt, "infinite"},
        {u"1e-400", 0, "underflows to zero"},
        {u"\uff11", std::nullopt, "ASCII digits only"},
    };
    for (const Row& row : rows) {
        // The doubles are compared exactly, without a tolerance, so reading must give the same
        // value as the C++ literal.
        EXPECT_EQ(pdfAfMakeNumber(row.text), row.number) << row.why << ": " << utf8(row.text);
    }
}

// Rounding works on the exact binary value, not on the decimal the caller wrote, and a tie goes
// away from zero: 2.5 gives 3 and -1.5 gives -2. A negative value that rounds to zero keeps its
// minus here ("-0.00"), but negative zero itself has none.
TEST(FieldValueFormats, FixedPointTextRoundsTheExactValueWithTiesUp) {
    struct Row {
        double value;
        int decimals;
        const char* text;
    };
    // Two rows guard against shortcuts. 999999999999999999999.0 is stored as 1e21, the point where
    // fixed notation gives way to an exponent. 4503599627370497 is 2^52 + 1, and 100 times that
    // has no exact double, so scaling by 100 before rounding would lose digits.
    const Row rows[] = {
        {1.005, 2, "1.00"},  // 1.005 is 1.00499999999999989...
        {0.125, 2, "0.13"},  // exactly representable: a tie, taken up
        {2.5, 0, "3"},
        {0.5, 0, "1"},
        {1.45, 1, "1.4"},  // 1.4499999999999999556
        {123.456, 20, "123.45600000000000306954"},
        {0, 3, "0.000"},
        {-0.0, 1, "0.0"},
        {-1.5, 0, "-2"},
        {-0.0001, 2, "-0.00"},
        {5e-324, 20, "0.00000000000000000000"},
        {999999999999999999999.0, 2, "1e+21"},
        {1e20, 1, "100000000000000000000.0"},
        {4503599627370497.0, 2, "4503599627370497.00"},
        {std::numeric_limits<double>::infinity(), 2, "Infinity"},
        {std::nan(""), 2, "NaN"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(pdfJsToFixed(row.value, row.decimals), row.text) << row.value << " " << row.decimals;
    }
}

// The rows sit on both sides of the switch to exponent form: 0.000001 is still written out but
// 1e-7 is not, and 123456789012345680000 is written out but 1e21 is not. Negative zero loses its
// sign.
TEST(FieldValueFormats, NumberToStringAsEcmaScriptWritesIt) {
    struct Row {
        double value;
        const char* text;
    };
    const Row rows[] = {
        {5, "5"},         {-0.0, "0"},         {1.5, "1.5"},    {1e21, "1e+21"},         {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"}, {123456789012345680000.0, "123456789012345680000"}, {0.000001, "0.000001"},
        {-2.25, "-2.25"}, {std::nan(""), "NaN"}, {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const Row& row : rows) EXPECT_EQ(pdfJsNumberToString(row.value), row.text);
}

// Styles 0 and 1 use a decimal point, with and without grouping commas; 2 and 3 do the same with a
// decimal comma and grouping points; 4 groups with apostrophes. Style 9 gives the same text as 4.
TEST(FieldValueFormats, GroupsDigitsBySeparatorStyle) {
    struct Row {
        std::int64_t style;
        std::u16string_view text;
    };
    const Row rows[] = {
        {0, u"1,234,567.89"}, {1, u"1234567.89"}, {2, u"1.234.567,89"},
        {3, u"1234567,89"},   {4, u"1'234'567.89"}, {9, u"1'234'567.89"},
    };
    for (const Row& row : rows) EXPECT_EQ(pdfFormatDecimal(2, row.style, 1234567.891), row.text) << row.style;
    // The sign is left out of this text, so a caller has to show it by other means, as the
    // negative styles in the next test do.
    EXPECT_EQ(pdfFormatDecimal(0, 0, -123456), u"123,456");  // the magnitude
    EXPECT_EQ(pdfFormatDecimal(25, 1, 0.5), u"0.50000000000000000000");  // decimals clamped to 20
    // Negative decimals count as 0, so 2.5 is a tie and goes up to 3.
    EXPECT_EQ(pdfFormatDecimal(-3, 0, 2.5), u"3");
}

// The style fields are, in order, decimals, separator style, negative style, currency text and
// whether the currency goes in front. Negative style 0 writes a minus before the currency, 1 uses
// only red, 2 puts parentheses around number and currency, and 3 does both.
TEST(FieldValueFormats, NumberDisplay) {
    const PdfNumberStyle dollars{2, 0, 0, u"$", true};
    struct Row {
        PdfNumberStyle style;
        std::u16string_view value;
        std::u16string_view text;
        // The colour is 0xRRGGBB; an empty one means the display sets no colour.
        std::optional<std::int64_t> color;
        const char* why;
    };
    const std::optional<std::int64_t> red = 0xFF0000;
    // The sign is decided after rounding. With two decimals -0.001 becomes 0.00 and is shown
    // without a minus, unlike the fixed-point text tested above, which would keep it.
    const Row rows[] = {
        {dollars, u"1234.5", u"$1,234.50", {}, "currency in front"},
        {dollars, u"-0.001", u"$0.00", {}, "rounds to zero: no sign, no colour"},
        {dollars, u"abc", u"", {}, "no number"},
        {dollars, u"", u"", {}, "empty"},
        {{2, 0, 0, u" kr", false}, u"1234.5", u"1,234.50 kr", {}, "currency after"},
        {{2, 0, 0, u"$", true}, u"-1234.5", u"-$1,234.50", {}, "negative style 0"},
        {{2, 0, 1, u"$", true}, u"-1234.5", u"$1,234.50", red, "negative style 1"},
        {{2, 0, 2, u"$", true}, u"-1234.5", u"($1,234.50)", {}, "negative style 2"},
        {{2, 0, 3, u"$", true}, u"-1234.5", u"($1,234.50)", red, "negative style 3"},
        {{0, 0, 3, u"", true}, u"-7", u"(7)", red, "parentheses and red"},
        {{0, 0, 1, u"", true}, u"-7", u"7", red, "red only"},
        {{2, 0, 0, u"", true}, u"1.005", u"1.00", {}, "exact value below the tie"},
        {{2, 0, 0, u"", true}, u"0.125", u"0.13", {}, "tie up"},
        {{0, 0, 0, u"", true}, u"2.5", u"3", {}, "tie up to an integer"},
        {{1, 0, 0, u"", true}, u"1,5", u"1.5", {}, "decimal comma"},
        {{3, 0, 0, u"", true}, u"1,234", u"1.234", {}, "one comma is a decimal comma"},
        {{2, 0, 0, u"", true}, u"1,234,567", u"", {}, "two commas are no number"},
    };
    for (const Row& row : rows) {
        // Comparing whole displays checks text and colour together, so a stray red on a positive
        // or empty value fails too.
        EXPECT_EQ(row.style.format(row.value), PdfFieldDisplay(std::u16string(row.text), row.color)) << row.why;
    }
}

// The value is multiplied by 100 before rounding: 12.3456 becomes 1234.56, which style 2 writes as
// "1.234,56%". A prepended percent sign goes before the minus, as in "%-50". Text that is no
// number gives an empty display without a percent sign.
TEST(FieldValueFormats, PercentDisplay) {
    struct Row {
        std::int64_t decimals, style;
        bool prepend;
        std::u16string_view value, text;
    };
    const Row rows[] = {
        {1, 0, false, u"0.125", u"12.5%"},
        {0, 0, true, u"-0.5", u"%-50"},
        {1, 0, false, u"-0.0001", u"0.0%"},
        {2, 2, false, u"12.3456", u"1.234,56%"},
        {2, 0, false, u"x", u""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(pdfFormatPercent(row.decimals, row.style, row.prepend, row.value),
                  PdfFieldDisplay(std::u16string(row.text)))
            << utf8(row.value);
    }
}

// Only the digits of the value count, so "(555) 123 4567" and "5551234567" look the same. Surplus
// digits are cut from the end: the eleven digits 15551234567 give "(155) 512-3456", with the
// leading 1 treated like any other digit. Format 2 has two shapes, for seven digits and for ten.
TEST(FieldValueFormats, SpecialFormatsAndMasks) {
    struct Row {
        std::int64_t format;
        std::u16string_view value, text;
    };
    const Row rows[] = {
        {0, u"123456789", u"12345"},
        {1, u"123456789", u"12345-6789"},
        {1, u"1234", u"1234"},
        {2, u"5551234567", u"(555) 123-4567"},
        {2, u"(555) 123 4567", u"(555) 123-4567"},
        {2, u"5551234", u"555-1234"},
        {2, u"15551234567", u"(155) 512-3456"},
        {3, u"123456789", u"123-45-6789"},
        {0, u"", u""},
        {2, u"", u""},
        {0, u"abc", u""},
        {3, u"abc", u""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(pdfFormatSpecial(row.format, row.value), PdfFieldDisplay(std::u16string(row.text)))
            << row.format << " " << utf8(row.value);
    }
}

// A field character skips value characters that do not fit it: in "A9" with "1a", A passes over
// the 1 and takes the a, leaving nothing for 9. Literals are written only while value characters
// remain. So "(999)" with "x" still writes "(", because the x is unread at that point, but "99-99"
// with "12" stops before the hyphen.
TEST(FieldValueFormats, PrintMask) {
    struct Row {
        std::u16string_view mask, value, text;
        const char* why;
    };
    const Row rows[] = {
        {u">AAA", u"abc", u"ABC", "upper case from here on"},
        {u"\\9-99", u"12", u"9-12", "escaped mask character"},
        {u"<X?*", u"AB-CD", u"ab-cd", "lower case, any character, the rest"},
        {u">A=A<A", u"abC", u"Abc", "case modes switch"},
        {u"99-99", u"12", u"12", "literal after the last value character is not written"},
        {u"A9", u"1a", u"a", "9 finds no digit after the letter"},
        {u"(999)", u"x", u"(", "a literal before the first field is written"},
        {u"\\", u"1", u"", "a backslash at the end writes nothing"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(pdfPrintMask(row.mask, row.value), row.text) << row.why;
    }
}

// A value is first read strictly by the format, then leniently. If both fail, the text comes back
// exactly as typed, surrounding blanks included; a date that was read is printed anew from its
// parts.
TEST(FieldValueFormats, DateDisplay) {
    struct Row {
        std::u16string_view format, value, text;
        const char* why;
    };
    // In the row with escaped letters, ddd accepts "x" unchecked and the literals match "DAY" in
    // either case. The year comes from the fixed clock, so the date is 5 March 2024 and the real
    // week day, Tue, is printed. In the "12:00 am" row the hour is stored as 0 and h prints it as
    // 12 again.
    const Row rows[] = {
        {u"mm/dd/yyyy", u"3/5/2024", u"03/05/2024", "strict"},
        {u"mm/dd/yyyy", u"2024-03-05", u"03/05/2024", "year first, lenient"},
        {u"mm/dd/yyyy", u"Tuesday, 5 March 2024", u"03/05/2024", "week day ignored, month word"},
        {u"mm/dd/yyyy", u"31/02/2024", u"31/02/2024", "no such date: as typed"},
        {u"dd/mm/yyyy", u"2024-03-05", u"05/03/2024", "year, month, day"},
        {u"mm/dd/yy", u"3/5/24", u"03/05/24", "two-digit year"},
        {u"mm/dd/yy", u"3/5/1975", u"03/05/75", "full year read leniently"},
        {u"d-mmm-yy", u"5 March 2024", u"5-Mar-24", "month word"},
        {u"d-mmm-yy", u"5-mar-24", u"5-Mar-24", "strict, month word without regard to case"},
        {u"h:MM tt", u"2:30 PM", u"2:30 pm", "meridiem"},
        {u"h:MM tt", u"14:30", u"2:30 pm", "24-hour value"},
        {u"HH:MM", u"0:15", u"00:15", "two digits"},
        {u"HH:MM", u"25:00", u"25:00", "no such hour: as typed"},
        {u"HH:MM", u"2:30 pm", u"14:30", "meridiem read leniently"},
        {u"mm/dd/yyyy", u"noon", u"noon", "unknown word"},
        {u"mm/dd/yyyy", u"Tu 3/5/2024", u"Tu 3/5/2024", "two-letter week day"},
        {u"mm/dd/yyyy", u"  ", u"  ", "blank as typed"},
        {u"mm/dd/yyyy", u" 3/5/2024 ", u"03/05/2024", "trimmed"},
        {u"dddd, mmmm d, yyyy", u"3/5/2024", u"Tuesday, March 5, 2024", "names printed"},
        {u"ddd mmm \\d\\a\\y d", u"x March DAY 5", u"Tue Mar day 5", "escaped literals, week day not examined"},
        {u"yyyy-mm-dd HH:MM:ss", u"2024-03-05 7:08:09", u"2024-03-05 07:08:09", "seconds"},
        {u"m/d/yy h:MM tt", u"12/31/99 12:00 am", u"12/31/99 12:00 am", "am turns 12 into 0"},
        {u"m/d/yy HH:MM", u"2/29/2023", u"2/29/2023", "no leap day in 2023"},
        {u"m/d/yy HH:MM", u"2/29/2024", u"2/29/24 00:00", "leap day"},
        {u"mm/dd/yyyy", u"99999999999999999999/1/1", u"99999999999999999999/1/1", "too long a number"},
    };
    for (const Row& row : rows) {
        // Passing the stopped clock keeps rows without a year, such as "x March DAY 5",
        // independent of the day the test runs.
        EXPECT_EQ(pdfFormatDateValue(row.format, row.value, fixedNow), PdfFieldDisplay(std::u16string(row.text)))
            << row.why << ": " << utf8(row.format) << " " << utf8(row.value);
    }
}

TEST(FieldValueFormats, DateTakesMissingPartsFromTheClock) {
    // "m/d" takes the current year; a time alone means today.
    const PdfLocalClock clock = [] { return PdfLocalDateTime{2031, 11, 20, 8, 0, 0}; };
    // A missing time becomes midnight, not the clock's 8:00. The extra parentheses keep the macro
    // from splitting the braced list at its commas.
    EXPECT_EQ(pdfParseDate(u"3/5", u"m/d", clock), (PdfLocalDateTime{2031, 3, 5, 0, 0, 0}));
    EXPECT_EQ(pdfParseDate(u"14:30", u"HH:MM", clock), (PdfLocalDateTime{2031, 11, 20, 14, 30, 0}));
    // The text lacks the year the format asks for; the year comes from the clock, but the missing
    // day becomes 1, not the clock's 20.
    EXPECT_EQ(pdfParseDate(u"March", u"mmmm-yy", clock), (PdfLocalDateTime{2031, 3, 1, 0, 0, 0}));
    // Two-digit years fall in two centuries: 75 is read as 1975 and, in the next check, 49 as
    // 2049. These checks leave open where between them the change lies.
    EXPECT_EQ(pdfParseDate(u"3/5/75", u"mm/dd/yy", clock), (PdfLocalDateTime{1975, 3, 5, 0, 0, 0}));
    EXPECT_EQ(pdfParseDate(u"3/5/49", u"mm/dd/yy", clock), (PdfLocalDateTime{2049, 3, 5, 0, 0, 0}));
    int reads = 0;
    const PdfLocalClock counting = [&] {
        ++reads;
        return fixedNow();
    };
    // The result is ignored; only the number of clock reads matters. One read shared by both
    // attempts means they cannot see different days around midnight.
    pdfParseDate(u"25:00", u"HH:MM", counting);  // strict and lenient both try
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(pdfParseDate(u"", u"HH:MM", counting), std::nullopt);
}

// A word needs at least three letters and must agree with the month name over the shorter of the
// two lengths. "sept" is a start of "september" and "marchx" goes on past "march", so both match,
// while "juni" differs from "june" in its fourth letter.
TEST(FieldValueFormats, MonthAndMeridiemWords) {
    struct Row {
        std::u16string_view word;
        std::optional<int> month;
    };
    const Row rows[] = {
        {u"mar", 3}, {u"march", 3}, {u"MARCH", 3}, {u"sept", 9}, {u"mayo", 5}, {u"marchx", 3},
        {u"ju", {}}, {u"juni", {}}, {u"jun", 6},   {u"dec", 12}, {u"ja", {}},  {u"xyz", {}},
    };
    for (const Row& row : rows) EXPECT_EQ(detail::_monthFromWord(row.word), row.month) << utf8(row.word);

    // There are three outcomes: false is am, true is pm, and nullopt means the word is neither.
    // Case and dots do not matter.
    EXPECT_EQ(detail::_meridiem(u"A.M."), false);
    EXPECT_EQ(detail::_meridiem(u"a"), false);
    EXPECT_EQ(detail::_meridiem(u"Pm"), true);
    EXPECT_EQ(detail::_meridiem(u"p.m."), true);
    EXPECT_EQ(detail::_meridiem(u"noon"), std::nullopt);
}

TEST(FieldValueFormats, DateFormatTokens) {
    using detail::DateCode;
    using detail::DateToken;
    // The longest code is taken first, so "dddy" splits into ddd and a lone y, which is no code
    // and becomes a literal. Case separates months (mm) from minutes (MM). A final backslash stays
    // as a literal, whereas the print mask drops it.
    const auto tokens = detail::_tokenizeDateFormat(u"yyyymmmmdddy\\mHHhhMMsstt\\");
    // The second member holds the character of a literal and is 0 for the date codes.
    const std::vector<DateToken> expected = {
        {DateCode::yyyy, 0}, {DateCode::mmmm, 0}, {DateCode::ddd, 0}, {DateCode::literal, u'y'},
        {DateCode::literal, u'm'}, {DateCode::HH, 0}, {DateCode::hh, 0}, {DateCode::MM, 0},
        {DateCode::ss, 0}, {DateCode::tt, 0}, {DateCode::literal, u'\\'},
    };
    EXPECT_EQ(tokens, expected);
}

// Days count from Monday as 0, not from Sunday as in the C library's tm_wday. The dates include 29
// February 2000, a leap day in a century year, and the first day of year 1.
TEST(FieldValueFormats, WeekdayOfLocalDates) {
    EXPECT_EQ((PdfLocalDateTime{2024, 3, 5}).weekday(), 1);   // Tuesday
    EXPECT_EQ((PdfLocalDateTime{1970, 1, 1}).weekday(), 3);   // Thursday
    EXPECT_EQ((PdfLocalDateTime{2000, 2, 29}).weekday(), 1);  // Tuesday
    EXPECT_EQ((PdfLocalDateTime{1, 1, 1}).weekday(), 0);      // Monday
}

// The real time cannot be predicted, so only ranges are checked. A machine whose clock is set
// before 2020 fails here.
TEST(FieldValueFormats, SystemClockGivesAPlausibleLocalDate) {
    const PdfLocalDateTime now = pdfSystemLocalNow();
    EXPECT_GE(now.year, 2020);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_GE(now.day, 1);
    EXPECT_LE(now.hour, 23);
}

TEST(FieldDisplay, EqualityHashAndText) {
    const PdfFieldDisplay plain(u"a\u00e9");
    const PdfFieldDisplay red(u"a\u00e9", 0xFF0000);
    EXPECT_EQ(plain.toString(), "PdfFieldDisplay(a\xc3\xa9)");
    EXPECT_EQ(red.toString(), "PdfFieldDisplay(a\xc3\xa9, #ff0000)");
    // The colour is written in hexadecimal without leading zeros, so 0x0000ff prints as "#ff".
    EXPECT_EQ(PdfFieldDisplay(u"x", 0x0000ff).toString(), "PdfFieldDisplay(x, #ff)");
    EXPECT_NE(plain, red);
    EXPECT_EQ(red, PdfFieldDisplay(u"a\u00e9", 0xFF0000));
    // Equal displays must hash alike to work as keys in unordered containers. Unequal ones may
    // still collide, so no difference in hash is asserted.
    EXPECT_EQ(std::hash<PdfFieldDisplay>()(red), std::hash<PdfFieldDisplay>()(PdfFieldDisplay(u"a\u00e9", 0xFF0000)));
}

}  // namespace
}  // namespace pdf
