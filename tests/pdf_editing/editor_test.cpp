// The editor's part that form appearance generation uses.
#include <gtest/gtest.h>

#include "../pdf_objects/test_pdf.h"
#include "pdf_editing/editor.h"
#include "pdf_model/document.h"
#include "pdf_model/simple_font.h"
#include "pdf_objects/serializer.h"

using namespace pdf;

TEST(PdfEditor, HelveticaResources) {
    const CosDictionary resources = PdfEditor::_helvetica("Helv");
    ASSERT_EQ(resources.size(), 1u);
    const auto font = resources["Helv"]->asDictionary();
    ASSERT_TRUE(font);
    std::vector<std::string> keys;
    for (const auto& [key, value] : *font) keys.emplace_back(key.name());
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Subtype", "BaseFont", "Encoding", "FirstChar", "LastChar",
                                               "Widths"}));
    const auto widths = (*font)["Widths"]->asArray();
    ASSERT_EQ(widths->size(), 224u);
    EXPECT_EQ((*widths)[0].asInteger(), 278);           // space
    EXPECT_EQ((*widths)[65 - 32].asInteger(), 667);     // A
    EXPECT_EQ((*widths)[255 - 32].asInteger(), 500);    // ydieresis
    EXPECT_EQ((*font)["BaseFont"]->toString(), "/Helvetica");
    EXPECT_NE(PdfEditor::_helvetica("Helv").identity(), resources.identity());  // a new dictionary each time
}

TEST(PdfEditor, SavesOneIncrementalUpdate) {
    auto objects = testpdf::minimalObjects();
    const Bytes original = testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text);
    auto document = PdfDocument::open(original);
    PdfEditor editor(*document);
    EXPECT_EQ(&editor.formFilling().document, document.get());
    EXPECT_EQ(&editor.formFilling().updater, &editor.updater());
    CosDictionary catalog = document->catalog();
    catalog.set("Lang", CosString(bytesOf("en")));
    editor.updater().markChanged(catalog);
    const Bytes saved = editor.save();
    ASSERT_GT(saved.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), saved.begin()));
    auto reopened = PdfDocument::open(saved);
    EXPECT_EQ(reopened->catalog()["Lang"]->toString(), "(en)");
}
