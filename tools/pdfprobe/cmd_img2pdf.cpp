/*
 * Builds a PDF from image files at a given resolution and reports its page count and size. It also
 * defines parseNumber, the strict number reader that the regen command shares.
 */
#include <charconv>
#include <iostream>

#include "commands.h"
#include "pdf_model/image_pdf.h"

namespace pdfprobe {

namespace {
constexpr const char* kUsage = "img2pdf DPI IMAGE... OUT.pdf";
}

// The whole text must be one number: "90x", " 90" and "+90" all throw the caller's usage text,
// since from_chars skips no spaces and takes no plus sign.
double parseNumber(const std::string& text, const char* usage) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) throw UsageError{usage};
    return value;
}

int cmdImg2pdf(const Args& args) {
    if (args.size() < 3) throw UsageError{kUsage};
    const double dpi = parseNumber(args[0], kUsage);
    std::vector<pdf::Bytes> images;
    // Stops before the last argument, which is the output path.
    for (std::size_t i = 1; i + 1 < args.size(); ++i) images.push_back(readFile(args[i]));
    const pdf::Bytes pdf = pdf::PdfImageDocument::fromImageBytes(images, dpi);
    writeFile(args.back(), pdf);
    std::cout << "pages " << images.size() << "\n";
    std::cout << "bytes " << pdf.size() << "\n";
    return 0;
}

}  // namespace pdfprobe
