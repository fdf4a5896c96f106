// The JPEG codec: the header scan, then, for frames it accepts, the cheap test
// decode of every scan, the decoder, a halving resize and the encoder.
#include <cstdint>

#include "pdf_editing/optimizer/jpeg_codec.h"
#include "pdf_objects/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const pdf::ByteView bytes(data, size);
    const std::optional<pdf::JpegHeader> header = pdf::readJpegHeader(bytes);
    if (!header || (header->components != 1 && header->components != 3 && header->components != 4) ||
        header->width < 1 || header->height < 1 || header->width * header->height > (1 << 18))
        return 0;
    try {
        pdf::checkJpegDecodes(bytes, 1 << 18);
    } catch (const pdf::CosDataException&) {
    }
    try {
        const int channels = static_cast<int>(header->components);
        pdf::RasterImage image = pdf::decodeJpeg(bytes, header->width, header->height, channels, 1 << 18);
        image = pdf::resizeAreaAverage(image, (image.width + 1) / 2, (image.height + 1) / 2);
        (void)pdf::encodeJpeg(image, 50);
    } catch (const pdf::CosDataException&) {
    }
    return 0;
}
