/*
 * Runs small PDFs, built in memory as text, through CosCompactor, then opens the resulting bytes
 * as a new document and checks what arrived there. The helpers build stream bodies and deflated
 * data, run the compactor, and hand a result to the qpdf tool for an independent check. Expected
 * object numbers follow from a walk that starts at /Root and takes /Info last, so reordering the
 * entries of a test's objects can change the numbers it must expect. The final test covers input
 * that the compactor refuses with an exception.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "crypto/encrypted_fixtures.h"
#include "pdf_objects/compactor.h"
#include "pdf_objects/document.h"
#include "pdf_objects/updater.h"
#include "test_pdf.h"
#include "tests/tools/probe_runner.h"

using namespace pdf;
using testpdf::Object;

namespace {

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

using testpdf::open;

// The document is destroyed on return while callers go on reading the result, so the result must
// not refer back into the document.
CosCompactionResult compact(const std::string& pdfText, bool recompress) {
    auto doc = open(pdfText);
    return CosCompactor(*doc, {recompress}).run();
}

// Returns an empty string when qpdf exits with 0 and its output otherwise, so a failed comparison
// shows the complaint itself. The 2>&1 folds the error stream into that output.
std::string qpdfProblems(const Bytes& bytes, const std::string& name) {
    const std::string path = tempPath(name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before qpdf opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    ProbeRun run = runCommand("qpdf --check " + path + " 2>&1");
    return run.exitCode == 0 ? "" : run.output;
}

// Level 0 only stores the data, so the result is a little longer than the input; level 9 packs it
// as tightly as zlib can.
std::string zlibAt(const std::string& data, int level) {
    // compressBound gives the largest size the output can need. compress2 then overwrites size
    // with the length really used, and the resize below cuts the string to it.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(),
              level);
    out.resize(size);
    return out;
}

// /Length counts the data alone; the line break before endstream is not part of it.
std::string stream(const std::string& entries, const std::string& data) {
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

CosDictionary dictionaryAt(CosDocument& doc, const CosObject& value) {
    // value() throws when the resolved object is no dictionary, so a wrong type ends the test here
    // instead of being read as one.
    return doc.resolve(value).asDictionary().value();
}

}  // namespace

TEST(CosCompactorTest, KeepsOnlyReachableObjectsNumberedInWalkOrder) {
    const std::vector<Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R"
            " /Resources << /Font << /F1 5 0 R >> >> >>"},
        {4, stream("", "BT /F1 9 Tf (old) Tj ET")},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {6, "<< /Unreachable true >>"},
        {8, "<< /Title (Compacted) >>"},
    };
    auto doc = open(testpdf::classic(objects, "/Root 1 0 R /Info 8 0 R").text);
    // A later revision replaces the content and adds another unreachable object.
    CosIncrementalUpdater updater(*doc);
    const std::string content = "BT /F1 9 Tf (new) Tj ET";
    CosDictionary contentDictionary;
    contentDictionary.set("Length", CosInteger{static_cast<std::int64_t>(content.size())});
    updater.replaceObject(4, CosStream(contentDictionary, SharedBytes(bytesOf(content))));
    // The highest number in the file is 8, so this string becomes object 9. Nothing refers to it,
    // yet it counts among the original objects, as does the unused number 7.
    updater.addObject(CosString(bytesOf("orphan")));
    auto revised = CosDocument::_open(updater.save());

    const CosCompactionResult result = CosCompactor(*revised, {}).run();
    EXPECT_EQ(result.originalObjectCount, 10);  // 0 to 9
    EXPECT_EQ(result.copiedObjectCount, 6);
    EXPECT_EQ(result.recompressedStreamCount, 0);

    // Opens a copy, because result.bytes is needed again for the qpdf check at the end.
    auto compacted = CosDocument::_open(Bytes(result.bytes));
    EXPECT_FALSE(compacted->recovered());
    // Six objects, one object stream, the cross-reference stream and entry 0.
    EXPECT_EQ(compacted->xrefEntries().size(), 9u);
    // The walk numbers the catalog 1, the page tree 2, the page 3, its content 4 and the font 5.
    // The information dictionary comes after all of these, so 8 becomes 6.
    EXPECT_EQ(compacted->trailer()["Root"]->asReference(), (CosReference{1, 0}));
    EXPECT_EQ(compacted->trailer()["Info"]->asReference(), (CosReference{6, 0}));
    const CosDictionary page = compacted->getObject(3, 0).asDictionary().value();
    EXPECT_EQ(page["Parent"]->asReference(), (CosReference{2, 0}));
    EXPECT_EQ(page["Contents"]->asReference(), (CosReference{4, 0}));
    EXPECT_EQ(text(compacted->decodeStreamData(*compacted->getObject(4, 0).asStream())), content);
    const CosDictionary font = dictionaryAt(*compacted, *dictionaryAt(*compacted, *page["Resources"])["Font"]);
    EXPECT_EQ(font["F1"]->asReference(), (CosReference{5, 0}));
    EXPECT_EQ(compacted->version(), "1.7");
    EXPECT_EQ(qpdfProblems(result.bytes, "compacted.pdf"), "");
}

TEST(CosCompactorTest, ReferencedNumbersAreInlinedAndLengthsWrittenAfresh) {
    std::vector<Object> objects = testpdf::minimalObjects();
    // /Missing points to an object that does not exist, and /Version to one that holds just a
    // name.
    objects[0].body = "<< /Type /Catalog /Pages 2 0 R /Extra 3 0 R /Missing 9 0 R /Version 6 0 R >>";
    objects.push_back({3, "<< /Length 4 0 R /Count 5 0 R >>\nstream\nabcdef\nendstream"});
    objects.push_back({4, "6"});
    objects.push_back({5, "42"});
    objects.push_back({6, "/1.7"});
    const CosCompactionResult result = compact(testpdf::classic(objects, "/Root 1 0 R").text, false);
    // Catalog, page tree and stream. Objects 4, 5 and 6 hold a bare number or name, so their
    // values go where the references stood and they get no object of their own.
    EXPECT_EQ(result.copiedObjectCount, 3);
    auto compacted = CosDocument::_open(Bytes(result.bytes));
    const CosDictionary catalog = compacted->catalog();
    // The dangling reference is written as null; the key itself stays in the dictionary.
    EXPECT_TRUE(catalog["Missing"]->isNull());
    EXPECT_EQ(catalog["Version"]->asName()->name(), "1.7");
    const CosStream extra = compacted->resolve(catalog["Extra"]).asStream().value();
    EXPECT_EQ(extra.dictionary()["Count"]->asInteger(), 42);
    // /Length comes last, as the data's length.
    EXPECT_EQ(extra.dictionary().entries().back().first.name(), "Length");
    EXPECT_EQ(extra.dictionary()["Length"]->asInteger(), 6);
    EXPECT_EQ(text(extra.data().toBytes()), "abcdef");
}

TEST(CosCompactorTest, RecompressionReplacesOnlyStreamsItCanShortenSafely) {
    const std::string repetitive(2000, 'A');
    const std::string flateStored = zlibAt(repetitive, 0);
    const std::string flateBest = zlibAt(repetitive, 9);
    // A complete deflate stream of nothing, followed by 20 stray bytes. Deflating its empty result
    // again would be shorter, so size alone would speak for replacing it; the row expects it to be
    // kept.
    const std::string emptyWithTail = zlibAt("", 9) + std::string(20, 'x');
    struct Row {
        const char* tag;
        std::string entries;
        std::string data;
        // Holds for the recompressing run; without recompression no stream may change.
        bool replaced;
        std::string decoded;  // empty: not decoded by the check
        // Compared only where the stream was replaced. Otherwise the copy must show the same
        // filter as the source.
        std::string filterAfter;
    };
    // A stream is replaced when its data is unfiltered or has Flate as its single filter, inflates
    // completely to something, and gets shorter. In "other", the byte 0x7F announces 128 literal
    // bytes and 0x80 ends the data, so it is well formed and repetitive, but its filter is not one
    // that gets recompressed.
    const std::vector<Row> rows = {
        {"plain", "/DecodeParms << /Predictor 1 >> /DP 5", repetitive, true, repetitive, "/FlateDecode"},
        {"tiny", "", "xyz", false, "xyz", ""},
        {"stored", "/Filter /FlateDecode /DecodeParms << /Predictor 1 >>", flateStored, true, repetitive,
         "/FlateDecode"},
        {"one", "/Filter [/Fl]", flateStored, true, repetitive, "[/Fl]"},
        {"best", "/Filter /FlateDecode", flateBest, false, repetitive, "/FlateDecode"},
        // Truncated: what inflates is not all there was; readers may still get more.
        {"truncated", "/Filter /FlateDecode", flateStored.substr(0, flateStored.size() / 2), false, "", "/FlateDecode"},
        {"corrupt", "/Filter /FlateDecode", "\x78\x9c\xff\xff\xff\xff garbage", false, "", "/FlateDecode"},
        {"empty", "/Filter /FlateDecode", emptyWithTail, false, "", "/FlateDecode"},
        {"two", "/Filter [/ASCIIHexDecode /FlateDecode]", "", false, "", "[/ASCIIHexDecode /FlateDecode]"},
        {"other", "/Filter /RunLengthDecode", std::string("\x7F") + std::string(128, 'A') + "\x80", false, "",
         "/RunLengthDecode"},
    };
    std::vector<Object> objects = testpdf::minimalObjects();
    std::string kids;
    // Objects 1 and 2 are the minimal catalog and page tree, so row i becomes object 3 + i. The
    // lookup in the source document below relies on this.
    std::int64_t number = 3;
    for (const Row& row : rows) {
        std::string data = row.data;
        // The table leaves this row's data empty because it is derived here: each deflated byte
        // becomes two hex digits, so 0x78 gives "78", and > marks the end of the hex data.
        if (std::string(row.tag) == "two") {
            static const char* digits = "0123456789ABCDEF";
            for (unsigned char c : flateStored) data += std::string{digits[c >> 4], digits[c & 15]};
            data += '>';
        }
        objects.push_back({number, stream("/Tag /" + std::string(row.tag) + " " + row.entries, data)});
        kids += std::to_string(number++) + " 0 R ";
    }
    objects[0].body = "<< /Type /Catalog /Pages 2 0 R /Streams [" + kids + "] >>";
    const std::string file = testpdf::classic(objects, "/Root 1 0 R").text;

    // Both runs use the same file, so the first shows that plain compaction leaves all stream data
    // untouched and counts no recompressed stream.
    for (const bool recompress : {false, true}) {
        SCOPED_TRACE(recompress ? "recompress" : "keep");
        auto source = open(file);
        const CosCompactionResult result = CosCompactor(*source, {recompress}).run();
        std::int64_t expectedCount = 0;
        auto compacted = CosDocument::_open(Bytes(result.bytes));
        const CosArray streams = compacted->resolve(compacted->catalog()["Streams"]).asArray().value();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            SCOPED_TRACE(row.tag);
            const CosStream copy = compacted->resolve(streams[i]).asStream().value();
            const CosStream original = source->getObject(static_cast<std::int64_t>(3 + i), 0).asStream().value();
            const bool replaced = recompress && row.replaced;
            expectedCount += replaced;
            // Checks both directions: replaced data must differ from the source, and kept data
            // must equal it byte for byte.
            EXPECT_EQ(copy.data().toBytes() != original.data().toBytes(), replaced);
            if (!row.decoded.empty()) {
                EXPECT_EQ(text(compacted->decodeStreamData(copy)), row.decoded);
            }
            const std::optional<CosObject> filter = copy.dictionary()["Filter"];
            // The lambda is called on the spot and gives the source's own filter, or an empty
            // string if it has none.
            EXPECT_EQ(filter ? filter->toString() : "", replaced ? row.filterAfter : [&] {
                auto f = original.dictionary()["Filter"];
                return f ? f->toString() : std::string();
            }());
            // A fresh deflate of unfiltered data drops its decoding parameters.
            const bool freshDeflate = replaced && std::string(row.tag) == "plain";
            EXPECT_EQ(copy.dictionary().containsKey("DecodeParms"),
                      original.dictionary().containsKey("DecodeParms") && !freshDeflate);
            EXPECT_EQ(copy.dictionary().containsKey("DP"), original.dictionary().containsKey("DP") && !freshDeflate);
            EXPECT_EQ(copy.dictionary()["Length"]->asInteger(), static_cast<std::int64_t>(copy.data().size()));
        }
        EXPECT_EQ(result.recompressedStreamCount, expectedCount);
    }
}

TEST(CosCompactorTest, VersionAboveOnePointSevenIsKept) {
    struct Row {
        const char* header;
        const char* written;
    };
    // 1.7 is the floor for what is written: 1.4 is raised to it, 2.0 stays, and a header that is
    // no version number falls back to it.
    for (const Row& row : {Row{"1.4", "1.7"}, Row{"1.7", "1.7"}, Row{"2.0", "2.0"}, Row{"x.y", "1.7"}}) {
        std::string file = testpdf::classic(testpdf::minimalObjects(), "/Root 1 0 R").text;
        // The version starts at index 5, right after "%PDF-".
        file.replace(5, 3, row.header);  // three characters: no offset moves
        const CosCompactionResult result = compact(file, false);
        // Comparing the whole first line, up to its line break, also catches stray characters
        // after the version.
        EXPECT_EQ(text(result.bytes).substr(0, text(result.bytes).find('\n')), std::string("%PDF-") + row.written)
            << row.header;
    }
}

TEST(CosCompactorTest, SharedObjectsAreCopiedOnceAndCyclesEnd) {
    std::vector<Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R /Self 1 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >> /MediaBox [0 0 10 10] >>"},
        {4, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >> /MediaBox [0 0 10 10] >>"},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Loop 5 0 R >>"},
    };
    auto doc = open(testpdf::classic(objects, "/Root 1 0 R /Info 5 0 R").text);
    const CosCompactionResult result = CosCompactor(*doc, {}).run();
    // The font is reached from both pages, from itself and from /Info but is copied once. The
    // first page stays 3, the font becomes 4 and the second page 5.
    EXPECT_EQ(result.copiedObjectCount, 5);
    auto compacted = CosDocument::_open(Bytes(result.bytes));
    // The font is met below the first page, before the second page.
    EXPECT_EQ(compacted->trailer()["Info"]->asReference(), (CosReference{4, 0}));
    EXPECT_EQ(compacted->catalog()["Self"]->asReference(), (CosReference{1, 0}));
    EXPECT_EQ(qpdfProblems(result.bytes, "compacted-shared.pdf"), "");
}

TEST(CosCompactorTest, LongChainsOfReferencesDoNotExhaustTheStack) {
    constexpr std::int64_t kLinks = 60000;
    std::vector<Object> objects = testpdf::minimalObjects();
    objects[0].body = "<< /Type /Catalog /Pages 2 0 R /First 3 0 R >>";
    // Links 3 to 60002 each lead to the next, so a walk that called itself for each reference
    // would need about 60000 nested calls. The nested arrays add some depth inside each object as
    // well.
    for (std::int64_t n = 3; n < 3 + kLinks; ++n)
        objects.push_back({n, "<< /Next " + std::to_string(n + 1) + " 0 R /Nested [[[" + std::to_string(n) + "]]] >>"});
    const CosCompactionResult result = compact(testpdf::classic(objects, "/Root 1 0 R").text, false);
    EXPECT_EQ(result.copiedObjectCount, 2 + kLinks);
    auto compacted = CosDocument::_open(Bytes(result.bytes));
    // The chain is numbered in order after catalog and page tree, so its last link is object
    // 60002. Its /Next names 60003, which was never defined and must read as null.
    const CosDictionary last = compacted->getObject(2 + kLinks, 0).asDictionary().value();
    EXPECT_TRUE(compacted->resolve(last["Next"]).isNull());
}

TEST(CosCompactorTest, InformationDictionaryOnlyThroughAReference) {
    std::vector<Object> objects = testpdf::minimalObjects();
    objects.push_back({3, "(not a dictionary)"});
    // An /Info entry is carried over only if it is a reference that leads to a dictionary. The
    // first trailer fails on the reference, the second on the dictionary, and in both cases the
    // key is left out without an error.
    for (const char* trailer : {"/Root 1 0 R /Info << /Title (direct) >>", "/Root 1 0 R /Info 3 0 R"}) {
        const CosCompactionResult result = compact(testpdf::classic(objects, trailer).text, false);
        auto compacted = CosDocument::_open(Bytes(result.bytes));
        EXPECT_FALSE(compacted->trailer().containsKey("Info")) << trailer;
    }
}

TEST(CosCompactorTest, RefusesEncryptedDocumentsAndDirectCatalogs) {
    // The user password is empty, so the file opens without one and the refusal comes from the
    // compactor, not from opening.
    auto encrypted = CosDocument::_open(fixtures::readBytes(fixtures::encrypt("compact_aes", "'' owner 128 --use-aes=y")));
    // A try block instead of EXPECT_THROW, so that the message can be checked too. Returning
    // normally reaches ADD_FAILURE.
    try {
        CosCompactor(*encrypted, {}).run();
        ADD_FAILURE() << "compacted an encrypted document";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "cannot compact an encrypted document; decrypt it first");
    }

    // Opening accepts a direct catalog; compaction has no number to give it.
    std::vector<Object> objects = {{2, "<< /Type /Pages /Kids [] /Count 0 >>"}, {3, "17"}};
    // The second trailer does use a reference, but it leads to the number 17, which is refused
    // with the same message.
    for (const char* trailer : {"/Root << /Type /Catalog /Pages 2 0 R >>", "/Root 3 0 R"}) {
        auto opened = CosDocument::_open(testpdf::bytes(testpdf::classic(objects, trailer).text));
        try {
            CosCompactor(*opened, {}).run();
            // std::invalid_argument is also a std::logic_error, so the handler below would accept
            // the refusal of encrypted input as well; the message comparison tells the two apart.
            ADD_FAILURE() << trailer;
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "document has no indirect /Root catalog to compact") << trailer;
        }
    }
}
