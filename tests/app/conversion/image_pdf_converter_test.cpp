// Pages to a ZIP of images and images to a PDF: the archive written, page sizes,
// limits, orientation, colour spaces and the failures, on files made here.

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPdfDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include "app/conversion/image_pdf_converter.h"
#include "app/conversion/png_encoder.h"
#include "app/conversion/stored_zip_writer.h"
#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "pdf_editing/optimizer/jpeg_codec.h"
#include "tests/app/pdf/pdf_fixtures.h"
#include "tests/app/test_support.h"

// Qt PDF 6.4 does not free its loader's state when a document fails to load (the
// damaged sources here); the leak checker is told so and stays on for the rest.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6Pdf.so\n";
}

namespace quorvel {
namespace {

using namespace Qt::Literals::StringLiterals;
using testing::runTask;

struct ZipEntry {
    QString name;
    QByteArray data;
    int method = -1;
    zip_uint32_t mode = 0;
};

std::vector<ZipEntry> readZip(const QString& path) {
    std::vector<ZipEntry> entries;
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(archive, nullptr) << "libzip error " << error;
    if (archive == nullptr) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        ZipEntry entry;
        entry.name = QString::fromUtf8(stat.name);
        entry.method = stat.comp_method;
        entry.data.resize(qsizetype(stat.size));
        zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        EXPECT_EQ(zip_fread(file, entry.data.data(), stat.size), zip_int64_t(stat.size));  // checks the CRC too
        zip_fclose(file);
        zip_uint8_t system = 0;
        zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &system, &entry.mode);
        entries.push_back(entry);
    }
    zip_close(archive);
    return entries;
}

QString writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

TEST(StoredZip, WritesStoredEntriesThatReadersAccept) {
    QTemporaryDir dir;
    for (const bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "ZIP64" : "classic");
        const QString path = dir.filePath(zip64 ? u"big.zip"_qs : u"small.zip"_qs);
        {
            auto out = localFileSystem()->createFile(path);
            // Lowered limits give the ZIP64 records of a huge archive to a small one.
            StoredZipWriter zip(*out, zip64 ? StoredZipWriter::Limits{40, 2} : StoredZipWriter::Limits{});
            for (int i = 0; i < 4; ++i)
                zip.add("pagina-00" + QByteArray::number(i + 1) + ".png", QByteArray(50 * i, char('a' + i)), 1700000000);
            zip.finish();
            out->close();
        }
        const std::vector<ZipEntry> entries = readZip(path);
        ASSERT_EQ(entries.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(entries[std::size_t(i)].name, u"pagina-00%1.png"_qs.arg(i + 1));
            EXPECT_EQ(entries[std::size_t(i)].data, QByteArray(50 * i, char('a' + i)));
            EXPECT_EQ(entries[std::size_t(i)].method, ZIP_CM_STORE);
            EXPECT_EQ(entries[std::size_t(i)].mode >> 16, 0100644u);
        }
        EXPECT_EQ(testing::readAll(path).contains(QByteArray("PK\x06\x06", 4)), zip64);
        // A second reader, with its own checks of the ZIP64 records.
        QProcess python;
        python.start(u"python3"_qs, {u"-c"_qs, u"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                              "assert z.testzip() is None; print(len(z.namelist()))"_qs, path});
        ASSERT_TRUE(python.waitForFinished(30000));
        EXPECT_EQ(python.readAllStandardOutput().trimmed(), "4") << python.readAllStandardError().toStdString();
    }
}

TEST(PngEncoder, ImagesReadBackExactly) {
    QImage rgba(37, 23, QImage::Format_RGBA8888);
    QImage rgb(37, 23, QImage::Format_RGB888);
    QImage grey(37, 23, QImage::Format_Grayscale8);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            const int v = (x * 7 + y * 13) % 256;
            rgba.setPixelColor(x, y, QColor(v, 255 - v, (v * 3) % 256, (x * 11) % 256));
            rgb.setPixelColor(x, y, QColor(v, (y * 9) % 256, 255 - v));
            grey.setPixelColor(x, y, QColor(v, v, v));
        }
    for (const QImage& image : {rgba, rgb, grey}) {
        const QImage back = QImage::fromData(encodePng(image), "PNG");
        ASSERT_FALSE(back.isNull());
        EXPECT_EQ(back.convertToFormat(QImage::Format_RGBA8888), image.convertToFormat(QImage::Format_RGBA8888));
    }
}

