// The optimiser as a whole: its refusals, its never-larger promise, the editing
// session's entry point, and its outputs judged by the Debian peers (qpdf checks
// the structure, pdftotext the text, pdftoppm the pixels, pdfimages the images).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "optimizer_fixtures.h"
#include "pdf_editing/optimizer/compressor.h"
#include "pdf_editing/editor.h"
#include "pdf_objects/exceptions.h"
#include "probe_runner.h"

namespace pdf {
namespace {

using namespace test;

// A file that cannot be opened gives empty bytes and no error, so a caller that compares two reads
// has to check first that there is something to compare.
Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that dies at the end of the statement. The file is therefore flushed
// and closed before the next command line tool opens it.
void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

// A letter page of text over a photo: 3000 x 2000 pixels drawn at 720 x 480
// points, and a font resource nothing uses.
Bytes photoDocument() {
    OptimizerTestPdf pdf;
    // 3000 pixels over 720 points (10 inches) is 300 dpi, and so is 2000 pixels over 480 points.
    // The strong mode test depends on this ratio.
    const CosReference photo = pdf.add(jpegImage(testJpeg(3000, 2000, 3), 3000, 2000));
    CosDictionary resources = xobjects({{"Photo", ref(photo)}});
    // Both pages are given this same dictionary and both select F1. No content stream names
    // Unused, so an optimiser may drop it without changing a page.
    resources.set("Font", dictOf({{"F1", dictOf({{"Type", nameOf("Font")},
                                                  {"Subtype", nameOf("Type1")},
                                                  {"BaseFont", nameOf("Helvetica")}})},
                                  {"Unused", dictOf({{"Type", nameOf("Font")},
                                                     {"Subtype", nameOf("Type1")},
                                                     {"BaseFont", nameOf("Courier")}})}}));
    // The cm matrix scales the unit square of the image to 720 x 480 points and moves it to (36,
    // 66). The q and Q pair keeps that scale away from the text that follows.
    pdf.addPage("q 720 0 0 480 36 66 cm /Photo Do Q BT /F1 14 Tf 36 570 Td (A photograph, halved.) Tj ET", resources,
                {}, 792, 612);
    pdf.addPage("BT /F1 12 Tf 72 700 Td (Second page of text.) Tj ET", resources);
    return pdf.bytes();
}

// The document is closed on return while callers go on reading the result, so the result has to
// hold its own bytes.
PdfCompressionResult optimizeBytes(const Bytes& bytes, const PdfCompressionOptions& options) {
    auto document = PdfDocument::open(bytes);
    return PdfCompressor::optimize(*document, options);
}

TEST(Optimizer, RefusesBadOptionsEncryptedAndSignedDocuments) {
    const Bytes plain = photoDocument();
    auto document = PdfDocument::open(plain);
    // Each call starts again from light() and changes what the lambda names, so a refusal can only
    // come from that one field.
    auto with = [](auto change) {
        PdfCompressionOptions options = PdfCompressionOptions::light();
        change(options);
        return options;
    };
    // These are the nearest integers outside 1 to 100, and they are refused with a different
    // exception type from the one used for targetDpi.
    for (int quality : {0, 101})
        EXPECT_THROW(PdfCompressor::optimize(*document, with([&](auto& o) { o.jpegQuality = quality; })),
                     std::out_of_range);
    // NaN compares false with everything, so a check written as "dpi <= 0 or dpi > 2400" would let
    // it through. Infinity and 2400.5 test the upper end, 0 and -1 the lower.
    for (double dpi : {0.0, -1.0, std::nan(""), HUGE_VAL, 2400.5}) {
        try {
            PdfCompressor::optimize(*document, with([&](auto& o) { o.targetDpi = dpi; }));
            // Reached only when optimize returned normally. ADD_FAILURE records the failure
            // without throwing, so the loop goes on to the next value.
            ADD_FAILURE() << dpi;
        } catch (const CosArgumentError& e) {
            EXPECT_EQ(e.name(), "targetDpi");
            EXPECT_EQ(e.message(), "must be in (0, 2400]");
        }
    }
    // The upper bound belongs to the range, as the square bracket in the message says.
    EXPECT_NO_THROW(PdfCompressor::optimize(*document, with([](auto& o) { o.targetDpi = 2400; })));

    const std::string in = tempPath("optimizer-plain.pdf"), encrypted = tempPath("optimizer-encrypted.pdf");
    writeBytes(in, plain);
    ASSERT_EQ(runCommand("qpdf --encrypt '' owner 256 -- " + in + " " + encrypted).exitCode, 0);
    // Opening happens outside the try block, so an error while opening cannot pass for the refusal
    // under test.
    auto locked = PdfDocument::open(readBytes(encrypted));
    // The static optimiser and the editing session are separate ways in, and both must refuse with
    // the same words.
    for (bool editor : {false, true}) {
        try {
            if (editor) {
                PdfEditor session(*locked);
                session.compress(PdfCompressionOptions::light());
            } else {
                PdfCompressor::optimize(*locked, PdfCompressionOptions::light());
            }
            ADD_FAILURE() << "encrypted document accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Cannot optimise an encrypted document. Decrypt a copy first.");
        }
    }

