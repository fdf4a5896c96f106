// The editing session: its update, its impact record and the annotation-array view.
#include <gtest/gtest.h>

#include "../pdf_objects/test_pdf.h"
#include "pdf_editing/editor.h"
#include "pdf_model/document.h"
#include "pdf_model/simple_font.h"
#include "pdf_objects/serializer.h"

using namespace pdf;

TEST(PdfEditor, HelveticaResources) {
    const CosDictionary resources = PdfEditor::_helvetica("Helv");
    ASSERT_EQ(resources.size(), 1u);
    const auto font = resources["Helv"]->asDictionary();
    ASSERT_TRUE(font);
    // The keys are collected in iteration order and compared as a vector, so the test fixes the
    // order of the entries as well as their names.
    std::vector<std::string> keys;
    for (const auto& [key, value] : *font) keys.emplace_back(key.name());
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Subtype", "BaseFont", "Encoding", "FirstChar", "LastChar",
                                               "Widths"}));
    const auto widths = (*font)["Widths"]->asArray();
    // Codes 32 to 255 give 255 - 32 + 1 = 224 widths. The width of a code is at index code - 32,
    // so A (65) is at 33.
    ASSERT_EQ(widths->size(), 224u);
    EXPECT_EQ((*widths)[0].asInteger(), 278);           // space
    EXPECT_EQ((*widths)[65 - 32].asInteger(), 667);     // A
    EXPECT_EQ((*widths)[255 - 32].asInteger(), 500);    // ydieresis
    EXPECT_EQ((*font)["BaseFont"]->toString(), "/Helvetica");
    // A caller can therefore change one result without touching the resources handed to another.
    EXPECT_NE(PdfEditor::_helvetica("Helv").identity(), resources.identity());  // a new dictionary each time
}

TEST(PdfEditor, SavesOneIncrementalUpdate) {
    auto objects = testpdf::minimalObjects();
    const Bytes original = testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text);
    auto document = PdfDocument::open(original);
    PdfEditor editor(*document);
    // Addresses are compared, not contents: form filling must work on the session's own document
    // and updater, or its edits would miss the session's save.
    EXPECT_EQ(&editor.formFilling().document, document.get());
    EXPECT_EQ(&editor.formFilling().updater, &editor.updater());
    CosDictionary catalog = document->catalog();
    catalog.set("Lang", CosString(bytesOf("en")));
    editor.updater().markChanged(catalog);
    const Bytes saved = editor.save();
    // This has to stop the test when it fails, because std::equal below reads as many bytes from
    // saved as the original has.
    ASSERT_GT(saved.size(), original.size());
    // An incremental update leaves every loaded byte in place and adds its objects behind them.
    EXPECT_TRUE(std::equal(original.begin(), original.end(), saved.begin()));
    auto reopened = PdfDocument::open(saved);
    EXPECT_EQ(reopened->catalog()["Lang"]->toString(), "(en)");
}

TEST(PdfEditor, UnchangedEditorStillSavesAnEmptyUpdateAndLaterSavesHoldEverything) {
    auto objects = testpdf::minimalObjects();
    const Bytes original = testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text);
    auto document = PdfDocument::open(original);
    PdfEditor editor(*document);
    // hasChanges says whether anything was recorded, not whether save would add bytes: the save
    // below still appends an update.
    EXPECT_FALSE(editor.hasChanges());
    const Bytes empty = editor.save();
    EXPECT_GT(empty.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), empty.begin()));

    CosDictionary catalog = document->catalog();
    catalog.set("Lang", CosString(bytesOf("en")));
    editor.updater().markChanged(catalog);
    // Nothing refers to this object. It stands beside the catalog to show that new objects and
    // changed ones can share one update.
    editor.updater().addObject(CosDictionary());
    EXPECT_TRUE(editor.hasChanges());
    // The result is thrown away on purpose. Saving must neither clear the recorded changes nor
    // turn the saved bytes into the base of the next save.
    editor.save();
    catalog.set("PageMode", CosName("UseOutlines"));
    editor.updater().markChanged(catalog);
    const Bytes second = editor.save();
    const std::string text(second.begin(), second.end());
    // One update after the loaded bytes, holding both edits.
    std::size_t updates = 0;
    // Starting again at at + 1 steps past the hit just counted, otherwise the search would find it
    // forever.
    for (std::size_t at = text.find("startxref"); at != std::string::npos; at = text.find("startxref", at + 1)) ++updates;
    // One startxref comes from the loaded file and one from the update. Updates stacked on each
    // other would give three.
    EXPECT_EQ(updates, 2u);
    auto reopened = PdfDocument::open(second);
    // Lang was set before the first save and PageMode after it, so the second save has to carry
    // both.
    EXPECT_EQ(reopened->catalog()["Lang"]->toString(), "(en)");
    EXPECT_EQ(reopened->catalog()["PageMode"]->toString(), "/UseOutlines");
}