class PagesToImages : public ::testing::Test {
protected:
    QString pdf(const QString& name, const testing::SmallPdf& fixture) {
        return testing::writeFixture(dir.filePath(name), testing::makePdf(fixture));
    }
    QString convert(const QString& source, const QString& output, PdfRasterFormat format = PdfRasterFormat::png,
                    double scale = 2) {
        return runTask(converter.pdfToImagesZip({source, output, format, scale}));
    }
    template <typename Failure>
    QString failure(const QString& source, const QString& output, double scale = 2) {
        try {
            convert(source, output, PdfRasterFormat::png, scale);
        } catch (const Failure& e) {
            return e.message();
        }
        return u"no failure"_qs;
    }
    QTemporaryDir dir;
    const ImagePdfConverter converter{};
};

TEST_F(PagesToImages, OneImagePerPageNamedInOrderAtTheScaledSize) {
    // Letter, turned letter and A4: the turned page is as wide as it is displayed.
    const QString source = pdf(u"paginas.pdf"_qs, testing::pdfWithPages(3).box("[0 0 595.28 841.89]"));
    const std::vector<ZipEntry> entries = readZip(convert(source, dir.filePath(u"out/paginas.zip"_qs)));
    ASSERT_EQ(entries.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[std::size_t(i)].name, u"pagina-00%1.png"_qs.arg(i + 1));
        EXPECT_EQ(entries[std::size_t(i)].method, ZIP_CM_STORE);
        const QImage image = QImage::fromData(entries[std::size_t(i)].data, "PNG");
        EXPECT_EQ(image.size(), QSize(1191, 1684));  // A4 at scale 2, halves rounded up
        EXPECT_FALSE(image.hasAlphaChannel());
        EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::white));  // on white, not transparent
    }
    EXPECT_EQ(testing::entriesOf(dir.filePath(u"out"_qs)), QStringList{u"paginas.zip"_qs});

    const QString turned = pdf(u"girada.pdf"_qs, testing::pdfWithPages(1).page("/Rotate 90"));
    const std::vector<ZipEntry> jpeg = readZip(convert(turned, dir.filePath(u"girada.zip"_qs), PdfRasterFormat::jpeg));
    ASSERT_EQ(jpeg.size(), 1u);
    EXPECT_EQ(jpeg[0].name, u"pagina-001.jpg"_qs);
    EXPECT_TRUE(jpeg[0].data.startsWith("\xFF\xD8\xFF"));
    EXPECT_EQ(QImage::fromData(jpeg[0].data, "JPEG").size(), QSize(1584, 1224));
}

TEST_F(PagesToImages, NumbersArePaddedToThePageCount) {
    // 1000 tiny pages at a tiny scale: each is still one pixel at least.
    const QString source = pdf(u"mil.pdf"_qs, testing::pdfWithPages(1000).box("[0 0 10 10]"));
    const std::vector<ZipEntry> entries = readZip(convert(source, dir.filePath(u"mil.zip"_qs), PdfRasterFormat::png, 0.01));
    ASSERT_EQ(entries.size(), 1000u);
    EXPECT_EQ(entries.front().name, u"pagina-0001.png"_qs);
    EXPECT_EQ(entries.back().name, u"pagina-1000.png"_qs);
    EXPECT_EQ(QImage::fromData(entries.back().data, "PNG").size(), QSize(1, 1));
}

