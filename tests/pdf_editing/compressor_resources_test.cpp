// Unused-resource pruning and duplicate merging over small documents.

#include <gtest/gtest.h>

#include <functional>

#include "optimizer_fixtures.h"
#include "pdf_editing/optimizer/compressor_resources.h"

namespace pdf {
namespace {

using namespace test;

// Builds small PDFs and runs two separate passes on them. prunePdfResources must drop resource
// names that nothing uses, yet keep whatever may still be needed when content is shared or cannot
// be read. deduplicatePdfResources must redirect references from identical streams to one
// survivor. The tests judge both by the count they return and, where that is not enough, by the
// dictionaries and references left in the document.
const char* const kUnanalysed =
    "Unused-resource cleanup was skipped because some content could not be analysed safely.";

CosDictionary font(std::string_view base) {
    return dictOf({{"Type", nameOf("Font")}, {"Subtype", nameOf("Type1")}, {"BaseFont", nameOf(base)}});
}

// The keys of a page's resource category, after the pass.
std::vector<std::string> keysOf(CosDocument& cos, const CosDictionary& owner, std::string_view category) {
    std::vector<std::string> keys;
    // The owner's resources and the category may each be direct or indirect, so both are resolved
    // before use.
    auto resources = cos.resolve(owner["Resources"]).asDictionary();
    if (!resources) return keys;
    // A missing category gives the same empty list as one with no entries left, so callers cannot
    // tell the two apart.
    if (auto entries = cos.resolve((*resources)[category]).asDictionary()) {
        for (const auto& [key, value] : entries->entries()) keys.emplace_back(key.name());
    }
    return keys;
}

CosDictionary firstPage(PdfDocument& document) {
    return document.page(0)->dictionary();
}

TEST(ResourcePruning, RemovesNamesNothingUses) {
    struct Case {
        const char* what;
        std::function<void(OptimizerTestPdf&)> build;
        // Counts entries over all categories, while `fonts` shows only one of them. A removal
        // elsewhere is visible in this number alone.
        std::int64_t removed;
        std::vector<std::string> fonts;  // left on the first page
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"unused font removed",
         [](OptimizerTestPdf& pdf) {
             pdf.addPage("BT /F1 12 Tf (a) Tj ET",
                         dictOf({{"Font", dictOf({{"F1", font("Helvetica")}, {"F2", font("Courier")}})}}));
         },
         1,
         {"F1"},
         {}},
        {"a name value elsewhere keeps it",
         [](OptimizerTestPdf& pdf) {
             // The name stands in the document information, far from any content. A match there
             // still keeps the font, since pruning goes by name and does not ask what the name
             // refers to.
             pdf.setInfo(dictOf({{"Keywords", nameOf("F2")}}));
             pdf.addPage("BT /F1 12 Tf (a) Tj ET",
                         dictOf({{"Font", dictOf({{"F1", font("Helvetica")}, {"F2", font("Courier")}})}}));
         },
         0,
         {"F1", "F2"},
         {}},
        {"names inside marked-content operands and forms count",
         [](OptimizerTestPdf& pdf) {
             // The form has no resources of its own, so its /F2 relies on the font table of the
             // page that draws it. Looking only at the page's own content would lose that font.
             const CosReference form = pdf.add(streamWith(bytesOf("BT /F2 9 Tf ET"), {{"Subtype", nameOf("Form")}}));
             CosDictionary resources =
                 dictOf({{"Font", dictOf({{"F1", font("Helvetica")}, {"F2", font("Courier")}, {"F3", font("X")}})},
                         {"XObject", dictOf({{"Fm", ref(form)}})}});
             // As a name, /F1 occurs only in an array inside an operand dictionary, never with Tf.
             // F3 is mentioned nowhere and is the single entry removed.
             pdf.addPage("/Span << /ActualText (F1) /Ref [/F1] >> BDC /Fm Do EMC", resources);
         },
         1,
         {"F1", "F2"},
         {}},
        {"default colour spaces stay",
         [](OptimizerTestPdf& pdf) {
             // The content is empty, so CS0 and F1 go, which makes two. DefaultRGB is never named
             // by content but takes effect through DeviceRGB, so it has to stay; removing it would
             // make the count three.
             pdf.addPage("", dictOf({{"ColorSpace", dictOf({{"DefaultRGB", nameOf("DeviceRGB")},
                                                            {"CS0", nameOf("DeviceRGB")}})},
                                     {"Font", dictOf({{"F1", font("Helvetica")}})}}));
         },
         2,
         {},
         {}},
        {"resources shared with an annotation stay whole",
         [](OptimizerTestPdf& pdf) {
             // The page does not use F2, but the widget holds the same resources object. Pruning
             // it for the page would also change what the annotation sees.
             const CosReference shared =
                 pdf.add(dictOf({{"Font", dictOf({{"F1", font("Helvetica")}, {"F2", font("Courier")}})}}));
             const CosReference widget =
                 pdf.add(dictOf({{"Subtype", nameOf("Widget")}, {"Resources", ref(shared)}}));
             pdf.addPage("BT /F1 12 Tf ET", dictOf({}),
                         {{"Resources", ref(shared)}, {"Annots", arrayOf({ref(widget)})}});
         },
         0,
         {"F1", "F2"},
         {}},
        {"PostScript XObject keeps everything",
         [](OptimizerTestPdf& pdf) {
             // The page never draws this object; its presence in the resources is enough to keep
             // F1, which would otherwise count as unused.
             const CosReference ps = pdf.add(streamWith(bytesOf("showpage"), {{"Subtype", nameOf("PS")}}));
             pdf.addPage("", dictOf({{"Font", dictOf({{"F1", font("Helvetica")}})}, {"XObject", dictOf({{"P", ref(ps)}})}}));
         },
         0,
         {"F1"},
         {"Resources used by PostScript XObjects were preserved."}},
        {"undecodable page content keeps everything",
         [](OptimizerTestPdf& pdf) {
             CosDictionary page = pdf.addPage("", dictOf({{"Font", dictOf({{"F1", font("Helvetica")}})}}));
             // The data do not match the declared filter, so the names used by this page cannot be
             // known. Treating unreadable content as empty would remove F1.
             page.set("Contents", ref(pdf.add(streamWith(bytesOf("not flate"), {{"Filter", nameOf("FlateDecode")}}))));
         },
         0,
         {"F1"},
         {kUnanalysed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OptimizerTestPdf pdf;
        c.build(pdf);
        auto document = pdf.open();
        const PdfResourceOptimizationStats stats = prunePdfResources(*document);
        EXPECT_EQ(stats.removedEntries, c.removed);
        EXPECT_EQ(stats.warnings, c.warnings);
        // Reads the page again from the document after the pass, so the check covers what was
        // actually stored.
        EXPECT_EQ(keysOf(document->cosDocument(), firstPage(*document), "Font"), c.fonts);
    }
}

// Two resource dictionaries refer to one font dictionary, but only the page's may be pruned. The
// page must end up with a reduced copy, F1 alone, while the shared object keeps both fonts.
TEST(ResourcePruning, GivesAPrunedOwnerItsOwnCopyOfASharedCategory) {
    OptimizerTestPdf pdf;
    const CosReference fonts = pdf.add(dictOf({{"F1", font("Helvetica")}, {"F2", font("Courier")}}));
    pdf.addPage("BT /F1 12 Tf ET", dictOf({{"Font", ref(fonts)}}));
    const CosReference annotationResources = pdf.add(dictOf({{"Font", ref(fonts)}}));
    // Makes the second owner reachable from the catalog without belonging to a page, so no page
    // content speaks for its fonts.
    pdf.catalog().set("Extra", dictOf({{"Resources", ref(annotationResources)}}));
    auto document = pdf.open();
    CosDocument& cos = document->cosDocument();
    EXPECT_EQ(prunePdfResources(*document).removedEntries, 1);
    EXPECT_EQ(keysOf(cos, firstPage(*document), "Font"), (std::vector<std::string>{"F1"}));
    const CosDictionary shared = *cos.resolve(CosObject(fonts)).asDictionary();
    EXPECT_EQ(shared.size(), 2u);
}

TEST(Deduplication, PointsEveryReferenceAtTheFirstOfIdenticalStreams) {
    OptimizerTestPdf pdf;
    const Bytes jpeg = testJpeg(16, 16, 3);
    CosStream a = jpegImage(jpeg, 16, 16);
    // Same content, keys in another order and a wrong /Length: still the same.
    CosStream b(dictOf({{"Filter", nameOf("DCTDecode")},
                        {"BitsPerComponent", integer(8)},
                        {"ColorSpace", nameOf("DeviceRGB")},
                        {"Height", integer(16)},
                        {"Width", integer(16)},
                        {"Subtype", nameOf("Image")},
                        {"Type", nameOf("XObject")},
                        {"Length", integer(1)}}),
                SharedBytes(jpeg));
    const CosReference ra = pdf.add(a), rb = pdf.add(b);
    pdf.addPage("/A Do /B Do", xobjects({{"A", ref(ra)}, {"B", ref(rb)}}));
    pdf.addPage("/B Do", xobjects({{"B", ref(rb)}}));
    auto document = pdf.open();
    CosDocument& cos = document->cosDocument();
    EXPECT_EQ(deduplicatePdfResources(*document), 1);
    // The first in reachable order survives: the walk takes later children first,
    // so the second page's /B is met before the first page's images.
    std::vector<CosReference> seen;
    // Collects the image references of both pages: two on the first and one on the second.
    for (int page = 0; page < 2; ++page) {
        auto resources = cos.resolve(document->page(page)->dictionary()["Resources"]).asDictionary();
        auto x = cos.resolve((*resources)["XObject"]).asDictionary();
        // Takes the raw reference and does not resolve it, because the point is which object each
        // entry names. Every entry has to be indirect for the dereference to hold.
        for (const auto& [key, value] : x->entries()) seen.push_back(*value.asReference());
    }
    // Guards the indexing below. The checks then ask that all three references agree, not which of
    // the two images survived.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[1], seen[2]);
}

// Each case compares a fixed first stream with a second that differs in one respect. The identical
// pair is the control: without it, a pass that merged nothing would satisfy all the others.
TEST(Deduplication, MergesOnlyWhatCouldBeComparedCompletely) {
    const Bytes jpeg = testJpeg(16, 16, 3);
    struct Case {
        const char* what;
        std::function<CosStream(OptimizerTestPdf&)> second;
        std::int64_t merged;
    };
    const std::vector<Case> cases = {
        {"identical", [&](OptimizerTestPdf&) { return jpegImage(jpeg, 16, 16); }, 1},
        {"one byte differs",
         [&](OptimizerTestPdf&) {
             Bytes other = jpeg;
             // Flips one bit near the end, leaving the length and the dictionary equal. Comparing
             // sizes or only the start of the data would miss it.
             other[other.size() - 3] ^= 1;
             return jpegImage(other, 16, 16);
         },
         0},
        {"an integer where the first has a real",
         [&](OptimizerTestPdf&) {
             CosStream s = jpegImage(jpeg, 16, 16);
             // The first stream holds the integer 1, set in the loop below, and this one the real
             // 1.0. The values are equal as numbers, but the types differ and that has to prevent
             // the merge.
             CosDictionary(s.dictionary()).set("Interpolate", CosReal{1.0});
             return s;
         },
         0},
        {"structure parent",
         [&](OptimizerTestPdf&) {
             CosStream s = jpegImage(jpeg, 16, 16);
             // This entry links the image to its place in the document structure, so one shared
             // object could not stand for both uses.
             CosDictionary(s.dictionary()).set("StructParent", integer(3));
             return s;
         },
         0},
        {"optional content",
         [&](OptimizerTestPdf& pdf) {
             CosStream s = jpegImage(jpeg, 16, 16);
             // Optional content decides whether the image is shown, so merging could make the
             // other image appear or vanish with it.
             CosDictionary(s.dictionary()).set("OC", ref(pdf.add(dictOf({{"Type", nameOf("OCG")}}))));
             return s;
         },
         0},
        {"a cycle through its dictionary",
         [&](OptimizerTestPdf& pdf) {
             CosDictionary loop = dictOf({});
             const CosReference self = pdf.add(loop);
             // The dictionary refers to itself, so a comparison that simply followed references
             // would never end. The reference exists only after add(), hence the later set().
             loop.set("Me", ref(self));
             CosStream s = jpegImage(jpeg, 16, 16);
             CosDictionary(s.dictionary()).set("Metadata", ref(self));
             return s;
         },
         0},
        {"nested past 64 levels",
         [&](OptimizerTestPdf&) {
             CosArray top, deep;
             // Keeps the outermost array while `deep` moves inwards. After 70 turns the nesting
             // exceeds 64 levels, and a comparison that gives up must count as different.
             top = deep;
             for (int i = 0; i < 70; ++i) {
                 CosArray next;
                 deep.push(next);
                 deep = next;
             }
             CosStream s = jpegImage(jpeg, 16, 16);
             CosDictionary(s.dictionary()).set("Deep", top);
             return s;
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OptimizerTestPdf pdf;
        CosStream first = jpegImage(jpeg, 16, 16);
        CosDictionary(first.dictionary()).set("Interpolate", integer(1));
        CosStream second = c.second(pdf);
        // Gives the second stream the same entry as the first unless the case has set its own.
        // Otherwise its absence would be a second difference and hide the one under test.
        if (!second.dictionary().containsKey("Interpolate")) CosDictionary(second.dictionary()).set("Interpolate", integer(1));
        pdf.addPage("/A Do /B Do", xobjects({{"A", ref(pdf.add(first))}, {"B", ref(pdf.add(second))}}));
        auto document = pdf.open();
        EXPECT_EQ(deduplicatePdfResources(*document), c.merged);
    }
}

// Streams other than images are merged too. The two names yield two font programs and two
// profiles, and one of each pair is merged, hence 2.
TEST(Deduplication, MergesFontProgramsAndIccProfiles) {
    OptimizerTestPdf pdf;
    const Bytes program = bytesOf("a font program, byte for byte");
    const Bytes profile = bytesOf("an ICC profile");
    CosDictionary resources = dictOf({});
    CosDictionary fonts = dictOf({}), spaces = dictOf({});
    for (const char* name : {"A", "B"}) {
        const CosReference file = pdf.add(streamWith(program, {{"Length1", integer(29)}}));
        // The program is reachable only through the font and its descriptor, so the pass has to
        // follow both to find it.
        fonts.set(name, dictOf({{"Type", nameOf("Font")},
                                {"FontDescriptor", dictOf({{"FontFile2", ref(file)}})}}));
        spaces.set(name, arrayOf({nameOf("ICCBased"), ref(pdf.add(streamWith(profile, {{"N", integer(3)}})))}));
    }
    resources.set("Font", fonts);
    resources.set("ColorSpace", spaces);
    pdf.addPage("", resources);
    auto document = pdf.open();
    EXPECT_EQ(deduplicatePdfResources(*document), 2);
}

}  // namespace
}  // namespace pdf
