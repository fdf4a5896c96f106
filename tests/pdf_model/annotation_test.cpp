// Annotations, actions, destinations and named destinations.
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "pdf_model/annotation.h"

using namespace pdf;
using modeltest::Object;
using modeltest::open;
using modeltest::parse;
using modeltest::stream;
using modeltest::text;

namespace {

// Three pages (objects 3, 4, 5); page 3 carries /Annots 20 0 R. The catalog takes
// extra entries; objects from 10 up are the caller's.
std::unique_ptr<PdfDocument> withAnnots(const std::string& annots, std::vector<Object> more,
                                        const std::string& catalogEntries = "") {
    // The array is an object of its own so that a test can fetch it as 20 0 and edit it. Page
    // indexes count from 0 in /Kids order: object 3 is page 0, 4 is page 1 and 5 is page 2, which
    // is how the expected destinations below are to be read.
    std::vector<Object> objects{{1, "<< /Type /Catalog /Pages 2 0 R " + catalogEntries + " >>"},
                                {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
                                {3, "<< /Type /Page /Parent 2 0 R /Annots 20 0 R >>"},
                                {4, "<< /Type /Page /Parent 2 0 R >>"},
                                {5, "<< /Type /Page /Parent 2 0 R >>"},
                                {20, annots}};
    // Number 20 is already taken by the annotation array, so callers must leave it out of their
    // own.
    for (Object& o : more) objects.push_back(std::move(o));
    return open(objects);
}

// The destination of a link's action, as text, or "none".
std::string linkTarget(const PdfAnnotation& annotation) {
    // "no link" means that the annotation is of another type; "none" is a link for which neither
    // /A nor /Dest gave anything.
    auto link = dynamic_cast<const PdfLinkAnnotation*>(&annotation);
    if (!link) return "no link";
    if (!link->action()) return "none";
    // A /Dest also arrives here as a GoTo action, so this one cast covers both ways of giving a
    // link its destination.
    if (auto go = std::dynamic_pointer_cast<const PdfGoToAction>(link->action())) return go->destination().toString();
    return "action " + link->action()->type();
}

}  // namespace

TEST(PdfPageAnnotations, ListIsCachedUntilAnnotsChanges) {
    auto none = withAnnots("null", {});
    // Page 1 has no /Annots at all. It still gets a list, and the same one on the second call, so
    // callers need no null check.
    auto empty = none->page(1)->annotations();
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(none->page(1)->annotations(), empty);

    auto document = withAnnots("[10 0 R 3 11 0 R (x) 12 0 R]", {{10, "<< /Subtype /Text /Rect [0 0 10 10] >>"},
                                                               {11, "<< /Subtype /Square >>"},
                                                               {12, "[1 2 3]"}});
    auto page = document->page(0);
    auto first = page->annotations();
    ASSERT_EQ(first->size(), 2u);  // the number, the string and the array are skipped
    EXPECT_EQ((*first)[0]->subtype(), "Text");
    EXPECT_EQ((*first)[1]->subtype(), "Square");
    // The pointers are compared, not the contents: an unchanged page hands out the very same list.
    EXPECT_EQ(page->annotations(), first);

    // Appending to the same array gives a fresh list; so does a new array.
    CosArray annots = *document->cosDocument().getObject(20, 0).asArray();
    CosDictionary added;
    added.set("Subtype", CosName("Circle"));
    annots.push(added);
    // first is still held here, so the new list cannot land on its address and the comparison
    // means what it says.
    auto second = page->annotations();
    EXPECT_NE(second, first);
    ASSERT_EQ(second->size(), 3u);
    // The annotation wraps the dictionary that was added and not a copy, so later edits to that
    // dictionary reach it.
    EXPECT_EQ((*second)[2]->dictionary().identity(), added.identity());
    CosDictionary pageDictionary = page->dictionary();  // a handle: the edit is the page's
    pageDictionary.set("Annots", CosArray(std::vector<CosObject>{added}));
    EXPECT_EQ(page->annotations()->size(), 1u);
}

TEST(PdfAnnotation, CommonFields) {
    // Object 10 is well formed apart from the order of its corners. Object 11 has a value of the
    // wrong kind in each entry: three numbers for a rectangle, a real for the flags, a name for
    // /StateModel and a string for /RT. Each falls back on its own, and the annotation stays in
    // the list.
    auto document = withAnnots("[10 0 R 11 0 R 12 0 R]",
                               {{10, "<< /Subtype /Highlight /Rect [100 50 20 10] /F 4 /StateModel (Review) /RT /Group >>"},
                                {11, "<< /Rect [1 2 3] /F 2.0 /StateModel /Review /RT (R) >>"},
                                {12, "<< /Subtype /link /F 13 0 R >>"},
                                {13, "7"}});
    auto list = document->page(0)->annotations();
    ASSERT_EQ(list->size(), 3u);
    const PdfAnnotation& full = *(*list)[0];
    EXPECT_EQ(full.subtype(), "Highlight");
    // The corners are put in order: [100 50 20 10] has its larger values first, and the rectangle
    // runs from 20 10 to 100 50.
    EXPECT_EQ(full.rect(), PdfRect(20, 10, 100, 50));
    EXPECT_EQ(full.flags(), 4);
    EXPECT_EQ(full.stateModel(), u"Review");
    EXPECT_EQ(full.replyType(), "Group");
    const PdfAnnotation& odd = *(*list)[1];
    EXPECT_EQ(odd.subtype(), "");
    EXPECT_EQ(odd.rect(), PdfRect(0, 0, 0, 0));
    // The flags must be an integer: 2.0 is not rounded or converted but counts as no flags.
    EXPECT_EQ(odd.flags(), 0);
    EXPECT_EQ(odd.stateModel(), std::nullopt);
    EXPECT_EQ(odd.replyType(), std::nullopt);
    // The subtype comparison is exact: /link is no link.
    EXPECT_EQ(dynamic_cast<const PdfLinkAnnotation*>((*list)[2].get()), nullptr);
    // The entry is a reference to object 13, so it has to be resolved before its type is checked.
    EXPECT_EQ((*list)[2]->flags(), 7);
}

TEST(PdfAnnotation, LinkActions) {
    struct Row {
        const char* what;
        std::string link;
        std::string target;
    };
    // /Dest is read only when /A yields no action at all. A GoTo or URI action that lacks what it
    // needs yields none, whereas a Launch action is of a kind that is merely not interpreted: it
    // counts as an action and keeps /Dest out.
    const Row rows[] = {
        {"a GoTo whose page is not in the document falls back to /Dest",
         "/A << /S /GoTo /D [30 0 R /Fit] >> /Dest [5 0 R /XYZ 10 700 null]",
         "PdfDestination(2, XYZ, [10.0, 700.0, null])"},
        {"a Launch action is kept and /Dest is not read", "/A << /S /Launch /F (x.exe) >> /Dest [4 0 R]",
         "action Launch"},
        {"no /A: /Dest", "/Dest [4 0 R /FitH 500]", "PdfDestination(1, FitH, [500.0])"},
        {"a URI action without /URI falls back to /Dest", "/A << /S /URI >> /Dest [3 0 R]",
         "PdfDestination(0, Fit, [])"},
        {"neither gives anything", "/A 7 /Dest (nowhere)", "none"},
    };
    for (const Row& row : rows) {
        auto document =
            withAnnots("[10 0 R]", {{10, "<< /Subtype /Link /Rect [0 0 1 1] " + row.link + " >>"}, {30, "<< /Type /Page >>"}});
        auto list = document->page(0)->annotations();
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ(linkTarget(*(*list)[0]), row.target) << row.what;
    }
}

TEST(PdfAction, Kinds) {
    // In object 10, C3 A9 is a valid UTF-8 sequence and FF is not, so just the FF turns into the
    // replacement character EF BF BD. Object 11 names a filter that its bytes do not satisfy.
    auto document = withAnnots("[]", {{10, stream("", "app.alert(\"\xC3\xA9\xFF\");")},
                                      {11, stream("/Filter /FlateDecode", "not zlib")},
                                      {12, "(http://example.com/a)"}});
    struct Row {
        std::string action;
        std::string expected;  // kind and content, or "null"
    };
    // Three outcomes are kept apart. A URI, GoTo or Named action without a usable operand is null,
    // as is anything that is not a dictionary. A dictionary whose /S is absent or no name is an
    // unknown action with an empty type, which explains the trailing space. JavaScript is never
    // null here: a /JS of the wrong type gives an action without a script, and a stream that fails
    // to decode gives an unknown action that still names its type.
    const Row rows[] = {
        {"<< /S /URI /URI 12 0 R >>", "URI http://example.com/a"},
        {"<< /S /URI /URI /name >>", "null"},
        {"<< /S /GoTo /D [4 0 R /XYZ null null 0] >>", "GoTo PdfDestination(1, XYZ, [null, null, 0.0])"},
        {"<< /S /GoTo /D [] >>", "null"},
        {"<< /S /GoTo >>", "null"},
        {"<< /S /Named /N /NextPage >>", "Named NextPage"},
        {"<< /S /Named /N (NextPage) >>", "null"},
        {"<< /S /JavaScript /JS (app.beep\\(0\\)) >>", "JavaScript app.beep(0)"},
        // Bytes that are no UTF-8 become replacement characters, not a failure.
        {"<< /S /JavaScript /JS 10 0 R >>", "JavaScript app.alert(\"\xC3\xA9\xEF\xBF\xBD\");"},
        {"<< /S /JavaScript /JS 5 >>", "JavaScript (no script)"},
        // A script stream that cannot be decoded: the script is unknown.
        {"<< /S /JavaScript /JS 11 0 R >>", "unknown JavaScript"},
        {"<< /S /Launch /F (a.exe) /Next << /S /URI /URI (x) >> >>", "unknown Launch"},
        {"<< /URI (x) >>", "unknown "},
        {"<< /S (URI) /URI (x) >>", "unknown "},
        {"[/S /URI]", "null"},
        {"null", "null"},
    };
    for (const Row& row : rows) {
        // The action is parsed on its own, outside the document, and its references such as 12 0 R
        // are looked up in the document passed along.
        std::shared_ptr<const PdfAction> action = PdfAction::parse(*document, parse(row.action));
        // A null action fails each of the casts below, so this initial value is what remains for
        // it.
        std::string got = "null";
        if (auto uri = std::dynamic_pointer_cast<const PdfUriAction>(action)) {
            got = "URI " + text(uri->uri());
        } else if (auto go = std::dynamic_pointer_cast<const PdfGoToAction>(action)) {
            got = "GoTo " + go->destination().toString();
        } else if (auto named = std::dynamic_pointer_cast<const PdfNamedAction>(action)) {
            got = "Named " + named->name();
        } else if (auto js = std::dynamic_pointer_cast<const PdfJavaScriptAction>(action)) {
            got = "JavaScript " + (js->script() ? text(*js->script()) : "(no script)");
        } else if (auto unknown = std::dynamic_pointer_cast<const PdfUnknownAction>(action)) {
            got = "unknown " + unknown->type();
        }
        EXPECT_EQ(got, row.expected) << row.action;
    }
}

TEST(PdfAnnotation, BrokenScriptDoesNotCostThePageItsAnnotations) {
    // Objects 10 and 11 run the same undecodable script, one as a widget and one as a link. Object
    // 12 comes after them to show that the list is not cut short at the failure.
    auto document = withAnnots("[10 0 R 11 0 R 12 0 R]",
                               {{10, "<< /Subtype /Widget /FT /Btn /A << /S /JavaScript /JS 13 0 R >> >>"},
                                {11, "<< /Subtype /Link /A << /S /JavaScript /JS 13 0 R >> /Dest [4 0 R] >>"},
                                {12, "<< /Subtype /Text >>"},
                                {13, stream("/Filter /FlateDecode", "this is no zlib data")}});
    auto list = document->page(0)->annotations();
    ASSERT_EQ(list->size(), 3u);
    auto widget = std::dynamic_pointer_cast<const PdfWidgetAnnotation>((*list)[0]);
    ASSERT_TRUE(widget);
    ASSERT_TRUE(std::dynamic_pointer_cast<const PdfUnknownAction>(widget->action()));
    // The type is kept so that a caller can still tell what kind of action could not be read.
    EXPECT_EQ(widget->action()->type(), "JavaScript");
    // An unknown action is an action: /Dest is not consulted.
    EXPECT_EQ(linkTarget(*(*list)[1]), "action JavaScript");
}

TEST(PdfWidgetAnnotation, FieldNameAndTypeFromTheParentChain) {
    struct Row {
        const char* what;
        std::vector<Object> objects;  // the widget is object 10
        std::optional<std::string> fullName;
        std::optional<std::string> fieldType;
    };
    const Row rows[] = {
        {"names from the root field down",
         {{10, "<< /Subtype /Widget /T (street) /Parent 11 0 R >>"}, {11, "<< /T (address) /Parent 12 0 R >>"},
          {12, "<< /T (form) /FT /Tx >>"}},
         "form.address.street", "Tx"},
        {"the nearest /FT wins; a parent without /T adds nothing",
         {{10, "<< /Subtype /Widget /Parent 11 0 R >>"}, {11, "<< /T <FEFF00E9> /FT /Ch /Parent 12 0 R >>"},
          {12, "<< /Parent 13 0 R /FT /Tx >>"}, {13, "<< /T (top) >>"}},
         "top.\xC3\xA9", "Ch"},
        {"a loop ends at the first repeated dictionary",
         {{10, "<< /Subtype /Widget /T (a) /Parent 11 0 R >>"}, {11, "<< /T (b) /Parent 12 0 R >>"},
          {12, "<< /T (c) /Parent 11 0 R >>"}},
         "c.b.a", std::nullopt},
        {"no names at all", {{10, "<< /Subtype /Widget /T 5 /Parent [11 0 R] >>"}, {11, "<< /T (x) >>"}},
         std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto document = withAnnots("[10 0 R]", row.objects);
        auto widget = std::dynamic_pointer_cast<const PdfWidgetAnnotation>((*document->page(0)->annotations())[0]);
        ASSERT_TRUE(widget);
        EXPECT_EQ(widget->subtype(), "Widget");
        // The name is converted to UTF-8 for the comparison, but a missing name must stay distinct
        // from an empty one.
        EXPECT_EQ(widget->fullName() ? std::optional<std::string>(text(*widget->fullName())) : std::nullopt,
                  row.fullName);
        EXPECT_EQ(widget->fieldType(), row.fieldType);
        // No row has an /A entry, so the action is null and not an unknown one.
        EXPECT_EQ(widget->action(), nullptr);
    }
}

TEST(PdfAnnotation, NormalAppearance) {
    struct Row {
        std::string entries;
        std::int64_t stream;  // object number, or 0 for none
    };
    // With several states /AS has to choose: Off selects 31, and without /AS there is no answer. A
    // single state is taken when /AS is absent, but an /AS that names another state gives nothing,
    // even if only one exists. The chosen value must be a stream, /D does not stand in for a
    // missing /N, and a stream directly under /AP is not taken for the normal appearance.
    const Row rows[] = {
        {"/AP << /N 30 0 R >>", 30},
        {"/AP << /N << /On 30 0 R /Off 31 0 R >> >> /AS /Off", 31},
        {"/AP << /N << /On 30 0 R /Off 31 0 R >> >>", 0},
        {"/AP << /N << /On 30 0 R >> >>", 30},
        {"/AP << /N << /On 30 0 R >> >> /AS /Yes", 0},
        {"/AP << /N << /On 32 0 R >> >>", 0},
        {"/AP << /D 30 0 R >>", 0},
        {"/AP 30 0 R", 0},
    };
    for (const Row& row : rows) {
        auto document = withAnnots("[10 0 R]", {{10, "<< /Subtype /Widget " + row.entries + " >>"},
                                                {30, stream("", "on")},
                                                {31, stream("", "off")},
                                                {32, "<< /Not /AStream >>"}});
        std::optional<CosStream> appearance = (*document->page(0)->annotations())[0]->normalAppearance();
        if (row.stream == 0) {
            EXPECT_FALSE(appearance.has_value()) << row.entries;
        } else {
            ASSERT_TRUE(appearance.has_value()) << row.entries;
            // Identity shows that the document's own stream is returned and not a copy of it.
            EXPECT_EQ(appearance->identity(), modeltest::objectId(*document, row.stream)) << row.entries;
        }
    }
}

TEST(PdfDestination, ExplicitArrays) {
    auto document = withAnnots("[]", {{10, "2"}, {11, "[4 0 R /FitR 1 2.5 10 0 R /x]"}});
    struct Row {
        std::string destination;
        std::string expected;
    };
    // The second place is the view whatever it holds: the string (XYZ) is no name, so the view
    // becomes Fit, yet the 1 after it is still the first argument. Arguments are resolved one by
    // one, so 10 0 R becomes 2.0, and one that is no number becomes null without ending the list.
    // A page number has no upper limit, since 99 is kept in a document of three pages, but a
    // negative one is refused.
    const Row rows[] = {
        {"[3 /XYZ 10 700 null]", "PdfDestination(3, XYZ, [10.0, 700.0, null])"},
        {"[5 0 R]", "PdfDestination(2, Fit, [])"},
        {"[5 0 R (XYZ) 1]", "PdfDestination(2, Fit, [1.0])"},
        {"11 0 R", "PdfDestination(1, FitR, [1.0, 2.5, 2.0, null])"},
        {"<< /D [10 0 R /FitB] >>", "PdfDestination(2, FitB, [])"},  // an integer page is taken as it stands
        {"[99]", "PdfDestination(99, Fit, [])"},
        {"[-1 /Fit]", "null"},
        {"[1 0 R /Fit]", "null"},  // the catalog is no page
        {"[(page) /Fit]", "null"},
        {"[]", "null"},
        {"42", "null"},
    };
    for (const Row& row : rows) {
        std::optional<PdfDestination> parsed = PdfDestination::parse(*document, parse(row.destination));
        EXPECT_EQ(parsed ? parsed->toString() : "null", row.expected) << row.destination;
    }
}

TEST(PdfDestination, NamedDestinations) {
    // /Dests is looked at first, then the name tree; the tree has a node with a
    // bad key, a kid shared by two parents and a cycle back to its root.
    auto document = withAnnots(
        "[]",
        {{40, "<< /Kids [41 0 R 42 0 R 43 0 R] >>"},
         {41, "<< /Names [(alpha) [3 0 R /Fit] 7 [4 0 R] (shared) [5 0 R /FitH 1]] /Limits [(zzz) (zzz)] >>"},
         {42, "<< /Kids [40 0 R 41 0 R 44 0 R] >>"},
         {43, "<< /Names [<FEFF0067007200FC006E> << /D [4 0 R /FitV 3] >> (toname) /old (tostring) (alpha) (odd)] >>"},
         {44, "<< /Names [(deep) 45 0 R] >>"},
         {45, "<< /D 46 0 R >>"},
         {46, "[5 0 R /XYZ]"},
         {50, "<< /old [5 0 R] /name (alpha) /direct << /D [3 0 R] >> >>"}},
        "/Dests 50 0 R /Names << /Dests 40 0 R >>");
    struct Row {
        std::string destination;
        std::string expected;
    };
    // A destination may sit behind more than one step: (deep) leads to a reference, then a
    // dictionary, then the reference under its /D, and only then the array.
    const Row rows[] = {
        {"(alpha)", "PdfDestination(0, Fit, [])"},
        {"/alpha", "PdfDestination(0, Fit, [])"},  // a name not in /Dests is looked up in the tree
        {"(shared)", "PdfDestination(2, FitH, [1.0])"},
        {"(gr\xFCn)", "PdfDestination(1, FitV, [3.0])"},  // PDFDocEncoding finds the UTF-16 key
        {"(deep)", "PdfDestination(2, XYZ, [])"},
        {"/old", "PdfDestination(2, Fit, [])"},
        {"/name", "PdfDestination(0, Fit, [])"},  // a name mapping to a string is looked up again
        {"/direct", "PdfDestination(0, Fit, [])"},
        {"(toname)", "null"},  // a string mapping to a name is not looked up again
        {"(tostring)", "null"},  // nor a string mapping to a string
        {"(odd)", "null"},
        {"(missing)", "null"},
    };
    for (const Row& row : rows) {
        std::optional<PdfDestination> parsed = PdfDestination::parse(*document, parse(row.destination));
        EXPECT_EQ(parsed ? parsed->toString() : "null", row.expected) << row.destination;
    }
    // The document's index gives what a linear search of the tree gives.
    CosDictionary tree = *document->cosDocument().getObject(40, 0).asDictionary();
    // None of these names is a key of the catalog's /Dests dictionary, so the tree alone decides
    // both results.
    for (const char16_t* name : {u"alpha", u"shared", u"grün", u"deep", u"tostring", u"odd", u"missing"}) {
        // The tree leads back to its root, so the search has to remember the nodes it has visited.
        // The set is new for each name, because nodes marked during one search would be passed
        // over in the next.
        detail::IdentitySet visited;
        std::optional<CosObject> searched = PdfDestination::_searchNameTree(document->cosDocument(), tree, name, visited);
        std::optional<CosObject> looked = PdfDestination::_lookupNamed(*document, name);
        EXPECT_EQ(searched.has_value(), looked.has_value()) << text(name);
        // Whether both found something is checked above; the values can be compared only when they
        // did.
        if (searched && looked) {
            EXPECT_EQ(searched->toString(), looked->toString()) << text(name);
        }
    }
}

TEST(PdfDestination, NamedDestinationIndexFollowsAReplacedTree) {
    auto document = withAnnots("[]", {{40, "<< /Names [(a) [3 0 R]] >>"}}, "/Names << /Dests 40 0 R >>");
    // This first lookup matters: it builds the index that the edits below have to make out of
    // date.
    EXPECT_EQ(PdfDestination::parse(*document, parse("(a)"))->pageIndex(), 0);
    CosDictionary replaced;
    replaced.set("Names", parse("[(a) [4 0 R]]"));
    // Putting another dictionary under /Dests is noticed without any call, and the next lookup
    // gives page 1.
    document->cosDocument().resolve(document->catalog()["Names"]).asDictionary()->set("Dests", replaced);
    EXPECT_EQ(PdfDestination::parse(*document, parse("(a)"))->pageIndex(), 1);
    // An edit below the root needs the explicit call.
    replaced.set("Names", parse("[(a) [5 0 R]]"));
    // replaced is still the same dictionary under /Dests, so its index is kept and the answer
    // stays at page 1, although the tree now names object 5.
    EXPECT_EQ(PdfDestination::parse(*document, parse("(a)"))->pageIndex(), 1);
    // Only after this call is the edited tree read again, which gives page 2. Code that changes a
    // name tree in place has to make it.
    document->invalidateNamedDestinations();
    EXPECT_EQ(PdfDestination::parse(*document, parse("(a)"))->pageIndex(), 2);
}
