// Outline editing: the root, child lists, relinking and recounting.
#include <gtest/gtest.h>

#include "../pdf_objects/test_pdf.h"
#include "pdf_editing/editor.h"
#include "pdf_model/document.h"
#include "pdf_model/outline.h"
#include "pdf_objects/exceptions.h"

using namespace pdf;

namespace {

// A one-page document; `catalogExtra` goes into the catalog (object 1), `more`
// are further objects (outline items from 10 up).
std::unique_ptr<PdfDocument> documentWith(const std::string& catalogExtra, std::vector<testpdf::Object> more = {}) {
    std::vector<testpdf::Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
    };
    objects.insert(objects.end(), more.begin(), more.end());
    return PdfDocument::open(testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text));
}

CosReference ref(std::int64_t number) { return CosReference{number, 0}; }

CosDictionary item(PdfDocument& document, std::int64_t number) {
    return *document.cosDocument().resolve(CosObject(ref(number))).asDictionary();
}

// /Count of an item as text: the integer, or "none".
std::string countOf(PdfDocument& document, std::int64_t number) {
    std::optional<CosObject> count = item(document, number)["Count"];
    return count ? count->toString() : "none";
}

std::vector<std::int64_t> numbers(const std::vector<CosReference>& references) {
    std::vector<std::int64_t> out;
    for (const CosReference& r : references) out.push_back(r.objectNumber);
    return out;
}

// Root 10: A 11 (open, stale count 7) with A1 13 and A2 14 (closed) holding A2a 15
// and A2b 16; B 12 (closed) with B1 17, B2 18, B3 19; C 20 without children but
// with a stale count.
std::vector<testpdf::Object> sampleOutline() {
    return {
        {10, "<< /Type /Outlines /First 11 0 R /Last 20 0 R /Count 99 >>"},
        {11, "<< /Title (A) /Parent 10 0 R /Next 12 0 R /First 13 0 R /Last 14 0 R /Count 7 >>"},
        {12, "<< /Title (B) /Parent 10 0 R /Prev 11 0 R /Next 20 0 R /First 17 0 R /Last 19 0 R /Count -1 >>"},
        {13, "<< /Title (A1) /Parent 11 0 R /Next 14 0 R >>"},
        {14, "<< /Title (A2) /Parent 11 0 R /Prev 13 0 R /First 15 0 R /Last 16 0 R /Count -5 >>"},
        {15, "<< /Title (A2a) /Parent 14 0 R /Next 16 0 R >>"},
        {16, "<< /Title (A2b) /Parent 14 0 R /Prev 15 0 R >>"},
        {17, "<< /Title (B1) /Parent 12 0 R /Next 18 0 R >>"},
        {18, "<< /Title (B2) /Parent 12 0 R /Next 19 0 R >>"},
        {19, "<< /Title (B3) /Parent 12 0 R >>"},
        {20, "<< /Title (C) /Parent 10 0 R /Prev 12 0 R /Count 4 >>"},
    };
}

}  // namespace

TEST(PdfOutlineEditing, RecountFollowsTheOpenStateOfEachItem) {
    auto document = documentWith("/Outlines 10 0 R", sampleOutline());
    PdfEditor editor(*document);
    editor._recountOutline(ref(10));
    struct Expect {
        std::int64_t number;
        const char* count;
    };
    for (const Expect& e : {
             Expect{10, "5"},     // A, its two children, B and C
             Expect{11, "2"},     // A1 and the closed A2, whose children stay hidden
             Expect{14, "-2"},    // closed: its hidden children, negative
             Expect{12, "-3"},    // closed with three children, adds one to the root
             Expect{20, "none"},  // no children: a stale count goes
             Expect{13, "none"},
         }) {
        EXPECT_EQ(countOf(*document, e.number), e.count) << e.number;
    }
    // What was recounted reaches the saved file.
    auto reopened = PdfDocument::open(editor.save());
    const PdfOutline outline = PdfOutline::of(*reopened);
    ASSERT_EQ(outline.items().size(), 3u);
    EXPECT_EQ(outline.items()[1].count, -3);
    EXPECT_EQ(outline.items()[0].children[1].count, -2);
    EXPECT_FALSE(outline.items()[2].count);
    EXPECT_EQ(reopened->cosDocument().resolve(reopened->catalog()["Outlines"]).asDictionary().value()["Count"]->toString(),
              "5");
}

