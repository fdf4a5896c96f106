// The page tree: numbering by the walk, inheritance, damaged trees, caches.
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "pdf_objects/exceptions.h"

using namespace pdf;
using modeltest::Object;
using modeltest::objectId;
using modeltest::open;
using modeltest::pageNumbers;

namespace {

// A flat tree: catalog 1, root 2, pages 3 .. 2 + count.
std::vector<Object> flatTree(int count) {
    // The kids are collected first because the root's text holds the whole list. The root
    // therefore comes last in the vector, although its object number is 2.
    std::string kids;
    std::vector<Object> objects{{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
    for (int i = 0; i < count; ++i) {
        kids += std::to_string(3 + i) + " 0 R ";
        objects.push_back({3 + i, "<< /Type /Page /Parent 2 0 R >>"});
    }
    objects.push_back({2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>"});
    return objects;
}

// Every index gives the leaf at that position of the full list.
void expectPagesAgree(PdfDocument& document) {
    // Pages are fetched one by one before the full list is requested, so both routes must hand out
    // the same PdfPage objects: the comparison is of pointers, not of contents. Looking up each
    // dictionary then has to lead back to its index.
    std::vector<std::shared_ptr<PdfPage>> single;
    for (std::int64_t i = 0; i < document.pageCount(); ++i) single.push_back(document.page(i));
    auto all = document.pages();
    // A failed ASSERT only leaves this helper, not the calling test; it keeps the loop below from
    // reading past the shorter list.
    ASSERT_EQ(all->size(), single.size());
    for (std::size_t i = 0; i < single.size(); ++i) {
        EXPECT_EQ(single[i], (*all)[i]) << i;
        EXPECT_EQ(document.pageIndexOf(single[i]->dictionary()), static_cast<std::int64_t>(i));
    }
}

}  // namespace

// Page numbers come from the leaves in the order the walk reaches them. /Count may be missing,
// wrong or negative without changing a result, and a node already visited is not entered again.
TEST(PdfDocumentPages, NumbersPagesByTheWalkWhateverCountSays) {
    struct Row {
        const char* what;
        std::vector<Object> objects;
        std::vector<std::int64_t> pages;  // object numbers in order
    };
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const std::string page = "<< /Type /Page >>";
    // The cycle row shows the order: the root leads to 5, whose kids 2 and 5 were already seen and
    // are skipped, so 4 becomes page 0 and 3 follows as page 1. In the row with stray kids, 9 0 R
    // points to an object that is not defined and so counts as null. Where /Kids is no array, 3
    // contributes nothing, and 4 is counted only because the root lists it too.
    const Row rows[] = {
        {"/Pages is itself a page", {{1, catalog}, {2, "<< /Type /Page /MediaBox [0 0 10 10] >>"}}, {2}},
        {"a kid listed twice counts once, at its first position",
         {{1, catalog}, {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R] /Count 3 >>"}, {3, page}, {4, page}},
         {3, 4}},
        {"numbers, names and nulls among the kids take no index",
         {{1, catalog}, {2, "<< /Type /Pages /Kids [7 /Page 3 0 R null 4 0 R 9 0 R] /Count 2 >>"}, {3, page},
          {4, page}},
         {3, 4}},
        {"no /Count anywhere",
         {{1, catalog}, {2, "<< /Type /Pages /Kids [5 0 R 6 0 R] >>"}, {3, page}, {4, page}, {7, page},
          {5, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"}, {6, "<< /Type /Pages /Kids [7 0 R] >>"}},
         {3, 4, 7}},
        // A file whose first subtree claims fewer pages than it has: descending by
        // /Count would give page 3 and page 4 the same leaf.
        {"a /Count too small",
         {{1, catalog}, {2, "<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 4 >>"},
          {5, "<< /Type /Pages /Kids [10 0 R 11 0 R 12 0 R] /Count 2 >>"},
          {6, "<< /Type /Pages /Kids [13 0 R 14 0 R] /Count 2 >>"}, {10, page}, {11, page}, {12, page},
          {13, page}, {14, page}},
         {10, 11, 12, 13, 14}},
        {"a /Count too large, and negative",
         {{1, catalog}, {2, "<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 99 >>"},
          {5, "<< /Type /Pages /Kids [10 0 R] /Count 50 >>"}, {6, "<< /Type /Pages /Kids [11 0 R] /Count -3 >>"},
          {10, page}, {11, page}},
         {10, 11}},
        {"a node typed /Page is a page even with /Kids; a node without /Kids is a page whatever its type",
         {{1, catalog}, {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"}, {3, "<< /Type /Page /Kids [4 0 R] >>"},
          {4, "<< /Type /Pages >>"}},
         {3, 4}},
        {"/Kids that is no array: no page there",
         {{1, catalog}, {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"}, {3, "<< /Type /Pages /Kids 4 0 R >>"},
          {4, page}},
         {4}},
        {"a cycle back to the root and a node that is its own kid",
         {{1, catalog}, {2, "<< /Type /Pages /Kids [5 0 R 3 0 R] >>"}, {5, "<< /Type /Pages /Kids [2 0 R 5 0 R 4 0 R] >>"},
          {3, page}, {4, page}},
         {4, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto document = open(row.objects);
        // page(i) first, before the full list exists, then the full list.
        for (std::size_t i = 0; i < row.pages.size(); ++i) {
            // Compares identities since the page dictionaries in a row mostly have the same text,
            // and equal contents would not tell one leaf from another.
            EXPECT_EQ(document->page(static_cast<std::int64_t>(i))->dictionary().identity(),
                      objectId(*document, row.pages[i]))
                << i;
        }
        EXPECT_EQ(pageNumbers(*document), row.pages);
        expectPagesAgree(*document);
    }
}

TEST(PdfDocumentPages, PageOnlyWalksAsFarAsItNeeds) {
    // The second kid is an endless reference chain: the whole tree cannot be
    // read, but the page before it can.
    auto document = open({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                          {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                          {3, "<< /Type /Page >>"},
                          {4, "4 0 R"}});
    EXPECT_EQ(document->page(0)->dictionary().identity(), objectId(*document, 3));
    // The second attempt must fail in the same way. A walk that broke off must not be taken for a
    // finished one, which would turn the parse error into an index out of range.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            document->page(1);
            ADD_FAILURE() << "no failure";
        } catch (const CosParseException& e) {
            EXPECT_EQ(e.message(), "reference cycle");
        }
    }
    // Counting needs the whole tree and so meets the broken kid, while page 0, found before it, is
    // still served afterwards.
    EXPECT_THROW(document->pageCount(), CosParseException);
    EXPECT_EQ(document->page(0)->dictionary().identity(), objectId(*document, 3));
}

// Valid indexes for ten pages are 0 to 9. The first request comes before anything has been
// counted, so the walk itself must find the total given in the message; after pageCount the same
// index has to fail again.
TEST(PdfDocumentPages, IndexOutOfRange) {
    auto document = open(flatTree(10));
    // A try block takes the place of EXPECT_THROW because the message is checked as well; reaching
    // ADD_FAILURE means nothing was thrown.
    try {
        document->page(10);
        ADD_FAILURE() << "no failure";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "page index 10 out of range: document has only 10 reachable pages");
    }
    EXPECT_THROW(document->page(-1), std::out_of_range);
    EXPECT_EQ(document->pageCount(), 10);
    EXPECT_THROW(document->page(10), std::out_of_range);
    EXPECT_NO_THROW(document->page(9));
}

// Callers may compare pages by pointer: repeated requests return the same PdfPage, and pages()
// returns the same list. A dictionary that is not a page of this document, such as the catalog or
// a fresh one, gives -1 instead of an exception.
TEST(PdfDocumentPages, PagesAreMadeOnceAndPageIndexOfKnowsThem) {
    auto document = open(flatTree(10));
    auto second = document->page(2);
    EXPECT_EQ(document->page(2), second);
    auto all = document->pages();
    EXPECT_EQ((*all)[2], second);
    EXPECT_EQ(document->pages(), all);
    EXPECT_EQ(document->pageIndexOf(second->dictionary()), 2);
    EXPECT_EQ(document->pageIndexOf(document->catalog()), -1);
    EXPECT_EQ(document->pageIndexOf(CosDictionary()), -1);
}

TEST(PdfDocumentPages, InvalidatingSeesTheEditedTree) {
    auto document = open(flatTree(3));
    auto before = document->pages();
    ASSERT_EQ(before->size(), 3u);
    // The array is copied out, yet erasing from the copy changes the document's tree, as the count
    // of 2 after invalidation shows. Nothing informs the page cache of such an edit, so whoever
    // makes it has to call invalidatePageCache.
    CosArray kids = *document->_pagesRoot()["Kids"]->asArray();
    kids.erase(0);
    // The walk is kept until told otherwise.
    EXPECT_EQ(document->pageCount(), 3);
    document->invalidatePageCache();
    EXPECT_EQ(document->pageCount(), 2);
    // After the reset, page 0 is a new PdfPage over the same dictionary that the old list had at
    // index 1. Pointers from before and after an invalidation therefore differ even for an
    // unchanged page.
    EXPECT_NE(document->page(0), (*before)[1]);
    EXPECT_EQ(document->page(0)->dictionary().identity(), (*before)[1]->dictionary().identity());
    // Pages handed out before stay usable.
    EXPECT_EQ((*before)[0]->mediaBox(), PdfPage::kDefaultMediaBox);
}

// Opening such a document succeeds; the error appears only when pages are requested. The rows
// cover a missing /Pages, an array in its place, and a trailer whose /Root points to a page. Both
// pageCount and page report a parse error, not an index out of range.
TEST(PdfDocumentPages, CatalogWithoutPageTree) {
    struct Row {
        std::vector<Object> objects;
        std::string trailer;
        std::string message;
    };
    const Row rows[] = {
        {{{1, "<< /Type /Catalog >>"}}, "/Root 1 0 R", "catalog has no /Pages tree"},
        {{{1, "<< /Type /Catalog /Pages [2 0 R] >>"}, {2, "<< /Type /Page >>"}}, "/Root 1 0 R",
         "catalog has no /Pages tree"},
        {{{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Page >>"}}, "/Root 2 0 R",
         "catalog has no /Pages tree"},
    };
    for (const Row& row : rows) {
        auto document = open(row.objects, row.trailer);
        try {
            document->pageCount();
            ADD_FAILURE() << "no failure";
        } catch (const CosParseException& e) {
            EXPECT_EQ(e.message(), row.message);
        }
        EXPECT_THROW(document->page(0), CosParseException);
    }
}

// The nodes carry no /Parent, so inherited values have to be gathered on the way down from the
// root. Each attribute is looked up separately, and a value of the wrong type is passed over in
// favour of the next ancestor: page 4 gets its crop box from 3 but its rotation, media box and
// resources from 2.
TEST(PdfDocumentPages, InheritsFromTheNearestAncestor) {
    auto document = open({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Rotate 90 /MediaBox [0 0 500 500] /Resources << /A 1 >> >>"},
        {3, "<< /Type /Pages /Kids [4 0 R 5 0 R] /Rotate 180.0 /CropBox 7 0 R /Resources 8 >>"},
        {4, "<< /Type /Page >>"},
        {5, "<< /Type /Page /Rotate 270 /MediaBox [0 0 10 20] >>"},
        {6, "<< /Type /Page /Rotate 180.0 >>"},
        {7, "[10 10 100 100]"},
    });
    auto first = document->page(0);
    EXPECT_EQ(first->rotation(), 90);  // a real /Rotate 180.0 is not inherited
    EXPECT_EQ(first->mediaBox(), PdfRect(0, 0, 500, 500));
    EXPECT_EQ(first->cropBox(), PdfRect(10, 10, 100, 100));
    EXPECT_TRUE(first->resources()["A"].has_value());  // /Resources 8 is no dictionary
    // The inherited crop box starts at x = 10, just where this page's own media box ends. The
    // overlap has no width, so the media box is used as the crop box.
    auto second = document->page(1);
    EXPECT_EQ(second->rotation(), 270);
    EXPECT_EQ(second->mediaBox(), PdfRect(0, 0, 10, 20));
    EXPECT_EQ(second->cropBox(), PdfRect(0, 0, 10, 20));  // the inherited crop box misses its media box
    auto third = document->page(2);
    EXPECT_EQ(third->rotation(), 90);  // its own real /Rotate is ignored
    // Page 6 hangs directly below the root, which has no /CropBox; the one on its sibling 3 must
    // not leak over from the part of the walk done earlier.
    EXPECT_FALSE(third->inherited().cropBox.has_value());
}

// A walk that calls itself once per level would need 20000 nested frames here. Nodes 2 to 20001
// each have one kid, and the only page is object 20002, which must still receive the inherited
// rotation.
TEST(PdfDocumentPages, DeepTreeDoesNotExhaustTheStack) {
    constexpr int kDepth = 20000;
    std::vector<Object> objects{{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
    for (int n = 2; n < 2 + kDepth; ++n)
        objects.push_back({n, "<< /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R] /Rotate 90 >>"});
    objects.push_back({2 + kDepth, "<< /Type /Page >>"});
    auto document = open(objects);
    EXPECT_EQ(document->pageCount(), 1);
    EXPECT_EQ(document->page(0)->rotation(), 90);
}

TEST(PdfDocumentPages, OpenPassesLoadingFailuresThrough) {
    EXPECT_THROW(PdfDocument::open(testpdf::bytes("no pdf here")), CosParseException);
    // A document without any page is still valid to open and counts 0 pages, unlike one whose
    // catalog has no page tree.
    auto document = PdfDocument::open(testpdf::bytes(testpdf::classic(testpdf::minimalObjects(), "/Root 1 0 R").text));
    EXPECT_EQ(document->version(), "1.7");
    EXPECT_EQ(document->pageCount(), 0);
}