    OptimizerTestPdf signedPdf;
    // A signature field whose value is a bare dictionary of type Sig is enough to count as signed.
    // There is no byte range or signature data in it.
    const CosReference signature = signedPdf.add(dictOf({{"FT", nameOf("Sig")},
                                                         {"T", CosString(bytesOf("Signature1"))},
                                                         {"V", dictOf({{"Type", nameOf("Sig")}})}}));
    signedPdf.catalog().set("AcroForm", dictOf({{"Fields", arrayOf({ref(signature)})}}));
    signedPdf.addPage("", dictOf({}));
    auto signedDocument = signedPdf.open();
    try {
        PdfCompressor::optimize(*signedDocument, PdfCompressionOptions::light());
        ADD_FAILURE() << "signed document accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "Optimisation invalidates digital signatures. Set allowInvalidateSignatures to explicitly allow a "
                     "rewritten copy.");
    }
    // The document that was just refused is used again, so the flag alone makes the difference.
    EXPECT_NO_THROW(PdfCompressor::optimize(*signedDocument, with([](auto& o) { o.allowInvalidateSignatures = true; })));
}

TEST(Optimizer, GivesBackTheInputWhenNothingSmallerIsFound) {
    const PdfCompressionResult first = optimizeBytes(photoDocument(), PdfCompressionOptions::light());
    // The first pass has to gain something. Otherwise the second pass would only repeat the first
    // on the same input.
    EXPECT_LT(first.optimizedSize, first.originalSize);
    const PdfCompressionResult again = optimizeBytes(first.bytes, PdfCompressionOptions::light());
    // Equality of the bytes is stronger than equality of the sizes: a rewritten file of the same
    // length would fail here.
    EXPECT_EQ(again.bytes, first.bytes);
    EXPECT_EQ(again.originalSize, again.optimizedSize);
}

TEST(Optimizer, LightKeepsImagesAndDropsUnusedResources) {
    const Bytes input = photoDocument();
    const PdfCompressionResult result = optimizeBytes(input, PdfCompressionOptions::light());
    EXPECT_EQ(result.originalSize, static_cast<std::int64_t>(input.size()));
    EXPECT_EQ(result.optimizedSize, static_cast<std::int64_t>(result.bytes.size()));
    auto document = PdfDocument::open(result.bytes);
    CosDocument& cos = document->cosDocument();
    const CosDictionary resources = document->page(0)->resources();
    // Resolving works for a direct dictionary and for a reference, so the test does not depend on
    // how the rewritten file stores its resources.
    auto fonts = cos.resolve(resources["Font"]).asDictionary();
    ASSERT_TRUE(fonts);
    EXPECT_TRUE(fonts->containsKey("F1"));
    EXPECT_FALSE(fonts->containsKey("Unused"));
    auto photo = cos.resolve((*cos.resolve(resources["XObject"]).asDictionary())["Photo"]).asStream();
    ASSERT_TRUE(photo);
    EXPECT_EQ(cos.resolve(photo->dictionary()["Width"]).asInteger(), 3000);
    // Width would survive a re-encoding at the same size, but the JPEG bytes would not. The
    // comparison needs testJpeg to give the same bytes for the same arguments.
    EXPECT_EQ(photo->data().toBytes(), testJpeg(3000, 2000, 3));
}

TEST(Optimizer, EditorOptimisesItsUnsavedChangesAndStaysUnchanged) {
    const Bytes input = photoDocument();
    auto document = PdfDocument::open(input);
    PdfEditor editor(*document);
    CosDictionary page = document->page(1)->dictionary();
    page.set("Rotate", CosInteger{90});
    // The rotation now lives in the session alone. It is neither in the input bytes nor in a saved
    // file.
    editor.updater().markChanged(page);
    const Bytes saved = editor.save();
    const PdfCompressionResult result = editor.compress(PdfCompressionOptions::light());
    // The size before optimising is that of the file save() would give, pending update included,
    // and not that of the loaded bytes.
    EXPECT_EQ(result.originalSize, static_cast<std::int64_t>(saved.size()));
    // A second save gives the same bytes, so compress neither used up the pending changes nor
    // added any.
    EXPECT_EQ(editor.save(), saved);
    auto optimised = PdfDocument::open(result.bytes);
    EXPECT_EQ(optimised->page(1)->rotation(), 90);

    auto untouched = PdfDocument::open(input);
    PdfEditor plain(*untouched);
    // Without changes compress starts from the loaded bytes themselves. A save() here would append
    // an empty update and make the original size larger.
    EXPECT_EQ(plain.compress(PdfCompressionOptions::light()).originalSize, static_cast<std::int64_t>(input.size()));
}

