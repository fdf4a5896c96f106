/*
 * Converts command-line text into the values the markup services take, and throws UsageError for
 * text that does not fit. point passes both halves through number, so single numbers and
 * coordinates obey the same finite-number rule. pageFrame instead reads a file and takes an index
 * that already counts from 0, as pageIndex returns it.
 */
#include "markup_probe.h"

#include <cmath>

#include "app/pdf/markup_documents.h"
#include "app/pdf/pdf_utility_operations.h"
#include "pdf_model/document.h"
#include "pdf_model/page.h"

namespace appprobe::markup {

// The upper bound of 1000000000 fits a 32-bit int, so the cast loses nothing. "1" gives 0.
int pageIndex(const QString& text) { return static_cast<int>(parseInteger(text, 1, 1000000000, "PAGE")) - 1; }

double number(const QString& text, const char* what) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) throw UsageError(std::string(what) + " must be a number");
    return value;
}

quorvel::PdfOverlayFont font(const QString& text) {
    if (text == QLatin1String("helvetica")) return quorvel::PdfOverlayFont::helvetica;
    if (text == QLatin1String("times")) return quorvel::PdfOverlayFont::times;
    if (text == QLatin1String("courier")) return quorvel::PdfOverlayFont::courier;
    throw UsageError("the font is helvetica, times or courier");
}

quorvel::PdfPoint point(const QString& text) {
    // split keeps empty parts, so "3," still has two parts and fails in number, while "1,2,3"
    // fails the count.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 2) throw UsageError("a point is written x,y");
    return {number(parts[0], "x"), number(parts[1], "y")};
}

quorvel::PdfPageFrame pageFrame(const QString& path, int pageIndex) {
    std::unique_ptr<pdf::PdfDocument> document = quorvel::markup::openDocument(quorvel::PdfUtilityOperations::_read(path));
    return quorvel::markup::frameOf(*quorvel::markup::pageAt(*document, pageIndex));
}

QString format(double value) { return QString::number(value, 'g', 10); }

}  // namespace appprobe::markup
