/*
 * Replaces one text element of a page and writes the result to a new file. The arguments become
 * one replacement record, checked first, then carried into a worker that edits and saves; the
 * awaited result is the output path.
 */
#include "app/pdf/pdf_text_editor.h"

#include <cmath>

#include "app/core/errors.h"
#include "app/pdf/markup_documents.h"
#include "app/pdf/pdf_failures.h"
#include "app/pdf/pdf_worker.h"
#include "pdf_editing/editor.h"
#include "pdf_model/content_elements.h"
#include "pdf_model/document.h"
#include "pdf_model/simple_font.h"

namespace quorvel {

QCoro::Task<QString> PdfTextEditor::replaceTextElement(ReplaceArguments arguments) const {
    const markup::TextReplacement replacement{arguments.pageIndex, arguments.elementIndex, arguments.originalText,
                                              arguments.newText,   arguments.font,         arguments.fontSize,
                                              arguments.bold};
    markup::checkTextReplacement(replacement);

    // Both records are captured by value, so the worker does not depend on this coroutine's frame.
    auto writing = inPdfWorker([arguments, replacement] {
        // Comes before the edit, so an occupied path costs no parsing.
        markup::refuseExistingOutput(arguments.outputPath);
        return markup::editIntoNewFile(
            arguments.sourcePath, arguments.outputPath,
            [&](pdf::PdfDocument& document, pdf::PdfEditor& editor) {
                markup::replaceTextElement(document, editor, replacement);
            },
            arguments.pageIndex);
    });
    co_return co_await writing;
}

}  // namespace quorvel
