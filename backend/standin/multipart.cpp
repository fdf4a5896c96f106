/*
 * Finds the boundary in a content type, then cuts a form body at it in one forward pass. A caller
 * gets the boundary from multipartBoundary and passes it to parseMultipart, where a single offset
 * moves from a delimiter over the header block and the content to the next delimiter. Input that
 * does not fit yields nullopt instead of the parts read so far. The bodies returned point into the
 * caller's buffer, which must outlive them.
 */
#include "multipart.h"

namespace standin {

namespace {

constexpr qsizetype kMaxPartHeader = 8 * 1024;

QByteArray lower(QByteArrayView text) { return text.toByteArray().toLower(); }

// The value of `key` in a header's parameters ("form-data; name=\"file\"").
QByteArray parameter(QByteArrayView header, QByteArrayView key) {
    qsizetype at = 0;
    while (at < header.size()) {
        qsizetype semicolon = header.indexOf(';', at);
        if (semicolon < 0) semicolon = header.size();
        const QByteArrayView item = header.sliced(at, semicolon - at).trimmed();
        at = semicolon + 1;
        const qsizetype equals = item.indexOf('=');
        // An item without '=' gives -1 and one with no name gives 0. Both are passed over, which
        // also skips the leading "form-data" when a whole header value is given.
        if (equals <= 0) continue;
        // Just the header's side is lowered, so `key` must be passed in lower case.
        if (lower(item.first(equals).trimmed()) != key) continue;
        QByteArrayView value = item.sliced(equals + 1).trimmed();
        // The size check keeps a lone quote, which is both front and back, from being sliced to a
        // length of -1.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.sliced(1, value.size() - 2);
        return value.toByteArray();
    }
    return {};
}

}  // namespace

std::optional<QByteArray> multipartBoundary(QByteArrayView contentType) {
    const qsizetype semicolon = contentType.indexOf(';');
    const QByteArrayView type = (semicolon < 0 ? contentType : contentType.first(semicolon)).trimmed();
    if (lower(type) != "multipart/form-data") return std::nullopt;
    // Without a semicolon this slices at the very end, so the lookup finds nothing and the empty
    // result is refused below.
    const QByteArray boundary = parameter(contentType.sliced(semicolon < 0 ? contentType.size() : semicolon + 1), "boundary");
    if (boundary.isEmpty() || boundary.size() > 70) return std::nullopt;
    for (char c : boundary) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned they fail the second.
        if (c < 0x20 || c > 0x7e) return std::nullopt;
    }
    return boundary;
}

std::optional<std::vector<MultipartPart>> parseMultipart(QByteArrayView body, QByteArrayView boundary, int maxParts) {
    if (boundary.isEmpty()) return std::nullopt;
    const QByteArray delimiter = "--" + boundary.toByteArray();
    // The line break before a delimiter belongs to the delimiter, so it never ends up in a part's
    // content.
    const QByteArray separator = "\r\n" + delimiter;
    // The first delimiter opens the body, at its start or after a preamble line.
    qsizetype at;
    if (body.startsWith(delimiter)) {
        at = delimiter.size();
    } else {
        const qsizetype found = body.indexOf(separator);
        if (found < 0) return std::nullopt;
        at = found + separator.size();
    }
    std::vector<MultipartPart> parts;
    // At the top of each round `at` stands just behind a delimiter. With boundary "ab" a body that
    // opens with "--ab" starts at 4, and the headers begin at 6.
    for (;;) {
        const QByteArrayView rest = body.sliced(at);
        if (rest.startsWith("--")) return parts;  // the closing delimiter
        if (!rest.startsWith("\r\n")) return std::nullopt;
        at += 2;
        // Checked once another part is announced, so exactly `maxParts` parts followed by the
        // closing delimiter still pass.
        if (int(parts.size()) == maxParts) return std::nullopt;

        const qsizetype headerEnd = body.indexOf("\r\n\r\n", at);
        if (headerEnd < 0 || headerEnd - at > kMaxPartHeader) return std::nullopt;
        MultipartPart part;
        for (QByteArrayView headers = body.sliced(at, headerEnd - at); !headers.isEmpty();) {
            const qsizetype lineEnd = headers.indexOf("\r\n");
            const QByteArrayView line = lineEnd < 0 ? headers : headers.first(lineEnd);
            headers = lineEnd < 0 ? QByteArrayView() : headers.sliced(lineEnd + 2);
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) return std::nullopt;
            const QByteArray name = lower(line.first(colon).trimmed());
            const QByteArrayView value = line.sliced(colon + 1).trimmed();
            if (name == "content-disposition") {
                const qsizetype semicolon = value.indexOf(';');
                if (lower((semicolon < 0 ? value : value.first(semicolon)).trimmed()) != "form-data") return std::nullopt;
                part.name = parameter(value, "name");
                part.fileName = parameter(value, "filename");
            } else if (name == "content-type") {
                part.contentType = value.toByteArray();
            }
        }
        const qsizetype contentStart = headerEnd + 4;
        // The search starts right behind the blank line, so a separator found at once gives an
        // empty body.
        const qsizetype contentEnd = body.indexOf(separator, contentStart);
        if (contentEnd < 0) return std::nullopt;
        part.body = body.sliced(contentStart, contentEnd - contentStart);
        parts.push_back(std::move(part));
        at = contentEnd + separator.size();
    }
}

}  // namespace standin
