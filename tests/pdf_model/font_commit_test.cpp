// New glyphs committed into an embedded composite font through a real
// incremental update, saved, and read back from the saved file.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "memory_document.h"
#include "pdf_model/type0_font.h"
#include "pdf_objects/builder.h"
#include "pdf_objects/document.h"
#include "pdf_objects/updater.h"
#include "probe_runner.h"
#include "sfnt_builder.h"

namespace pdf {
namespace {

using namespace test;

// A one-page file whose font /F1 is Identity-H over a TrueType CIDFont (glyphs
// 1..3 show A..C; the program advances glyphs 2 and 3 by 700); only glyph 1 has
// /W and text. The font dictionary sits directly inside the page's direct
// /Resources, or stands alone.
Bytes fileWithFont(bool directFont) {
    CosDocumentBuilder builder;
    // Added before its /Kids exist, because the page needs this reference for /Parent. The entries
    // set further down still reach the built file, so the builder must see later changes to the
    // dictionary.
    CosDictionary pages = dictOf({{"Type", nameOf("Pages")}});
    const CosReference pagesRef = builder.add(pages);
    const CosReference fontFile = builder.add(rawStream(buildFont(FontSpec{})));
    const CosReference descriptor = builder.add(dictOf({{"Type", nameOf("FontDescriptor")}, {"FontName", nameOf("TestFont")},
                                                        {"Flags", integer(32)}, {"FontFile2", ref(fontFile)}}));
    // Only glyph 1 has an entry in /W, with 500; the others fall back to /DW, 1000. As the font
    // program says 700 for glyphs 2 and 3, a width of 700 read back later can only come from a
    // newly written entry.
    const CosReference cidFont = builder.add(dictOf({{"Type", nameOf("Font")}, {"Subtype", nameOf("CIDFontType2")},
                                                     {"BaseFont", nameOf("TestFont")},
                                                     {"CIDSystemInfo", dictOf({{"Registry", CosString(bytesOf("Adobe"))},
                                                                               {"Ordering", CosString(bytesOf("Identity"))},
                                                                               {"Supplement", integer(0)}})},
                                                     {"FontDescriptor", ref(descriptor)}, {"DW", integer(1000)},
                                                     {"W", arrayOf({integer(1), arrayOf({integer(500)})})},
                                                     {"CIDToGIDMap", nameOf("Identity")}}));
    const CosReference toUnicode = builder.add(toUnicodeCmapStream({{1, u"A"}}));
    CosDictionary font = dictOf({{"Type", nameOf("Font")}, {"Subtype", nameOf("Type0")}, {"BaseFont", nameOf("TestFont")},
                                 {"Encoding", nameOf("Identity-H")}, {"DescendantFonts", arrayOf({ref(cidFont)})},
                                 {"ToUnicode", ref(toUnicode)}});
    // Either the dictionary itself goes into /Resources, or a reference to an object of its own.
    // Only the second can be replaced in an update without rewriting what holds it.
    const CosObject fontEntry = directFont ? CosObject(font) : CosObject(builder.add(font));
    const CosReference page = builder.add(dictOf({{"Type", nameOf("Page")}, {"Parent", ref(pagesRef)},
                                                  {"MediaBox", arrayOf({integer(0), integer(0), integer(200), integer(200)})},
                                                  {"Resources", dictOf({{"Font", dictOf({{"F1", fontEntry}})}})}}));
    pages.set("Kids", arrayOf({ref(page)}));
    pages.set("Count", integer(1));
    return builder.build(builder.add(dictOf({{"Type", nameOf("Catalog")}, {"Pages", ref(pagesRef)}})));
}

// Keeps the document together with the dictionaries taken from it. Members are destroyed in
// reverse order, so the document goes last.
struct Opened {
    std::unique_ptr<CosDocument> document;
    CosDictionary page;
    CosDictionary font;
};

// Follows /Root, /Pages, the first kid, /Resources and /Font to /F1, resolving references on the
// way so that direct and indirect fonts are both found. /Kids itself is not resolved and must be a
// direct array. Nothing is checked for absence, so this suits only files shaped like those of
// fileWithFont.
Opened openFirstPageFont(const Bytes& bytes) {
    // Opens a copy, which leaves the caller's bytes available for comparison with the saved file.
    Opened opened{CosDocument::_open(Bytes(bytes)), {}, {}};
    CosDocument& d = *opened.document;
    const CosDictionary catalog = *d.resolve(d.trailer()["Root"]).asDictionary();
    const CosDictionary pages = *d.resolve(catalog["Pages"]).asDictionary();
    opened.page = *d.resolve((*pages["Kids"]->asArray())[0]).asDictionary();
    const CosDictionary resources = *d.resolve(opened.page["Resources"]).asDictionary();
    const CosDictionary fonts = *d.resolve(resources["Font"]).asDictionary();
    opened.font = *d.resolve(fonts["F1"]).asDictionary();
    return opened;
}

TEST(Type0FontCommit, NewGlyphsSurviveAnIncrementalSave) {
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "font dictionary direct in /Resources" : "font dictionary indirect");
        const Bytes original = fileWithFont(direct);
        Opened opened = openFirstPageFont(original);
        // The page is the nearest indirect object that holds a direct font dictionary.
        std::optional<Type0Font> font =
            Type0Font::forEditing(*opened.document, opened.font,
                                  direct ? std::optional<CosObject>(opened.page) : std::nullopt);
        ASSERT_TRUE(font);
        // B and C are glyphs 2 and 3 in the embedded program. They are not yet in /W or
        // /ToUnicode; recording them is what makes the commit add them.
        font->recordGlyph(font->glyphForRune(U'B'), U'B');
        font->recordGlyph(font->glyphForRune(U'C'), U'C');

