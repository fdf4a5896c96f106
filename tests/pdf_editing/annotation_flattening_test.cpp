// Flattening: appearances drawn into page content, annotations taken off the page.
#include <gtest/gtest.h>

#include "annotation_fixtures.h"
#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_editing/annotations/annotation_flattening.h"

using namespace pdf;
using namespace annotfixture;
namespace edit = pdf::PdfAnnotationEditing;

namespace {

// The box is 100 by 50. An annotation rectangle of the same size therefore needs no scaling, only
// a shift to its lower left corner.
const std::string kBox = testpdf::stream("/Type /XObject /Subtype /Form /BBox [0 0 100 50]", "0 0 100 50 re f");

// The page content after a save, every stream joined by a line feed.
std::string pageContent(PdfDocument& document) { return text(document.page(0)->contentBytes().bytes); }

// Both dictionaries are resolved first, so each may be direct or a reference. Neither is checked
// for null: the page must already have /Resources with an /XObject entry.
std::vector<std::string> xObjectNames(PdfDocument& document) {
    auto resources = document.cosDocument().resolve(document.page(0)->dictionary()["Resources"]).asDictionary();
    auto xObjects = document.cosDocument().resolve((*resources)["XObject"]).asDictionary();
    return keysOf(*xObjects);
}

}  // namespace

TEST(AnnotationFlattening, DrawsEachAppearanceAtItsRectangle) {
    // The page already uses the name FlatAnnot0, so the new drawing has to take the next free one,
    // FlatAnnot1, and leave the old entry alone.
    auto document = onePage(0, "/Contents 8 0 R /Resources << /XObject << /FlatAnnot0 9 0 R >> >> /Annots [4 0 R]",
                            {{4, "<< /Type /Annot /Subtype /Square /Rect [200 300 300 350] /AP << /N 5 0 R >> >>"},
                             {5, kBox},
                             {8, testpdf::stream("", "0 0 m 10 10 l S")},
                             {9, kBox}});
    PdfEditor editor(*document);
    edit::flattenAnnotations(editor, 0);
    auto reopened = PdfDocument::open(editor.save());
    // The old content is enclosed in q and Q so that its graphics state cannot affect the drawing
    // that follows. The rectangle 200 300 300 350 matches the box in size, which leaves a plain
    // shift by 200 300. The empty line comes from the line feed put between streams, after a first
    // stream that already ends in one.
    EXPECT_EQ(pageContent(*reopened), "q\n\n0 0 m 10 10 l S\nQ\nq\n1 0 0 1 200 300 cm\n/FlatAnnot1 Do\nQ\n");
    EXPECT_EQ(xObjectNames(*reopened), (std::vector<std::string>{"FlatAnnot0", "FlatAnnot1"}));
    // The only annotation was flattened, and the key goes with it instead of staying behind as an
    // empty array.
    EXPECT_FALSE(reopened->page(0)->dictionary().containsKey("Annots"));
    // The appearance itself became the page's XObject: shared, not copied.
    auto xObjects = reopened->cosDocument().resolve(
        (*reopened->cosDocument().resolve(reopened->page(0)->dictionary()["Resources"]).asDictionary())["XObject"]);
    EXPECT_EQ((*xObjects.asDictionary())["FlatAnnot1"]->toString(), "5 0 R");
    EXPECT_TRUE(editor._impactRecord().content().contains(0));
    EXPECT_TRUE(editor._impactRecord().annotations().contains(0));
}

TEST(AnnotationFlattening, PlacementFollowsTheTurnedBoundingBox) {
    // Turned by 90 degrees: the box 0 0 100 50 covers -50 0 0 100 under the matrix.
    auto document = onePage(0, "/Annots [4 0 R]",
                            {{4, "<< /Type /Annot /Subtype /Square /Rect [10 10 60 110] /AP << /N 5 0 R >> >>"},
                             {5, testpdf::stream("/Subtype /Form /BBox [0 0 100 50] /Matrix [0 1 -1 0 0 0]", "")}});
    auto annotation = document->page(0)->annotations()->at(0);
    const auto placed = edit::_flattenPlacement(document->cosDocument(), *annotation);
    // Stops the test here when there is no placement, since the next line dereferences it.
    ASSERT_TRUE(placed);
    // The turned box is 50 wide and 100 high, like the rectangle, so the scale is 1. Its corner
    // -50 0 must land on 10 10, giving a shift of 10 + 50 = 60 and 10 - 0 = 10. The form's own
    // /Matrix is not part of this result, because the Do operator applies it when drawing.
    EXPECT_EQ(placed->placement, PdfMatrix(1, 0, 0, 1, 60, 10));
}

