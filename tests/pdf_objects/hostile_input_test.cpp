// Damaged and crafted files whose cost must stay in proportion to their size,
// and whose odd numbers must neither overflow nor stop an edit.
#include <gtest/gtest.h>

#include <string>

#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/updater.h"
#include "pdf_objects/xref.h"
#include "test_pdf.h"

using namespace pdf;
using testpdf::Object;

namespace {

using testpdf::open;

using testpdf::deflate;

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The bytes of every string and stream among the objects the document lists.
std::size_t loadedBytes(CosDocument& doc) {
    std::size_t total = 0;
    for (const auto& [number, entry] : doc.xrefEntries().inOrder().toVector()) {
        const CosObject object = doc.getObject(number, entry.generation);
        if (auto string = object.asString()) total += string->bytes().size();
        if (auto stream = object.asStream()) total += stream->data().size();
    }
    return total;
}

// Objects without a cross-reference table, each opening a value that only the
// end of the file closes: every parse would read the rest of the file.
std::string objectsRunningToTheEnd(int count, const std::string& opening, const std::string& closing) {
    std::string text = "%PDF-1.4\n";
    for (int i = 1; i <= count; ++i) text += std::to_string(i) + " 0 obj\n" + opening + " some data\nendobj\n";
    for (int i = 0; i < count; ++i) text += closing;
    return text + "\n";
}

}  // namespace

// A file of 40,000 such objects took a minute to open: each stream's search for
// "endstream" read the rest of the file, and each found the last one.
TEST(DamagedFileCost, StreamsWithoutEndstreamCostNoMoreThanTheFile) {
    const std::string file = objectsRunningToTheEnd(1500, "<< /Length 999999 >>\nstream\n", "") + "endstream\n";
    auto doc = open(file);
    ASSERT_TRUE(doc->recovered());
    EXPECT_LE(loadedBytes(*doc), 2 * file.size());
    // The last stream, whose "endstream" follows it, reads as it should.
    EXPECT_EQ(doc->getObject(1500, 0).asStream()->data().view().asText(), " some data\nendobj\n");
}

// The limit at the next header must not cut real objects short: text that only
// looks like a header, inside a string or a stream, is read through.
TEST(DamagedFileCost, ObjectsHoldingHeaderLikeTextStillReadWhole) {
    const std::string file = "%PDF-1.4\n1 0 obj\n(see 7 0 obj here)\nendobj\n"
                             "3 0 obj\n<< /Length 5 >>\nstream\nq 8 0 obj Q\nendstream\nendobj\n"
                             "4 0 obj\n" + testpdf::stream("", "q 9 0 obj Q") + "\nendobj\n"
                             "2 0 obj\n<< /Type /Catalog >>\nendobj\n";
    auto doc = open(file);
    ASSERT_TRUE(doc->recovered());
    EXPECT_EQ(doc->getObject(1, 0).asString()->bytes(), bytesOf("see 7 0 obj here"));
    // A wrong /Length: the data runs to "endstream", past the lookalike header.
    EXPECT_EQ(doc->getObject(3, 0).asStream()->data().view().asText(), "q 8 0 obj Q");
    EXPECT_EQ(doc->getObject(4, 0).asStream()->data().view().asText(), "q 9 0 obj Q");
    EXPECT_EQ(doc->catalog().typeName(), "Catalog");
}

// An 8 KB stream claimed 8.4 million entries; chained by /Prev the sections
// took 1.5 GB. Entries are bounded by what the file could hold.
TEST(CrossReferenceCost, EntriesAreBoundedByTheFilesSize) {
    const std::string objects = "%PDF-1.5\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                                "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    // Rows of /W [1 4 0]: objects 1 and 2 where they are, every later number free.
    auto row = [](int type, std::uint32_t offset) {
        std::string out(1, static_cast<char>(type));
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((offset >> shift) & 0xFF);
        return out;
    };
    const std::string rowsOfObjects = row(0, 0) + row(1, 9) + row(1, static_cast<std::uint32_t>(objects.find("2 0 obj")));
    auto amplified = [&](int sections, int size) {
        std::string text = objects;
        std::int64_t previous = -1;
        const std::string rows = deflate(rowsOfObjects + std::string(static_cast<std::size_t>(size - 3) * 5, '\0'));
        for (int i = 0; i < sections; ++i) {
            const auto at = static_cast<std::int64_t>(text.size());
            text += std::to_string(10 + i) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) +
                    " /W [1 4 0] /Root 1 0 R /Filter /FlateDecode" +
                    (previous >= 0 ? " /Prev " + std::to_string(previous) : std::string()) + " /Length " +
                    std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
            previous = at;
        }
        return text + "startxref\n" + std::to_string(previous) + "\n%%EOF\n";
    };
    for (int sections : {1, 10}) {
        const std::string file = amplified(sections, 500000);
        auto doc = open(file);
        EXPECT_LE(doc->xrefEntries().size(), file.size()) << sections;
        EXPECT_EQ(doc->catalog().typeName(), "Catalog") << sections;
    }
}

