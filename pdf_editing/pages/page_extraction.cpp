/*
 * Builds a new file from selected pages: the importer copies them and what they refer to into a
 * document builder, and this code adds the page tree, catalog and document information around the
 * copies. The page tree is one flat node whose kids are the copied pages. Indices are checked
 * first, and the build comes last because it needs the catalog's reference.
 */
#include "pdf_editing/pages/page_extraction.h"

#include <stdexcept>
#include <string>

#include "pdf_editing/pages/page_importer.h"
#include "pdf_model/document.h"
#include "pdf_objects/builder.h"
#include "pdf_objects/exceptions.h"

namespace pdf::PdfPageExtraction {

namespace {

std::string listText(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// Digits, a point, digits: anything else in the header is not worth repeating.
bool isVersionNumber(const std::string& version) {
    // Only the first point separates, so "1.4" passes while "1.4.2", ".4" and "1." do not.
    const std::size_t point = version.find('.');
    if (point == std::string::npos || point == 0 || point + 1 == version.size()) return false;
    for (std::size_t i = 0; i < version.size(); ++i)
        if (i != point && (version[i] < '0' || version[i] > '9')) return false;
    return true;
}

}  // namespace

Bytes extractPages(PdfDocument& document, const std::vector<std::int64_t>& indices) {
    if (indices.empty()) throw CosArgumentError("indices", listText(indices), "select at least one page");
    const std::int64_t count = document.pageCount();
    for (std::int64_t index : indices) {
        if (index < 0 || index >= count)
            throw std::out_of_range("Invalid value (indices): not in inclusive range 0.." + std::to_string(count - 1) +
                                    ": " + std::to_string(index));
    }

    CosDocumentBuilder builder;
    CosDictionary root;
    root.set("Type", CosName("Pages"));
    // Added while still empty, because each page needs this reference as its parent; the kids and
    // count set further down reach the stored object through the shared dictionary.
    const CosReference rootReference = builder.add(root);

    detail::PageImporter importer(document, [&builder](const CosObject& value) { return builder.add(value); });
    const std::vector<detail::Leaf> leaves = importer.importPages(indices);
    CosArray kids;
    for (const detail::Leaf& leaf : leaves) {
        CosDictionary page = leaf.dictionary;
        page.set("Parent", rootReference);
        kids.push(leaf.reference);
    }
    root.set("Kids", kids);
    root.set("Count", CosInteger{static_cast<std::int64_t>(leaves.size())});

    CosDictionary catalog;
    catalog.set("Type", CosName("Catalog"));
    catalog.set("Pages", rootReference);
    const CosReference catalogReference = builder.add(catalog);

    CosBuildOptions options;
    CosDocument& cos = document.cosDocument();
    // Passing the resolved dictionary, not the trailer's reference, yields a direct copy that is
    // then added as an object of its own.
    if (auto info = cos.resolve(cos.trailer()["Info"]).asDictionary())
        options.info = builder.add(importer.copyValue(*info));
    const std::string version = document.version();
    options.version = isVersionNumber(version) ? version : "1.7";
    return builder.build(catalogReference, options);
}

}  // namespace pdf::PdfPageExtraction
