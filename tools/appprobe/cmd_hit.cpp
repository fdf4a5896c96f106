// hit: the text run under a point of a page, as the inline text editor finds it,
// and what else the page holds.

#include "app/pdf/pdf_text_hit_test.h"
#include "command.h"
#include "markup_probe.h"

namespace {

// Checks the arguments, looks up the text at one point of one page and prints the answer as facts.
// The counts of what the page holds come first and appear even when nothing is hit. A miss is an
// ordinary result: it prints "none" and still returns 0.
int run(const QStringList& args) {
    if (args.size() < 4 || args.size() > 5 || (args.size() == 5 && args[4] != QLatin1String("--on-content")))
        throw appprobe::UsageError("expected IN PAGE X Y [--on-content]");
    using namespace appprobe::markup;
    // The length alone can stand for the flag here, because the check above lets a fifth argument
    // through only when it is --on-content.
    auto searching = quorvel::PdfTextHitTest().lookup(args[0], pageIndex(args[1]), number(args[2], "X"),
                                                      number(args[3], "Y"), args.size() == 5);
    const quorvel::PdfTextHitLookup found = wait(std::move(searching));
    appprobe::fact(QStringLiteral("text elements"), QString::number(found.textElements));
    appprobe::fact(QStringLiteral("image elements"), QString::number(found.imageElements));
    appprobe::fact(QStringLiteral("form elements"), QString::number(found.formElements));
    if (!found.hit) {
        appprobe::fact(QStringLiteral("hit"), QStringLiteral("none"));
        return 0;
    }
    // The reference points into found, which lives until run returns; the test above makes the
    // dereference valid.
    const quorvel::PdfInlineTextHit& hit = *found.hit;
    appprobe::fact(QStringLiteral("element"), QString::number(hit.elementIndex));
    appprobe::fact(QStringLiteral("text"), hit.text);
    appprobe::fact(QStringLiteral("bounds"), QStringList{format(hit.x0), format(hit.y0), format(hit.x1), format(hit.y1)}.join(QLatin1Char(' ')));
    appprobe::fact(QStringLiteral("font size"), hit.fontSize ? format(*hit.fontSize) : QStringLiteral("unknown"));
    return 0;
}

const appprobe::Registration kHit{
    "hit",
    "hit IN PAGE X Y [--on-content]   the text under a point (from the crop box's lower-left corner) of a page",
    run};

}  // namespace
