// The font pass over whole documents: which codes it sees, which programs it
// replaces, how it renames their fonts and why it keeps the others.

#include <gtest/gtest.h>

#include "../pdf_model/memory_document.h"
#include "font_builders.h"
#include "optimizer_fixtures.h"
#include "pdf_editing/optimizer/compressor_fonts.h"
#include "pdf_model/document.h"
#include "pdf_objects/builder.h"
#include "pdf_objects/exceptions.h"

namespace pdf {
namespace {

using namespace test;

// Compared as a whole string, so any change to the wording of the pass's warning has to be
// repeated here. The case that uses it expects one entry although two simple fonts give rise to
// it.
const char* const kAmbiguous =
    "Simple fonts, Type 1 fonts and fonts with custom CMaps were retained because their glyph usage is not "
    "unambiguous.";

// Eight glyphs of 40 bytes each: every subset is much smaller.
Bytes eightGlyphProgram() {
    TrueTypeSpec spec;
    // The glyphs get the indices 0 to 7 and a second argument that differs for each (0x40 to
    // 0x47). Under Identity-H with no CIDToGIDMap a two-byte code is also the glyph index, so
    // <0003> shows glyph 3.
    for (std::uint8_t g = 0; g < 8; ++g) spec.glyphs.push_back(simpleGlyph(40, static_cast<std::uint8_t>(0x40 + g)));
    return buildTrueType(spec);
}

// A document written to bytes and opened again, as the pass meets files.
class TestPdf : public OptimizerTestPdf {
public:
    // A page showing content with the given fonts and XObjects.
    CosDictionary addPage(const CosObject& contents, const CosDictionary& resources) {
        // Tests go on changing the returned dictionary, for instance to add Annots or remove Type.
        // Such changes must come before open(), which works on the written bytes.
        return addPageOver(contents, resources);
    }

    // A composite font over a program: /Type0 with /Identity-H over a CID font.
    CosDictionary type0(CosReference program, std::string name = "Test", std::string cidSubtype = "CIDFontType2",
                        std::optional<CosObject> cidToGid = std::nullopt, std::string fileKey = "FontFile2") {
        // The descriptor and the CID font become indirect objects, while the Type0 dictionary is
        // returned direct for the caller to place in one or more resource dictionaries. One name
        // goes into FontName and both BaseFont entries, so a test can tell whether a rename
        // reached the three of them.
        CosDictionary descriptor = dictOf({{"Type", nameOf("FontDescriptor")}, {"FontName", nameOf(name)}});
        descriptor.set(fileKey, ref(program));
        CosDictionary cidFont = dictOf({{"Type", nameOf("Font")},
                                        {"Subtype", nameOf(cidSubtype)},
                                        {"BaseFont", nameOf(name)},
                                        {"FontDescriptor", ref(add(descriptor))}});
        // Left out when no map is given; the PDF default is then Identity, where the CID is the
        // glyph index.
        if (cidToGid) cidFont.set("CIDToGIDMap", *cidToGid);
        return dictOf({{"Type", nameOf("Font")},
                       {"Subtype", nameOf("Type0")},
                       {"BaseFont", nameOf(name)},
                       {"Encoding", nameOf("Identity-H")},
                       {"DescendantFonts", arrayOf({ref(add(cidFont))})}});
    }