        CosIncrementalUpdater updater(*opened.document);
        font->commitFontDict(updater);
        const Bytes saved = updater.save();
        // Must stop the test on failure: std::equal below takes only the start of the saved bytes
        // and would read past the end of a shorter file.
        ASSERT_GT(saved.size(), original.size());
        EXPECT_TRUE(std::equal(original.begin(), original.end(), saved.begin())) << "the loaded bytes stay as they were";

        // Reads from the saved bytes in a new document, so the result cannot come from state left
        // in the edited font.
        Opened reopened = openFirstPageFont(saved);
        const Type0Font decoded = Type0Font::decode(*reopened.document, reopened.font);
        EXPECT_EQ(decoded.toUnicode(), (ToUnicodeMap{{1, u"A"}, {2, u"B"}, {3, u"C"}}));
        // The old width has to survive next to the new ones: 500 stays for glyph 1, and 700
        // replaces the default of 1000 for glyphs 2 and 3.
        EXPECT_EQ(decoded.widthOf(1), 500);
        EXPECT_EQ(decoded.widthOf(2), 700);
        EXPECT_EQ(decoded.widthOf(3), 700);

        const std::string path = tempPath(direct ? "commit-direct.pdf" : "commit-indirect.pdf");
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before qpdf opens it. Binary mode keeps line ends untouched, which
        // the byte offsets in the file depend on.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(saved.data()), static_cast<std::streamsize>(saved.size()));
        // Needs qpdf on the search path. Its error output is merged into the captured text so that
        // a failure shows the reason.
        const ProbeRun check = runCommand("qpdf --check " + path + " 2>&1");
        EXPECT_EQ(check.exitCode, 0) << check.output;
    }
}

// Without its holder a direct font dictionary cannot be saved: the commit
// refuses and the update stays empty.
TEST(Type0FontCommit, DirectFontWithoutHolderLeavesTheUpdateEmpty) {
    Opened opened = openFirstPageFont(fileWithFont(true));
    // Editing without the holder is allowed; the refusal comes only at the commit.
    std::optional<Type0Font> font = Type0Font::forEditing(*opened.document, opened.font);
    ASSERT_TRUE(font);
    // Gives the commit something to write; otherwise an empty update would prove nothing.
    font->recordGlyph(2, U'B');
    CosIncrementalUpdater updater(*opened.document);
    EXPECT_THROW(font->commitFontDict(updater), std::logic_error);
    // The refusal must come before anything is added to the updater, so a caller who catches the
    // error does not save half a change.
    EXPECT_FALSE(updater.hasChanges());
}

}  // namespace
}  // namespace pdf
