#pragma once
// Small PDF files for the markup services' tests, written from readable page
// descriptions, and the peers that judge what the services wrote: qpdf for the
// file's structure, pdftotext for its text, pdftoppm for where things are drawn.

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <QProcess>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pdf_objects/test_pdf.h"

namespace quorvel::markupfix {

inline const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

struct Page {
    std::string mediaBox = "0 0 612 792";
    std::string cropBox;  // none when empty
    int rotate = 0;
    std::string content;
    // Resource entries; Helvetica as /F1 by default.
    std::string resources = "/Font << /F1 " + kHelvetica + " >>";
    // The /Annots array's text, e.g. "[100 0 R]"; none when empty.
    std::string annots;

    Page& withContent(std::string text) { content = std::move(text); return *this; }
    Page& withCropBox(std::string box) { cropBox = std::move(box); return *this; }
    Page& withMediaBox(std::string box) { mediaBox = std::move(box); return *this; }
    Page& withRotate(int degrees) { rotate = degrees; return *this; }
    Page& withResources(std::string entries) { resources = std::move(entries); return *this; }
    Page& withAnnots(std::string array) { annots = std::move(array); return *this; }
};

inline Page page(std::string content = {}) { return Page().withContent(std::move(content)); }

// Pages are objects 3, 5, 7, ... with their content streams right after each;
// `more` holds the test's own objects (numbered from 100 by convention) and
// `catalogEntries` extra catalog entries.
inline pdf::Bytes document(const std::vector<Page>& pages, const std::vector<testpdf::Object>& more = {},
                           const std::string& catalogEntries = "") {
    std::vector<testpdf::Object> objects;
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
    objects.push_back({1, "<< /Type /Catalog /Pages 2 0 R " + catalogEntries + " >>"});
    objects.push_back({2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>"});
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Page& p = pages[i];
        const auto number = static_cast<std::int64_t>(3 + 2 * i);
        std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [" + p.mediaBox + "]";
        if (!p.cropBox.empty()) page += " /CropBox [" + p.cropBox + "]";
        if (p.rotate != 0) page += " /Rotate " + std::to_string(p.rotate);
        if (!p.annots.empty()) page += " /Annots " + p.annots;
        page += " /Resources << " + p.resources + " >> /Contents " + std::to_string(number + 1) + " 0 R >>";
        objects.push_back({number, page});
        objects.push_back({number + 1, testpdf::stream("", p.content)});
    }
    objects.insert(objects.end(), more.begin(), more.end());
    return testpdf::bytes(testpdf::classic(objects, "/Root 1 0 R").text);
}

// A catalog entry and the objects of one signed signature field (objects 90, 91).
inline const std::string kSignedForm = "/AcroForm << /Fields [90 0 R] /SigFlags 3 >>";
inline std::vector<testpdf::Object> signedFieldObjects() {
    return {{90, "<< /FT /Sig /T (Firma) /V 91 0 R >>"},
            {91, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /Contents <00> >>"}};
}

inline QString write(const QTemporaryDir& dir, const QString& name, const pdf::Bytes& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return path;
}

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

struct ToolRun {
    int exitCode = -1;
    QString output;
};

inline ToolRun runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForFinished(120000)) return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

inline void expectQpdfClean(const QString& path) {
    const ToolRun check = runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    EXPECT_TRUE(check.output.contains(QStringLiteral("No syntax or stream encoding errors found")))
        << check.output.toStdString();
}

// One object's value as qpdf reads the file (its latest version).
inline QJsonObject qpdfObject(const QString& path, int number) {
    QProcess process;
    process.start(QStringLiteral("qpdf"), {QStringLiteral("--json"), QStringLiteral("--json-key=qpdf"), path});
    process.waitForFinished(120000);
    const QJsonArray qpdf = QJsonDocument::fromJson(process.readAllStandardOutput()).object().value(QStringLiteral("qpdf")).toArray();
    return qpdf.at(1).toObject().value(QStringLiteral("obj:%1 0 R").arg(number)).toObject().value(QStringLiteral("value")).toObject();
}

// The text of one page (1-based), in reading order.
inline QString pdftotext(const QString& path, int pageNumber = 1) {
    const ToolRun run = runTool(QStringLiteral("pdftotext"),
                                {QStringLiteral("-q"), QStringLiteral("-f"), QString::number(pageNumber),
                                 QStringLiteral("-l"), QString::number(pageNumber), path, QStringLiteral("-")});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    return run.output;
}

// One page (1-based) drawn at 72 dots per inch: a pixel per point of the crop box as
// displayed, y downwards from its top-left corner.
inline QImage render(const QString& path, int pageNumber = 1) {
    const QString stem = path + QStringLiteral(".render");
    const ToolRun run = runTool(QStringLiteral("pdftoppm"),
                                {QStringLiteral("-png"), QStringLiteral("-cropbox"), QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-f"),
                                 QString::number(pageNumber), QStringLiteral("-l"), QString::number(pageNumber),
                                 QStringLiteral("-singlefile"), path, stem});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    QImage image(stem + QStringLiteral(".png"));
    QFile::remove(stem + QStringLiteral(".png"));
    return image;
}

// One page (0-based) as the application's viewer draws it, annotations included,
// at 72 dots per inch on white. Where viewers differ (poppler keeps note icons
// unturned on a turned page), this is what the user sees.
inline QImage renderInViewer(const QString& path, int pageIndex = 0) {
    QPdfDocument document;
    EXPECT_EQ(document.load(path), QPdfDocument::Error::None);
    const QSizeF points = document.pagePointSize(pageIndex);
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    const QImage drawn = document.render(pageIndex, QSize(qRound(points.width()), qRound(points.height())), options)
                             .convertToFormat(QImage::Format_ARGB32);
    QImage page(drawn.size(), QImage::Format_RGB888);
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor c = drawn.pixelColor(x, y);
            const double a = c.alphaF();
            page.setPixelColor(x, y, QColor::fromRgbF(c.redF() * a + 1 - a, c.greenF() * a + 1 - a, c.blueF() * a + 1 - a));
        }
    return page;
}

// The share of pixels inside a displayed rectangle (points, y upwards from the
// displayed page's bottom) that are not white.
inline double inkIn(const QImage& page, const QRectF& displayed) {
    const int top = static_cast<int>(page.height() - displayed.bottom());
    const int bottom = static_cast<int>(page.height() - displayed.top());
    int inked = 0;
    int all = 0;
    for (int y = std::max(0, top); y < std::min(page.height(), bottom); ++y)
        for (int x = std::max(0, static_cast<int>(displayed.left())); x < std::min(page.width(), static_cast<int>(displayed.right())); ++x) {
            ++all;
            const QColor c = page.pixelColor(x, y);
            if (c.red() < 200 || c.green() < 200 || c.blue() < 200) ++inked;
        }
    return all == 0 ? 0 : static_cast<double>(inked) / all;
}

// The number of pixels that are not white outside a displayed rectangle.
inline int inkOutside(const QImage& page, const QRectF& displayed) {
    int inked = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const double px = x + 0.5;
            const double py = page.height() - (y + 0.5);
            if (px >= displayed.left() && px <= displayed.right() && py >= displayed.top() && py <= displayed.bottom())
                continue;
            const QColor c = page.pixelColor(x, y);
            if (c.red() < 200 || c.green() < 200 || c.blue() < 200) ++inked;
        }
    return inked;
}

// The rows (points from the displayed page's bottom) between the lowest and the
// highest inked pixel inside a displayed rectangle; 0 when it holds no ink.
inline double inkHeightIn(const QImage& page, const QRectF& displayed) {
    int lowest = -1;
    int highest = -1;
    for (int y = std::max(0, static_cast<int>(page.height() - displayed.bottom())); y < std::min(page.height(), static_cast<int>(page.height() - displayed.top())); ++y)
        for (int x = std::max(0, static_cast<int>(displayed.left())); x < std::min(page.width(), static_cast<int>(displayed.right())); ++x) {
            const QColor c = page.pixelColor(x, y);
            if (c.red() < 200 || c.green() < 200 || c.blue() < 200) {
                if (highest < 0) highest = y;
                lowest = y;
            }
        }
    return highest < 0 ? 0 : lowest - highest + 1;
}

// The colour at a displayed point (points, y upwards).
inline QColor colourAt(const QImage& page, double x, double y) {
    return page.pixelColor(static_cast<int>(x), static_cast<int>(page.height() - y));
}

// A solid PNG image of the given size and colour.
inline QString writePng(const QTemporaryDir& dir, const QString& name, int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(colour);
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

inline bool isRed(const QColor& c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; }

}  // namespace quorvel::markupfix
