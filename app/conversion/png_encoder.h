#pragma once
// PNG files of 8-bit images: grey, RGB or RGB with alpha, each row filtered with
// the filter whose output has the smallest sum of magnitudes (the usual heuristic),
// then deflated by libdeflate, which is several times faster than zlib at the same
// ratio. Used for page images, where encoding is most of the work.

#include <QByteArray>
#include <cstdint>
#include <functional>

class QImage;

namespace quorvel {

// `channels` is 1 (grey), 3 (RGB) or 4 (RGBA); `row(y, out)` fills the samples of
// row y (width × channels bytes). `level` is the deflate level, 1 to 9.
QByteArray encodePng(int width, int height, int channels, const std::function<void(int, std::uint8_t*)>& row,
                     int level = 6);

// Any image: grey images as grey, opaque ones as RGB, others as RGB with alpha.
QByteArray encodePng(const QImage& image);

}  // namespace quorvel
