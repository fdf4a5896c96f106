/*
 * Writes a new PDF of blank pages, all of one size, and prints its size, page count and byte
 * count. The arguments are checked before the document is built in memory, and the output file is
 * written last.
 */
#include <iostream>

#include "commands.h"
#include "pdf_model/blank_document.h"

namespace pdfprobe {

namespace {
constexpr const char* kUsage = "blank SIZE N OUT.pdf   (SIZE: a4, a4-landscape or WIDTHxHEIGHT in points)";

// Splits a custom size at the first x: "300x400" gives width 300 and height 400.
pdf::PdfPageSize parseSize(const std::string& text) {
    if (text == "a4") return {595.28, 841.89};
    if (text == "a4-landscape") return {841.89, 595.28};
    const std::size_t x = text.find('x');
    if (x == std::string::npos) throw UsageError{kUsage};
    return {parseNumber(text.substr(0, x), kUsage), parseNumber(text.substr(x + 1), kUsage)};
}
}  // namespace

int cmdBlank(const Args& args) {
    if (args.size() != 3) throw UsageError{kUsage};
    const pdf::PdfPageSize size = parseSize(args[0]);
    const double count = parseNumber(args[1], kUsage);
    // The round trip through an integer drops any fraction: 2.5 comes back as 2 and is rejected, 3
    // stays 3.
    if (count != static_cast<double>(static_cast<std::int64_t>(count))) throw UsageError{kUsage};
    const pdf::Bytes pdf = pdf::PdfBlankDocument::create(size, {.pageCount = static_cast<std::int64_t>(count)});
    writeFile(args[2], pdf);
    std::cout << "size " << size.toString() << "\n";
    std::cout << "pages " << static_cast<std::int64_t>(count) << "\n";
    std::cout << "bytes " << pdf.size() << "\n";
    return 0;
}

}  // namespace pdfprobe
