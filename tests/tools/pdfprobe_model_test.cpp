// pdfprobe pages, annots, outline, ops and the page count of info, on files
// written here.
#include <gtest/gtest.h>

#include <fstream>

#include "../pdf_objects/test_pdf.h"
#include "probe_runner.h"

namespace {

// Three pages under a root whose /Count says two; the second has annotations,
// the third two content streams of which one cannot be decoded.
std::string sample() {
    // The root's /MediaBox and /Rotate are there to be inherited by pages that lack their own.
    // Object 10 is shared by pages 1 and 3, and the undecodable stream 11 serves both as page
    // content and as the script of widget 22. The expected texts of the tests below depend on
    // these numbers.
    return writeTestPdf("model-sample.pdf", {
        {1, "<< /Type /Catalog /Pages 2 0 R /Outlines 40 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 2 /MediaBox [0 0 595 842] /Rotate 90 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Contents 10 0 R >>"},
        {4, "<< /Type /Page /Parent 2 0 R /CropBox [10 10 100.5 200] /Rotate -90 /Annots [20 0 R 21 0 R 22 0 R 23 0 R] >>"},
        {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents [10 0 R 11 0 R 12 0 R] >>"},
        {10, testpdf::stream("", "BT /F1 12 Tf (Hi) Tj ET")},
        {11, testpdf::stream("/Filter /FlateDecode", "no zlib here")},
        {12, testpdf::stream("", "0 0 m 5 5 l S")},
        {20, "<< /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (http://example.com/) >> >>"},
        {21, "<< /Subtype /Link /Rect [10 10 20 20] /F 4 /Dest [5 0 R /XYZ 0 300 null] >>"},
        {22, "<< /Subtype /Widget /Rect [1 2 3 4] /T (name) /Parent 24 0 R /A << /S /JavaScript /JS 11 0 R >> >>"},
        {23, "<< /Rect [1 2 3 4] >>"},
        {24, "<< /T (form) /FT /Tx >>"},
        {40, "<< /First 41 0 R >>"},
        {41, "<< /Title (Start) /Dest [3 0 R /Fit] /First 42 0 R /Next 43 0 R >>"},
        {42, "<< /Title (Inside\\tit) /Dest [4 0 R /FitH 700.5] >>"},
        {43, "<< /Title (End) >>"},
    });
}

}  // namespace

TEST(PdfprobeModel, Pages) {
    ProbeRun run = runProbe("pages " + sample());
    EXPECT_EQ(run.exitCode, 0);
    // Page 2 overrides the inherited rotation with -90, which is reported as 270. Page 3 has its
    // own media box but still inherits 90. A page without /CropBox reports its media box as crop.
    EXPECT_EQ(run.output,
              "page 1 media 0 0 595 842 crop 0 0 595 842 rotate 90 annots 0\n"
              "page 2 media 0 0 595 842 crop 10 10 100.5 200 rotate 270 annots 4\n"
              "page 3 media 0 0 300 300 crop 0 0 300 300 rotate 90 annots 0\n");
}

TEST(PdfprobeModel, Annots) {
    ProbeRun run = runProbe("annots " + sample());
    EXPECT_EQ(run.exitCode, 0);
    // The destination 5 0 R is printed as page 3, its place in the walk. The widget's name joins
    // the parent's /T and its own with a dot, and its type Tx comes from the parent. Its script
    // cannot be decoded, hence "unknown". Pages without annotations give no line.
    EXPECT_EQ(run.output,
              "page 2 annot 1 Link rect 0 0 10 10 flags 0 action URI http://example.com/\n"
              "page 2 annot 2 Link rect 10 10 20 20 flags 4 action GoTo page 3 XYZ 0 300 null\n"
              "page 2 annot 3 Widget rect 1 2 3 4 flags 0 field form.name type Tx action JavaScript unknown\n"
              "page 2 annot 4 (no subtype) rect 1 2 3 4 flags 0\n");
}

TEST(PdfprobeModel, Outline) {
    ProbeRun run = runProbe("outline " + sample());
    EXPECT_EQ(run.exitCode, 0);
    // Children are indented by two spaces. The tab inside the second title is printed as a
    // backslash and t, so a real tab only separates title and destination; "End" has no
    // destination and so no tab.
    EXPECT_EQ(run.output, "Start\tpage 1 Fit\n  Inside\\tit\tpage 2 FitH 700.5\nEnd\n");
}

TEST(PdfprobeModel, Ops) {
    const std::string file = sample();
    ProbeRun page = runProbe("ops " + file + " 1");
    EXPECT_EQ(page.exitCode, 0);
    EXPECT_EQ(page.output, "BT\n/F1 12 Tf\n(Hi) Tj\nET\n");
    ProbeRun stream = runProbe("ops " + file + " --stream 12");
    // The number after --stream is an object number, not a page.
    EXPECT_EQ(stream.exitCode, 0);
    EXPECT_EQ(stream.output, "0 0 m\n5 5 l\nS\n");
    // What can be read is printed; the gap makes the command fail.
    ProbeRun incomplete = runProbe("ops " + file + " 3 2>&1");
    EXPECT_EQ(incomplete.exitCode, 1);
    // Stream 11 is skipped and the operators of stream 12 follow directly on those of stream 10.
    // Both outputs share one pipe here, so the error line must come after the operators.
    EXPECT_EQ(incomplete.output,
              "BT\n/F1 12 Tf\n(Hi) Tj\nET\n0 0 m\n5 5 l\nS\n"
              "error: page content incomplete: 1 content stream(s) could not be decoded\n");
    struct Row {
        std::string args;
        int exitCode;
        std::string output;
    };
    // Exit code 1 means that the document cannot satisfy a well-formed request, 2 that the
    // arguments themselves are wrong. Page 4 of 3 is therefore 1, while page 0 is 2. Object 4 is a
    // page dictionary, hence not a stream.
    const Row rows[] = {
        {"ops " + file + " 4 2>&1", 1, "error: page 4 out of range: document has 3 pages\n"},
        {"ops " + file + " --stream 4 2>&1", 1, "error: object 4 is not a stream\n"},
        {"ops " + file + " 0 2>&1", 2, "usage: pdfprobe ops FILE PAGE | ops FILE --stream OBJ\n"},
        {"ops " + file + " --stream x 2>&1", 2, "usage: pdfprobe ops FILE PAGE | ops FILE --stream OBJ\n"},
    };
    for (const Row& row : rows) {
        ProbeRun run = runProbe(row.args);
        EXPECT_EQ(run.exitCode, row.exitCode) << row.args;
        EXPECT_EQ(run.output, row.output) << row.args;
    }
}

TEST(PdfprobeModel, InfoCountsThePagesTheWalkFinds) {
    ProbeRun run = runProbe("info " + sample());
    EXPECT_EQ(run.exitCode, 0);
    // The leading newline ties the match to the start of a line.
    EXPECT_NE(run.output.find("\npages: 3\n"), std::string::npos) << run.output;
}

TEST(PdfprobeModel, DamagedFilesGiveOneErrorLine) {
    const std::string noPages = writeTestPdf("model-no-pages.pdf", {{1, "<< /Type /Catalog >>"}});
    for (const char* command : {"pages", "annots", "ops"}) {
        // ops gets a page number, since without one it would not be the missing page tree that is
        // tested.
        ProbeRun run = runProbe(std::string(command) + " " + noPages + (command == std::string("ops") ? " 1" : "") + " 2>&1");
        EXPECT_EQ(run.exitCode, 1) << command;
        EXPECT_EQ(run.output, "error: CosParseException: catalog has no /Pages tree\n") << command;
    }
    // The outline does not need the page tree: a catalog without /Outlines gives empty output and
    // success.
    ProbeRun outline = runProbe("outline " + noPages);
    EXPECT_EQ(outline.exitCode, 0);
    EXPECT_EQ(outline.output, "");
    ProbeRun info = runProbe("info " + noPages);
    EXPECT_NE(info.output.find("\npages: none\n"), std::string::npos) << info.output;
}
