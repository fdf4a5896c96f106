/*
 * Builds small PDF texts in memory and checks how they are opened, how their objects are looked up
 * and decoded, and how a missing or wrong cross-reference is rebuilt. Document tests usually write
 * objects with testpdf::classic and open the text. To test compressed entries, they add these to a
 * copy of the opened document's entries and pass that copy, with the same bytes and trailer, to a
 * second CosDocument. The reader, entry list and header scan are also tested directly, with no
 * document around them. Many expectations are exact messages or byte offsets, so editing a
 * sample's leading bytes or a message means updating them too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <limits>
#include <optional>
#include <vector>

#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/xref.h"
#include "test_pdf.h"

using namespace pdf;
using testpdf::Object;

namespace {

using testpdf::open;

// Turns both outcomes into text, so that one comparison can check either success or the exact
// message. Success gives "opened".
std::string openFailure(const std::string& text) {
    try {
        open(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "opened";
}

using testpdf::deflate;

// /Length counts the data alone, not the newline written before endstream: data "abc" gets /Length
// 3.
std::string streamObject(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Object 1000 + s * members + i is the string value(s, i), held as member i of
// object stream 100 + s (deflated or not), for s below `streams`.
int memberOf(int s, int i, int members) {
    // With 40 members a stream, member 5 of stream 2 is object 1085. The streams themselves are
    // numbered from 100, so the two ranges stay apart for up to 900 streams.
    return 1000 + s * members + i;
}

// Works in two steps, because the classic table written first lists only the object streams. The
// members get their entries afterwards, in a copy of the table that a second document is built
// from. The values are written as literal strings without escaping, so they must not hold
// backslashes or unbalanced parentheses.
std::unique_ptr<CosDocument> documentOfObjectStreams(int streams, int members,
                                                     const std::function<std::string(int, int)>& value,
                                                     bool deflated) {
    auto objects = testpdf::minimalObjects();
    for (int s = 0; s < streams; ++s) {
        std::string head, body;
        for (int i = 0; i < members; ++i) {
            // The offset is the body's length before this member is added, so it counts from the
            // start of the body. For the values "ab" and "c" the offsets are 0 and 5, since "(ab)
            // " takes five bytes.
            head += std::to_string(memberOf(s, i, members)) + " " + std::to_string(body.size()) + " ";
            body += "(" + value(s, i) + ") ";
        }
        // /First is the head's length in the decoded data, so it is the same whether or not the
        // stream is deflated.
        const std::string dict = "/Type /ObjStm /N " + std::to_string(members) + " /First " +
                                 std::to_string(head.size()) + (deflated ? " /Filter /FlateDecode" : "");
        objects.push_back({100 + s, streamObject(dict, deflated ? deflate(head + body) : head + body)});
    }
    auto doc = open(testpdf::classic(objects, "/Root 1 0 R").text);
    // A copy, so the first document's own entries stay unchanged.
    CosXrefEntries entries = doc->xrefEntries();
    for (int s = 0; s < streams; ++s)
        for (int i = 0; i < members; ++i)
            entries.set(memberOf(s, i, members), {CosXrefEntryType::compressed, 0, 0, 100 + s, i});
    return std::make_unique<CosDocument>(doc->bytes(), 0, entries, doc->trailer(), doc->startxref());
}

}  // namespace

// The five bytes of "%PDF-" must lie wholly within the first 1024: after 1019 spaces they end
// exactly at that limit, after 1020 they run one byte past it.
TEST(CosDocumentOpen, HeaderMustStartInTheFirstKilobyte) {
    auto objects = testpdf::minimalObjects();
    EXPECT_EQ(openFailure(testpdf::classic(objects, "/Root 1 0 R", std::string(1019, ' ')).text), "opened");
    EXPECT_EQ(openFailure(testpdf::classic(objects, "/Root 1 0 R", std::string(1020, ' ')).text),
              "CosParseException: not a PDF: missing %PDF- header");
}

// The 300 bytes of junk move everything in the file, yet the table must still lead to the objects.
// That recovered() is false shows the offsets worked as written and were not replaced by a scan.
TEST(CosDocumentOpen, OffsetsCountFromTheHeader) {
    auto built = testpdf::classic(testpdf::minimalObjects(), "/Root 1 0 R", std::string(300, 'j'));
    auto doc = open(built.text);
    EXPECT_EQ(doc->headerOffset(), 300);
    EXPECT_FALSE(doc->recovered());
    EXPECT_EQ(doc->xrefEntry(1)->offset, built.offsets[1]);
    EXPECT_EQ(doc->catalog().typeName(), "Catalog");
    EXPECT_EQ(doc->version(), "1.7");
}

// Only whitespace or the end of the data stops the version: a comment sign does not, and "%PDF-1."
// yields "1." without reading further.
TEST(CosDocumentOpen, VersionRunsToTheNextWhitespace) {
    struct Row {
        std::string text;
        const char* version;
    };
    const Row rows[] = {{"%PDF-2.0\n", "2.0"}, {"%PDF-1.4%comment\n", "1.4%comment"}, {"%PDF-1.", "1."}};
    for (const Row& row : rows) {
        // Constructed directly because these texts hold a header and nothing else; open would look
        // for a cross-reference and objects.
        CosDocument doc(std::make_shared<const Bytes>(testpdf::bytes(row.text)), 0, {}, CosDictionary(), 0);
        EXPECT_EQ(doc.version(), row.version);
    }
}

// Entry 3 leads to an object with another number, which the lookup must notice before it returns
// the wrong string. It then has to find object 3 elsewhere in the file. A number that is nowhere
// in the file gives null, not an exception.
TEST(CosDocumentObjects, MisplacedObjectsAreFoundByScanningAndMissingOnesCached) {
    auto objects = testpdf::minimalObjects();
    objects.push_back({3, "(three)"});
    objects.push_back({4, "(four)"});
    auto built = testpdf::classic(objects, "/Root 1 0 R");
    // Point entry 3 at object 4's header and entry 4 at garbage.
    std::string text = built.text;
    char wrong[32];
    // Built in the same fixed-width form as the entry it replaces, so the text keeps its length
    // and the other offsets stay valid.
    std::snprintf(wrong, sizeof wrong, "%010lld 00000 n", static_cast<long long>(built.offsets[4]));
    char right[32];
    std::snprintf(right, sizeof right, "%010lld 00000 n", static_cast<long long>(built.offsets[3]));
    // Only the entry of object 3 is rewritten. The old entry must occur in the text: replace
    // throws if find returns npos.
    text.replace(text.find(right), std::strlen(right), wrong);
    auto doc = open(text);
    EXPECT_EQ(doc->getObject(3, 0).asString()->bytes(), bytesOf("three"));
    EXPECT_EQ(doc->getObject(4, 0).asString()->bytes(), bytesOf("four"));
    EXPECT_TRUE(doc->getObject(99, 0).isNull());
    EXPECT_TRUE(doc->getObject(2, 0).isDictionary());
}

// The file defines object 5 with generation 0. Asking for generation 3 still loads it, but under
// the reference that was asked for, and this is the reference the stream reports.
TEST(CosDocumentObjects, RequestedGenerationKeysTheCache) {
    auto objects = testpdf::minimalObjects();
    objects.push_back({5, streamObject("", "abc")});
    auto doc = open(testpdf::classic(objects, "/Root 1 0 R").text);
    CosObject five = doc->getObject(5, 3);
    ASSERT_TRUE(five.isStream());
    EXPECT_EQ(doc->referenceTo(five), (CosReference{5, 3}));
    EXPECT_EQ(five.asStream()->reference(), (CosReference{5, 3}));
    CosObject again = doc->getObject(5, 0);
    // Both streams have the same content, so the inequality shows that streams compare by
    // instance.
    EXPECT_NE(again, five);  // loaded afresh under its own key
    EXPECT_EQ(doc->getObject(5, 3), five);
}

// Every instance loaded or adopted answers with the reference it was stored
// under, whether the question comes before or after the loads, and an object
// replaced or stored twice keeps the answer of its last store.
TEST(CosDocumentObjects, ReferencesOfLoadedAdoptedAndReplacedObjects) {
    auto objects = testpdf::minimalObjects();
    objects.push_back({5, "<< /A 1 >>"});
    objects.push_back({6, "[1 2 3]"});
    objects.push_back({7, "42"});
    const std::string text = testpdf::classic(objects, "/Root 1 0 R").text;

    // Two documents are opened from the same text: this one has its stores made before the first
    // referenceTo, the other one after, so that both orders are covered.
    auto doc = open(text);
    const CosObject five = doc->getObject(5, 0);
    const CosObject six = doc->getObject(6, 0);
    const CosObject seven = doc->getObject(7, 0);
    const CosObject farFive = doc->getObject(5, 70000);  // a generation past the packed keys
    ASSERT_TRUE(five.isDictionary());
    ASSERT_TRUE(farFive.isDictionary());
    CosDictionary replacement;
    replacement.set("B", CosInteger{2});
    // Stores before any question: the object replaced and one stored twice.
    doc->adoptObject(CosReference{5, 0}, replacement);
    // The array was loaded as 6 0 and is now stored a second time as 9 0; the later store decides
    // what referenceTo answers.
    doc->adoptObject(CosReference{9, 0}, six);
    // The dictionary loaded first no longer sits under 5 0, but it keeps its answer, so the old
    // and the new instance both map to that reference.
    EXPECT_EQ(doc->referenceTo(five), (CosReference{5, 0}));
    EXPECT_EQ(doc->referenceTo(replacement), (CosReference{5, 0}));
    EXPECT_EQ(doc->getObject(5, 0), replacement);
    EXPECT_EQ(doc->referenceTo(six), (CosReference{9, 0}));
    EXPECT_EQ(doc->referenceTo(farFive), (CosReference{5, 70000}));
    EXPECT_FALSE(doc->referenceTo(seven).has_value());  // a number has no identity
    // A dictionary that was never loaded or adopted has no reference, even though it can carry an
    // identity.
    EXPECT_FALSE(doc->referenceTo(CosDictionary()).has_value());
    // Loaded after the first question.
    const CosObject two = doc->getObject(2, 0);
    EXPECT_EQ(doc->referenceTo(two), (CosReference{2, 0}));

    // Loads only, then the questions.
    auto other = open(text);
    const CosObject otherFive = other->getObject(5, 0);
    const CosObject otherSix = other->getObject(6, 0);
    EXPECT_EQ(other->referenceTo(otherSix), (CosReference{6, 0}));
    EXPECT_EQ(other->referenceTo(otherFive), (CosReference{5, 0}));
    EXPECT_FALSE(other->referenceTo(five).has_value());  // an instance of another document
    // Stores after the questions began.
    other->adoptObject(CosReference{8, 0}, otherFive);
    EXPECT_EQ(other->referenceTo(otherFive), (CosReference{8, 0}));
}

// Reading the length asks for object 3 while object 3 is still being loaded. The data must then
// end at the endstream keyword, without the newline before it: "hello" and not "hello\n".
TEST(CosDocumentObjects, StreamLengthReferringToItselfFallsBackToEndstream) {
    auto objects = testpdf::minimalObjects();
    objects.push_back({3, "<< /Length 3 0 R >>\nstream\nhello\nendstream"});
    auto doc = open(testpdf::classic(objects, "/Root 1 0 R").text);
    auto stream = doc->getObject(3, 0).asStream();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->data().toBytes(), bytesOf("hello"));
}

TEST(CosDocumentObjects, ResolveStopsAfterOneThousandAndOneSteps) {
    // Objects 10 to 10 + length - 1 each hold a reference to the next number, and the last object
    // holds 42. A length of 1000 therefore means 1001 objects to load from object 10 onwards.
    auto chain = [](int length) {
        std::vector<Object> objects = testpdf::minimalObjects();
        for (int i = 0; i < length; ++i) objects.push_back({10 + i, std::to_string(11 + i) + " 0 R"});
        objects.push_back({10 + length, "42"});
        return open(testpdf::classic(objects, "/Root 1 0 R").text);
    };
    auto ok = chain(1000);  // 1001 steps from a reference to object 10
    EXPECT_EQ(ok->resolve(CosObject(CosReference{10, 0})).asInteger(), 42);
    // One link more needs 1002 steps, which is over the limit.
    auto tooLong = chain(1001);
    EXPECT_THROW(tooLong->resolve(CosObject(CosReference{10, 0})), CosParseException);

    // Objects 3 and 4 refer to each other, so no number of steps reaches a value. This case checks
    // the message as well as the type, hence the try block.
    auto objects = testpdf::minimalObjects();
    objects.push_back({3, "4 0 R"});
    objects.push_back({4, "3 0 R"});
    auto cycle = open(testpdf::classic(objects, "/Root 1 0 R").text);
    try {
        cycle->resolve(CosObject(CosReference{3, 0}));
        FAIL();
    } catch (const CosParseException& e) {
        EXPECT_STREQ(e.what(), "CosParseException: reference cycle");
    }
}

// Loading must not recurse from one stream into the next 5000 levels deep.
TEST(CosDocumentObjects, DeepChainsOfIndirectLengthsDoNotExhaustTheStack) {
    // Each stream's /Length names the next stream: loading one would load them all.
    std::vector<Object> objects = testpdf::minimalObjects();
    for (int i = 0; i < 5000; ++i)
        objects.push_back({10 + i, "<< /Length " + std::to_string(11 + i) + " 0 R >>\nstream\nx\nendstream"});
    auto doc = open(testpdf::classic(objects, "/Root 1 0 R").text);
    // No /Length here gives an integer: each names another stream, and the last one names object
    // 5010, which does not exist. The data is therefore found by its endstream keyword.
    auto stream = doc->getObject(10, 0).asStream();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->data().toBytes(), bytesOf("x"));
}

// Members must be found by their number in the head, since the index in an entry can be wrong:
// object 21 says index 7 but is the second pair. Lookups that lead to no usable object stream give
// null and do not throw.
TEST(CosDocumentObjectStreams, ServeTheirMembersByNumber) {
    // Head declares /N 3 but holds two pairs; object 21's entry has a wrong index.
    std::string head = "20 0 21 3 ";
    // Object 21's offset of 3 lands on the space before "(b)", which is skipped as whitespace.
    std::string body = "(a) (b)";
    std::string data = head + body;
    auto objects = testpdf::minimalObjects();
    objects.push_back({10, streamObject("/Type /ObjStm /N 3 /First " + std::to_string(head.size()) +
                                            " /Filter /FlateDecode",
                                        deflate(data))});
    // Has the right /Type but is a plain dictionary, so entry 22 leads to something with no
    // members.
    objects.push_back({11, "<< /Type /ObjStm /N 1 >>"});
    auto built = testpdf::classic(objects, "/Root 1 0 R");
    auto doc = open(built.text);
    // Hand the entries over as a cross-reference stream would.
    CosXrefEntries entries = doc->xrefEntries();
    // The fields are type, offset, generation, stream number and index. The first two entries name
    // stream 10, the third the dictionary 11, and the last an object 12 that the file does not
    // have.
    entries.set(20, {CosXrefEntryType::compressed, 0, 0, 10, 0});
    entries.set(21, {CosXrefEntryType::compressed, 0, 0, 10, 7});
    entries.set(22, {CosXrefEntryType::compressed, 0, 0, 11, 0});
    entries.set(23, {CosXrefEntryType::compressed, 0, 0, 12, 0});
    CosDocument withStreams(doc->bytes(), 0, entries, doc->trailer(), doc->startxref());
    EXPECT_EQ(withStreams.getObject(20, 0).asString()->bytes(), bytesOf("a"));
    EXPECT_EQ(withStreams.getObject(21, 0).asString()->bytes(), bytesOf("b"));
    EXPECT_TRUE(withStreams.getObject(22, 0).isNull());  // not a stream
    EXPECT_TRUE(withStreams.getObject(23, 0).isNull());  // free
}

// An object stream's head in every form the lexer reads as integers: plain
// heads are read directly, the others through the parser, to the same pairs.
TEST(CosDocumentObjectStreams, HeadsOfEveryIntegerFormGiveTheSamePairs) {
    // "(b)" starts at byte 4, which is the second offset in each of the heads.
    const std::string body = "(a) (b)";
    // The variants cover mixed whitespace, a comment between the pairs, plus signs and leading
    // zeros. The last one has no separator at its end, so its final integer stops right where
    // /First says the body begins.
    const char* heads[] = {
        "20 0 21 4 ", "20 0 21 4\n", "\n 20\t0\r\n21 4\f", "20 0\n% a comment\n21 4 ", "+20 0 21 +4 ",
        "020 00 21 004 ", "20 0 21 4",
    };
    for (const char* head : heads) {
        SCOPED_TRACE(head);
        const std::string data = std::string(head) + body;
        auto objects = testpdf::minimalObjects();
        // strlen gives the right /First because none of the heads contains a zero byte.
        objects.push_back({10, streamObject("/Type /ObjStm /N 2 /First " + std::to_string(std::strlen(head)) +
                                                " /Filter /FlateDecode",
                                            deflate(data))});
        auto doc = open(testpdf::classic(objects, "/Root 1 0 R").text);
        CosXrefEntries entries = doc->xrefEntries();
        entries.set(20, {CosXrefEntryType::compressed, 0, 0, 10, 0});
        entries.set(21, {CosXrefEntryType::compressed, 0, 0, 10, 1});
        CosDocument withStreams(doc->bytes(), 0, entries, doc->trailer(), doc->startxref());
        const auto a = withStreams.getObject(20, 0).asString();
        const auto b = withStreams.getObject(21, 0).asString();
        // Both strings are dereferenced below, so the test has to stop here if either is missing.
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->bytes(), bytesOf("a"));
        EXPECT_EQ(b->bytes(), bytesOf("b"));
    }
}

// Decoded object streams are held within a budget: reading members stream by
// stream in turn drops and decodes streams again, and every member still reads
// as written.
TEST(CosDocumentObjectStreams, MembersReadAcrossMoreStreamsThanAreHeld) {
    // Each stream decodes to about 40 KB, close to 2 MB for all 48. Smaller numbers could let the
    // whole set fit within the budget, and then no stream would be dropped and decoded again.
    constexpr int kStreams = 48, kMembers = 40;
    // The stream and member numbers lead each string, so a member served from the wrong stream or
    // position cannot compare equal.
    auto value = [](int s, int i) { return "s" + std::to_string(s) + "-" + std::to_string(i) + std::string(1000, 'x'); };
    auto withStreams = documentOfObjectStreams(kStreams, kMembers, value, false);
    // The member index is the outer loop, so each read goes to a different stream from the one
    // before and every stream is returned to 40 times.
    for (int i = 0; i < kMembers; ++i) {
        for (int s = 0; s < kStreams; ++s) {
            const auto string = withStreams->getObject(memberOf(s, i, kMembers), 0).asString();
            ASSERT_TRUE(string) << s << " " << i;
            ASSERT_EQ(string->bytes(), bytesOf(value(s, i))) << s << " " << i;
        }
    }
}

// Compressed object streams of different sizes decode into the buffers of
// streams dropped before them: members read forwards, backwards and across
// the streams must each read as written, whichever buffer their stream took.
TEST(CosDocumentObjectStreams, CompressedStreamsOfManySizesReadInAnyOrder) {
    constexpr int kStreams = 40, kMembers = 12;
    // The lengths run from 50 to 50 + 22 * 180 = 4010 bytes and change from stream to stream:
    // member 0 has 50 bytes in stream 0 and 2570 in stream 1. The letters depend on both numbers,
    // so bytes left over from another stream would show.
    auto value = [](int s, int i) {
        const std::size_t length = 50 + static_cast<std::size_t>((s * 37 + i * 11) % 23) * 180;
        std::string text = "s" + std::to_string(s) + "-" + std::to_string(i) + "-";
        for (std::size_t k = 0; text.size() < length; ++k) text += static_cast<char>('a' + (k * k + s + i) % 26);
        return text;
    };
    auto withStreams = documentOfObjectStreams(kStreams, kMembers, value, true);
    std::vector<std::pair<int, int>> order;
    // First member 0 of each stream going up, then the last member of each going down, then the
    // members between.
    for (int s = 0; s < kStreams; ++s) order.emplace_back(s, 0);
    for (int s = kStreams - 1; s >= 0; --s) order.emplace_back(s, kMembers - 1);
    // Steps through the streams seven at a time. As 7 and 40 share no factor, each pass visits
    // every stream once, and the whole order reads each of the 480 members exactly once.
    for (int i = 1; i < kMembers - 1; ++i)
        for (int s = 0; s < kStreams; ++s) order.emplace_back((s * 7 + i) % kStreams, i);
    for (const auto& [s, i] : order) {
        const auto string = withStreams->getObject(memberOf(s, i, kMembers), 0).asString();
        ASSERT_TRUE(string) << s << " " << i;
        ASSERT_EQ(string->bytes(), bytesOf(value(s, i))) << s << " " << i;
    }
}

// Two limits are checked: a result of 1048577 bytes, one over a megabyte, is returned but not
// kept, while results of exactly 1048576 bytes are kept until they fill 16 megabytes.
TEST(CosDocumentDecodedCache, KeepsSixteenMegabytesOfResultsUpToOneMegabyteEach) {
    CosDocument doc(std::make_shared<const Bytes>(testpdf::bytes("%PDF-1.7\n")), 0, {}, CosDictionary(), 0);
    // With an empty dictionary there is no filter, so the decoded size equals the size given here.
    auto streamOf = [](std::size_t size, std::uint8_t fill) {
        return CosStream(CosDictionary(), SharedBytes(Bytes(size, fill)));
    };
    CosStream big = streamOf(1048577, 1);
    EXPECT_EQ(doc.decodeStreamData(big).size(), 1048577u);
    EXPECT_EQ(doc.decodedCacheEntries(), 0u);
    // Holds on to the streams so that the first one can be decoded again after the cache has
    // filled.
    std::vector<CosStream> streams;
    for (int i = 0; i < 17; ++i) {
        streams.push_back(streamOf(1048576, static_cast<std::uint8_t>(i)));
        doc.decodeStreamData(streams.back());
    }
    // The seventeenth result would bring the total to 17 megabytes, so one has to leave: the cache
    // holds 16 entries and is exactly full.
    EXPECT_EQ(doc.decodedCacheEntries(), 16u);
    EXPECT_EQ(doc.decodedCacheBytes(), 16u * 1048576u);
    // The oldest was evicted; the newest stays.
    doc.decodeStreamData(streams.front());
    EXPECT_EQ(doc.decodedCacheEntries(), 16u);
}

// The stream stays the same object and the new data has the same length, so neither its identity
// nor its size tells the cache that the kept result is stale.
TEST(CosDocumentDecodedCache, NewDataIsDecodedAfresh) {
    CosDocument doc(std::make_shared<const Bytes>(testpdf::bytes("%PDF-1.7\n")), 0, {}, CosDictionary(), 0);
    CosStream s(CosDictionary(), SharedBytes(bytesOf("one")));
    EXPECT_EQ(doc.decodeStreamData(s), bytesOf("one"));
    s.setData(SharedBytes(bytesOf("two")));
    EXPECT_EQ(doc.decodeStreamData(s), bytesOf("two"));
}

// The entries are held packed, with values too large for that form held
// whole: every value must come back as given, in the order of first addition,
// through numbers added in sequence, out of sequence, far off and negative.
TEST(CosXrefEntriesTest, GiveBackEveryValueAsHeldInOrder) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    using T = CosXrefEntryType;
    // The values lie on both sides of the limits of a packed form: 30-bit generations and indexes,
    // 32-bit offsets and stream numbers, and negative numbers. Some also fill fields that their
    // type does not use, such as an in-use entry with a stream number, and these must come back
    // unchanged as well.
    const std::vector<CosXrefEntry> values = {
        {T::free, 0, 0, 0, 0},
        {T::free, 0, 65535, 0, 0},
        {T::inUse, 17, 0, 0, 0},
        {T::inUse, std::int64_t{1} << 40, 65535, 0, 0},
        {T::inUse, kMax, (std::int64_t{1} << 30) - 1, 0, 0},
        {T::inUse, 17, std::int64_t{1} << 30, 0, 0},
        {T::inUse, 17, -5, 0, 0},
        {T::inUse, -1, 0, 0, 0},
        {T::inUse, 5, 0, 9, 9},
        {T::compressed, 0, 0, 7, 3},
        {T::compressed, 0, 0, std::int64_t{1} << 35, (std::int64_t{1} << 30) - 1},
        {T::compressed, 0, 0, 7, std::int64_t{1} << 31},
        {T::compressed, 0, 0, -2, 0},
        {T::compressed, 3, 0, 7, 0},
        {T::free, 12, 1, 0, 4},
        // Either side of the 32 bits an offset or a stream number is packed in.
        {T::inUse, 0xFFFFFFFFLL, 3, 0, 0},
        {T::inUse, 0x100000000LL, 0, 0, 0},
        {T::compressed, 0, 0, 0xFFFFFFFFLL, 2},
        {T::compressed, 0, 0, 0x100000000LL, 2},
    };
    CosXrefEntries entries;
    // A plain list that serves as the model: each change is made to it and to the entries, and
    // check compares the two.
    std::vector<CosXrefItem> expected;
    // With replace, the value is overwritten but the number keeps its place in the order. Without
    // it, an existing value stays, and addIfAbsent must report whether the number was new.
    auto add = [&](std::int64_t number, const CosXrefEntry& entry, bool replace) {
        auto at = std::find_if(expected.begin(), expected.end(), [&](const auto& item) { return item.first == number; });
        const bool absent = at == expected.end();
        if (absent) {
            expected.emplace_back(number, entry);
        } else if (replace) {
            at->second = entry;
        }
        if (replace) {
            entries.set(number, entry);
        } else {
            EXPECT_EQ(entries.addIfAbsent(number, entry), absent) << number;
        }
    };
    auto check = [&](const char* phase) {
        SCOPED_TRACE(phase);
        ASSERT_EQ(entries.size(), expected.size());
        const std::vector<CosXrefItem> held = entries.inOrder().toVector();
        EXPECT_EQ(held, expected);
        // Starts at 0, so negative numbers never count as the largest.
        std::int64_t largest = 0;
        for (const auto& [number, entry] : expected) {
            largest = std::max(largest, number);
            const std::optional<CosXrefEntry> found = entries.find(number);
            ASSERT_TRUE(found) << number;
            EXPECT_EQ(*found, entry) << number;
        }
        EXPECT_EQ(entries.largestObjectNumber(), largest);
        // The first three are never added, but kMax is one of the far numbers and may be there by
        // the second check, so the expected answer is taken from the model.
        for (std::int64_t absent : {std::int64_t{-7}, std::int64_t{299}, std::int64_t{4096}, kMax}) {
            const bool listed = std::any_of(expected.begin(), expected.end(),
                                            [&](const auto& item) { return item.first == absent; });
            EXPECT_EQ(entries.find(absent).has_value(), listed) << absent;
        }
    };
    // From 0 up, as a table lists them: every value, wide ones among them.
    for (std::int64_t n = 0; n < 60; ++n) add(n, values[static_cast<std::size_t>(n) % values.size()], false);
    // Number 10 already holds values[10], so addIfAbsent has to return false and leave it.
    add(10, values[2], false);  // already there: kept
    add(11, values[4], true);   // replaced in place, narrow by wide
    add(4, values[0], true);    // and wide by narrow
    check("in sequence");
    // Out of sequence, far off and negative numbers, added and replaced.
    std::uint32_t state = 12345;
    // Advances a linear congruential generator, relying on unsigned wrap-around, and returns 16
    // bits from above the lowest eight, which repeat too quickly to be useful.
    auto next = [&] { return state = state * 1103515245u + 12345u, (state >> 8) & 0xFFFF; };
    const std::int64_t far[] = {1000000, std::int64_t{1} << 33, -3, kMax, 0xFFFFFFFFLL, 0x100000000LL};
    for (int k = 0; k < 400; ++k) {
        const std::uint32_t r = next();
        // About one number in thirteen is a far one. The others fall in 0 to 279, which overlaps
        // the 60 already listed and so mixes additions with changes to existing numbers.
        const std::int64_t number = r % 13 == 0 ? far[r % 6] : static_cast<std::int64_t>(r % 280);
        // A compiler may evaluate the two next() calls in either order. The model and the entries
        // receive the same arguments in both cases.
        add(number, values[next() % values.size()], next() % 3 == 0);
    }
    check("mixed");
    // Changing the copy must leave the original alone, so the two cannot share storage that is
    // written in place. Number 0 was the first one added, so it is at the front of the model.
    CosXrefEntries copy = entries;
    copy.set(0, values[5]);
    EXPECT_EQ(*copy.find(0), values[5]);
    EXPECT_EQ(*entries.find(0), expected.front().second);
}

TEST(CosXrefReaderTest, FindsStartxrefInTheLastTwoKilobytesOnly) {
    std::string small = std::string(900, ' ') + "startxref\n5\n";
    EXPECT_EQ(CosXrefReader(SharedBytes(testpdf::bytes(small)), 0).findStartXref(), 5);
    // The file is 10000 bytes long, so its last 2048 start at byte 7952. The keyword starts at
    // 7951, one byte too early, and must not be recognised from its remainder.
    std::string big = std::string(7951, ' ') + "startxref 5 " + std::string(10000 - 7951 - 12, ' ');
    try {
        CosXrefReader(SharedBytes(testpdf::bytes(big)), 0).findStartXref();
        FAIL();
    } catch (const CosParseException& e) {
        EXPECT_STREQ(e.what(), "CosParseException: missing startxref");
    }
}

// Each sample starts with nine bytes of header, so its table is at offset 9, the value given by
// startxref. Byte 35 is the type letter of the first entry: the entry starts at 18, followed by
// ten digits, a space, five digits and a space. Byte 38 is where a second entry would start, and
// the reader finds the trailer there instead.
TEST(CosXrefReaderTest, TablesAndPrevChains) {
    struct Row {
        std::string file;
        const char* failure;  // nullptr: reads
    };
    const std::string body = "%PDF-1.7\n";
    const Row rows[] = {
        // /Prev pointing at its own section is read once.
        {body + "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 1 /Prev 9 >>\nstartxref\n9\n", nullptr},
        {body + "xref\n0 1\n0000000000 65535 x \ntrailer\n<< /Size 1 >>\nstartxref\n9\n",
         "CosParseException at byte 35: invalid xref entry type"},
        {body + "xref\n0 2\n0000000000 65535 f \ntrailer\n<< /Size 1 >>\nstartxref\n9\n",
         "CosParseException at byte 38: expected integer, found CosToken(keyword trailer @38)"},
        {body + "xref\n0 1\n0000000000 65535 f \ntrailer\n[1]\nstartxref\n9\n",
         "CosParseException: trailer is not a dictionary"},
        {body + "startxref\n900\n", "CosParseException at byte 900: cross-reference offset out of range"},
        {body + "xref\n0 99999999\n0000000000 65535 f \ntrailer\n<< >>\nstartxref\n9\n",
         "CosParseException: cross-reference subsection out of range"},
    };
    for (const Row& row : rows) {
        try {
            // The reader needs no objects in the file; it follows only the sections and their
            // trailers.
            CosXrefChain chain = CosXrefReader(SharedBytes(testpdf::bytes(row.file)), 0).read();
            EXPECT_EQ(row.failure, nullptr) << row.file;
        } catch (const CosParseException& e) {
            ASSERT_NE(row.failure, nullptr) << e.what();
            EXPECT_STREQ(e.what(), row.failure);
        }
    }
}

TEST(CosXrefReaderTest, CrossReferenceStreams) {
    // Writes the stream as object 7 right after the header and lets startxref point to it. The
    // rows are stored without a filter, so the bytes passed in are the ones the reader sees.
    auto xrefStream = [](const std::string& dict, const std::string& rows) {
        std::string text = "%PDF-1.7\n";
        std::int64_t at = static_cast<std::int64_t>(text.size());
        text += "7 0 obj\n" + streamObject(dict, rows) + "\nendobj\nstartxref\n" + std::to_string(at) + "\n";
        return CosXrefReader(SharedBytes(testpdf::bytes(text)), 0);
    };
    // /W [1 2 1] and /Index [0 3 10 2]: five rows for objects 0, 1, 2, 10, 11.
    std::string rows = std::string("\x00\x00\x00\x00", 4) + std::string("\x01\x00\x10\x00", 4) +
                       std::string("\x02\x00\x07\x01", 4) + std::string("\x01\x00\x20\x02", 4) +
                       std::string("\x09\x00\x00\x00", 4);
    // Each row is one byte of type, two of a big-endian number and one more byte: 01 00 10 00 is
    // an offset of 16, and 02 00 07 01 is index 1 in stream 7. The rows were built with explicit
    // lengths because a string made from the bare literal would end at its first zero byte.
    CosXrefChain chain = xrefStream("/Type /XRef /Size 12 /W [1 2 1] /Index [0 3 10 2]", rows).read();
    EXPECT_EQ(chain.entries.size(), 4u);  // type 9 adds nothing
    EXPECT_EQ(chain.entries.find(1)->offset, 16);
    EXPECT_EQ(chain.entries.find(2)->type, CosXrefEntryType::compressed);
    EXPECT_EQ(chain.entries.find(2)->streamNumber, 7);
    EXPECT_EQ(chain.entries.find(2)->indexInStream, 1);
    EXPECT_EQ(chain.entries.find(10)->generation, 2);
    // This is the object of the row with type 9, so it has no entry at all, not even a free one.
    EXPECT_FALSE(chain.entries.find(11));
    // A row cut short keeps the rows before it.
    CosXrefChain cut = xrefStream("/Size 3 /W [1 2 1]", rows.substr(0, 10)).read();
    // Ten bytes hold the rows of objects 0 and 1 and half of the third. Without /Index the
    // numbering starts at 0.
    EXPECT_EQ(cut.entries.size(), 2u);
    // /W [0 4 0]: every row in use, generation 0.
    CosXrefChain inUse = xrefStream("/Size 2 /W [0 4 0]", std::string("\x00\x00\x00\x09\x00\x00\x00\x0A", 8)).read();
    // With a type width of 0 the rows carry no type, and in use is assumed. The second row's four
    // bytes give an offset of 10.
    EXPECT_EQ(inUse.entries.find(1)->type, CosXrefEntryType::inUse);
    EXPECT_EQ(inUse.entries.find(1)->offset, 10);

    struct Bad {
        std::string dict;
        const char* message;
    };
    const Bad bad[] = {
        {"/Size 3 /W [1 2]", "CosParseException: invalid /W or /Size in cross-reference stream"},
        {"/Size 3 /W [1 2.0 1]", "CosParseException: invalid /W entry"},
        {"/Size 3 /W [1 2 1] /Index [0 /x]", "CosParseException: invalid /Index entry"},
        // Zero-width rows with a huge /Size never end: damage, not a loop.
        {"/Size 4611686018427387904 /W [0 0 0]", "CosParseException: invalid /W entry"},
        {"/Size 4611686018427387904 /W [1 2 1]", "CosParseException: cross-reference subsection out of range"},
    };
    // All cases use the same rows, so the failure must come from the dictionary. ADD_FAILURE does
    // not leave the test, so the remaining cases still run.
    for (const Bad& b : bad) {
        try {
            xrefStream(b.dict, rows).read();
            ADD_FAILURE() << b.dict;
        } catch (const CosParseException& e) {
            EXPECT_STREQ(e.what(), b.message) << b.dict;
        }
    }
}

// Both places describe objects 1 and 2: the table calls them free, the stream gives them a
// location. A free entry counts as an answer, so the stream may only supply numbers that the table
// does not list.
TEST(CosXrefReaderTest, HybridTableWinsOverItsHiddenStream) {
    std::string text = "%PDF-1.7\n";
    const auto streamAt = static_cast<std::int64_t>(text.size());
    // The hidden stream lists object 1 as in use and object 2 as compressed.
    std::string rows = std::string("\x01\x00\x05\x00", 4) + std::string("\x02\x00\x09\x00", 4);
    text += "9 0 obj\n" + streamObject("/Type /XRef /Size 3 /W [1 2 1] /Index [1 2]", rows) + "\nendobj\n";
    const auto tableAt = static_cast<std::int64_t>(text.size());
    text += "xref\n0 3\n0000000000 65535 f \n0000000000 65535 f \n0000000000 65535 f \ntrailer\n<< /Size 3 /XRefStm " +
            std::to_string(streamAt) + " >>\nstartxref\n" + std::to_string(tableAt) + "\n";
    CosXrefChain chain = CosXrefReader(SharedBytes(testpdf::bytes(text)), 0).read();
    EXPECT_EQ(chain.entries.find(1)->type, CosXrefEntryType::free);
    EXPECT_EQ(chain.entries.find(2)->type, CosXrefEntryType::free);
    EXPECT_TRUE(chain.trailer.containsKey("XRefStm"));
}

// A header needs a number above 0, a generation and the keyword, each ending properly. A delimiter
// may touch it on either side, as in "(1 0 obj " and "1 0 obj<<", but a letter may not. Generation
// 65535 is accepted and the six digits of 123456 are not; an object number of eleven digits is
// refused too.
TEST(CosRecoveryTest, HeaderScanRecognisesOnlyRealHeaders) {
    struct Row {
        std::string text;
        std::int64_t number;  // 0: no header
    };
    const Row rows[] = {
        {" endobj ", 0},         {"1 0 obj<<", 1},       {"1 0 objx", 0},   {"0 0 obj ", 0},
        {"1 123456 obj ", 0},    {"12345678901 0 obj ", 0}, {"x1 0 obj ", 0}, {"(1 0 obj ", 1},
        {"12 65535 obj", 12},    {"7 0\n\nobj\n", 7},
    };
    for (const Row& row : rows) {
        CosXrefEntries entries = scanObjectHeaders(ByteView(std::string_view(row.text)), 0, nullptr);
        if (row.number == 0) {
            EXPECT_TRUE(entries.empty()) << row.text;
        } else {
            ASSERT_EQ(entries.size(), 1u) << row.text;
            EXPECT_EQ(entries.inOrder()[0].first, row.number) << row.text;
        }
    }
    std::vector<std::int64_t> trailers;
    std::string text = "1 0 obj 5 endobj trailer << >> 1 0 obj 6 endobj trailer";
    // The first definition and its trailer take 31 bytes, so the second header starts there. The
    // trailers are at 17 and 48 in file order, and the last is listed although no dictionary
    // follows it.
    CosXrefEntries entries = scanObjectHeaders(ByteView(std::string_view(text)), 0, &trailers);
    EXPECT_EQ(entries.find(1)->offset, 31);  // the last definition wins
    EXPECT_EQ(trailers, (std::vector<std::int64_t>{17, 48}));
}

TEST(CosRecoveryTest, RebuildsTrailerAndCatalog) {
    // No cross-reference at all; two trailers; an object defined twice.
    std::string text =
        "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
        "5 0 obj << /Type /Catalog /Pages 2 0 R /Marker 1 >> endobj\n"
        "3 0 obj (old) endobj\ntrailer << /Root 1 0 R /Size 40 >>\n"
        "3 0 obj (new) endobj\ntrailer << /Root 5 0 R >>\n%%EOF";
    auto doc = open(text);
    EXPECT_TRUE(doc->recovered());
    // The trailers are merged key by key: the later one decides /Root, while /Size survives from
    // the earlier one because the later has none.
    EXPECT_EQ(doc->trailer()["Root"]->asReference(), (CosReference{5, 0}));
    EXPECT_EQ(doc->trailer()["Size"]->asInteger(), 40);
    EXPECT_EQ(doc->getObject(3, 0).asString()->bytes(), bytesOf("new"));
    EXPECT_TRUE(doc->catalog().containsKey("Marker"));

    // No trailer: the first catalog in file order, /Size above the largest number.
    std::string bare = "%PDF-1.4\n7 0 obj << /Type /Pages >> endobj\n9 0 obj << /Type 10 0 R >> endobj\n"
                       "10 0 obj /Catalog endobj\n";
    // Object 9 counts as a catalog only once its /Type, a reference to object 10, has been
    // resolved. The largest number is 10, which makes /Size 11.
    auto rebuilt = open(bare);
    EXPECT_EQ(rebuilt->trailer()["Root"]->asReference(), (CosReference{9, 0}));
    EXPECT_EQ(rebuilt->trailer()["Size"]->asInteger(), 11);

    EXPECT_EQ(openFailure("%PDF-1.4\nnothing here\n"),
              "CosParseException: cross-reference recovery found no objects in the file");
}

// The catalog exists only as a member of object stream 4, so scanning for headers is not enough:
// the members must get entries as well. The startxref lies past the end of the file to force the
// rebuild, and the root comes from the dictionary of the cross-reference stream, whose data is
// empty.
TEST(CosRecoveryTest, FindsObjectsInsideObjectStreamsAndXrefStreamTrailers) {
    std::string head = "1 0 2 30 ";
    std::string members = "<< /Type /Catalog /Pages 2 0 R >> << /Type /Pages /Kids [] /Count 0 >>";
    std::string text = "%PDF-1.5\n4 0 obj\n" +
                       streamObject("/Type /ObjStm /N 2 /First " + std::to_string(head.size()), head + members) +
                       "\nendobj\n6 0 obj\n" + streamObject("/Type /XRef /Size 7 /W [1 1 1] /Root 1 0 R", "") +
                       "\nendobj\nstartxref\n99999\n";
    auto doc = open(text);
    EXPECT_TRUE(doc->recovered());
    EXPECT_EQ(doc->xrefEntry(2)->type, CosXrefEntryType::compressed);
    EXPECT_EQ(doc->xrefEntry(2)->indexInStream, 1);
    EXPECT_EQ(doc->catalog().typeName(), "Catalog");
}
