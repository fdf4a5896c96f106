// The optimiser over a whole document, in both option sets: whatever it returns
// must open again with the same number of pages and be no larger than the input.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "pdf_editing/optimizer/compressor.h"
#include "pdf_model/document.h"
#include "pdf_objects/exceptions.h"

namespace {

void optimizeOnce(const pdf::Bytes& input, const pdf::PdfCompressionOptions& options) {
    std::int64_t pages = 0;
    pdf::PdfCompressionResult result;
    try {
        auto document = pdf::PdfDocument::open(input);
        pages = document->pageCount();
        if (pages == 0) return;
        result = pdf::PdfCompressor::optimize(*document, options);
    } catch (const pdf::CosDataException&) {
        return;
    } catch (const std::invalid_argument&) {
        return;  // encrypted or signed: refused
    }
    if (result.bytes.size() > input.size()) std::abort();
    auto reopened = pdf::PdfDocument::open(result.bytes);
    if (reopened->pageCount() != pages) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const pdf::Bytes input(data, data + size);
    optimizeOnce(input, pdf::PdfCompressionOptions::light());
    optimizeOnce(input, pdf::PdfCompressionOptions::strong());
    return 0;
}
