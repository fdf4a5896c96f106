// pdfprobe elements and text on files written here.
#include <gtest/gtest.h>

#include <fstream>

#include "../pdf_objects/test_pdf.h"
#include "probe_runner.h"

namespace {

// Page 1: text, a path and an image; page 2: a content stream that does not
// decode next to one that does; page 3: content that does not parse.
std::string sample() {
    return writeTestPdf("elements-sample.pdf", {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 6 0 R >> >> /Contents 10 0 R >>"},
        {4, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 6 0 R >> >> /Contents [11 0 R 12 0 R] >>"},
        {5, "<< /Type /Page /Parent 2 0 R /Contents 13 0 R >>"},
        {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
        {10, testpdf::stream("", "BT /F1 10 Tf 100 700 Td (Back \\\\ slash) Tj ET 10 10 m 20 30 l S q 50 0 0 40 5 5 cm /Im0 Do Q")},
        {11, testpdf::stream("/Filter /FlateDecode", "no zlib here")},
        {12, testpdf::stream("", "BT /F1 12 Tf (Second) Tj ET")},
        {13, testpdf::stream("", "BT (Third) Tj << /A")},
    });
}

}  // namespace

TEST(PdfprobeElements, ListsAPagesElements) {
    const ProbeRun run = runProbe("elements " + sample() + " 1");
    EXPECT_EQ(run.exitCode, 0);
    // Helvetica widths of "Back \ slash": 667 556 500 500 278 278 278 500 222 556 500 556, 53.91 at
    // size 10; the box reaches 0.2 of the size below the baseline and the size above.
    EXPECT_EQ(run.output,
              "operations 12\n"
              "#0 text ops 3-4 font F1 size 10 bounds 100 698 153.91 710 text Back \\\\ slash\n"
              "#1 path ops 5-8 bounds 10 10 20 30\n"
              "#2 image ops 10-11 name Im0 bounds 5 5 55 45\n");
}

TEST(PdfprobeElements, IncompleteContentFailsAfterPrinting) {
    const ProbeRun run = runProbe("elements " + sample() + " 2 2>&1");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output,
              "operations 4\n"
              "#0 text ops 2-3 font F1 size 12 bounds 0 -2.4000000000000004 40.692 12 text Second\n"
              "error: page content incomplete: some content streams could not be decoded\n");
}

TEST(PdfprobeElements, ErrorsAndUsage) {
    const std::string file = sample();
    struct Row {
        std::string args;
        int exitCode;
        std::string output;
    };
    const Row rows[] = {
        {"elements " + file + " 3 2>&1", 1, "error: CosParseException at byte 19: unexpected end of input\n"},
        {"elements " + file + " 4 2>&1", 1, "error: page 4 out of range: document has 3 pages\n"},
        {"elements " + file + " 0 2>&1", 2, "usage: pdfprobe elements FILE PAGE\n"},
        {"text 2>&1", 2, "usage: pdfprobe text FILE\n"},
    };
    for (const Row& row : rows) {
        const ProbeRun run = runProbe(row.args);
        EXPECT_EQ(run.exitCode, row.exitCode) << row.args;
        EXPECT_EQ(run.output, row.output) << row.args;
    }
}

// One line per text element and a form feed line per page; a page that cannot be
// read is reported on its own line and the command fails after the other pages.
TEST(PdfprobeElements, TextOfEveryPage) {
    const ProbeRun run = runProbe("text " + sample() + " 2>&1");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "Back \\\\ slash\n\f\nSecond\n\f\nerror: page 3: CosParseException at byte 19: "
                          "unexpected end of input\n\f\n");
}
