#include <QByteArray>
#include <algorithm>
#include <cstdint>

#include "app/conversion/pdf_to_docx_layout_converter.h"
#include "app/conversion/pdf_to_docx_steps.h"
#include "app/conversion/pdf_to_docx_text_lines.h"
#include "app/conversion/pdf_to_docx_text_removal.h"
#include "app/conversion/pdf_word_layout.h"
#include "app/core/errors.h"
#include "pdf_editing/editor.h"
#include "pdf_model/document.h"
#include "pdf_model/page_text.h"
#include "pdf_objects/exceptions.h"

// The input is a whole PDF file. Its first pages go through the Word layout's text
// lines and the checked removal of their text objects; the pages that pass are
// written as a DOCX package (without pictures), which must pass the package check.
// Refusals are the expected outcome of most inputs; a crash or a package the check
// refuses is a fault.

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pdf::PdfPageTextLimits limits;
    limits.maxObjects = 4000;
    limits.maxCharacters = kMaxDocxPageCharacters;
    std::vector<PdfWordLayoutPage> pages;
    try {
        auto document = pdf::PdfDocument::open(pdf::Bytes(data, data + size));
        const std::int64_t count = std::min<std::int64_t>(document->pageCount(), 4);
        for (std::int64_t index = 0; index < count; ++index) {
            try {
                const pdf::PdfRect box = document->page(index)->cropBox();
                pdf::PdfPageTextReader reader(*document, limits);
                const pdf::PdfPageText text = reader.read(index);
                docx_layout::PageTextLines lines = docx_layout::extractText(text, box.left(), box.bottom());
                pdf::PdfEditor editor(*document);
                docx_layout::removeTextObjects(editor, text,
                                               PdfWordLayoutRect{box.left(), box.bottom(), box.right(), box.top()});
                if (editor.hasChanges()) editor.save();
                pages.push_back(PdfWordLayoutPage{box.width(), box.height(), std::move(lines.texts), QByteArray(), {}});
            } catch (const AppError&) {
            } catch (const pdf::PdfPageContentException&) {
            } catch (const pdf::CosDataException&) {
            }
        }
    } catch (const pdf::CosDataException&) {
    }
    if (pages.empty()) return 0;
    QByteArray package;
    try {
        package = buildPdfWordLayoutDocx(pages);
    } catch (const FormatError&) {
        return 0;
    }
    pdf_to_docx::validateDocx(package);
    return 0;
}
