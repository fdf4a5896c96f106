#include <cstdint>
#include <stdexcept>

#include "pdf_model/png.h"
#include "pdf_objects/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A lower pixel cap keeps each run fast; the decoder's paths are the same.
    pdf::PngLimits limits;
    limits.maxPixels = std::uint64_t{1} << 16;
    // Below what 2^16 pixels of 16-bit RGBA take, so that both caps are met.
    limits.maxDecodedBytes = std::uint64_t{1} << 18;
    try {
        pdf::PngImage image = pdf::PngImage::decode(pdf::ByteView(data, size), limits);
        (void)image;
    } catch (const std::invalid_argument&) {
    } catch (const pdf::CosDataException&) {
    }
    return 0;
}
