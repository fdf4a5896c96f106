/*
 * Reads composite fonts out of a document, answers width and glyph questions about them, and
 * writes glyphs used in new text back into their dictionaries. Decoding collects the text map and
 * the widths from the font and its first descendant, while opening for editing adds the embedded
 * program and gives no font unless codes, CIDs and glyph ids can be treated as one number. An
 * editor then looks up a glyph, records it with its character, and finally commits. The commit
 * merges the recorded glyphs into the width and text maps, rebuilds both in full and reports the
 * changed dictionaries to the update.
 */
#include "pdf_model/type0_font.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/updater.h"

namespace pdf {
namespace {

// Above U+FFFF the character becomes a surrogate pair: U+1F600 leaves 0xF600, whose upper bits
// 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
std::u16string utf16Of(char32_t c) {
    if (c < 0x10000) return std::u16string(1, static_cast<char16_t>(c));
    char32_t v = c - 0x10000;
    return {static_cast<char16_t>(0xD800 + (v >> 10)), static_cast<char16_t>(0xDC00 + (v & 0x3FF))};
}

double numberOr0(const CosObject& value) { return value.asNumber().value_or(0.0); }

// Infinities and NaN give 0, and the clamp keeps huge values inside what llround can return.
// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3.
std::int64_t roundHalfAway(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<std::int64_t>(std::llround(std::clamp(value, -9.0e15, 9.0e15)));
}

// A width written with exactly three decimals and read back: a whole value as an
// integer, anything else as a real.
CosObject widthValue(double width) {
    char buffer[64];
    // A number too long for the buffer is kept unrounded. Otherwise 500.0004 becomes "500.000" and
    // then the integer 500, while 333.3333 becomes the real 333.333.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, width, std::chars_format::fixed, 3);
    if (ec != std::errc()) return CosReal{width};
    double value = 0;
    std::from_chars(buffer, end, value);
    if (value == std::trunc(value) && std::fabs(value) < 9.0e15) return CosInteger{static_cast<std::int64_t>(value)};
    return CosReal{value};
}

}  // namespace

// Two forms may alternate in the array: a first CID with a list of widths, or a first CID, a last
// CID and one width. [3 [500 600] 10 12 250] gives 3 the width 500, 4 the width 600, and 10 to 12
// the width 250. A CID named twice keeps the later width.
std::map<std::int64_t, double> parseCidWidths(CosDocument& document, const CosDictionary& cidFont,
                                              const CidWidthLimits& limits) {
    std::map<std::int64_t, double> widths;
    auto array = document.resolve(cidFont["W"]).asArray();
    if (!array) return widths;
    std::vector<CosObject> items;
    items.reserve(array->size());
    for (const CosObject& item : *array) items.push_back(document.resolve(item));
    std::size_t budget = limits.rangeBudget;
    auto assign = [&](std::int64_t cid, double width) {
        if (cid >= 0 && cid <= limits.maxCid) widths[cid] = width;
    };
    std::size_t i = 0;
    while (i < items.size()) {
        // An item that cannot start an entry is skipped alone, so reading picks up again at the
        // next integer.
        auto first = items[i].asInteger();
        if (!first || i + 1 >= items.size()) {
            ++i;
            continue;
        }
        const CosObject& next = items[i + 1];
        if (auto list = next.asArray()) {
            std::int64_t cid = *first;
            for (const CosObject& w : *list) {
                if (cid > limits.maxCid) break;
                // A negative CID is dropped but still counted, so the widths after it keep their
                // places. An entry that is not a number counts as width 0.
                assign(cid, numberOr0(document.resolve(w)));
                ++cid;
            }
            i += 2;
        } else if (next.isNumber() && i + 2 < items.size()) {
            std::int64_t last = roundHalfAway(*next.asNumber());
            double width = numberOr0(items[i + 2]);
            // Only CIDs that can occur are expanded, and all ranges share the budget.
            std::int64_t from = std::max<std::int64_t>(*first, 0);
            std::int64_t to = std::min(last, limits.maxCid);
            // A last CID below the first assigns nothing. Once the budget is spent, later ranges
            // add no widths, but lists are still read.
            for (std::int64_t cid = from; cid <= to && budget > 0; ++cid, --budget) assign(cid, width);
            i += 3;
        } else {
            ++i;
        }
    }
    return widths;
}

double cidDefaultWidth(CosDocument& document, const CosDictionary& cidFont) {
    return document.resolve(cidFont["DW"]).asNumber().value_or(1000.0);
}

Type0Font Type0Font::decode(CosDocument& document, const CosDictionary& fontDictionary) {
    Type0Font font(document, fontDictionary);
    if (auto stream = document.resolve(fontDictionary["ToUnicode"]).asStream())
        font.toUnicode_ = parseToUnicodeCmap(document.decodeStreamData(*stream));
    // Without a usable descendant the font dictionary stands in for it, with no widths and the
    // default of 1000.
    font.descendant_ = fontDictionary;
    if (auto descendants = document.resolve(fontDictionary["DescendantFonts"]).asArray();
        descendants && !descendants->empty()) {
        if (auto descendant = document.resolve((*descendants)[0]).asDictionary()) {
            font.descendant_ = *descendant;
            font.widths_ = parseCidWidths(document, *descendant);
            font.defaultWidth_ = cidDefaultWidth(document, *descendant);
        }
    }
    return font;
}

std::optional<Type0Font> Type0Font::forEditing(CosDocument& document, const CosDictionary& fontDictionary,
                                               std::optional<CosObject> indirectHolder) {
    try {
        if (!document.resolve(fontDictionary["Encoding"]).isName("Identity-H")) return std::nullopt;
        auto descendants = document.resolve(fontDictionary["DescendantFonts"]).asArray();
        if (!descendants || descendants->empty()) return std::nullopt;
        auto descendant = document.resolve((*descendants)[0]).asDictionary();
        if (!descendant) return std::nullopt;
        if (!document.resolve((*descendant)["Subtype"]).isName("CIDFontType2")) return std::nullopt;
        CosObject map = document.resolve((*descendant)["CIDToGIDMap"]);
        // A stream or a name other than Identity would separate glyph ids from CIDs. An absent map
        // passes as identity.
        if (map.isStream() || (map.isName() && !map.isName("Identity"))) return std::nullopt;
        std::optional<PdfEmbeddedFont> program = PdfEmbeddedFont::fromFontDict(document, fontDictionary, "F0");
        if (!program) return std::nullopt;
        auto toUnicode = document.resolve(fontDictionary["ToUnicode"]).asStream();
        if (!toUnicode) return std::nullopt;
        ToUnicodeMap map2 = parseToUnicodeCmap(document.decodeStreamData(*toUnicode));
        if (map2.empty()) return std::nullopt;

        Type0Font font(document, fontDictionary);
        font.descendant_ = *descendant;
        font.toUnicode_ = std::move(map2);
        font.widths_ = parseCidWidths(document, *descendant);
        font.defaultWidth_ = cidDefaultWidth(document, *descendant);
        if (!program->hasCmap()) {
            for (const auto& [code, text] : font.toUnicode_) {
                const std::u32string runes = codePointsOf(text);
                // Only a text of exactly one character can be looked up backwards, so a ligature's
                // text is passed over. Code 0 is left out because glyphForRune returns 0 for a
                // character it cannot find.
                if (runes.size() != 1 || code <= 0 || code > 0xFFFF) continue;
                // The lowest glyph wins when several show the same character.
                font.glyphByRune_.emplace(runes.front(), static_cast<std::uint16_t>(code));
            }
        }
        font.program_ = std::move(program);
        font.holder_ = std::move(indirectHolder);
        return font;
    } catch (const std::exception&) {
        // Whatever goes wrong, the run is simply not editable in this font.
        return std::nullopt;
    }
}

double Type0Font::widthOf(std::int64_t cid) const {
    auto it = widths_.find(cid);
    return it == widths_.end() ? defaultWidth_ : it->second;
}

const PdfEmbeddedFont& Type0Font::requireProgram() const {
    if (!program_) throw std::logic_error("the font has no embedded program (not opened for editing)");
    return *program_;
}

std::uint16_t Type0Font::glyphForRune(char32_t codePoint) const {
    const PdfEmbeddedFont& program = requireProgram();
    if (program.hasCmap()) return program.glyphForRune(codePoint);
    // A program without a cmap: the glyph whose ToUnicode text is the character
    // (codes, CIDs and glyph ids coincide in an editable font).
    auto it = glyphByRune_.find(codePoint);
    return it == glyphByRune_.end() ? 0 : it->second;
}

double Type0Font::advanceForGlyph(std::int64_t glyph) const {
    return static_cast<double>(requireProgram().advanceForGlyph(glyph));
}

// A glyph is recorded when its width or text is missing or its text differs, so reusing glyphs the
// font already describes leaves it clean. A glyph that relies on the default width counts as
// missing one. The width returned is the one from /W if present, otherwise the program's advance.
double Type0Font::recordGlyph(std::uint16_t glyph, char32_t codePoint) {
    double advance = advanceForGlyph(glyph);
    auto width = widths_.find(glyph);
    auto text = toUnicode_.find(glyph);
    if (width == widths_.end() || text == toUnicode_.end() || text->second != utf16Of(codePoint))
        recorded_[glyph] = codePoint;
    return width != widths_.end() ? width->second : advance;
}

void Type0Font::commitFontDict(const PdfFontUpdate& update) {
    if (recorded_.empty()) return;
    // Called for its exception alone, before any map or dictionary is touched.
    requireProgram();
    // Where the change is recorded: the font dictionary itself when it is an
    // indirect object, else its holder. Checked first so that a commit that could
    // not be saved changes nothing.
    std::optional<CosReference> fontReference = document_->referenceTo(font_);
    if (!fontReference && !holder_)
        throw std::logic_error("a direct font dictionary needs its indirect holder to be committed");

    for (const auto& [glyph, codePoint] : recorded_) {
        widths_[glyph] = advanceForGlyph(glyph);
        toUnicode_[glyph] = utf16Of(codePoint);
    }
    CosArray w;
    for (const auto& [cid, width] : widths_) {
        // CIDs at the default width are left out, since /DW already supplies it. With a default of
        // 1000, widths of 500 for CID 5 and 1000 for CID 6 are written as [5 [500]].
        if (width == defaultWidth_) continue;
        w.push(CosInteger{cid});
        w.push(CosArray(std::vector<CosObject>{widthValue(width)}));
    }
    descendant_.set("W", w);
    CosReference toUnicode = update.addObject(toUnicodeCmapStream(toUnicode_));
    font_.set("ToUnicode", CosObject(toUnicode));

    update.markChanged(fontReference ? CosObject(font_) : *holder_);
    // The descendant is reported separately only when it is a different object from the font and
    // the document has a reference to it, as markChanged requires.
    if (descendant_.identity() != font_.identity() && document_->referenceTo(descendant_))
        update.markChanged(descendant_);
}

void Type0Font::commitFontDict(CosIncrementalUpdater& updater) { commitFontDict(PdfFontUpdate::through(updater)); }

PdfFontUpdate PdfFontUpdate::through(CosIncrementalUpdater& updater) {
    return {[&updater](const CosObject& object) { return updater.addObject(object); },
            [&updater](const CosObject& object) { updater.markChanged(object); }};
}

std::optional<PdfEmbeddedFont> Type0Font::pickFallback(const std::u32string&) { return std::nullopt; }

}  // namespace pdf
