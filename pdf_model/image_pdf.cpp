#include "pdf_model/image_pdf.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "pdf_objects/builder.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/objects.h"

namespace pdf {

namespace {

// v rounded to three decimals from the double's exact value, ties away from
// zero, without trailing zeros or point; a negative value that rounds to zero
// keeps its sign.
std::string threeDecimals(double v) {
    // Every double is a finite binary fraction: 1100 decimals print it exactly.
    std::string digits(1500, '\0');
    digits.resize(static_cast<std::size_t>(std::snprintf(digits.data(), digits.size(), "%.1100f", std::fabs(v))));
    const std::size_t point = digits.find('.');
    std::string kept = digits.substr(0, point) + digits.substr(point + 1, 3);
    // A first dropped digit of 5 rounds up whatever follows: ties go away from zero.
    if (digits[point + 4] >= '5') {
        std::size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
        if (i == 0) {
            kept.insert(kept.begin(), '1');
        } else {
            ++kept[i - 1];
        }
    }
    std::string text = kept.substr(0, kept.size() - 3);
    std::string fraction = kept.substr(kept.size() - 3);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += '.' + fraction;
    return std::signbit(v) ? "-" + text : text;
}

// The number form of page content (until the content writer exists): whole
// numbers without a point, others with at most three decimals.
std::string contentNumber(double v) {
    if (v == std::trunc(v) && std::fabs(v) < 1e9) return std::to_string(static_cast<std::int64_t>(v));
    return threeDecimals(v);
}

// "q", the matrix that maps the image's unit square onto w x h, "/Im0 Do", "Q".
Bytes imagePageContent(double w, double h) {
    const std::string text = "q\n" + contentNumber(w) + " 0 0 " + contentNumber(h) + " 0 0 cm\n/Im0 Do\nQ\n";
    return Bytes(text.begin(), text.end());
}

}  // namespace

Bytes PdfImageDocument::fromImages(const std::vector<PdfEmbeddableImage>& images, double dpi) {
    if (images.empty()) throw CosArgumentError("images", "[]", "provide at least one image");
    // NaN fails every comparison, so the test is written as "not (finite and > 0)".
    if (!(dpi > 0)) throw CosArgumentError("dpi", realToDiagnosticText(dpi), "must be positive");
    if (!std::isfinite(dpi)) throw CosArgumentError("dpi", realToDiagnosticText(dpi), "must be finite and positive");

    CosDocumentBuilder writer;
    CosDictionary pages;
    pages.set("Type", CosName("Pages"));
    const CosReference pagesRef = writer.add(pages);
    const auto add = [&writer](const CosObject& object) { return writer.add(object); };
    CosArray kids;
    const double scale = 72.0 / dpi;
    for (const PdfEmbeddableImage& image : images) {
        const double w = static_cast<double>(image.width) * scale;
        const double h = static_cast<double>(image.height) * scale;
        // A resolution close to zero makes pages of infinite size.
        if (!std::isfinite(w) || !std::isfinite(h)) {
            throw CosArgumentError("dpi", realToDiagnosticText(dpi), "gives a page size that is not finite");
        }
        const CosReference xobject = writer.add(image.toXObject(add));
        const Bytes content = imagePageContent(w, h);
        CosDictionary contentDict;
        contentDict.set("Length", CosInteger{static_cast<std::int64_t>(content.size())});
        const CosReference contentRef = writer.add(CosStream(contentDict, SharedBytes(content)));

        CosDictionary xobjects;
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
