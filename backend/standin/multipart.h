#pragma once
// multipart/form-data bodies (uploads): the parts' names, file names, content types
// and bytes. Parts are views into the body; nothing is copied.

#include <QByteArray>
#include <QByteArrayView>
#include <optional>
#include <vector>

namespace standin {

struct MultipartPart {
    QByteArray name;
    QByteArray fileName;
    QByteArray contentType;
    QByteArrayView body;
};

// The boundary of a `multipart/form-data; boundary=...` content type (quoted or
// not); none for another type or an invalid boundary.
std::optional<QByteArray> multipartBoundary(QByteArrayView contentType);

// The parts of a body, or none when the body is malformed or holds more than
// `maxParts` parts or a part header block above 8 KiB.
std::optional<std::vector<MultipartPart>> parseMultipart(QByteArrayView body, QByteArrayView boundary,
                                                         int maxParts = 8);

}  // namespace standin
