// Loading compared with qpdf on qpdf-written variants of real files and on
// damaged copies of them (made by scripts/fixtures/make_document_fixtures.sh).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <cstdio>
#include <sstream>

#include "../support/cos_compare.h"
#include "../tools/probe_runner.h"
#include "document_fixtures.h"
#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"

using namespace pdf;
namespace fs = std::filesystem;

namespace {

// Shares one directory of generated files among the tests and hands out paths, sorted names and
// opened documents from it.
class DocumentFixtures : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests can rely on dir_ being set. The
    // directory name is kept in a function static, and asking for it again does not start the
    // script a second time.
    static void SetUpTestSuite() { dir_ = documentFixtureDir(); }
    static std::string path(const std::string& name) { return dir_ + "/" + name; }
    // A directory iterator gives names in no fixed order; sorting them makes the loops visit the
    // files in the same order on every run.
    static std::vector<std::string> all() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A file that cannot be read reaches _open as zero bytes, so a missing fixture shows up as a
    // failure to parse and not as a file error.
    static std::unique_ptr<CosDocument> open(const std::string& name) {
        std::ifstream in(path(name), std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return CosDocument::_open(std::move(bytes));
    }
    static std::string dir_;
};
std::string DocumentFixtures::dir_;

// Reads the /Count that the root of the page tree declares, without counting the pages below it.
// Both /Pages and /Count are resolved because either may be a reference. The result is -1 when
// there is no such dictionary or integer.
std::int64_t declaredPages(CosDocument& doc) {
    auto pages = doc.resolve(doc.catalog()["Pages"]).asDictionary();
    return pages ? doc.resolve((*pages)["Count"]).asInteger().value_or(-1) : -1;
}

// qpdf's page count, or nothing when qpdf cannot read the file.
std::optional<std::int64_t> qpdfPages(const std::string& file) {
    ProbeRun run = runCommand("qpdf --show-npages " + file + " 2>/dev/null");
    // qpdf exits with 3 when it only had warnings, and its count is still usable then.
    if (run.exitCode != 0 && run.exitCode != 3) return std::nullopt;
    std::istringstream in(run.output);
    // Empty output leaves n at -1, because the extraction stops before it writes to it.
    std::int64_t n = -1;
    in >> n;
    if (n < 0) return std::nullopt;
    return n;
}

}  // namespace

// The last check expects a rebuild exactly for names that start with "damaged-" and do not contain
// "flipped": damaged-no-xref-rfaq-classic.pdf must report one, rfaq-classic.pdf must not.
TEST_F(DocumentFixtures, PageCountsAgreeWithQpdf) {
    for (const std::string& name : all()) {
        // This file cannot be opened without its password; NonEmptyUserPasswordIsRefused covers
        // it.
        if (name == "enc-user-password.pdf") continue;
        SCOPED_TRACE(name);
        std::unique_ptr<CosDocument> doc;
        ASSERT_NO_THROW(doc = open(name));
        auto expected = qpdfPages(path(name));
        // Where qpdf gives no count, the file must still open and report its recovery state
        // correctly.
        if (expected) {
            EXPECT_EQ(declaredPages(*doc), *expected);
        }
        // Damaged copies are rebuilt; intact ones are read as written.
        EXPECT_EQ(doc->recovered(), name.rfind("damaged-", 0) == 0 && name.find("flipped") == std::string::npos);
    }
}

// Goes from qpdf's list to the document, so an entry that only the document holds is not looked
// at.
TEST_F(DocumentFixtures, CrossReferenceEntriesAgreeWithQpdf) {
    for (const std::string& name : all()) {
        if (name.rfind("damaged-", 0) == 0 || name == "enc-user-password.pdf") continue;
        SCOPED_TRACE(name);
        auto doc = open(name);
        ProbeRun run = runCommand("qpdf --show-xref " + path(name));
        ASSERT_EQ(run.exitCode, 0);
        std::istringstream lines(run.output);
        std::size_t checked = 0;
        for (std::string line; std::getline(lines, line);) {
            long long n = 0, g = 0, a = 0, b = 0;
            // sscanf counts the conversions made before the first mismatch. For "12/0: compressed;
            // stream = 7, index = 3" this pattern stops after two, and the next one yields all
            // four.
            if (std::sscanf(line.c_str(), "%lld/%lld: uncompressed; offset = %lld", &n, &g, &a) == 3) {
                const std::optional<CosXrefEntry> e = doc->xrefEntry(n);
                ASSERT_TRUE(e) << line;
                EXPECT_EQ(e->type, CosXrefEntryType::inUse) << line;
                EXPECT_EQ(e->generation, g) << line;
                EXPECT_EQ(e->offset, a) << line;
                ++checked;
            } else if (std::sscanf(line.c_str(), "%lld/%lld: compressed; stream = %lld, index = %lld", &n, &g, &a,
                                   &b) == 4) {
                const std::optional<CosXrefEntry> e = doc->xrefEntry(n);
                ASSERT_TRUE(e) << line;
                EXPECT_EQ(e->type, CosXrefEntryType::compressed) << line;
                EXPECT_EQ(e->streamNumber, a) << line;
                EXPECT_EQ(e->indexInStream, b) << line;
                ++checked;
            }
        }
        // Without this, output in another format would match neither pattern and the test would
        // pass with nothing compared.
        EXPECT_GT(checked, 0u);
    }
}

