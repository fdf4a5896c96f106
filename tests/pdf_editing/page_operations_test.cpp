// Page rotation, a new page order, the flat page tree, and merging documents.
#include <gtest/gtest.h>

#include <fstream>

#include "../pdf_model/model_fixture.h"
#include "pdf_editing/editor.h"
#include "pdf_editing/pages/merger.h"
#include "pdf_model/annotation.h"
#include "pdf_model/outline.h"
#include "pdf_objects/exceptions.h"
#include "probe_runner.h"

using namespace pdf;
using modeltest::Object;
using namespace std::string_literals;

namespace {

// A document of `count` pages; page k (from 1) shows "(LABEL k) Tj". Objects: 1
// catalog (with catalogExtra), 2 page-tree root, page k is 10 + 2k with its
// content at 11 + 2k; `pageExtra` gives entries to put into given pages (from 1);
// `more` are further objects (from 100 up).
std::vector<Object> labelledPages(const std::string& label, int count, const std::string& catalogExtra = "",
                                  std::map<int, std::string> pageExtra = {}, std::vector<Object> more = {}) {
    // Pages get the even numbers from 12 and their contents the odd ones: three pages are 12, 14
    // and 16. The tests below write such numbers by hand in destinations, so changing this formula
    // means changing them too.
    std::string kids;
    for (int k = 1; k <= count; ++k) kids += std::to_string(10 + 2 * k) + " 0 R ";
    std::vector<Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>"},
        {2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " /MediaBox [0 0 200 200] >>"},
    };
    for (int k = 1; k <= count; ++k) {
        // operator[] inserts an empty string for a page without an entry, which is why pageExtra
        // is taken by value and not as a const reference.
        objects.push_back({10 + 2 * k, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(11 + 2 * k) +
                                           " 0 R " + pageExtra[k] + " >>"});
        objects.push_back({11 + 2 * k, modeltest::stream("", "(" + label + " " + std::to_string(k) + ") Tj")});
    }
    objects.insert(objects.end(), more.begin(), more.end());
    return objects;
}

// The trailer names object 1 as the root, so each object list passed in must have its catalog
// there.
Bytes fileOf(const std::vector<Object>& objects) {
    return testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text);
}

std::string contentOf(PdfDocument& document, std::int64_t page) {
    const Bytes bytes = document.page(page)->contentBytes().bytes;
    return std::string(bytes.begin(), bytes.end());
}

// Goes through pageCount() and page(), so comparing the result with a list checks the number of
// pages and their order in one step.
std::vector<std::string> contents(PdfDocument& document) {
    std::vector<std::string> out;
    for (std::int64_t i = 0; i < document.pageCount(); ++i) out.push_back(contentOf(document, i));
    return out;
}

