// Removal of chosen text objects: the rest of the page stays where it was, forms
// are rewritten, and choices that would reach other content are refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../pdf_objects/test_pdf.h"
#include "pdf_editing/editor.h"
#include "pdf_editing/text/text_removal.h"
#include "pdf_model/document.h"
#include "pdf_model/page_text.h"

namespace pdf {
namespace {

const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

Bytes onePage(const std::string& content, const std::string& formContent) {
    const std::vector<testpdf::Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> "
            "/XObject << /Fm 6 0 R >> >> /Contents 4 0 R >>"},
        {4, testpdf::stream("", content)},
        {5, kHelvetica},
        {6, testpdf::stream("/Type /XObject /Subtype /Form /BBox [0 0 300 100] /Resources << /Font << /F1 5 0 R >> >>",
                            formContent)},
    };
    return testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text);
}

std::u32string textOf(const PdfPageText& text) {
    std::u32string out;
    for (const PdfPageChar& c : text.chars)
        if (!c.generated) out += c.unicode;
    return out;
}

// The origin of the first character that shows `unicode`.
PdfPoint originOf(const PdfPageText& text, char32_t unicode) {
    for (const PdfPageChar& c : text.chars)
        if (c.unicode == unicode && !c.generated) return c.origin;
    ADD_FAILURE() << "no character " << static_cast<unsigned>(unicode);
    return {0, 0};
}

TEST(TextRemoval, RemovedTextLeavesTheRestInPlace) {
    const Bytes bytes = onePage(
        "BT /F1 10 Tf 12 TL 72 700 Td 2 Tc [(Hel) -300 (lo)] TJ (Wide) Tj 1 4 (Quote) \" (Next) ' (Tail) Tj ET "
        "0 0 1 rg 10 10 50 50 re f q 1 0 0 1 100 100 cm /Fm Do Q",
        "BT /F1 9 Tf 0 0 Td (Inner) Tj (Kept) Tj ET 0 0 100 5 re f");
    auto document = PdfDocument::open(bytes);
    const PdfPageText before = PdfPageTextReader(*document).read(0);
    // Remove every text object that shows a letter of "HelloWideQuoteNext" and the
    // form's "Inner", keep "Tail" and "Kept".
    std::vector<std::int32_t> chosen;
    for (std::size_t i = 0; i < before.objects.size(); ++i) {
        const PdfPageObject& o = before.objects[i];
        if (o.kind != PdfPageObjectKind::text) continue;
        const char32_t first = before.chars[static_cast<std::size_t>(o.firstChar)].unicode;
        if (first != U'T' && first != U'K') chosen.push_back(static_cast<std::int32_t>(i));
    }
    ASSERT_EQ(chosen.size(), 5u);

    PdfEditor editor(*document);
    removePdfTextObjects(editor, before, chosen);
    auto changed = PdfDocument::open(editor.save());
    const PdfPageText after = PdfPageTextReader(*changed).read(0);
    EXPECT_EQ(textOf(after), U"TailKept");
    // Written back with six decimals, the moves land within a millionth of a point.
    for (char32_t kept : {U'T', U'K'}) {
        EXPECT_NEAR(originOf(after, kept).x, originOf(before, kept).x, 1e-5);
        EXPECT_NEAR(originOf(after, kept).y, originOf(before, kept).y, 1e-5);
    }
    // The paths and the form stay.
    int paths = 0, forms = 0;
    for (const PdfPageObject& o : after.objects) {
        paths += o.kind == PdfPageObjectKind::path;
        forms += o.kind == PdfPageObjectKind::form;
    }
    EXPECT_EQ(paths, 2);
    EXPECT_EQ(forms, 1);
}

TEST(TextRemoval, RefusesChoicesThatReachOtherContent) {
    const Bytes bytes = onePage("/Fm Do q 1 0 0 1 0 200 cm /Fm Do Q BT /F1 10 Tf (x) Tj ET", "BT /F1 9 Tf (In) Tj ET");
    auto document = PdfDocument::open(bytes);
    const PdfPageText text = PdfPageTextReader(*document).read(0);
    std::vector<std::int32_t> formTexts;
    std::int32_t path = -1;
    for (std::size_t i = 0; i < text.objects.size(); ++i) {
        if (text.objects[i].kind == PdfPageObjectKind::text && text.objects[i].container >= 0)
            formTexts.push_back(static_cast<std::int32_t>(i));
        if (text.objects[i].kind == PdfPageObjectKind::form) path = static_cast<std::int32_t>(i);
    }
    ASSERT_EQ(formTexts.size(), 2u);
    PdfEditor editor(*document);
    // The form is drawn twice: its text goes from both drawings or from neither.
    EXPECT_THROW(removePdfTextObjects(editor, text, {formTexts[0]}), std::invalid_argument);
    EXPECT_THROW(removePdfTextObjects(editor, text, {path}), std::invalid_argument);
    EXPECT_THROW(removePdfTextObjects(editor, text, {99}), std::invalid_argument);
    EXPECT_FALSE(editor.hasChanges());
    removePdfTextObjects(editor, text, allPdfTextObjects(text));
    auto changed = PdfDocument::open(editor.save());
    EXPECT_TRUE(PdfPageTextReader(*changed).read(0).chars.empty());
}

}  // namespace
}  // namespace pdf
