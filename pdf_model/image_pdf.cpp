/*
 * Turns a list of images into a new PDF with one page per image. Encoded input is first decoded in
 * full, then passes through the same page loop as images that are already decoded. For each image
 * the loop adds an image XObject, a content stream that draws it and a page dictionary to one
 * builder, linked by the references that the builder hands back.
 */
#include "pdf_model/image_pdf.h"

#include <cmath>
#include <string>

#include "pdf_model/content_writer.h"
#include "pdf_objects/builder.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/objects.h"

namespace pdf {

namespace {

// "q", the matrix that maps the image's unit square onto w x h, "/Im0 Do", "Q".
Bytes imagePageContent(double w, double h) {
    ContentWriter writer;
    writer.save();
    writer.concatMatrix(w, 0, 0, h, 0, 0);
    writer.drawXObject("Im0");
    writer.restore();
    return writer.takeBytes();
}

}  // namespace

Bytes PdfImageDocument::fromImages(const std::vector<PdfEmbeddableImage>& images, double dpi) {
    if (images.empty()) throw CosArgumentError("images", "[]", "provide at least one image");
    // NaN fails every comparison, so the test is written as "not (finite and > 0)".
    if (!(dpi > 0)) throw CosArgumentError("dpi", realToDiagnosticText(dpi), "must be positive");
    // Infinity passes the test above, but 72 / infinity is 0, which would give every page a size
    // of zero.
    if (!std::isfinite(dpi)) throw CosArgumentError("dpi", realToDiagnosticText(dpi), "must be finite and positive");

    CosDocumentBuilder writer;
    CosDictionary pages;
    pages.set("Type", CosName("Pages"));
    // Added while still incomplete, because each page needs this reference for its /Parent.
    const CosReference pagesRef = writer.add(pages);
    const auto add = [&writer](const CosObject& object) { return writer.add(object); };
    CosArray kids;
    // Page units are 1/72 inch, so 300 pixels at 150 dpi become 300 * 0.48 = 144 units, or 2
    // inches.
    const double scale = 72.0 / dpi;
    for (const PdfEmbeddableImage& image : images) {
        const double w = static_cast<double>(image.width) * scale;
        const double h = static_cast<double>(image.height) * scale;
        // A resolution close to zero makes pages of infinite size.
        if (!std::isfinite(w) || !std::isfinite(h)) {
            throw CosArgumentError("dpi", realToDiagnosticText(dpi), "gives a page size that is not finite");
        }
        // A soft mask goes through the callback during toXObject, so it is in the builder before
        // the image that refers to it.
        const CosReference xobject = writer.add(image.toXObject(add));
        const Bytes content = imagePageContent(w, h);
        CosDictionary contentDict;
        contentDict.set("Length", CosInteger{static_cast<std::int64_t>(content.size())});
        const CosReference contentRef = writer.add(CosStream(contentDict, SharedBytes(content)));

        CosDictionary xobjects;
        // The key must match the name drawn by imagePageContent. Each page has its own resources,
        // so the same name serves them all.
        xobjects.set("Im0", xobject);
        CosDictionary resources;
        resources.set("XObject", xobjects);
        CosDictionary page;
        page.set("Type", CosName("Page"));
        page.set("Parent", pagesRef);
        page.set("MediaBox", CosArray({CosInteger{0}, CosInteger{0}, CosReal{w}, CosReal{h}}));
        page.set("Resources", resources);
        page.set("Contents", contentRef);
        kids.push(writer.add(page));
    }
    // The node was added before the loop, so these entries reach the file only because the builder
    // shares the dictionary instead of copying it.
    pages.set("Kids", kids);
    pages.set("Count", CosInteger{static_cast<std::int64_t>(images.size())});
    CosDictionary catalog;
    catalog.set("Type", CosName("Catalog"));
    catalog.set("Pages", pagesRef);
    return writer.build(writer.add(catalog));
}

Bytes PdfImageDocument::fromImageBytes(const std::vector<Bytes>& images, double dpi) {
    std::vector<PdfEmbeddableImage> decoded;
    decoded.reserve(images.size());
    for (const Bytes& bytes : images) decoded.push_back(PdfEmbeddableImage::decode(bytes));
    return fromImages(decoded, dpi);
}

}  // namespace pdf
