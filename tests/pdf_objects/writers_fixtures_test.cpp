// pdfprobe set-title and compact over the variants of real files that
// scripts/fixtures/make_document_fixtures.sh makes (every encryption revision,
// object streams, incremental updates, damaged copies), checked by other readers:
// qpdf, poppler (pdfinfo, pdftotext) and, when the application is built, Qt PDF.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

#include "../tools/probe_runner.h"
#include "document_fixtures.h"
#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"

using namespace pdf;
namespace fs = std::filesystem;

namespace {

// Damage inside their content streams: every reader still stumbles over it, in
// the update as in the input, and the second has lost the /Encrypt of its cut-off
// trailer. The outputs of these need only be no worse than their inputs.
const std::set<std::string> kDamagedContent = {"damaged-flipped-enc-aes-128.pdf", "damaged-flipped-rfaq-classic.pdf",
                                               "damaged-truncated-enc-aes-128.pdf"};
const std::string kTitle = "Título nuevo";

class WriterFixtures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        in_ = documentFixtureDir();
        out_ = tempPath("writer-fixtures");
        fs::create_directories(out_);
    }
    static std::vector<std::string> inputs() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(in_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string in(const std::string& name) { return in_ + "/" + name; }
    static std::string out(const std::string& kind, const std::string& name) { return out_ + "/" + kind + "-" + name; }
    static std::string in_;
    static std::string out_;
};
std::string WriterFixtures::in_;
std::string WriterFixtures::out_;

std::string readText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// How bad qpdf finds a file: 0 clean, 1 warnings, 2 errors.
int qpdfSeverity(const std::string& path) {
    const int code = runCommand("qpdf --check " + path + " >/dev/null 2>&1").exitCode;
    return code == 0 ? 0 : code == 3 ? 1 : 2;
}

std::optional<std::int64_t> qpdfPages(const std::string& path) {
    ProbeRun run = runCommand("qpdf --show-npages " + path + " 2>/dev/null");
    std::int64_t n = -1;
    std::istringstream(run.output) >> n;
    if ((run.exitCode != 0 && run.exitCode != 3) || n < 0) return std::nullopt;
    return n;
}

// pdfinfo's report, or nothing when pdfinfo fails.
std::optional<std::string> pdfinfo(const std::string& path) {
    ProbeRun run = runCommand("pdfinfo " + path + " 2>/dev/null");
    if (run.exitCode != 0) return std::nullopt;
    return run.output;
}

// A field of a pdfinfo report ("Title", "Encrypted"), or nothing without a report.
std::optional<std::string> pdfinfoField(const std::optional<std::string>& report, const std::string& field) {
    if (!report) return std::nullopt;
    std::istringstream lines(*report);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(field + ":", 0) != 0) continue;
        const std::size_t value = line.find_first_not_of(' ', field.size() + 1);
        return value == std::string::npos ? "" : line.substr(value);
    }
    return "";
}

std::optional<std::string> pdftotext(const std::string& path) {
    ProbeRun run = runCommand("pdftotext " + path + " - 2>/dev/null");
    if (run.exitCode != 0) return std::nullopt;
    return run.output;
}

// Qt PDF's page count; no value when the application (and so Qt PDF) is not built.
std::optional<std::string> qtPages(const std::string& path) {
#ifdef QUORVEL_QT_PDF_PAGES
    ProbeRun run = runCommand("QT_QPA_PLATFORM=offscreen " + std::string(QUORVEL_QT_PDF_PAGES) + " " + path + " 2>&1");
    return run.output;
#else
    (void)path;
    return std::nullopt;
#endif
}

std::string pagesLine(const std::optional<std::int64_t>& pages) {
    return pages ? std::to_string(*pages) + "\n" : "none";
}