// The size test must come first: std::equal reads prefix.size() bytes from `bytes` and would run
// past the end of a shorter one. A saved file that starts with the original shows that the change
// was appended and the old bytes were left alone.
bool startsWith(const Bytes& bytes, const Bytes& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

std::string writeTemp(const std::string& name, const Bytes& bytes) {
    const std::string path = tempPath(name);
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete on disk before the path is returned and another program opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Needs the qpdf program on the machine. It exits with a code other than 0 for warnings as well as
// for errors, so both fail the test; its error output is joined to the normal output so that the
// failure message shows the reason.
void expectQpdfClean(const std::string& name, const Bytes& bytes) {
    ProbeRun check = runCommand("qpdf --check " + writeTemp(name, bytes) + " 2>&1");
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

}  // namespace

// The new value is the effective rotation plus the angle, brought into 0 to 270. A page with
// /Rotate -90 turned by 90 gives 0, and one that inherits 90 and is turned by 90 gets 180. Each
// row is saved and opened again, so the value is checked as written in the file and not only in
// memory.
TEST(RotatePage, AddsTheAngleToTheEffectiveRotation) {
    struct Row {
        std::string parentRotate;  // entries of the page-tree root
        std::string pageRotate;    // entries of the page
        std::int64_t degrees;
        std::int64_t expected;
    } rows[] = {
        {"", "", 90, 90},
        {"", "", -90, 270},
        {"", "", 450, 90},
        {"", "", -270, 90},
        {"", "/Rotate 180", 0, 180},  // 0 still writes the page's own value
        {"/Rotate 90", "", 90, 180},  // inherited, overridden in the page
        {"", "/Rotate -90", 90, 0},   // read as 270
        {"", "", 360 * 1000000 + 90, 90},
    };
    for (const Row& row : rows) {
        const Bytes original = fileOf({
            {1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 " + row.parentRotate + " >>"},
            {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] " + row.pageRotate + " >>"},
        });
        auto document = PdfDocument::open(original);
        PdfEditor editor(*document);
        editor.rotatePage(0, row.degrees);
        EXPECT_TRUE(editor._impactRecord().content().contains(0));
        const Bytes saved = editor.save();
        EXPECT_TRUE(startsWith(saved, original));
        auto reopened = PdfDocument::open(saved);
        // In the row where the parent has 90 the result is 180, which can only come from an entry
        // in the page itself, because the parent is left unchanged.
        EXPECT_EQ(reopened->page(0)->dictionary()["Rotate"]->asInteger(), row.expected) << row.degrees;
        // The parent keeps what it had.
        EXPECT_EQ(reopened->_pagesRoot().containsKey("Rotate"), !row.parentRotate.empty());
    }
}

// Arguments are checked before anything is recorded. An angle that is no multiple of 90 gives
// CosArgumentError with the parameter's name, and a bad page index gives std::out_of_range.
// Afterwards the editor has no changes and can still save.
TEST(RotatePage, RefusesBeforeChangingAnything) {
    auto document = PdfDocument::open(fileOf(labelledPages("A", 2)));
    PdfEditor editor(*document);
    try {
        editor.rotatePage(0, 45);
        FAIL();
    } catch (const CosArgumentError& e) {
        EXPECT_EQ(e.name(), "degrees");
        EXPECT_EQ(e.message(), "must be a multiple of 90");
    }
    // With two pages the valid indices are 0 and 1, so 2 is the first one past the end.
    EXPECT_THROW(editor.rotatePage(2, 90), std::out_of_range);
    EXPECT_THROW(editor.rotatePage(-1, 90), std::out_of_range);
    EXPECT_FALSE(editor.hasChanges());
    EXPECT_NO_THROW(editor.save());  // a refused argument is no failed operation
}

// The widget starts with neither /MK nor /AP. Rotating its page must add both: /MK /R holds the
// page's rotation, here 90, and /AP the drawn appearance.
TEST(RotatePage, RedrawsTheFieldsOfTheRotatedPage) {
    auto document = PdfDocument::open(fileOf({
        {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /DA (/Helv 0 Tf 0 g) >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>"},
        {4, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ann) /Rect [10 10 110 30] /P 3 0 R >>"},
    }));
    PdfEditor editor(*document);
    editor.rotatePage(0, 90);
    auto reopened = PdfDocument::open(editor.save());
    const CosDictionary widget = *reopened->cosDocument().getObject(4, 0).asDictionary();
    // resolve() lets the check hold whether /MK was written in place or as a reference.
    const CosDictionary mk = *reopened->cosDocument().resolve(widget["MK"]).asDictionary();
    EXPECT_EQ(mk["R"]->asInteger(), 90);
    EXPECT_TRUE(widget.containsKey("AP"));
}

// Object 2 holds the node 3, with pages 4 and 5, and then page 6. Removing node 3 would lose the
// values its pages inherit through it, so these have to be copied into the pages: the media box
// from node 3, the resources and the rotation from the root.
TEST(ReorderPages, FlattensTheTreeAndKeepsWhatPagesInherited) {
    const Bytes original = fileOf({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 /Resources 9 0 R /Rotate 90 >>"},
        {3,
         "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /MediaBox [0 0 300 300] "
         "/CropBox [0 0 300 300] >>"},
        {4, "<< /Type /Page /Parent 3 0 R /Contents 10 0 R >>"},
        {5, "<< /Type /Page /Parent 3 0 R /Contents 11 0 R /CropBox [10 10 20 20] >>"},
        {6, "<< /Type /Page /Parent 2 0 R /Contents 12 0 R /MediaBox [0 0 0 50] /Resources << >> /Rotate 0 >>"},
        {9, "<< /Font << >> >>"},
        {10, modeltest::stream("", "(one) Tj")},
        {11, modeltest::stream("", "(two) Tj")},
        {12, modeltest::stream("", "(three) Tj")},
    });
    auto document = PdfDocument::open(original);
    PdfEditor editor(*document);
    editor.reorderPages({2, 1, 0});
    EXPECT_TRUE(editor._impactRecord().structure());
    // A pure rearrangement is marked as such; appending pages, further down, leaves this flag
    // false.
    EXPECT_TRUE(editor._impactRecord().orderOnly());
    // The open document shows the new order at once, before any save. The same check is repeated
    // on the reopened file.
    EXPECT_EQ(contents(*document), (std::vector<std::string>{"(three) Tj", "(two) Tj", "(one) Tj"}));
    const Bytes saved = editor.save();
    EXPECT_TRUE(startsWith(saved, original));
    expectQpdfClean("reorder-flat.pdf", saved);

    auto reopened = PdfDocument::open(saved);
    EXPECT_EQ(contents(*reopened), (std::vector<std::string>{"(three) Tj", "(two) Tj", "(one) Tj"}));
    // The root lists the pages directly and node 3 is gone from the tree. The pages keep their
    // object numbers, so references to them from elsewhere still lead to the same pages.
    EXPECT_EQ(reopened->_pagesRoot()["Kids"]->toString(), "[6 0 R 5 0 R 4 0 R]");
    EXPECT_EQ(reopened->_pagesRoot()["Count"]->asInteger(), 3);
    // One row per page, in the new order. "none" stands for a key that the page dictionary does
    // not have. The inherited resources appear as the reference 9 0 R, so the dictionary is shared
    // and not duplicated.
    struct Expected {
        std::int64_t number;
        std::string resources, mediaBox, cropBox, rotate;
    } expected[] = {
        // Its own values stay; an unusable media box is left as the page has it.
        {6, "<<  >>", "[0 0 0 50]", "none", "0"},
        {5, "9 0 R", "[0.0 0.0 300.0 300.0]", "[10 10 20 20]", "90"},
        // The inherited crop box equals the media box: none is written.
        {4, "9 0 R", "[0.0 0.0 300.0 300.0]", "none", "90"},
    };
    for (const Expected& e : expected) {
        const CosDictionary page = *reopened->cosDocument().getObject(e.number, 0).asDictionary();
        // Gives the entry as it is written in the page dictionary, without following references,
        // so that 9 0 R can be told apart from a copy of what it points to.
        auto text = [&](const char* key) {
            std::optional<CosObject> value = page[key];
            return value ? value->toString() : std::string("none");
        };
        EXPECT_EQ(page["Parent"]->toString(), "2 0 R");
        EXPECT_EQ(text("Resources"), e.resources) << e.number;
        EXPECT_EQ(text("MediaBox"), e.mediaBox) << e.number;
        EXPECT_EQ(text("CropBox"), e.cropBox) << e.number;
        EXPECT_EQ(text("Rotate"), e.rotate) << e.number;
    }
}

// Here /Pages is a dictionary inside the catalog, and the pages have no /Parent. A /Parent entry
// needs an object to refer to, so the tree root has to become an object of its own when it is
// rewritten.
TEST(ReorderPages, PageWithoutMediaBoxGetsLetterAndADirectTreeMovesIntoAnObject) {
    const Bytes original = fileOf({
        {1, "<< /Type /Catalog /Pages << /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >> >>"},
        {3, "<< /Type /Page /Contents 10 0 R >>"},
        {4, "<< /Type /Page /Contents 11 0 R /MediaBox [0 0 100 100] >>"},
        {10, modeltest::stream("", "(one) Tj")},
        {11, modeltest::stream("", "(two) Tj")},
    });
    auto document = PdfDocument::open(original);
    PdfEditor editor(*document);
    editor.reorderPages({1, 0});
    auto reopened = PdfDocument::open(editor.save());
    const CosObject pages = *reopened->catalog()["Pages"];
    ASSERT_TRUE(pages.isReference());
    // The highest number in the source is 11, so a new object must have at least 12; a lower
    // number would replace an object already in use.
    EXPECT_GE(pages.asReference()->objectNumber, 12);
    EXPECT_EQ(contents(*reopened), (std::vector<std::string>{"(two) Tj", "(one) Tj"}));
    // Index 1 is now the former first page, object 3, which had no media box of its own or from
    // the tree. It gets 612 by 792 points, written into the page.
    EXPECT_EQ(reopened->page(1)->dictionary()["MediaBox"]->toString(), "[0.0 0.0 612.0 792.0]");
    EXPECT_EQ(reopened->page(1)->dictionary()["Parent"]->asReference(), pages.asReference());
}

// The orders cover one page missing, one page twice, an index past the end, a negative index and
// one entry too many. The upper bound in the message is the page count less one, so 4 for five
// pages.
TEST(ReorderPages, RefusesWhatIsNoPermutation) {
    auto document = PdfDocument::open(fileOf(labelledPages("A", 5)));
    PdfEditor editor(*document);
    for (const std::vector<std::int64_t>& order : std::vector<std::vector<std::int64_t>>{
             {0, 1, 2, 3}, {0, 1, 2, 3, 3}, {0, 1, 2, 3, 5}, {0, 1, 2, 3, -1}, {0, 1, 2, 3, 4, 0}}) {
        // ADD_FAILURE lets the loop go on to the remaining orders, where FAIL would leave the
        // whole test at the first one accepted.
        try {
            editor.reorderPages(order);
            ADD_FAILURE() << order.size();
        } catch (const CosArgumentError& e) {
            EXPECT_EQ(e.name(), "order");
            EXPECT_EQ(e.message(), "must be a permutation of 0..4");
        }
    }
    // All five refusals happened on this one editor, and none left a trace in it.
    EXPECT_FALSE(editor.hasChanges());
    // The present order is not skipped: the tree is written again.
    editor.reorderPages({0, 1, 2, 3, 4});
    EXPECT_TRUE(editor.hasChanges());
}

// A failure in the data during an operation is treated differently from a refused argument: the
// editor may hold half of the change, so save() throws std::logic_error from then on.
TEST(PdfEditor, RefusesToSaveAfterAFailedOperation) {
    // The second page sits directly in /Kids: it cannot be recorded by itself.
    auto document = PdfDocument::open(fileOf({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R << /Type /Page >>] /Count 2 >>"},
        {3, "<< /Type /Page /Parent 2 0 R >>"},
    }));
    PdfEditor editor(*document);
    // The direct page still counts as a page. It can be read, but an update replaces whole
    // numbered objects and this dictionary has no number.
    ASSERT_EQ(document->pageCount(), 2);
    try {
        editor.reorderPages({1, 0});
        FAIL();
    } catch (const CosFormatException& e) {
        EXPECT_STREQ(e.what(), "page dictionary is not an indirect object");
    }
    EXPECT_THROW(editor.save(), std::logic_error);

    // Rotating that page is the same data failure, not a caller's mistake.
    PdfEditor rotating(*document);
    // This editor is a new one on the same document, so the failure of the first does not decide
    // the outcome. Index 1 is the page dictionary that sits directly in /Kids.
    try {
        rotating.rotatePage(1, 90);
        FAIL();
    } catch (const CosFormatException& e) {
        EXPECT_STREQ(e.what(), "page dictionary is not an indirect object");
    }
}

TEST(PdfMerger, AppendsEveryPageAsOneUpdateOfTheFirstFile) {
    const Bytes a = fileOf(labelledPages("A", 2));
    const Bytes b = fileOf(labelledPages("B", 3));
    const Bytes merged = PdfMerger::merge({a, b});
    // The result is the first file byte for byte, followed by an update with the pages of the
    // others.
    EXPECT_TRUE(startsWith(merged, a));
    expectQpdfClean("merge-ab.pdf", merged);
    auto document = PdfDocument::open(merged);
    EXPECT_EQ(contents(*document),
              (std::vector<std::string>{"(A 1) Tj", "(A 2) Tj", "(B 1) Tj", "(B 2) Tj", "(B 3) Tj"}));
    // One flat tree.
    for (const auto& page : *document->pages())
        EXPECT_EQ(document->cosDocument().resolve(page->dictionary()["Parent"]).identity(),
                  document->_pagesRoot().identity());
    // The search starts behind the first file, whose own header would otherwise be found. A second
    // %PDF would mean that the other file had been pasted in whole.
    const std::string text(merged.begin() + static_cast<std::ptrdiff_t>(a.size()), merged.end());
    EXPECT_EQ(text.find("%PDF"), std::string::npos);
}

TEST(PdfMerger, CopiesTheFirstFileWhenNothingIsAppended) {
    const Bytes a = fileOf(labelledPages("A", 2));
    EXPECT_EQ(PdfMerger::merge({a}), a);
    // The second file here has no pages, so there is nothing to append and no empty update is
    // written either.
    EXPECT_EQ(PdfMerger::merge({a, fileOf(testpdf::minimalObjects())}), a);
    try {
        PdfMerger::merge({});
        FAIL();
    } catch (const CosArgumentError& e) {
        EXPECT_EQ(e.name(), "pdfs");
        EXPECT_EQ(e.message(), "provide at least one PDF");
    }
    // One unreadable input makes the whole merge throw; the pages of the good file are not
    // returned alone.
    EXPECT_THROW(PdfMerger::merge({a, testpdf::bytes("not a pdf")}), CosDataException);
}

// Appending a document to itself is refused before anything is recorded, as the last check shows.
TEST(AppendPagesFrom, RefusesItsOwnDocument) {
    auto document = PdfDocument::open(fileOf(labelledPages("A", 2)));
    PdfEditor editor(*document);
    try {
        editor.appendPagesFrom(*document);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "source is this document; use movePage/reorderPages to rearrange within a file");
    }
    EXPECT_FALSE(editor.hasChanges());
}

// Both files use the name N for different pages. The first file keeps its names, the appended one
// gets N_2 for its N, and its links by name must follow the renaming or they would jump to a page
// of the first file.
TEST(AppendPagesFrom, LinksAndNamedDestinationsPointAtTheMergedPages) {
    // A names N and M; B names N (page 3), "Z", "a" and "abc", links to N by name
    // and to its page 2 directly, and has a name that leads nowhere.
    const std::string utf16M = "<FEFF004D>";  // "M" in UTF-16: the key keeps these bytes
    auto a = PdfDocument::open(
        fileOf(labelledPages("A", 2, "/Names << /Dests 100 0 R >>", {},
                             {{100, "<< /Names [(N) [12 0 R /Fit] " + utf16M + " [14 0 R /Fit]] >>"}})));
    auto b = PdfDocument::open(fileOf(labelledPages(
        "B", 3, "/Names << /Dests 100 0 R >>", {{1, "/Annots [101 0 R 102 0 R]"}},
        {{100, "<< /Kids [103 0 R] >>"},
         {101, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest (N) >>"},
         {102, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /GoTo /D [14 0 R /XYZ 1 2 null] >> >>"},
         {103,
          "<< /Names [(N) [16 0 R /FitH 5] (Z) [12 0 R /Fit] (a) [12 0 R /Fit] (abc) [12 0 R /Fit] "
          "(lost) 999 0 R] >>"}})));
    // Kept from before the edit, to compare the saved file with.
    const Bytes original = *a->cosDocument().bytes();
    PdfEditor editor(*a);
    editor.appendPagesFrom(*b);
    EXPECT_FALSE(editor._impactRecord().orderOnly());
    EXPECT_TRUE(editor._impactRecord().content().all);
    const Bytes saved = editor.save();
    EXPECT_TRUE(startsWith(saved, original));
    expectQpdfClean("merge-names.pdf", saved);

    auto merged = PdfDocument::open(saved);
    ASSERT_EQ(merged->pageCount(), 5);
    const auto links = merged->page(2)->annotations();
    ASSERT_EQ(links->size(), 2u);
    // Yields -1 for a link whose action is not a jump inside the document. A link with /Dest and
    // one with /A are both expected to give a PdfGoToAction, so one helper serves the two.
    auto destinationOf = [](const std::shared_ptr<PdfAnnotation>& annotation) {
        auto link = std::dynamic_pointer_cast<PdfLinkAnnotation>(annotation);
        auto goTo = std::dynamic_pointer_cast<const PdfGoToAction>(link->action());
        return goTo ? goTo->destination().pageIndex() : -1;
    };
    // The first file has two pages, so page 3 of B, index 2 there, is index 4 in the merged file.
    EXPECT_EQ(destinationOf((*links)[0]), 4);  // B's N: its page 3
    EXPECT_EQ(destinationOf((*links)[1]), 3);  // B's page 2

    // The merged name tree: one node, keys sorted by bytes.
    CosDocument& cos = merged->cosDocument();
    const CosDictionary dests =
        *cos.resolve(cos.resolve(merged->catalog()["Names"]).asDictionary()->operator[]("Dests")).asDictionary();
    EXPECT_FALSE(dests.containsKey("Kids"));
    const CosArray names = *dests["Names"]->asArray();
    std::vector<std::string> keys;
    // /Names holds keys and values in turn, hence the step of 2: only the keys are collected.
    for (std::size_t i = 0; i < names.size(); i += 2) {
        const Bytes& key = names[i].asString()->bytes();
        keys.emplace_back(key.begin(), key.end());
    }
    // Lookup in a name tree relies on sorted keys. By bytes, N comes before N_2, capitals before
    // small letters, and the UTF-16 key last because it begins with FE. "lost" is dropped, as its
    // target does not exist. The s suffix is needed: without it the expected string would end at
    // its zero byte.
    EXPECT_EQ(keys, (std::vector<std::string>{"N", "N_2", "Z", "a", "abc", "\xFE\xFF\x00M"s}));
    // Looks the name up in the merged file as a reader would, and gives -1 if it leads nowhere.
    auto pageOf = [&](std::u16string_view name) {
        auto destination = PdfDestination::parse(*merged, CosString::fromText(name));
        return destination ? destination->pageIndex() : -1;
    };
    EXPECT_EQ(pageOf(u"N"), 0);
    EXPECT_EQ(pageOf(u"M"), 1);
    EXPECT_EQ(pageOf(u"N_2"), 4);
    EXPECT_EQ(pageOf(u"lost"), -1);

    // A third file naming N adds N_3.
    auto c = PdfDocument::open(fileOf(labelledPages("C", 1, "/Names << /Dests << /Names [(N) [12 0 R /Fit]] >> >>")));
    // The same editor is used again after a save, so its document already has five pages and the
    // names N and N_2. The new page therefore has index 5 and the next free name is N_3.
    editor.appendPagesFrom(*c);
    auto third = PdfDocument::open(editor.save());
    auto destination = PdfDestination::parse(*third, CosString::fromText(u"N_3"));
    ASSERT_TRUE(destination);
    EXPECT_EQ(destination->pageIndex(), 5);
}

// Only the second file has optional content. Its groups are carried over with their state spelled
// out: the base state becomes OFF, and each group is listed under ON or OFF.
TEST(AppendPagesFrom, OptionalContentGroupsListedUnderBaseStateOff) {
    auto a = PdfDocument::open(fileOf(labelledPages("A", 1)));
    auto b = PdfDocument::open(
        fileOf(labelledPages("B", 1,
                             "/OCProperties << /OCGs [100 0 R 101 0 R] /D << /OFF [101 0 R] /Order [100 0 R] "
                             "/AS [<< /Event /View /Category [/View] >>] >> >>",
                             {{1, "/Resources << /Properties << /oc1 100 0 R >> >>"}},
                             {{100, "<< /Type /OCG /Name (G1) >>"}, {101, "<< /Type /OCG /Name (G2) >>"}})));
    PdfEditor editor(*a);
    editor.appendPagesFrom(*b);
    auto merged = PdfDocument::open(editor.save());
    CosDocument& cos = merged->cosDocument();
    const CosDictionary properties = *cos.resolve(merged->catalog()["OCProperties"]).asDictionary();
    const CosArray groups = *properties["OCGs"]->asArray();
    // An ASSERT, because the checks below index both groups.
    ASSERT_EQ(groups.size(), 2u);
    auto nameOf = [&](const CosObject& group) {
        return modeltest::text(cos.resolve(cos.resolve(group).asDictionary()->operator[]("Name")).asString()->text());
    };
    EXPECT_EQ(nameOf(groups[0]), "G1");
    EXPECT_EQ(nameOf(groups[1]), "G2");
    const CosDictionary defaults = *properties["D"]->asDictionary();
    EXPECT_EQ(defaults["BaseState"]->toString(), "/OFF");
    // G1 was visible in B simply because it was not under /OFF. With the base state OFF it has to
    // be listed under /ON, or it would become hidden.
    EXPECT_EQ(defaults["ON"]->toString(), "[" + groups[0].toString() + "]");
    EXPECT_EQ(defaults["OFF"]->toString(), "[" + groups[1].toString() + "]");
    EXPECT_FALSE(defaults.containsKey("Order"));
    // The usage application without groups of its own lists every group of B.
    const CosDictionary usage = *(*defaults["AS"]->asArray())[0].asDictionary();
    EXPECT_EQ(usage["OCGs"]->toString(), groups.toString());
    // The page's resources use the very same group object.
    const CosDictionary resources = merged->page(1)->resources();
    // If the page pointed to a second copy of the group, switching the listed group on or off
    // would have no effect on the page's content.
    EXPECT_EQ(cos.resolve(resources["Properties"]).asDictionary()->operator[]("oc1")->toString(), groups[0].toString());
}

// The output intent of the source goes into the merged catalog only if the target had no pages; a
// target with pages of its own does not take it over.
TEST(AppendPagesFrom, OutputIntentsOnlyIntoADocumentWithoutPages) {
    const std::string intents =
        "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB) >>]";
    for (bool empty : {true, false}) {
        auto target = PdfDocument::open(empty ? fileOf(testpdf::minimalObjects()) : fileOf(labelledPages("A", 1)));
        auto source = PdfDocument::open(fileOf(labelledPages("B", 1, intents)));
        PdfEditor editor(*target);
        editor.appendPagesFrom(*source);
        auto merged = PdfDocument::open(editor.save());
        // `empty` is the expected value as well as the case: the key must be there in the first
        // round and absent in the second.
        EXPECT_EQ(merged->catalog().containsKey("OutputIntents"), empty);
        EXPECT_EQ(merged->pageCount(), empty ? 1 : 2);
    }
}

// Encrypts once the target and once the source, and expects the same three pages in both cases.
TEST(AppendPagesFrom, EncryptedFilesOnEitherSide) {
    const std::string plainA = writeTemp("plain-a.pdf", fileOf(labelledPages("A", 1)));
    const std::string plainB = writeTemp("plain-b.pdf", fileOf(labelledPages("B", 2)));
    // Runs qpdf on a file on disk, which is why the plain files are written first, and returns the
    // bytes of the encrypted result.
    auto encrypt = [](const std::string& in, const std::string& name) {
        const std::string out = tempPath(name);
        ProbeRun run = runCommand("qpdf --encrypt '' owner 256 -- " + in + " " + out + " 2>&1");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        std::ifstream file(out, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(file)), {});
    };
    auto read = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(file)), {});
    };
    struct Row {
        const char* name;
        Bytes first, second;
    } rows[] = {
        {"encrypted-target", encrypt(plainA, "enc-a.pdf"), read(plainB)},
        {"encrypted-source", read(plainA), encrypt(plainB, "enc-b.pdf")},
    };
    for (const Row& row : rows) {
        const Bytes merged = PdfMerger::merge({row.first, row.second});
        // Also holds for the encrypted target: its bytes stay as they are, and the update behind
        // them has to fit the encryption of that file.
        EXPECT_TRUE(startsWith(merged, row.first)) << row.name;
        expectQpdfClean(std::string(row.name) + ".pdf", merged);
        auto document = PdfDocument::open(merged);
        // Compares the text as read back through the document, so a stream stored with the wrong
        // encryption state would show up here.
        EXPECT_EQ(contents(*document), (std::vector<std::string>{"(A 1) Tj", "(B 1) Tj", "(B 2) Tj"})) << row.name;
    }
}
