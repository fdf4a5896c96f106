// PIN formats, the device record's text and strict reader, the lock-out schedule,
// the portable PIN record and the account identity checks.

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/vault/vault_device_record.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_pin.h"
#include "tests/app/test_support.h"

namespace quorvel {
namespace {

// Runs tables of accepted and refused inputs through the PIN rules, the device record, the
// portable PIN record and the account checks. sampleRecord() and kSampleText describe one and the
// same record, once as a structure and once as its exact text, and the record tests derive their
// variants by changing a piece of either. A change to the stored format therefore has to be made
// in both. The refusals matter as much as the round trips, because the readers are meant to reject
// a damaged record and not repair it.
TEST(VaultPinFormats, RecognisesOnlyAsciiDigitsAndLetters) {
    struct Row {
        const char16_t* pin;
        std::optional<VaultPinFormat> format;
        bool validNew;
    };
    // The last column is stricter than the format. Eight ASCII letters or digits are recognised as
    // a PIN, but a new one also needs a capital, a small letter and a digit, so "abcdef12" can be
    // entered and not chosen.
    const Row rows[] = {
        {u"1234", VaultPinFormat::digits4, true},
        {u"123456", VaultPinFormat::digits6, true},
        {u"Abcdef12", VaultPinFormat::alphanumeric8, true},
        {u"abcdef12", VaultPinFormat::alphanumeric8, false},  // no capital
        {u"ABCDEF12", VaultPinFormat::alphanumeric8, false},  // no small letter
        {u"Abcdefgh", VaultPinFormat::alphanumeric8, false},  // no digit
        {u"12345678", VaultPinFormat::alphanumeric8, false},  // digits only
        {u"12345", std::nullopt, false},
        {u"1234567", std::nullopt, false},
        {u"abc", std::nullopt, false},
        {u"12 4", std::nullopt, false},
        {u"1234\n", std::nullopt, false},
        {u"\u0661\u0662\u0663\u0664", std::nullopt, false},  // Arabic-Indic digits
        {u"\uff11\uff12\uff13\uff14", std::nullopt, false},  // full-width digits
        {u"Abcdéf12", std::nullopt, false},
        {u"", std::nullopt, false},
    };
    for (const Row& row : rows) {
        const QString pin = QString::fromUtf16(row.pin);
        SCOPED_TRACE(pin.toStdString());
        EXPECT_EQ(vault::pinFormatOf(pin), row.format);
        EXPECT_EQ(vault::isValidNewPin(pin), row.validNew);
        // validatePin follows the format alone, so rows that are refused as a new PIN still pass
        // here.
        if (row.format) {
            EXPECT_NO_THROW(vault::validatePin(pin));
            EXPECT_TRUE(vault::pinFormatAccepts(*row.format, pin));
        } else {
            try {
                vault::validatePin(pin);
                ADD_FAILURE() << "accepted";
            } catch (const FormatError& error) {
                EXPECT_EQ(error.message(), QStringLiteral("El PIN debe tener 4 o 6 dígitos, u 8 letras y números."));
            }
        }
    }
    // The names are what a record stores, so each has to lead back to its own format.
    for (const VaultPinFormat format : {VaultPinFormat::digits4, VaultPinFormat::digits6, VaultPinFormat::alphanumeric8}) {
        EXPECT_EQ(vault::pinFormatFromName(vault::pinFormatName(format)), format);
    }
}

// The optional members are all set, and to something other than their defaults, so one that is
// dropped in writing or reading shows up in the comparison.
VaultDeviceRecord sampleRecord() {
    VaultDeviceRecord record;
    record.vaultId = QStringLiteral("0123456789abcdef0123456789abcdef");
    record.pinFormat = VaultPinFormat::digits6;
    record.salt = QStringLiteral("EBESExQVFhcYGRobHB0eHw==");
    record.pepper = QStringLiteral("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=");
    record.wrappedKey = QStringLiteral(
        "UEFWMaChoqOkpaanqKmqq3ko4YzxbZmyMbkqUYvKBdnbQzVTjEnr35HQ13N6+xxPBJbRO8uSxp55H6n68HaOFw==");
    record.masterKeyDigest = QStringLiteral("ca25d4d44f9d1545ce52fafca2333d273803844ecde3410f4f373ab73d916e4f");
    record.failures = 3;
    record.joinedFromPairing = true;
    record.pairedInstanceUrl = QStringLiteral("https://cloud.example.org/nextcloud");
    record.pairedUserId = QStringLiteral("ana");
    record.documentStore = QStringLiteral("documents-v2-00112233445566778899aabbccddeeff");
    // The odd 123 milliseconds would expose a time that is rounded to whole seconds on its way
    // through the text.
    record.lockedUntilMilliseconds = 1714558830123;
    return record;
}

// The order of the members and the lack of spaces are part of what is expected, since the
// comparison is made on the text and not on parsed values.
const QString kSampleText = QStringLiteral(
    R"({"version":1,"vaultId":"0123456789abcdef0123456789abcdef","pinFormat":"digits6",)"
    R"("salt":"EBESExQVFhcYGRobHB0eHw==","pepper":"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=",)"
    R"("wrappedKey":"UEFWMaChoqOkpaanqKmqq3ko4YzxbZmyMbkqUYvKBdnbQzVTjEnr35HQ13N6+xxPBJbRO8uSxp55H6n68HaOFw==",)"
    R"("masterKeyDigest":"ca2a4fe727faaecf16ecd130a86e0885c5540c05375340445071c0657555fd42","failures":3,)"
    R"("joinedFromPairing":true,"pairedInstanceUrl":"https://cloud.example.org/nextcloud","pairedUserId":"ana",)"
    R"("documentStore":"documents-v2-00112233445566778899aabbccddeeff","lockedUntil":1714558830123})");

TEST(VaultDeviceRecords, WritesTheFixedTextAndReadsItBackIdentically) {
    EXPECT_EQ(sampleRecord().toJson(), kSampleText);
    const VaultDeviceRecord read = VaultDeviceRecord::fromJson(kSampleText);
    EXPECT_EQ(read, sampleRecord());
    // Writing what was read has to give the same text again, so loading and saving a record does
    // not change it.
    EXPECT_EQ(read.toJson(), kSampleText);

    // The plainest record: digits4 leaves "pinFormat" out; absent optional members
    // read as the defaults.
    VaultDeviceRecord plain = sampleRecord();
    plain.pinFormat = VaultPinFormat::digits4;
    plain.joinedFromPairing = false;
    plain.pairedInstanceUrl.reset();
    plain.pairedUserId.reset();
    plain.documentStore = QStringLiteral("documents");
    plain.lockedUntilMilliseconds.reset();
    EXPECT_FALSE(plain.toJson().contains(QStringLiteral("pinFormat")));
    // A missing account is written as two nulls and not left out, unlike the PIN format of a
    // four-digit PIN.
    EXPECT_TRUE(plain.toJson().contains(QStringLiteral(R"("pairedInstanceUrl":null,"pairedUserId":null)")));
    EXPECT_EQ(VaultDeviceRecord::fromJson(plain.toJson()), plain);
    QString minimal = plain.toJson();
    // Cuts the last two members but keeps the closing brace, which gives a shorter record that
    // still has to be readable.
    minimal.replace(QStringLiteral(R"(,"documentStore":"documents","lockedUntil":null)"), QString());
    EXPECT_EQ(VaultDeviceRecord::fromJson(minimal), plain);
}

TEST(VaultDeviceRecords, RefusesEveryDeviation) {
    struct Row {
        const char* what;
        QString from;
        QString to;
    };
    // Each row replaces one piece of the valid sample, so the refusal can be traced to that piece.
    // The shorter salt, for example, has 20 base64 characters, which make 15 bytes instead of 16.
    const Row rows[] = {
        {"version 2", QStringLiteral(R"("version":1)"), QStringLiteral(R"("version":2)")},
        {"vault id in capitals", QStringLiteral("0123456789abcdef0123456789abcdef"),
         QStringLiteral("0123456789ABCDEF0123456789abcdef")},
        {"unknown PIN format", QStringLiteral("digits6"), QStringLiteral("digits5")},
        {"salt of 15 bytes", QStringLiteral("EBESExQVFhcYGRobHB0eHw=="), QStringLiteral("EBESExQVFhcYGRobHB0e")},
        {"pepper not base64", QStringLiteral("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA="),
         QStringLiteral("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eH$A=")},
        {"digest in capitals", QStringLiteral("ca2a4fe727faaecf"), QStringLiteral("CA2A4FE727FAAECF")},
        {"failures -1", QStringLiteral(R"("failures":3)"), QStringLiteral(R"("failures":-1)")},
        {"failures 1000001", QStringLiteral(R"("failures":3)"), QStringLiteral(R"("failures":1000001)")},
        {"failures as a real", QStringLiteral(R"("failures":3)"), QStringLiteral(R"("failures":3.0)")},
        {"joined without account", QStringLiteral(R"("pairedInstanceUrl":"https://cloud.example.org/nextcloud","pairedUserId":"ana")"),
         QStringLiteral(R"("pairedInstanceUrl":null,"pairedUserId":null)")},
        {"only the user id", QStringLiteral(R"("pairedInstanceUrl":"https://cloud.example.org/nextcloud")"),
         QStringLiteral(R"("pairedInstanceUrl":null)")},
        {"plain http account", QStringLiteral("https://cloud"), QStringLiteral("http://cloud")},
        {"user id with a slash", QStringLiteral(R"("pairedUserId":"ana")"), QStringLiteral(R"("pairedUserId":"a/na")")},
        {"store with 31 hex digits", QStringLiteral("documents-v2-00112233445566778899aabbccddeeff"),
         QStringLiteral("documents-v2-00112233445566778899aabbccddeef")},
        {"lock-out past the last instant", QStringLiteral("1714558830123"), QStringLiteral("8640000000000001")},
        {"joined flag as text", QStringLiteral(R"("joinedFromPairing":true)"), QStringLiteral(R"("joinedFromPairing":"true")")},
        {"not an object", kSampleText, QStringLiteral("[1]")},
        {"not JSON", kSampleText, QStringLiteral("{")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QString text = kSampleText;
        // Guards the table itself: a piece that no longer occurs in the sample would leave the
        // text valid, and the row would test nothing.
        ASSERT_TRUE(text.contains(row.from));
        text.replace(row.from, row.to);
        EXPECT_THROW(VaultDeviceRecord::fromJson(text), VaultCorruptException);
    }
    // 4096 characters are allowed, 4097 are not.
    QString padded = kSampleText;
    // The added member costs nine characters besides its filling: seven for the name, colon and
    // opening quote, and two for the closing quote and comma. The text thus comes to exactly 4096.
    // It also shows that the device reader puts up with a member it does not know.
    padded.insert(1, QStringLiteral(R"("pad":")") + QString(4096 - kSampleText.size() - 9, QLatin1Char('x')) +
                         QStringLiteral(R"(",)"));
    ASSERT_EQ(padded.size(), 4096);
    EXPECT_NO_THROW(VaultDeviceRecord::fromJson(padded));
    // Index 8 is the first character of the filling, after the brace and the seven characters
    // before the value. The text stays valid JSON, so only its length can cause the refusal.
    padded.insert(8, QLatin1Char('x'));
    EXPECT_THROW(VaultDeviceRecord::fromJson(padded), VaultCorruptException);
}

TEST(VaultDeviceRecords, LockOutGrowsFromTheFifthFailureAndSuccessClearsIt) {
    const std::int64_t now = 1'700'000'000'000;
    // The lock-out in seconds after that many failures in a row. It starts with the fifth and
    // stops growing at one hour from the eighth on.
    const struct {
        int failures;
        std::optional<std::int64_t> lockoutSeconds;
    } schedule[] = {{1, std::nullopt}, {2, std::nullopt}, {3, std::nullopt}, {4, std::nullopt}, {5, 30},
                    {6, 120},          {7, 600},          {8, 3600},         {9, 3600},         {40, 3600}};
    // The sample already has three failures and a lock-out time, so it is cleared first to make
    // the count start at zero.
    VaultDeviceRecord record = sampleRecord().withSuccessfulUnlock();
    int failures = 0;
    for (const auto& step : schedule) {
        // Adds failures until the row's number is reached, so the last row applies 31 more to get
        // from 9 to 40.
        while (failures < step.failures) {
            record = record.withFailure(now);
            ++failures;
        }
        SCOPED_TRACE(step.failures);
        EXPECT_EQ(record.failures, step.failures);
        if (step.lockoutSeconds) {
            // The time runs from the failure just recorded: the fifth gives now plus 30,000
            // milliseconds, whatever lock-out was there before.
            EXPECT_EQ(record.lockedUntilMilliseconds, now + *step.lockoutSeconds * 1000);
        } else {
            EXPECT_EQ(record.lockedUntilMilliseconds, std::nullopt);
        }
    }
    const VaultDeviceRecord cleared = record.withSuccessfulUnlock();
    EXPECT_EQ(cleared.failures, 0);
    EXPECT_EQ(cleared.lockedUntilMilliseconds, std::nullopt);
    // The count and the lock-out time are not part of the identity, so a record still matches its
    // earlier self after failed or successful unlocks.
    EXPECT_TRUE(sameRecoveryIdentity(cleared, record));
    EXPECT_FALSE(sameRecoveryIdentity(cleared, record.copyWith(sampleRecord().salt)));

    // The counter never passes what the reader accepts.
    VaultDeviceRecord many = sampleRecord();
    // One million is the highest count the reader accepts. If the next failure wrote 1,000,001,
    // the record would be refused as corrupt from then on, so the count has to stay where it is.
    many.failures = 1'000'000;
    EXPECT_EQ(many.withFailure(now).failures, 1'000'000);
    EXPECT_NO_THROW(VaultDeviceRecord::fromJson(many.withFailure(now).toJson()));
}

TEST(VaultPortableRecords, CarryTheSixFieldsAndReadByTheDeviceRules) {
    const VaultPortablePinRecord portable = VaultPortablePinRecord::fromDeviceRecord(sampleRecord());
    const QString text = portable.toJson();
    // Seven members here and six below: a four-digit PIN leaves its format out, as in the device
    // record.
    EXPECT_EQ(parseJson(text.toUtf8()).asObject().size(), 7u);
    EXPECT_EQ(VaultPortablePinRecord::fromJson(text), portable);
    VaultPortablePinRecord four = portable;
    four.pinFormat = VaultPinFormat::digits4;
    EXPECT_EQ(parseJson(four.toJson().toUtf8()).asObject().size(), 6u);
    EXPECT_EQ(VaultPortablePinRecord::fromJson(four.toJson()), four);

    // A portable record holds no state of a device, so the record made from it starts with no
    // failures and the default store. The account comes from the arguments.
    const VaultDeviceRecord joined = portable.toDeviceRecord(QStringLiteral("https://c.example"), QStringLiteral("u1"));
    EXPECT_TRUE(joined.joinedFromPairing);
    EXPECT_EQ(joined.failures, 0);
    EXPECT_EQ(joined.documentStore, QStringLiteral("documents"));
    // Going through a device record loses nothing of the portable one.
    EXPECT_EQ(VaultPortablePinRecord::fromDeviceRecord(joined), portable);

    struct Row {
        const char* what;
        QString text;
    };
    // The first row starts from the four-digit record, which has only six members, so removing the
    // digest leaves five. In the last, one brace is removed and eight characters surround the
    // filling, a gain of seven, which brings the text to 2049.
    const Row rows[] = {
        {"5 members", four.toJson().replace(QStringLiteral(R"(,"masterKeyDigest":")") + portable.masterKeyDigest +
                                                QLatin1Char('"'),
                                            QString())},
        {"8 members", text.chopped(1) + QStringLiteral(R"(,"failures":0})")},
        {"version 2", QString(text).replace(QStringLiteral(R"("version":1)"), QStringLiteral(R"("version":2)"))},
        {"63-character digest", QString(text).replace(portable.masterKeyDigest, portable.masterKeyDigest.left(63))},
        {"2049 characters", text.chopped(1) + QStringLiteral(R"(,"x":")") +
                                QString(2049 - text.size() - 7, QLatin1Char('x')) + QStringLiteral(R"("})")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_THROW(VaultPortablePinRecord::fromJson(row.text), VaultCorruptException);
    }
    // Confirms the arithmetic of the last row, which has to be adjusted if its wrapping changes.
    EXPECT_EQ(rows[4].text.size(), 2049);
}

TEST(VaultAccountChecks, NormaliseInstanceUrlsAndRefuseUnsafeIds) {
    struct UrlRow {
        const char* url;
        const char* normalised;  // null: refused
    };
    // Accepted addresses come back in one form, with the host in small letters and doubled or
    // trailing slashes removed, while port and path are kept. That lets two spellings of the same
    // server compare as equal. An empty query is refused like a filled one.
    const UrlRow urls[] = {
        {"https://cloud.example.org", "https://cloud.example.org"},
        {"https://cloud.example.org/", "https://cloud.example.org"},
        {"https://cloud.example.org//nextcloud//", "https://cloud.example.org/nextcloud"},
        {"https://Cloud.Example.org:8443/a/b", "https://cloud.example.org:8443/a/b"},
        {"http://cloud.example.org", nullptr},
        {"https://ana@cloud.example.org", nullptr},
        {"https://cloud.example.org/?", nullptr},
        {"https://cloud.example.org/?a=1", nullptr},
        {"https://cloud.example.org/#top", nullptr},
        {"https://cloud.example.org/a/../b", nullptr},
        {"https://cloud.example.org/./b", nullptr},
        {"https://cloud.example.org/a%2Fb", nullptr},
        {"https:///path", nullptr},
        {"not a url", nullptr},
    };
    for (const UrlRow& row : urls) {
        SCOPED_TRACE(row.url);
        if (row.normalised) {
            EXPECT_EQ(vault::checkedInstanceUrl(QString::fromLatin1(row.url)), QString::fromLatin1(row.normalised));
        } else {
            EXPECT_THROW(vault::checkedInstanceUrl(QString::fromLatin1(row.url)), FormatError);
        }
    }
    // The dots are refused only as a whole id; slashes, backslashes and control characters are
    // refused inside one as well. The delete character, 7f, counts among them although it lies
    // above the space.
    for (const char16_t* id : {u"", u".", u"..", u"a/b", u"a\\b", u"a\tb", u"a\u007fb"}) {
        EXPECT_THROW(vault::checkedUserId(QString::fromUtf16(id)), FormatError);
    }
    // Accented letters, an inner dot and "@" are allowed, and the id comes back unchanged.
    EXPECT_EQ(vault::checkedUserId(QStringLiteral("ana.lópez@example")), QStringLiteral("ana.lópez@example"));
}

}  // namespace
}  // namespace quorvel
