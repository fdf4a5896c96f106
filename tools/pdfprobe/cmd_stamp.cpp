// pdfprobe stamp IN IMAGE PAGE OUT: draws a JPEG or PNG image on top of a page and
// saves an incremental update. The editor stamps the first page only, so PAGE
// must be 1. The image is centred in the crop box at one point per pixel, shrunk
// (keeping its proportions) when it does not fit.
#include <algorithm>
#include <iostream>

#include "commands.h"
#include "model_text.h"
#include "pdf_editing/editor.h"
#include "pdf_editing/pages/page_stamping.h"
#include "pdf_model/image.h"
#include "pdf_model/page.h"

namespace pdfprobe {

int cmdStamp(const Args& args) {
    constexpr const char* kUsage = "stamp IN IMAGE PAGE OUT   (PAGE must be 1: stamps go on the first page)";
    if (args.size() != 4) throw UsageError{kUsage};
    const std::optional<std::int64_t> pageNumber = pageNumberArgument(args[2]);
    if (!pageNumber) throw UsageError{kUsage};
    if (*pageNumber != 1) throw std::runtime_error("stamps go on page 1 only, not page " + args[2]);

    const pdf::PdfEmbeddableImage image = [&] {
        try {
            return pdf::PdfEmbeddableImage::decode(readFile(args[1]));
        } catch (const std::invalid_argument& e) {
            throw std::runtime_error(std::string(e.what()));
        }
    }();
    if (image.width <= 0 || image.height <= 0) throw std::runtime_error("the image has no pixels");

    auto document = openModel(args[0]);
    if (document->pageCount() == 0) throw std::runtime_error("the document has no pages");
    const pdf::PdfRect box = document->page(0)->cropBox();
    const double scale = std::min({1.0, box.width() / static_cast<double>(image.width),
                                   box.height() / static_cast<double>(image.height)});
    const double width = static_cast<double>(image.width) * scale;
    const double height = static_cast<double>(image.height) * scale;
    const double x = box.left() + (box.width() - width) / 2;
    const double y = box.bottom() + (box.height() - height) / 2;

    pdf::PdfEditor editor(*document);
    editor.stampPage([&](pdf::PdfStamp& stamp) { stamp.image(image, x, y, width, height); });
    const pdf::Bytes saved = editor.save();
    writeFile(args[3], saved);
    std::cout << "rect: " << rectText(pdf::PdfRect(x, y, x + width, y + height)) << "\n";
    std::cout << "bytes: " << saved.size() << "\n";
    return 0;
}

}  // namespace pdfprobe