namespace {

using Pages = std::vector<std::int64_t>;

// The first member, all, stays false, so only the listed pages belong to the set. Duplicates and
// order in the list do not matter.
PdfPageSet pagesOf(Pages pages) { return PdfPageSet{false, std::set<std::int64_t>(pages.begin(), pages.end())}; }

}  // namespace

TEST(PdfEditImpactBuilder, StructureMarksAreOrderOnlyOnlyWhenAllOfThemAre) {
    struct Case {
        std::vector<bool> marks;  // orderOnly of each structure mark, in order
        bool orderOnly;
    };
    // The mixed cases put the false mark first, last and in the middle. One such mark settles the
    // answer, and an order-only mark after it cannot bring it back.
    for (const Case& c : {Case{{true}, true}, Case{{true, true}, true}, Case{{false}, false},
                          Case{{false, true}, false}, Case{{true, false}, false}, Case{{true, false, true}, false}}) {
        PdfEditImpactBuilder impact;
        for (bool mark : c.marks) impact.add({.structure = true, .orderOnly = mark});
        EXPECT_TRUE(impact.structure());
        EXPECT_EQ(impact.orderOnly(), c.orderOnly) << c.marks.size();
    }
}

TEST(PdfEditor, MarksRecordWhichPagesChanged) {
    auto objects = testpdf::minimalObjects();
    auto document = PdfDocument::open(testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text));
    PdfEditor editor(*document);
    // A content mark also counts as a visual change of the page, but not as an annotation change.
    editor._markContent({2});
    // The false keeps page 4 out of the visual set. Page 5 below uses the default and enters both,
    // which gives visual {2, 5} and annotations {4, 5}.
    editor._markAnnotations({4}, false);
    editor._markAnnotations({5});
    // Metadata belongs to no page, so the three page sets and the structure flag must stay as they
    // were.
    editor._markMetadata();
    // A reference to the live record: the marks made further down are seen through it without
    // asking again.
    const PdfEditImpactBuilder& impact = editor._impactRecord();
    EXPECT_EQ(impact.content().pages, pagesOf({2}).pages);
    EXPECT_EQ(impact.visual().pages, pagesOf({2, 5}).pages);
    EXPECT_EQ(impact.annotations().pages, pagesOf({4, 5}).pages);
    EXPECT_FALSE(impact.structure());

    editor._markStructure(true);
    EXPECT_TRUE(impact.orderOnly());
    // Reordering alone does not widen the page sets. Only a structure mark that is not order-only
    // does, as the next step shows.
    EXPECT_FALSE(impact.content().all);
    editor._markStructure(false);
    // Marking a single page after the whole document must not narrow the set back to that page.
    editor._markContent({1});
    for (const PdfPageSet* set : {&impact.visual(), &impact.content(), &impact.annotations()}) {
        EXPECT_TRUE(set->all);
        // Page 99 does not exist and was never marked, so only the all flag can make this true.
        EXPECT_TRUE(set->contains(99));
    }
    EXPECT_FALSE(impact.orderOnly());
}

