// pdfprobe rotate, reorder, extract and merge, judged by the Debian peers: qpdf
// checks the structure, pdfinfo gives page counts and rotations, pdftotext the
// text of each page.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "probe_runner.h"

namespace {

// `count` pages in Helvetica, page k (from 1) showing "LABEL page k". Objects: 1
// catalog (with catalogExtra), 2 page-tree root, 3 the font, page k is 10 + 2k
// (with pageExtra[k]) and its content 11 + 2k; `more` from 100 up.
std::vector<testpdf::Object> labelledPages(const std::string& label, int count, const std::string& catalogExtra = "",
                                           std::map<int, std::string> pageExtra = {},
                                           std::vector<testpdf::Object> more = {}) {
    std::string kids;
    // Page 1 is object 12 and page 3 is object 16, which is how the destinations in the merge test
    // are numbered. Up to 44 pages fit before the content numbers (11 + 2k) would run into the
    // objects from 100 up.
    for (int k = 1; k <= count; ++k) kids += std::to_string(10 + 2 * k) + " 0 R ";
    std::vector<testpdf::Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>"},
        {2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " /MediaBox [0 0 300 200] >>"},
        {3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
    };
    for (int k = 1; k <= count; ++k) {
        // operator[] gives an empty string for a page without an entry and inserts it, which is
        // why pageExtra is taken by value and not by const reference.
        objects.push_back(
            {10 + 2 * k, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                             std::to_string(11 + 2 * k) + " 0 R " + pageExtra[k] + " >>"});
        // The label goes unescaped into a PDF literal string, so it must hold no backslash and no
        // unbalanced parenthesis.
        objects.push_back({11 + 2 * k, testpdf::stream("", "BT /F1 12 Tf 20 100 Td (" + label + " page " +
                                                               std::to_string(k) + ") Tj ET")});
    }
    objects.insert(objects.end(), more.begin(), more.end());
    return objects;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The text of each page, trimmed.
std::vector<std::string> pageTexts(const std::string& pdf, int first, int last) {
    std::vector<std::string> texts;
    for (int page = first; page <= last; ++page) {
        // One run per page keeps the texts apart without having to split at form feeds. stderr is
        // captured too, so a failure of pdftotext shows up as text in the failed comparison.
        ProbeRun run =
            runCommand("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " " + pdf + " - 2>&1");
        // pdftotext ends a page with a form feed. Only the end is trimmed; blank lines within the
        // text stay and are part of what the tests expect.
        std::string text = run.output;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\f' || text.back() == ' ')) text.pop_back();
        texts.push_back(text);
    }
    return texts;
}

// "Pages: N" of pdfinfo.
int pageCount(const std::string& pdf) {
    ProbeRun run = runCommand("pdfinfo " + pdf + " 2>&1 | grep '^Pages:'");
    // substr(6) skips "Pages:" and stoi the padding after it. When grep finds no such line the
    // output is empty and the result is -1, which no expected count equals.
    return run.output.size() > 6 ? std::stoi(run.output.substr(6)) : -1;
}

// The rotation pdfinfo reports for each page.
std::vector<int> rotations(const std::string& pdf, int pages) {
    // With -f and -l pdfinfo prints a "rot:" line for each page in the range instead of a single
    // one for the document.
    ProbeRun run = runCommand("pdfinfo -f 1 -l " + std::to_string(pages) + " " + pdf + " 2>&1");
    std::vector<int> out;
    std::size_t at = 0;
    // One entry is added for each match, so comparing the vector with the expected one also checks
    // how many pages were reported.
    while ((at = run.output.find("rot:", at)) != std::string::npos) {
        at += 4;
        out.push_back(std::stoi(run.output.substr(at)));
    }
    return out;
}

void expectQpdfClean(const std::string& pdf) {
    // qpdf exits with a non-zero code for warnings as well as errors, so a file that it merely had
    // to repair fails too.
    ProbeRun check = runCommand("qpdf --check " + pdf + " 2>&1");
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

// Checks that a save only appended: the original bytes must stand unchanged at the start of a
// longer file. A failed ASSERT_GT leaves this helper only; the calling test goes on.
void expectPrefix(const std::string& original, const std::string& saved) {
    const std::string before = readText(original);
    const std::string after = readText(saved);
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << saved << " does not begin with " << original;
}

}  // namespace

TEST(PdfprobePages, RotateTurnsOnePage) {
    const std::string in = writeTestPdf("rotate-in.pdf", labelledPages("A", 3));
    // The pages start without /Rotate, so the expected values are the turns themselves brought
    // into 0 to 270: -90 becomes 270 and 540 becomes 180. The pages not named must stay at 0.
    struct Row {
        std::string page, degrees;
        std::vector<int> expected;
    } rows[] = {
        {"2", "90", {0, 90, 0}},
        {"1", "-90", {270, 0, 0}},
        {"3", "540", {0, 0, 180}},
    };
    for (const Row& row : rows) {
        const std::string out = tempPath("rotate-" + row.page + ".pdf");
        ProbeRun run = runProbe("rotate " + in + " " + row.page + " " + row.degrees + " " + out);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        expectQpdfClean(out);
        expectPrefix(in, out);
        EXPECT_EQ(rotations(out, 3), row.expected) << row.page << " " << row.degrees;
        EXPECT_EQ(pageTexts(out, 1, 3), (std::vector<std::string>{"A page 1", "A page 2", "A page 3"}));
    }
    // 45 is not a multiple of 90, and page 4 does not exist in a file of three. Both are exit code
    // 1.
    EXPECT_EQ(runProbe("rotate " + in + " 1 45 " + tempPath("rotate-bad.pdf") + " 2>&1").exitCode, 1);
    EXPECT_EQ(runProbe("rotate " + in + " 4 90 " + tempPath("rotate-bad.pdf") + " 2>&1").exitCode, 1);
}

TEST(PdfprobePages, ReorderPutsEveryPageInItsNewPlace) {
    const std::string in = writeTestPdf("reorder-in.pdf", labelledPages("A", 4));
    // The order lists the old page numbers in their new sequence, so "3,1,2,4" puts old page 3
    // first. A range may run downwards: "4-1" reverses the file.
    struct Row {
        std::string order;
        std::vector<std::string> expected;
    } rows[] = {
        {"3,1,2,4", {"A page 3", "A page 1", "A page 2", "A page 4"}},
        {"4-1", {"A page 4", "A page 3", "A page 2", "A page 1"}},
    };
    for (const Row& row : rows) {
        const std::string out = tempPath("reorder-out.pdf");
        ProbeRun run = runProbe("reorder " + in + " " + row.order + " " + out);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        expectQpdfClean(out);
        expectPrefix(in, out);
        EXPECT_EQ(pageCount(out), 4);
        EXPECT_EQ(pageTexts(out, 1, 4), row.expected) << row.order;
    }
    // The list has the right length but repeats page 1 and leaves out page 4. The message counts
    // from 0, unlike the command line, so 0..3 stands for pages 1 to 4.
    ProbeRun bad = runProbe("reorder " + in + " 1,1,2,3 " + tempPath("reorder-bad.pdf") + " 2>&1");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.output.find("must be a permutation of 0..3"), std::string::npos) << bad.output;
}

TEST(PdfprobePages, ExtractWritesTheChosenPagesAsANewFile) {
    // Only page 3 is rotated, so the test can see whether a page's rotation travels with it to its
    // new place.
    const std::string in = writeTestPdf("extract-in.pdf", labelledPages("A", 4, "", {{3, "/Rotate 90"}}));
    const std::string out = tempPath("extract-out.pdf");
    ProbeRun run = runProbe("extract " + in + " 3,1,4 " + out);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    expectQpdfClean(out);
    EXPECT_EQ(pageCount(out), 3);
    EXPECT_EQ(pageTexts(out, 1, 3), (std::vector<std::string>{"A page 3", "A page 1", "A page 4"}));
    // Old page 3 is now first and brings its 90 along. There is no expectPrefix here, because an
    // extract is a new file and not an appended save.
    EXPECT_EQ(rotations(out, 3), (std::vector<int>{90, 0, 0}));
    EXPECT_EQ(runProbe("extract " + in + " 5 " + tempPath("extract-bad.pdf") + " 2>&1").exitCode, 1);
}

TEST(PdfprobePages, MergeKeepsFormsOutlinesAndLinksOfBothFiles) {
    // A: a field "name" on page 1 and an outline item to page 2. B: a field "name"
    // on page 2, an outline item to the named destination "third" (page 3) and a
    // link on page 1 to it.
    const std::string a = writeTestPdf(
        "merge-a.pdf",
        labelledPages("A", 2, "/AcroForm << /Fields [100 0 R] /DA (/Helv 0 Tf 0 g) >> /Outlines 101 0 R",
                      {{1, "/Annots [100 0 R]"}},
                      {{100, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ann) /Rect [10 10 150 30] >>"},
                       {101, "<< /Type /Outlines /First 102 0 R /Last 102 0 R /Count 1 >>"},
                       {102, "<< /Title (A second) /Parent 101 0 R /Dest [14 0 R /Fit] >>"}}));
    // B uses the same object numbers as A (1 to 3, 12 and up, 100 to 102), so a merge that did not
    // renumber B's objects would mix up the two files. The name "third" is reached in two ways,
    // through a GoTo action in the outline and directly through the link's /Dest.
    const std::string b = writeTestPdf(
        "merge-b.pdf",
        labelledPages("B", 3,
                      "/AcroForm << /Fields [100 0 R] /DA (/Helv 0 Tf 0 g) >> /Outlines 101 0 R "
                      "/Names << /Dests << /Names [(third) [16 0 R /XYZ 0 200 null]] >> >>",
                      {{1, "/Annots [103 0 R]"}, {2, "/Annots [100 0 R]"}},
                      {{100, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Bob) /Rect [10 10 150 30] >>"},
                       {101, "<< /Type /Outlines /First 102 0 R /Last 102 0 R /Count 1 >>"},
                       {102, "<< /Title (B third) /Parent 101 0 R /A << /S /GoTo /D (third) >> >>"},
                       {103, "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Dest (third) >>"}}));
    const std::string out = tempPath("merge-out.pdf");
    // merge takes the output file first and the inputs after it.
    ProbeRun run = runProbe("merge " + out + " " + a + " " + b);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    expectQpdfClean(out);
    // The result extends the first input, so A's bytes must stand at its beginning; B has no such
    // guarantee.
    expectPrefix(a, out);
    EXPECT_EQ(pageCount(out), 5);
    // pdftotext also reports the field values. The widgets lie at a height of 10 to 30, below the
    // label at 100, so the value follows the label after a blank line.
    EXPECT_EQ(pageTexts(out, 1, 5),
              (std::vector<std::string>{"A page 1\n\nAnn", "A page 2", "B page 1", "B page 2\n\nBob", "B page 3"}));

    ProbeRun outline = runProbe("outline " + out);
    // B's pages come after the two of A, so its page 3 is now page 5. The named destination is
    // printed resolved, which shows that "third" still leads somewhere after the merge.
    EXPECT_EQ(outline.output, "A second\tpage 2 Fit\nB third\tpage 5 XYZ 0 200 null\n");
    ProbeRun annots = runProbe("annots " + out);
    EXPECT_NE(annots.output.find("page 3 annot 1 Link rect 0 0 50 50 flags 0 action GoTo page 5 XYZ 0 200 null"),
              std::string::npos)
        << annots.output;

    // qpdf sees both fields, the clashing one renamed, each on its page.
    ProbeRun fields = runCommand("qpdf --json --json-key=acroform " + out +
                                 " | python3 -c 'import json,sys; [print(f[\"fullname\"], f[\"pageposfrom1\"], "
                                 "f[\"value\"]) for f in json.load(sys.stdin)[\"acroform\"][\"fields\"]]'");
    // Each line is the full name, the page counted from 1 and the value, where "u:" is qpdf's JSON
    // prefix for a text string. B's field was on its page 2 and is now on page 4.
    EXPECT_EQ(fields.output, "name 1 u:Ann\nname_2 4 u:Bob\n");
}

TEST(PdfprobePages, DamagedInputGivesOneErrorLine) {
    const std::string damaged = tempPath("damaged.pdf");
    std::ofstream(damaged, std::ios::binary) << "%PDF-1.7\nnothing here\n";
    const std::string good = writeTestPdf("good.pdf", labelledPages("A", 1));
    const std::string out = tempPath("damaged-out.pdf");
    // merge is tried with the damaged file in either place, since the first input is the one
    // extended and the second the one brought in.
    for (const std::string& args :
         {"rotate " + damaged + " 1 90 " + out, "reorder " + damaged + " 1 " + out, "extract " + damaged + " 1 " + out,
          "merge " + out + " " + good + " " + damaged, "merge " + out + " " + damaged + " " + good}) {
        ProbeRun run = runProbe(args + " 2>&1");
        EXPECT_EQ(run.exitCode, 1) << args;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        EXPECT_EQ(run.output.rfind("error: ", 0), 0u) << run.output;
    }
    EXPECT_EQ(runProbe("extract " + good + " 0 " + out + " 2>&1").exitCode, 2);  // pages count from 1
    // An order that cannot be parsed is a usage error with code 2, unlike the well-formed but
    // impossible orders above, which give 1.
    EXPECT_EQ(runProbe("reorder " + good + " x " + out + " 2>&1").exitCode, 2);
}

TEST(PdfprobePages, MergesTwoRealManuals) {
    const std::string a = "/usr/share/R/doc/manual/fullrefman.pdf";
    const std::string b = "/usr/share/doc/octave/octave.pdf";
    // The manuals come from optional packages, so the test is skipped where either is not
    // installed.
    if (!std::filesystem::exists(a) || !std::filesystem::exists(b)) GTEST_SKIP() << "r-doc-pdf or octave-doc missing";
    const std::string out = tempPath("manuals.pdf");
    ProbeRun run = runProbe("merge " + out + " " + a + " " + b);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    expectPrefix(a, out);
    const int first = pageCount(a);
    const int second = pageCount(b);
    EXPECT_EQ(pageCount(out), first + second);
    // Checks both sides of the seam: the last page of the first manual, then the first page of the
    // second. Page 17 of the second looks further in.
    EXPECT_EQ(pageTexts(out, first, first + 2)[0], pageTexts(a, first, first)[0]);
    EXPECT_EQ(pageTexts(out, first + 1, first + 1)[0], pageTexts(b, 1, 1)[0]);
    EXPECT_EQ(pageTexts(out, first + 17, first + 17)[0], pageTexts(b, 17, 17)[0]);

    // The second manual's outline follows the first's, each item on its page moved
    // by the first manual's length.
    ProbeRun ours = runProbe("outline " + out);
    ProbeRun theirs = runProbe("outline " + b);
    const std::string firstItem = theirs.output.substr(0, theirs.output.find('\n'));  // "Preface\tpage 17 ..."
    // Points at the first digit after "page ", where stoi reads the number.
    const std::size_t at = firstItem.find("page ") + 5;
    const int page = std::stoi(firstItem.substr(at));
    // Only the number is exchanged; title and view stay. If the first manual had 2000 pages, "page
    // 17" would become "page 2017", followed by the unchanged rest from the next space on.
    const std::string moved =
        firstItem.substr(0, at) + std::to_string(page + first) + firstItem.substr(firstItem.find(' ', at));
    // The newlines on both sides demand a whole line, and the leading one also means that
    // something, the first manual's outline, comes before it.
    EXPECT_NE(ours.output.find("\n" + moved + "\n"), std::string::npos) << moved;
}