TEST(AnnotationFlattening, KeepsWhatIsNotShownAndTakesTheCheckBoxState) {
    auto document = onePage(
        0, "/Contents << /Length 3 >> /Annots [4 0 R 5 0 R 6 0 R 7 0 R]",
        {{4, "<< /Type /Annot /Subtype /Widget /FT /Btn /Rect [0 0 100 50] /AS /Off "
             "/AP << /N << /Yes 8 0 R /Off 9 0 R >> >> >>"},
         {5, "<< /Type /Annot /Subtype /Square /F 2 /Rect [0 0 100 50] /AP << /N 8 0 R >> >>"},
         {6, "<< /Type /Annot /Subtype /Popup /Rect [0 0 100 50] /AP << /N 8 0 R >> >>"},
         {7, "<< /Type /Annot /Subtype /Square /Rect [0 0 100 50] >>"},
         {8, testpdf::stream("/BBox [0 0 100 50]", "(yes)")},
         {9, testpdf::stream("/BBox [0 0 100 50]", "(off)")}});
    // A direct /Contents stream is not allowed by PDF, but readers meet it; the
    // fixture writer cannot make one, so the test puts one in place.
    CosDictionary page = document->page(0)->dictionary();
    // The page dictionary above is a handle onto the document's own entries: the stream set
    // through it shows up in the saved content below. The length of 5 matches the five bytes of
    // "(old)".
    CosDictionary contentDict;
    contentDict.set("Length", CosInteger{5});
    page.set("Contents", CosStream(contentDict, SharedBytes(bytesOf("(old)"))));
    PdfEditor editor(*document);
    edit::flattenAnnotations(editor, 0);
    auto reopened = PdfDocument::open(editor.save());
    std::vector<std::string> left;
    for (const auto& annotation : *reopened->page(0)->annotations()) left.push_back(annotation->subtype());
    // Three stay, in their old order: the square with the hidden flag (/F 2), the popup, and the
    // square that has no appearance. Only the widget is drawn.
    EXPECT_EQ(left, (std::vector<std::string>{"Square", "Popup", "Square"}));
    auto contents = reopened->cosDocument().resolve(reopened->page(0)->dictionary()["Contents"]).asArray();
    ASSERT_TRUE(contents);
    // The direct stream has become one entry of an array, between the stream that opens with q and
    // the one that closes with Q and draws the widget.
    EXPECT_EQ(contents->size(), 3u);
    EXPECT_EQ(pageContent(*reopened), "q\n\n(old)\nQ\nq\n1 0 0 1 0 0 cm\n/FlatAnnot0 Do\nQ\n");
    auto xObjects = reopened->cosDocument().resolve(
        (*reopened->cosDocument().resolve(reopened->page(0)->dictionary()["Resources"]).asDictionary())["XObject"]);
    EXPECT_EQ((*xObjects.asDictionary())["FlatAnnot0"]->toString(), "9 0 R");  // the Off state
}

TEST(AnnotationFlattening, NothingQualifyingChangesNothing) {
    // The rectangle has no width, so the box could only be scaled to nothing, and the annotation
    // does not qualify although it has an appearance.
    auto document = onePage(0, "/Annots [4 0 R]",
                            {{4, "<< /Type /Annot /Subtype /Square /Rect [0 0 0 50] /AP << /N 5 0 R >> >>"},
                             {5, kBox}});
    PdfEditor editor(*document);
    edit::flattenAnnotations(editor, 0);
    // With nothing to draw, the existing page content is not even wrapped in q and Q, and no
    // content change is recorded.
    EXPECT_FALSE(editor.hasChanges());
    EXPECT_TRUE(editor._impactRecord().content().empty());
}