// Two file paths, filled by position: the input first, then the optimiser's output.
struct PeerCheck {
    std::string original, optimised;
};

std::string textOf(const std::string& path) {
    return runCommand("pdftotext -enc UTF-8 " + path + " - 2>/dev/null").output;
}

// Error output is merged in, so a file that only one side can read shows up as a mismatch with the
// reason in it.
std::string pagesOf(const std::string& path) {
    return runCommand("qpdf --show-npages " + path + " 2>&1").output;
}

void expectPeersAgree(const PeerCheck& files) {
    const ProbeRun check = runCommand("qpdf --check " + files.optimised + " 2>&1");
    // qpdf exits with 3 when it has warnings alone, so asking for 0 refuses those as well as
    // errors.
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(pagesOf(files.optimised), pagesOf(files.original));
    const std::string text = textOf(files.original);
    // Without this check two failed extractions would compare equal.
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(textOf(files.optimised), text);
}

TEST(OptimizerAgainstPeers, LightModeRendersRealFilesPixelForPixel) {
    for (const std::string original : {"/usr/share/R/doc/manual/R-FAQ.pdf", "/usr/share/doc/octave/refcard-a4.pdf"}) {
        SCOPED_TRACE(original);
        if (!std::filesystem::exists(original)) GTEST_SKIP() << "scripts/setup.sh installs " << original;
        const std::string stem = std::filesystem::path(original).stem().string();
        const std::string optimised = tempPath(stem + "-light.pdf");
        const ProbeRun run = runProbe("optimize " + original + " " + optimised + " --light");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("bytes before: " + std::to_string(std::filesystem::file_size(original))),
                  std::string::npos);
        // Equality is allowed because the optimiser hands back its input when it finds nothing
        // smaller.
        EXPECT_LE(std::filesystem::file_size(optimised), std::filesystem::file_size(original));
        expectPeersAgree({original, optimised});
        // Three pages at a low resolution keep this quick; the rendered pages
        // must be the same bytes.
        for (int page = 1; page <= 3; ++page) {
            // With -singlefile pdftoppm adds no page number to the output name. Each page
            // therefore overwrites the last one, and the names read below are known in advance.
            const std::string range = " -r 30 -singlefile -f " + std::to_string(page) + " -l " + std::to_string(page) + " ";
            const std::string before = tempPath(stem + "-before"), after = tempPath(stem + "-after");
            ASSERT_EQ(runCommand("pdftoppm" + range + original + " " + before).exitCode, 0);
            ASSERT_EQ(runCommand("pdftoppm" + range + optimised + " " + after).exitCode, 0);
            const Bytes a = readBytes(before + ".ppm"), b = readBytes(after + ".ppm");
            // Two missing images would both read as empty and count as equal.
            ASSERT_FALSE(a.empty()) << page;
            EXPECT_TRUE(a == b) << page;
        }
    }
}

TEST(OptimizerAgainstPeers, StrongModeHalvesAPhotoAndKeepsTheText) {
    const std::string original = tempPath("photo.pdf"), optimised = tempPath("photo-strong.pdf");
    writeBytes(original, photoDocument());
    const ProbeRun run = runProbe("optimize " + original + " " + optimised + " --strong");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_LT(std::filesystem::file_size(optimised), std::filesystem::file_size(original));
    expectPeersAgree({original, optimised});
    const ProbeRun images = runCommand("pdfimages -list " + optimised);
    ASSERT_EQ(images.exitCode, 0);
    // page num type width height color comp bpc enc
    EXPECT_NE(images.output.find("image    1500  1000  rgb     3   8  jpeg"), std::string::npos) << images.output;
}

TEST(OptimizerAgainstPeers, ProbeReportsDamageInOneLine) {
    const std::string damaged = tempPath("damaged.pdf");
    // A valid header line with no objects, cross-reference table or trailer after it.
    writeBytes(damaged, bytesOf("%PDF-1.7\nnothing here\n"));
    const ProbeRun run = runProbe("optimize " + damaged + " " + tempPath("never.pdf") + " --light 2>&1");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    // An unknown mode ends with 2 where an unreadable document ends with 1. The input is damaged
    // here too, so the wrong option takes precedence.
    EXPECT_EQ(runProbe("optimize " + damaged + " out.pdf --medium 2>&1").exitCode, 2);
}

}  // namespace
}  // namespace pdf
