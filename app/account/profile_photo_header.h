#pragma once
// Checks of a profile photo's header before any decoder sees the bytes: the format
// by its signature, then a walk over the JPEG markers, the PNG chunks or the WebP
// RIFF chunks that validates structure and dimensions without decoding pixels.
// Failures are FormatErrors with fixed messages.

#include <QByteArrayView>
#include <cstdint>

namespace quorvel {

enum class PhotoFormat { jpeg, png, webp };

struct PhotoHeader {
    PhotoFormat format = PhotoFormat::jpeg;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

namespace photo_limits {
inline constexpr std::int64_t kMaxInputBytes = 20971520;
inline constexpr std::int64_t kMaxSide = 16384;
inline constexpr std::int64_t kMaxPixels = 64000000;
inline constexpr int kMaxOutputSide = 512;
inline constexpr std::int64_t kMaxOutputBytes = 2097152;
inline constexpr int kJpegQuality = 88;
}  // namespace photo_limits

// The dimension rule: 1..16384 a side and at most 64,000,000 pixels; otherwise the
// FormatError "Profile photo dimensions are too large.".
void checkPhotoDimensions(std::int64_t width, std::int64_t height);

// The recognised format and the header's dimensions; the FormatError of the first
// rule that fails.
PhotoHeader readPhotoHeader(QByteArrayView bytes);
PhotoHeader readJpegPhotoHeader(QByteArrayView bytes);
PhotoHeader readPngPhotoHeader(QByteArrayView bytes);
PhotoHeader readWebpPhotoHeader(QByteArrayView bytes);

// `tag` stands at `offset` (the bytes are long enough and equal).
bool isPhotoTag(QByteArrayView bytes, std::int64_t offset, const char* tag);

}  // namespace quorvel
