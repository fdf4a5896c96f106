// Vector snapshots: capture from one document, paste into another.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "annotation_fixtures.h"
#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_editing/pages/vector_snapshot.h"
#include "pdf_model/blank_document.h"
#include "pdf_objects/exceptions.h"

using namespace pdf;
using namespace annotfixture;
namespace snap = pdf::PdfVectorSnapshotEditing;

namespace {

// A page with a font (6) shared by two forms (7, 8), a font whose /P points back
// to the page, and a cycle 10 -> 11 -> 10.
std::unique_ptr<PdfDocument> sourcePage(int rotate, const std::string& annots = "",
                                        const std::vector<testpdf::Object>& extra = {}) {
    // The content names /F1, /A and /B but neither /F2 nor /Loop. A snapshot that holds those two
    // has therefore copied the whole resources dictionary, not just the names the content uses.
    std::vector<testpdf::Object> objects = {
        {4, testpdf::stream("", "BT /F1 12 Tf (hi) Tj ET /A Do /B Do")},
        {5, "<< /Font << /F1 6 0 R /F2 9 0 R >> /XObject << /A 7 0 R /B 8 0 R >> /Loop 10 0 R >>"},
        {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {7, testpdf::stream("/Subtype /Form /BBox [0 0 10 10] /Resources << /Font << /F 6 0 R >> >>", "")},
        {8, testpdf::stream("/Subtype /Form /BBox [0 0 10 10] /Resources << /Font << /F 6 0 R >> >>", "")},
        {9, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /P 3 0 R >>"},
        {10, "<< /Next 11 0 R >>"},
        {11, "<< /Next 10 0 R >>"},
    };
    // Object numbers 4 to 11 are taken above, so the tests number their extra objects from 20 up.
    objects.insert(objects.end(), extra.begin(), extra.end());
    return onePage(rotate, "/Contents 4 0 R /Resources 5 0 R " + annots, objects);
}

// A blank page has no resources of its own, so what a paste leaves there comes from the snapshot.
std::unique_ptr<PdfDocument> blankTarget() { return onePage(0); }

// The /XObject dictionary of a stamp's normal appearance.
CosDictionary annotationXObjects(PdfDocument& document, const CosDictionary& annotation) {
    CosDocument& cos = document.cosDocument();
    // The pointers are dereferenced unchecked, so the annotation must have a stream directly under
    // /AP /N. A dictionary of states there would give a null pointer, not a failed expectation.
    const CosStream normal = *cos.resolve((*entry(document, annotation, "AP").asDictionary())["N"]).asStream();
    const CosDictionary resources = *cos.resolve(normal.dictionary()["Resources"]).asDictionary();
    return *cos.resolve(resources["XObject"]).asDictionary();
}

// Comparing as text through _fmtNum makes a negative zero equal to a plain one, since both print
// as "0". Rotated matrices are where such zeros easily arise.
std::string matrixText(const PdfVectorSnapshot& s) {
    std::string out;
    for (double v : s.matrix) out += (out.empty() ? "" : " ") + _fmtNum(v);
    return out;
}

}  // namespace

// Each matrix must carry the region's corners onto a box that starts at 0 0. For 90 degrees it
// gives x' = y - 20 and y' = 110 - x, so (10, 20) goes to (0, 100) and (110, 220) to (200, 0): the
// 100 by 200 region becomes 200 by 100. For 180 degrees x' = 110 - x and y' = 220 - y, and the
// size stays as it was.
TEST(VectorSnapshot, MatrixAndSizeFollowThePageRotation) {
    struct Case {
        int rotate;
        std::string matrix;
        double width, height;
    };
    for (const Case& c : {Case{0, "1 0 0 1 -10 -20", 100, 200}, Case{90, "0 -1 1 0 -20 110", 200, 100},
                          Case{180, "-1 0 0 -1 110 220", 100, 200}, Case{270, "0 1 -1 0 220 -10", 200, 100}}) {
        SCOPED_TRACE(c.rotate);
        auto document = sourcePage(c.rotate);
        PdfEditor editor(*document);
        const PdfVectorSnapshot s = snap::captureVectorSnapshot(editor, 0, PdfRect(10, 20, 110, 220));
        EXPECT_EQ(matrixText(s), c.matrix);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
        // Capturing only reads: the source document must not need saving afterwards.
        EXPECT_FALSE(editor.hasChanges());
    }
}

TEST(VectorSnapshot, CopiesSharedObjectsOnceCutsCyclesAndLeavesThePageTree) {
    auto document = sourcePage(0);
    PdfEditor editor(*document);
    const PdfVectorSnapshot s = snap::captureVectorSnapshot(editor, 0, PdfRect(0, 0, 200, 300));
    EXPECT_EQ(text(s.content), "BT /F1 12 Tf (hi) Tj ET /A Do /B Do");  // no annotations: no q/Q around it
    const CosDictionary fonts = *s.resources["Font"]->asDictionary();
    const CosDictionary xObjects = *s.resources["XObject"]->asDictionary();
    // No resolve is needed on the way, because a snapshot holds its values directly and does not
    // depend on the source document.
    auto fontOf = [](const CosObject& form) {
        return *(*(*form.asStream()->dictionary()["Resources"]->asDictionary())["Font"]->asDictionary())["F"];
    };
    // The same copy wherever the source reached the same object.
    EXPECT_EQ(fontOf(*xObjects["A"]).identity(), fonts["F1"]->identity());
    EXPECT_EQ(fontOf(*xObjects["B"]).identity(), fonts["F1"]->identity());
    // /P leads to the page, and from there /Parent leads to the rest of the page tree. The copy
    // puts null in its place so that a font does not drag the source's pages along.
    EXPECT_TRUE((*fonts["F2"]->asDictionary())["P"]->isNull());
    // The copy of 10 holds a copy of 11, whose /Next would lead back to 10. Only that closing step
    // becomes null, so both dictionaries survive.
    const CosDictionary loop = *s.resources["Loop"]->asDictionary();
    const CosDictionary next = *loop["Next"]->asDictionary();
    EXPECT_TRUE(next["Next"]->isNull());
    // A reference prints like "6 0 R". Names such as /Resources have a slash before the R, so they
    // do not match the search.
    EXPECT_FALSE(s.resources.toString().find(" R") != std::string::npos);  // no references at all

    // Pasted: the shared font is written once, every stream is its own object.
    auto target = blankTarget();
    PdfEditor pasting(*target);
    // The result is the object number of the new form, which is how it is found again after
    // saving.
    const std::int64_t form = snap::pasteVectorSnapshot(pasting, 0, PdfRect(0, 0, 100, 150), s);
    ASSERT_GT(form, 0);
    // Reading the saved bytes back shows what was really written, not what the editor still holds
    // in memory.
    auto reopened = PdfDocument::open(pasting.save());
    CosDocument& cos = reopened->cosDocument();
    const CosStream pasted = *cos.getObject(form, 0).asStream();
    auto resources = *cos.resolve(pasted.dictionary()["Resources"]).asDictionary();
    auto a = *cos.resolve((*cos.resolve(resources["XObject"]).asDictionary())["A"]).asStream();
    auto b = *cos.resolve((*cos.resolve(resources["XObject"]).asDictionary())["B"]).asStream();
    auto formFont = [&](const CosStream& form) {
        auto formResources = *cos.resolve(form.dictionary()["Resources"]).asDictionary();
        // /F is deliberately not resolved: its text is the reference itself, so equal texts mean
        // the same object and not merely equal fonts.
        return (*cos.resolve(formResources["Font"]).asDictionary())["F"]->toString();
    };
    const std::string fontA = formFont(a);
    const std::string fontB = formFont(b);
    EXPECT_EQ(fontA, fontB);
    EXPECT_EQ(fontA, (*cos.resolve(resources["Font"]).asDictionary())["F1"]->toString());
    // Without this, two direct copies of the font would print alike and pass the comparisons
    // above.
    EXPECT_NE(fontA.find(" R"), std::string::npos);
}

TEST(VectorSnapshot, TakesOnlyTheAnnotationsThatOverlapTheRegion) {
    const std::string ap = testpdf::stream("/Subtype /Form /BBox [0 0 10 10]", "0 0 10 10 re f");
    // Of the five, only 20 and 23 are taken. 21 ends at x = 10, where the region begins, and
    // sharing an edge is no overlap. 22 is a reply to 20, while 23 has /IRT too but /RT /Group
    // makes it part of a group, so it stays. 24 is left out for its /StateModel.
    auto document = sourcePage(0, "/Annots [20 0 R 21 0 R 22 0 R 23 0 R 24 0 R]",
                               {{20, "<< /Subtype /Square /Rect [50 50 60 60] /AP << /N 30 0 R >> >>"},
                                {21, "<< /Subtype /Square /Rect [0 50 10 60] /AP << /N 30 0 R >> >>"},  // touches
                                {22, "<< /Subtype /Text /Rect [50 50 60 60] /IRT 20 0 R /AP << /N 30 0 R >> >>"},
                                {23, "<< /Subtype /Text /Rect [50 50 60 60] /IRT 20 0 R /RT /Group "
                                     "/AP << /N 30 0 R >> >>"},
                                {24, "<< /Subtype /Text /Rect [50 50 60 60] /StateModel (Review) "
                                     "/AP << /N 30 0 R >> >>"},
                                {30, ap}});
    PdfEditor editor(*document);
    const PdfVectorSnapshot s = snap::captureVectorSnapshot(editor, 0, PdfRect(10, 0, 200, 300));
    // With annotations to follow, the page's content is wrapped in q and Q so that its graphics
    // state does not carry over into them. The 10 by 10 /BBox fits the 10 by 10 /Rect unscaled,
    // which leaves a move to 50 50. The names count the annotations taken, not their places in
    // /Annots: 23 is fourth there but becomes SnapAnnot1.
    EXPECT_EQ(text(s.content),
              "q\nBT /F1 12 Tf (hi) Tj ET /A Do /B Do\nQ\n"
              "q\n1 0 0 1 50 50 cm\n/SnapAnnot0 Do\nQ\nq\n1 0 0 1 50 50 cm\n/SnapAnnot1 Do\nQ\n");
    const CosDictionary xObjects = *s.resources["XObject"]->asDictionary();
    EXPECT_EQ(keysOf(xObjects), (std::vector<std::string>{"A", "B", "SnapAnnot0", "SnapAnnot1"}));
    // One appearance object reached twice: one copy.
    EXPECT_EQ(xObjects["SnapAnnot0"]->identity(), xObjects["SnapAnnot1"]->identity());
}

TEST(VectorSnapshot, AnAppearanceSharingThePageResourcesDoesNotComeToHoldItself) {
    // The appearance's /Resources is the page's own object (5): its copy is the copy of the
    // page's resources, which must not receive the appearance's name.
    auto document = sourcePage(0, "/Annots [20 0 R]",
                               {{20, "<< /Subtype /Square /Rect [50 50 60 60] /AP << /N 30 0 R >> >>"},
                                {30, testpdf::stream("/Subtype /Form /BBox [0 0 10 10] /Resources 5 0 R",
                                                     "0 0 10 10 re f")}});
    PdfEditor editor(*document);
    const PdfVectorSnapshot s = snap::captureVectorSnapshot(editor, 0, PdfRect(0, 0, 200, 300));
    const CosDictionary xObjects = *s.resources["XObject"]->asDictionary();
    EXPECT_EQ(keysOf(xObjects), (std::vector<std::string>{"A", "B", "SnapAnnot0"}));
    const CosDictionary appearanceResources =
        *xObjects["SnapAnnot0"]->asStream()->dictionary()["Resources"]->asDictionary();
    // If the two were one dictionary, SnapAnnot0 would be listed in its own resources and the
    // snapshot would contain a loop.
    EXPECT_NE(CosObject(appearanceResources).identity(), CosObject(s.resources).identity());
    // The inner dictionary is checked as well: separating only the outer one would leave both
    // sharing /XObject, and SnapAnnot0 would show up here.
    EXPECT_EQ(keysOf(*appearanceResources["XObject"]->asDictionary()), (std::vector<std::string>{"A", "B"}));
    // Pasted, the appearance still draws with the page's fonts and forms.
    auto target = blankTarget();
    PdfEditor pasting(*target);
    ASSERT_GT(snap::pasteVectorSnapshot(pasting, 0, PdfRect(0, 0, 100, 150), s), 0);
    EXPECT_NO_THROW(PdfDocument::open(pasting.save()));
}

TEST(VectorSnapshot, ABatchWritesWhatItsPagesShareOnce) {
    // Three pages drawing with one font whose program is a stream (7), each through a
    // resources dictionary of its own.
    std::vector<testpdf::Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
        {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Prog /FontDescriptor 8 0 R >>"},
        {7, testpdf::stream("", "font program bytes")},
        {8, "<< /Type /FontDescriptor /FontName /Prog /FontFile 7 0 R >>"},
        {9, testpdf::stream("", "BT /F1 12 Tf (hi) Tj ET")},
    };
    // The resources are written inline in each page, so the pages share the font but no dictionary
    // above it. Sharing has to be found at the font, not at the resources.
    for (int page = 3; page <= 5; ++page)
        objects.push_back({page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 9 0 R "
                                 "/Resources << /Font << /F1 6 0 R >> >> >>"});
    auto source = PdfDocument::open(testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text));
    PdfEditor reader(*source);
    PdfBlankDocument::Options options;
    options.pageCount = 3;
    auto sheets = PdfDocument::open(PdfBlankDocument::create({200, 300}, options));
    PdfEditor writer(*sheets);
    {
        // One batch spans all the pages, because what they share can only be recognised by
        // something that outlives a single capture and paste. Separate calls of
        // pasteVectorSnapshot make their own copies, as the scaling test below expects.
        snap::PdfVectorSnapshotBatch batch(reader, writer);
        for (std::int64_t i = 0; i < 3; ++i) {
            const PdfVectorSnapshot s = batch.capture(i, PdfRect(0, 0, 200, 300));
            ASSERT_GT(batch.paste(i, PdfRect(0, 0, 100, 150), s), 0);
        }
    }
    // Every page's form reaches the font program, and all through one object.
    auto reopened = PdfDocument::open(writer.save());
    CosDocument& cos = reopened->cosDocument();
    std::set<std::string> programs;
    for (std::int64_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto annotations = annotationDicts(*reopened, i);
        ASSERT_EQ(annotations.size(), 1u);
        // The way down is the annotation's appearance, the /Cap form it draws, that form's own
        // resources, then the font and its descriptor.
        auto cap = *cos.resolve((*cos.resolve(annotationXObjects(*reopened, annotations[0])["Cap"]).asStream())
                                     .dictionary()["Resources"]).asDictionary();
        auto font = *cos.resolve((*cos.resolve(cap["Font"]).asDictionary())["F1"]).asDictionary();
        auto descriptor = *cos.resolve(font["FontDescriptor"]).asDictionary();
        EXPECT_EQ(streamText(*reopened, descriptor["FontFile"].value()), "font program bytes");
        // The unresolved entry goes into the set: three pages using one object add the same
        // reference text three times, which leaves one element.
        programs.insert(descriptor["FontFile"]->toString());
    }
    EXPECT_EQ(programs.size(), 1u);
    // A direct value would also leave one element, so the text must be a reference.
    EXPECT_NE(programs.begin()->find(" R"), std::string::npos);
}

TEST(VectorSnapshot, PasteScalesTheFormIntoTheRectangle) {
    auto document = sourcePage(0);
    PdfEditor editor(*document);
    PdfVectorSnapshot s = snap::captureVectorSnapshot(editor, 0, PdfRect(0, 0, 595, 842));
    EXPECT_EQ(s.width, 595);
    EXPECT_EQ(s.height, 842);

    auto target = blankTarget();
    PdfEditor pasting(*target);
    // The target is 297.5 by 421, half of 595 by 842 in both directions, which gives the 0.5 scale
    // expected below.
    const std::int64_t first = snap::pasteVectorSnapshot(pasting, 0, PdfRect(100, 100, 397.5, 521), s);
    const std::int64_t second = snap::pasteVectorSnapshot(pasting, 0, PdfRect(0, 0, 50, 50), s);
    EXPECT_NE(first, second);
    CosDocument& cos = target->cosDocument();
    const CosStream form = *cos.getObject(first, 0).asStream();
    EXPECT_TRUE(form.dictionary()["Filter"]->isName("FlateDecode")) << "the content is compressed";
    const std::string content = text(cos.decodeStreamData(form));
    // The capture matrix is written into the form ahead of the content. It is the identity here
    // because the region starts at 0 0 on an unrotated page.
    EXPECT_TRUE(content.starts_with("q 1 0 0 1 0 0 cm\nBT"));
    EXPECT_TRUE(content.ends_with("/B Do\nQ"));
    const auto annotations = annotationDicts(*target);
    ASSERT_EQ(annotations.size(), 2u);
    // The form keeps its captured size. Scale and position belong to the appearance that draws it
    // as /Cap, so the form's content does not depend on the rectangle.
    EXPECT_EQ(appearanceText(*target, annotations[0]), "q\n0.5 0 0 0.5 100 100 cm\n/Cap Do\nQ\n");
    EXPECT_EQ(entry(*target, annotations[0], "QuenPdfVectorSnapshot").asBoolean(), true);
    EXPECT_EQ(entry(*target, annotations[0], "Subtype").toString(), "/Stamp");
    // Each paste made its own copies of the resource streams.
    auto formA = [&](std::int64_t number) {
        auto resources = cos.resolve(cos.getObject(number, 0).asStream()->dictionary()["Resources"]).asDictionary();
        // /A is left unresolved so that object numbers are compared; the contents of the two
        // copies are equal.
        return (*cos.resolve((*resources)["XObject"]).asDictionary())["A"]->toString();
    };
    EXPECT_NE(formA(first), formA(second));

    const bool changedBefore = pasting.hasChanges();
    // An empty rectangle, and below it a snapshot without width, are refused with -1 and add no
    // annotation. The count shows that, since hasChanges is already true from the two pastes
    // above.
    EXPECT_EQ(snap::pasteVectorSnapshot(pasting, 0, PdfRect(0, 0, 0, 50), s), -1);
    s.width = 0;
    EXPECT_EQ(snap::pasteVectorSnapshot(pasting, 0, PdfRect(0, 0, 50, 50), s), -1);
    EXPECT_EQ(annotationDicts(*target).size(), 2u);
    EXPECT_TRUE(changedBefore);
    // An infinite size is an error and not an empty one: it throws instead of returning -1.
    s.width = std::numeric_limits<double>::infinity();
    EXPECT_THROW(snap::pasteVectorSnapshot(pasting, 0, PdfRect(0, 0, 50, 50), s), CosArgumentError);
}

TEST(VectorSnapshot, PageWithContentThatDoesNotDecodeFails) {
    // The first stream is readable, but a snapshot of only part of the page would look complete,
    // so one bad stream fails the whole capture.
    auto document = onePage(0, "/Contents [4 0 R 5 0 R]",
                            {{4, testpdf::stream("", "0 0 m")},
                             {5, testpdf::stream("/Filter /FlateDecode", "not deflate data")}});
    PdfEditor editor(*document);
    EXPECT_THROW(snap::captureVectorSnapshot(editor, 0, PdfRect(0, 0, 10, 10)), CosFormatException);
}

TEST(VectorSnapshot, NumbersArePlainShortestDecimals) {
    struct Case {
        double value;
        const char* text;
    };
    // PDF numbers have no exponent form, so the very small and very large values must be written
    // out in full. Negative zero loses its sign, and 0.1 stays short instead of showing its binary
    // expansion.
    for (const Case& c : {Case{-12, "-12"}, Case{0, "0"}, Case{-0.0, "0"}, Case{0.5, "0.5"}, Case{-17.25, "-17.25"},
                          Case{0.0000001, "0.0000001"}, Case{1e20, "100000000000000000000"}, Case{0.1, "0.1"}}) {
        EXPECT_EQ(_fmtNum(c.value), c.text) << c.value;
    }
    // PDF syntax has no spelling for NaN.
    EXPECT_THROW(_fmtNum(std::numeric_limits<double>::quiet_NaN()), CosArgumentError);
}

// The clipboard's copies of detached values recursed, and recorded a container
// only after its children: a value holding itself overflowed the stack.
TEST(AnnotationClipboard, CopiesAndHoistsValuesThatHoldThemselves) {
    namespace clip = pdf::PdfAnnotationClipboard;
    // The annotation holds the array under /Loop, the array holds the annotation and itself, and
    // the stream's dictionary leads to the array again. The values are handles, so the array can
    // be stored under /Back first and filled last.
    CosDictionary annotation;
    CosArray loop;
    CosDictionary appearanceDictionary;
    appearanceDictionary.set("Back", loop);
    const CosStream appearance(appearanceDictionary, SharedBytes(bytesOf("0 0 m")));
    annotation.set("Loop", loop);
    annotation.set("AP", appearance);
    loop.push(annotation);
    loop.push(loop);

    const CosObject copy = clip::_copyDetached(annotation);
    const CosDictionary copied = *copy.asDictionary();
    ASSERT_NE(copy.identity(), annotation.identity());
    const CosArray copiedLoop = *copied["Loop"]->asArray();
    // The loops must close within the copy: a link back to an original would keep both structures
    // tied together.
    EXPECT_EQ(copiedLoop[0].identity(), copy.identity());
    EXPECT_EQ(copiedLoop[1].identity(), copiedLoop.identity());
    EXPECT_EQ((*copied["AP"]->asStream()->dictionary()["Back"]).identity(), copiedLoop.identity());

    auto document = blankTarget();
    PdfEditor editor(*document);
    // hoisted is replaced in its own containers: copied is a handle to the same dictionary, so the
    // changes show through it below.
    CosObject hoisted = copy;
    clip::_hoistStreams(editor, hoisted);
    // The stream and the array held twice became objects of the update.
    EXPECT_TRUE((*copied["AP"]).isReference());
    EXPECT_TRUE((*copied["Loop"]).isReference());

    // Reference-counted handles: the loops are cut so that they are freed.
    for (CosArray array : {loop, copiedLoop}) array.clear();
}
