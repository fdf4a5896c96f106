#include "app/pdf/markup_documents.h"

#include "app/core/errors.h"
#include "app/core/new_file_write.h"
#include "app/pdf/pdf_failures.h"
#include "app/pdf/pdf_utility_operations.h"
#include "pdf_editing/editor.h"
#include "pdf_model/document.h"
#include "pdf_model/page.h"
#include "pdf_model/signature.h"

namespace quorvel::markup {

std::unique_ptr<pdf::PdfDocument> openDocument(std::shared_ptr<const pdf::Bytes> bytes) {
    return withAppFailures([&] {
        std::unique_ptr<pdf::PdfDocument> document = pdf::PdfDocument::open(std::move(bytes));
        // The page tree is walked here so that a damaged one fails as a damaged file.
        document->pageCount();
        return document;
    });
}

std::shared_ptr<pdf::PdfPage> pageAt(pdf::PdfDocument& document, int pageIndex) {
    const std::int64_t count = withAppFailures([&] { return document.pageCount(); });
    if (pageIndex < 0 || pageIndex >= count)
        throw RangeError(QStringLiteral("pageIndex"),
                         QStringLiteral("Not in inclusive range 0..%1").arg(count - 1), QString::number(pageIndex));
    return withAppFailures([&] { return document.page(pageIndex); });
}

void rejectSigned(pdf::PdfDocument& document) {
    const bool signed_ = withAppFailures([&] { return !pdf::PdfSignature::of(document).empty(); });
    if (signed_)
        throw UnsupportedError(QStringLiteral("Este PDF tiene una firma digital. Editarlo podría invalidarla."));
}

const QString kDestinationExists = QStringLiteral("El destino ya existe");
const QString kFontSizeOutOfRange = QStringLiteral("El tamaño de letra debe estar entre 6 y 72.");

void refuseExistingOutput(const QString& outputPath) { ensureNoEntryAt(outputPath, kDestinationExists); }

QString editIntoNewFile(const QString& sourcePath, const QString& outputPath,
                        const std::function<void(pdf::PdfDocument&, pdf::PdfEditor&)>& apply,
                        std::optional<int> pageFirst) {
    std::unique_ptr<pdf::PdfDocument> document = openDocument(PdfUtilityOperations::_read(sourcePath));
    if (pageFirst) pageAt(*document, *pageFirst);
    rejectSigned(*document);
    pdf::Bytes bytes = withAppFailures([&] {
        pdf::PdfEditor editor(*document);
        apply(*document, editor);
        return editor.save();
    });
    writeNewFile(outputPath, viewOf(bytes), kDestinationExists);
    return outputPath;
}

PdfPageFrame frameOf(const pdf::PdfPage& page) {
    const pdf::PdfRect crop = page.cropBox();
    return PdfPageFrame(crop.width(), crop.height(), page.rotation());
}

PdfPoint cropOrigin(const pdf::PdfPage& page) {
    const pdf::PdfRect crop = page.cropBox();
    return {crop.left(), crop.bottom()};
}

}  // namespace quorvel::markup
