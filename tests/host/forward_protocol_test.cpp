// The forwarding rules shared by the desktop and the Windows host, run over the same
// tables that the Windows build runs under Wine.
#include <gtest/gtest.h>

#include "tests/host/forwarding_cases.h"

namespace quorvel::host::forwarding {
namespace {

// Cuts each unit to one char, which is enough for the ASCII paths of the table and serves only the
// failure message.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(ForwardProtocolTest, InstanceNameIsTheFnv1aHashOfThePathInAnyLetterCase) {
    for (const cases::HashCase& c : cases::hashCases()) {
        EXPECT_EQ(instanceHash(c.path), c.hash) << narrow(c.path);
    }
    // The name ends in the path's hash written in decimal, the same number that the hash table
    // lists for this path.
    EXPECT_EQ(instanceName(u"C:\\Apps\\Reader\\reader.exe"), u"PDFQUORVEL.Reader.B68153E8.4676148416211418888");
    EXPECT_NE(instanceHash(u"C:\\a\\tovrin_pdf.exe"), instanceHash(u"C:\\b\\tovrin_pdf.exe"))
        << "two installed copies run their own instances";
}

TEST(ForwardProtocolTest, PayloadSplitsIntoItsTextsOrIsRefusedWhole) {
    // An empty list and no list are different results: one NUL unit gives zero texts, while a
    // malformed payload gives nullopt.
    for (const cases::SplitCase& c : cases::splitCases()) {
        EXPECT_EQ(splitPayload(c.payload.data(), c.payload.size()), c.texts) << c.what;
    }
    // A null pointer is refused even with a size that claims two bytes.
    EXPECT_EQ(splitPayload(nullptr, 2), std::nullopt);
}

TEST(ForwardProtocolTest, EncodedPayloadSplitsBackIntoTheSamePaths) {
    const std::vector<std::u16string> paths = {u"C:\\a.pdf", u"D:\\b.pdf"};
    const std::vector<std::uint8_t> payload = encodePayload(paths);
    // Each path has 8 units and a NUL, and one more NUL ends the list: 2 × (9 + 9 + 1) = 38 bytes.
    // encodedBytes() must give the same number without building the payload.
    EXPECT_EQ(payload.size(), 38u);
    EXPECT_EQ(payload.size(), encodedBytes(paths));
    EXPECT_EQ(splitPayload(payload.data(), payload.size()), paths);
    EXPECT_EQ(encodePayload({}), (std::vector<std::uint8_t>{0, 0}));
}

TEST(ForwardProtocolTest, ForwardedTextsAreTakenOnlyWhenEveryOneIsAFile) {
    for (const cases::AcceptCase& c : cases::acceptCases()) {
        // One bad text refuses the whole message: with a.pdf, gone.pdf and b.pdf, the two existing
        // files are not taken either.
        EXPECT_EQ(acceptForwardedTexts(c.texts, cases::fakeFileSystem()), c.paths) << c.what;
    }
}

TEST(ForwardProtocolTest, StartForwardsItsPdfArgumentsWithinTheLimitsOfOneMessage) {
    for (const cases::CollectCase& c : cases::collectCases()) {
        // Unlike forwarded texts, bad arguments and duplicates are skipped here one by one and the
        // rest is kept in order.
        EXPECT_EQ(collectPdfPaths(c.arguments, c.normalize), c.paths) << c.what;
    }
}

// What does not fit in a start's list is kept aside, so that the start can name it.
TEST(ForwardProtocolTest, StartKeepsAsideThePathsPastTheLimitsOfOneMessage) {
    // kept counts arguments from the front, which works because the first ones of each row are
    // distinct PDF names.
    struct Case {
        const char* what;
        cases::Texts arguments;
        std::size_t kept;
        cases::Texts leftOut;
    };
    cases::Texts forty;
    for (int i = 0; i < 40; ++i) forty.push_back(cases::numberedName(i));
    // Index 33 lies past the 32 that fit, so its lower-case copy repeats a path already set aside,
    // whereas forty[0] repeats one in the list. Neither may appear among the paths left out.
    std::u16string lowerCase = forty[33];
    for (char16_t& unit : lowerCase) unit = lowerAscii(unit);
    cases::Texts withRepeats = forty;
    withRepeats.insert(withRepeats.end(), {forty[0], lowerCase, forty[35], u"notes.txt", u""});
    // Three paths of 10,000 units fill 60,008 bytes; the fourth passes 65,536, and the
    // short one after it would fit but comes after the list ended.
    cases::Texts large;
    for (int i = 0; i < 4; ++i) large.push_back(cases::numberedName(i, 10000));
    large.push_back(cases::numberedName(5));
    const std::vector<Case> table = {
        {"40 paths: the first 32 kept, 8 aside", forty, 32, cases::Texts(forty.begin() + 32, forty.end())},
        {"each aside once, none that is in the list, no argument that is no PDF", withRepeats, 32,
         cases::Texts(forty.begin() + 32, forty.end())},
        {"past 65,536 bytes", large, 3, {large[3], large[4]}},
        {"32 paths leave nothing aside", cases::Texts(forty.begin(), forty.begin() + 32), 32, {}},
    };
    for (const Case& c : table) {
        const CollectedPaths collected = collectPdfPathsAndLeftOut(c.arguments, cases::everyPdfName());
        EXPECT_EQ(collected.paths, cases::Texts(c.arguments.begin(), c.arguments.begin() + c.kept)) << c.what;
        // Both functions must end the list at the same path, or a start could name a path as left
        // out that it did forward.
        EXPECT_EQ(collected.paths, collectPdfPaths(c.arguments, cases::everyPdfName())) << c.what;
        // Compared by count first: paths of 10,000 units are long to read.
        EXPECT_EQ(collected.leftOut.size(), c.leftOut.size()) << c.what;
        EXPECT_TRUE(collected.leftOut == c.leftOut) << c.what;
    }
}

TEST(ForwardProtocolTest, PathArgumentChecksWithoutTheFileSystem) {
    EXPECT_TRUE(isPdfPathArgument(u"x.PdF"));
    // 32,763 units and the 4 of ".pdf" make 32,767, the longest path accepted.
    EXPECT_TRUE(isPdfPathArgument(std::u16string(32763, u'a') + u".pdf"));
    EXPECT_FALSE(isPdfPathArgument(std::u16string(32764, u'a') + u".pdf")) << "32,768 units";
    // Shorter than the extension itself, so the length has to be checked before the last four
    // units are compared.
    EXPECT_FALSE(isPdfPathArgument(u".pd"));
    EXPECT_FALSE(isPdfPathArgument(u""));
    // The explicit count of 7 keeps the NUL and what follows it; without it the string would end
    // after "a".
    EXPECT_FALSE(isPdfPathArgument(std::u16string(u"a\0b.pdf", 7)));
    EXPECT_FALSE(isPdfPathArgument(u"a.pdf.txt"));
    // What the desktop host checks of any argument before it looks at the file.
    EXPECT_TRUE(isPathArgument(u"scan_0001"));
    EXPECT_TRUE(isPathArgument(std::u16string(32767, u'a')));
    EXPECT_FALSE(isPathArgument(std::u16string(32768, u'a')));
    EXPECT_FALSE(isPathArgument(u""));
    EXPECT_FALSE(isPathArgument(std::u16string(u"scan\0", 5)));
    EXPECT_TRUE(hasPdfName(u"x.PdF"));
    EXPECT_FALSE(hasPdfName(u"scan_0001"));
}

TEST(ForwardProtocolTest, QueueTakesAMessageWholeWithinItsLimits) {
    for (const cases::QueueCase& c : cases::queueCases()) {
        // pathsOf() repeats one identical path, so the answer rests on count and size, not on
        // duplicates. The size is that of a single list: 2 × (units + one NUL per path + 1), so
        // one unit more than 262,144 bytes makes 262,146 and is refused.
        EXPECT_EQ(pendingQueueAccepts(cases::pathsOf(c.queued, c.queuedLength), cases::pathsOf(c.added, c.addedLength)),
                  c.accepted)
            << c.what;
    }
}

}  // namespace
}  // namespace quorvel::host::forwarding
