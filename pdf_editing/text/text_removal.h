#pragma once
// Takes chosen text objects off a page: the page's content, and the content of
// the forms it draws, are written again without the operations that showed them.
// Each removed operation leaves behind only the move of the text position it
// made, so text shown after it in the same text object stays where it was.

#include <cstdint>
#include <vector>

#include "pdf_model/page_text.h"
#include "pdf_objects/bytes.h"

namespace pdf {

class PdfEditor;

// Message of a removal that cannot be made without changing other content.
inline constexpr const char* kTextNotSeparable = "The PDF text could not be separated from artwork";

// Records in the editor's update the page's content, and the content of every form
// that holds a chosen object, without the chosen text objects. `text` must be a
// reading of that page of the editor's document. An index that names no text object
// is std::invalid_argument, and so is a choice that takes a text object out of
// one drawing of a form but keeps it in another drawing of the same form (the
// form's content is shared). A page whose content did not decode completely fails
// with PdfPageContentException (kTextNotSeparable): writing it back would erase
// what the missing streams drew. A form's stream is rewritten in place, so other
// pages that draw the same form lose the same text (the conversions draw one page
// of a copy that they then drop).
void removePdfTextObjects(PdfEditor& editor, const PdfPageText& text, const std::vector<std::int32_t>& objects);

// Every text object of the page, in drawing order.
std::vector<std::int32_t> allPdfTextObjects(const PdfPageText& text);

}  // namespace pdf
