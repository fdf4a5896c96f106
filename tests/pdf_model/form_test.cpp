// The interactive form model: the field tree, widgets and their pages, orphan
// widgets, values, options, flags, signatures and the scripts of a field.
#include <gtest/gtest.h>

#include <typeindex>

#include "model_fixture.h"
#include "pdf_model/annotation.h"
#include "pdf_model/field_chains.h"
#include "pdf_model/form.h"
#include "pdf_model/form_scripts.h"
#include "pdf_model/signature.h"
#include "pdf_objects/exceptions.h"

using namespace pdf;
using modeltest::Object;
using modeltest::open;
using modeltest::text;

namespace {

// Pages 3, 4, 5, 6, 7 (indices 0 to 4); page k carries /Annots when the caller
// gives one. The AcroForm is object 9; objects from 10 up are the caller's.
std::unique_ptr<PdfDocument> formDocument(const std::string& acroForm, std::vector<Object> more,
                                          std::vector<std::string> annots = {}) {
    // Pads the list to one entry per page, so annots[i] below is valid however few the caller
    // gave. A caller passing one list fills page index 0 and leaves the other four without
    // annotations.
    annots.resize(5);
    std::vector<Object> objects{{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 9 0 R >>"},
                                {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] /Count 5 >>"},
                                {9, acroForm}};
    for (int i = 0; i < 5; ++i) {
        // An empty text leaves /Annots out altogether instead of writing an empty array.
        const std::string list = annots[i].empty() ? "" : " /Annots [" + annots[i] + "]";
        objects.push_back({3 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]" + list + " >>"});
    }
    for (Object& o : more) objects.push_back(std::move(o));
    return open(objects);
}

// Keeps the order of fields() and any duplicates, so comparing with an expected list also checks
// the order of collection and that no field appears twice.
std::vector<std::string> names(PdfAcroForm& form) {
    std::vector<std::string> out;
    for (const auto& field : form.fields()) out.push_back(text(field->fullName()));
    return out;
}

// Object numbers of a field's widgets.
std::vector<std::int64_t> widgetNumbers(PdfDocument& document, const PdfFormField& field) {
    std::vector<std::int64_t> out;
    for (const CosDictionary& widget : field.widgets()) {
        // widgets() gives dictionaries and not references, so the object number is looked up again
        // through the document. A dictionary without a reference shows up as -1 instead of
        // dropping out and shifting the later entries.
        auto reference = document.cosDocument().referenceTo(widget);
        out.push_back(reference ? reference->objectNumber : -1);
    }
    return out;
}

// Returns the first field of that name and throws when there is none, so a wrong name fails the
// test with a message. The reference is good only while the field object lives, so callers keep
// the form in a variable.
PdfFormField& fieldNamed(PdfAcroForm& form, std::string_view name) {
    for (const auto& field : form.fields())
        if (text(field->fullName()) == name) return *field;
    throw std::logic_error("no field " + std::string(name));
}

std::vector<std::string> texts(const std::vector<std::u16string>& values) {
    std::vector<std::string> out;
    for (const auto& v : values) out.push_back(text(v));
    return out;
}

}  // namespace

// The three catalogs have no /AcroForm, a number in its place, and a reference to an array. Each
// gives a null form, not an empty one, and the signature list must cope with that and come back
// empty.
TEST(PdfAcroForm, NoFormWithoutAnAcroFormDictionary) {
    for (const char* catalog : {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Catalog /Pages 2 0 R /AcroForm 5 >>",
                                "<< /Type /Catalog /Pages 2 0 R /AcroForm 9 0 R >>"}) {
        auto document = open({{1, catalog}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}, {9, "[1 2]"}});
        EXPECT_EQ(PdfAcroForm::of(*document), nullptr) << catalog;
        EXPECT_TRUE(PdfSignature::of(*document).empty()) << catalog;
    }
}

// A node with titled kids is a branch and no field itself; a node without them is a field, and its
// untitled kids are its widgets. Names are the titles from the root down, joined by dots.
TEST(PdfAcroForm, CollectsTerminalFieldsWithQualifiedNames) {
    struct Row {
        const char* what;
        std::string fields;
        std::vector<Object> objects;
        std::vector<std::string> names;
    };
    // The two rows with empty titles differ in what stands before them. Below a, an empty title
    // still adds its dot, so a, an empty title and z give a..z; at the top there is no text to
    // separate yet, so two empty titles and k give k. No row puts a widget on a page, so what is
    // collected comes from /Fields alone.
    const Row rows[] = {
        {"kids with /T are fields; a kid's kids without /T are widgets",
         "[10 0 R]",
         {{10, "<< /T (a) /Kids [11 0 R 12 0 R] >>"},
          {11, "<< /T (b) /Parent 10 0 R >>"},
          {12, "<< /T (c) /Parent 10 0 R /Kids [13 0 R 14 0 R] >>"},
          {13, "<< /Subtype /Widget /Parent 12 0 R >>"},
          {14, "<< /Subtype /Widget /Parent 12 0 R >>"}},
         {"a.b", "a.c"}},
        {"a node with both kinds of kids: only the titled kids count",
         "[10 0 R]",
         {{10, "<< /T (a) /Kids [11 0 R 12 0 R] >>"}, {11, "<< /T (b) >>"}, {12, "<< /Subtype /Widget >>"}},
         {"a.b"}},
        {"a root listed twice is collected once", "[10 0 R 10 0 R]", {{10, "<< /T (x) >>"}}, {"x"}},
        {"a field reached from two roots is collected once, under the first",
         "[10 0 R 11 0 R]",
         {{10, "<< /T (a) /Kids [12 0 R] >>"}, {11, "<< /T (b) /Kids [12 0 R] >>"}, {12, "<< /T (c) >>"}},
         {"a.c"}},
        {"an empty /T adds a dot; no /T keeps the prefix",
         "[10 0 R]",
         {{10, "<< /T (a) /Kids [11 0 R] >>"}, {11, "<< /T () /Kids [12 0 R] >>"}, {12, "<< /T (z) >>"}},
         {"a..z"}},
        {"a root without /T has an empty name", "[10 0 R]", {{10, "<< /FT /Tx >>"}}, {""}},
        {"empty /T at the top add no dot before the first text",
         "[10 0 R]",
         {{10, "<< /T () /Kids [11 0 R] >>"}, {11, "<< /T () /Kids [12 0 R] >>"}, {12, "<< /T (k) >>"}},
         {"k"}},
        {"a /Kids cycle ends at the repeated dictionary",
         "[10 0 R]",
         {{10, "<< /T (a) /Kids [11 0 R] >>"}, {11, "<< /T (b) /Kids [10 0 R 12 0 R] >>"}, {12, "<< /T (c) >>"}},
         {"a.b.c"}},
        {"non-dictionaries in /Fields and /Kids are skipped",
         "[1 (x) 10 0 R null]",
         {{10, "<< /T (a) /Kids [5 /N 11 0 R] >>"}, {11, "<< /T (b) >>"}},
         {"a.b"}},
        {"/Fields that is no array", "<< /T (a) >>", {}, {}},
        {"/Kids that is no array: a terminal field", "[10 0 R]", {{10, "<< /T (a) /Kids 7 >>"}}, {"a"}},
        {"names in UTF-16", "[10 0 R]", {{10, "<< /T <FEFF00E9> >>"}}, {"\xc3\xa9"}},
    };
    for (const Row& row : rows) {
        auto document = formDocument("<< /Fields " + row.fields + " >>", row.objects);
        auto form = PdfAcroForm::of(*document);
        ASSERT_NE(form, nullptr) << row.what;
        EXPECT_EQ(names(*form), row.names) << row.what;
        // Compares addresses: the second call must return the same list, since callers hold
        // references to its fields across calls.
        EXPECT_EQ(&form->fields(), &form->fields()) << "cached";
    }
}

TEST(PdfAcroForm, WidgetsOfAFieldAndTheirPages) {
    // Page object n has index n - 3, so /P 4 0 R means index 1. Object 99 does not exist, which
    // makes the /P of widget 14 useless, and widget 15 has none; both have to be found through the
    // /Annots of the pages.
    auto document = formDocument("<< /Fields [10 0 R] >>",
                                 {{10, "<< /T (a) /Kids [11 0 R 12 0 R] >>"},
                                  {11, "<< /T (b) /Parent 10 0 R /P 4 0 R >>"},
                                  {12, "<< /T (c) /Parent 10 0 R /Kids [13 0 R 14 0 R 15 0 R] >>"},
                                  {13, "<< /Subtype /Widget /Parent 12 0 R /P 6 0 R >>"},
                                  {14, "<< /Subtype /Widget /Parent 12 0 R /P 99 0 R >>"},
                                  {15, "<< /Subtype /Widget /Parent 12 0 R >>"}},
                                 {"", "14 0 R", "", "", "14 0 R 15 0 R"});
    auto form = PdfAcroForm::of(*document);
    PdfFormField& b = fieldNamed(*form, "a.b");
    PdfFormField& c = fieldNamed(*form, "a.c");
    // A field without /Kids is its own widget, even though this dictionary has no /Subtype.
    EXPECT_EQ(widgetNumbers(*document, b), (std::vector<std::int64_t>{11}));
    EXPECT_EQ(widgetNumbers(*document, c), (std::vector<std::int64_t>{13, 14, 15}));
    EXPECT_EQ(b.widgetPageIndex(0), 1);  // /P
    EXPECT_EQ(c.widgetPageIndex(0), 3);  // /P
    // Widget 14 is listed on the pages with index 1 and 4; the pages are searched from the front,
    // so 1 is the answer.
    EXPECT_EQ(c.widgetPageIndex(1), 1);  // /P is no page; the first page listing it
    EXPECT_EQ(c.widgetPageIndex(2), 4);
    // The field has three widgets, so 3 is one past the end. Both this and a negative index give
    // -1 and do not throw.
    EXPECT_EQ(c.widgetPageIndex(3), -1);
    EXPECT_EQ(c.widgetPageIndex(-1), -1);
    EXPECT_EQ(&c.widgets(), &c.widgets());
}

// A widget that a page lists but the field tree does not reach is matched by its full name. It
// joins a tree field of that name that lies on no page; otherwise it starts a new field, which
// later orphans of the same name join.
TEST(PdfAcroForm, OrphanWidgetsJoinTheFieldOfTheirName) {
    // Field x of the tree lies on no page; a page lists widget 20 named x.
    const std::vector<Object> objects{{10, "<< /T (x) /FT /Tx /V (tree) >>"},
                                      {20, "<< /Subtype /Widget /T (x) /V (widget) >>"},
                                      {21, "<< /Subtype /Widget /T (y) /V (y1) >>"},
                                      {22, "<< /Subtype /Widget /Parent 23 0 R /V (z1) >>"},
                                      {23, "<< /T (z) /Parent 24 0 R >>"},
                                      {24, "<< /T (p) /FT /Btn >>"},
                                      {25, "<< /Subtype /Widget /T (y) >>"},
                                      {26, "<< /Subtype /Widget >>"},
                                      {27, "<< /Subtype /Link /T (q) >>"}};
    auto document = formDocument("<< /Fields [10 0 R] >>", objects, {"20 0 R 21 0 R", "22 0 R 25 0 R 26 0 R 27 0 R"});
    auto form = PdfAcroForm::of(*document);
    // Tree fields come first, then the new ones in page order. Widget 26 has no name and makes no
    // field, and 27 is a link annotation, so its title does not count.
    EXPECT_EQ(names(*form), (std::vector<std::string>{"x", "y", "p.z"}));
    PdfFormField& x = fieldNamed(*form, "x");
    // The orphan takes the place of the field's own dictionary, object 10, which is on no page and
    // so is no longer among the widgets.
    EXPECT_EQ(widgetNumbers(*document, x), (std::vector<std::int64_t>{20}));
    EXPECT_EQ(text(*x.value()), "widget");  // the widget's own /V first
    EXPECT_EQ(x.widgetPageIndex(0), 0);

    PdfFormField& y = fieldNamed(*form, "y");
    EXPECT_EQ(widgetNumbers(*document, y), (std::vector<std::int64_t>{21, 25}));
    // A field made from orphans has no dictionary in the tree, so the first of its widgets stands
    // in for it, and the value is read from there.
    EXPECT_EQ(*document->cosDocument().referenceTo(y.dictionary()), (CosReference{21, 0}));
    EXPECT_EQ(text(*y.value()), "y1");
    PdfFormField& z = fieldNamed(*form, "p.z");
    // The type is found by walking from widget 22 over 23 to 24, which has /FT /Btn. The same walk
    // gives the name: 22 has no title, 23 adds z and 24 adds p.
    EXPECT_EQ(z.type(), PdfFieldType::checkBox);  // inherited from the widget's parents
    EXPECT_EQ(texts(z.values()), (std::vector<std::string>{"z1"}));
}

// One field with 300 kids listed 300 times in /Fields made 90,000 fields.
TEST(PdfAcroForm, AFieldIsListedOnceHoweverOftenItIsReached) {
    std::string kids;
    std::vector<Object> objects{{10, ""}};
    for (int i = 0; i < 300; ++i) {
        kids += std::to_string(100 + i) + " 0 R ";
        objects.push_back({100 + i, "<< /T (k" + std::to_string(i) + ") /Parent 10 0 R >>"});
    }
    // The field's body can be written only now, when the loop has gathered the references to all
    // its kids; until then its entry is a placeholder.
    objects[0].body = "<< /T (f) /Kids [" + kids + "] >>";
    std::string fields;
    for (int i = 0; i < 300; ++i) fields += "10 0 R ";
    auto document = formDocument("<< /Fields [" + fields + "] >>", objects);
    auto form = PdfAcroForm::of(*document);
    // Asserted before the last field is indexed. Its name, f.k299, also shows that the kids keep
    // their order.
    ASSERT_EQ(form->fields().size(), 300u);
    EXPECT_EQ(text(form->fields()[299]->fullName()), "f.k299");
}

// Orphans over one long /Parent chain took minutes: every widget walked the whole
// chain and built its name by inserting at the front.
TEST(PdfAcroForm, OrphanNamesAlongSharedAndCyclicParents) {
    std::vector<Object> objects;
    std::string annots;
    // A chain 200 <- 201 <- ... <- 399 of titles p0..p199, and an orphan below
    // every tenth link, named by the chain above it to the depth bound.
    for (int i = 0; i < 200; ++i) {
        // Object 200 + i points to 201 + i, so the chain climbs with the number and ends at 399,
        // the one without a /Parent.
        const std::string parent = i + 1 < 200 ? " /Parent " + std::to_string(201 + i) + " 0 R" : "";
        objects.push_back({200 + i, "<< /T (p" + std::to_string(i) + ")" + parent + " >>"});
    }
    for (int i = 0; i < 200; i += 10) {
        objects.push_back({500 + i, "<< /Subtype /Widget /T (w) /Parent " + std::to_string(200 + i) + " 0 R >>"});
        annots += std::to_string(500 + i) + " 0 R ";
    }
    // Two parents that name each other: each widget's walk ends where it
    // entered the cycle, so the two names differ.
    objects.push_back({42, "<< /T (m) /Parent 43 0 R >>"});
    objects.push_back({43, "<< /T (n) /Parent 42 0 R >>"});
    objects.push_back({40, "<< /Subtype /Widget /T (u) /Parent 42 0 R >>"});
    objects.push_back({41, "<< /Subtype /Widget /T (v) /Parent 43 0 R >>"});
    annots += "40 0 R 41 0 R ";
    // A cycle a -> b -> c -> a entered at a, then at c, then at a again by two
    // widgets without a title (one field of both); a walk from c passes a, whose
    // name (from a walk begun there) is no part of c's. Last, a widget on a cycle.
    objects.push_back({44, "<< /T (a) /Parent 45 0 R >>"});
    objects.push_back({45, "<< /T (b) /Parent 46 0 R >>"});
    objects.push_back({46, "<< /T (c) /Parent 44 0 R >>"});
    objects.push_back({47, "<< /Subtype /Widget /T (w1) /Parent 44 0 R >>"});
    objects.push_back({48, "<< /Subtype /Widget /T (w2) /Parent 46 0 R >>"});
    objects.push_back({49, "<< /Subtype /Widget /Parent 44 0 R >>"});
    objects.push_back({50, "<< /Subtype /Widget /Parent 44 0 R >>"});
    objects.push_back({51, "<< /Subtype /Widget /T (s) /Parent 52 0 R >>"});
    objects.push_back({52, "<< /T (t) /Parent 51 0 R >>"});
    annots += "47 0 R 48 0 R 49 0 R 50 0 R 51 0 R";
    // /Fields is empty, so every field below comes from an orphan widget on the first page.
    auto document = formDocument("<< /Fields [] >>", objects, {annots});
    auto form = PdfAcroForm::of(*document);
    const std::vector<std::string> got = names(*form);
    // Twenty widgets hang on the chain, two on the first cycle, and the last five make four fields
    // because 49 and 50 share a name: 20 + 2 + 4 = 26.
    ASSERT_EQ(got.size(), 26u);
    // Spells the expected name: at most kFieldTreeDepth titles above the widget, topmost first.
    // With a depth of 32, a start at 0 runs from p31 down to p0; a start at 190 would reach 221
    // and is cut to 199, the end of the chain.
    auto chainName = [](int from) {
        std::string name;
        const int top = std::min(from + static_cast<int>(detail::kFieldTreeDepth) - 1, 199);
        for (int k = top; k >= from; --k) name += "p" + std::to_string(k) + ".";
        return name + "w";
    };
    EXPECT_EQ(got[0], chainName(0));
    // Orphans were added for every tenth link, so entry 7 is the widget below p70.
    EXPECT_EQ(got[7], chainName(70));
    EXPECT_EQ(got[19], chainName(190));
    // From u the walk takes m, then n, and stops on meeting m again. From v it takes n and then m,
    // so the name depends on where the cycle was entered, and a name cached for one entry point
    // must not be reused for another.
    EXPECT_EQ(got[20], "n.m.u");
    EXPECT_EQ(got[21], "m.n.v");
    // For w1 the walk is a, b, c; for w2 it is c, a, b; each is written in reverse. The widget
    // titled s lies on a cycle itself, so the walk ends when t leads back to it, and its title is
    // used once.
    EXPECT_EQ(std::vector<std::string>(got.begin() + 22, got.end()),
              (std::vector<std::string>{"c.b.a.w1", "b.a.c.w2", "c.b.a", "t.s"}));
    EXPECT_EQ(widgetNumbers(*document, fieldNamed(*form, "c.b.a")), (std::vector<std::int64_t>{49, 50}));
}

// The counterpart of the orphan test above: here a page lists the field's own dictionary, so the
// field already has its place. Widget 20 of the same name neither joins it nor becomes a second
// field, and the value stays that of the tree.
TEST(PdfAcroForm, OrphansOfAFieldOnAPageAreIgnored) {
    auto document = formDocument("<< /Fields [10 0 R] >>",
                                 {{10, "<< /T (x) /FT /Tx /V (tree) >>"}, {20, "<< /Subtype /Widget /T (x) /V (w) >>"}},
                                 {"10 0 R", "20 0 R"});
    auto form = PdfAcroForm::of(*document);
    EXPECT_EQ(names(*form), (std::vector<std::string>{"x"}));
    EXPECT_EQ(widgetNumbers(*document, *form->fields()[0]), (std::vector<std::int64_t>{10}));
    EXPECT_EQ(text(*form->fields()[0]->value()), "tree");
}

// The two dictionaries are distinct, so they remain two fields despite the equal name. Neither
// lies on a page, and the orphan goes to both, not just to the first.
TEST(PdfAcroForm, TwoFieldsOfOneNameShareTheOrphans) {
    auto document = formDocument("<< /Fields [10 0 R 11 0 R] >>",
                                 {{10, "<< /T (x) >>"}, {11, "<< /T (x) >>"}, {20, "<< /Subtype /Widget /T (x) >>"}},
                                 {"20 0 R"});
    auto form = PdfAcroForm::of(*document);
    ASSERT_EQ(form->fields().size(), 2u);
    for (const auto& field : form->fields())
        EXPECT_EQ(widgetNumbers(*document, *field), (std::vector<std::int64_t>{20}));
}

TEST(PdfFormField, ValuesOptionsAndSelection) {
    // value holds what value() gives, where an absent value differs from an empty one; values
    // holds the strings of the whole entry.
    struct Row {
        const char* what;
        std::string field;
        std::optional<std::string> value;
        std::vector<std::string> values;
        std::vector<std::string> options;  // "export=display"
        std::vector<std::int64_t> selected;
    };
    // The indices in /I count only when they agree with the value. With /V (a) and /I [1], option
    // 1 is b, so the value is matched instead and gives 0. Where they do agree, bad and repeated
    // entries drop out and the rest is sorted: [1 1 0 7 (x)] gives 0, 1. In matching, a used
    // option is not taken again, so two values a take options 0 and 1, and z finds none.
    const Row rows[] = {
        {"a name value", "/V /Yes", "Yes", {"Yes"}, {}, {}},
        {"an array of strings", "/V [(a) 5 (b)]", "a", {"a", "b"}, {}, {}},
        {"an array starting with a non-string", "/V [5 (b)]", std::nullopt, {"b"}, {}, {}},
        {"options of every shape", "/Opt [(a) [(x) (y)] [(z)] 5 [(p) 6]]", std::nullopt, {}, {"a=a", "x=y"}, {}},
        {"/I agrees with the value", "/Opt [(a) (b) (c)] /V (b) /I [1]", "b", {"b"}, {"a=a", "b=b", "c=c"}, {1}},
        {"/I disagrees: values matched", "/Opt [(a) (b) (c)] /V (a) /I [1]", "a", {"a"}, {"a=a", "b=b", "c=c"}, {0}},
        {"/I out of range and duplicated", "/Opt [(a) (b)] /V [(b) (a)] /I [1 1 0 7 (x)]", "b", {"b", "a"},
         {"a=a", "b=b"}, {0, 1}},
        {"equal values take successive options", "/Opt [(a) (a) (b)] /V [(a) (a) (z)]", "a", {"a", "a", "z"},
         {"a=a", "a=a", "b=b"}, {0, 1}},
        {"/V by export value", "/Opt [[(1) (One)] [(2) (Two)]] /V (2)", "2", {"2"}, {"1=One", "2=Two"}, {1}},
        {"no /V", "", std::nullopt, {}, {}, {}},
    };
    for (const Row& row : rows) {
        auto document = formDocument("<< /Fields [10 0 R] >>", {{10, "<< /T (f) /FT /Ch " + row.field + " >>"}});
        auto form = PdfAcroForm::of(*document);
        PdfFormField& field = *form->fields()[0];
        const auto value = field.value();
        EXPECT_EQ(value ? std::optional<std::string>(text(*value)) : std::nullopt, row.value) << row.what;
        EXPECT_EQ(texts(field.values()), row.values) << row.what;
        std::vector<std::string> options;
        // Joins both parts of an option into one text, so a swap of export value and display text
        // would fail the comparison.
        for (const auto& o : field.options()) options.push_back(text(o.exportValue) + "=" + text(o.displayText));
        EXPECT_EQ(options, row.options) << row.what;
        EXPECT_EQ(field.selectedIndices(), row.selected) << row.what;
    }
}

// Checks how the type follows from /FT and the flags in /Ff, and that the other properties hold
// back where they do not apply.
TEST(PdfFormField, TypesFlagsAndLengths) {
    struct Row {
        std::string field;
        PdfFieldType type;
        std::optional<std::int64_t> maxLength;
        bool comb;
        bool password;
        std::int64_t topIndex;
    };
    // The flag numbers are sums of single bits: 16781312 is 16777216 + 4096, 16785408 adds 8192
    // and 17825792 adds 1048576. The comb bit counts only with a usable /MaxLen and without any of
    // these three. A length is cut to a whole number, 4.9 to 4, and is absent when zero or
    // negative, or when the field is no text field. For buttons, 98304 is 65536 + 32768, and the
    // push button bit wins over the radio bit.
    const Row rows[] = {
        {"/FT /Tx", PdfFieldType::text, {}, false, false, 0},
        {"/FT /Tx /MaxLen 4.9", PdfFieldType::text, 4, false, false, 0},
        {"/FT /Tx /MaxLen 0", PdfFieldType::text, {}, false, false, 0},
        {"/FT /Tx /MaxLen -3", PdfFieldType::text, {}, false, false, 0},
        {"/FT /Tx /Ff 16777216", PdfFieldType::text, {}, false, false, 0},
        {"/FT /Tx /Ff 16777216 /MaxLen 5", PdfFieldType::text, 5, true, false, 0},
        {"/FT /Tx /Ff 16781312 /MaxLen 5", PdfFieldType::text, 5, false, false, 0},  // and multiline
        {"/FT /Tx /Ff 16785408 /MaxLen 5", PdfFieldType::text, 5, false, true, 0},   // and password
        {"/FT /Tx /Ff 17825792 /MaxLen 5", PdfFieldType::text, 5, false, false, 0},  // and file select
        {"/FT /Ch /MaxLen 5", PdfFieldType::listBox, {}, false, false, 0},
        {"/FT /Ch /Ff 131072 /TI 3", PdfFieldType::comboBox, {}, false, false, 3},
        {"/FT /Ch /TI -2", PdfFieldType::listBox, {}, false, false, 0},
        {"/FT /Btn", PdfFieldType::checkBox, {}, false, false, 0},
        {"/FT /Btn /Ff 32768", PdfFieldType::radioGroup, {}, false, false, 0},
        {"/FT /Btn /Ff 98304", PdfFieldType::pushButton, {}, false, false, 0},
        {"/FT /Sig", PdfFieldType::signature, {}, false, false, 0},
        {"/FT /Xx", PdfFieldType::unknown, {}, false, false, 0},
        {"/FT (Tx)", PdfFieldType::unknown, {}, false, false, 0},
        {"", PdfFieldType::unknown, {}, false, false, 0},
        {"/FT /Tx /Ff 8192", PdfFieldType::text, {}, false, true, 0},
    };
    for (const Row& row : rows) {
        auto document = formDocument("<< /Fields [10 0 R] >>", {{10, "<< /T (f) " + row.field + " >>"}});
        auto form = PdfAcroForm::of(*document);
        PdfFormField& field = *form->fields()[0];
        EXPECT_EQ(field.type(), row.type) << row.field << " " << toString(field.type());
        EXPECT_EQ(field.maxLength(), row.maxLength) << row.field;
        EXPECT_EQ(field.isComb(), row.comb) << row.field;
        EXPECT_EQ(field.isPassword(), row.password) << row.field;
        EXPECT_EQ(field.topIndex(), row.topIndex) << row.field;
    }
    EXPECT_EQ(toString(PdfFieldType::radioGroup), "PdfFieldType.radioGroup");
}

// Attributes are looked up along /Parent, while names come from the walk down /Kids. The two can
// disagree: object 12 is a kid of 10 and so is named p.b, but its /Parent is 13, so it gets none
// of the attributes of 10.
TEST(PdfFormField, InheritanceAlongTheParentChain) {
    auto document = formDocument("<< /Fields [10 0 R] /DA (/Helv 0 Tf 0 g) >>",
                                 {{10, "<< /T (p) /FT /Tx /Ff 4096 /DA (/Cour 9 Tf) /MaxLen 8 /Kids [11 0 R 12 0 R] >>"},
                                  {11, "<< /T (a) /Parent 10 0 R /MaxLen (x) /DA null >>"},
                                  {12, "<< /T (b) /Parent 13 0 R /FT /Ch >>"},
                                  {13, "<< /Parent 12 0 R >>"}});
    auto form = PdfAcroForm::of(*document);
    PdfFormField& a = fieldNamed(*form, "p.a");
    EXPECT_EQ(a.type(), PdfFieldType::text);
    EXPECT_EQ(a.flags(), 4096);
    // The nearest entry decides even when its type is wrong; the lookup does not go on to search
    // for a number.
    EXPECT_EQ(a.maxLength(), std::nullopt);  // a string in the child hides the parent's 8
    EXPECT_EQ(text(*a.defaultAppearance()), "/Cour 9 Tf");  // null counts as absent
    PdfFormField& b = fieldNamed(*form, "p.b");
    EXPECT_EQ(b.type(), PdfFieldType::listBox);
    EXPECT_EQ(b.flags(), 0);  // the /Parent cycle ends the walk
    EXPECT_TRUE(b.inherited("DA").isNull());
    // The form's own /DA is the last resort, used after the whole parent chain has given nothing.
    EXPECT_EQ(text(*b.defaultAppearance()), "/Helv 0 Tf 0 g");
    EXPECT_EQ(text(*form->defaultAppearance()), "/Helv 0 Tf 0 g");
    // The form dictionary here gives no resources, and that is reported as absent, not as an empty
    // dictionary.
    EXPECT_EQ(form->defaultResources(), std::nullopt);
}

// The value is accepted as a string in exactly these lower case spellings and on a text field. A
// name object, another case, an unknown word or a choice field gives no alignment at all, not a
// default one.
TEST(PdfFormField, PrivateVerticalAlignmentKey) {
    struct Row {
        std::string entry;
        std::optional<PdfFormTextVerticalAlignment> alignment;
    };
    const Row rows[] = {
        {"/FT /Tx /QuenPdfTextVerticalAlignment (top)", PdfFormTextVerticalAlignment::top},
        {"/FT /Tx /QuenPdfTextVerticalAlignment (center)", PdfFormTextVerticalAlignment::center},
        {"/FT /Tx /QuenPdfTextVerticalAlignment (bottom)", PdfFormTextVerticalAlignment::bottom},
        {"/FT /Tx /QuenPdfTextVerticalAlignment /top", std::nullopt},
        {"/FT /Tx /QuenPdfTextVerticalAlignment (Top)", std::nullopt},
        {"/FT /Tx /QuenPdfTextVerticalAlignment (legacy)", std::nullopt},
        {"/FT /Ch /QuenPdfTextVerticalAlignment (top)", std::nullopt},
    };
    for (const Row& row : rows) {
        auto document = formDocument("<< /Fields [10 0 R] >>", {{10, "<< /T (f) " + row.entry + " >>"}});
        auto form = PdfAcroForm::of(*document);
        EXPECT_EQ(form->fields()[0]->textVerticalAlignment(), row.alignment) << row.entry;
    }
    // Never inherited: the parent's key does not count.
    auto document = formDocument("<< /Fields [10 0 R] >>",
                                 {{10, "<< /T (p) /FT /Tx /QuenPdfTextVerticalAlignment (top) /Kids [11 0 R] >>"},
                                  {11, "<< /T (c) /Parent 10 0 R >>"}});
    auto form = PdfAcroForm::of(*document);
    // The parent has a titled kid and so is no field itself; entry 0 is the child.
    EXPECT_EQ(form->fields()[0]->textVerticalAlignment(), std::nullopt);
    EXPECT_EQ(toString(PdfFormTextVerticalAlignment::center), "PdfFormTextVerticalAlignment.center");
}

// Gathers the state names from the normal appearance, /N, of every widget, leaving out /Off and
// repeats.
TEST(PdfFormField, OnStatesOfAllWidgets) {
    auto document = formDocument(
        "<< /Fields [10 0 R] >>",
        {{10, "<< /T (r) /FT /Btn /Ff 32768 /Kids [11 0 R 12 0 R 13 0 R] >>"},
         {11, "<< /Subtype /Widget /Parent 10 0 R /AP << /N << /Off 20 0 R /One 20 0 R >> /D << /X 1 >> >> >>"},
         {12, "<< /Subtype /Widget /Parent 10 0 R /AP 14 0 R >>"},
         {13, "<< /Subtype /Widget /Parent 10 0 R /AP << /N 20 0 R >> >>"},
         {14, "<< /N << /Two 20 0 R /One 20 0 R /Off 20 0 R >> >>"},
         {20, modeltest::stream("", "")}});
    auto form = PdfAcroForm::of(*document);
    // One comes from widget 11, and Two from widget 12, whose /AP is a reference to object 14. In
    // widget 13, /N is a stream and has no states to name, and the /X under /D does not count.
    // First seen and alphabetical order agree here, so the test does not tell them apart.
    EXPECT_EQ(form->fields()[0]->onStates(), (std::vector<std::string>{"One", "Two"}));
}

TEST(PdfAcroForm, XfaAndSignatures) {
    struct Row {
        std::string xfa;
        bool hasXfa;
    };
    // An array with entries or a stream counts as XFA; an empty array, a plain string or a missing
    // key does not.
    const Row rows[] = {{"[]", false}, {"[(template) 20 0 R]", true}, {"20 0 R", true}, {"(x)", false}, {"", false}};
    for (const Row& row : rows) {
        const std::string entry = row.xfa.empty() ? "" : " /XFA " + row.xfa;
        auto document = formDocument("<< /Fields []" + entry + " >>", {{20, modeltest::stream("", "<xdp/>")}});
        EXPECT_EQ(PdfAcroForm::of(*document)->hasXfa(), row.hasXfa) << row.xfa;
    }

    auto document = formDocument("<< /Fields [10 0 R 11 0 R 12 0 R 13 0 R] >>",
                                 {{10, "<< /T (signed) /FT /Sig /V 20 0 R >>"},
                                  {11, "<< /T (unsigned) /FT /Sig >>"},
                                  {12, "<< /T (odd) /FT /Sig /V (x) >>"},
                                  {13, "<< /T (p) /FT /Sig /V << /Type /Sig >> /Kids [14 0 R] >>"},
                                  {14, "<< /T (kid) /Parent 13 0 R >>"},
                                  {20, "<< /Type /Sig /Filter /Adobe.PPKLite >>"}});
    // Just the first field counts: its /V is a dictionary, while the second has none and the third
    // holds a string. The fourth is a branch because of its titled kid, so its own /V is not
    // looked at.
    EXPECT_EQ(PdfSignature::of(*document).size(), 1u);  // the kid's /V would be inherited: not counted
}

TEST(PdfAcroForm, DeepTreesAndParentChainsDoNotExhaustTheStack) {
    // A field tree 2,000 levels deep, and a field below a /Parent chain of 15,000
    // dictionaries that are no fields. Both are read to the depth bound: the tree
    // ends in a field 32 levels below its root, and the /FT at the chain's top is
    // past the bound.
    constexpr int kTreeDepth = 2000;
    constexpr int kChain = 15000;
    std::vector<Object> objects;
    for (int i = 0; i < kTreeDepth; ++i) {
        const int n = 10 + i;
        const std::string kids = i + 1 < kTreeDepth ? " /Kids [" + std::to_string(n + 1) + " 0 R]" : "";
        // The topmost node names object 9, the form dictionary, as its parent, so the walk upwards
        // meets a dictionary that is no field.
        objects.push_back({n, "<< /T (n) /Parent " + std::to_string(n == 10 ? 9 : n - 1) + " 0 R" + kids + " >>"});
    }
    const int chainStart = 10 + kTreeDepth;
    // This field is listed in /Fields next to the tree's root, so it is no orphan; the long walk
    // is needed just to look up its attributes.
    objects.push_back({chainStart, "<< /T (leaf) /Parent " + std::to_string(chainStart + 1) + " 0 R >>"});
    for (int i = 1; i <= kChain; ++i) {
        const int n = chainStart + i;
        objects.push_back({n, i < kChain ? "<< /Parent " + std::to_string(n + 1) + " 0 R >>" : "<< /FT /Tx >>"});
    }
    auto document =
        formDocument("<< /Fields [10 0 R " + std::to_string(chainStart) + " 0 R] >>", std::move(objects));
    auto form = PdfAcroForm::of(*document);
    // The tree gives one field although it goes on far below the bound: the node at the bound is
    // taken as a field, and its kids are left alone.
    ASSERT_EQ(form->fields().size(), 2u);
    // The name holds 33 titles of one letter, the root and 32 levels below it, with 32 dots
    // between them: 33 * 2 - 1 = 65 characters.
    EXPECT_EQ(form->fields()[0]->fullName().size(), (detail::kFieldTreeDepth + 1) * 2 - 1);
    EXPECT_TRUE(form->fields()[0]->inherited("FT").isNull());
    EXPECT_EQ(form->fields()[1]->type(), PdfFieldType::unknown);
}

// A field tree is read to 32 levels, the same from the top and from the bottom:
// a value 32 ancestors up is inherited and one 33 up is not; a name holds the
// titles of the field and its nearest 32 ancestors; kids 33 levels below a root
// are not read, and their widgets then are orphans named from below.
TEST(PdfAcroForm, FieldTreesAreReadToThirtyTwoLevels) {
    constexpr int kDepth = static_cast<int>(detail::kFieldTreeDepth);
    // For example, titles(0, 2) gives t2.t1.t0; the numbers fall from the top of the tree towards
    // the widget.
    auto titles = [](int from, int to) {  // "tTO. ... .tFROM", top first
        std::string name;
        for (int k = to; k >= from; --k) name += (name.empty() ? "t" : ".t") + std::to_string(k);
        return name;
    };
    struct Row {
        const char* what;
        int ancestors;  // of the widget, the topmost one giving /FT /Ch
        bool listed;    // the top is a root of /Fields, with /Kids down to the widget
        std::string name;
        PdfFieldType type;
    };
    // The last row has 33 ancestors. The walk down starts at t33 and ends 32 levels lower at t1,
    // which becomes a field and can still inherit from t33. Widget t0 is not reached and becomes
    // an orphan, whose walk upwards ends at t32. So two fields overlap in most of their names, and
    // the expected text joins them with a bar.
    const Row rows[] = {
        {"an orphan with 32 ancestors inherits from the top", kDepth, false, titles(0, kDepth),
         PdfFieldType::listBox},
        {"an orphan with 33 ancestors does not, and its name leaves the top out", kDepth + 1, false,
         titles(0, kDepth), PdfFieldType::unknown},
        {"a field 32 levels below its root is collected", kDepth, true, titles(0, kDepth), PdfFieldType::listBox},
        {"one 33 levels below is not: the level above ends the tree, and the widget is an orphan", kDepth + 1, true,
         titles(1, kDepth + 1) + "|" + titles(0, kDepth), PdfFieldType::listBox},
    };
    for (const Row& row : rows) {
        // Adds the row's description to any failure below, since those checks carry no message of
        // their own.
        SCOPED_TRACE(row.what);
        // Object 10 + k has the title tk; object 10 is the widget, 10 + ancestors the top.
        std::vector<Object> objects;
        for (int k = 0; k <= row.ancestors; ++k) {
            std::string entries = "/T (t" + std::to_string(k) + ")";
            if (k == 0) entries += " /Subtype /Widget";
            if (k < row.ancestors) entries += " /Parent " + std::to_string(11 + k) + " 0 R";
            if (k == row.ancestors) entries += " /FT /Ch";
            // Object 9 + k is the title one lower, k - 1, so the kids lead back down to the
            // widget, object 10. Rows that are not listed leave /Kids out and can be read from
            // below alone.
            if (row.listed && k > 0) entries += " /Kids [" + std::to_string(9 + k) + " 0 R]";
            objects.push_back({10 + k, "<< " + entries + " >>"});
        }
        const std::string fields = row.listed ? "[" + std::to_string(10 + row.ancestors) + " 0 R]" : "[]";
        auto document = formDocument("<< /Fields " + fields + " >>", objects, {"10 0 R"});
        auto form = PdfAcroForm::of(*document);
        std::string got;
        for (const std::string& name : names(*form)) got += (got.empty() ? "" : "|") + name;
        EXPECT_EQ(got, row.name);
        // Checks the first field alone. In the last row that is the tree's field, so the type of
        // the orphan after it is not covered here.
        EXPECT_EQ(form->fields().front()->type(), row.type);
        // The page's view of the widget reads the same chain.
        auto widget =
            std::dynamic_pointer_cast<const PdfWidgetAnnotation>((*document->page(0)->annotations())[0]);
        ASSERT_TRUE(widget);
        // The same name in all four rows: with 32 ancestors it is complete, and with 33 the
        // topmost title is left out. The annotation and the form have to use one bound, or a
        // widget would bear two names.
        EXPECT_EQ(text(*widget->fullName()), titles(0, kDepth));
        EXPECT_EQ(widget->fieldType(), row.ancestors <= kDepth ? std::optional<std::string>("Ch") : std::nullopt);
    }
}

// Thousands of widgets below one chain thousands of dictionaries deep cost a
// minute and a gigabyte, and their names were as long as the chain: every widget
// walked the whole chain and spelt all of it. The form, the pages' widgets and the
// signature check now read each widget to the depth bound, so what they make is
// bounded by the widgets' count, not by its product with the depth.
TEST(PdfAcroForm, WidgetsBelowADeepChainCostTheirCountNotTheirProductWithTheDepth) {
    constexpr int kWidgets = 600;
    constexpr int kDepth = 600;
    // The shape of bench/pdf_objects/crafted.py's deep-orphans: objects 10 (the
    // top, with /FT) to 10 + kDepth - 1 (the bottom), and titled widgets below the bottom.
    std::vector<Object> objects;
    for (int i = 0; i < kDepth; ++i) {
        // Here the numbers run the other way from the orphan name test: object 10 is the top, and
        // each later dictionary names the one before it as its parent.
        const std::string above = i ? " /Parent " + std::to_string(9 + i) + " 0 R" : " /FT /Tx /Ff 4096";
        objects.push_back({10 + i, "<< /T (d" + std::to_string(i) + ")" + above + " >>"});
    }
    std::string annots;
    for (int i = 0; i < kWidgets; ++i) {
        const int n = 10 + kDepth + i;
        // All widgets share one parent, object 609, the bottom of the chain, so each of them faces
        // the same 600 dictionaries above it.
        objects.push_back({n, "<< /Type /Annot /Subtype /Widget /T (w" + std::to_string(i) + ") /Parent " +
                                  std::to_string(9 + kDepth) + " 0 R /Rect [0 0 10 10] /V (v) >>"});
        annots += std::to_string(n) + " 0 R ";
    }
    auto document = formDocument("<< /Fields [] >>", std::move(objects), {annots});
    std::string above;  // the 32 nearest ancestors, top first
    // Runs from 568 to 599, the 32 titles nearest to the widgets.
    for (int i = kDepth - static_cast<int>(detail::kFieldTreeDepth); i < kDepth; ++i)
        above += "d" + std::to_string(i) + ".";

    auto form = PdfAcroForm::of(*document);
    ASSERT_EQ(form->fields().size(), static_cast<std::size_t>(kWidgets));
    std::size_t characters = 0;
    for (int i = 0; i < kWidgets; ++i) {
        const PdfFormField& field = *form->fields()[static_cast<std::size_t>(i)];
        // An assertion, so that a wrong name stops the test at the first widget instead of
        // printing up to 600 long messages.
        ASSERT_EQ(text(field.fullName()), above + "w" + std::to_string(i));
        EXPECT_EQ(field.type(), PdfFieldType::unknown);  // /FT is 600 levels up
        EXPECT_EQ(text(*field.value()), "v");
        characters += field.fullName().size();
    }
    // The work bound: every name holds at most 33 titles of at most 5 characters.
    EXPECT_LE(characters, static_cast<std::size_t>(kWidgets) * (detail::kFieldTreeDepth + 1) * 5);

    const auto list = document->page(0)->annotations();
    ASSERT_EQ(list->size(), static_cast<std::size_t>(kWidgets));
    for (int i = 0; i < kWidgets; ++i) {
        auto widget = std::dynamic_pointer_cast<const PdfWidgetAnnotation>((*list)[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(widget);
        ASSERT_EQ(text(*widget->fullName()), above + "w" + std::to_string(i));
        EXPECT_EQ(widget->fieldType(), std::nullopt);
    }
    // The signature check goes over the same widgets, so it must end as quickly; with no /FT
    // within the bound, none of them counts as a signature.
    EXPECT_TRUE(PdfSignature::of(*document).empty());
}

// References that lead only to each other never reach an object, and that is an error, unlike a
// cycle of dictionaries through /Kids or /Parent, which just ends the walk. It appears on the call
// to fields() and not when the form is opened, because the tree is read on first use.
TEST(PdfAcroForm, ReferenceCyclesFail) {
    auto document = formDocument("<< /Fields [10 0 R] >>", {{10, "<< /T 11 0 R >>"}, {11, "12 0 R"}, {12, "11 0 R"}});
    auto form = PdfAcroForm::of(*document);
    EXPECT_THROW(form->fields(), CosParseException);
}

// ---- scripts of a field -------------------------------------------------------------

namespace {
std::type_index kindOf(const PdfFieldScriptPtr& script) {
    // A field without a script for a trigger gives null here, so null maps to void, a type that no
    // script object can have, and a failed comparison is reported instead of crashing.
    if (!script) return std::type_index(typeid(void));
    const auto& object = *script;
    return std::type_index(typeid(object));
}
}  // namespace

// Covers where scripts are looked up: first in the field's /AA, then in those of its widgets,
// trigger by trigger. A missing entry gives null, while an entry that cannot be used gives an
// unsupported script, so callers can tell the two apart.
TEST(PdfFormFieldScripts, ReadsTheTriggersOfFieldAndWidgets) {
    auto document = formDocument(
        "<< /Fields [10 0 R 11 0 R 12 0 R] >>",
        {{10, "<< /T (plain) /FT /Tx >>"},
         {11, "<< /T (goto) /FT /Tx /AA << /K << /S /GoTo /D [3 0 R /Fit] >> >> >>"},
         {12, "<< /T (both) /FT /Tx /AA << /F 20 0 R >> /Kids [13 0 R 14 0 R] >>"},
         {13, "<< /Subtype /Widget /Parent 12 0 R /AA << /F << /S /JavaScript /JS (AFSpecial_Format\\(0\\)) >> >> >>"},
         {14, "<< /Subtype /Widget /Parent 12 0 R /AA << /C << /S /JavaScript /JS 21 0 R >> /V 5 >> >>"},
         {20, "<< /S /JavaScript /JS (AFNumber_Format\\(2, 0, 0, 0, '$', true\\);) >>"},
         {21, modeltest::stream("", "AFSimple_Calculate('SUM', ['a', 'b'])")}});
    auto form = PdfAcroForm::of(*document);

    auto plain = PdfFormFieldScripts::scripts(fieldNamed(*form, "plain"));
    // Without any actions the shared empty object comes back, not a new one with four null
    // members.
    EXPECT_EQ(plain, PdfFieldScripts::empty());

    auto go = PdfFormFieldScripts::scripts(fieldNamed(*form, "goto"));
    // The entry is a valid action, but of another kind than JavaScript, so it is kept as
    // unsupported instead of being treated as absent.
    EXPECT_EQ(kindOf(go->keystroke()), std::type_index(typeid(PdfUnsupportedFieldScript)));
    EXPECT_EQ(go->format(), nullptr);
    EXPECT_EQ(go->validate(), nullptr);
    EXPECT_EQ(go->calculate(), nullptr);

    PdfFormField& both = fieldNamed(*form, "both");
    auto scripts = PdfFormFieldScripts::scripts(both);
    EXPECT_EQ(kindOf(scripts->format()), std::type_index(typeid(PdfNumberFormatScript)));  // the field's wins
    // Comes from the second widget, whose /JS is a stream and not a string; both forms have to be
    // read.
    EXPECT_EQ(kindOf(scripts->calculate()), std::type_index(typeid(PdfSimpleCalculateScript)));
    EXPECT_EQ(kindOf(scripts->validate()), std::type_index(typeid(PdfUnsupportedFieldScript)));  // not an action
    EXPECT_EQ(scripts->keystroke(), nullptr);
    EXPECT_EQ(PdfFormFieldScripts::scripts(both), scripts);  // read once per field object
    // Shows that the field's number format is applied and not the first widget's AFSpecial_Format,
    // which would give no currency text.
    EXPECT_EQ(PdfFormFieldScripts::displayFor(both, u"1234.5"), PdfFieldDisplay(u"$1,234.50"));

    // A new form reads the scripts anew.
    auto again = PdfAcroForm::of(*document);
    // The scripts are kept per field object, not per dictionary or document. The first form and
    // its scripts are still alive here, so the new object cannot happen to have the same address.
    EXPECT_NE(PdfFormFieldScripts::scripts(fieldNamed(*again, "both")), scripts);
}
