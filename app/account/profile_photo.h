#pragma once
// The profile photo a user chooses, made safe and small: the header is checked
// before any decoder runs, then the image is decoded, turned upright (EXIF
// orientation), reduced to at most 512 pixels on its longer side by area averaging,
// flattened onto white and encoded as a JPEG of quality 88 and at most 2 MiB.

#include <QByteArray>
#include <QCoroTask>

#include "app/account/profile_photo_header.h"

namespace quorvel {

// Synchronous and free of side effects (run it on a worker). FormatError with one
// of the fixed messages on any failure; a fault that is not a format error (decoder,
// encoder, memory) becomes "Invalid profile photo.".
QByteArray prepareProfilePhotoBytes(const QByteArray& bytes);

// The size of the photo made from an image of `width` × `height`: the longer side
// 512 at most, nothing enlarged, each side at least 1.
std::pair<std::int64_t, std::int64_t> profilePhotoSize(std::int64_t width, std::int64_t height);

// No photo change leaves state behind: completes with false and touches no file.
QCoro::Task<bool> discardInterruptedProfilePhoto();

}  // namespace quorvel
