/*
 * Builds a PDF of blank, equally sized pages: it checks the arguments first, then links page tree,
 * pages and catalog by reference through one builder.
 */
#include "pdf_model/blank_document.h"

#include <cmath>

#include "pdf_objects/builder.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/objects.h"

namespace pdf {

std::string PdfPageSize::toString() const {
    return "PdfPageSize(" + realToDiagnosticText(width) + ", " + realToDiagnosticText(height) + ")";
}

Bytes PdfBlankDocument::create(const PdfPageSize& pageSize, const Options& options) {
    // NaN fails every comparison, so the test is written as "not (finite and > 0)".
    const auto good = [](double v) { return std::isfinite(v) && v > 0; };
    if (!good(pageSize.width) || !good(pageSize.height)) {
        throw CosArgumentError("pageSize", pageSize.toString(), "dimensions must be finite and positive");
    }
    // Zero would otherwise skip the loop and leave a page tree with no pages.
    if (options.pageCount < 1) {
        throw CosArgumentError("pageCount", std::to_string(options.pageCount), "must be positive");
    }

    CosDocumentBuilder writer;
    CosDictionary pages;
    pages.set("Type", CosName("Pages"));
    // Added ahead of the pages because each page's Parent needs this reference.
    const CosReference pagesRef = writer.add(pages);
    CosArray kids;
    for (std::int64_t i = 0; i < options.pageCount; ++i) {
        CosDictionary page;
        page.set("Type", CosName("Page"));
        page.set("Parent", pagesRef);
        // Lower-left corner, then upper-right: 595.28 by 841.89 gives [0 0 595.28 841.89].
        page.set("MediaBox", CosArray({CosInteger{0}, CosInteger{0}, CosReal{pageSize.width}, CosReal{pageSize.height}}));
        // PDF requires Resources even when empty; having no Contents entry is what makes the page
        // blank.
        page.set("Resources", CosDictionary());
        kids.push(writer.add(page));
    }
    pages.set("Kids", kids);
    // Count means leaf pages, which equals the length of Kids only while the tree stays one level
    // deep.
    pages.set("Count", CosInteger{options.pageCount});
    CosDictionary catalog;
    catalog.set("Type", CosName("Catalog"));
    catalog.set("Pages", pagesRef);
    return writer.build(writer.add(catalog));
}

}  // namespace pdf
