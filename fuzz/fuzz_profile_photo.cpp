// Profile photos: the header readers of JPEG, PNG and WebP run on every input, each
// reader also on its own; inputs whose header passes with a small frame go through
// the whole preparation (decode, orient, scale, flatten, encode). Only format
// errors may come out, and a prepared photo must itself pass the header check.

#include <cstdint>
#include <cstdlib>

#include "app/account/profile_photo.h"
#include "app/core/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    using Reader = quorvel::PhotoHeader (*)(QByteArrayView);
    for (Reader reader : {&quorvel::readJpegPhotoHeader, &quorvel::readPngPhotoHeader, &quorvel::readWebpPhotoHeader}) {
        try {
            const quorvel::PhotoHeader header = reader(bytes);
            if (header.width < 1 || header.height < 1 || header.width * header.height > 64000000) std::abort();
        } catch (const quorvel::FormatError&) {
        }
    }
    try {
        const quorvel::PhotoHeader header = quorvel::readPhotoHeader(bytes);
        if (header.width * header.height > 1000000) return 0;
        const QByteArray photo = quorvel::prepareProfilePhotoBytes(bytes);
        const quorvel::PhotoHeader out = quorvel::readPhotoHeader(photo);
        if (out.format != quorvel::PhotoFormat::jpeg || std::max(out.width, out.height) > 512) std::abort();
    } catch (const quorvel::FormatError&) {
    }
    return 0;
}
