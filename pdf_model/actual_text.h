#pragma once
// Marked content that gives the text its glyphs show (/ActualText): a cluster
// whose glyphs stand in another order than its letters, or a letter drawn in
// pieces, reads as the text given, once, whatever its glyphs map to.

#include <optional>
#include <string>
#include <vector>

#include "pdf_objects/objects.h"

namespace pdf::detail {

class ActualTextSpans {
public:
    // A BMC (no properties) or BDC. An ActualText inside another one is part of
    // the outer text already.
    void begin(const std::optional<CosDictionary>& properties) {
        std::optional<std::u16string> given;
        if (!text_ && properties)
            if (const std::optional<CosObject> value = (*properties)["ActualText"])
                if (const auto string = value->asString()) given = string->text();
        opened_.push_back(given.has_value());
        if (given) {
            text_ = std::move(given);
            shown_ = false;
        }
    }
    // An EMC; one without a BMC or BDC is ignored.
    void end() {
        if (opened_.empty()) return;
        if (opened_.back()) text_.reset();
        opened_.pop_back();
    }
    // The text a glyph reads as in place of its own: none outside a span; the
    // span's text for its first glyph and nothing for the others.
    std::optional<std::u16string> glyphText() {
        if (!text_) return std::nullopt;
        if (shown_) return std::u16string();
        shown_ = true;
        return *text_;
    }

    // Whether glyphs shown now read as a span's text.
    bool open() const { return text_.has_value(); }

private:
    std::vector<bool> opened_;
    std::optional<std::u16string> text_;
    bool shown_ = false;
};

// A span that only gives a cluster its text: ActualText and no MCID. Marked
// content with an MCID ties its glyphs to the document's structure and stays
// whatever an edit does around it.
inline bool isClusterSpan(const std::optional<CosDictionary>& properties) {
    if (!properties || (*properties)["MCID"]) return false;
    const std::optional<CosObject> value = (*properties)["ActualText"];
    return value && value->isString();
}

}  // namespace pdf::detail