    // The document model over the written bytes; -> and * reach its objects.
    struct Opened {
        // Owns the model, so what the operators return is valid only while this object lives. The
        // pass takes *pdf and the checks read the same model's objects through the operators, so
        // they see the changes without saving first.
        std::unique_ptr<PdfDocument> pdf;
        CosDocument* operator->() { return &pdf->cosDocument(); }
        CosDocument& operator*() { return pdf->cosDocument(); }
    };
    // The base class's open() must be named in full, since this one hides it and an unqualified
    // call would call itself.
    Opened open() { return {OptimizerTestPdf::open()}; }
};

// Reads one level of Kids and takes each entry for a page, which is enough for the flat page trees
// built here. Type is not looked at, so a page that lacks it is returned too.
std::vector<CosDictionary> pagesOf(CosDocument& document) {
    std::vector<CosDictionary> pages;
    auto root = document.resolve(document.catalog()["Pages"]).asDictionary();
    const CosArray kids = *document.resolve((*root)["Kids"]).asArray();
    for (const CosObject& kid : kids) pages.push_back(*document.resolve(kid).asDictionary());
    return pages;
}

CosDictionary fontResources(std::initializer_list<std::pair<std::string_view, CosObject>> fonts) {
    return dictOf({{"Font", dictOf(fonts)}});
}

// What the pass left behind for the first page's font F1.
struct FontAfter {
    CosDictionary type0, cidFont, descriptor;
    // Starts as an empty stream that merely gives the member a value; fontAfter puts the real
    // program in its place.
    CosStream program{CosDictionary(), SharedBytes()};
};
FontAfter fontAfter(CosDocument& document, std::size_t page = 0, std::string_view name = "F1") {
    // A page index past the end throws through at(). The steps below dereference their results
    // unchecked, so the chain from Resources to the font program has to be complete in the
    // document under test.
    CosDictionary pageDict = pagesOf(document).at(page);
    auto resources = document.resolve(pageDict["Resources"]).asDictionary();
    auto fonts = document.resolve((*resources)["Font"]).asDictionary();
    FontAfter f;
    f.type0 = *document.resolve((*fonts)[name]).asDictionary();
    f.cidFont = *document.resolve((*document.resolve(f.type0["DescendantFonts"]).asArray())[0]).asDictionary();
    f.descriptor = *document.resolve(f.cidFont["FontDescriptor"]).asDictionary();
    // TrueType programs hang under FontFile2 and CFF programs under FontFile3. A null result for
    // the first key leads to the second, so one helper serves both kinds.
    CosObject file = document.resolve(f.descriptor["FontFile2"]);
    if (file.isNull()) file = document.resolve(f.descriptor["FontFile3"]);
    f.program = *file.asStream();
    return f;
}

std::string nameIn(CosDocument& document, const CosDictionary& d, std::string_view key) {
    return std::string(document.resolve(d[key]).asName()->name());
}

// Entry i tells whether glyph i still has an outline. The length matters as well: glyphs after the
// last one used are dropped, so a program of eight glyphs cut down to 0, 2 and 4 gives five
// entries.
std::vector<bool> nonEmptyGlyphs(const Bytes& program) {
    std::vector<bool> out;
    for (const Bytes& g : glyphsOf(program)) out.push_back(!g.empty());
    return out;
}

TEST(FontPass, CollectsTheCodesOfEveryShowOperator) {
    struct Case {
        const char* content;
        std::vector<std::uint32_t> codes;
    };
    // Strings are read as big-endian byte pairs: "AB" is 0x4142. An odd last byte counts as a code
    // of its own, so (ABC) gives 0x4142 and 0x43. Strings within a TJ array are split separately
    // and its numbers skipped. The Td row shows that a string before another operator adds
    // nothing.
    const Case cases[] = {
        {"(AB) Tj", {0x4142}},
        {"[(AB) -250 (C)] TJ", {0x43, 0x4142}},
        {"(ABC) '", {0x43, 0x4142}},
        {"1 2 <4400> \"", {0x4400}},
        {"<0102 03> Tj", {0x03, 0x0102}},
        {"(AB) Td /F1 12 Tf 1 0 0 1 5 5 Tm", {}},
        {"BT (\\000\\001) Tj [<00020003>] TJ ET", {1, 2, 3}},
    };
    for (const Case& c : cases) {
        MemoryDocument doc;
        detail::FontScan scan(doc, {});
        scan._collectCodes(ByteView(std::string_view(c.content)));
        std::vector<std::uint32_t> codes;
        // Going through the table by index yields the codes in ascending order without duplicates,
        // which is why the expected lists put 0x43 before 0x4142.
        for (std::uint32_t code = 0; code < scan.codes.size(); ++code)
            if (scan.codes[code]) codes.push_back(code);
        EXPECT_EQ(codes, c.codes) << c.content;
    }
}

TEST(FontPass, SubsetsCompositeFontsToTheGlyphsOfAllContent) {
    TestPdf pdf;
    const Bytes original = eightGlyphProgram();
    CosReference program =
        pdf.add(streamWith(original, {{"Length1", integer(static_cast<std::int64_t>(original.size()))}}));
    // The name already carries a subset tag, so the checks at the end can show that a new tag
    // replaces it and is not put in front of it.
    CosDictionary font = pdf.type0(program, "ABCDEF+Test");
    // Code 3 in a form XObject, code 5 in an annotation's appearance, code 1 on
    // the page across two content streams.
    CosReference form = pdf.add(streamWith(bytesOf("BT /F1 9 Tf <0003> Tj ET"),
                                         {{"Subtype", nameOf("Form")}, {"Resources", fontResources({{"F1", font}})}}));
    CosArray contents = arrayOf(
        {ref(pdf.add(streamWith(bytesOf("BT /F1 9 Tf")))), ref(pdf.add(streamWith(bytesOf("<0001> Tj ET /X0 Do"))))});
    CosDictionary resources = fontResources({{"F1", font}});
    resources.set("XObject", dictOf({{"X0", ref(form)}}));
    CosDictionary page = pdf.addPage(contents, resources);
    CosReference appearance =
        pdf.add(streamWith(bytesOf("BT /F1 9 Tf <0005> Tj ET"), {{"Resources", fontResources({{"F1", font}})}}));
    page.set("Annots", arrayOf({dictOf({{"Subtype", nameOf("FreeText")}, {"AP", dictOf({{"N", ref(appearance)}})}})}));
    auto document = pdf.open();

    PdfFontOptimizationStats stats = subsetPdfFonts(*document.pdf);
    EXPECT_EQ(stats.subsetCount, 1);
    EXPECT_TRUE(stats.warnings.empty());

    FontAfter after = fontAfter(*document);
    // The subset is stored under the old program's object number, so references to it stay valid.
    EXPECT_EQ(document->referenceTo(after.program), (CosReference{program.objectNumber, 0}));
    EXPECT_TRUE(after.program.dictionary()["Filter"]->isName("FlateDecode"));
    Bytes subset = document->decodeStreamData(after.program);
    // Glyph 0 stays although no text shows it, as a font needs its .notdef glyph. Glyphs 2 and 4
    // keep empty slots so that 3 and 5 keep their indices, and 6 and 7 fall off the end.
    EXPECT_EQ(nonEmptyGlyphs(subset), (std::vector<bool>{true, true, false, true, false, true}));
    // Length1 gives the size of the decoded program, so it is compared with the decoded subset and
    // not with the compressed stream.
    EXPECT_EQ(document->resolve(after.program.dictionary()["Length1"]).asInteger(),
              static_cast<std::int64_t>(subset.size()));

    // The old tag gives way to the subset's own, on all three names.
    const std::string tag = detail::FontScan::subsetTag(ByteView(subset));
    EXPECT_EQ(nameIn(*document, after.type0, "BaseFont"), tag + "+Test");
    EXPECT_EQ(nameIn(*document, after.cidFont, "BaseFont"), tag + "+Test");
    EXPECT_EQ(nameIn(*document, after.descriptor, "FontName"), tag + "+Test");
}

TEST(FontPass, PagesWithoutATypeStillShowTheirText) {
    TestPdf pdf;
    CosReference program = pdf.add(streamWith(eightGlyphProgram()));
    CosDictionary page = pdf.addPage(pdf.add(streamWith(bytesOf("BT /F1 9 Tf <0004> Tj ET"))),
                                     fontResources({{"F1", pdf.type0(program)}}));
    // Removed before the document is written, so the pass has to find the page's text without
    // relying on Type.
    page.remove("Type");
    auto document = pdf.open();
    EXPECT_EQ(subsetPdfFonts(*document.pdf).subsetCount, 1);
    EXPECT_EQ(nonEmptyGlyphs(document->decodeStreamData(fontAfter(*document).program)),
              (std::vector<bool>{true, false, false, false, true}));
}

TEST(FontPass, TagLettersComeFromTheDigestModulo26) {
    const std::uint8_t digest[6] = {0, 25, 26, 51, 255, 13};
    // 26 and 51 wrap round to 0 and 25, giving A and Z again; 255 leaves 21, which is V, and 13 is
    // N.
    EXPECT_EQ(detail::FontScan::tagOfDigest(digest), "AZAZVN");
}

TEST(FontPass, AProgramSharedByTwoCompositeFontsIsSubsetOnce) {
    TestPdf pdf;
    CosReference program = pdf.add(streamWith(eightGlyphProgram()));
    CosDictionary f1 = pdf.type0(program, "One"), f2 = pdf.type0(program, "Two");
    pdf.addPage(pdf.add(streamWith(bytesOf("BT /F1 9 Tf <0002> Tj ET"))), fontResources({{"F1", f1}}));
    pdf.addPage(pdf.add(streamWith(bytesOf("BT /F1 9 Tf <0004> Tj ET"))), fontResources({{"F1", f2}}));
    auto document = pdf.open();
    PdfFontOptimizationStats stats = subsetPdfFonts(*document.pdf);
    // The count is of programs, not fonts. Both pages' codes must be joined before the program is
    // cut: a subset made for one font alone would lose the glyph of the other.
    EXPECT_EQ(stats.subsetCount, 1);
    FontAfter one = fontAfter(*document, 0), two = fontAfter(*document, 1);
    EXPECT_EQ(one.program.identity(), two.program.identity());
    EXPECT_EQ(nonEmptyGlyphs(document->decodeStreamData(one.program)),
              (std::vector<bool>{true, false, true, false, true}));
    // Six letters and the plus sign. Both fonts get the same tag, as they share one subset, but
    // each keeps its own name after it.
    const std::string tag = nameIn(*document, one.type0, "BaseFont").substr(0, 7);
    EXPECT_EQ(nameIn(*document, one.type0, "BaseFont"), tag + "One");
    EXPECT_EQ(nameIn(*document, two.type0, "BaseFont"), tag + "Two");
}

TEST(FontPass, CidToGidMapStreamsChooseTheGlyphs) {
    TestPdf pdf;
    CosReference program = pdf.add(streamWith(eightGlyphProgram()));
    // CID 0 -> 0, 1 -> 6, 2 -> 2; CID 3 lies past the map.
    CosReference map = pdf.add(streamWith(Bytes{0, 0, 0, 6, 0, 2}));
    CosDictionary font = pdf.type0(program, "Test", "CIDFontType2", ref(map));
    pdf.addPage(pdf.add(streamWith(bytesOf("BT /F1 9 Tf <00010003> Tj ET"))), fontResources({{"F1", font}}));
    auto document = pdf.open();
    EXPECT_EQ(subsetPdfFonts(*document.pdf).subsetCount, 1);
    // Code 1 leads to glyph 6, hence seven entries. Code 3 has no entry in the map and adds no
    // glyph beyond 0. Glyph 2 is empty because CID 2 is mapped but never shown.
    EXPECT_EQ(nonEmptyGlyphs(document->decodeStreamData(fontAfter(*document).program)),
              (std::vector<bool>{true, false, false, false, false, false, true}));
}

TEST(FontPass, CffProgramsMapCidsThroughTheirCharset) {
    TestPdf pdf;
    CffSpec spec;
    spec.cidKeyed = true;
    spec.charStrings = {kEndchar};
    for (std::uint8_t g = 1; g < 6; ++g) spec.charStrings.push_back(drawing(40, g));
    // Glyph 0 has no entry, so the five CIDs belong to glyphs 1 to 5 and CID 300 is glyph 3.
    spec.charset = std::vector<std::uint16_t>{100, 200, 300, 400, 500};
    spec.order = {"charset", "fdselect", "charstrings", "fdarray", "private"};
    Bytes cff = buildCff(spec);
    CosReference program = pdf.add(streamWith(cff, {{"Subtype", nameOf("CIDFontType0C")}}));
    CosDictionary font = pdf.type0(program, "Cid", "CIDFontType0", std::nullopt, "FontFile3");
    pdf.addPage(pdf.add(streamWith(bytesOf("BT /F1 9 Tf <012c> Tj ET"))), fontResources({{"F1", font}}));  // CID 300
    auto document = pdf.open();
    EXPECT_EQ(subsetPdfFonts(*document.pdf).subsetCount, 1);
    detail::Cff after(document->decodeStreamData(fontAfter(*document).program));
    // Glyphs 0 to 3 remain and 4 and 5 are cut off. Glyph 3 keeps its place, so the charset still
    // leads from CID 300 to it.
    EXPECT_EQ(after.glyphCount(), 4u);
    EXPECT_EQ(after.glyphForCid(300), 3u);
    EXPECT_TRUE(fontAfter(*document).program.dictionary()["Subtype"]->isName("CIDFontType0C"));
}

TEST(FontPass, KeepsFontsWhoseUseIsNotCertain) {
    struct Case {
        const char* what;
        // Changes the document before it is written; F1 is a composite font over `program`.
        std::function<void(TestPdf&, CosReference program, CosDictionary& fonts)> change;
        std::vector<std::string> warnings;
        std::int64_t subsetCount;
    };
    const Case cases[] = {
        {"two simple TrueType fonts over one program",
         [](TestPdf& pdf, CosReference program, CosDictionary& fonts) {
             for (const char* name : {"S1", "S2"}) {
                 CosDictionary descriptor = dictOf({{"FontFile2", ref(program)}});
                 fonts.set(name,
                           dictOf({{"Subtype", nameOf("TrueType")}, {"FontDescriptor", ref(pdf.add(descriptor))}}));
             }
         },
         {kAmbiguous},
         0},
        {"a font of the interactive form",
         [](TestPdf& pdf, CosReference, CosDictionary& fonts) {
             // Form fields can be filled in later with characters that no page shows yet, so the
             // codes found in the content do not tell which glyphs are needed.
             pdf.catalog().set("AcroForm", dictOf({{"DR", dictOf({{"Font", dictOf({{"F1", *fonts["F1"]}})}})}}));
         },
         {"Fonts used by editable form fields were retained in full."},
         0},
        {"a program also held under another key",
         [](TestPdf& pdf, CosReference program, CosDictionary&) { pdf.catalog().set("Extra", ref(program)); },
         {"A font program shared with another object was retained."},
         0},
        {"a program also held in an array",
         [](TestPdf& pdf, CosReference program, CosDictionary&) {
             pdf.catalog().set("Extra", arrayOf({ref(program)}));
         },
         {"A font program shared with another object was retained."},
         0},
        {"a stream with its data in another file",
         [](TestPdf& pdf, CosReference, CosDictionary&) {
             // An F entry in a stream dictionary places the data in an external file. Text shown
             // there would stay unseen, so the whole pass gives up instead of keeping a single
             // font. Hanging the stream from the catalog shows that objects outside the pages
             // count too.
             pdf.catalog().set("Extra", ref(pdf.add(streamWith({}, {{"F", CosString(bytesOf("data.bin"))}}))));
         },
         {"Font subsetting was skipped because some document content could not be inspected safely."},
         0},
        {"a PostScript XObject",
         [](TestPdf& pdf, CosReference, CosDictionary&) {
             pdf.catalog().set("Extra", ref(pdf.add(streamWith(bytesOf("0 0 moveto"), {{"Subtype", nameOf("PS")}}))));
         },
         {"Font subsetting was skipped because some document content could not be inspected safely."},
         0},
    };
    for (const Case& c : cases) {
        TestPdf pdf;
        CosReference program = pdf.add(streamWith(eightGlyphProgram()));
        CosDictionary fonts = dictOf({{"F1", pdf.type0(program)}});
        // Runs before the page is added, so that a case can still put further fonts into the
        // dictionary that becomes the page's resources.
        c.change(pdf, program, fonts);
        pdf.addPage(pdf.add(streamWith(bytesOf("BT /F1 9 Tf <0002> Tj ET"))), dictOf({{"Font", fonts}}));
        auto document = pdf.open();
        PdfFontOptimizationStats stats = subsetPdfFonts(*document.pdf);
        EXPECT_EQ(stats.warnings, c.warnings) << c.what;
        EXPECT_EQ(stats.subsetCount, c.subsetCount) << c.what;
    }
}

TEST(FontPass, AFailingProgramIsKeptWithItsReason) {
    struct Case {
        const char* what;
        Bytes program;
        std::optional<Bytes> cidToGid;
        std::string warning;  // empty: kept silently
        const char* filter = nullptr;
    };
    Bytes cut = eightGlyphProgram();
    // The eight glyphs alone take 320 bytes, so after the cut at 200 the font's tables reach past
    // its end.
    cut.resize(200);
    const Case cases[] = {
        {"odd CIDToGIDMap", eightGlyphProgram(), Bytes{0, 0, 0},
         "An embedded font was retained: Odd CIDToGIDMap length."},
        {"not a font", bytesOf("%!PS-AdobeFont"), std::nullopt,
         "An embedded font was retained: unsupported font format."},
        {"cut short", cut, std::nullopt, "An embedded font was retained: invalid sfnt table."},
        {"under an unknown filter", eightGlyphProgram(), std::nullopt,
         "An embedded font was retained: unsupported or malformed font program.", "SecretDecode"},
        {"every glyph used", buildTrueType([] {
             // The content shows codes 1, 2 and 0, which are the three glyphs of this font.
             // Nothing can be dropped, so it stays as it is without a warning.
             TrueTypeSpec spec;
             spec.glyphs = {simpleGlyph(12), simpleGlyph(12), simpleGlyph(12)};
             return spec;
         }()),
         std::nullopt, ""},
    };
    for (const Case& c : cases) {
        TestPdf pdf;
        // The filter is merely named and the bytes are stored unencoded, so it is the unknown name
        // that stops the decoding.
        CosReference program =
            pdf.add(c.filter ? streamWith(c.program, {{"Filter", nameOf(c.filter)}}) : streamWith(c.program));
        std::optional<CosObject> map;
        if (c.cidToGid) map = ref(pdf.add(streamWith(*c.cidToGid)));
        CosDictionary font = pdf.type0(program, "Test", "CIDFontType2", map);
        pdf.addPage(pdf.add(streamWith(bytesOf("BT /F1 9 Tf <000100020000> Tj ET"))), fontResources({{"F1", font}}));
        auto document = pdf.open();
        PdfFontOptimizationStats stats = subsetPdfFonts(*document.pdf);
        EXPECT_EQ(stats.subsetCount, 0) << c.what;
        EXPECT_EQ(stats.warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
            << c.what;
        // Compares the stored bytes without decoding them, which also works under the unknown
        // filter. The name must stay untagged too, since a tag would declare a subset that was not
        // made.
        EXPECT_EQ(fontAfter(*document).program.data().toBytes(), c.program) << c.what;
        EXPECT_EQ(nameIn(*document, fontAfter(*document).type0, "BaseFont"), "Test") << c.what;
    }
}

TEST(FontPass, UnsupportedCidToGidMapNameIsReported) {
    TestPdf pdf;
    CosReference program = pdf.add(streamWith(eightGlyphProgram()));
    // Identity is the one name PDF defines for this entry; other mappings have to be streams.
    CosDictionary font = pdf.type0(program, "Test", "CIDFontType2", nameOf("Custom"));
    pdf.addPage(pdf.add(streamWith(bytesOf("BT /F1 9 Tf <0001> Tj ET"))), fontResources({{"F1", font}}));
    auto document = pdf.open();
    EXPECT_EQ(subsetPdfFonts(*document.pdf).warnings,
              std::vector<std::string>{"An embedded font was retained: Unsupported CIDToGIDMap."});
}

TEST(FontPass, StopsAtTheObjectLimitAndAtReferenceCycles) {
    MemoryDocument doc;
    CosArray chain;
    // With the outer array this makes 21 objects. A limit of 10 is exceeded, while a limit of
    // exactly 21 is still enough, and the visitor is called for the outer array as well.
    for (int i = 0; i < 20; ++i) chain.push(CosArray());
    detail::FontScan small(doc, {}, 10);
    EXPECT_THROW(small._walk(chain, [](const CosObject&) {}), CosFormatException);
    detail::FontScan enough(doc, {}, 21);
    std::size_t visited = 0;
    enough._walk(chain, [&](const CosObject&) { ++visited; });
    EXPECT_EQ(visited, 21u);

    // Both numbers are reserved first so that each object can refer to the other. Following a
    // leads to b and back without ever reaching a value, and this must end in a parse error, not
    // in an endless loop.
    CosReference a = doc.reserve(), b = doc.reserve();
    doc.set(a, ref(b));
    doc.set(b, ref(a));
    detail::FontScan cycle(doc, {});
    EXPECT_THROW(cycle._walk(arrayOf({ref(a)}), [](const CosObject&) {}), CosParseException);
}

}  // namespace
}  // namespace pdf