TEST_F(DocumentFixtures, WalkDecodesEveryStreamWhereQpdfFindsNoErrors) {
    for (const std::string& name : all()) {
        if (name == "enc-user-password.pdf") continue;
        SCOPED_TRACE(name);
        // Only the exit status is used. It is 0 when qpdf has neither errors nor warnings, which
        // is the condition for demanding zero stream failures below.
        ProbeRun check = runCommand("qpdf --check " + path(name) + " >/dev/null 2>&1");
        ProbeRun walk = runProbe("walk " + path(name));
        // The walk has to finish normally on damaged copies too, whatever qpdf says about them.
        ASSERT_EQ(walk.exitCode, 0) << walk.output;
        EXPECT_NE(walk.output.find("objects: "), std::string::npos);
        // Damaged copies may hold streams whose zlib checksum no longer matches:
        // qpdf keeps their output, this layer reports them.
        if (check.exitCode == 0 && name.rfind("damaged-", 0) != 0) {
            EXPECT_NE(walk.output.find("stream failures: 0\n"), std::string::npos) << walk.output;
        }
    }
}

TEST_F(DocumentFixtures, EncryptedFilesDecryptToTheObjectsOfThePlainFile) {
    auto plain = open("rfaq-classic.pdf");
    for (const char* name : {"enc-rc4-40.pdf", "enc-rc4-128.pdf", "enc-aes-128.pdf", "enc-aes-256-r5.pdf",
                             "enc-aes-256-r6.pdf"}) {
        SCOPED_TRACE(name);
        auto enc = open(name);
        // Shows that the file really was opened as an encrypted one; an unencrypted copy would
        // pass the comparisons below.
        ASSERT_NE(enc->securityHandler(), nullptr);
        std::size_t compared = 0;
        for (const auto& [number, entry] : plain->xrefEntries().inOrder()) {
            // The encryption dictionary has no counterpart in the plain file, so its number is
            // left out.
            if (entry.type != CosXrefEntryType::inUse || number == enc->encryptObjectNumber()) continue;
            CosObject a = plain->getObject(number, entry.generation);
            CosObject b = enc->getObject(number, entry.generation);
            if (auto sa = a.asStream()) {
                auto sb = b.asStream();
                ASSERT_TRUE(sb) << number;
                // Each stream is decoded through its own document, so the results match only if
                // both decryption and filters worked.
                EXPECT_EQ(plain->decodeStreamData(*sa), enc->decodeStreamData(*sb)) << number;
                // The dictionaries are not compared whole: AES adds an initialisation vector and
                // padding, which changes /Length. A filter absent on both sides compares as null
                // with null.
                CosDictionary da = sa->dictionary(), db = sb->dictionary();
                EXPECT_EQ(pdftest::cosDifference(da["Filter"].value_or(CosObject()), db["Filter"].value_or(CosObject())),
                          "");
            } else {
                // Encrypted strings are written in hexadecimal form.
                // AES-256 catalogs gain the /Extensions entry that announces the revision.
                if (auto catalog = b.asDictionary(); catalog && catalog->containsKey("Extensions")) {
                    // The entries are copied into a new dictionary so that the object loaded by
                    // enc stays as it was.
                    CosDictionary trimmed;
                    for (const auto& [key, value] : *catalog)
                        if (key.name() != "Extensions") trimmed.set(key.name(), value);
                    b = trimmed;
                }
                EXPECT_EQ(pdftest::cosDifference(a, b, {.hexFlag = false}), "") << number;
            }
            ++compared;
        }
        EXPECT_GT(compared, 100u);
    }
}

TEST_F(DocumentFixtures, NonEmptyUserPasswordIsRefused) {
    EXPECT_THROW(open("enc-user-password.pdf"), CosPasswordException);
    // The redirection puts the error stream into the captured output, where the exception's name
    // is looked for.
    ProbeRun info = runProbe("info " + path("enc-user-password.pdf") + " 2>&1");
    EXPECT_NE(info.exitCode, 0);
    EXPECT_NE(info.output.find("CosPasswordException"), std::string::npos);
}

// Each row names one line that must occur in the output of info. The newline at its end stops
// "pages: 52" from matching a longer number such as 520.
TEST_F(DocumentFixtures, InfoReportsEncryptionAndRecovery) {
    struct Row {
        const char* file;
        const char* line;
    };
    const Row rows[] = {
        {"enc-rc4-40.pdf", "encryption: revision 2, RC4, key length 40 bits\n"},
        {"enc-rc4-128.pdf", "encryption: revision 3, RC4, key length 128 bits\n"},
        {"enc-aes-128.pdf", "encryption: revision 4, AES-128, key length 128 bits\n"},
        {"enc-aes-256-r5.pdf", "encryption: revision 5, AES-256, key length 256 bits\n"},
        {"enc-aes-256-r6.pdf", "encryption: revision 6, AES-256, key length 256 bits\n"},
        {"rfaq-classic.pdf", "encryption: none\n"},
        {"damaged-no-xref-rfaq-classic.pdf", "recovered: yes\n"},
        {"rfaq-objstm.pdf", "pages: 52\n"},
        {"refcard-incremental-xrefstm.pdf", "root type: Catalog\n"},
    };
    for (const Row& row : rows) {
        ProbeRun info = runProbe(std::string("info ") + path(row.file));
        EXPECT_EQ(info.exitCode, 0) << row.file;
        EXPECT_NE(info.output.find(row.line), std::string::npos) << row.file << "\n" << info.output;
    }
}
