// add-image: a JPEG or PNG placed on a page, as the image placement confirms it,
// into a new file.

#include <algorithm>

#include "app/pdf/pdf_overlay_editor.h"
#include "command.h"
#include "markup_probe.h"

namespace {

// Turns the command's words into an image placement, lets the overlay editor write the new file
// and prints the result of the wait as "written". A box given with --box goes to the editor
// exactly as typed. Without one, the box is worked out on the page as displayed and mapped back
// with the frame's toPage. The displayed page size is passed on in both cases, so the frame is
// read before the branch.
int run(const QStringList& args) {
    if (args.size() != 4 && !(args.size() == 9 && args[4] == QLatin1String("--box")))
        throw appprobe::UsageError("expected IN PAGE IMAGE OUT [--box X Y WIDTH HEIGHT]");
    using namespace appprobe::markup;
    quorvel::PdfOverlayEditor::AddImageArguments arguments;
    arguments.sourcePath = args[0];
    arguments.pageIndex = pageIndex(args[1]);
    arguments.imagePath = args[2];
    arguments.outputPath = args[3];
    const quorvel::PdfPageFrame frame = pageFrame(arguments.sourcePath, arguments.pageIndex);
    arguments.pageWidth = frame.displayedWidth();
    arguments.pageHeight = frame.displayedHeight();
    if (args.size() == 9) {
        arguments.x = number(args[5], "X");
        arguments.y = number(args[6], "Y");
        arguments.boxWidth = number(args[7], "WIDTH");
        arguments.boxHeight = number(args[8], "HEIGHT");
    } else {
        // The placement's first box: centred on the page as displayed.
        const double width = std::min(0.42 * arguments.pageWidth, 190.0);
        // Small pages scale the box and large ones hit the cap: 300 by 400 gives 126 by 112 at
        // left 87, bottom 144, while 595 by 842 gives 190 by 130.
        const double height = std::min(0.28 * arguments.pageHeight, 130.0);
        const double left = (arguments.pageWidth - width) / 2;
        const double bottom = (arguments.pageHeight - height) / 2;
        const quorvel::PdfRect box = frame.toPage(quorvel::PdfRect{left, bottom, left + width, bottom + height});
        arguments.x = box.left;
        // The rectangle is built from its bottom edge, but the editor's y is the top-left corner,
        // as in the --box form, so the top goes here.
        arguments.y = box.top;
        arguments.boxWidth = box.width();
        arguments.boxHeight = box.height();
    }
    auto writing = quorvel::PdfOverlayEditor().addImage(arguments);
    appprobe::fact(QStringLiteral("written"), wait(std::move(writing)));
    return 0;
}

const appprobe::Registration kAddImage{
    "add-image",
    "add-image IN PAGE IMAGE OUT [--box X Y WIDTH HEIGHT]   an image fitted into a box (top-left corner X Y), centred "
    "when no box is given",
    run};

}  // namespace
