// Pages: boxes, rotation, resources and content.
#include <gtest/gtest.h>

#include <zlib.h>

#include "model_fixture.h"

using namespace pdf;
using modeltest::Object;
using modeltest::open;
using modeltest::stream;

namespace {

// A one-page document whose page dictionary has these entries, under a root with
// rootEntries; objects 10 and up are free for the caller.
std::unique_ptr<PdfDocument> onePage(const std::string& pageEntries, const std::string& rootEntries = "",
                                     std::vector<Object> more = {}) {
    // The root entries go into the /Pages node, the parent of the page, so a test can put a key
    // there to see it inherited, or into pageEntries to see it as the page's own.
    std::vector<Object> objects{{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 " + rootEntries + " >>"},
                                {3, "<< /Type /Page /Parent 2 0 R " + pageEntries + " >>"}};
    // The additions keep the numbers the caller gave them, so a test refers to them as "10 0 R"
    // from pageEntries or rootEntries.
    for (Object& o : more) objects.push_back(std::move(o));
    return open(objects);
}

std::string deflate(const std::string& text) {
    // compressBound gives the largest size the packed data can take. compress reads size as the
    // room in the buffer and writes the real length back to it, so out must be cut down
    // afterwards. Without the resize, the stream would carry zero bytes after its zlib data.
    uLongf size = compressBound(text.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()), text.size());
    out.resize(size);
    return out;
}

std::string asText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(PdfPageBoxes, MediaAndCropBoxes) {
    struct Row {
        const char* what;
        std::string page;
        std::string root;
        PdfRect media;
        PdfRect crop;
    };
    // A page whose box is missing or cannot be used is expected to report this rectangle, for the
    // crop box too when there is no crop box.
    const PdfRect letter = PdfPage::kDefaultMediaBox;
    const Row rows[] = {
        {"corners in any order", "/MediaBox [612 792 0 0]", "", {0, 0, 612, 792}, {0, 0, 612, 792}},
        {"an empty box", "/MediaBox [0 0 0 0]", "", letter, letter},
        {"three numbers", "/MediaBox [0 0 300]", "", letter, letter},
        {"a name for a number", "/MediaBox [0 0 300 /Top]", "", letter, letter},
        {"items after the fourth", "/MediaBox [0 0 300 400 500]", "", {0, 0, 300, 400}, {0, 0, 300, 400}},
        {"reals", "/MediaBox [-0.5 1.25 300.75 400]", "", {-0.5, 1.25, 300.75, 400}, {-0.5, 1.25, 300.75, 400}},
        {"references to an array of references", "/MediaBox 10 0 R", "", {0, 0, 200, 100}, {0, 0, 200, 100}},
        {"no box at all", "", "", letter, letter},
        {"inherited from the root", "", "/MediaBox [0 0 595 842]", {0, 0, 595, 842}, {0, 0, 595, 842}},
        {"the page's own box wins", "/MediaBox [0 0 100 100]", "/MediaBox [0 0 595 842]", {0, 0, 100, 100},
         {0, 0, 100, 100}},
        {"a bad own box falls back to the default, not to the inherited one", "/MediaBox [1 2]",
         "/MediaBox [0 0 595 842]", letter, letter},
        {"a crop box larger than the media box is cut to it", "/MediaBox [0 0 200 200] /CropBox [-50 -50 100 300]",
         "", {0, 0, 200, 200}, {0, 0, 100, 200}},
        {"a crop box outside the media box", "/MediaBox [0 0 200 200] /CropBox [300 300 400 400]", "",
         {0, 0, 200, 200}, {0, 0, 200, 200}},
        {"a crop box without area", "/MediaBox [0 0 200 200] /CropBox [10 10 10 50]", "", {0, 0, 200, 200},
         {0, 0, 200, 200}},
        {"an inherited crop box", "/MediaBox [0 0 200 200]", "/CropBox [20 30 40 50]", {0, 0, 200, 200},
         {20, 30, 40, 50}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Every row's document holds objects 10 to 12, but only the row with "/MediaBox 10 0 R"
        // refers to them. There the array 10 is [0, object 11, object 12, 100], which resolves to
        // 0 0 200 100, so a reference must be followed both for the array and for its items.
        auto document = onePage(row.page, row.root, {{10, "[0 11 0 R 12 0 R 100]"}, {11, "0"}, {12, "200"}});
        auto page = document->page(0);
        EXPECT_EQ(page->mediaBox(), row.media) << page->mediaBox().toString();
        EXPECT_EQ(page->cropBox(), row.crop) << page->cropBox().toString();
    }
}

TEST(PdfPageBoxes, WrongMediaBoxFallsBackWhileTheInheritedOneIsKept) {
    // A box array of the page replaces the inherited array even when it is unusable.
    auto document = onePage("/MediaBox [1 2]", "/MediaBox [0 0 595 842]");
    auto page = document->page(0);
    // Two items show that this is the page's own array, since the one on the root has four.
    // Choosing the array and judging its contents are separate steps: the choice stops at the
    // page, and _toRect then finds no rectangle in it.
    ASSERT_TRUE(page->_mediaBoxArray().has_value());
    EXPECT_EQ(page->_mediaBoxArray()->size(), 2u);
    EXPECT_FALSE(page->_toRect(page->_mediaBoxArray()).has_value());
    // Neither the page nor the root has a /CropBox, so the lookup ends with no value rather than
    // with the media box.
    EXPECT_FALSE(page->_cropBoxArray().has_value());
}

TEST(PdfPageBoxes, Rotation) {
    struct Row {
        std::string page;
        std::string root;
        int rotation;
    };
    // The expected values round down to a quarter turn and bring the result into 0 to 270: 100
    // gives 90, 359 gives 270, and -1, which is 359 in a full turn, gives 270. A real such as 90.0
    // is passed over and the inherited value counts, unlike a bad box array, which hides the
    // inherited one. The last row is the smallest 64-bit integer, which cannot be negated without
    // overflow; its remainder is 352 in a full turn, so the answer is 270.
    const Row rows[] = {
        {"", "", 0},
        {"/Rotate 90", "", 90},
        {"/Rotate -90", "", 270},
        {"/Rotate 45", "", 0},
        {"/Rotate 100", "", 90},
        {"/Rotate 359", "", 270},
        {"/Rotate 450", "", 90},
        {"/Rotate -1", "", 270},
        {"/Rotate 90.0", "", 0},
        {"/Rotate 90.0", "/Rotate 180", 180},
        {"", "/Rotate 90", 90},
        {"", "/Rotate 90.0", 0},
        {"/Rotate /R90", "/Rotate 270", 270},
        {"/Rotate 10 0 R", "", 180},
        {"/Rotate -9223372036854775808", "", 270},
    };
    for (const Row& row : rows) {
        // Object 10 serves the one row that gives its rotation by reference: -180 is the same turn
        // as 180.
        auto document = onePage(row.page, row.root, {{10, "-180"}});
        EXPECT_EQ(document->page(0)->rotation(), row.rotation) << row.page << " | " << row.root;
    }
}

TEST(PdfPageBoxes, Resources) {
    // The two levels hold different keys, so the key that is found tells which dictionary was
    // used.
    auto own = onePage("/Resources << /Font << >> >>", "/Resources << /XObject << >> >>");
    EXPECT_TRUE(own->page(0)->resources().containsKey("Font"));
    // The page's entry leads to a string. A value of the wrong kind does not stop the search, and
    // the root's dictionary is used.
    auto inherited = onePage("/Resources 10 0 R", "/Resources << /XObject << >> >>", {{10, "(not a dictionary)"}});
    EXPECT_TRUE(inherited->page(0)->resources().containsKey("XObject"));
    // None at all: a new empty dictionary each time, not attached to the page.
    auto none = onePage("");
    // Setting a key on this result shows whether it is shared: a dictionary kept by the page would
    // no longer be empty on the next call, or would turn up under /Resources.
    CosDictionary fresh = none->page(0)->resources();
    fresh.set("Font", CosDictionary());
    EXPECT_TRUE(none->page(0)->resources().empty());
    EXPECT_FALSE(none->page(0)->dictionary().containsKey("Resources"));
    // The page does have /Resources, but as a dictionary. Asked for an array, the lookup does not
    // hand out a value of another kind, and the result is null.
    EXPECT_EQ(own->page(0)->_own("Resources", CosNull{}, CosKind::Array).kind(), CosKind::Null);
}

TEST(PdfPageContent, JoinsDecodedStreamsAndCountsTheOnesLeftOut) {
    struct Row {
        const char* what;
        std::string contents;
        std::string bytes;
        std::size_t omitted;
    };
    // A newline goes before a decoded piece when there are bytes already, so that the last token
    // of one stream cannot run into the first of the next. Items that are no streams (5, /X, null)
    // are skipped without being counted; a stream that cannot be decoded is counted in
    // omittedStreams.
    const Row rows[] = {
        {"one stream", "/Contents 10 0 R", "0 0 m 10 10 l S", 0},
        {"an array, compressed and plain, with junk among the items",
         "/Contents [10 0 R 5 /X 11 0 R null 12 0 R]", "0 0 m 10 10 l S\nq 1 0 0 1 5 5 cm\nQ", 0},
        {"no /Contents", "", "", 0},
        {"/Contents that is no stream", "/Contents (text)", "", 0},
        // The first stream cannot be decoded: the rest is still there, without a
        // leading newline, and the content says it is incomplete.
        {"a damaged stream first", "/Contents [13 0 R 10 0 R]", "0 0 m 10 10 l S", 1},
        {"an unknown filter in the middle", "/Contents [10 0 R 14 0 R 12 0 R]", "0 0 m 10 10 l S\nQ", 1},
        {"an empty first piece adds no newline, an empty last one does", "/Contents [15 0 R 10 0 R 15 0 R]",
         "0 0 m 10 10 l S\n", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The same six streams are in every row's document, and /Contents picks among them. Number
        // 13 names a known filter but holds data it cannot unpack, while 14 names a filter that
        // does not exist; both must end up as left out.
        auto document = onePage(row.contents, "",
                                {{10, stream("", "0 0 m 10 10 l S")},
                                 {11, stream("/Filter /FlateDecode", deflate("q 1 0 0 1 5 5 cm"))},
                                 {12, stream("", "Q")},
                                 {13, stream("/Filter /FlateDecode", "this is no zlib data")},
                                 {14, stream("/Filter /NoSuchDecode", "abc")},
                                 {15, stream("", "")}});
        PdfPageContent content = document->page(0)->contentBytes();
        EXPECT_EQ(asText(content.bytes), row.bytes);
        EXPECT_EQ(content.omittedStreams, row.omitted);
        // An empty page is complete too: missing contents and contents of the wrong kind leave no
        // stream out.
        EXPECT_EQ(content.complete(), row.omitted == 0);
    }
}