TEST(PdfOutlineEditing, OpenStatesRecordedByTheEditorWinOverCounts) {
    auto document = documentWith("/Outlines 10 0 R", sampleOutline());
    PdfEditor editor(*document);
    editor._outlineOpen[12] = true;   // B opened
    editor._outlineOpen[11] = false;  // A closed
    EXPECT_TRUE(editor._outlineIsOpen(ref(12)));
    EXPECT_FALSE(editor._outlineIsOpen(ref(14)));  // no entry: the sign of its count
    editor._recountOutline(ref(10));
    EXPECT_EQ(countOf(*document, 11), "-2");
    EXPECT_EQ(countOf(*document, 12), "3");
    EXPECT_EQ(countOf(*document, 10), "6");  // A, B and B's three children, C
}

TEST(PdfOutlineEditing, RootWithoutChildrenKeepsACountOfZero) {
    auto document = documentWith("/Outlines 10 0 R", {{10, "<< /Type /Outlines /Count 3 >>"}});
    PdfEditor editor(*document);
    editor._recountOutline(ref(10));
    EXPECT_EQ(countOf(*document, 10), "0");
    EXPECT_TRUE(editor.hasChanges());
}

TEST(PdfOutlineEditing, ChildListsAndRecountEndOnDamagedLinks) {
    struct Case {
        const char* what;
        std::vector<testpdf::Object> items;
        std::vector<std::int64_t> children;  // of the root
        const char* rootCount;
    };
    const Case cases[] = {
        {"a /Next chain that returns to an earlier item lists each child once",
         {{10, "<< /First 11 0 R >>"}, {11, "<< /Next 12 0 R >>"}, {12, "<< /Next 11 0 R >>"}},
         {11, 12},
         "2"},
        {"a /First that leads back to an ancestor is not counted again",
         {{10, "<< /First 11 0 R >>"}, {11, "<< /First 12 0 R >>"}, {12, "<< /First 10 0 R /Next 11 0 R >>"}},
         {11},
         "2"},
        {"a link to a freed object ends the list",
         {{10, "<< /First 11 0 R >>"}, {11, "<< /Next 30 0 R >>"}},
         {11},
         "1"},
        {"a link held directly ends the list", {{10, "<< /First 11 0 R >>"}, {11, "<< /Next << /Title (x) >> >>"}}, {11}, "1"},
    };
    for (const Case& c : cases) {
        auto document = documentWith("/Outlines 10 0 R", c.items);
        PdfEditor editor(*document);
        EXPECT_EQ(numbers(editor._outlineChildren(ref(10))), c.children) << c.what;
        editor._recountOutline(ref(10));
        EXPECT_EQ(countOf(*document, 10), c.rootCount) << c.what;
    }
}

TEST(PdfOutlineEditing, RelinkMakesExactlyTheseTheChildren) {
    auto document = documentWith("/Outlines 10 0 R", sampleOutline());
    PdfEditor editor(*document);
    // C first, then A; B leaves the list (its links are the caller's business).
    editor._relinkOutlineChildren(ref(10), {ref(20), ref(11)});
    EXPECT_EQ(numbers(editor._outlineChildren(ref(10))), (std::vector<std::int64_t>{20, 11}));
    const CosDictionary root = item(*document, 10);
    EXPECT_EQ(root["First"]->toString(), "20 0 R");
    EXPECT_EQ(root["Last"]->toString(), "11 0 R");
    const CosDictionary c = item(*document, 20);
    EXPECT_FALSE(c.containsKey("Prev"));
    EXPECT_EQ(c["Next"]->toString(), "11 0 R");
    EXPECT_EQ(c["Parent"]->toString(), "10 0 R");
    const CosDictionary a = item(*document, 11);
    EXPECT_EQ(a["Prev"]->toString(), "20 0 R");
    EXPECT_FALSE(a.containsKey("Next"));
    EXPECT_EQ(root["Count"]->toString(), "99");  // counts are the recount's job

    editor._relinkOutlineChildren(ref(11), {});
    EXPECT_FALSE(item(*document, 11).containsKey("First"));
    EXPECT_FALSE(item(*document, 11).containsKey("Last"));

    auto reopened = PdfDocument::open(editor.save());
    const PdfOutline outline = PdfOutline::of(*reopened);
    ASSERT_EQ(outline.items().size(), 2u);
    EXPECT_EQ(outline.items()[0].title, u"C");
    EXPECT_EQ(outline.items()[1].title, u"A");
    EXPECT_TRUE(outline.items()[1].children.empty());
}

