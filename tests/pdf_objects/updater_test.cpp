/*
 * Checks the update sections that CosIncrementalUpdater appends to a PDF, for classic,
 * stream-based, recovered and encrypted files. A typical test builds a file, opens it, records
 * changes with replaceObject, addObject or markChanged, and saves; the result is compared as text,
 * reopened and often given to qpdf as a second reader. Values taken from a document are handles
 * onto its loaded objects, so editing one changes the document, and markChanged finds its number
 * by identity. The document must therefore outlive the updater and stay open while its values are
 * edited. Encrypted files come from fixtures, one per cipher.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>

#include "crypto/encrypted_fixtures.h"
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

// Opens a copy, so the caller can still search the saved bytes or pass them to qpdf afterwards.
std::unique_ptr<CosDocument> reopen(const Bytes& bytes) {
    return CosDocument::_open(Bytes(bytes));
}

// qpdf --check over bytes: empty when clean, else what qpdf said.
std::string qpdfProblems(const Bytes& bytes, const std::string& name) {
    // Tests pass different names so that their files do not overwrite each other; one test reads
    // its file again under the same name.
    const std::string path = tempPath(name);
    // The temporary stream is closed at the end of the statement, so qpdf sees the complete file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    ProbeRun run = runCommand("qpdf --check " + path + " 2>&1");
    // qpdf also exits with a nonzero code for mere warnings, so these count as problems too.
    return run.exitCode == 0 ? "" : run.output;
}

CosDictionary dictionaryWith(const std::string& key, const CosObject& value) {
    CosDictionary d;
    d.set(key, value);
    return d;
}

// Breaks the startxref offset so that opening rebuilds the table by scanning.
std::string withBrokenStartxref(const testpdf::Built& built) {
    std::string t = built.text;
    const std::string marker = "startxref\n" + std::to_string(built.xrefOffset);
    // The last occurrence is the one a reader starts from. The new offset lies far beyond the end
    // of these small files, so no table can be found there.
    t.replace(t.rfind(marker), marker.size(), "startxref\n99999999");
    return t;
}

}  // namespace

TEST(CosIncrementalUpdaterTest, OneLineFeedSeparatesTheUpdateOnlyAfterABareLastByte) {
    std::string base = testpdf::classic(testpdf::minimalObjects(), "/Root 1 0 R").text;
    base.pop_back();  // now ends in "%%EOF"
    // Taken from a second, identical build; removing the final line feed does not move the table.
    const std::int64_t startxref = testpdf::classic(testpdf::minimalObjects(), "/Root 1 0 R").xrefOffset;
    struct Row {
        std::string ending;
        std::string separator;
    };
    // A lone CR already ends the line, so it needs no separator; the file ending in the bare
    // marker is the one case that gets a line feed.
    for (const Row& row : {Row{"", "\n"}, Row{"\n", ""}, Row{"\r", ""}, Row{"\r\n", ""}}) {
        const std::string loaded = base + row.ending;
        auto doc = open(loaded);
        CosIncrementalUpdater updater(*doc);
        EXPECT_FALSE(updater.hasChanges());
        // The table starts after the separator, so the offset must count it; leaving it out would
        // point one byte too early in the first row.
        const std::string xrefAt = std::to_string(loaded.size() + row.separator.size());
        // With nothing recorded the table still needs one subsection, so it holds the free entry
        // of object 0. /Size is 3 because the highest object is 2.
        EXPECT_EQ(text(updater.saveTail()), row.separator + "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 3 /Prev " +
                                                std::to_string(startxref) + " /Root 1 0 R >>\nstartxref\n" + xrefAt +
                                                "\n%%EOF\n")
            << "ending " << testing::PrintToString(row.ending);
    }

    // Empty bytes take no separator either.
    CosDocument empty(std::make_shared<const Bytes>(), 0, CosXrefEntries(), CosDictionary(), 0);
    // The tail starts at offset 0, so startxref is 0 as well. /Prev repeats the zero passed to the
    // constructor, and the empty trailer has no /Root to carry over.
    EXPECT_EQ(text(CosIncrementalUpdater(empty).saveTail()),
              "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 1 /Prev 0 >>\nstartxref\n0\n%%EOF\n");
}

TEST(CosIncrementalUpdaterTest, ClassicUpdateWritesRunsWithTheLoadedGenerations) {
    const std::string prefix = "junk before the header\n";
    std::vector<Object> objects = testpdf::minimalObjects();
    // The one loaded object with a generation other than 0; its header and its table row must both
    // repeat the 2.
    objects.push_back({3, "<< /A 1 >>", 2});
    objects.push_back({4, "(four)"});
    objects.push_back({5, "[5]"});
    objects.push_back({8, "(eight)"});
    const testpdf::Built built = testpdf::classic(objects, "/Root 1 0 R", prefix);
    auto doc = open(built.text);
    CosIncrementalUpdater updater(*doc);
    // The numbers are chosen to form three runs: 3 to 5, then 7, then 12. Object 8 stays untouched
    // so that it must be found through /Prev.
    updater.replaceObject(3, dictionaryWith("A", CosInteger{2}));
    updater.replaceObject(4, CosString(bytesOf("vier")));
    updater.replaceObject(5, CosArray(std::vector<CosObject>{CosReal{0.1234567}}));
    updater.replaceObject(7, CosInteger{7});  // a free entry: generation 0
    updater.replaceObject(12, CosName("New"));  // no entry at all
    const std::string tail = text(updater.saveTail());

    // Offsets count from the header, not from the first byte of the buffer.
    const auto offsetOf = [&](const std::string& header) {
        // Finds the first textual match, which suits the headers asked for here. "2 0 obj" would
        // also match inside "12 0 obj".
        const std::size_t at = tail.find(header);
        EXPECT_NE(at, std::string::npos) << header;
        char entry[16];
        // A header's place in the saved file is the original size plus its place in the tail; the
        // 23 bytes of prefix are then taken off. Ten digits with leading zeros is the fixed width
        // of a table row.
        std::snprintf(entry, sizeof entry, "%010zu", built.text.size() + at - prefix.size());
        return std::string(entry);
    };
    // Objects appear in ascending number, and the real 0.1234567 comes out rounded to six
    // decimals.
    const std::string expectedObjects =
        "3 2 obj\n<< /A 2 >>\nendobj\n4 0 obj\n(vier)\nendobj\n5 0 obj\n[0.123457]\nendobj\n"
        "7 0 obj\n7\nendobj\n12 0 obj\n/New\nendobj\n";
    // An ASSERT, since the comparison below takes everything after this many bytes to be the
    // table.
    ASSERT_EQ(tail.substr(0, expectedObjects.size()), expectedObjects);
    const std::string xrefAt = std::to_string(built.text.size() + expectedObjects.size() - prefix.size());
    // Each subsection gives its first number and its count, so "3 3" covers 3, 4 and 5. /Size is
    // one above the highest number, 12.
    EXPECT_EQ(tail.substr(expectedObjects.size()),
              "xref\n3 3\n" + offsetOf("3 2 obj") + " 00002 n \n" + offsetOf("4 0 obj") + " 00000 n \n" +
                  offsetOf("5 0 obj") + " 00000 n \n7 1\n" + offsetOf("7 0 obj") + " 00000 n \n12 1\n" +
                  offsetOf("12 0 obj") + " 00000 n \ntrailer\n<< /Size 13 /Prev " + std::to_string(built.xrefOffset) +
                  " /Root 1 0 R >>\nstartxref\n" + xrefAt + "\n%%EOF\n");

    const Bytes saved = updater.save();
    auto again = reopen(saved);
    // Proves that the written table itself was usable; a document rebuilt by scanning could return
    // the same objects in spite of wrong offsets.
    EXPECT_FALSE(again->recovered());
    EXPECT_EQ((*again->getObject(3, 2).asDictionary())["A"]->asInteger(), 2);
    EXPECT_EQ(again->getObject(12, 0).asName()->name(), "New");
    // Not part of the update, so this read has to follow /Prev into the original table.
    EXPECT_EQ(again->getObject(8, 0).asString()->bytes(), bytesOf("eight"));
    EXPECT_EQ(qpdfProblems(saved, "classic-update.pdf"), "");
}

TEST(CosIncrementalUpdaterTest, UpdateWithoutObjectsIsAValidSection) {
    const testpdf::Built built = testpdf::classic(testpdf::minimalObjects(), "/Root 1 0 R");
    auto doc = open(built.text);
    CosIncrementalUpdater updater(*doc);
    const Bytes saved = updater.save();
    EXPECT_EQ(text(saved).substr(0, built.text.size()), built.text);
    // The search begins after the original bytes, so that it cannot find anything in the first
    // table.
    EXPECT_NE(text(saved).find("xref\n0 1\n0000000000 65535 f \ntrailer", built.text.size()), std::string::npos);
    EXPECT_EQ(qpdfProblems(saved, "empty-update.pdf"), "");
}

TEST(CosIncrementalUpdaterTest, SavingTwiceWritesEverythingAgainAfterTheSameBytes) {
    const testpdf::Built built = testpdf::classic(testpdf::minimalObjects(), "/Root 1 0 R");
    auto doc = open(built.text);
    CosIncrementalUpdater updater(*doc);
    updater.replaceObject(2, dictionaryWith("Type", CosName("Pages")));
    const Bytes first = updater.save();
    EXPECT_EQ(text(first).substr(0, built.text.size()), built.text);
    // Saving neither uses up the recorded changes nor feeds its output back into the document.
    // Equal bytes hold for a classic table; with a cross-reference stream each save takes a new
    // number.
    EXPECT_EQ(updater.save(), first);
    updater.addObject(CosInteger{5});
    const Bytes second = updater.save();
    // The second save again follows the original file and not the first save.
    EXPECT_EQ(text(second).substr(0, built.text.size()), built.text);
    EXPECT_NE(text(second).find("2 0 obj\n<< /Type /Pages >>"), std::string::npos);
    // Added after the first save, and numbered 3 because the loaded /Size is 3.
    EXPECT_NE(text(second).find("3 0 obj\n5\nendobj"), std::string::npos);
}

TEST(CosIncrementalUpdaterTest, AddedObjectsTakeNumbersAboveSizeAndEveryEntry) {
    struct Row {
        std::string trailer;
        std::vector<Object> extra;
        std::int64_t first;
    };
    // The first free number is the larger of /Size and the highest entry plus one: /Size 40 gives
    // 40, while /Size 1 with an object 6 gives 7. The /Size in a row comes after the one classic()
    // writes, and the expected 40 shows that the later one counts.
    const Row rows[] = {
        {"/Root 1 0 R", {}, 3},
        {"/Root 1 0 R /Size 40", {}, 40},
        {"/Root 1 0 R /Size 1", {{6, "null"}}, 7},
        // A /Size no reader would accept leaves the entries to decide.
        {"/Root 1 0 R /Size 9999999999", {}, 3},
    };
    for (const Row& row : rows) {
        std::vector<Object> objects = testpdf::minimalObjects();
        objects.insert(objects.end(), row.extra.begin(), row.extra.end());
        // classic() returns a temporary, but open copies the text into its own bytes.
        auto doc = open(testpdf::classic(objects, row.trailer).text);
        CosIncrementalUpdater updater(*doc);
        const CosDictionary added = dictionaryWith("K", CosInteger{1});
        const CosReference reference = updater.addObject(added);
        EXPECT_EQ(reference, (CosReference{row.first, 0})) << row.trailer;
        // A null is an object like the others and takes the next number.
        EXPECT_EQ(updater.addObject(CosNull{}).objectNumber, row.first + 1);
        // The document resolves the new reference to the very value, and back.
        EXPECT_EQ(doc->resolve(CosObject(reference)), added);
        // Works before any save, so a new object can be referred to from other values at once.
        EXPECT_EQ(doc->referenceTo(added), reference);
        EXPECT_TRUE(updater.hasChanges());
    }
}

TEST(CosIncrementalUpdaterTest, MarkChangedFindsLoadedObjectsByIdentity) {
    auto doc = open(testpdf::classic(testpdf::minimalObjects(), "/Root 1 0 R").text);
    CosIncrementalUpdater updater(*doc);
    // A handle onto the loaded catalog: the set below changes the document's own object, yet it is
    // not written until markChanged records it.
    CosDictionary catalog = doc->catalog();
    catalog.set("Lang", CosString(bytesOf("es")));
    EXPECT_EQ(updater.markChanged(catalog), (CosReference{1, 0}));
    EXPECT_NE(text(updater.saveTail()).find("1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Lang (es) >>"),
              std::string::npos);

    // Equal content is not the same object.
    CosDictionary lookalike;
    // Copies each entry into a fresh dictionary, which makes the content equal while the container
    // is a different one.
    for (const auto& [key, value] : catalog) lookalike.set(key.name(), value);
    // Integers and names are refused as well, since they are plain values with no loaded container
    // to recognise.
    for (const CosObject& stranger : {CosObject(lookalike), CosObject(CosInteger{1}), CosObject(CosName("Catalog"))}) {
        try {
            updater.markChanged(stranger);
            ADD_FAILURE() << stranger.toString();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "object was not loaded from this document; use addObject");
        }
    }
    // Object 0 heads the list of free entries and can never hold a value.
    EXPECT_THROW(updater.replaceObject(0, CosNull{}), std::out_of_range);
}

TEST(CosIncrementalUpdaterTest, TrailerKeepsRootInfoEncryptAndIdOnly) {
    std::vector<Object> objects = testpdf::minimalObjects();
    objects.push_back({3, "<< /Title (t) >>"});
    // /Custom is there to be dropped. The trailer keys kept come out in a fixed order after /Size
    // and /Prev, and the identifier stays in hexadecimal.
    auto doc = open(testpdf::classic(objects, "/Root 1 0 R /Info 3 0 R /ID [<AB> <CD>] /Custom 5").text);
    const std::string tail = text(CosIncrementalUpdater(*doc).saveTail());
    EXPECT_NE(tail.find("trailer\n<< /Size 4 /Prev " + std::to_string(doc->startxref()) +
                        " /Root 1 0 R /Info 3 0 R /ID [<AB> <CD>] >>\n"),
              std::string::npos)
        << tail;
}

TEST(CosIncrementalUpdaterTest, EncryptNamingAMissingObjectIsDropped) {
    // Found by fuzzing: a new /Info took the number and made the file "encrypted".
    auto doc = open(testpdf::classic(testpdf::minimalObjects(), "/Root 1 0 R /Encrypt 4 0 R").text);
    // The precondition of the test: a reference to an object that does not exist leaves the
    // document unencrypted.
    ASSERT_EQ(doc->securityHandler(), nullptr);
    CosIncrementalUpdater updater(*doc);
    // Takes number 3, so that the next object gets 4, the very number /Encrypt names. If /Encrypt
    // were kept, a reader would take the new information dictionary for an encryption dictionary.
    updater.addObject(CosInteger{3});
    const CosReference info = updater.addObject(dictionaryWith("Title", CosString(bytesOf("clear"))));
    EXPECT_EQ(info.objectNumber, 4);
    // The copied handle shares its entries with the document's trailer, so this set reaches the
    // trailer that save reads.
    CosDictionary(doc->trailer()).set("Info", info);
    const Bytes saved = updater.save();
    EXPECT_EQ(text(updater.saveTail()).find("/Encrypt"), std::string::npos);
    auto again = reopen(saved);
    // Reopening is the real test, because in the saved file object 4 does exist.
    EXPECT_EQ(again->securityHandler(), nullptr);
    EXPECT_EQ(qpdfProblems(saved, "dangling-encrypt.pdf"), "");
}

TEST(CosIncrementalUpdaterTest, CrossReferenceStreamFileGetsAStreamSection) {
    std::vector<Object> objects = testpdf::minimalObjects();
    objects.push_back({3, "(three)"});
    objects.push_back({4, "(four)"});
    const testpdf::Built built = testpdf::withXrefStream(objects, "/Root 1 0 R");  // the stream is object 5
    auto doc = open(built.text);
    CosIncrementalUpdater updater(*doc);

    // Nothing recorded: a stream with the single row of its own number.
    std::string tail = text(updater.saveTail());
    // The section is itself object 6, so /Size is 7. Its one row has 1 + 4 + 2 bytes, the field
    // widths in /W, which gives /Length 7.
    EXPECT_NE(tail.find("6 0 obj\n<< /Size 7 /Prev " + std::to_string(built.xrefOffset) +
                        " /Root 1 0 R /Type /XRef /W [1 4 2] /Index [6 1] /Length 7 >>\nstream\n"),
              std::string::npos)
        << tail;

    // Every save uses up one number; the recorded objects join the runs.
    updater.replaceObject(3, CosString(bytesOf("drei")));
    updater.replaceObject(4, CosString(bytesOf("vier")));
    // Replaces the number of the file's own cross-reference stream. The old section stays
    // reachable, because /Prev names a byte offset and not an object.
    updater.replaceObject(5, CosString(bytesOf("fuenf")));
    const Bytes saved = updater.save();
    tail = text(saved).substr(built.text.size());
    // The call to saveTail above used up number 6, so this stream is 7 and 6 appears in no run.
    // /Index lists 3 to 5 and then 7; four rows of 7 bytes make 28.
    EXPECT_NE(tail.find("7 0 obj\n<< /Size 8 /Prev " + std::to_string(built.xrefOffset) +
                        " /Root 1 0 R /Type /XRef /W [1 4 2] /Index [3 3 7 1] /Length 28 >>\nstream\n"),
              std::string::npos)
        << tail;
    // The stream is never filtered or encrypted: its rows stand as written.
    const std::size_t rowsAt = tail.find("stream\n") + 7;
    const std::size_t at3 = built.text.size() + tail.find("3 0 obj");
    // A row is type 1, the offset in four bytes with the highest first, and the generation in two.
    // Offset 0x0240 would read 01 00 00 02 40 00 00. The two upper offset bytes can be fixed at
    // zero because the file is far smaller than 65536 bytes, and the explicit lengths keep the
    // NULs.
    EXPECT_EQ(tail.substr(rowsAt, 7), std::string("\x01\x00\x00", 3) +
                                          static_cast<char>((at3 >> 8) & 0xFF) + static_cast<char>(at3 & 0xFF) +
                                          std::string("\x00\x00", 2));

    auto again = reopen(saved);
    EXPECT_FALSE(again->recovered());
    EXPECT_EQ(again->getObject(5, 0).asString()->bytes(), bytesOf("fuenf"));
    // Object 2 was not rewritten, so it is found through /Prev in the first stream.
    EXPECT_EQ(again->getObject(2, 0).asDictionary()->typeName(), "Pages");
    EXPECT_EQ(qpdfProblems(saved, "stream-update.pdf"), "");
}

TEST(CosIncrementalUpdaterTest, RecoveredDocumentGetsACompleteTableWithoutPrev) {
    std::vector<Object> objects = testpdf::minimalObjects();
    objects.push_back({3, "<< /Title (old) >>"});
    // Unreadable: the string runs on to the end of the file.
    objects.push_back({4, "<< /Broken (never closed >>"});
    // The generation 3 has to survive recovery, where it is known from the object's header and not
    // from a table.
    objects.push_back({5, "(five)", 3});
    auto doc = open(withBrokenStartxref(testpdf::classic(objects, "/Root 1 0 R /Info 3 0 R")));
    // Without recovery the update would be an ordinary one with /Prev, and the checks below would
    // test nothing.
    ASSERT_TRUE(doc->recovered());
    CosIncrementalUpdater updater(*doc);
    // The dictionary is a handle onto the loaded object, so the change of title is seen when the
    // object is written.
    CosDictionary info = *doc->resolve(doc->trailer()["Info"]).asDictionary();
    info.set("Title", CosString(bytesOf("new")));
    updater.markChanged(info);
    const Bytes saved = updater.save();
    // Cuts off the update by its length, which relies on a repeated save of a classic table giving
    // the same bytes.
    const std::string tail = text(saved).substr(saved.size() - updater.saveTail().size());

    // The old offset leads to no table, so the new section stands alone and must list each object
    // that loaded, changed or not.
    EXPECT_EQ(tail.find("/Prev"), std::string::npos) << tail;
    // This run covers the free entry and objects 1 to 3. Object 4 could not be read, so the run
    // breaks there and 5 starts another.
    EXPECT_NE(tail.find("xref\n0 4\n0000000000 65535 f \n"), std::string::npos) << tail;
    // The last row is that of object 5, the highest number, so /Size is 6.
    EXPECT_NE(tail.find(" 00003 n \ntrailer\n<< /Size 6 /Root 1 0 R /Info 3 0 R >>"), std::string::npos) << tail;

    auto again = reopen(saved);
    EXPECT_FALSE(again->recovered());
    EXPECT_EQ(again->resolve((*again->resolve(again->trailer()["Info"]).asDictionary())["Title"]).asString()->bytes(),
              bytesOf("new"));
    // Object 5 was not changed: its row points back at its place in the original bytes.
    EXPECT_EQ(again->getObject(5, 3).asString()->bytes(), bytesOf("five"));
    // What did not load is left out rather than pointed at.
    EXPECT_FALSE(again->xrefEntry(4));
    EXPECT_EQ(qpdfProblems(saved, "recovered-update.pdf"), "");
}

TEST(CosIncrementalUpdaterTest, RecoveredDocumentWithObjectStreamsGetsAStreamSection) {
    const std::string members = "<< /Title (packed) >> (member)";
    // Pairs of number and offset: object 3 at 0 and object 4 at 22, since the first member is 21
    // bytes long and a space follows. /First is the length of this text, 9, so it has to change
    // along with head.
    const std::string head = "3 0 4 22 ";
    std::vector<Object> objects = testpdf::minimalObjects();
    objects.push_back({5, "<< /Type /ObjStm /N 2 /First " + std::to_string(head.size()) + " /Length " +
                              std::to_string(head.size() + members.size()) + " >>\nstream\n" + head + members +
                              "\nendstream"});
    auto doc = open(withBrokenStartxref(testpdf::classic(objects, "/Root 1 0 R /Info 3 0 R")));
    ASSERT_TRUE(doc->recovered());
    // Recovery must have looked inside the object stream; otherwise there would be no packed entry
    // to carry over.
    ASSERT_EQ(doc->xrefEntry(4)->type, CosXrefEntryType::compressed);
    CosIncrementalUpdater updater(*doc);
    updater.addObject(CosString(bytesOf("added")));
    const Bytes saved = updater.save();
    const std::string tail = text(saved).substr(saved.size() - updater.saveTail().size());
    // A classic table has no kind of row for an object packed in a stream, so a stream section is
    // needed. Its single run covers 0 to 7: 1, 2 and 5 stand in the file, 3 and 4 are packed, 6 is
    // the added string and 7 the section itself.
    EXPECT_NE(tail.find("/Type /XRef /W [1 4 2] /Index [0 8]"), std::string::npos) << tail;
    EXPECT_EQ(tail.find("/Prev"), std::string::npos) << tail;

    auto again = reopen(saved);
    EXPECT_FALSE(again->recovered());
    // Read from the original object stream through its new row; the member was not written out
    // again.
    EXPECT_EQ(again->getObject(4, 0).asString()->bytes(), bytesOf("member"));
    EXPECT_EQ(again->getObject(6, 0).asString()->bytes(), bytesOf("added"));
    EXPECT_EQ(qpdfProblems(saved, "recovered-objstm-update.pdf"), "");
}

// ---- encrypted files -----------------------------------------------------------------

namespace {

// One row per encryption scheme. The arguments have the shape qpdf expects: user password, owner
// password, key length and options. The empty user password is what lets these files open without
// one being supplied.
struct Cipher {
    const char* name;
    const char* encryptArgs;
};
const Cipher kCiphers[] = {
    {"rc4_40", "'' owner 40"},
    {"rc4_128", "'' owner 128 --use-aes=n"},
    {"aes_128", "'' owner 128 --use-aes=y"},
    {"aes_256", "'' owner 256"},
};
const std::string kPlainContent = "BT /F1 12 Tf 10 10 Td (Hello secret) Tj ET";

std::unique_ptr<CosDocument> openEncrypted(const Cipher& cipher) {
    // The cipher's name is part of the fixture's name, so the ciphers do not share one file.
    auto doc = CosDocument::_open(fixtures::readBytes(fixtures::encrypt(std::string("upd_") + cipher.name,
                                                                        cipher.encryptArgs)));
    // If the file were not encrypted, the tests that follow could pass without touching any
    // encryption.
    EXPECT_NE(doc->securityHandler(), nullptr);
    return doc;
}

// Walks from the catalog to the first page's content. Each step goes through resolve because the
// entry may be a reference, and value() throws if the type is not the expected one.
CosStream contentStream(CosDocument& doc) {
    const CosDictionary pages = doc.resolve(doc.catalog()["Pages"]).asDictionary().value();
    const CosDictionary page = doc.resolve(doc.resolve(pages["Kids"]).asArray().value()[0]).asDictionary().value();
    return doc.resolve(page["Contents"]).asStream().value();
}

std::string decoded(CosDocument& doc, std::int64_t objectNumber) {
    // Decrypts and unfilters. Generation 0 is assumed, which holds for the objects the tests ask
    // for.
    return text(doc.decodeStreamData(*doc.getObject(objectNumber, 0).asStream()));
}

}  // namespace

TEST(CosIncrementalUpdaterTest, EncryptedFileGetsEncryptedStrings) {
    for (const Cipher& cipher : kCiphers) {
        SCOPED_TRACE(cipher.name);
        auto doc = openEncrypted(cipher);
        CosIncrementalUpdater updater(*doc);
        CosDictionary info = *doc->resolve(doc->trailer()["Info"]).asDictionary();
        info.set("Title", CosString::fromText(u"Nuevo título"));
        updater.markChanged(info);
        const Bytes saved = updater.save();
        // The search runs over the whole file, so it covers the original bytes as well as the
        // update.
        EXPECT_EQ(text(saved).find("Nuevo"), std::string::npos);

        auto again = reopen(saved);
        // The update must carry /Encrypt over; a reader would otherwise take the encrypted strings
        // for plain ones.
        ASSERT_NE(again->securityHandler(), nullptr);
        auto title = again->resolve((*again->resolve(again->trailer()["Info"]).asDictionary())["Title"]).asString();
        EXPECT_EQ(title->text(), u"Nuevo título");
        // The recorded value stays plain for further edits.
        EXPECT_EQ(info["Title"]->asString()->text(), u"Nuevo título");
        EXPECT_EQ(qpdfProblems(saved, std::string("enc-title-") + cipher.name + ".pdf"), "");
    }
}

TEST(CosIncrementalUpdaterTest, LoadedStreamKeepsItsStoredPayloadOnlyUnderItsOwnNumber) {
    for (const Cipher& cipher : kCiphers) {
        SCOPED_TRACE(cipher.name);
        auto doc = openEncrypted(cipher);
        CosStream content = contentStream(*doc);
        // data() gives the payload as stored, still encrypted, while decoded() gives the plain
        // content; the test compares both.
        const Bytes stored = content.data().toBytes();
        ASSERT_EQ(text(stored).find("Hello"), std::string::npos);  // stored encrypted

        // Asked of the document, because a stream does not know its own number.
        const std::int64_t contentNumber = doc->referenceTo(content)->objectNumber;
        CosIncrementalUpdater updater(*doc);
        // Under its own number, with only its dictionary changed: byte for byte.
        CosDictionary(content.dictionary()).set("Changed", CosBoolean{true});
        updater.markChanged(content);
        // Under a new number: decrypted, then encrypted for that number.
        const std::int64_t copyNumber = updater.addObject(content).objectNumber;
        // One save writes the same stream twice. With RC4 and 128-bit AES the key is derived from
        // the object number, so stored bytes copied to another number would decrypt to garbage;
        // 256-bit AES uses the file key directly.
        const Bytes saved = updater.save();

        auto again = reopen(saved);
        // Equal stored bytes show that the payload was passed through; decrypting and encrypting
        // again with AES would normally change them through a new initialisation vector.
        EXPECT_EQ(again->getObject(contentNumber, 0).asStream()->data().toBytes(), stored);
        EXPECT_EQ(decoded(*again, contentNumber), kPlainContent);
        EXPECT_EQ(decoded(*again, copyNumber), kPlainContent);
        EXPECT_EQ(qpdfProblems(saved, std::string("enc-rekey-") + cipher.name + ".pdf"), "");
        // Has qpdf decode the copy, so that an error made alike in writing and reading here cannot
        // hide. It reads the file that qpdfProblems has just written and must come after it.
        ProbeRun shown = runCommand("qpdf --show-object=" + std::to_string(copyNumber) + " --filtered-stream-data " +
                           tempPath(std::string("enc-rekey-") + cipher.name + ".pdf") + " 2>&1");
        EXPECT_EQ(shown.output, kPlainContent);
    }
}

// A file read in place from a buffer that is not a Bytes (a mapped file) saves
// as a loaded one: the update follows its bytes, and a stream kept under its own
// number keeps its stored payload.
TEST(CosIncrementalUpdaterTest, AFileReadInPlaceSavesLikeALoadedOne) {
    const Bytes file = fixtures::readBytes(fixtures::encrypt("upd_in_place", kCiphers[1].encryptArgs));
    auto held = std::make_shared<const std::string>(file.begin(), file.end());
    // Passes the holder along with the view, so the string stays alive as long as the document
    // refers to its bytes.
    auto doc = CosDocument::_open(
        SharedBytes(held, ByteView(reinterpret_cast<const std::uint8_t*>(held->data()), held->size())));
    ASSERT_NE(doc->securityHandler(), nullptr);
    CosStream content = contentStream(*doc);
    const auto* start = reinterpret_cast<const std::uint8_t*>(held->data());
    // The stream's data must point into the held string itself, which proves that opening made no
    // copy of the payload.
    EXPECT_TRUE(content.data().data() >= start && content.data().data() < start + held->size());
    const Bytes stored = content.data().toBytes();
    const std::int64_t contentNumber = doc->referenceTo(content)->objectNumber;

    CosIncrementalUpdater updater(*doc);
    CosDictionary(content.dictionary()).set("Changed", CosBoolean{true});
    updater.markChanged(content);
    const Bytes saved = updater.save();
    // An ASSERT, because std::equal below reads as many bytes from saved as the original file has.
    ASSERT_GT(saved.size(), file.size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), saved.begin()));
    // Saving must leave the document's own bytes as they were, without the update appended.
    EXPECT_EQ(*doc->bytes(), file);

    auto again = reopen(saved);
    EXPECT_EQ(again->getObject(contentNumber, 0).asStream()->data().toBytes(), stored);
    EXPECT_EQ(decoded(*again, contentNumber), kPlainContent);
}

TEST(CosIncrementalUpdaterTest, ChangedStreamDataIsEncryptedForItsNumber) {
    for (const Cipher& cipher : kCiphers) {
        SCOPED_TRACE(cipher.name);
        auto doc = openEncrypted(cipher);
        CosStream content = contentStream(*doc);
        const std::string replacement = "BT /F1 24 Tf 20 20 Td (Changed) Tj ET";
        // After this the stored payload no longer matches the content, so it cannot be passed
        // through although the stream keeps its number.
        content.setData(SharedBytes(bytesOf(replacement)));
        CosIncrementalUpdater updater(*doc);
        updater.markChanged(content);
        // A stream that never came from the file: its data is plain and must be encrypted for the
        // number it gets here.
        const std::int64_t added =
            updater.addObject(CosStream(dictionaryWith("Length", CosInteger{3}), SharedBytes(bytesOf("new"))))
                .objectNumber;
        const Bytes saved = updater.save();
        EXPECT_EQ(text(saved).find("(Changed)"), std::string::npos);

        auto again = reopen(saved);
        // The original document still knows the number after the save, because replacing the data
        // does not change the stream's identity.
        EXPECT_EQ(decoded(*again, doc->referenceTo(content)->objectNumber), replacement);
        EXPECT_EQ(decoded(*again, added), "new");
        EXPECT_EQ(qpdfProblems(saved, std::string("enc-changed-") + cipher.name + ".pdf"), "");
    }
}

TEST(CosIncrementalUpdaterTest, EncryptDictionaryIsWrittenInTheClear) {
    for (const Cipher& cipher : kCiphers) {
        SCOPED_TRACE(cipher.name);
        auto doc = openEncrypted(cipher);
        // Throws if the encryption dictionary is not an object of its own; without a number it
        // could not be marked.
        const std::int64_t encryptNumber = doc->encryptObjectNumber().value();
        CosDictionary encrypt = *doc->getObject(encryptNumber, 0).asDictionary();
        // Taken before saving as the reference value. /O is a string, so the ordinary treatment of
        // strings in an encrypted file would alter it.
        const Bytes owner = encrypt["O"]->asString()->bytes();
        CosIncrementalUpdater updater(*doc);
        // Nothing was edited; marking the dictionary is enough to have it written again in the
        // update.
        updater.markChanged(encrypt);
        const Bytes saved = updater.save();
        // Encrypted /O and /U would no longer match the empty password.
        auto again = reopen(saved);
        EXPECT_EQ(again->getObject(encryptNumber, 0).asDictionary().value()["O"]->asString()->bytes(), owner);
        EXPECT_EQ(qpdfProblems(saved, std::string("enc-dict-") + cipher.name + ".pdf"), "");
    }
}
