// What the viewer learns about a file before showing it: permissions, the
// geometry of every page and, for a form, a display copy with the widgets drawn
// into their pages (appearances made afresh where the file asks for it).
#include <cstdint>
#include <memory>

#include "app/viewer/pdf_view_inspection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = std::make_shared<const pdf::Bytes>(data, data + size);
    quorvel::PdfViewInspection inspection = quorvel::inspectPdfForViewing(bytes);
    if (inspection.displayCopy) quorvel::wipeBytes(*inspection.displayCopy);
    return 0;
}
