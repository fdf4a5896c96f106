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

namespace {

const QString kSameText = QStringLiteral("Escribí un texto nuevo diferente.");
const QString kOneLine = QStringLiteral("Editá una sola línea de texto a la vez.");
const QString kTextChanged = QStringLiteral("El texto cambió. Volvé a seleccionarlo en la página.");
const QString kNotRewritten = QStringLiteral(
    "No se pudo editar este texto en el PDF. Puede ser una imagen o usar una fuente que no admite los caracteres "
    "nuevos.");

pdf::PdfStandardFontFamily familyOf(PdfOverlayFont font) {
    switch (font) {
    case PdfOverlayFont::times: return pdf::PdfStandardFontFamily::serif;
    case PdfOverlayFont::courier: return pdf::PdfStandardFontFamily::mono;
    case PdfOverlayFont::helvetica: break;
    }
    return pdf::PdfStandardFontFamily::sans;
}

}  // namespace

QCoro::Task<QString> PdfTextEditor::replaceTextElement(ReplaceArguments arguments) const {
    const bool styled = arguments.font || arguments.fontSize || arguments.bold;
    if (arguments.originalText.trimmed().isEmpty() || arguments.newText.trimmed().isEmpty() ||
        (arguments.newText == arguments.originalText && !styled))
        throw ArgumentError(QStringLiteral("newText"), kSameText);
    if (arguments.originalText.contains(QLatin1Char('\n')) || arguments.newText.contains(QLatin1Char('\n')))
        throw ArgumentError(QStringLiteral("newText"), kOneLine);
    if (arguments.fontSize && (!std::isfinite(*arguments.fontSize) || *arguments.fontSize < 6 || *arguments.fontSize > 72))
        throw ArgumentError(QStringLiteral("fontSize"), markup::kFontSizeOutOfRange, QString::number(*arguments.fontSize));

    auto writing = inPdfWorker([arguments, styled] {
        markup::refuseExistingOutput(arguments.outputPath);
        return markup::editIntoNewFile(
            arguments.sourcePath, arguments.outputPath, [&](pdf::PdfDocument& document, pdf::PdfEditor& editor) {
                pdf::PdfPageElements elements = pdf::PdfPageElements::of(document, arguments.pageIndex);
                const std::u16string original = arguments.originalText.toStdU16String();
                const auto& list = elements.elements();
                // The file may have changed since the tap: the element must still be
                // that text, exactly.
                if (arguments.elementIndex < 0 || arguments.elementIndex >= static_cast<int>(list.size()))
                    throw StateError(kTextChanged);
                const pdf::PdfContentElement& element = list[static_cast<std::size_t>(arguments.elementIndex)];
                if (element.kind != pdf::PdfElementKind::text || element.text != original) throw StateError(kTextChanged);

                std::optional<pdf::PdfTextStyle> style;
                if (styled) {
                    style.emplace();
                    style->size = arguments.fontSize;
                    if (arguments.font) style->family = familyOf(*arguments.font);
                    style->bold = arguments.bold;
                }
                const std::int64_t rewritten =
                    editor.replaceElementText(elements, element, original, arguments.newText.toStdU16String(), style);
                if (rewritten != 1) throw StateError(kNotRewritten);
            },
            arguments.pageIndex);
    });
    co_return co_await writing;
}

}  // namespace quorvel
