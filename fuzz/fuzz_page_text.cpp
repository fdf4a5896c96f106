/*
 * Takes up to four pages through reading, a consistency check, text removal, saving, reopening and
 * a second check of the same page index. A broken rule traps, while the two caught exception kinds
 * count as normal results for damaged input. Both reads share one set of limits, which bounds the
 * work per page.
 */
#include <cstdint>
#include <memory>

#include "pdf_editing/editor.h"
#include "pdf_editing/text/text_removal.h"
#include "pdf_model/document.h"
#include "pdf_model/page_text.h"
#include "pdf_model/page_words.h"
#include "pdf_objects/exceptions.h"

// Reads the first pages of a whole document as characters, words and page objects,
// then takes all their text off and reads them again. The records must refer to
// each other consistently, the words must cover the text, and no text may remain
// but glyphs drawn invisibly.

namespace {

using namespace pdf;

void check(const PdfPageText& text) {
    const auto objects = static_cast<std::int32_t>(text.objects.size());
    for (const PdfPageChar& c : text.chars) {
        // A negative index is accepted only for a generated character. With 3 objects, index 3
        // traps.
        if (c.textObject >= objects || (c.textObject < 0 && !c.generated)) __builtin_trap();
        // The range check above must come first, since it makes this lookup valid.
        if (c.textObject >= 0 && text.objects[static_cast<std::size_t>(c.textObject)].kind != PdfPageObjectKind::text)
            __builtin_trap();
        // Generated characters need a valid font index too.
        if (c.font < 0 || static_cast<std::size_t>(c.font) >= text.fonts.size()) __builtin_trap();
    }
    for (const PdfPageObject& o : text.objects) {
        // Negative values pass, so only the upper bounds are tested here.
        if (o.parent >= objects || o.clip >= static_cast<std::int32_t>(text.clips.size())) __builtin_trap();
        if (o.parent >= 0 && text.objects[static_cast<std::size_t>(o.parent)].kind != PdfPageObjectKind::form)
            __builtin_trap();
        if (o.firstChar + o.charCount > static_cast<std::int64_t>(text.chars.size())) __builtin_trap();
    }
    const PdfPageWords words = PdfPageWords::of(text);
    std::size_t at = 0;
    for (const PdfTextFragment& f : words.fragments) {
        // Fragments must follow each other without gaps or overlaps: lengths 3 and 2 must start at
        // 0 and 3.
        if (f.start != at || f.length == 0) __builtin_trap();
        at += f.length;
    }
    // Catches text left over after the last fragment; without fragments the text must be empty.
    if (at != words.text.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PdfPageTextLimits limits;
    limits.maxObjects = 4000;
    limits.maxCharacters = 20000;
    try {
        auto document = PdfDocument::open(Bytes(data, data + size));
        const std::int64_t pages = std::min<std::int64_t>(document->pageCount(), 4);
        for (std::int64_t index = 0; index < pages; ++index) {
            // A content failure skips just this page, whereas a CosDataException leaves the loop.
            try {
                PdfPageTextReader reader(*document, limits);
                const PdfPageText text = reader.read(index);
                check(text);
                PdfEditor editor(*document);
                removePdfTextObjects(editor, text, allPdfTextObjects(text));
                // Without changes there is no removal to verify, so the next page follows.
                if (!editor.hasChanges()) continue;
                auto changed = PdfDocument::open(editor.save());
                PdfPageTextReader again(*changed, limits);
                const PdfPageText after = again.read(index);
                check(after);
                for (const PdfPageChar& c : after.chars)
                    if (!c.generated && c.renderMode != 3) __builtin_trap();
            } catch (const PdfPageContentException&) {
            }
        }
    } catch (const CosDataException&) {
    }
    return 0;
}
