/*
 * Builds PDF files from objects in memory and checks the bytes written, in the classic form with a
 * cross-reference table and trailer and in the compressed form with object streams and a
 * cross-reference stream. Objects are added to a CosDocumentBuilder, which hands out their
 * numbers; build then takes the root reference and the options. The result is compared as text,
 * reopened with the library's own reader or passed to qpdf. Expected numbers and offsets follow
 * from the order in which objects were added.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>
#include <string>

#include "../support/cos_compare.h"
#include "pdf_objects/builder.h"
#include "pdf_objects/document.h"
#include "tests/tools/probe_runner.h"

using namespace pdf;

namespace {

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Upper-case hex, high half of the byte first, matches the way the builder writes /ID; a
// lower-case table would make the trailer comparisons fail.
std::string md5Hex(std::string_view data) {
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

CosBuildOptions compressed(std::string version = "1.7") {
    CosBuildOptions options;
    options.objectStreams = true;
    options.version = std::move(version);
    return options;
}

std::string qpdfProblems(const Bytes& bytes, const std::string& name) {
    const std::string path = tempPath(name);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // qpdf opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    ProbeRun run = runCommand("qpdf --check " + path + " 2>&1");
    // An empty result means that qpdf exited with 0; otherwise its output, with the error stream
    // merged in, is what the failed comparison shows.
    return run.exitCode == 0 ? "" : run.output;
}

// A catalog, a page tree of one page, its content stream, an information
// dictionary: the smallest file a reader shows.
CosReference addSmallDocument(CosDocumentBuilder& builder, CosReference* info = nullptr) {
    // Numbers follow the add calls: catalog 1, page tree 2, content 3, page 4, information 5.
    // Tests spell these numbers out, so a changed order breaks them.
    CosDictionary catalog;
    catalog.set("Type", CosName("Catalog"));
    const CosReference root = builder.add(catalog);
    CosDictionary pages;
    pages.set("Type", CosName("Pages"));
    pages.set("Count", CosInteger{1});
    const CosReference pagesReference = builder.add(pages);
    // This is set after the catalog was added and is still written, because the builder's object
    // shares its contents with this handle. /Kids below depends on the same sharing: the page
    // needs the tree's reference as its /Parent before the tree can list the page.
    catalog.set("Pages", pagesReference);
    const std::string content = "BT /F1 12 Tf 10 10 Td (Built) Tj ET";
    CosDictionary contentDictionary;
    contentDictionary.set("Length", CosInteger{static_cast<std::int64_t>(content.size())});
    const CosReference contentReference = builder.add(CosStream(contentDictionary, SharedBytes(bytesOf(content))));
    CosDictionary page;
    page.set("Type", CosName("Page"));
    page.set("Parent", pagesReference);
    page.set("MediaBox", CosArray(std::vector<CosObject>{CosInteger{0}, CosInteger{0}, CosReal{200.5}, CosInteger{200}}));
    page.set("Contents", contentReference);
    pages.set("Kids", CosArray(std::vector<CosObject>{builder.add(page)}));
    CosDictionary information;
    information.set("Title", CosString(bytesOf("Built file")));
    const CosReference infoReference = builder.add(information);
    if (info) *info = infoReference;
    return root;
}

}  // namespace

TEST(CosDocumentBuilderTest, EmptyClassicFileIsHeaderTableAndTrailer) {
    CosDocumentBuilder builder;
    const std::string built = text(builder.build(CosReference{1, 0}));
    // The header takes 15 bytes, 9 for the version line and 6 for the binary comment, hence
    // startxref 15. No object 1 was added: build writes the /Root it is given all the same.
    const std::string head = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\nxref\n0 1\n0000000000 65535 f \n";
    ASSERT_EQ(built.substr(0, head.size()), head);
    // The hash covers all bytes before the trailer, and both halves of /ID carry it.
    const std::string id = md5Hex(head);
    EXPECT_EQ(built.substr(head.size()),
              "trailer\n<< /Size 1 /Root 1 0 R /ID [<" + id + "> <" + id + ">] >>\nstartxref\n15\n%%EOF\n");
}

TEST(CosDocumentBuilderTest, ClassicFileNumbersObjectsInOrderAndWritesItsVersionAsGiven) {
    CosDocumentBuilder builder;
    CosReference info;
    const CosReference root = addSmallDocument(builder, &info);
    CosBuildOptions options;
    options.info = info;
    // The classic form copies even an empty version into the header, where the compressed form
    // would write 1.7.
    options.version = "";
    const Bytes bytes = builder.build(root, options);
    const std::string built = text(bytes);
    EXPECT_EQ(built.substr(0, 7), "%PDF-\n%");
    EXPECT_NE(built.find("4 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200.5 200] /Contents 3 0 R >>"),
              std::string::npos);
    const std::size_t trailerAt = built.find("trailer\n");
    // The expected text is 49 characters long, so the 32 hex digits of the first identifier start
    // right after it.
    EXPECT_EQ(built.substr(trailerAt, 49), "trailer\n<< /Size 6 /Root 1 0 R /Info 5 0 R /ID [<");
    EXPECT_EQ(built.substr(trailerAt + 49, 32), md5Hex(std::string_view(built).substr(0, trailerAt)));

    auto doc = CosDocument::_open(Bytes(bytes));
    EXPECT_FALSE(doc->recovered());
    EXPECT_EQ(doc->xrefEntries().size(), 6u);
    EXPECT_EQ(text(doc->decodeStreamData(*doc->getObject(3, 0).asStream())), "BT /F1 12 Tf 10 10 Td (Built) Tj ET");
    EXPECT_EQ(doc->resolve(doc->trailer()["Info"]).asDictionary().value()["Title"]->asString()->bytes(),
              bytesOf("Built file"));

    CosBuildOptions usual;
    usual.info = info;
    EXPECT_EQ(qpdfProblems(builder.build(root, usual), "built-classic.pdf"), "");
}

TEST(CosDocumentBuilderTest, EmptyCompressedFileHoldsOnlyItsCrossReferenceStream) {
    CosDocumentBuilder builder;
    const Bytes bytes = builder.build(CosReference{1, 0}, compressed());
    const std::string built = text(bytes);
    EXPECT_EQ(built.substr(0, 23), "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n");
    // The cross-reference stream lists itself: with no other object it takes number 1 at offset
    // 15, and /Size and /Index count it along with the free entry 0.
    EXPECT_NE(built.find("<< /Type /XRef /Size 2 /Root 1 0 R /W [1 4 2] /Index [0 2] /Filter /FlateDecode"),
              std::string::npos);
    EXPECT_NE(built.find("startxref\n15\n%%EOF\n"), std::string::npos);
    // Its /Root names the stream itself, so only the cross-reference data is read.
    const CosXrefChain chain = CosXrefReader(SharedBytes(Bytes(bytes)), 0).read();
    ASSERT_EQ(chain.entries.size(), 2u);
    EXPECT_EQ(chain.entries.find(0)->type, CosXrefEntryType::free);
    EXPECT_EQ(chain.entries.find(1)->offset, 15);
}

TEST(CosDocumentBuilderTest, CompressedFilePacksAtMostOneHundredTwentyEightObjectsPerStream) {
    for (const std::size_t count : {std::size_t{128}, std::size_t{129}}) {
        SCOPED_TRACE(count);
        CosDocumentBuilder builder;
        const CosReference root = addSmallDocument(builder);  // objects 1 to 5, the third a stream
        std::vector<CosObject> values;
        // Four of the five document objects can go into an object stream and the content stream
        // cannot, so 124 or 125 arrays bring the packed total to count.
        for (std::size_t i = 0; values.size() + 4 < count; ++i) {
            values.push_back(CosArray(std::vector<CosObject>{CosInteger{static_cast<std::int64_t>(i)}, CosReal{0.1234567}}));
            builder.add(values.back());
        }
        const CosStream last(CosDictionary(), SharedBytes(bytesOf("tail")));
        // last is const, but the copied dictionary handle shares its entries, so setting /Length
        // on the copy reaches the stream.
        CosDictionary(last.dictionary()).set("Length", CosInteger{4});
        builder.add(last);
        const auto objects = static_cast<std::int64_t>(builder.size());
        const Bytes bytes = builder.build(root, compressed("1.4"));
        const std::string built = text(bytes);
        EXPECT_EQ(built.substr(0, 9), "%PDF-1.5\n");

        auto doc = CosDocument::_open(Bytes(bytes));
        EXPECT_FALSE(doc->recovered());
        const std::int64_t streams = count == 128 ? 1 : 2;
        // With count 128 there are 130 objects, object stream 131 and cross-reference stream 132.
        // With count 129 there are 131 objects, object streams 132 and 133, and cross-reference
        // stream 134.
        const std::int64_t xrefNumber = objects + streams + 1;
        // Dense: every number up to the cross-reference stream's own.
        EXPECT_EQ(static_cast<std::int64_t>(doc->xrefEntries().size()), xrefNumber + 1);
        for (std::int64_t n = 1; n <= xrefNumber; ++n) {
            const std::optional<CosXrefEntry> entry = doc->xrefEntry(n);
            ASSERT_TRUE(entry) << n;
            // A stream cannot sit inside an object stream, so the content stream, the tail stream
            // and those the builder adds are reached by file offset.
            const bool stream = n == 3 || n == objects || n > objects;
            EXPECT_EQ(entry->type, stream ? CosXrefEntryType::inUse : CosXrefEntryType::compressed) << n;
        }
        // The last array comes just before the tail stream and lands in the last object stream;
        // for 129 it is the single member of the second.
        EXPECT_EQ(doc->xrefEntry(objects - 1)->streamNumber, objects + streams);
        EXPECT_NE(built.find(std::to_string(objects + 1) + " 0 obj\n<< /Type /ObjStm /N 128 /First "), std::string::npos);
        if (count == 129) {
            EXPECT_NE(built.find(std::to_string(objects + 2) + " 0 obj\n<< /Type /ObjStm /N 1 /First "), std::string::npos);
        }
        // Streams follow the object streams and keep their builder numbers.
        EXPECT_LT(built.find(std::to_string(objects + streams) + " 0 obj\n<< /Type /ObjStm"), built.find("3 0 obj\n"));
        // Exact reals in object streams.
        EXPECT_EQ(doc->getObject(7, 0).asArray().value()[1].asReal(), 0.1234567);
        EXPECT_EQ(text(doc->decodeStreamData(*doc->getObject(objects, 0).asStream())), "tail");
        EXPECT_EQ(qpdfProblems(bytes, "built-compressed-" + std::to_string(count) + ".pdf"), "");
    }
}

TEST(CosDocumentBuilderTest, CompressedFormRaisesTheVersionToAtLeastOnePointFive) {
    struct Row {
        const char* given;
        const char* written;
    };
    // The parts compare as numbers, so 1.10 stays because 10 is above 5, and 0.9 rises to 1.5.
    // Text that is not two numbers joined by a dot, such as 1.7a, 1 or the empty string, gives
    // 1.7.
    const Row rows[] = {{"1.4", "1.5"}, {"1.0", "1.5"}, {"1.5", "1.5"}, {"1.6", "1.6"}, {"1.10", "1.10"},
                        {"2.0", "2.0"}, {"1.7a", "1.7"}, {"", "1.7"},   {"1", "1.7"},   {"0.9", "1.5"}};
    for (const Row& row : rows) {
        const std::string built = text(CosDocumentBuilder().build(CosReference{1, 0}, compressed(row.given)));
        EXPECT_EQ(built.substr(0, built.find('\n')), std::string("%PDF-") + row.written) << row.given;
    }
}

TEST(CosDocumentBuilderTest, IdentifierFollowsEveryByteBeforeIt) {
    auto idOf = [](const Bytes& bytes) {
        auto doc = CosDocument::_open(Bytes(bytes));
        auto id = doc->resolve(doc->trailer()["ID"]).asArray().value();
        EXPECT_EQ(id[0].asString()->bytes(), id[1].asString()->bytes());
        EXPECT_TRUE(id[0].asString()->isHex());
        return id[0].asString()->bytes();
    };
    for (bool objectStreams : {false, true}) {
        CosBuildOptions options;
        options.objectStreams = objectStreams;
        CosDocumentBuilder a, b;
        // Both strings have four bytes, so the offsets in the classic files agree and one letter
        // of the object separates the identifiers.
        a.add(CosString(bytesOf("same")));
        b.add(CosString(bytesOf("sane")));
        EXPECT_NE(idOf(a.build(CosReference{1, 0}, options)), idOf(b.build(CosReference{1, 0}, options)));
        // Building the same objects twice gives the same identifier, so no clock or random value
        // may enter it.
        EXPECT_EQ(idOf(a.build(CosReference{1, 0}, options)), idOf(a.build(CosReference{1, 0}, options)));
    }
}

namespace {

// Objects of one kind share an object stream when grouping is asked for, under
// consecutive numbers; the file still reads back object for object.
TEST(CosDocumentBuilder, GroupsObjectStreamsByKind) {
    CosDocumentBuilder builder;
    const CosReference root = addSmallDocument(builder);
    // Links and destinations interleaved, as a depth-first copy meets them.
    CosArray links, destinations;
    // The small document uses numbers 1 to 5, so links are added as 6, 8, 10 and so on, and
    // destinations as 7, 9, 11. Without grouping, neither kind would have consecutive numbers.
    for (int i = 0; i < 300; ++i) {
        CosDictionary link;
        link.set("Type", CosName("Annot"));
        link.set("Subtype", CosName("Link"));
        link.set("Rect", CosArray({CosInteger{i}, CosInteger{0}, CosInteger{i + 10}, CosInteger{10}}));
        links.push(builder.add(link));
        destinations.push(builder.add(CosArray({CosObject(root), CosName("XYZ"), CosInteger{i}})));
    }
    // The information dictionary lists both, to find them again under their new numbers.
    CosDictionary index;
    index.set("Links", links);
    index.set("Dests", destinations);
    CosBuildOptions options = compressed();
    // This dictionary takes the place of the small document's own as /Info. Its references are
    // renumbered with the rest, which makes it the way back to the moved objects.
    options.info = builder.add(index);
    options.groupObjectStreamsByKind = true;
    const Bytes bytes = builder.build(root, options);
    EXPECT_EQ(qpdfProblems(bytes, "grouped.pdf"), "");

    auto document = CosDocument::_open(bytes);
    const auto placeOf = [&](std::int64_t number) {
        const std::optional<CosXrefEntry> entry = document->xrefEntry(number);
        EXPECT_TRUE(entry && entry->type == CosXrefEntryType::compressed);
        return entry ? std::pair(entry->streamNumber, entry->indexInStream) : std::pair<std::int64_t, std::int64_t>();
    };
    const CosDictionary written = *document->resolve(document->trailer()["Info"]).asDictionary();
    for (const char* key : {"Links", "Dests"}) {
        SCOPED_TRACE(key);
        const CosArray kind = *written[key]->asArray();
        ASSERT_EQ(kind.size(), 300u);
        const std::int64_t firstNumber = kind[0].asReference()->objectNumber;
        // The first object of a kind fixes the stream and the position from which the others are
        // measured. All 300 must lie in that one stream, so the limit of 128 seen without grouping
        // does not hold here.
        const auto [stream, first] = placeOf(firstNumber);
        for (std::size_t i = 0; i < kind.size(); ++i) {
            const std::int64_t number = kind[i].asReference()->objectNumber;
            EXPECT_EQ(number, firstNumber + static_cast<std::int64_t>(i));
            EXPECT_EQ(placeOf(number), std::pair(stream, first + static_cast<std::int64_t>(i)));
        }
    }
    // Contents must have moved along with the numbers: link 7 was built with the rectangle 7 0 17
    // 10, and destination 9 with 9 as its third element.
    const CosDictionary link = *document->resolve((*written["Links"]->asArray())[7]).asDictionary();
    EXPECT_EQ(link["Rect"]->toString(), "[7 0 17 10]");
    const CosArray destination = *document->resolve((*written["Dests"]->asArray())[9]).asArray();
    EXPECT_EQ(*destination[2].asInteger(), 9);
    // References inside moved objects follow the renumbering.
    EXPECT_EQ(document->resolve(destination[0]).identity(), document->catalog().identity());
}

}  // namespace