namespace {

// One page whose /Annots is given as text; annotations are objects 10 and 11,
// object 20 an indirect annotation array.
std::unique_ptr<PdfDocument> pageWithAnnots(const std::string& annots) {
    // Objects 10, 11 and 20 are in the file whether or not the page refers to them, so a case can
    // name them freely. The text is pasted into the page dictionary as it is, key included.
    std::vector<testpdf::Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " + annots + " >>"},
        {10, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /NM (a) >>"},
        {11, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /NM (b) >>"},
        {20, "[10 0 R 11 0 R]"},
    };
    return PdfDocument::open(testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text));
}

// The predicate receives the stored entry, perhaps a reference, and the object it leads to. Only
// the second is needed here, and an entry that is no dictionary or has no Subtype is not a match.
bool isSquare(const CosObject&, const CosObject& resolved) {
    auto dictionary = resolved.asDictionary();
    return dictionary && (*dictionary)["Subtype"] && (*dictionary)["Subtype"]->toString() == "/Square";
}

// The numbers of the objects the editor's update writes.
std::set<std::int64_t> writtenObjects(PdfEditor& editor, std::size_t loadedSize) {
    const Bytes saved = editor.save();
    // The loaded part is cut off first, since its own objects would match the search as well.
    const std::string tail(saved.begin() + static_cast<std::ptrdiff_t>(loadedSize), saved.end());
    std::set<std::int64_t> numbers;
    for (std::size_t at = tail.find(" 0 obj"); at != std::string::npos; at = tail.find(" 0 obj", at + 1)) {
        // The number stands between the last line break and the match: in "\n20 0 obj" the break
        // is at 0 and the match at 3, which leaves "20". If no break comes before it, npos + 1
        // wraps to 0 and the number is read from the start of the tail.
        std::size_t start = tail.rfind('\n', at);
        numbers.insert(std::stoll(tail.substr(start + 1, at - start - 1)));
    }
    return numbers;
}

std::string annotsAfterSave(PdfEditor& editor) {
    auto reopened = PdfDocument::open(editor.save());
    auto annots = reopened->page(0)->dictionary()["Annots"];
    // A separate word keeps a missing key apart from an array that is present but empty, which
    // prints as "[]".
    if (!annots) return "absent";
    return reopened->cosDocument().resolve(*annots).toString();
}

}  // namespace

