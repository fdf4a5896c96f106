// Form fields and outlines of appended documents: fields join the target's form
// under names of their own and stay fillable; outline items follow the target's,
// pointing at the appended pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "../pdf_objects/test_pdf.h"
#include "../tools/probe_runner.h"
#include "pdf_editing/editor.h"
#include "pdf_editing/pages/page_importer.h"
#include "pdf_model/document.h"
#include "pdf_model/form.h"
#include "pdf_model/form_editor.h"
#include "pdf_model/outline.h"
#include "pdf_model/page.h"
#include "pdf_objects/builder.h"

using namespace pdf;

namespace {

std::unique_ptr<PdfDocument> open(const std::vector<testpdf::Object>& objects) {
    return PdfDocument::open(testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text));
}

std::string widget(const std::string& entries, std::int64_t page, int y) {
    return "<< /Type /Annot /Subtype /Widget /Rect [20 " + std::to_string(y) + " 220 " + std::to_string(y + 24) +
           "] /P " + std::to_string(page) + " 0 R /F 4 " + entries + " >>";
}

// One page with the text field N in Helvetica under the resource name F.
std::vector<testpdf::Object> targetForm() {
    return {
        {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [10 0 R] >>"},
        {5, "<< /Fields [10 0 R] /DR << /Font << /F 20 0 R >> >> /DA (/F 0 Tf 0 g) >>"},
        {10, widget("/FT /Tx /T (N) /DA (/F 12 Tf 0 g)", 3, 200)},
        {20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
    };
}

// Three pages: page 1 holds the field N with the kids a (its own /DA) and b (none:
// it inherits the form's), and a field without a name; page 2 another field
// without a name; page 3 nothing. Its F is Times; /CO lists a and a field that no
// page shows.
std::vector<testpdf::Object> sourceForm() {
    return {
        {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 6 0 R] /Count 3 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [11 0 R 12 0 R 13 0 R] >>"},
        {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [14 0 R] >>"},
        {5, "<< /Fields [10 0 R 13 0 R 14 0 R] /DR << /Font << /F 20 0 R /Z 21 0 R >> /ProcSet [/PDF] >> "
            "/DA (/F 10 Tf 0 0 1 rg) /Q 1 /NeedAppearances true /CO [11 0 R 30 0 R] >>"},
        {6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>"},
        {10, "<< /FT /Tx /T (N) /Kids [11 0 R 12 0 R] >>"},
        {11, widget("/T (a) /Parent 10 0 R /DA (/F 12 Tf 0 g)", 3, 200)},
        {12, widget("/T (b) /Parent 10 0 R", 3, 150)},
        {13, widget("/FT /Tx", 3, 100)},
        {14, widget("/FT /Tx /DA (/Z 9 Tf /GS0 gs)", 4, 200)},
        {20, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>"},
        {21, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>"},
        {30, "<< /FT /Tx /T (Elsewhere) >>"},
    };
}

std::string textOf(CosDocument& cos, const std::optional<CosObject>& value) {
    std::optional<CosString> string = cos.resolve(value).asString();
    return string ? std::string(string->bytes().begin(), string->bytes().end()) : "none";
}

std::vector<std::u16string> fieldNames(PdfDocument& document) {
    std::vector<std::u16string> names;
    const auto form = PdfAcroForm::of(document);
    for (const auto& field : form->fields()) names.push_back(field->fullName());
    return names;
}

PdfFormField& fieldNamed(PdfAcroForm& form, std::u16string_view name) {
    for (const auto& field : form.fields()) {
        if (field->fullName() == name) return *field;
    }
    throw std::runtime_error("no field " + toUtf8(name));
}

// The BaseFont that the first widget's normal appearance draws its text in.
std::string appearanceFont(CosDocument& cos, PdfFormField& field) {
    const CosDictionary widget = field.widgets().front();
    const auto ap = cos.resolve(widget["AP"]).asDictionary();
    const auto normal = cos.resolve((*ap)["N"]).asStream();
    const auto resources = cos.resolve(normal->dictionary()["Resources"]).asDictionary();
    const auto fonts = cos.resolve((*resources)["Font"]).asDictionary();
    std::string names;
    for (const auto& [name, font] : *fonts) {
        names += cos.resolve(cos.resolve(font).asDictionary().value()["BaseFont"]).toString();
    }
    return names;
}

}  // namespace

TEST(MergedForms, ImportedFieldsJoinUnderNamesOfTheirOwn) {
    auto target = open(targetForm());
    auto source = open(sourceForm());
    PdfEditor editor(*target);
    editor.appendPagesFrom(*source);
    auto merged = PdfDocument::open(editor.save());
    CosDocument& cos = merged->cosDocument();

    EXPECT_EQ(fieldNames(*merged),
              (std::vector<std::u16string>{u"N", u"N_2.a", u"N_2.b", u"Imported", u"Imported_2"}));
    const CosDictionary form = *cos.resolve(merged->catalog()["AcroForm"]).asDictionary();
    EXPECT_EQ(cos.resolve(form["NeedAppearances"]).toString(), "true");
    EXPECT_EQ(textOf(cos, form["DA"]), "/F 0 Tf 0 g");  // the target's own default stays

    // Resources: the target's F, the source's F as F_2, Z under its own name; a
    // category that is not a dictionary is not merged.
    const CosDictionary resources = *cos.resolve(form["DR"]).asDictionary();
    EXPECT_FALSE(resources.containsKey("ProcSet"));
    const CosDictionary fonts = *cos.resolve(resources["Font"]).asDictionary();
    std::vector<std::string> fontNames;
    for (const auto& [name, font] : fonts) {
        fontNames.push_back(std::string(name.name()) + "=" +
                            cos.resolve(cos.resolve(font).asDictionary().value()["BaseFont"]).toString());
    }
    EXPECT_EQ(fontNames, (std::vector<std::string>{"F=/Helvetica", "F_2=/Times-Roman", "Z=/Courier"}));

    // Default appearances select the merged names; the top field takes the source
    // form's defaults as its own.
    auto acroForm = PdfAcroForm::of(*merged);
    struct Expect {
        const char16_t* field;
        const char* own;  // the terminal field's own /DA
    };
    for (const Expect& e : {Expect{u"N", "/F 12 Tf 0 g"}, Expect{u"N_2.a", "/F_2 12 Tf\n0 g\n"},
                            Expect{u"N_2.b", "none"}, Expect{u"Imported", "/F_2 10 Tf\n0 0 1 rg\n"},
                            Expect{u"Imported_2", "/Z 9 Tf\n/GS0 gs\n"}}) {
        PdfFormField& field = fieldNamed(*acroForm, e.field);
        EXPECT_EQ(textOf(cos, field.dictionary()["DA"]), e.own) << toUtf8(e.field);
    }
    const CosDictionary top = *cos.resolve(fieldNamed(*acroForm, u"N_2.b").dictionary()["Parent"]).asDictionary();
    EXPECT_EQ(textOf(cos, top["DA"]), "/F_2 10 Tf\n0 0 1 rg\n");
    EXPECT_EQ(cos.resolve(top["Q"]).toString(), "1");
    EXPECT_FALSE(top.containsKey("Parent"));

    // The calculation order keeps the imported field it named; the one that no
    // page carried over is dropped.
    const CosArray order = *cos.resolve(form["CO"]).asArray();
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(cos.resolve(order[0]).identity(), fieldNamed(*acroForm, u"N_2.a").dictionary().identity());
}

TEST(MergedForms, FieldsOfBothFilesStayFillable) {
    auto target = open(targetForm());
    auto source = open(sourceForm());
    PdfEditor merger(*target);
    merger.appendPagesFrom(*source);
    auto merged = PdfDocument::open(merger.save());

    // Fill every field of the merged file, as the reader's form filling does.
    const std::vector<std::pair<std::u16string, std::u16string>> values = {
        {u"N", u"first"}, {u"N_2.a", u"second"}, {u"N_2.b", u"third"}, {u"Imported", u"fourth"},
        {u"Imported_2", u"fifth"}};
    PdfEditor editor(*merged);
    {
        auto form = PdfAcroForm::of(*merged);
        for (const auto& [name, value] : values) {
            PdfFormField& field = fieldNamed(*form, name);
            CosDictionary dictionary = field.dictionary();
            dictionary.set("V", CosString::fromText(value));
            editor.updater().markChanged(dictionary);
            PdfFormFilling::_regenerateVariableText(editor.formFilling(), field, value);
        }
    }
    const Bytes filled = editor.save();
    auto reopened = PdfDocument::open(filled);
    auto form = PdfAcroForm::of(*reopened);
    for (const auto& [name, value] : values) EXPECT_EQ(fieldNamed(*form, name).value(), value) << toUtf8(name);
    // Each file's fields draw in their own file's font.
    CosDocument& cos = reopened->cosDocument();
    EXPECT_EQ(appearanceFont(cos, fieldNamed(*form, u"N")), "/Helvetica");
    EXPECT_EQ(appearanceFont(cos, fieldNamed(*form, u"N_2.a")), "/Times-Roman");
    EXPECT_EQ(appearanceFont(cos, fieldNamed(*form, u"Imported_2")), "/Courier");

    // A peer reads the same fields from the filled file, and finds it sound.
    const std::string path = tempPath("merged-filled.pdf");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(filled.data()),
                                                static_cast<std::streamsize>(filled.size()));
    const ProbeRun check = runCommand("qpdf --check " + path + " 2>&1");
    EXPECT_EQ(check.exitCode, 0) << check.output;
    const ProbeRun json = runCommand("qpdf --json --json-key=acroform " + path);
    ASSERT_EQ(json.exitCode, 0);
    for (const auto& [name, value] : values) {
        EXPECT_NE(json.output.find("\"fullname\": \"" + toUtf8(name) + "\""), std::string::npos) << toUtf8(name);
        EXPECT_NE(json.output.find("\"value\": \"u:" + toUtf8(value) + "\""), std::string::npos) << toUtf8(value);
    }
}

TEST(MergedForms, OnlyFieldsOnImportedPagesComeAlong) {
    struct Case {
        const char* what;
        std::vector<std::int64_t> pages;
        std::vector<std::u16string> names;  // after the merge
        std::size_t calculationOrder;        // entries of /CO; none when no field came
    };
    for (const Case& c : {
             Case{"a page without widgets leaves the form as it was", {2}, {u"N"}, 0},
             Case{"the second page brings its field, and no /CO entry", {1}, {u"N", u"Imported"}, 0},
             Case{"the first page brings its fields and the one /CO entry", {0}, {u"N", u"N_2.a", u"N_2.b", u"Imported"}, 1},
         }) {
        auto target = open(targetForm());
        auto source = open(sourceForm());
        PdfEditor editor(*target);
        detail::PageImporter importer(
            *source, [&](const CosObject& value) { return editor.updater().addObject(value); }, true);
        std::vector<detail::Leaf> leaves = importer.importPages(c.pages);
        editor._mergeFormFields(importer);
        // Link the copied pages so that the model finds their widgets.
        CosDictionary pages = *target->cosDocument().resolve(target->catalog()["Pages"]).asDictionary();
        CosArray kids = *pages["Kids"]->asArray();
        for (const detail::Leaf& leaf : leaves) {
            CosDictionary page = leaf.dictionary;
            page.set("Parent", CosReference{2, 0});
            kids.push(leaf.reference);
        }
        pages.set("Count", CosInteger{static_cast<std::int64_t>(kids.size())});
        editor.updater().markChanged(pages);
        auto merged = PdfDocument::open(editor.save());
        EXPECT_EQ(fieldNames(*merged), c.names) << c.what;
        CosDocument& cos = merged->cosDocument();
        const CosDictionary form = *cos.resolve(merged->catalog()["AcroForm"]).asDictionary();
        const std::optional<CosArray> order = cos.resolve(form["CO"]).asArray();
        EXPECT_EQ(order ? order->size() : 0u, c.calculationOrder) << c.what;
        if (c.names.size() == 1) {
            EXPECT_FALSE(form.containsKey("NeedAppearances")) << c.what;
        }
    }
}

namespace {

// Two pages under an outline: X (closed) with three children pointing at the pages
// by array, by name and by a GoTo action; Y with a colour and a style; Z, whose
// /First is itself and whose /Next leads back to X.
std::vector<testpdf::Object> sourceOutline() {
    return {
        {1, "<< /Type /Catalog /Pages 2 0 R /Outlines 40 0 R /Names << /Dests << /Names [(named) [4 0 R /Fit]] >> >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>"},
        {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>"},
        {40, "<< /Type /Outlines /First 41 0 R /Last 43 0 R /Count 3 >>"},
        {41, "<< /Title (X) /Parent 40 0 R /Next 42 0 R /First 44 0 R /Last 46 0 R /Count -3 >>"},
        {42, "<< /Title (Y) /Parent 40 0 R /Prev 41 0 R /Next 43 0 R /C [1 0 0] /F 2 /Dest [4 0 R /XYZ 10 20 0] >>"},
        {43, "<< /Title (Z) /Parent 40 0 R /Prev 42 0 R /First 43 0 R /Next 41 0 R /SE 3 0 R >>"},
        {44, "<< /Title (X1) /Parent 41 0 R /Next 45 0 R /Dest [3 0 R /Fit] >>"},
        {45, "<< /Title (X2) /Parent 41 0 R /Next 46 0 R /Dest (named) >>"},
        {46, "<< /Title (X3) /Parent 41 0 R /A << /S /GoTo /D [4 0 R /FitH 50] >> >>"},
    };
}

std::vector<testpdf::Object> onePage(const std::string& catalogExtra, std::vector<testpdf::Object> more = {}) {
    std::vector<testpdf::Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>"},
    };
    objects.insert(objects.end(), more.begin(), more.end());
    return objects;
}

std::string destinationOf(const PdfOutlineItem& item) {
    return item.destination ? item.destination->toString() : "none";
}

}  // namespace

TEST(MergedOutlines, ImportedItemsFollowTheTargetsAndPointAtTheAppendedPages) {
    auto target = open(onePage("/Outlines 10 0 R", {{10, "<< /Type /Outlines /First 11 0 R /Last 11 0 R /Count 1 >>"},
                                                    {11, "<< /Title (T) /Parent 10 0 R /Dest [3 0 R /Fit] >>"}}));
    auto source = open(sourceOutline());
    PdfEditor editor(*target);
    editor.appendPagesFrom(*source);
    auto merged = PdfDocument::open(editor.save());
    const PdfOutline outline = PdfOutline::of(*merged);

    ASSERT_EQ(outline.items().size(), 4u);
    std::vector<std::u16string> titles;
    for (const PdfOutlineItem& item : outline.items()) titles.push_back(item.title.value_or(u"?"));
    EXPECT_EQ(titles, (std::vector<std::u16string>{u"T", u"X", u"Y", u"Z"}));
    EXPECT_EQ(destinationOf(outline.items()[0]), "PdfDestination(0, Fit, [])");

    const PdfOutlineItem& x = outline.items()[1];
    EXPECT_EQ(x.count, -3);  // arrives closed
    ASSERT_EQ(x.children.size(), 3u);
    EXPECT_EQ(destinationOf(x.children[0]), "PdfDestination(1, Fit, [])");
    EXPECT_EQ(destinationOf(x.children[1]), "PdfDestination(2, Fit, [])");  // by name, now explicit
    EXPECT_EQ(destinationOf(x.children[2]), "PdfDestination(2, FitH, [50.0])");

    const PdfOutlineItem& y = outline.items()[2];
    EXPECT_EQ(destinationOf(y), "PdfDestination(2, XYZ, [10.0, 20.0, 0.0])");
    EXPECT_EQ(y.flags, 2);
    EXPECT_EQ(y.color, (std::array<double, 3>{1, 0, 0}));
    EXPECT_FALSE(y.count);

    const PdfOutlineItem& z = outline.items()[3];
    EXPECT_TRUE(z.children.empty());  // its /First was itself
    CosDocument& cos = merged->cosDocument();
    const CosDictionary root = *cos.resolve(merged->catalog()["Outlines"]).asDictionary();
    EXPECT_EQ(root["Count"]->toString(), "4");
    // Only the entries an item needs come along.
    const CosDictionary zItem = *cos.resolve(root["Last"]).asDictionary();
    EXPECT_FALSE(zItem.containsKey("SE"));
    EXPECT_FALSE(zItem.containsKey("Next"));
}

TEST(MergedOutlines, ATargetWithoutOutlineGetsARootHoldingTheSourcesItems) {
    auto target = open(onePage(""));
    auto source = open(sourceOutline());
    PdfEditor editor(*target);
    editor.appendPagesFrom(*source);
    auto merged = PdfDocument::open(editor.save());
    CosDocument& cos = merged->cosDocument();
    ASSERT_TRUE(merged->catalog()["Outlines"]->isReference());
    const CosDictionary root = *cos.resolve(merged->catalog()["Outlines"]).asDictionary();
    EXPECT_EQ(root["Type"]->toString(), "/Outlines");
    EXPECT_EQ(root["Count"]->toString(), "3");  // X closed: its children stay hidden
    const PdfOutline outline = PdfOutline::of(*merged);
    ASSERT_EQ(outline.items().size(), 3u);
    EXPECT_EQ(outline.items()[0].title, u"X");
    // Every item links back to its parent.
    const CosDictionary first = *cos.resolve(root["First"]).asDictionary();
    EXPECT_EQ(first["Parent"]->toString(), merged->catalog()["Outlines"]->toString());
    const CosDictionary child = *cos.resolve(first["First"]).asDictionary();
    EXPECT_EQ(child["Parent"]->toString(), root["First"]->toString());

    const std::string path = tempPath("merged-outline.pdf");
    const Bytes bytes = editor.save();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const ProbeRun check = runCommand("qpdf --check " + path + " 2>&1");
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

TEST(MergedOutlines, ImportOfADeepOutlineUsesNoRecursion) {
    constexpr std::int64_t kDepth = 5000;
    std::vector<testpdf::Object> source = {
        {1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>"},
        {10, "<< /First 11 0 R >>"},
    };
    for (std::int64_t n = 11; n < 11 + kDepth; ++n) {
        source.push_back({n, "<< /Title (d) " + (n + 1 < 11 + kDepth ? "/First " + std::to_string(n + 1) + " 0 R" : std::string()) + " >>"});
    }
    auto target = open(onePage(""));
    auto sourceDocument = open(source);
    PdfEditor editor(*target);
    editor.appendPagesFrom(*sourceDocument);
    CosDocument& cos = target->cosDocument();
    const CosDictionary root = *cos.resolve(target->catalog()["Outlines"]).asDictionary();
    EXPECT_EQ(root["Count"]->toString(), std::to_string(kDepth));
}

namespace {

// One page with 5,000 widgets, all kids of the last field of a /Parent chain 5,000
// fields deep (a field of kDeepChain is object 100 + its level, 1 the top); the form
// lists the top, or nothing (the widgets' tree is then known only from the widgets).
constexpr std::int64_t kDeepChain = 5000;
constexpr std::int64_t kDeepWidgets = 5000;
constexpr std::int64_t kFirstWidget = 100 + kDeepChain + 1;

std::vector<testpdf::Object> widgetsUnderADeepChain(bool listed) {
    std::string annots;
    std::string widgetRefs;
    for (std::int64_t w = kFirstWidget; w < kFirstWidget + kDeepWidgets; ++w) widgetRefs += std::to_string(w) + " 0 R ";
    std::vector<testpdf::Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R " + std::string(listed ? "/AcroForm << /Fields [101 0 R] >>" : "") + " >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [" + widgetRefs + "] >>"},
    };
    for (std::int64_t level = 1; level <= kDeepChain; ++level) {
        const std::int64_t number = 100 + level;
        std::string body = "<< /FT /Tx /T (f" + std::to_string(level) + ")";
        if (level > 1) body += " /Parent " + std::to_string(number - 1) + " 0 R";
        body += " /Kids [" + (level < kDeepChain ? std::to_string(number + 1) + " 0 R" : widgetRefs) + "] >>";
        objects.push_back({number, body});
    }
    for (std::int64_t w = kFirstWidget; w < kFirstWidget + kDeepWidgets; ++w) {
        objects.push_back({w, "<< /Type /Annot /Subtype /Widget /Parent " + std::to_string(100 + kDeepChain) +
                                  " 0 R /Rect [0 0 10 10] /P 3 0 R >>"});
    }
    return objects;
}

}  // namespace

// Every widget walked the whole chain up afresh: widgets × depth, minutes for this
// file. The walks share what they saw, and a chain the form does not list is followed
// as deep as the form layer reads one (32 ancestors).
TEST(MergedForms, WidgetsUnderADeepParentChainMergeWhatTheFormReads) {
    struct Case {
        bool listed;
        // The level of the field that tops what comes along, and how many fields
        // and widgets come along.
        std::int64_t topLevel;
        std::size_t included;
    };
    for (const Case& c : {Case{true, 1, std::size_t(kDeepChain + kDeepWidgets)},
                          Case{false, kDeepChain - 31, std::size_t(32 + kDeepWidgets)}}) {
        SCOPED_TRACE(c.listed ? "listed in the form" : "known from the widgets");
        auto source = open(widgetsUnderADeepChain(c.listed));
        CosDocumentBuilder builder;
        detail::PageImporter importer(
            *source, [&](const CosObject& value) { return builder.add(value); }, true);
        importer.importPages({0});
        CosDocument& cos = source->cosDocument();
        ASSERT_EQ(importer._rootFields.size(), 1u);
        EXPECT_EQ(importer._rootFields[0].identity(), cos.getObject(100 + c.topLevel, 0).identity());
        EXPECT_EQ(importer._included.size(), c.included);
        if (c.topLevel > 1) {
            EXPECT_FALSE(importer._included.contains(cos.getObject(100 + c.topLevel - 1, 0)));
        }

        // Appended: the page and all its widgets, under one new field of the target
        // whose tree leads to them and to nothing above its top.
        auto target = open(onePage(""));
        PdfEditor editor(*target);
        editor.appendPagesFrom(*source);
        auto merged = PdfDocument::open(editor.save());
        ASSERT_EQ(merged->pageCount(), 2);
        CosDocument& out = merged->cosDocument();
        const auto form = out.resolve(merged->catalog()["AcroForm"]).asDictionary();
        ASSERT_TRUE(form);
        const auto fields = out.resolve((*form)["Fields"]).asArray();
        ASSERT_TRUE(fields);
        ASSERT_EQ(fields->size(), 1u);
        const CosDictionary top = *out.resolve((*fields)[0]).asDictionary();
        EXPECT_FALSE(top.containsKey("Parent"));
        const auto annots = out.resolve(merged->page(1)->dictionary()["Annots"]).asArray();
        ASSERT_TRUE(annots);
        ASSERT_EQ(annots->size(), std::size_t(kDeepWidgets));
        // Up from a widget: the chain kept, ending at the listed field.
        CosDictionary node = *out.resolve((*annots)[0]).asDictionary();
        std::int64_t levels = 0;
        while (std::optional<CosDictionary> parent = out.resolve(node["Parent"]).asDictionary()) {
            node = *parent;
            ++levels;
        }
        EXPECT_EQ(node.identity(), top.identity());
        EXPECT_EQ(levels, kDeepChain - c.topLevel + 1);
        // Down from the top, one kid a level, to the field whose kids are the widgets.
        node = top;
        for (std::int64_t level = c.topLevel; level < kDeepChain; ++level) {
            const auto kids = out.resolve(node["Kids"]).asArray();
            ASSERT_TRUE(kids && kids->size() == 1) << level;
            node = *out.resolve((*kids)[0]).asDictionary();
        }
        EXPECT_EQ(out.resolve(node["Kids"]).asArray()->size(), std::size_t(kDeepWidgets));
    }
}
