// The outline: items, levels, destinations, colours, and damaged chains.
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "pdf_model/outline.h"

using namespace pdf;
using modeltest::Object;
using modeltest::open;
using modeltest::text;

namespace {

// Two pages (3 and 4); the catalog's /Outlines is object 10.
std::unique_ptr<PdfDocument> withOutline(std::vector<Object> more, const std::string& outlines = "10 0 R") {
    // The value of /Outlines is pasted in as text, so a test can also pass "null" or a direct
    // object. Objects in more should be numbered from 5 up, as 1 to 4 are taken here.
    std::vector<Object> objects{{1, "<< /Type /Catalog /Pages 2 0 R /Outlines " + outlines + " >>"},
                                {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                                {3, "<< /Type /Page >>"},
                                {4, "<< /Type /Page >>"}};
    for (Object& o : more) objects.push_back(std::move(o));
    return open(objects);
}

// "title" per item, indented by level, with the page of its destination.
std::string dump(const PdfOutline& outline) {
    std::string out;
    // An explicit stack replaces recursion, so a deep outline cannot exhaust the call stack. Items
    // are pushed in reverse, so the first comes off first, and children land on top of the
    // remaining siblings, which prints a subtree before the next item of its level. The entries
    // point into the outline.
    std::vector<std::pair<const PdfOutlineItem*, int>> work;
    for (auto it = outline.items().rbegin(); it != outline.items().rend(); ++it) work.emplace_back(&*it, 0);
    while (!work.empty()) {
        auto [item, depth] = work.back();
        work.pop_back();
        out += std::string(depth * 2, ' ') + (item->title ? text(*item->title) : "?");
        if (item->destination) out += " @" + std::to_string(item->destination->pageIndex());
        out += "\n";
        for (auto it = item->children.rbegin(); it != item->children.rend(); ++it) work.emplace_back(&*it, depth + 1);
    }
    return out;
}

}  // namespace

// Items 11, 12 and 13 form the top level, 14 and 15 sit under 11, and 16 under 15. Page indexes
// count from 0, so a destination on object 4 shows as "@1". Item 12 gets its page through a /GoTo
// action, the /URI action of 14 gives none, and the numeric title of 13 counts as no title,
// printed as "?".
TEST(PdfOutline, ReadsLevelsInOrder) {
    auto document = withOutline({
        {10, "<< /Type /Outlines /First 11 0 R /Last 13 0 R /Count 3 >>"},
        {11, "<< /Title (One) /Dest [3 0 R /Fit] /Next 12 0 R /First 14 0 R /Count -1 /F 2 /C [1 0 0.5] >>"},
        {12, "<< /Title <FEFF0054007700F6> /A << /S /GoTo /D [4 0 R /XYZ 0 0 0] >> /Next 13 0 R >>"},
        {13, "<< /Title 5 /Dest [99 0 R] /A << /S /GoTo /D [3 0 R] >> >>"},
        {14, "<< /Title (One.a) /Next 15 0 R /A << /S /URI /URI (x) >> >>"},
        {15, "<< /Title (One.b) /First 16 0 R >>"},
        {16, "<< /Title (One.b.i) /Dest [4 0 R] >>"},
    });
    const PdfOutline outline = PdfOutline::of(*document);
    EXPECT_EQ(dump(outline), "One @0\n  One.a\n  One.b\n    One.b.i @1\nTw\xC3\xB6 @1\n?\n");
    const PdfOutlineItem& one = outline.items()[0];
    EXPECT_EQ(one.count, -1);
    EXPECT_EQ(one.flags, 2);
    EXPECT_EQ(one.color, (std::array<double, 3>{1.0, 0.0, 0.5}));
    // A missing /Count stays distinguishable from a count of 0.
    EXPECT_EQ(outline.items()[1].count, std::nullopt);
    // An item whose /Dest does not parse gets no destination, whatever /A says.
    EXPECT_EQ(outline.items()[2].destination, std::nullopt);
}

// Fewer than three components give no colour. A component that is not a number reads as 0, a
// reference is resolved (object 17 holds 0.75), and components after the third are ignored.
TEST(PdfOutline, Colours) {
    struct Row {
        std::string c;
        std::optional<std::array<double, 3>> color;
    };
    const Row rows[] = {
        {"/C [1 0]", std::nullopt},
        {"/C [1 /x 0.5]", std::array<double, 3>{1.0, 0.0, 0.5}},
        {"/C [0.25 17 0 R 1 9]", std::array<double, 3>{0.25, 0.75, 1.0}},
        {"/C (red)", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        auto document = withOutline({{10, "<< /First 11 0 R >>"}, {11, "<< /Title (x) " + row.c + " >>"}, {17, "0.75"}});
        EXPECT_EQ(PdfOutline::of(*document).items().at(0).color, row.color) << row.c;
    }
}

// Four ways to have no items: /Outlines is null, it has no /First, it is an array instead of a
// dictionary, or /First leads to a string.
TEST(PdfOutline, EmptyOutlines) {
    EXPECT_TRUE(PdfOutline::of(*withOutline({}, "null")).isEmpty());
    EXPECT_TRUE(PdfOutline::of(*withOutline({{10, "<< /Type /Outlines /Count 0 >>"}})).isEmpty());
    EXPECT_TRUE(PdfOutline::of(*withOutline({{10, "[11 0 R]"}, {11, "<< /Title (x) >>"}})).isEmpty());
    EXPECT_TRUE(PdfOutline::of(*withOutline({{10, "<< /First 11 0 R >>"}, {11, "(not an item)"}})).isEmpty());
}

TEST(PdfOutline, CyclesEndTheirLevel) {
    struct Row {
        const char* what;
        std::vector<Object> objects;
        std::string dump;
    };
    // A link to an item already read ends just the level it stands on. In the second row, item 12
    // points to its parent and to itself, so it has neither children nor siblings, but the level
    // above goes on to "b". In the last row the root is read once as an item, and its own /First
    // then adds nothing.
    const Row rows[] = {
        {"the last /Next points back to the first item",
         {{10, "<< /First 11 0 R >>"}, {11, "<< /Title (a) /Next 12 0 R >>"}, {12, "<< /Title (b) /Next 13 0 R >>"},
          {13, "<< /Title (c) /Next 11 0 R >>"}},
         "a\nb\nc\n"},
        {"a child whose /First is its parent, and a /Next that is itself",
         {{10, "<< /First 11 0 R >>"}, {11, "<< /Title (a) /First 12 0 R /Next 13 0 R >>"},
          {12, "<< /Title (a1) /First 11 0 R /Next 12 0 R >>"}, {13, "<< /Title (b) >>"}},
         "a\n  a1\nb\n"},
        // The subtree is read before /Next: an item reached first as a child is
        // not listed again as a sibling, and the level ends there.
        {"a child that is also its parent's next sibling",
         {{10, "<< /First 11 0 R >>"}, {11, "<< /Title (a) /First 12 0 R /Next 12 0 R >>"},
          {12, "<< /Title (b) /Next 13 0 R >>"}, {13, "<< /Title (c) >>"}},
         "a\n  b\n  c\n"},
        {"the outline root among the items", {{10, "<< /First 10 0 R /Title (root) >>"}}, "root\n"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(dump(PdfOutline::of(*withOutline(row.objects))), row.dump) << row.what;
    }
}

TEST(PdfOutline, DeepNestingIsCutNotFatal) {
    // The chain has to be longer than PdfOutline::kMaxDepth, or nothing would be cut and the test
    // would prove nothing.
    constexpr int kDepth = 5000;
    std::vector<Object> objects{{10, "<< /First 11 0 R >>"}};
    for (int n = 11; n < 11 + kDepth; ++n)
        objects.push_back({n, "<< /Title (x) /First " + std::to_string(n + 1) + " 0 R >>"});
    // The document is a temporary that is gone after this statement, so the walk below depends on
    // the outline keeping its items without it.
    const PdfOutline outline = PdfOutline::of(*withOutline(objects));
    std::size_t depth = 0;
    // Counts items along the first children, with the top-level item as depth 1. at(0) throws if
    // the outline came back empty, which fails the test instead of reading out of bounds.
    for (const PdfOutlineItem* item = &outline.items().at(0);; item = &item->children.at(0)) {
        ++depth;
        if (item->children.empty()) break;
    }
    EXPECT_EQ(depth, PdfOutline::kMaxDepth);
}