TEST_F(PagesToImages, LeavesThePicturesOfThePagesZeroFilledAfterAFailure) {
    // The second page is too large: the first one's picture was made and written.
    const QString mixed = testing::writeFixture(
        dir.filePath(u"mixto.pdf"_qs),
        testpdf::bytes(testpdf::classic({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                         {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                                         {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"},
                                         {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9000 9000] >>"}},
                                        "/Root 1 0 R")
                           .text));
    std::vector<QByteArray> seen;
    const ImagePdfConverter observed([&](QByteArrayView bytes) { seen.push_back(bytes.toByteArray()); });
    const QString output = dir.filePath(u"salida.zip"_qs);
    EXPECT_THROW(runTask(observed.pdfToImagesZip({mixed, output, PdfRasterFormat::png, 2})), ArgumentError);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_GT(seen[0].size(), 100);
    EXPECT_EQ(seen[0].count('\0'), seen[0].size());
    EXPECT_FALSE(QFileInfo::exists(output));
}

TEST_F(PagesToImages, RefusalsLeaveNothingBehind) {
    const QString source = pdf(u"uno.pdf"_qs, testing::pdfWithPages(1));
    const QString output = dir.filePath(u"salida.zip"_qs);
    for (double scale : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(failure<ArgumentError>(dir.filePath(u"falta.pdf"_qs), output, scale), u"Debe ser mayor que cero"_qs);
    EXPECT_EQ(failure<ArgumentError>(u" "_qs, output), u"Se requieren rutas de origen y destino"_qs);
    EXPECT_EQ(failure<FileSystemError>(dir.filePath(u"falta.pdf"_qs), output), u"No se encuentra el PDF"_qs);

    // Anything at the target, a dangling link too, is refused before rendering.
    QDir().mkpath(dir.filePath(u"carpeta.zip"_qs));
    QFile::link(dir.filePath(u"nada"_qs), dir.filePath(u"enlace.zip"_qs));
    for (const QString& taken : {dir.filePath(u"carpeta.zip"_qs), dir.filePath(u"enlace.zip"_qs), source})
        EXPECT_EQ(failure<FileSystemError>(source, taken), u"El archivo de destino ya existe; elige otro nombre"_qs);

    // 2500 × 2500.5 points at scale 2: 5000 × 5001 pixels, over the pixel total.
    const QString big = pdf(u"grande.pdf"_qs, testing::pdfWithPages(1).box("[0 0 2500 2500.5]"));
    EXPECT_EQ(failure<ArgumentError>(big, output), u"La página 1 supera el tamaño máximo; reduce la resolución"_qs);
    // A last page too large: the pages before it were written, and are gone again.
    const QString mixed = testing::writeFixture(
        dir.filePath(u"mixto.pdf"_qs),
        testpdf::bytes(testpdf::classic({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                         {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                                         {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
                                         {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 7600 3000] >>"}},
                                        "/Root 1 0 R")
                           .text));
    EXPECT_EQ(failure<ArgumentError>(mixed, output), u"La página 2 supera el tamaño máximo; reduce la resolución"_qs);

    const QString empty = testing::writeFixture(dir.filePath(u"vacio.pdf"_qs), testing::makePdf(testing::pdfWithPages(0)));
    EXPECT_EQ(failure<FormatError>(empty, output), u"El PDF no contiene páginas"_qs);
    writeBytes(dir.filePath(u"roto.pdf"_qs), "not a pdf at all");
    EXPECT_EQ(failure<FormatError>(dir.filePath(u"roto.pdf"_qs), output), u"No se pudo abrir el PDF"_qs);

    EXPECT_FALSE(QFileInfo::exists(output));
    for (const QString& name : testing::entriesOf(dir.path())) EXPECT_FALSE(name.contains(u".partial-"_qs)) << name.toStdString();
}

// ---- images to PDF ----

QByteArray jpegOf(const QImage& image, int quality = 92) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

// The JPEG with an EXIF segment holding only the orientation tag, right after SOI.
QByteArray withOrientation(const QByteArray& jpeg, int orientation) {
    QByteArray tiff("MM\x00\x2A\x00\x00\x00\x08", 8);
    tiff += QByteArray("\x00\x01", 2);                                     // one entry
    tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8);             // orientation, SHORT, 1 value
    tiff += char(0) + QByteArray(1, char(orientation)) + QByteArray(2, 0);  // the value, padded
    tiff += QByteArray(4, 0);                                              // no next directory
    QByteArray segment = QByteArray("Exif\x00\x00", 6) + tiff;
    const int length = int(segment.size()) + 2;
    QByteArray app1 = QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + segment;
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

// A picture that shows which way is up: red in the top left quarter, blue elsewhere.
QImage marked(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(Qt::blue);
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) image.setPixelColor(x, y, Qt::red);
    return image;
}

struct PdfPageInfo {
    QSizeF points;
    QImage rendered;
};

std::vector<PdfPageInfo> pagesOf(const QString& path, int pixelsPerPoint = 1) {
    QPdfDocument document;
    EXPECT_EQ(document.load(path), QPdfDocument::Error::None);
    std::vector<PdfPageInfo> pages;
    for (int i = 0; i < document.pageCount(); ++i) {
        const QSizeF points = document.pagePointSize(i);
        pages.push_back({points, document.render(i, (points * pixelsPerPoint).toSize())});
    }
    return pages;
}

bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

// pdfimages' listing: one line per image of "width height color enc".
QStringList imageList(const QString& pdf) {
    const QStringList lines = testing::toolOutput(u"pdfimages"_qs, {u"-list"_qs, pdf}).split(u'\n', Qt::SkipEmptyParts);
    QStringList out;
    for (const QString& line : lines.mid(2)) {
        const QStringList f = line.simplified().split(u' ');
        out << f[3] + u' ' + f[4] + u' ' + f[5] + u' ' + f[8];
    }
    return out;
}

class ImagesToPdf : public ::testing::Test {
protected:
    QString convert(const QList<QString>& images, const QString& output, double dpi = 150) {
        return runTask(converter.imagesToPdf({images, output, dpi}));
    }
    template <typename Failure>
    QString failure(const QList<QString>& images, const QString& output) {
        try {
            convert(images, output);
        } catch (const Failure& e) {
            return e.message();
        } catch (const std::exception& e) {
            return u"other failure: "_qs + QString::fromUtf8(e.what());
        }
        return u"no failure"_qs;
    }
    QString file(const QString& name, const QByteArray& bytes) { return writeBytes(dir.filePath(name), bytes); }
    QString png(const QString& name, const QImage& image) {
        image.save(dir.filePath(name), "PNG");
        return dir.filePath(name);
    }
    QTemporaryDir dir;
    const ImagePdfConverter converter{};
};

TEST_F(ImagesToPdf, PagesAreTheImagesAtTheResolution) {
    const QString sheet = png(u"hoja.png"_qs, QImage(1240, 1754, QImage::Format_RGB888));
    for (const auto& [dpi, width, height] : {std::tuple{150.0, 595.2, 841.92}, std::tuple{300.0, 297.6, 420.96}}) {
        const QString out = convert({sheet}, dir.filePath(u"hoja-%1.pdf"_qs.arg(dpi)), dpi);
        const std::vector<PdfPageInfo> pages = pagesOf(out);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_NEAR(pages[0].points.width(), width, 0.01);
        EXPECT_NEAR(pages[0].points.height(), height, 0.01);
    }
}

TEST_F(ImagesToPdf, UprightJpegsPassThroughAndTurnedOnesComeOutUpright) {
    const QByteArray upright = jpegOf(marked(40, 20));
    const QString plain = file(u"foto.jpg"_qs, upright);
    const QString plainPdf = convert({plain}, dir.filePath(u"foto.pdf"_qs));
    EXPECT_TRUE(testing::readAll(plainPdf).contains(upright));  // byte for byte

    // Taken in portrait, stored sideways: the page is the turned picture.
    const QString sideways = file(u"retrato.jpg"_qs, withOrientation(jpegOf(marked(40, 20)), 6));
    const std::vector<PdfPageInfo> pages = pagesOf(convert({sideways}, dir.filePath(u"retrato.pdf"_qs)), 4);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NEAR(pages[0].points.width(), 20 * 0.48, 0.01);
    EXPECT_NEAR(pages[0].points.height(), 40 * 0.48, 0.01);
    const QImage& page = pages[0].rendered;
    // The red top-left quarter of the stored picture is now the top right.
    EXPECT_TRUE(near(page.pixelColor(page.width() * 3 / 4, page.height() / 4), Qt::red));
    EXPECT_TRUE(near(page.pixelColor(page.width() / 4, page.height() / 4), Qt::blue));
    EXPECT_TRUE(near(page.pixelColor(page.width() * 3 / 4, page.height() * 3 / 4), Qt::blue));

    // Orientation 1 stays byte for byte too.
    const QByteArray tagged = withOrientation(upright, 1);
    EXPECT_TRUE(testing::readAll(convert({file(u"uno.jpg"_qs, tagged)}, dir.filePath(u"uno.pdf"_qs))).contains(tagged));
}

TEST_F(ImagesToPdf, CmykJpegsKeepTheirColourSpace) {
    // Cyan on the left half, as Adobe writers store it (inverted samples).
    pdf::RasterImage cmyk{16, 8, 4, pdf::Bytes(16 * 8 * 4, 255)};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) cmyk.pixels[std::size_t((y * 16 + x) * 4)] = 0;
    const pdf::Bytes encoded = pdf::encodeJpeg(cmyk, 95);
    const QByteArray jpeg(reinterpret_cast<const char*>(encoded.data()), qsizetype(encoded.size()));
    const QString upright = file(u"cmyk.jpg"_qs, jpeg);
    const QString turned = file(u"cmyk-6.jpg"_qs, withOrientation(jpeg, 6));
    const QString out = convert({upright, turned}, dir.filePath(u"cmyk.pdf"_qs));
    EXPECT_EQ(imageList(out), (QStringList{u"16 8 cmyk jpeg"_qs, u"8 16 cmyk jpeg"_qs}));
    const std::vector<PdfPageInfo> pages = pagesOf(out, 8);
    ASSERT_EQ(pages.size(), 2u);
    // Full cyan ink shows as a renderer's CMYK conversion makes it (about 0,174,239),
    // not as the screen's pure cyan.
    auto cyanInk = [](const QColor& c) { return c.red() < 60 && c.green() > 120 && c.blue() > 200; };
    EXPECT_TRUE(cyanInk(pages[0].rendered.pixelColor(10, 10))) << pages[0].rendered.pixelColor(10, 10).name().toStdString();
    EXPECT_TRUE(near(pages[0].rendered.pixelColor(pages[0].rendered.width() - 10, 10), Qt::white));
    // Turned a quarter clockwise: the cyan left half is now the top half.
    EXPECT_TRUE(cyanInk(pages[1].rendered.pixelColor(10, 10)));
    EXPECT_TRUE(near(pages[1].rendered.pixelColor(10, pages[1].rendered.height() - 10), Qt::white));
}

TEST_F(ImagesToPdf, EveryImageOfATiffIsAPage) {
    const QString a = png(u"a.png"_qs, marked(30, 20));
    const QString b = png(u"b.png"_qs, marked(20, 30));
    const QString c = png(u"c.png"_qs, marked(10, 10));
    const QString tiff = dir.filePath(u"tres.tif"_qs);
    testing::toolOutput(u"/usr/bin/convert"_qs, {a, b, c, tiff});
    const QString first = file(u"primero.jpg"_qs, jpegOf(marked(50, 40)));
    // A PNG named .jpg is read as the PNG it is.
    const QString last = dir.filePath(u"ultimo.jpg"_qs);
    marked(8, 6).save(last, "PNG");
    const std::vector<PdfPageInfo> pages = pagesOf(convert({first, tiff, last}, dir.filePath(u"cinco.pdf"_qs)));
    ASSERT_EQ(pages.size(), 5u);
    const std::vector<QSizeF> sizes = {{50, 40}, {30, 20}, {20, 30}, {10, 10}, {8, 6}};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ((pages[i].points / 0.48).toSize(), sizes[i].toSize()) << i;
    EXPECT_EQ(imageList(dir.filePath(u"cinco.pdf"_qs)).value(1), u"30 20 rgb image"_qs);
}

// A TIFF cut after an image or inside one is refused as a cut PNG or JPEG is, naming
// the first image that is not all there, though the codec sees a whole file of fewer
// images or draws the last one from what it could reach.
TEST_F(ImagesToPdf, ATiffCutShortNamesTheFirstImageItLacks) {
    const QString a = png(u"a.png"_qs, marked(30, 20));
    const QString b = png(u"b.png"_qs, marked(20, 30));
    const QString c = png(u"c.png"_qs, marked(10, 10));
    const QString two = dir.filePath(u"dos.tif"_qs);
    testing::toolOutput(u"/usr/bin/convert"_qs, {a, b, two});
    const QString three = dir.filePath(u"tres.tif"_qs);
    testing::toolOutput(u"/usr/bin/convert"_qs, {a, b, c, three});
    const QByteArray whole = testing::readAll(three);
    // The first two images of the three are laid out as in a file of two: a cut
    // there ends right after the second image.
    const qsizetype afterSecond = QFileInfo(two).size();
    ASSERT_GT(whole.size(), afterSecond + 40);
    const QString good = png(u"bien.png"_qs, marked(4, 4));
    const QString output = dir.filePath(u"salida.pdf"_qs);
    struct Case {
        const char* what;
        qsizetype length;
    };
    const Case cases[] = {
        {"cut right after the second image", afterSecond},
        {"cut halfway through the third image", afterSecond + (whole.size() - afterSecond) / 2},
        {"the last bytes of the third image cut off", whole.size() - 20},
    };
    for (const Case& cut : cases) {
        SCOPED_TRACE(cut.what);
        const QString path = file(u"cortada.tif"_qs, whole.left(cut.length));
        EXPECT_EQ(failure<FormatError>({good, path}, output), u"No se pudo leer la página 3 del TIFF: "_qs + path);
        EXPECT_FALSE(QFileInfo::exists(output));
        QFile::remove(output);
    }
    // The whole file still gives its three pages.
    EXPECT_EQ(pagesOf(convert({three}, output)).size(), 3u);
}

// The TIFF with the values of one tag of one directory said to lie past the end of
// the file, as a damaged writer leaves them (only little-endian files, as convert
// writes here).
QByteArray withTagPastTheEnd(QByteArray tiff, int directory, quint16 tag) {
    EXPECT_TRUE(tiff.startsWith("II"));
    const auto* bytes = reinterpret_cast<const uchar*>(tiff.constData());
    quint32 offset = qFromLittleEndian<quint32>(bytes + 4);
    for (int i = 0; i < directory; ++i)
        offset = qFromLittleEndian<quint32>(bytes + offset + 2 + 12 * qFromLittleEndian<quint16>(bytes + offset));
    const quint16 entries = qFromLittleEndian<quint16>(bytes + offset);
    for (quint16 i = 0; i < entries; ++i) {
        const qsizetype at = qsizetype(offset) + 2 + 12 * i;
        if (qFromLittleEndian<quint16>(bytes + at) != tag) continue;
        qToLittleEndian<quint32>(quint32(tiff.size() + 5000), tiff.data() + at + 8);
        return tiff;
    }
    ADD_FAILURE() << "no tag " << tag << " in directory " << directory;
    return tiff;
}

// A tag whose values are said to lie past the end of the file is skipped by the
// codec and the image read: such a file converts, as other readers open it. Unlike a
// file cut inside those values, which is refused.
TEST_F(ImagesToPdf, ATiffWithATagPastItsEndIsReadAsTheCodecReadsIt) {
    const QString a = png(u"a.png"_qs, marked(30, 20));
    const QString b = png(u"b.png"_qs, marked(20, 30));
    const QString c = png(u"c.png"_qs, marked(10, 10));
    const QString one = dir.filePath(u"una.tif"_qs);
    testing::toolOutput(u"/usr/bin/convert"_qs, {a, one});
    const QString three = dir.filePath(u"tres.tif"_qs);
    testing::toolOutput(u"/usr/bin/convert"_qs, {a, b, c, three});
    struct Case {
        const char* what;
        QString source;
        int directory;
        quint16 tag;
        std::vector<QSize> pages;
    };
    const Case cases[] = {
        {"the white point of a one-image file", one, 0, 318, {{30, 20}}},
        {"the chromaticities of the last image", three, 2, 319, {{30, 20}, {20, 30}, {10, 10}}},
    };
    const QString output = dir.filePath(u"salida.pdf"_qs);
    for (const Case& damaged : cases) {
        SCOPED_TRACE(damaged.what);
        const QString path = file(u"etiqueta.tif"_qs,
                                  withTagPastTheEnd(testing::readAll(damaged.source), damaged.directory, damaged.tag));
        const std::vector<PdfPageInfo> pages = pagesOf(convert({path}, output));
        ASSERT_EQ(pages.size(), damaged.pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i)
            EXPECT_EQ((pages[i].points / 0.48).toSize(), damaged.pages[i]) << i;
        QFile::remove(output);
    }
}

// After a failed run every buffer of the conversion is zeros: the files read and
// the PDF built (images to PDF), the pictures of the pages written (pages to images).
TEST_F(ImagesToPdf, LeavesEveryBufferZeroFilledAfterAFailure) {
    const QString good = png(u"bien.png"_qs, marked(4, 4));
    const QByteArray whole = encodePng(marked(64, 64));
    const QString cut = file(u"cortada.png"_qs, whole.left(whole.size() / 2));
    // A regular file where the PDF's folder should be: the PDF is built, then cannot
    // be written.
    const QString blocker = file(u"bloqueo"_qs, QByteArray("x"));
    struct Case {
        const char* what;
        QList<QString> images;
        QString output;
        std::vector<qsizetype> sizes;  // 0: the PDF, of some hundred bytes
    };
    const qsizetype goodSize = QFileInfo(good).size();
    const Case cases[] = {
        {"a cut PNG after a good one", {good, cut}, dir.filePath(u"a.pdf"_qs), {goodSize, whole.size() / 2}},
        {"the PDF cannot be written", {good}, blocker + u"/b.pdf"_qs, {goodSize, 0}},
    };
    for (const Case& c : cases) {
        std::vector<QByteArray> seen;
        const ImagePdfConverter observed([&](QByteArrayView bytes) { seen.push_back(bytes.toByteArray()); });
        EXPECT_ANY_THROW(runTask(observed.imagesToPdf({c.images, c.output, 150}))) << c.what;
        ASSERT_EQ(seen.size(), c.sizes.size()) << c.what;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            if (c.sizes[i] > 0) {
                EXPECT_EQ(seen[i].size(), c.sizes[i]) << c.what << " " << i;
            } else {
                EXPECT_GT(seen[i].size(), 300) << c.what << " " << i;
            }
            EXPECT_EQ(seen[i].count('\0'), seen[i].size()) << c.what << " " << i;
        }
        EXPECT_FALSE(QFileInfo::exists(c.output)) << c.what;
    }
}

TEST_F(ImagesToPdf, TheFirstBadImageStopsEverything) {
    const QString good = png(u"bien.png"_qs, marked(4, 4));
    const QString output = dir.filePath(u"salida.pdf"_qs);
    file(u"dibujo.gif"_qs, QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13));
    // A PNG whose header claims 20000 × 20000 pixels: refused before decoding.
    QByteArray huge = encodePng(QImage(2, 2, QImage::Format_RGB888));
    huge.replace(16, 8, QByteArray("\x00\x00\x4E\x20\x00\x00\x4E\x20", 8));
    // A scan naming a component the frame does not have: the decoder gives up.
    QByteArray broken = jpegOf(marked(64, 64));
    broken[broken.indexOf("\xFF\xDA") + 5] = '\x77';
    const QString badJpeg = file(u"rota.jpg"_qs, broken);
    // An upright JPEG cut inside its scan data: its check decode fails.
    const QByteArray wholeJpeg = jpegOf(marked(64, 64));
    const QString cutJpeg = file(u"cortada.jpg"_qs, wholeJpeg.left(wholeJpeg.size() - 200));
    // PNGs with a valid header whose image data are missing or cut: no page of zeros.
    const QByteArray wholePng = encodePng(marked(64, 64));
    const qsizetype iend = wholePng.lastIndexOf("IEND") - 4;
    // Whole PNGs whose data cannot be decoded: a row of filter type 7, an indexed
    // image without its palette. Either would be a black page.
    const auto chunk = [](const QByteArray& type, const QByteArray& body) {
        QByteArray out;
        for (int shift : {24, 16, 8, 0}) out += char((body.size() >> shift) & 0xFF);
        const QByteArray typed = type + body;
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()));
        out += typed;
        for (int shift : {24, 16, 8, 0}) out += char((crc >> shift) & 0xFF);
        return out;
    };
    const auto wholeFile = [&](char colorType, const QByteArray& rows) {
        return QByteArray("\x89PNG\r\n\x1a\n", 8) +
               chunk("IHDR", QByteArray("\x00\x00\x00\x02\x00\x00\x00\x02\x08", 9) + colorType +
                                 QByteArray(3, '\0')) +
               chunk("IDAT", qCompress(rows).mid(4)) + chunk("IEND", {});
    };
    const QByteArray rgbRows = QByteArray("\x00", 1) + QByteArray(6, '\x40') + QByteArray("\x07", 1) + QByteArray(6, '\x40');
    const QByteArray indexRows = QByteArray(6, '\0');
    // Whole 2 × 2 RGB files a decoder refuses although their data decode: a wrong
    // image data checksum, an interlace method PNG does not define, a transparency
    // chunk of the wrong size, a palette chunk in a grey image.
    const QByteArray plainRows =
        QByteArray("\x00", 1) + QByteArray(6, '\x40') + QByteArray("\x00", 1) + QByteArray(6, '\x40');
    const auto withChunks = [&](char colorType, char interlace, const QByteArray& extra, const QByteArray& rows) {
        return QByteArray("\x89PNG\r\n\x1a\n", 8) +
               chunk("IHDR", QByteArray("\x00\x00\x00\x02\x00\x00\x00\x02\x08", 9) + colorType + QByteArray(2, '\0') +
                                 interlace) +
               extra + chunk("IDAT", qCompress(rows).mid(4)) + chunk("IEND", {});
    };
    QByteArray badChecksum = withChunks('\x02', '\0', {}, plainRows);
    badChecksum[badChecksum.indexOf("IEND") - 5] ^= 0x01;  // the last byte of the image data's checksum
    const QByteArray greyRows = QByteArray("\x00\x10\x20\x00\x30\x40", 6);
    struct Case {
        QString image;
        QString message;
    };
    const Case cases[] = {
        {file(u"filtro.png"_qs, wholeFile('\x02', rgbRows)), u"PNG inválido: "_qs + dir.filePath(u"filtro.png"_qs)},
        {file(u"paleta.png"_qs, wholeFile('\x03', indexRows)), u"PNG inválido: "_qs + dir.filePath(u"paleta.png"_qs)},
        {file(u"suma.png"_qs, badChecksum), u"PNG inválido: "_qs + dir.filePath(u"suma.png"_qs)},
        {file(u"entrelazado.png"_qs, withChunks('\x02', '\x02', {}, plainRows)),
         u"PNG inválido: "_qs + dir.filePath(u"entrelazado.png"_qs)},
        {file(u"transparencia.png"_qs, withChunks('\x02', '\0', chunk("tRNS", QByteArray(2, '\0')), plainRows)),
         u"PNG inválido: "_qs + dir.filePath(u"transparencia.png"_qs)},
        {file(u"gris.png"_qs, withChunks('\x00', '\0', chunk("PLTE", QByteArray(6, '\x7f')), greyRows)),
         u"PNG inválido: "_qs + dir.filePath(u"gris.png"_qs)},
        {dir.filePath(u"dibujo.gif"_qs), u"Solo se admiten imágenes JPG, PNG o TIFF: "_qs + dir.filePath(u"dibujo.gif"_qs)},
        {file(u"rota.png"_qs, QByteArray("\x89PNG\r\n\x1a\n", 8) + "garbage"), u"PNG inválido: "_qs + dir.filePath(u"rota.png"_qs)},
        {file(u"grande.png"_qs, huge), u"La imagen es demasiado grande: "_qs + dir.filePath(u"grande.png"_qs)},
        {file(u"cabecera.png"_qs, wholePng.left(33)), u"PNG inválido: "_qs + dir.filePath(u"cabecera.png"_qs)},
        {file(u"corta.png"_qs, wholePng.left(iend - 20)), u"PNG inválido: "_qs + dir.filePath(u"corta.png"_qs)},
        {file(u"sin-fin.png"_qs, wholePng.left(iend)), u"PNG inválido: "_qs + dir.filePath(u"sin-fin.png"_qs)},
        {badJpeg, u"JPG inválido: "_qs + badJpeg},
        {cutJpeg, u"JPG inválido: "_qs + cutJpeg},
        {file(u"rota.tif"_qs, QByteArray("II\x2A\x00", 4) + "nothing"), u"TIFF inválido: "_qs + dir.filePath(u"rota.tif"_qs)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure<FormatError>({good, c.image, good}, output), c.message);
        EXPECT_FALSE(QFileInfo::exists(output));
    }
    // A bad upright JPEG before another bad image is the one reported.
    EXPECT_EQ(failure<FormatError>({badJpeg, dir.filePath(u"dibujo.gif"_qs)}, output), u"JPG inválido: "_qs + badJpeg);

    EXPECT_EQ(failure<FileSystemError>({good, dir.filePath(u"falta.png"_qs), u"/no/such"_qs}, output),
              u"No se encuentra la imagen"_qs);
    EXPECT_EQ(failure<ArgumentError>({}, output), u"Selecciona imágenes"_qs);
    EXPECT_EQ(failure<ArgumentError>({good, u" "_qs}, output), u"Selecciona imágenes"_qs);
    EXPECT_EQ(failure<ArgumentError>({good}, u""_qs), u"Selecciona un destino"_qs);
    try {
        runTask(converter.imagesToPdf({{good}, output, 0}));
        ADD_FAILURE();
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), u"dpi"_qs);
    }
    writeBytes(output, "keep");
    EXPECT_EQ(failure<FileSystemError>({good}, output), u"El archivo de destino ya existe; elige otro nombre"_qs);
    EXPECT_EQ(testing::readAll(output), QByteArray("keep"));
    for (const QString& name : testing::entriesOf(dir.path())) EXPECT_FALSE(name.contains(u".partial-"_qs)) << name.toStdString();
}

}  // namespace
}  // namespace quorvel
