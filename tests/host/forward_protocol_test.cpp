// The forwarding rules shared by the desktop and the Windows host, run over the same
// tables that the Windows build runs under Wine.
#include <gtest/gtest.h>

#include "tests/host/forwarding_cases.h"

namespace quorvel::host::forwarding {
namespace {

std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(ForwardProtocolTest, InstanceNameIsTheFnv1aHashOfThePathInAnyLetterCase) {
    for (const cases::HashCase& c : cases::hashCases()) {
        EXPECT_EQ(instanceHash(c.path), c.hash) << narrow(c.path);
    }
    EXPECT_EQ(instanceName(u"C:\\Apps\\Reader\\reader.exe"), u"PDFQUORVEL.Reader.B68153E8.4676148416211418888");
    EXPECT_NE(instanceHash(u"C:\\a\\tovrin_pdf.exe"), instanceHash(u"C:\\b\\tovrin_pdf.exe"))
        << "two installed copies run their own instances";
}

TEST(ForwardProtocolTest, PayloadSplitsIntoItsTextsOrIsRefusedWhole) {
    for (const cases::SplitCase& c : cases::splitCases()) {
        EXPECT_EQ(splitPayload(c.payload.data(), c.payload.size()), c.texts) << c.what;
    }
    EXPECT_EQ(splitPayload(nullptr, 2), std::nullopt);
}

TEST(ForwardProtocolTest, EncodedPayloadSplitsBackIntoTheSamePaths) {
    const std::vector<std::u16string> paths = {u"C:\\a.pdf", u"D:\\b.pdf"};
    const std::vector<std::uint8_t> payload = encodePayload(paths);
    EXPECT_EQ(payload.size(), 38u);
    EXPECT_EQ(payload.size(), encodedBytes(paths));
    EXPECT_EQ(splitPayload(payload.data(), payload.size()), paths);
    EXPECT_EQ(encodePayload({}), (std::vector<std::uint8_t>{0, 0}));
}

TEST(ForwardProtocolTest, ForwardedTextsAreTakenOnlyWhenEveryOneIsAFile) {
    for (const cases::AcceptCase& c : cases::acceptCases()) {
        EXPECT_EQ(acceptForwardedTexts(c.texts, cases::fakeFileSystem()), c.paths) << c.what;
    }
}

TEST(ForwardProtocolTest, StartForwardsItsPdfArgumentsWithinTheLimitsOfOneMessage) {
    for (const cases::CollectCase& c : cases::collectCases()) {
        EXPECT_EQ(collectPdfPaths(c.arguments, c.normalize), c.paths) << c.what;
    }
}

TEST(ForwardProtocolTest, PathArgumentChecksWithoutTheFileSystem) {
    EXPECT_TRUE(isPdfPathArgument(u"x.PdF"));
    EXPECT_TRUE(isPdfPathArgument(std::u16string(32763, u'a') + u".pdf"));
    EXPECT_FALSE(isPdfPathArgument(std::u16string(32764, u'a') + u".pdf")) << "32,768 units";
    EXPECT_FALSE(isPdfPathArgument(u".pd"));
    EXPECT_FALSE(isPdfPathArgument(u""));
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
        EXPECT_EQ(pendingQueueAccepts(cases::pathsOf(c.queued, c.queuedLength), cases::pathsOf(c.added, c.addedLength)),
                  c.accepted)
            << c.what;
    }
}

}  // namespace
}  // namespace quorvel::host::forwarding
