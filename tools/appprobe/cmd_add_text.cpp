// add-text: a styled text box whose top-left corner is a point of a page, as the
// inline text editor adds one, into a new file.

#include "app/pdf/pdf_overlay_editor.h"
#include "command.h"
#include "markup_probe.h"

namespace {

// Reads six fixed words and then free-order options into one argument record, adds the displayed
// page size, and has the overlay editor write the text box into the new file. X and Y go to the
// editor as typed, with no mapping through the page frame. Options are all parsed before the page
// frame is asked for, so a mistyped option ends the command first.
int run(const QStringList& args) {
    if (args.size() < 6) throw appprobe::UsageError("expected IN PAGE X Y TEXT OUT");
    using namespace appprobe::markup;
    quorvel::PdfOverlayEditor::AddTextArguments arguments;
    arguments.sourcePath = args[0];
    arguments.pageIndex = pageIndex(args[1]);
    arguments.x = number(args[2], "X");
    arguments.y = number(args[3], "Y");
    arguments.text.text = args[4];
    arguments.text.size = 14;
    arguments.outputPath = args[5];
    // An option with a value moves i past that value. When --font or --size is the last word, its
    // bounds test fails and it ends up as an unknown option. A repeated option overwrites the
    // earlier value, so the last --size wins over the initial 14.
    for (qsizetype i = 6; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--bold")) arguments.text.bold = true;
        else if (args[i] == QLatin1String("--underline")) arguments.text.underline = true;
        else if (args[i] == QLatin1String("--frame")) arguments.text.frame = true;
        else if (args[i] == QLatin1String("--font") && i + 1 < args.size()) arguments.text.font = font(args[++i]);
        else if (args[i] == QLatin1String("--size") && i + 1 < args.size()) arguments.text.size = number(args[++i], "--size");
        else throw appprobe::UsageError("unknown option " + args[i].toStdString());
    }
    const quorvel::PdfPageFrame frame = pageFrame(arguments.sourcePath, arguments.pageIndex);
    arguments.pageWidth = frame.displayedWidth();
    arguments.pageHeight = frame.displayedHeight();
    auto writing = quorvel::PdfOverlayEditor().addText(arguments);
    appprobe::fact(QStringLiteral("written"), wait(std::move(writing)));
    return 0;
}

const appprobe::Registration kAddText{
    "add-text",
    "add-text IN PAGE X Y TEXT OUT [--font helvetica|times|courier] [--size N] [--bold] [--underline] [--frame]   a "
    "text box with its top-left corner at a point",
    run};

}  // namespace
