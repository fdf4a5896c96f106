/*
 * Opens a PDF and resolves the page argument to 0-based indices, and gives numbers, rectangles and
 * text a compact form for one-line output. box sends its four edges through number, so rectangles
 * are rounded like single values.
 */
#include "page_text_input.h"

#include <QFile>
#include <cmath>
#include <stdexcept>

#include "command.h"

namespace appprobe {

PdfInput openPdfInput(const QString& path, const QString& page, bool allowAll) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    const QByteArray data = file.readAll();
    PdfInput input;
    input.document = pdf::PdfDocument::open(pdf::Bytes(data.begin(), data.end()));
    const std::int64_t count = input.document->pageCount();
    // Tested before the page count, so "all" on a document without pages gives an empty list, not
    // an error.
    if (allowAll && page == QLatin1String("all")) {
        for (std::int64_t i = 0; i < count; ++i) input.pages.push_back(i);
        return input;
    }
    // Without this check parseInteger would be given the empty range 1 to 0.
    if (count < 1) throw std::runtime_error("the document has no pages");
    input.pages.push_back(parseInteger(page, 1, count, "PAGE") - 1);
    return input;
}

QString number(double value) {
    if (!std::isfinite(value)) return QStringLiteral("nan");
    // Three fixed decimals guarantee a point, where the stripping of zeros stops: 100 goes
    // "100.000", "100.", "100".
    QString text = QString::number(std::round(value * 1000) / 1000, 'f', 3);
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    // A small negative such as -0.0001 rounds to negative zero and arrives here as "-0".
    if (text == QLatin1String("-0")) text = QStringLiteral("0");
    return text;
}

QString box(const pdf::PdfRect& rect) {
    return number(rect.left()) + QLatin1Char(' ') + number(rect.bottom()) + QLatin1Char(' ') + number(rect.right()) +
           QLatin1Char(' ') + number(rect.top());
}

QString escaped(const std::u16string& text) {
    QString out;
    for (QChar c : QString::fromStdU16String(text)) {
        // The backslash is doubled so that a typed backslash and n stay distinct from an escaped
        // line feed.
        if (c == QLatin1Char('\\')) out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n')) out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r')) out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t')) out += QStringLiteral("\\t");
        else out += c;
    }
    return out;
}

}  // namespace appprobe
