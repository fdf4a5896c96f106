#pragma once
// Small PDFs for the tests of the application's PDF services, written from object
// texts: catalog 1, page tree 2, font 3, page i as object 10 + 2i with its content
// (showing "Page i+1") as 11 + 2i. Extra objects are numbered from 100.

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_objects/bytes.h"
#include "tests/pdf_objects/test_pdf.h"

namespace quorvel::testing {

// Built by chained calls: pdfWithPages(3).catalog("/Outlines 100 0 R").objects(kOutline).
struct SmallPdf {
    int pages = 1;
    // Written inside the catalog dictionary: "/Outlines 100 0 R", "/OpenAction [10 0 R /Fit]".
    std::string catalogEntries;
    std::string mediaBox = "[0 0 612 792]";
    // Written inside every page dictionary: "/Rotate 90", "/CropBox [...]".
    std::string pageEntries;
    std::vector<testpdf::Object> more;
    // Every page's content, "{page}" replaced by the page's number; empty: "Page N"
    // in Helvetica.
    std::string content;

    SmallPdf catalog(std::string entries) const { return with(&SmallPdf::catalogEntries, std::move(entries)); }
    SmallPdf box(std::string array) const { return with(&SmallPdf::mediaBox, std::move(array)); }
    SmallPdf page(std::string entries) const { return with(&SmallPdf::pageEntries, std::move(entries)); }
    SmallPdf objects(std::vector<testpdf::Object> objects) const { return with(&SmallPdf::more, std::move(objects)); }
    SmallPdf draw(std::string operators) const { return with(&SmallPdf::content, std::move(operators)); }

private:
    template <typename T>
    SmallPdf with(T SmallPdf::*field, T value) const {
        SmallPdf copy = *this;
        copy.*field = std::move(value);
        return copy;
    }
};

inline SmallPdf pdfWithPages(int pages) {
    SmallPdf fixture;
    fixture.pages = pages;
    return fixture;
}

inline pdf::Bytes makePdf(const SmallPdf& fixture) {
    std::vector<testpdf::Object> objects;
    std::string kids;
    for (int i = 0; i < fixture.pages; ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    objects.push_back({1, "<< /Type /Catalog /Pages 2 0 R " + fixture.catalogEntries + " >>"});
    objects.push_back({2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(fixture.pages) + " >>"});
    objects.push_back({3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"});
    for (int i = 0; i < fixture.pages; ++i) {
        const int page = 10 + 2 * i;
        objects.push_back({page, "<< /Type /Page /Parent 2 0 R /MediaBox " + fixture.mediaBox + " " + fixture.pageEntries +
                                     " /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(page + 1) +
                                     " 0 R >>"});
        const std::string text = "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i + 1) + ") Tj ET";
        std::string drawn = fixture.content;
        for (std::size_t at = drawn.find("{page}"); at != std::string::npos; at = drawn.find("{page}"))
            drawn.replace(at, 6, std::to_string(i + 1));
        objects.push_back({page + 1, testpdf::stream("", drawn.empty() ? text : drawn)});
    }
    objects.insert(objects.end(), fixture.more.begin(), fixture.more.end());
    return testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text);
}

inline QString writeFixture(const QString& path, const pdf::Bytes& bytes) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return path;
}

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Runs a tool to its end; its standard output, or a failure of the test. The limit only
// catches a hung tool: LibreOffice's first start with a fresh profile takes minutes on a
// loaded machine.
inline QString toolOutput(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(300000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The text of each page as pdftotext reads it, trimmed.
inline QStringList pageTexts(const QString& path) {
    QStringList pages = toolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-q"), path, QStringLiteral("-")})
                            .split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty()) pages.removeLast();
    for (QString& page : pages) page = page.trimmed();
    return pages;
}

// Entries left in a directory, without "." and "..".
inline QStringList entriesOf(const QString& directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Page `page` (from 1) rendered by pdftoppm at `dpi`.
inline QImage renderPage(const QString& pdfPath, int page, int dpi) {
    const QString prefix = pdfPath + QStringLiteral(".render-%1").arg(page);
    toolOutput(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"), QString::number(page),
                                            QStringLiteral("-l"), QString::number(page), QStringLiteral("-singlefile"),
                                            QStringLiteral("-png"), pdfPath, prefix});
    QImage image(prefix + QStringLiteral(".png"));
    QFile::remove(prefix + QStringLiteral(".png"));
    return image;
}

// The smallest rectangle holding every pixel darker than mid grey in `area` (the
// whole image by default); empty when there is none.
inline QRect darkBounds(const QImage& image, QRect area = {}) {
    if (area.isNull()) area = image.rect();
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < 128) bounds |= QRect(x, y, 1, 1);
    return bounds;
}

}  // namespace quorvel::testing
