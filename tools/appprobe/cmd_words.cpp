// words: the words of a page with their rectangles and writing direction, in
// content order, one line per word and "line" where a line ends. Words hold no
// white space, so their text is printed as it is.

#include "command.h"
#include "page_text_input.h"
#include "pdf_model/page.h"
#include "pdf_model/page_text.h"
#include "pdf_model/page_words.h"

namespace {

int run(const QStringList& args) {
    if (args.size() != 2) throw appprobe::UsageError("expected IN PAGE");
    appprobe::PdfInput input = appprobe::openPdfInput(args[0], args[1], true);
    pdf::PdfPageTextReader reader(*input.document);
    for (std::int64_t index : input.pages) {
        const pdf::PdfRect crop = input.document->page(index)->cropBox();
        appprobe::out(QStringLiteral("page %1 crop %2").arg(index + 1).arg(appprobe::box(crop)));
        const pdf::PdfPageText text = reader.read(index);
        const pdf::PdfPageWords words = pdf::PdfPageWords::of(text);
        bool lineOpen = false;
        for (const pdf::PdfTextFragment& fragment : words.fragments) {
            if (fragment.whiteSpace) {
                const std::u16string_view piece = words.textOf(fragment);
                if (lineOpen && piece.find_first_of(u"\r\n") != std::u16string_view::npos) {
                    appprobe::out(QStringLiteral("line"));
                    lineOpen = false;
                }
                continue;
            }
            appprobe::out(QStringLiteral("word ") + appprobe::box(fragment.rect) + QLatin1Char(' ') +
                          QString::fromLatin1(pdf::toString(fragment.direction)) + QLatin1Char(' ') +
                          QString::fromStdU16String(std::u16string(words.textOf(fragment))));
            lineOpen = true;
        }
        if (lineOpen) appprobe::out(QStringLiteral("line"));
    }
    return 0;
}

const appprobe::Registration kWords{
    "words", "words IN PAGE   words of a page (PAGE from 1, or all): word LEFT BOTTOM RIGHT TOP DIRECTION TEXT", run};

}  // namespace
