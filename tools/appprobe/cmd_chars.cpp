// chars: the characters of a page in content order with their font, placement,
// colour and text object.

#include <QString>

#include "command.h"
#include "page_text_input.h"
#include "pdf_model/page_text.h"

namespace {

// Reads one page's text and prints it as two lists, first the fonts and then the characters in the
// reader's order. A character names its font by number, which is the index printed at the start of
// a font line, so the two lists must come from the same read. The page text is read in full before
// the first line is printed.
int run(const QStringList& args) {
    if (args.size() != 2) throw appprobe::UsageError("expected IN PAGE");
    appprobe::PdfInput input = appprobe::openPdfInput(args[0], args[1], false);
    pdf::PdfPageTextReader reader(*input.document);
    const pdf::PdfPageText text = reader.read(input.pages.front());
    for (std::size_t i = 0; i < text.fonts.size(); ++i) {
        const pdf::PdfPageFont& font = text.fonts[i];
        appprobe::out(QStringLiteral("font %1 %2 flags %3 weight %4%5")
                          .arg(i)
                          .arg(QString::fromStdString(font.name))
                          .arg(font.flags)
                          .arg(font.weight)
                          .arg(font.vertical ? QStringLiteral(" vertical") : QString()));
    }
    for (std::size_t i = 0; i < text.chars.size(); ++i) {
        const pdf::PdfPageChar& c = text.chars[i];
        const pdf::PdfMatrix& m = c.matrix;
        // Each arg call fills the lowest marker still open, so the calls must stay in marker
        // order. Code points are padded to four hex digits, so 65 prints as 0041 and 0x1F600 as
        // 1f600, while the fill colour is padded to eight. Only four matrix entries, a to d, are
        // printed; the position appears as the origin.
        appprobe::out(QStringLiteral("char %1 U+%2 \"%3\"%4%5 object %6 font %7 size %8 box %9 origin %10 %11 matrix %12 "
                                     "%13 %14 %15 fill #%16 mode %17")
                          .arg(i)
                          .arg(static_cast<uint>(c.unicode), 4, 16, QLatin1Char('0'))
                          .arg(appprobe::escaped(pdf::PdfPageText::utf16(c.unicode)))
                          .arg(c.generated ? QStringLiteral(" generated") : QString())
                          .arg(c.unicodeMapError ? QStringLiteral(" unmapped") : QString())
                          .arg(c.textObject)
                          .arg(c.font)
                          .arg(appprobe::number(c.fontSize))
                          .arg(appprobe::box(c.box))
                          .arg(appprobe::number(c.origin.x))
                          .arg(appprobe::number(c.origin.y))
                          .arg(appprobe::number(m.a()))
                          .arg(appprobe::number(m.b()))
                          .arg(appprobe::number(m.c()))
                          .arg(appprobe::number(m.d()))
                          .arg(c.fillColor, 8, 16, QLatin1Char('0'))
                          .arg(c.renderMode));
    }
    return 0;
}

const appprobe::Registration kChars{"chars", "chars IN PAGE   the characters of a page (PAGE from 1) with font, box, colour",
                                    run};

}  // namespace
