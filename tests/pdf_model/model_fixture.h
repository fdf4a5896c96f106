#pragma once
// Documents for the model tests, written from readable object texts (see
// tests/pdf_objects/test_pdf.h), and small helpers to name their objects.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "../pdf_objects/test_pdf.h"
#include "pdf_model/document.h"
#include "pdf_objects/parser.h"

namespace pdf {
// For test failure messages.
inline void PrintTo(const PdfRect& rect, std::ostream* out) {
    *out << rect.toString();
}
}  // namespace pdf

namespace modeltest {

using testpdf::Object;

inline std::unique_ptr<pdf::PdfDocument> open(const std::vector<Object>& objects,
                                              const std::string& trailer = "/Root 1 0 R") {
    return pdf::PdfDocument::open(testpdf::bytes(testpdf::classic(objects, trailer).text));
}

// The body of a stream object: its dictionary entries (without /Length) and data.
inline std::string stream(const std::string& entries, const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " " + entries + " >>\nstream\n" + data + "\nendstream";
}

// The identity of object n of the document, to compare with a view's dictionary.
inline const void* objectId(pdf::PdfDocument& document, std::int64_t n) {
    return document.cosDocument().getObject(n, 0).identity();
}

// The object numbers of the pages in document order.
inline std::vector<std::int64_t> pageNumbers(pdf::PdfDocument& document) {
    std::vector<std::int64_t> out;
    for (const auto& page : *document.pages()) {
        auto reference = document.cosDocument().referenceTo(page->dictionary());
        out.push_back(reference ? reference->objectNumber : -1);
    }
    return out;
}

// One direct object written as text; references in it stay references.
inline pdf::CosObject parse(const std::string& text) {
    pdf::CosParser parser(pdf::SharedBytes(testpdf::bytes(text)));
    return parser.parseObject();
}

inline std::string text(const std::u16string& value) {
    return pdf::toUtf8(value);
}

}  // namespace modeltest
