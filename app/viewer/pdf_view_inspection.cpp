#include "app/viewer/pdf_view_inspection.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>

#include <string.h>

#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_editing/editor.h"
#include "pdf_model/annotation.h"
#include "pdf_model/document.h"
#include "pdf_model/form_editor.h"
#include "pdf_model/page.h"
#include "pdf_objects/crypto/standard_security_handler.h"

namespace quorvel {

namespace {

// /P bit 5: copy or otherwise extract text and graphics.
constexpr std::int64_t kCopyPermission = 0x10;
// Annotation flags that keep a widget off the screen: Hidden and NoView.
constexpr std::int64_t kHiddenFlags = 0x02 | 0x20;

PdfPageGeometry geometryOf(const pdf::PdfPage& page) {
    const pdf::PdfRect crop = page.cropBox();
    return {crop.left(), crop.bottom(), crop.width(), crop.height(), page.rotation()};
}

bool allowsCopying(const pdf::CosDocument& document) {
    const pdf::StandardSecurityHandler* handler = document.securityHandler();
    if (!handler || handler->ownerAuthenticated()) return true;
    return (handler->permissions() & kCopyPermission) != 0;
}

// The file names an encryption dictionary in a trailer; read without the engine,
// for files the engine could not open.
bool mentionsEncryption(const pdf::Bytes& bytes) {
    static constexpr std::string_view kKey = "/Encrypt";
    return std::search(bytes.begin(), bytes.end(), kKey.begin(), kKey.end()) != bytes.end();
}

struct PageWidgets {
    bool visible = false;
    bool missingAppearance = false;
};

PageWidgets widgetsOf(pdf::PdfPage& page) {
    PageWidgets found;
    for (const auto& annotation : *page.annotations()) {
        if (annotation->subtype() != "Widget" || (annotation->flags() & kHiddenFlags) != 0) continue;
        found.visible = true;
        if (!annotation->normalAppearance()) found.missingAppearance = true;
    }
    return found;
}

// The file with its widgets drawn into their pages, or null when it has none or
// the engine could not draw them.
std::shared_ptr<pdf::Bytes> drawWidgetsIntoPages(pdf::PdfDocument& document) {
    const std::optional<pdf::CosDictionary> form =
        document.cosDocument().resolve(document.catalog()["AcroForm"]).asDictionary();
    if (!form) return nullptr;
    const bool needAppearances =
        document.cosDocument().resolve((*form)["NeedAppearances"]).asBoolean().value_or(false);

    pdf::PdfEditor editor(document);
    const std::int64_t count = document.pageCount();
    for (std::int64_t index = 0; index < count; ++index) {
        const PageWidgets widgets = widgetsOf(*document.page(index));
        if (!widgets.visible) continue;
        if (needAppearances || widgets.missingAppearance) {
            pdf::PdfFormFilling::_regenerateFormAppearancesOnPage(editor.formFilling(), index);
        }
        pdf::PdfAnnotationEditing::flattenAnnotations(editor, index);
    }
    if (!editor.hasChanges()) return nullptr;
    return std::make_shared<pdf::Bytes>(editor.save());
}

}  // namespace

PdfViewInspection inspectPdfForViewing(const std::shared_ptr<const pdf::Bytes>& bytes,
                                       const PdfViewInspectionOptions& options) {
    PdfViewInspection result;
    std::unique_ptr<pdf::PdfDocument> document;
    try {
        document = pdf::PdfDocument::open(bytes);
    } catch (const std::exception&) {
        // Damaged beyond the engine's repair, or encrypted in a way it cannot read:
        // the rendering library may still show it, without the engine's extras.
        result.allowsCopy = !mentionsEncryption(*bytes);
        return result;
    }
    result.allowsCopy = allowsCopying(document->cosDocument());
    try {
        if (options.allPages) {
            const auto pages = document->pages();
            result.pages.reserve(pages->size());
            for (const auto& page : *pages) result.pages.push_back(geometryOf(*page));
        } else if (options.page >= 0) {
            // Walks the page tree only as far as the page (out_of_range past the end);
            // counting the pages would walk all of them.
            result.requestedPage = geometryOf(*document->page(options.page));
        }
    } catch (const std::exception&) {
        result.pages.clear();
        result.requestedPage.reset();
    }
    try {
        result.displayCopy = drawWidgetsIntoPages(*document);
    } catch (const std::exception&) {
        // A form the engine cannot draw is shown as the rendering library draws it.
        result.displayCopy.reset();
    }
    return result;
}

void wipeBytes(pdf::Bytes& bytes) {
    // explicit_bzero: a plain fill before freeing may be dropped as a dead store.
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
    bytes.clear();
    bytes.shrink_to_fit();
}

}  // namespace quorvel
