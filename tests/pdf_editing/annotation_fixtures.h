#pragma once
// Small documents for the annotation tests: one page whose rotation, entries and
// extra objects a test chooses, and readers of what the editor wrote.

#include <memory>
#include <string>
#include <vector>

#include "../pdf_objects/test_pdf.h"
#include "pdf_editing/editor.h"
#include "pdf_model/annotation.h"
#include "pdf_model/document.h"
#include "pdf_model/page.h"
#include "pdf_objects/document.h"

namespace annotfixture {

// Objects 1 to 3 are the catalog, the page tree and the page (media box
// 0 0 W H); objects from 4 on are the test's own.
inline std::string onePageText(int rotate, const std::string& pageEntries = "",
                               const std::vector<testpdf::Object>& extra = {}, double width = 200,
                               double height = 300) {
    std::vector<testpdf::Object> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(static_cast<int>(width)) + " " +
                std::to_string(static_cast<int>(height)) + "] /Rotate " + std::to_string(rotate) + " " +
                pageEntries + " >>"},
    };
    objects.insert(objects.end(), extra.begin(), extra.end());
    return testpdf::classic(objects, "/Root 1 0 R").text;
}

inline std::unique_ptr<pdf::PdfDocument> onePage(int rotate, const std::string& pageEntries = "",
                                                 const std::vector<testpdf::Object>& extra = {}) {
    return pdf::PdfDocument::open(testpdf::bytes(onePageText(rotate, pageEntries, extra)));
}

// The page's annotation dictionaries in /Annots order.
inline std::vector<pdf::CosDictionary> annotationDicts(pdf::PdfDocument& document, std::int64_t page = 0) {
    std::vector<pdf::CosDictionary> out;
    for (const auto& annotation : *document.page(page)->annotations()) out.push_back(annotation->dictionary());
    return out;
}

inline pdf::CosObject entry(pdf::PdfDocument& document, const pdf::CosDictionary& dict, const std::string& key) {
    return document.cosDocument().resolve(dict[key]);
}

inline std::string text(const pdf::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The decoded data of a stream.
inline std::string streamText(pdf::PdfDocument& document, const pdf::CosObject& value) {
    auto stream = document.cosDocument().resolve(value).asStream();
    if (!stream) return "<no stream>";
    return text(document.cosDocument().decodeStreamData(*stream));
}

// The normal appearance's content of an annotation dictionary.
inline std::string appearanceText(pdf::PdfDocument& document, const pdf::CosDictionary& annotation) {
    auto ap = entry(document, annotation, "AP").asDictionary();
    if (!ap) return "<no AP>";
    return streamText(document, *(*ap)["N"]);
}

inline std::vector<std::string> keysOf(const pdf::CosDictionary& dict) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : dict) keys.emplace_back(key.name());
    return keys;
}

}  // namespace annotfixture
