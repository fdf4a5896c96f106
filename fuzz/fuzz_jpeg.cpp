/*
 * Tries to build an embeddable image from the input as JPEG, treating both caught exception types
 * as ordinary refusals.
 */
#include <cstdint>
#include <stdexcept>

#include "pdf_model/image.h"
#include "pdf_objects/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        pdf::PdfEmbeddableImage image = pdf::PdfEmbeddableImage::jpeg(pdf::ByteView(data, size));
        (void)image;
    } catch (const std::invalid_argument&) {
    } catch (const pdf::CosDataException&) {
    }
    return 0;
}
