#pragma once
// Shared by the document-model subcommands: opening a file as a PdfDocument and
// the text forms of numbers, rectangles, actions and destinations.

#include <memory>
#include <optional>
#include <string>

#include "pdf_model/annotation.h"
#include "pdf_model/document.h"
#include "pdf_model/rect.h"

namespace pdfprobe {

std::unique_ptr<pdf::PdfDocument> openModel(const std::string& path);

// Whole numbers without a fraction ("612"), others in the shortest form that reads back.
std::string numberText(double value);
// "0 0 612 792"
std::string rectText(const pdf::PdfRect& rect);
// "page 5 XYZ 90 720 null": page numbers count from 1, as in pdfinfo and mutool.
std::string destinationText(const pdf::PdfDestination& destination);
// "URI http://...", "GoTo page 5 Fit", "Named NextPage", "JavaScript 12 chars", "Launch unknown"
std::string actionText(const pdf::PdfAction& action);
// UTF-8 with backslash, tab, CR and LF escaped, so a text stays on its line.
std::string lineText(std::u16string_view text);
// A 1-based page number from the command line; none when it is not one.
std::optional<std::int64_t> pageNumberArgument(const std::string& text);
// Page `number` (from 1, as written in `text`) as an index into the document; a
// runtime error naming the page count when the document has no such page.
std::int64_t pageIndexIn(pdf::PdfDocument& document, std::int64_t number, const std::string& text);

}  // namespace pdfprobe
