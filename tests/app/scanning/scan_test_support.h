#pragma once
// What the scanning tests share: page images, framed outputs, and the PDF's pages.

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QPdfDocument>
#include <QSizeF>
#include <QTemporaryDir>
#include <vector>

namespace quorvel::testing {

inline QByteArray encodedImage(int width, int height, const char* format, QColor color = QColor(40, 90, 160)) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline QByteArray littleEndian32(quint32 value) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = char((value >> (8 * i)) & 0xFF);
    return out;
}

// The PNG signature and a valid header chunk of the given size, without pixel data:
// enough for the size to be read, never decoded.
inline QByteArray pngHeaderOnly(quint32 width, quint32 height, char bitDepth = 8) {
    const auto bigEndian = [](quint32 value) {
        QByteArray out(4, '\0');
        for (int i = 0; i < 4; ++i) out[i] = char((value >> (8 * (3 - i))) & 0xFF);
        return out;
    };
    QByteArray chunk =
        "IHDR" + bigEndian(width) + bigEndian(height) + QByteArray(1, bitDepth) + QByteArray("\x02\x00\x00\x00", 4);
    quint32 crc = 0xFFFFFFFFu;
    for (char c : chunk) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + bigEndian(13) + chunk + bigEndian(~crc);
}

// "WIA1" and one length-prefixed frame per image.
inline QByteArray framed(const std::vector<QByteArray>& images) {
    QByteArray out("WIA1");
    for (const QByteArray& image : images) out += littleEndian32(quint32(image.size())) + image;
    return out;
}

// The point sizes of the pages of a PDF, read by Qt PDF from a file.
inline std::vector<QSizeF> pdfPageSizes(const QByteArray& pdf) {
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(QStringLiteral("scan.pdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(pdf);
    file.close();
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None) return {};
    std::vector<QSizeF> sizes;
    for (int i = 0; i < document.pageCount(); ++i) sizes.push_back(document.pagePointSize(i));
    return sizes;
}

// The page size in points of an image of `pixels` at 150 pixels per inch.
inline QSizeF pointsAt150(QSize pixels) {
    return QSizeF(pixels.width() * 72.0 / 150, pixels.height() * 72.0 / 150);
}

}  // namespace quorvel::testing