TEST(PdfOutlineEditing, RelinkRejectsWhatIsNotAnItem) {
    auto document = documentWith("/Outlines 10 0 R", sampleOutline());
    PdfEditor editor(*document);
    try {
        editor._relinkOutlineChildren(ref(10), {ref(11), ref(40)});
        FAIL() << "relinked a missing object";
    } catch (const CosArgumentError& error) {
        EXPECT_EQ(error.name(), "item");
        EXPECT_EQ(error.message(), "is not an outline item");
        EXPECT_EQ(error.value(), "40 0 R");
    }
    EXPECT_THROW(editor._relinkOutlineChildren(ref(40), {}), CosArgumentError);
    EXPECT_THROW(editor._outlineChildren(ref(40)), CosArgumentError);
}

TEST(PdfOutlineEditing, EnsureOutlineRootFindsOrMakesAnIndirectRoot) {
    {
        // Already indirect: the same reference, nothing recorded.
        auto document = documentWith("/Outlines 10 0 R", {{10, "<< /Type /Outlines /Count 0 >>"}});
        PdfEditor editor(*document);
        EXPECT_EQ(editor._ensureOutlineRoot(), ref(10));
        EXPECT_FALSE(editor.hasChanges());
    }
    for (const char* catalogEntry : {"", "/Outlines 30 0 R", "/Outlines 5"}) {
        // None (missing, freed, not a dictionary): a new root.
        auto document = documentWith(catalogEntry);
        PdfEditor editor(*document);
        const CosReference root = editor._ensureOutlineRoot();
        EXPECT_EQ(editor._ensureOutlineRoot(), root) << catalogEntry;
        auto reopened = PdfDocument::open(editor.save());
        const auto outlines = reopened->cosDocument().resolve(reopened->catalog()["Outlines"]).asDictionary();
        ASSERT_TRUE(outlines) << catalogEntry;
        EXPECT_EQ((*outlines)["Type"]->toString(), "/Outlines");
        EXPECT_EQ((*outlines)["Count"]->toString(), "0");
        EXPECT_TRUE(reopened->catalog()["Outlines"]->isReference());
    }
    {
        // Held directly in the catalog: moved into an object of its own, entries kept.
        auto document = documentWith("/Outlines << /Type /Outlines /First 10 0 R /Last 10 0 R >>",
                                     {{10, "<< /Title (Only) >>"}});
        PdfEditor editor(*document);
        const CosReference root = editor._ensureOutlineRoot();
        EXPECT_TRUE(document->catalog()["Outlines"]->isReference());
        editor._relinkOutlineChildren(root, editor._outlineChildren(root));
        editor._recountOutline(root);
        auto reopened = PdfDocument::open(editor.save());
        const PdfOutline outline = PdfOutline::of(*reopened);
        ASSERT_EQ(outline.items().size(), 1u);
        EXPECT_EQ(outline.items()[0].title, u"Only");
        EXPECT_EQ(item(*reopened, 10)["Parent"]->toString(), root.toString());
    }
}

TEST(PdfOutlineEditing, RecountOfADeepOutlineUsesNoRecursion) {
    // Each item the only child of the one before: far deeper than a call stack allows
    // under the sanitizers when every level were a call.
    constexpr std::int64_t kDepth = 20000;
    std::vector<testpdf::Object> items = {{10, "<< /First 11 0 R >>"}};
    for (std::int64_t n = 11; n < 11 + kDepth; ++n) {
        items.push_back({n, n + 1 < 11 + kDepth ? "<< /First " + std::to_string(n + 1) + " 0 R >>" : "<< >>"});
    }
    auto document = documentWith("/Outlines 10 0 R", items);
    PdfEditor editor(*document);
    editor._recountOutline(ref(10));
    EXPECT_EQ(countOf(*document, 10), std::to_string(kDepth));
    EXPECT_EQ(countOf(*document, 11), std::to_string(kDepth - 1));
    EXPECT_EQ(countOf(*document, 10 + kDepth), "none");
}