// The intact file that a damaged copy with lost or wrong offsets was made from. The
// update carries a sound cross-reference section, so readers see the intact text in
// it. Poppler's own rebuild of such an input now and then misreads a stream, as the
// encryption keys, and so the bytes, change at each run: that input is no reference.
std::string intactSource(const std::string& name) {
    for (const std::string prefix : {"damaged-no-xref-", "damaged-shifted-"}) {
        if (name.rfind(prefix, 0) == 0) return name.substr(prefix.size());
    }
    return name;
}

std::unique_ptr<CosDocument> openFile(const std::string& path) {
    const std::string bytes = readText(path);
    return CosDocument::_open(Bytes(bytes.begin(), bytes.end()));
}

}  // namespace

TEST_F(WriterFixtures, SetTitleAppendsAnUpdateThatEveryReaderAccepts) {
    for (const std::string& name : inputs()) {
        SCOPED_TRACE(name);
        const std::string output = out("titled", name);
        ProbeRun run = runProbe("set-title " + in(name) + " " + output + " '" + kTitle + "' 2>&1");
        if (name == "enc-user-password.pdf") {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.output, "error: CosPasswordException: password required or incorrect\n");
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << run.output;

        const std::string loaded = readText(in(name));
        const std::string saved = readText(output);
        ASSERT_GT(saved.size(), loaded.size());
        EXPECT_EQ(saved.compare(0, loaded.size(), loaded), 0) << "the loaded bytes are not a prefix";

        if (kDamagedContent.count(name)) {
            EXPECT_LE(qpdfSeverity(output), std::max(qpdfSeverity(in(name)), 1));
        } else {
            EXPECT_EQ(qpdfSeverity(output), 0);
        }
        const std::optional<std::string> info = pdfinfo(output);
        EXPECT_EQ(pdfinfoField(info, "Title"), kTitle);

        // An encrypted input stays encrypted and opens with the empty password everywhere.
        const bool encrypted = openFile(in(name))->securityHandler() != nullptr;
        EXPECT_EQ(pdfinfoField(info, "Encrypted").value_or("").rfind("yes", 0) == 0, encrypted);
        if (encrypted) {
            EXPECT_EQ(pdftotext(output), pdftotext(in(intactSource(name))));
        }
        const std::optional<std::int64_t> pages = qpdfPages(output);
        EXPECT_TRUE(pages.has_value());
        if (auto qt = qtPages(output)) {
            EXPECT_EQ(*qt, pagesLine(pages));
        }
    }
}

TEST_F(WriterFixtures, CompactKeepsPagesAndTextOfEveryReadableFile) {
    for (const std::string& name : inputs()) {
        SCOPED_TRACE(name);
        const std::string output = out("compact", name);
        ProbeRun run = runProbe("compact " + in(name) + " " + output + " --recompress 2>&1");
        std::unique_ptr<CosDocument> source;
        try {
            source = openFile(in(name));
        } catch (const CosPasswordException&) {
            EXPECT_EQ(run.exitCode, 1);
            continue;
        }
        if (source->securityHandler()) {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.output, "error: cannot compact an encrypted document; decrypt it first\n");
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << run.output;

        if (kDamagedContent.count(name)) {
            EXPECT_LE(qpdfSeverity(output), std::max(qpdfSeverity(in(name)), 1));
            continue;
        }
        EXPECT_EQ(qpdfSeverity(output), 0);
        auto compacted = openFile(output);
        EXPECT_FALSE(compacted->recovered());
        const std::optional<std::int64_t> pages = qpdfPages(output);
        ASSERT_TRUE(pages.has_value());
        // qpdf cannot count the pages of some damaged inputs; this reader's count stands in.
        const auto declared = source->resolve(source->resolve(source->catalog()["Pages"]).asDictionary().value()["Count"]);
        EXPECT_EQ(qpdfPages(in(name)).value_or(declared.asInteger().value_or(-1)), *pages);
        if (auto text = pdftotext(in(name)); text && !text->empty()) {
            EXPECT_EQ(pdftotext(output), text);
        }
        if (auto qt = qtPages(output)) {
            EXPECT_EQ(*qt, pagesLine(pages));
        }
    }
}
