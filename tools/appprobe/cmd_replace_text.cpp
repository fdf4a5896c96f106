// replace-text: rewrites the line of text under a point, as the inline text editor
// commits an edit, into a new file.

#include "app/pdf/pdf_text_editor.h"
#include "app/pdf/pdf_text_hit_test.h"
#include "command.h"
#include "markup_probe.h"

namespace {

// Finds the text element under a point and replaces its text, writing the result to a new file.
// Position and new text come from the fixed arguments, style changes from the options after them.
// The hit test supplies the element's index and present text, which the editor needs to address
// it, so the lookup has to finish before the edit starts.
int run(const QStringList& args) {
    if (args.size() < 6) throw appprobe::UsageError("expected IN PAGE X Y NEW OUT");
    using namespace appprobe::markup;
    quorvel::PdfTextEditor::ReplaceArguments arguments;
    arguments.sourcePath = args[0];
    arguments.pageIndex = pageIndex(args[1]);
    arguments.newText = args[4];
    arguments.outputPath = args[5];
    // Options left out keep the defaults of the arguments type. When --bold and --regular are both
    // given, the later one wins. An option whose value is missing ends as an unknown option.
    for (qsizetype i = 6; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--bold")) arguments.bold = true;
        else if (args[i] == QLatin1String("--regular")) arguments.bold = false;
        else if (args[i] == QLatin1String("--font") && i + 1 < args.size()) arguments.font = font(args[++i]);
        else if (args[i] == QLatin1String("--size") && i + 1 < args.size()) arguments.fontSize = number(args[++i], "--size");
        else throw appprobe::UsageError("unknown option " + args[i].toStdString());
    }
    // The final true is the setting that the hit command turns on with --on-content.
    auto searching = quorvel::PdfTextHitTest().lookup(arguments.sourcePath, arguments.pageIndex, number(args[2], "X"),
                                                      number(args[3], "Y"), true);
    const quorvel::PdfTextHitLookup found = wait(std::move(searching));
    if (!found.hit) throw appprobe::UsageError("no text under that point");
    // Index and old text are taken from the same hit, so they describe one element of the file as
    // it was just read.
    arguments.elementIndex = found.hit->elementIndex;
    arguments.originalText = found.hit->text;
    auto writing = quorvel::PdfTextEditor().replaceTextElement(arguments);
    const QString written = wait(std::move(writing));
    appprobe::fact(QStringLiteral("element"), QString::number(arguments.elementIndex));
    appprobe::fact(QStringLiteral("old"), arguments.originalText);
    appprobe::fact(QStringLiteral("written"), written);
    return 0;
}

const appprobe::Registration kReplaceText{
    "replace-text",
    "replace-text IN PAGE X Y NEW OUT [--font helvetica|times|courier] [--size N] [--bold|--regular]   rewrites the "
    "line of text under a point",
    run};

}  // namespace
