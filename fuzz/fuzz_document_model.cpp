// The document model over a whole file: open, walk every page (boxes, rotation,
// resources, content, annotations with their actions and destinations), then the
// outline and the attachments. Numbering must hold whatever the file says: the
// page at each index is the list's entry there, and its index reads back.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "pdf_model/annotation.h"
#include "pdf_model/attachment.h"
#include "pdf_model/document.h"
#include "pdf_model/outline.h"
#include "pdf_objects/exceptions.h"

namespace {

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
}

void readAction(const pdf::PdfAction* action) {
    if (!action) return;
    if (auto go = dynamic_cast<const pdf::PdfGoToAction*>(action)) check(go->destination().pageIndex() >= 0, "page index");
}

void readPage(pdf::PdfPage& page) {
    check(pdf::PdfPage::_hasArea(page.mediaBox()), "media box has area");
    check(pdf::PdfPage::_hasArea(page.cropBox()), "crop box has area");
    check(page.rotation() % 90 == 0 && page.rotation() >= 0 && page.rotation() < 360, "rotation");
    (void)page.resources();
    pdf::PdfPageContent content = page.contentBytes();
    check(content.bytes.size() <= pdf::PdfPage::kMaxContentBytes, "content size");
    auto annotations = page.annotations();
    check(page.annotations() == annotations, "annotation cache");
    for (const auto& annotation : *annotations) {
        (void)annotation->normalAppearance();
        (void)annotation->stateModel();
        (void)annotation->replyType();
        if (auto link = dynamic_cast<const pdf::PdfLinkAnnotation*>(annotation.get())) readAction(link->action().get());
        if (auto widget = dynamic_cast<const pdf::PdfWidgetAnnotation*>(annotation.get()))
            readAction(widget->action().get());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<pdf::PdfDocument> document;
    try {
        document = pdf::PdfDocument::open(pdf::Bytes(data, data + size));
    } catch (const pdf::CosDataException&) {
        return 0;
    }
    try {
        auto pages = document->pages();
        for (std::size_t i = 0; i < pages->size(); ++i) {
            check(document->page(static_cast<std::int64_t>(i)) == (*pages)[i], "page(i) is the list's entry");
            check(document->pageIndexOf((*pages)[i]->dictionary()) == static_cast<std::int64_t>(i), "pageIndexOf");
            try {
                readPage(*(*pages)[i]);
            } catch (const pdf::CosDataException&) {
                // One damaged page does not stop the walk.
            }
        }
    } catch (const pdf::CosDataException&) {
    }
    try {
        (void)pdf::PdfOutline::of(*document).isEmpty();
    } catch (const pdf::CosDataException&) {
    }
    try {
        (void)pdf::PdfAttachments::of(*document);
    } catch (const pdf::CosDataException&) {
    }
    return 0;
}
