// Changes to annotations already on a page: removal with popups, moving, contents.
#include <gtest/gtest.h>

#include <limits>

#include "annotation_fixtures.h"
#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_objects/exceptions.h"

using namespace pdf;
using namespace annotfixture;
namespace edit = pdf::PdfAnnotationEditing;

namespace {

// A note (4) with its popup (5), a square (6) and a line (7), all in /Annots.
std::unique_ptr<PdfDocument> markedPage() {
    // The note and its popup point at each other through /Popup and /Parent. Object 8 is not in
    // /Annots: the line's /InkList reaches it by reference, beside a direct point list and a list
    // holding a name, so one move meets all three forms.
    return onePage(0, "/Annots [4 0 R 5 0 R 6 0 R 7 0 R]",
                   {{4, "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Popup 5 0 R /Contents (n) >>"},
                    {5, "<< /Type /Annot /Subtype /Popup /Rect [40 40 140 90] /Parent 4 0 R >>"},
                    {6, "<< /Type /Annot /Subtype /Square /Rect [50 50 60 60] >>"},
                    {7, "<< /Type /Annot /Subtype /Line /Rect [0 0 100 100] /L [0 0 100 100] "
                        "/QuadPoints [1 2 3 4 5 6 7 8 9] /InkList [[1 1 2 2] [/x 3] 8 0 R] >>"},
                    {8, "[5 5 6 6]"}});
}

// Lists page 0 in /Annots order. The annotation list is dereferenced unchecked, so the page must
// still have one.
std::vector<std::string> subtypes(PdfDocument& document) {
    std::vector<std::string> out;
    for (const auto& annotation : *document.page(0)->annotations()) out.push_back(annotation->subtype());
    return out;
}

// Gives the first match in /Annots order, or null when none fits; the tests dereference the result
// directly, so they must ask for a subtype that is present.
std::shared_ptr<PdfAnnotation> annotationOf(PdfDocument& document, const std::string& subtype) {
    for (const auto& annotation : *document.page(0)->annotations())
        if (annotation->subtype() == subtype) return annotation;
    return nullptr;
}

std::string numbers(PdfDocument& document, const CosObject& value) {
    std::string out;
    // The named copy keeps the array alive through the loop; before C++23, temporaries of a
    // chained call in the loop header would be gone before the first pass.
    const CosArray items = *document.cosDocument().resolve(value).asArray();
    for (const CosObject& item : items) {
        if (!out.empty()) out += ' ';
        // The r suffix tells a real from an integer: a real 5 gives "5r", an integer 5 has no
        // suffix. The expectations can thus check the number type as well as the value.
        out += item.isReal() ? ContentWriter::fmt(*item.asReal()) + "r" : item.toString();
    }
    return out;
}

}  // namespace

TEST(AnnotationRemoval, RemovesThePopupWithItsAnnotation) {
    struct Case {
        const char* remove;
        std::vector<std::string> left;
    };
    // Removing the note takes its popup along, so two entries remain; removing the square, which
    // has no popup, must leave the note's popup in place.
    for (const Case& c : {Case{"Text", {"Square", "Line"}}, Case{"Square", {"Text", "Popup", "Line"}}}) {
        SCOPED_TRACE(c.remove);
        // Each case needs a fresh document, because the removal changes the one it works on.
        auto document = markedPage();
        PdfEditor editor(*document);
        edit::removeAnnotation(editor, 0, annotationOf(*document, c.remove));
        EXPECT_EQ(subtypes(*document), c.left);
        EXPECT_TRUE(editor._impactRecord().visual().contains(0));
        // Checked a second time from the saved bytes, so a removal that only reached the objects
        // in memory would fail here.
        auto reopened = PdfDocument::open(editor.save());
        EXPECT_EQ(subtypes(*reopened), c.left);
    }
}

TEST(AnnotationRemoval, AnnotationNoLongerOnThePageRecordsNothing) {
    auto document = markedPage();
    auto other = markedPage();
    PdfEditor editor(*document);
    // Same content, other objects: matched by identity, so nothing is removed.
    edit::removeAnnotations(editor, 0, {annotationOf(*other, "Square")});
    // An empty list is accepted and, like the unmatched annotation above, must leave the editor
    // without changes.
    edit::removeAnnotations(editor, 0, {});
    EXPECT_FALSE(editor.hasChanges());
    EXPECT_TRUE(editor._impactRecord().annotations().empty());
    EXPECT_EQ(subtypes(*document).size(), 4u);
}