TEST(CrossReferenceCost, InUseOffsetsPastTheEndAreIgnored) {
    std::vector<Object> objects = testpdf::minimalObjects();
    objects.push_back({3, "(kept)"});
    testpdf::Built built = testpdf::classic(objects, "/Root 1 0 R");
    // A newer section puts object 3 past the end of the file: the older entry stands.
    const std::size_t sectionAt = built.text.size();
    built.text += "xref\n3 1\n0099999999 00000 n \ntrailer\n<< /Size 4 /Root 1 0 R /Prev " +
                  std::to_string(built.xrefOffset) + " >>\nstartxref\n" + std::to_string(sectionAt) + "\n%%EOF\n";
    auto doc = open(built.text);
    EXPECT_FALSE(doc->recovered());
    EXPECT_EQ(doc->xrefEntry(3)->offset, built.offsets[3]);
    EXPECT_EQ(doc->getObject(3, 0).asString()->bytes(), bytesOf("kept"));
}

// With junk before the header, offsets near 2^63 overflowed when the header's
// position was added (undefined behaviour); they are out of range, and the
// file is rebuilt by scanning.
TEST(CrossReferenceCost, OffsetsNearTheLimitAreOutOfRange) {
    const std::string huge = "9223372036854775807";
    const std::string junk = "junk\n";
    testpdf::Built built = testpdf::classic(testpdf::minimalObjects(), "/Root 1 0 R", junk);
    auto withStartxref = [&](const std::string& value) {
        std::string text = built.text;
        const std::size_t at = text.rfind("startxref\n") + 10;
        return text.replace(at, text.find('\n', at) - at, value);
    };
    auto withTrailerEntry = [&](const std::string& entry) {
        std::string text = built.text;
        return text.replace(text.find("/Root 1 0 R"), 11, "/Root 1 0 R " + entry);
    };
    // A cross-reference stream with eight-byte offsets, object 1's near 2^63.
    auto row = [](int type, std::uint64_t offset) {
        std::string out(1, static_cast<char>(type));
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((offset >> shift) & 0xFF);
        return out;
    };
    std::string hugeRow = junk + "%PDF-1.5\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    const std::size_t pagesAt = hugeRow.size() - junk.size();
    hugeRow += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    const std::size_t xrefAt = hugeRow.size() - junk.size();
    const std::string rows = row(0, 0) + row(1, 0x7FFFFFFFFFFFFFFEull) + row(1, pagesAt);
    hugeRow += "3 0 obj\n" + testpdf::stream("/Type /XRef /Size 3 /W [1 8 0] /Root 1 0 R", rows) +
               "\nendobj\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";

    for (const std::string& file : {withStartxref(huge), withTrailerEntry("/Prev " + huge),
                                    withTrailerEntry("/XRefStm " + huge), hugeRow}) {
        auto doc = open(file);
        EXPECT_EQ(doc->catalog().typeName(), "Catalog");
    }
}

// Values of the file, not mistakes of the caller: a generation no file may hold
// made every save throw, and one stray header numbered past the largest number
// made every new object fail.
TEST(DamagedFileEditing, OddGenerationsAreWrittenUnderAValidOne) {
    for (const std::string generation : {"100000", "-5"}) {
        std::vector<Object> objects = testpdf::minimalObjects();
        objects.push_back({3, "<< /Title (old) >>"});
        testpdf::Built built = testpdf::classic(objects, "/Root 1 0 R /Info 3 0 R");
        // The third in-use entry is object 3's; its generation field becomes the odd value.
        std::size_t at = built.text.find("xref");
        for (int i = 0; i < 3; ++i) at = built.text.find(" n ", at + 1);
        built.text.replace(at - 5, 5, std::string(5 - std::min<std::size_t>(5, generation.size()), ' ') + generation);
        auto doc = open(built.text);
        ASSERT_FALSE(doc->recovered()) << generation;
        CosIncrementalUpdater updater(*doc);
        CosDictionary info = *doc->resolve(doc->trailer()["Info"]).asDictionary();
        info.set("Title", CosString(bytesOf("new")));
        updater.markChanged(info);
        const Bytes saved = updater.save();
        EXPECT_NE(text(saved).find("3 0 obj\n<< /Title (new) >>"), std::string::npos) << generation;
        auto reopened = CosDocument::_open(Bytes(saved));
        EXPECT_FALSE(reopened->recovered()) << generation;
        auto title = (*reopened->resolve(reopened->trailer()["Info"]).asDictionary())["Title"];
        ASSERT_TRUE(title) << generation;
        EXPECT_EQ(*title, CosObject(CosString(bytesOf("new")))) << generation;
    }
}

TEST(DamagedFileEditing, AStrayHeaderPastTheLargestNumberLeavesTheFileEditable) {
    const std::string file = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                             "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
                             "9000000 0 obj\n<< /Stray true >>\nendobj\n";
    auto doc = open(file);
    ASSERT_TRUE(doc->recovered());
    CosIncrementalUpdater updater(*doc);
    EXPECT_EQ(updater.addObject(CosInteger{7}), (CosReference{3, 0}));
    // The stray object itself cannot be written under its number: a data failure.
    EXPECT_THROW(updater.markChanged(doc->getObject(9000000, 0)), CosFormatException);
    auto reopened = CosDocument::_open(updater.save());
    EXPECT_FALSE(reopened->recovered());
    EXPECT_EQ(reopened->getObject(3, 0), CosObject(CosInteger{7}));
    EXPECT_EQ(reopened->catalog().typeName(), "Catalog");
}
