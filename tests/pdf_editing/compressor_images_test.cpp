// The image pass and the placement scan under it: what size each image is drawn
// at, which images are left alone and why, and what replaces the others.

#include <gtest/gtest.h>

#include "optimizer_fixtures.h"
#include "pdf_editing/optimizer/compressor_image_placement.h"
#include "pdf_editing/optimizer/compressor_images.h"
#include "pdf_objects/exceptions.h"

namespace pdf {
namespace {

using namespace test;
using detail::ImagePlacementScan;

// Builds small PDFs in memory, opens them, and checks two layers in turn. The first tests run
// ImagePlacementScan by itself: scan() has to run before placements() and isUncertain() are read,
// and placedOf turns both into one value per image. The later tests call optimizePdfImages, mostly
// through runPass, which draws one image on one page and reads the same object back afterwards.
// Expected sizes come from the drawing matrix: points divided by 72 give inches, and pixels per
// inch are then compared with the 150 dpi target.
const Bytes kSmallJpeg = testJpeg(8, 8, 3);

// The default size reuses one encoded JPEG, because most scan tests need only a distinct image
// object and not distinct pixels. Other sizes are encoded on each call so that the data match the
// dictionary.
CosStream imageStream(std::int64_t width = 8, std::int64_t height = 8) {
    return jpegImage(width == 8 && height == 8 ? kSmallJpeg : testJpeg(width, height, 3), width, height);
}

// What the scan reports about one image. The two flags are independent: an image can have a known
// placement and still be uncertain. Width and height stay 0 when no placement was found.
struct Placed {
    bool placed = false;
    double width = 0, height = 0;
    bool uncertain = false;
};

// Looks an image up by object identity, since the test images share the same bytes and could not
// be told apart by content. The reference has to resolve to a stream, because the result of
// asStream is dereferenced without a check.
Placed placedOf(const ImagePlacementScan& scan, CosDocument& cos, CosReference image) {
    Placed out;
    const CosObject stream = cos.resolve(CosObject(image));
    for (const auto& entry : scan.placements()) {
        if (entry.image.identity() == stream.identity()) {
            out.placed = true;
            out.width = entry.placement.width;
            out.height = entry.placement.height;
        }
    }
    out.uncertain = scan.isUncertain(*stream.asStream());
    return out;
}

TEST(ImagePlacementScan, KeepsTheLargestPlacementOfEachImage) {
    OptimizerTestPdf pdf;
    const CosReference image = pdf.add(imageStream());
    const CosReference doubled = pdf.add(imageStream());
    const CosReference inForm = pdf.add(imageStream());
    // The image is 10 x 20 in the form's space. The form matrix makes that 30 x 40, and the page's
    // scale of 2, in force when /Fm is drawn, makes it 60 x 80. The translation by 5 must not
    // affect the size.
    const CosReference form = pdf.add(streamWith(bytesOf("q 10 0 0 20 0 0 cm /I Do Q"),
                                                 {{"Subtype", nameOf("Form")},
                                                  {"Matrix", arrayOf({integer(3), integer(0), integer(0), integer(2),
                                                                      integer(5), integer(5)})},
                                                  {"Resources", xobjects({{"I", ref(inForm)}})}}));
    // /Im is drawn at 50 x 40 and again at 612 x 792, and only the larger may be reported. Each
    // drawing sits inside q and Q, so neither matrix leaks into the 2 x 2 scale meant for the
    // form.
    pdf.addPage("q 50 0 0 40 0 0 cm /Im Do Q q 612 0 0 792 0 0 cm /Im Do Q 2 0 0 2 0 0 cm /Fm Do",
                xobjects({{"Im", ref(image)}, {"Fm", ref(form)}}));
    // The width is the length of the matrix's first column pair (0, 30) and the height that of
    // (-20, 0), so 30 x 20 becomes 60 x 40 under the user unit. Reading only the diagonal entries
    // would give 0 x 0.
    pdf.addPage("q 0 30 -20 0 0 0 cm /Im Do Q", xobjects({{"Im", ref(doubled)}}), {{"UserUnit", integer(2)}});
    auto document = pdf.open();
    // References taken while the PDF was being built are resolved against the opened document, so
    // the tests depend on object numbers surviving open().
    CosDocument& cos = document->cosDocument();
    ImagePlacementScan scan(*document);
    scan.scan();

    const Placed full = placedOf(scan, cos, image);
    EXPECT_TRUE(full.placed && !full.uncertain);
    EXPECT_DOUBLE_EQ(full.width, 612);
    EXPECT_DOUBLE_EQ(full.height, 792);
    // Rotated by 90 degrees on a page whose user unit is 2.
    const Placed rotated = placedOf(scan, cos, doubled);
    EXPECT_DOUBLE_EQ(rotated.width, 60);
    EXPECT_DOUBLE_EQ(rotated.height, 40);
    // Inside a form: its own cm, the form matrix, then the page's.
    const Placed nested = placedOf(scan, cos, inForm);
    EXPECT_DOUBLE_EQ(nested.width, 60);
    EXPECT_DOUBLE_EQ(nested.height, 80);
    // The first entry has to be the image that the first page draws first.
    EXPECT_EQ(scan.placements().front().image.identity(), cos.resolve(CosObject(image)).identity());
}

// Every case draws the image in plain page content as well, so what is tested is the extra
// circumstance and not a missing placement. Uncertainty must stay with the affected image: the one
// on the second page keeps its size.
TEST(ImagePlacementScan, MarksImagesItCannotAccountForAsUncertain) {
    struct Case {
        const char* what;
        // Builds a page drawing `image` (and sometimes other objects); the other
        // image is drawn by a clean second page and must keep its placement.
        std::function<void(OptimizerTestPdf&, CosReference image)> build;
    };
    const Case cases[] = {
        {"drawn by an annotation's appearance too",
         [](OptimizerTestPdf& pdf, CosReference image) {
             // The appearance stream is a second route to the image, outside the page's content.
             // The size found on the page therefore does not describe every use.
             const CosReference appearance = pdf.add(streamWith(
                 bytesOf("/I Do"), {{"Subtype", nameOf("Form")}, {"Resources", xobjects({{"I", ref(image)}})}}));
             const CosDictionary annotation = dictOf({{"Subtype", nameOf("Stamp")},
                                                      {"AP", dictOf({{"N", ref(appearance)}})}});
             pdf.addPage("/Im Do", xobjects({{"Im", ref(image)}}), {{"Annots", arrayOf({ref(pdf.add(annotation))})}});
         }},
        {"soft mask of another drawn image",
         [](OptimizerTestPdf& pdf, CosReference image) {
             CosStream masked = imageStream();
             // This relies on a copied CosDictionary referring to the same entries: the change
             // made through the temporary has to reach `masked` before it is added to the PDF.
             CosDictionary(masked.dictionary()).set("SMask", ref(image));
             pdf.addPage("/Im Do /M Do", xobjects({{"Im", ref(image)}, {"M", ref(pdf.add(masked))}}));
         }},
        {"reachable from a pattern",
         [](OptimizerTestPdf& pdf, CosReference image) {
             // The page's content never selects the pattern. Being listed in the resources, with
             // the image reachable from it, has to be enough.
             const CosReference pattern = pdf.add(streamWith(
                 bytesOf("/I Do"), {{"PatternType", integer(1)}, {"Resources", xobjects({{"I", ref(image)}})}}));
             CosDictionary resources = xobjects({{"Im", ref(image)}});
             resources.set("Pattern", dictOf({{"P", ref(pattern)}}));
             pdf.addPage("/Im Do", resources);
         }},
        {"from the form's default resources",
         [](OptimizerTestPdf& pdf, CosReference image) {
             // The default resources are hung on the catalog and no content draws through them, so
             // the image must be found by following the object graph and not by running the page.
             pdf.catalog().set("AcroForm", dictOf({{"DR", xobjects({{"I", ref(image)}})}}));
             pdf.addPage("/Im Do", xobjects({{"Im", ref(image)}}));
         }},
        {"DeviceRGB under a DefaultRGB colour space",
         [](OptimizerTestPdf& pdf, CosReference image) {
             CosDictionary resources = xobjects({{"Im", ref(image)}});
             // DefaultRGB changes how DeviceRGB samples are interpreted on this page. Here it
             // names DeviceRGB itself, so the presence of the entry decides and not the space it
             // points to.
             resources.set("ColorSpace", dictOf({{"DefaultRGB", nameOf("DeviceRGB")}}));
             pdf.addPage("/Im Do", resources);
         }},
        {"page with a user unit of 0",
         [](OptimizerTestPdf& pdf, CosReference image) {
             // Sizes are multiplied by the user unit, so a factor of 0 would reduce any placement
             // to nothing and make the image look reducible without limit.
             pdf.addPage("/Im Do", xobjects({{"Im", ref(image)}}), {{"UserUnit", integer(0)}});
         }},
        {"page drawing a missing XObject name",
         [](OptimizerTestPdf& pdf, CosReference image) {
             // The image is drawn before the unknown name is met. A failure later in the content
             // must still cast doubt on placements already recorded.
             pdf.addPage("/Im Do /Nope Do", xobjects({{"Im", ref(image)}}));
         }},
        {"page leaving a q open", [](OptimizerTestPdf& pdf,
                                     CosReference image) { pdf.addPage("q /Im Do", xobjects({{"Im", ref(image)}})); }},
        {"1025 nested q",
         [](OptimizerTestPdf& pdf, CosReference image) {
             // The q and Q operators balance, so unlike the case of a q left open, only the
             // nesting depth can make this image uncertain.
             std::string content;
             for (int i = 0; i < 1025; ++i) content += "q ";
             content += "/Im Do";
             for (int i = 0; i < 1025; ++i) content += " Q";
             pdf.addPage(content, xobjects({{"Im", ref(image)}}));
         }},
        {"a form that draws itself",
         [](OptimizerTestPdf& pdf, CosReference image) {
             // The form is added before its resources are set, because the resources need the
             // form's own reference. The later change has to reach the object already added.
             CosStream form = streamWith(bytesOf("/F Do"), {{"Subtype", nameOf("Form")}});
             const CosReference self = pdf.add(form);
             CosDictionary(form.dictionary()).set("Resources", xobjects({{"F", ref(self)}}));
             pdf.addPage("/Im Do /F Do", xobjects({{"Im", ref(image)}, {"F", ref(self)}}));
         }},
        {"more than 64 nested forms sharing the page's resources",
         [](OptimizerTestPdf& pdf, CosReference image) {
             // F0 draws F1, and so on to F66. The forms have no resources of their own, so their
             // names are looked up in this one flat table. The nesting is thus deep while the
             // resource graph stays shallow, which gives an uncertain image and not the error
             // expected from the chain in the next test.
             CosDictionary table = dictOf({{"Im", ref(image)}});
             for (int i = 0; i < 66; ++i)
                 table.set("F" + std::to_string(i),
                           ref(pdf.add(streamWith(bytesOf("/F" + std::to_string(i + 1) + " Do"),
                                                  {{"Subtype", nameOf("Form")}}))));
             // The last form is empty, so the chain ends without a missing name that could be the
             // cause of the uncertainty instead.
             table.set("F66", ref(pdf.add(streamWith(bytesOf(""), {{"Subtype", nameOf("Form")}}))));
             pdf.addPage("/Im Do /F0 Do", dictOf({{"XObject", table}}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OptimizerTestPdf pdf;
        const CosReference image = pdf.add(imageStream());
        const CosReference other = pdf.add(imageStream());
        c.build(pdf, image);
        // Drawn on its own page at 100 x 100 as a control: a scan that marked every image
        // uncertain would fail here.
        pdf.addPage("q 100 0 0 100 0 0 cm /Im Do Q", xobjects({{"Im", ref(other)}}));
        auto document = pdf.open();
        ImagePlacementScan scan(*document);
        scan.scan();
        EXPECT_TRUE(placedOf(scan, document->cosDocument(), image).uncertain);
        const Placed clean = placedOf(scan, document->cosDocument(), other);
        EXPECT_TRUE(clean.placed);
        EXPECT_FALSE(clean.uncertain);
        EXPECT_DOUBLE_EQ(clean.width, 100);
    }
}

// Unlike the uncertain cases, these graphs stop the whole scan with an exception. Both documents
// must reach the same error.
TEST(ImagePlacementScan, EndsWithAnErrorOnResourceGraphsPastItsLimits) {
    // An array nested 140 deep under the catalog.
    OptimizerTestPdf deepPdf;
    CosArray deep;
    // Taken before the loop, so it keeps hold of the outermost array while `deep` moves one level
    // inwards on each turn. This relies on copies of a CosArray sharing their contents.
    const CosArray top = deep;
    for (int i = 0; i < 140; ++i) {
        CosArray next;
        deep.push(next);
        deep = next;
    }
    deepPdf.catalog().set("Deep", top);
    deepPdf.addPage("", dictOf({}));

    // A chain of 66 nested forms: past the form nesting limit, the page's
    // resources are walked to mark its images, and the chain is deeper than
    // that walk may go (four levels per form).
    OptimizerTestPdf formsPdf;
    CosReference inner = formsPdf.add(streamWith(bytesOf("1 0 0 1 0 0 cm"), {{"Subtype", nameOf("Form")}}));
    // Each turn wraps the previous form in a new one, so `inner` ends up naming the outermost
    // form, and that is the one the page draws.
    for (int i = 0; i < 66; ++i)
        inner = formsPdf.add(streamWith(bytesOf("/F Do"), {{"Subtype", nameOf("Form")},
                                                           {"Resources", xobjects({{"F", ref(inner)}})}}));
    formsPdf.addPage("/F Do", xobjects({{"F", ref(inner)}}));

    for (OptimizerTestPdf* pdf : {&deepPdf, &formsPdf}) {
        auto document = pdf->open();
        ImagePlacementScan scan(*document);
        // A try block is used because the message is checked as well as the type. The failure line
        // is reached only if scan() returns normally.
        try {
            scan.scan();
            ADD_FAILURE() << "no error";
        } catch (const CosFormatException& e) {
            EXPECT_STREQ(e.what(), "Resource graph limit");
        }
    }
}

// One image drawn on a page, run through the pass at 150 dpi.
struct PassRun {
    PdfImageOptimizationStats stats;
    // Kept with the result so that the tests can still resolve entries of the image's dictionary
    // after runPass has returned.
    std::unique_ptr<PdfDocument> document;
    // Starts as an empty stream; runPass assigns the stream found after the pass.
    CosStream image{CosDictionary(), SharedBytes()};
};

// Draws the image on a page of 792 x 612 points, runs the pass, then looks up the reference used
// before it. A replacement therefore has to sit under the same object number.
PassRun runPass(const CosStream& image, std::string_view content = "q 720 0 0 480 0 0 cm /Im Do Q",
                int quality = 75) {
    OptimizerTestPdf pdf;
    const CosReference reference = pdf.add(image);
    pdf.addPage(content, xobjects({{"Im", ref(reference)}}), {}, 792, 612);
    PassRun run;
    run.document = pdf.open();
    run.stats = optimizePdfImages(*run.document, quality, 150);
    run.image = *run.document->cosDocument().resolve(CosObject(reference)).asStream();
    return run;
}

TEST(ImagePass, HalvesAPhotoDrawnAtTwiceTheTargetResolution) {
    // 3000 x 2000 pixels drawn at 720 x 480 points: 300 dpi, so s = 0.5.
    const PassRun run = runPass(jpegImage(testJpeg(3000, 2000, 3), 3000, 2000));
    EXPECT_EQ(run.stats.replacedCount, 1);
    EXPECT_TRUE(run.stats.warnings.empty());
    CosDocument& cos = run.document->cosDocument();
    const CosDictionary& d = run.image.dictionary();
    EXPECT_EQ(cos.resolve(d["Width"]).asInteger(), 1500);
    EXPECT_EQ(cos.resolve(d["Height"]).asInteger(), 1000);
    EXPECT_TRUE(cos.resolve(d["Filter"]).isName("DCTDecode"));
    EXPECT_TRUE(cos.resolve(d["ColorSpace"]).isName("DeviceRGB"));
    // The new /Length has to describe the new data; a value left from the larger original would
    // point past its end.
    EXPECT_EQ(cos.resolve(d["Length"]).asInteger(), static_cast<std::int64_t>(run.image.data().size()));
    // The size is read from the JPEG data as well, because a decoder works from that header, and
    // it must agree with the dictionary checked above.
    const std::optional<JpegHeader> header = readJpegHeader(run.image.data().view());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 1500);
    EXPECT_EQ(header->height, 1000);
    EXPECT_EQ(header->components, 3);
    const RasterImage pixels = decodeJpeg(run.image.data().view(), 1500, 1000, 3, 1 << 22);
    // The gradient survives: left is dark in red, right is bright.
    EXPECT_LT(pixels.pixels[0], 40);
    // Samples are interleaved in threes, so 3 * 1499 is the red value of the last pixel in the
    // first row. The bounds leave room for the losses of JPEG coding.
    EXPECT_GT(pixels.pixels[3 * 1499], 215);
}

// 1200 pixels over 288 points, or 4 inches, are 300 dpi, so the target of 150 halves each side to
// 600 x 400.
TEST(ImagePass, StoresGrayImagesAsFlateSamples) {
    // A gray JPEG drawn at 1/4 of its resolution comes back as gray samples.
    const PassRun run = runPass(jpegImage(testJpeg(1200, 800, 1, 100), 1200, 800, true),
                                "q 288 0 0 192 0 0 cm /Im Do Q");
    ASSERT_EQ(run.stats.replacedCount, 1);
    CosDocument& cos = run.document->cosDocument();
    const CosDictionary& d = run.image.dictionary();
    EXPECT_TRUE(cos.resolve(d["Filter"]).isName("FlateDecode"));
    EXPECT_EQ(cos.resolve(d["Width"]).asInteger(), 600);
    EXPECT_EQ(cos.resolve(d["Height"]).asInteger(), 400);
    // One byte per pixel: 600 x 400 gives 240000 bytes. Three colour components would give 720000.
    EXPECT_EQ(inflateZlib(run.image.data().view()).data.size(), 600u * 400u);
}

// The page draws each image at 600 x 400 points, so a 600-pixel width is only 72 dpi and calls for
// no reduction. What is left to test is whether the pass refuses or declines to re-encode, and
// with which warning.
TEST(ImagePass, KeepsImagesItMustNotOrNeedNotChange) {
    const Bytes bigJpeg = testJpeg(600, 400, 3);
    // Makes an otherwise acceptable 600 x 400 JPEG image with some dictionary entries changed.
    // Empty data selects the common JPEG. The entries are set through `d`, which has to share them
    // with the returned image.
    const auto variant = [&](std::initializer_list<std::pair<std::string_view, CosObject>> changes,
                             Bytes data = {}) {
        CosStream image = jpegImage(data.empty() ? bigJpeg : data, 600, 400);
        CosDictionary d = image.dictionary();
        for (const auto& [key, value] : changes) d.set(key, value);
        return image;
    };
    const std::string format = "1 image(s) preserved: color space, bit depth, filter, decode parameters, or masking.";
    Bytes orientation = bigJpeg;
    // The explicit length of 32 is needed because the text contains zero bytes, at which a plain C
    // string would end.
    const std::string exifSix = std::string("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 32);
    // Inserts a segment right after the two-byte start marker. The length field counts itself but
    // not its marker, so 32 bytes of payload give 34. The payload then goes in at offset 6, behind
    // the four bytes inserted here.
    orientation.insert(orientation.begin() + 2, {0xFF, 0xE1, 0, static_cast<std::uint8_t>(exifSix.size() + 2)});
    orientation.insert(orientation.begin() + 6, exifSix.begin(), exifSix.end());
    Bytes icc = bigJpeg;
    // The payload is no real profile, so the case passes only if the segment's identifier is
    // enough to preserve the image. Its 14 + 10 bytes give a length field of 26.
    const std::string profile = std::string("ICC_PROFILE\0\x01\x01", 14) + "not really";
    icc.insert(icc.begin() + 2, {0xFF, 0xE2, 0, static_cast<std::uint8_t>(profile.size() + 2)});
    icc.insert(icc.begin() + 6, profile.begin(), profile.end());
    // A Flate image whose data inflate far past what its size promises.
    const CosStream bomb = flateImage(Bytes(600 * 400 * 3 * 4, 0), 600, 400, false);
    // One byte short of the 720000 needed, the smallest possible shortfall.
    const CosStream shortSamples = flateImage(Bytes(600 * 400 * 3 - 1, 0), 600, 400, false);

    struct Case {
        const char* what;
        CosStream image;
        std::vector<std::string> warnings;
    };
    // The order of the checks matters: 5000 x 4000 is 20 million pixels and also disagrees with
    // the 600 x 400 JPEG, yet only the size warning is expected. The very wide image has 7872 dpi
    // across but 0.36 dpi down, and the low value keeps it at full size.
    const std::vector<Case> cases = {
        {"soft mask", variant({{"SMask", ref(CosReference{1, 0})}}), {format}},
        {"decode array", variant({{"Decode", arrayOf({integer(1), integer(0)})}}), {format}},
        {"16-bit samples", variant({{"BitsPerComponent", integer(16)}}), {format}},
        {"indexed colour", variant({{"ColorSpace", arrayOf({nameOf("Indexed"), nameOf("DeviceRGB")})}}), {format}},
        {"ICC-based colour", variant({{"ColorSpace", arrayOf({nameOf("ICCBased"), integer(0)})}}), {format}},
        {"two filters", variant({{"Filter", arrayOf({nameOf("FlateDecode"), nameOf("DCTDecode")})}}), {format}},
        {"image mask", variant({{"ImageMask", CosBoolean{true}}}), {format}},
        {"more than 16 million pixels", variant({{"Width", integer(5000)}, {"Height", integer(4000)}}),
         {"1 image(s) preserved: invalid dimensions or more than 16 million pixels."}},
        {"dictionary size differs from the JPEG's", variant({{"Width", integer(601)}}),
         {"1 image(s) preserved: JPEG dimensions or components disagree with its PDF dictionary."}},
        {"EXIF orientation 6", variant({}, orientation), {"1 image(s) preserved: JPEG EXIF orientation."}},
        {"embedded ICC profile", variant({}, icc), {"1 image(s) preserved: JPEG embedded ICC profile."}},
        {"decompression bomb", bomb, {"1 image(s) preserved: image could not be decoded safely."}},
        {"too few samples", shortSamples,
         {"1 image(s) preserved: decoded sample count disagrees with image dimensions."}},
        {"damaged JPEG", variant({}, Bytes(bigJpeg.begin(), bigJpeg.begin() + 2000)),
         {"1 image(s) preserved: image could not be decoded safely."}},
        // Kept at full size by its placement, and wider than a JPEG can be: the
        // encoder's refusal made the whole optimisation fail.
        {"wider than a JPEG can be", flateImage(Bytes(65600 * 2 * 3, 7), 65600, 2, false),
         {"1 image(s) preserved: image could not be decoded safely."}},
        // Drawn small enough to need no reduction: re-encoding at quality 75
        // is tried, and is not shorter than a quality-40 original.
        {"not shorter", jpegImage(testJpeg(600, 400, 3, 40), 600, 400), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Copied before the pass runs, so that the comparison has bytes the pass cannot have
        // touched.
        const Bytes before = c.image.data().toBytes();
        const PassRun run = runPass(c.image, "q 600 0 0 400 0 0 cm /Im Do Q");
        EXPECT_EQ(run.stats.replacedCount, 0);
        // Compares the whole list, so an additional warning fails the case too. An empty list
        // means the image is kept without any notice.
        EXPECT_EQ(run.stats.warnings, c.warnings);
        EXPECT_EQ(run.image.data().toBytes(), before);
    }
}

TEST(ImagePass, NotesInlineImagesAndUncertainPlacements) {
    OptimizerTestPdf pdf;
    const CosReference image = pdf.add(jpegImage(testJpeg(600, 400, 3), 600, 400));
    // Drawn, then the page's content fails: the placement is known but uncertain.
    pdf.addPage("q 60 0 0 40 0 0 cm /Im Do Q /Nope Do", xobjects({{"Im", ref(image)}}));
    // The second page holds one inline image and no XObject, so the second warning can come only
    // from here.
    pdf.addPage("BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI", dictOf({}));
    auto document = pdf.open();
    const PdfImageOptimizationStats stats = optimizePdfImages(*document, 75, 150);
    EXPECT_EQ(stats.replacedCount, 0);
    // The comparison depends on order: the note on placements comes before the one on inline
    // images.
    EXPECT_EQ(stats.warnings, (std::vector<std::string>{"1 image(s) preserved: unsupported or uncertain placement.",
                                                        "Inline images were preserved."}));
}

// The matrix gives a drawn size of 0 x 0, which would scale the image to no pixels at all. Each
// side has to stop at 1, because an image without pixels is not valid.
TEST(ImagePass, ReducesAnImageDrawnUnderADegenerateMatrixToOnePixel) {
    const PassRun run = runPass(jpegImage(testJpeg(600, 400, 3), 600, 400), "q 0 0 0 0 0 0 cm /Im Do Q");
    ASSERT_EQ(run.stats.replacedCount, 1);
    EXPECT_EQ(run.image.dictionary()["Width"]->asInteger(), 1);
    EXPECT_EQ(run.image.dictionary()["Height"]->asInteger(), 1);
}

TEST(ImagePass, ChecksItsArguments) {
    OptimizerTestPdf pdf;
    pdf.addPage("", dictOf({}));
    auto document = pdf.open();
    // Zero, negative, not-a-number and infinite resolutions are tried with a valid quality, so
    // only the dpi can be at fault.
    for (double dpi : {0.0, -1.0, std::nan(""), HUGE_VAL}) EXPECT_THROW(optimizePdfImages(*document, 75, dpi), CosArgumentError);
    // The values just outside 1 to 100. They raise a different exception type from a bad dpi,
    // although the document has no image to encode.
    for (int quality : {0, 101}) EXPECT_THROW(optimizePdfImages(*document, quality, 150), std::out_of_range);
}

}  // namespace
}  // namespace pdf
