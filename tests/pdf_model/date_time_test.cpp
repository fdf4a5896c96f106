// The UTC date type and PDF date parsing.
#include <gtest/gtest.h>

#include "pdf_model/attachment.h"
#include "pdf_model/date_time.h"

using namespace pdf;

// Fields outside their usual range are carried rather than refused, in both directions: day 0 of
// March 2024 is 29 February, and minute -30 falls on the previous day.
TEST(PdfDateTime, FieldsCarryIntoLargerUnits) {
    struct Row {
        PdfDateTime date;
        const char* text;
    };
    // In the last row month 99 is eight years and March, giving 10007. Day 99 counted from 1 March
    // is 7 June, 99 hours add four days and three hours, and the 99 minutes and 99 seconds bring
    // the time to 04:40:39. The year may grow beyond four digits.
    const Row rows[] = {
        {PdfDateTime::utc(1970), "1970-01-01T00:00:00.000000Z"},
        {PdfDateTime::utc(2023, 13, 1), "2024-01-01T00:00:00.000000Z"},
        {PdfDateTime::utc(2024, 3, 0), "2024-02-29T00:00:00.000000Z"},
        {PdfDateTime::utc(2023, 2, 29), "2023-03-01T00:00:00.000000Z"},
        {PdfDateTime::utc(2023, 12, 31, 23, 59, 60), "2024-01-01T00:00:00.000000Z"},
        {PdfDateTime::utc(2023, 6, 15, 0, -30), "2023-06-14T23:30:00.000000Z"},
        {PdfDateTime::utc(2023, 0, 1), "2022-12-01T00:00:00.000000Z"},
        {PdfDateTime::utc(1969, 12, 31, 23, 59, 59, 999999), "1969-12-31T23:59:59.999999Z"},
        {PdfDateTime::utc(1, 1, 1), "0001-01-01T00:00:00.000000Z"},
        {PdfDateTime::utc(9999, 99, 99, 99, 99, 99), "10007-06-11T04:40:39.000000Z"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.date.toString(), row.text);
    const PdfDateTime d = PdfDateTime::utc(2000, 2, 29, 13, 14, 15, 16);
    EXPECT_EQ(d.year(), 2000);
    EXPECT_EQ(d.month(), 2);
    EXPECT_EQ(d.day(), 29);
    EXPECT_EQ(d.hour(), 13);
    EXPECT_EQ(d.minute(), 14);
    EXPECT_EQ(d.second(), 15);
    EXPECT_EQ(d.microsecond(), 16);
    EXPECT_EQ(PdfDateTime::utc(1970, 1, 2).microsecondsSinceEpoch(), 86'400'000'000);
    EXPECT_LT(PdfDateTime::utc(1969), PdfDateTime::utc(1970));
    // Takes off 13 hours and 14 minutes, so only the seconds and microseconds remain.
    EXPECT_EQ(d.plusMinutes(-14 - 13 * 60).toString(), "2000-02-29T00:00:15.000016Z");
}

TEST(PdfDateTime, ParsesPdfDates) {
    struct Row {
        CosObject value;
        const char* utc;  // null: no date
    };
    auto s = [](const char* text) { return CosObject(CosString(bytesOf(text))); };
    // The result is UTC, so the offset is subtracted: 14:30 at +02'00' is 12:30, and at -05'30' it
    // is 20:00. Fields sit at fixed positions, so an unreadable month takes 1 while the day after
    // it is still read. The character between offset hours and minutes is not checked: "+02x45"
    // takes off 2:45. Fewer than four year digits, or a value that is no string, gives no date.
    const Row rows[] = {
        {s("D:2023"), "2023-01-01T00:00:00.000000Z"},
        {s("D:20230615143000+02'00'"), "2023-06-15T12:30:00.000000Z"},
        {s("D:20230615143000-05'30'"), "2023-06-15T20:00:00.000000Z"},
        {s("D:20230615143000Z"), "2023-06-15T14:30:00.000000Z"},
        {s("D:20230615143000Z00'00'"), "2023-06-15T14:30:00.000000Z"},
        {s("20230615143000+02"), "2023-06-15T12:30:00.000000Z"},  // no "D:", offset without minutes
        {s("D:20230615143000+"), "2023-06-15T14:30:00.000000Z"},
        {s("D:2023061514"), "2023-06-15T14:00:00.000000Z"},
        {s("D:20231"), "2023-01-01T00:00:00.000000Z"},        // a month cut short takes its default
        {s("D:2023xx15"), "2023-01-15T00:00:00.000000Z"},     // a field that is no number too
        {s("D:20231315"), "2024-01-15T00:00:00.000000Z"},     // month 13 carries
        {s("D:20230615143000+02x45"), "2023-06-15T11:45:00.000000Z"},
        {s("D:202"), nullptr},
        {s(""), nullptr},
        {CosName("D:2023"), nullptr},
        {CosInteger{2023}, nullptr},
        {CosString::fromText(u"D:19991231235959-01'00'"), "2000-01-01T00:59:59.000000Z"},
    };
    for (const Row& row : rows) {
        std::optional<PdfDateTime> date = PdfEmbeddedFile::_parseDate(row.value);
        if (!row.utc) {
            EXPECT_FALSE(date.has_value()) << row.value.toString();
        } else {
            ASSERT_TRUE(date.has_value()) << row.value.toString();
            EXPECT_EQ(date->toString(), row.utc) << row.value.toString();
        }
    }
}