TEST(AnnotationMoving, ShiftsEveryPointListAndKeepsWhatIsNoPointList) {
    auto document = markedPage();
    PdfEditor editor(*document);
    const auto line = annotationOf(*document, "Line");
    edit::moveAnnotation(editor, 0, *line, 5, -3);
    const CosDictionary& dict = line->dictionary();
    // The offset is 5 in x and -3 in y, added to alternating numbers: 0 0 100 100 becomes 5 -3 105
    // 97. The integers of the fixture come back as reals.
    EXPECT_EQ(numbers(*document, *dict["Rect"]), "5r -3r 105r 97r");
    EXPECT_EQ(numbers(*document, *dict["L"]), "5r -3r 105r 97r");
    // Nine numbers: the last one has no partner and is dropped.
    EXPECT_EQ(numbers(*document, *dict["QuadPoints"]), "6r -1r 8r 1r 10r 3r 12r 5r");
    // Each entry of /InkList is a point list of its own. The first goes from 1 1 2 2 to 6 -2 7 -1,
    // the one with a name stays exactly as it was, and the referenced one is shifted too.
    const CosArray ink = *dict["InkList"]->asArray();
    ASSERT_EQ(ink.size(), 3u);
    EXPECT_EQ(numbers(*document, ink[0]), "6r -2r 7r -1r");
    EXPECT_EQ(ink[1].toString(), "[/x 3]");
    EXPECT_EQ(numbers(*document, ink[2]), "10r 2r 11r 3r");
    EXPECT_TRUE(editor._impactRecord().visual().contains(0));

    auto reopened = PdfDocument::open(editor.save());
    EXPECT_EQ(annotationOf(*reopened, "Line")->rect(), PdfRect(5, -3, 105, 97));
}

TEST(AnnotationMoving, ZeroOffsetStillNormalisesAndRecords) {
    auto document = onePage(0, "/Annots [4 0 R]", {{4, "<< /Type /Annot /Subtype /Square /Rect [60 60 50 50] >>"}});
    PdfEditor editor(*document);
    const auto square = annotationOf(*document, "Square");
    edit::moveAnnotation(editor, 0, *square, 0, 0);
    // The fixture gives the corners in reverse, 60 60 50 50. Even a move by nothing writes them
    // back with the lower left corner first and as reals, which is why the editor reports a
    // change.
    EXPECT_EQ(numbers(*document, *square->dictionary()["Rect"]), "50r 50r 60r 60r");
    EXPECT_TRUE(editor.hasChanges());
    // An offset that is not a number is refused with an argument error.
    EXPECT_THROW(edit::moveAnnotation(editor, 0, *square, std::numeric_limits<double>::quiet_NaN(), 0),
                 CosArgumentError);
}

TEST(AnnotationContents, SetsOrRemovesWithoutAVisualChange) {
    auto document = markedPage();
    PdfEditor editor(*document);
    const auto square = annotationOf(*document, "Square");
    // The arrow has no code in PDFDocEncoding, so this text survives only if it is stored in a
    // Unicode form.
    edit::setAnnotationContents(editor, 0, *square, u"\u00e9t\u00e9 \u2192");
    EXPECT_EQ(square->dictionary()["Contents"]->asString()->text(), u"\u00e9t\u00e9 \u2192");
    EXPECT_TRUE(editor._impactRecord().annotations().contains(0));
    // New contents count as an annotation change but not a visual one, unlike the removal and the
    // move above.
    EXPECT_FALSE(editor._impactRecord().visual().contains(0));

    const auto note = annotationOf(*document, "Text");
    // The note starts with the contents "n". Afterwards the key itself must be gone, both in
    // memory and in the saved file.
    edit::setAnnotationContents(editor, 0, *note, u"");
    EXPECT_FALSE(note->dictionary().containsKey("Contents"));
    auto reopened = PdfDocument::open(editor.save());
    EXPECT_FALSE(annotationOf(*reopened, "Text")->dictionary().containsKey("Contents"));
    EXPECT_EQ(annotationOf(*reopened, "Square")->dictionary()["Contents"]->asString()->text(),
              u"\u00e9t\u00e9 \u2192");
}

// An operation that fails part-way leaves the editor unable to save what may be
// half an edit; a refused argument changes nothing and leaves it usable.
TEST(AnnotationEditing, FailedOperationStopsTheEditorSavingButARefusedArgumentDoesNot) {
    {
        auto document = onePage(0);
        PdfEditor editor(*document);
        EXPECT_THROW(edit::addNote(editor, 0, u"x", std::numeric_limits<double>::quiet_NaN(), 10), CosArgumentError);
        // The document has a single page, so index 5 is out of range. Both refused calls come
        // before the valid one to show that neither blocks the later edit or the save.
        EXPECT_THROW(edit::addNote(editor, 5, u"x", 10, 10), std::out_of_range);
        edit::addNote(editor, 0, u"x", 10, 10);
        EXPECT_NO_THROW(editor.save());
    }
    {
        // The annotation array holds an object that names itself.
        auto document = onePage(0, "/Annots [4 0 R]", {{4, "4 0 R"}});
        // Resolving object 4 leads back to object 4, so the failure arises while the operation
        // reads the page, not in a check of its arguments. From then on save throws.
        PdfEditor editor(*document);
        EXPECT_THROW(edit::flattenAnnotations(editor, 0), CosParseException);
        EXPECT_THROW(editor.save(), std::logic_error);
    }
}
