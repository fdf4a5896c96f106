// pdfprobe pages FILE: per page its number, media box, crop box, rotation and
// annotation count, as the document model reads them.
#include <iostream>

#include "commands.h"
#include "model_text.h"

namespace pdfprobe {

int cmdPages(const Args& args) {
    if (args.size() != 1) throw UsageError{"pages FILE"};
    auto document = openModel(args[0]);
    auto pages = document->pages();
    for (std::size_t i = 0; i < pages->size(); ++i) {
        pdf::PdfPage& page = *(*pages)[i];
        std::cout << "page " << i + 1 << " media " << rectText(page.mediaBox()) << " crop "
                  << rectText(page.cropBox()) << " rotate " << page.rotation() << " annots "
                  << page.annotations()->size() << "\n";
    }
    return 0;
}

}  // namespace pdfprobe
