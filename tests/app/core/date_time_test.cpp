/*
 * Checks conversions between ISO 8601 text, calendar fields and microseconds since the epoch. A
 * table of parameters pairs each input text with the text written back after parsing, while
 * separate tests cover rejected text, epoch arithmetic, zone rules, ordering and very large years.
 * The tests share nothing but the process-wide TZ variable, which one of them changes and then
 * puts back before it checks its results.
 */
#include "app/core/date_time.h"

#include <gtest/gtest.h>

#include <ctime>

#include "app/core/errors.h"

namespace quorvel {
namespace {

struct ParseCase {
    const char* text;
    const char* written;  // toIso8601 of the parsed value
    const char* about;
    // GoogleTest finds this through argument-dependent lookup and prints the description instead
    // of the struct's raw bytes.
    friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.about; }
};

class DateTimeParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DateTimeParse, ReadsIsoTextAndWritesTheCanonicalForm) {
    const auto& c = GetParam();
    EXPECT_EQ(DateTime::parse(QString::fromLatin1(c.text)).toIso8601(), QString::fromLatin1(c.written)) << c.about;
}

// Text without a zone is written back without a suffix, while an offset is subtracted and the
// result written with Z: 07:08:09 at +02:30 becomes 04:38:09Z, and 00:30 at -01 becomes 01:30Z.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateTimeParse,
    ::testing::Values(
        ParseCase{"2024-03-05T07:08:09.123", "2024-03-05T07:08:09.123", "milliseconds only"},
        ParseCase{"2024-03-05T07:08:09.123456", "2024-03-05T07:08:09.123456", "microseconds kept"},
        ParseCase{"2024-03-05T07:08:09.100000", "2024-03-05T07:08:09.100", "zero microseconds not written"},
        ParseCase{"2024-03-05T07:08:09.1234567", "2024-03-05T07:08:09.123456", "seventh digit dropped"},
        ParseCase{"2024-03-05", "2024-03-05T00:00:00.000", "date only"},
        ParseCase{"2024-03-05 07:08", "2024-03-05T07:08:00.000", "blank separator, no seconds"},
        ParseCase{"20240305T070809", "2024-03-05T07:08:09.000", "basic form"},
        ParseCase{"2024-03-05T07:08:09Z", "2024-03-05T07:08:09.000Z", "UTC"},
        ParseCase{"2024-03-05T07:08:09+02:30", "2024-03-05T04:38:09.000Z", "offset turns into UTC"},
        ParseCase{"2024-03-01T00:30:00-01", "2024-03-01T01:30:00.000Z", "negative offset, hours only"},
        ParseCase{"2024-02-29T12:00:00", "2024-02-29T12:00:00.000", "leap day"}));

TEST(DateTime, MalformedOrImpossibleTextIsAFormatError) {
    for (const char* text : {"", "2024-3-05", "2024-02-30", "2023-02-29", "2024-03-05T24:00", "2024-03-05T07:60",
                             "2024-03-05T07:08:09.", "2024-03-05X07:08", "2024-03-05T07:08:09+2", "abc",
                             "2024-03-05T07:08:09.123 trailing"}) {
        EXPECT_THROW(DateTime::parse(QString::fromLatin1(text)), FormatError) << text;
    }
}

TEST(DateTime, UtcConversionsMatchTheCalendar) {
    EXPECT_EQ(DateTime::utc(1970, 1, 1).microsecondsSinceEpoch(), 0);
    // 951868800 is 11017 days of 86400 seconds, so the expected date falls right after the leap
    // day of 2000.
    EXPECT_EQ(DateTime::utc(2000, 3, 1, 0, 0, 0, 7).microsecondsSinceEpoch(), 951868800LL * 1000000 + 7);
    // One microsecond before the epoch must round down into 1969; truncating towards zero would
    // leave a negative fraction.
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(-1, true).toIso8601(), QStringLiteral("1969-12-31T23:59:59.999999Z"));
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(951868800LL * 1000000 + 7, true).toIso8601(),
              QStringLiteral("2000-03-01T00:00:00.000007Z"));
}

TEST(DateTime, LocalTimesRoundTripThroughTheEpochWithMicroseconds) {
    const std::int64_t now = DateTime::nowMicrosecondsSinceEpoch();
    const DateTime local = DateTime::fromMicrosecondsSinceEpoch(now);
    EXPECT_FALSE(local.isUtc());
    EXPECT_EQ(local.microsecondsSinceEpoch(), now);
    EXPECT_EQ(DateTime::parse(local.toIso8601()), local);
}

// Local times convert through the zone's rules, summer time included.
TEST(DateTime, LocalTimesFollowTheZoneRules) {
    const QByteArray previous = qgetenv("TZ");
    // qgetenv returns an empty array both for an unset and for an empty variable, so the
    // difference is recorded separately.
    const bool hadPrevious = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "Europe/Madrid");
    // The C library rereads TZ here; the restored value below needs the same call.
    tzset();
    const std::int64_t winterNoonUtc = DateTime::utc(2024, 1, 15, 11).microsecondsSinceEpoch();
    const std::int64_t summerNoonUtc = DateTime::utc(2024, 7, 15, 10).microsecondsSinceEpoch();
    const std::int64_t winterNoon = DateTime::local(2024, 1, 15, 12).microsecondsSinceEpoch();
    const std::int64_t summerNoon = DateTime::local(2024, 7, 15, 12).microsecondsSinceEpoch();
    // Formatted while the changed zone still applies: 01:30 UTC plus the two summer hours is
    // 03:30.
    const QString afterChange = DateTime::fromMicrosecondsSinceEpoch(
        DateTime::utc(2024, 3, 31, 1, 30).microsecondsSinceEpoch()).toIso8601();
    if (hadPrevious) {
        qputenv("TZ", previous);
    } else {
        qunsetenv("TZ");
    }
    tzset();
    // Madrid is one hour ahead of UTC in January and two in July, so local noon is 11:00 and then
    // 10:00 UTC.
    EXPECT_EQ(winterNoon, winterNoonUtc);
    EXPECT_EQ(summerNoon, summerNoonUtc);
    EXPECT_EQ(afterChange, QStringLiteral("2024-03-31T03:30:00.000"));  // the hour skipped at 02:00
}

TEST(DateTime, OrdersByInstant) {
    const DateTime earlier = DateTime::utc(2024, 1, 1, 10);
    // Noon at +01:00 is 11:00 UTC, one hour after the other value although the two texts carry
    // different offsets.
    const DateTime later = DateTime::parse(u"2024-01-01T12:00:00+01:00");
    EXPECT_LT(earlier, later);
    EXPECT_EQ(DateTime::utc(2024, 1, 1, 11), later);
}

TEST(DateTime, YearsOutsideFourDigitsTakeASignAndSixDigits) {
    EXPECT_EQ(DateTime::utc(12345, 1, 2).toIso8601(), QStringLiteral("+012345-01-02T00:00:00.000Z"));
    EXPECT_EQ(DateTime::parse(u"+012345-01-02T00:00:00.000Z").year(), 12345);
}

}  // namespace
}  // namespace quorvel
