// The reader services' source checks over arbitrary bytes: open with pages, both
// preflights, the page and signature checks and the page boxes the watermark
// reads. A damaged file may only fail with one of the application's failure
// kinds, which the user sees as a sentence; anything else escapes and crashes.
// The first byte picks the page index list of the page check; the file follows.

#include <cstdint>
#include <memory>

#include "app/core/errors.h"
#include "app/pdf/pdf_page_operations.h"
#include "app/pdf/pdf_utility_operations.h"
#include "pdf_model/document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int chosen = data[0] % 8 - 1;  // -1 (out of range) to 6
    auto bytes = std::make_shared<const pdf::Bytes>(data + 1, data + size);
    using quorvel::PdfPageOperations;
    using quorvel::PdfUtilityOperations;
    try {
        auto document = PdfPageOperations::_openWithPages(bytes);
        try {
            PdfPageOperations::_preflightExtraction(*document);
        } catch (const quorvel::AppError&) {
        }
        try {
            PdfPageOperations::_preflightImportedDocument(*document);
        } catch (const quorvel::AppError&) {
        }
        try {
            PdfUtilityOperations::_checkPages(*document, {0, chosen});
        } catch (const quorvel::AppError&) {
        }
        try {
            PdfUtilityOperations::_rejectSigned(*document);
        } catch (const quorvel::AppError&) {
        }
        PdfPageOperations::_checkPageCount(bytes, document->pageCount());
    } catch (const quorvel::AppError&) {
    }
    return 0;
}