TEST(PdfPageAnnotationList, RemoveWhereRecordsOnlyWhatChanged) {
    // removeAll takes every entry, otherwise the squares go. written holds the object numbers
    // expected in the update, and after the resolved Annots text once reopened.
    struct Case {
        std::string annots;
        bool removeAll;
        bool removeIfEmpty;
        bool removed;
        std::set<std::int64_t> written;
        std::string after;
    };
    // What is written depends on who owns the array. A direct array is part of page object 3, an
    // indirect one is object 20 and leaves the page alone. Dropping an emptied array deletes the
    // key from the page, so object 3 is written even when the array was object 20. An Annots value
    // that is no array is left as it is.
    const std::vector<Case> cases = {
        {"", false, false, false, {}, "absent"},
        {"/Annots 5", false, false, false, {}, "5"},
        {"/Annots [10 0 R 11 0 R]", false, false, true, {3}, "[10 0 R]"},
        {"/Annots 20 0 R", false, false, true, {20}, "[10 0 R]"},
        {"/Annots [10 0 R]", false, false, false, {}, "[10 0 R]"},
        {"/Annots 20 0 R", true, true, true, {3}, "absent"},
        {"/Annots [10 0 R 11 0 R]", true, true, true, {3}, "absent"},
        {"/Annots 20 0 R", true, false, true, {20}, "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.annots + (c.removeAll ? " all" : "") + (c.removeIfEmpty ? " ifEmpty" : ""));
        auto document = pageWithAnnots(c.annots);
        const std::size_t loaded = document->cosDocument().bytes()->size();
        PdfEditor editor(*document);
        PdfPageAnnotationList list(editor, 0);
        const bool removed = list.removeWhere(
            [&](const CosObject& stored, const CosObject& resolved) { return c.removeAll || isSquare(stored, resolved); },
            c.removeIfEmpty);
        EXPECT_EQ(removed, c.removed);
        // A call that removed nothing must leave no trace, or an untouched page would be written
        // again.
        EXPECT_EQ(editor.hasChanges(), !c.written.empty());
        EXPECT_EQ(writtenObjects(editor, loaded), c.written);
        EXPECT_EQ(annotsAfterSave(editor), c.after);
    }
}

TEST(PdfPageAnnotationList, AppendKeepsAnIndirectArrayUnderItsNumber) {
    struct Case {
        std::string annots;
        std::set<std::int64_t> written;
        std::string after;
    };
    // In the first case object 10 is already listed and is added again, so append does not look
    // for duplicates. Without an Annots entry the page gets a new array and is itself the object
    // written.
    for (const Case& c : {Case{"/Annots 20 0 R", {20}, "[10 0 R 11 0 R 10 0 R]"}, Case{"", {3}, "[10 0 R]"},
                          Case{"/Annots [11 0 R]", {3}, "[11 0 R 10 0 R]"}}) {
        SCOPED_TRACE(c.annots);
        auto document = pageWithAnnots(c.annots);
        const std::size_t loaded = document->cosDocument().bytes()->size();
        PdfEditor editor(*document);
        PdfPageAnnotationList(editor, 0).append(CosReference{10, 0});
        EXPECT_EQ(writtenObjects(editor, loaded), c.written);
        EXPECT_EQ(annotsAfterSave(editor), c.after);
        // The document sees the change before any save.
        auto annots = document->page(0)->dictionary()["Annots"];
        EXPECT_EQ(document->cosDocument().resolve(*annots).toString(), c.after);
    }
}

TEST(PdfPageAnnotationList, MarkOwnerChangedForRecordsTheNearestIndirectOwner) {
    {
        // The annotation is object 10 with a number of its own, so neither the array nor the page
        // has to be written.
        auto document = pageWithAnnots("/Annots [10 0 R]");
        const std::size_t loaded = document->cosDocument().bytes()->size();
        PdfEditor editor(*document);
        auto annotation = document->cosDocument().getObject(10, 0).asDictionary();
        annotation->set("Contents", CosString(bytesOf("x")));
        PdfPageAnnotationList(editor, 0).markOwnerChangedFor(*annotation);
        EXPECT_EQ(writtenObjects(editor, loaded), (std::set<std::int64_t>{10}));
    }
    // A direct annotation has no number, so the search goes outward: to the page (3) when the
    // array is direct too, or to the array (21) when that is indirect.
    for (const auto& [annots, written] : std::vector<std::pair<std::string, std::int64_t>>{
             {"/Annots [<< /Subtype /Text /Rect [0 0 1 1] >>]", 3}, {"/Annots 21 0 R", 21}}) {
        std::vector<testpdf::Object> objects = {
            {1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " + annots + " >>"},
            {21, "[<< /Subtype /Text /Rect [0 0 1 1] >>]"},
        };
        auto document = PdfDocument::open(testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text));
        const std::size_t loaded = document->cosDocument().bytes()->size();
        PdfEditor editor(*document);
        PdfPageAnnotationList list(editor, 0);
        // The annotation is taken from the list's own array and edited in place. The edit reaches
        // the file as part of the owner that gets written.
        auto annotation = (*list._array())[0].asDictionary();
        annotation->set("Contents", CosString(bytesOf("changed")));
        list.markOwnerChangedFor(*annotation);
        EXPECT_EQ(writtenObjects(editor, loaded), (std::set<std::int64_t>{written}));
        auto reopened = PdfDocument::open(editor.save());
        auto array = reopened->cosDocument().resolve(*reopened->page(0)->dictionary()["Annots"]).asArray();
        // The right number alone would not prove that the owner was written with the edited text
        // in it.
        EXPECT_EQ((*(*array)[0].asDictionary())["Contents"]->toString(), "(changed)");
    }
}
