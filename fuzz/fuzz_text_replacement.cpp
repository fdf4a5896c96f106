#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "pdf_editing/editor.h"
#include "pdf_editing/pages/page_stamping.h"
#include "pdf_model/content_elements.h"
#include "pdf_model/document.h"
#include "pdf_objects/exceptions.h"

// The input is the content of the only page of a small file whose fonts are
// Helvetica (F1), Courier with a ToUnicode map that gives code 1 two letters (F2)
// and a composite font that cannot be edited (F3). The first text elements get
// plain, styled and empty replacements through one editor (later calls meet a
// stale snapshot), the page is stamped, and the saved update must open again
// with content that parses: whatever the engine writes must be readable.

namespace {

std::string object(int number, const std::string& body) {
    return std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
}

std::string stream(const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

pdf::Bytes fileAround(const std::string& content) {
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R "
        "/F2 6 0 R /F3 8 0 R >> >> >>",
        stream(content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding /ToUnicode 7 0 R >>",
        stream("1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <01> <00660069> endbfchar"),
        "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [9 0 R] >>",
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /DW 500 >>",
    };
    std::string file = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    int number = 1;
    for (const std::string& body : objects) {
        offsets.push_back(file.size());
        file += object(number++, body);
    }
    const std::size_t xref = file.size();
    file += "xref\n0 " + std::to_string(number) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        file += line;
    }
    file += "trailer\n<< /Size " + std::to_string(number) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
            "\n%%EOF\n";
    return pdf::bytesOf(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pdf;
    if (size > 1 << 16) return 0;
    Bytes saved;
    try {
        auto document = PdfDocument::open(fileAround(std::string(reinterpret_cast<const char*>(data), size)));
        PdfEditor editor(*document);
        PdfPageElements elements = PdfPageElements::of(*document, 0);
        static const std::u16string kReplacements[] = {u"x", u"", u"\u20AC\u201Cy", u"Zz", u"\U0001F600"};
        int edits = 0;
        for (const PdfContentElement& e : elements.elements()) {
            if (edits == 6) break;
            if (e.kind != PdfElementKind::text || !e.text || e.text->empty()) continue;
            const std::u16string find = e.text->substr(0, std::min<std::size_t>(2, e.text->size()));
            std::optional<PdfTextStyle> style;
            if (edits % 3 != 0) {
                style.emplace();
                if (edits % 3 == 1) style->bold = true;
                if (edits % 3 == 2) style->size = 20;
            }
            editor.replaceElementText(elements, e, find, kReplacements[edits % 5], style);
            ++edits;
        }
        editor.stampPage([](PdfStamp& stamp) {
            stamp.writer.rect(0, 0, 10, 10);
            stamp.writer.fill();
        });
        saved = editor.save();
    } catch (const CosDataException&) {
        return 0;
    }
    try {
        auto again = PdfDocument::open(saved);
        (void)PdfPageElements::of(*again, 0);
    } catch (const CosDataException&) {
        __builtin_trap();
    }
    return 0;
}
