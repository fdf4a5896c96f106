// add-signature: a typed signature written into a box of a page, as the signature
// placement confirms it, into a new file.

#include <algorithm>

#include "app/pdf/pdf_overlay_editor.h"
#include "command.h"
#include "markup_probe.h"

namespace {

int run(const QStringList& args) {
    if (args.size() != 4 && !(args.size() == 9 && args[4] == QLatin1String("--box")))
        throw appprobe::UsageError("expected IN PAGE TEXT OUT [--box LEFT BOTTOM WIDTH HEIGHT]");
    using namespace appprobe::markup;
    quorvel::PdfOverlayEditor::AddTypedSignatureArguments arguments;
    arguments.sourcePath = args[0];
    arguments.pageIndex = pageIndex(args[1]);
    arguments.text = args[2];
    arguments.outputPath = args[3];
    if (args.size() == 9) {
        arguments.left = number(args[5], "LEFT");
        arguments.bottom = number(args[6], "BOTTOM");
        arguments.width = number(args[7], "WIDTH");
        arguments.height = number(args[8], "HEIGHT");
    } else {
        // Bottom-left of the page as displayed, 30 in and 65 up, four times as wide as high.
        const quorvel::PdfPageFrame frame = pageFrame(arguments.sourcePath, arguments.pageIndex);
        const double width = std::min(0.42 * frame.displayedWidth(), 230.0);
        const quorvel::PdfRect box = frame.toPage(quorvel::PdfRect{30, 65, 30 + width, 65 + width / 4});
        arguments.left = box.left;
        arguments.bottom = box.bottom;
        arguments.width = box.width();
        arguments.height = box.height();
    }
    auto writing = quorvel::PdfOverlayEditor().addTypedSignature(arguments);
    appprobe::fact(QStringLiteral("written"), wait(std::move(writing)));
    return 0;
}

const appprobe::Registration kAddSignature{
    "add-signature",
    "add-signature IN PAGE TEXT OUT [--box LEFT BOTTOM WIDTH HEIGHT]   a typed signature in a box, at the bottom left "
    "when no box is given",
    run};

}  // namespace
