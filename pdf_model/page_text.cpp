/*
 * Turns a page's content stream into positioned characters plus a tree of the objects that drew
 * them. PdfPageTextReader::read parses the page and hands the operations to PageInterpreter, which
 * runs them one at a time against a graphics state, re-enters itself for form XObjects, and
 * appends objects, clips, fonts and characters to one PdfPageText. For each character it also
 * appends a CharTrack at the same index, and insertGenerated later walks both lists in step to add
 * spaces and line ends, so that pass must come last. Fonts are loaded on first use into a cache
 * that the reader keeps between pages. Limits on characters, objects and nesting stop a page with
 * an exception, while clip limits only mark the clip as not verified.
 */
#include "pdf_model/page_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

#include "pdf_model/actual_text.h"
#include "pdf_model/content_operands.h"
#include "pdf_model/document.h"
#include "pdf_model/fonts/encodings.h"
#include "pdf_model/page.h"
#include "pdf_model/page_words.h"
#include "pdf_model/simple_font.h"
#include "pdf_model/type0_font.h"
#include "pdf_model/word_gaps.h"
#include "pdf_objects/content_parser.h"
#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"

namespace pdf {

namespace {

using detail::Operands;
using detail::opKey;
namespace msg = page_text_messages;

// As the left operand of concat this moves the origin first and then applies the other matrix,
// which is how showText moves the text matrix by a pen offset given in text space.
PdfMatrix translation(double tx, double ty) {
    return PdfMatrix(1, 0, 0, 1, tx, ty);
}

// mapPoint, inlined: every glyph maps a dozen points.
inline PdfPoint mapThrough(const PdfMatrix& m, PdfPoint p) {
    return {m.a() * p.x + m.c() * p.y + m.e(), m.b() * p.x + m.d() * p.y + m.f()};
}

// The cycle is recognised by the exact message text, so changing that wording where it is thrown
// would make the catch blocks here treat a cycle as an ordinary damaged font or form and carry on.
bool isReferenceCycle(const CosDataException& e) {
    const auto* parse = dynamic_cast<const CosParseException*>(&e);
    return parse && parse->message() == "reference cycle";
}

// Infinities and NaN count as absent too, so a bad number in the file yields the fallback instead
// of spreading through widths and boxes.
double numberOr(const CosObject& value, double fallback) {
    const std::optional<double> n = value.asNumber();
    return n && std::isfinite(*n) ? *n : fallback;
}

// Vertical metrics of the standard fonts that carry no descriptor (thousandths).
struct StandardMetrics {
    double ascent;
    double descent;
};
StandardMetrics standardMetrics(PdfStandardFont font) {
    switch (font.family()) {
        case PdfStandardFontFamily::sans: return {718, -207};
        case PdfStandardFontFamily::serif: return {683, -217};
        case PdfStandardFontFamily::mono: return {629, -157};
    }
    // Reached only by a family value outside the three enumerators; it gets the sans figures.
    return {718, -207};
}

PdfRect unite(const PdfRect& a, const PdfRect& b) {
    return PdfRect(std::min(a.left(), b.left()), std::min(a.bottom(), b.bottom()), std::max(a.right(), b.right()),
                   std::max(a.top(), b.top()));
}

// Matches anywhere in the name and in any letter case, so "Foo-SemiBold" and "FooBlack" both
// count. Callers use it only where no FontWeight number is given, and turn the answer into 700 or
// 400.
bool nameSaysBold(std::string_view name) {
    std::string lower(name);
    // The cast to unsigned char is needed because tolower has undefined behaviour for negative
    // values, which bytes above 0x7F would be where char is signed.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("bold") != std::string::npos || lower.find("black") != std::string::npos ||
           lower.find("heavy") != std::string::npos;
}

}  // namespace

// A font as the reader shows it: per code its text and advance, and the font's
// vertical extent.
struct TextFont {
    bool composite = false;
    bool vertical = false;
    // Simple fonts: one entry per byte code.
    std::array<double, 256> widths{};
    // An empty string means the code has no known text; showText then records U+FFFD for the
    // glyph.
    std::array<std::u16string, 256> texts;
    // Empty for a simple font, and also for a composite font that could not be decoded; the two
    // accessors below cover that second case.
    std::optional<Type0Font> type0;
    // Glyph space to text space for widths and heights (1/1000, or a Type3 font's matrix).
    double widthScale = 0.001;
    // Vertical extent of glyphs in text space units for a size of 1.
    double ascent = 0.8;
    double descent = -0.2;
    // Vertical writing: default vertical displacement and position vector (thousandths).
    double defaultW1y = -1000;
    double defaultVy = 880;
    std::map<std::int64_t, std::array<double, 3>> verticalMetrics;  // cid -> w1y, vx, vy
    PdfPageFont info;

    // Without a decoded font each code is taken as 1000 thousandths wide, a full em, so the pen
    // still moves along the line.
    double compositeWidth(std::int64_t code) const { return type0 ? type0->widthOf(code) : 1000.0; }
    // A null result means that no mapping exists, which showText keeps apart from a mapping to an
    // empty string when it sets the mapped flag. The pointer refers into type0 and lives as long
    // as this font.
    const std::u16string* compositeText(std::int64_t code) const {
        if (!type0) return nullptr;
        const ToUnicodeMap& map = type0->toUnicode();
        auto it = map.find(code);
        return it == map.end() ? nullptr : &it->second;
    }
};

// The fonts are held by unique_ptr, so the TextFont pointers that PageInterpreter keeps by name
// and by page index stay valid when the map grows.
struct PdfPageTextReader::FontCache {
    // Keyed by the font dictionary's identity; the handle keeps the address in use.
    std::unordered_map<const void*, std::pair<CosObject, std::unique_ptr<TextFont>>> byDictionary;
    // One shared fallback for text shown with no font selected and for names that resolve to no
    // dictionary. It is loaded with an empty resource name, so it does not depend on which name
    // failed first.
    std::unique_ptr<TextFont> missing;
};

namespace {

// A composite font keeps its descriptor on its first descendant, not on the Type0 dictionary
// itself. An absent or malformed link along the way gives no descriptor, and loadFont then falls
// back to other metrics.
std::optional<CosDictionary> descriptorOf(CosDocument& doc, const CosDictionary& font, bool composite) {
    if (composite) {
        if (auto descendants = doc.resolve(font["DescendantFonts"]).asArray(); descendants && !descendants->empty())
            if (auto descendant = doc.resolve((*descendants)[0]).asDictionary())
                return doc.resolve((*descendant)["FontDescriptor"]).asDictionary();
        return std::nullopt;
    }
    return doc.resolve(font["FontDescriptor"]).asDictionary();
}

// W2 of a vertical composite font: [c [w1y vx vy ...]] and [cFirst cLast w1y vx vy].
void readVerticalMetrics(CosDocument& doc, const CosDictionary& descendant, TextFont& font) {
    // DW2 is read before W2 because its two values are the fallbacks for entries of W2 that are
    // not numbers. Its order is the position's y first, then the displacement.
    if (auto dw2 = doc.resolve(descendant["DW2"]).asArray(); dw2 && dw2->size() >= 2) {
        font.defaultVy = numberOr(doc.resolve((*dw2)[0]), 880);
        font.defaultW1y = numberOr(doc.resolve((*dw2)[1]), -1000);
    }
    auto w2 = doc.resolve(descendant["W2"]).asArray();
    if (!w2) return;
    // Caps the entries stored at 65536 over the whole array, so that many wide ranges cannot make
    // the loop run on.
    std::size_t budget = std::size_t{1} << 16;
    const std::vector<CosObject>& items = w2->items();
    for (std::size_t i = 0; i < items.size() && budget > 0;) {
        const std::optional<double> first = doc.resolve(items[i]).asNumber();
        if (!first || i + 1 >= items.size()) break;
        const CosObject next = doc.resolve(items[i + 1]);
        // List form: consecutive cids take three numbers each. For 10 [-900 500 880 -950 500 880],
        // cid 10 gets the first triple and cid 11 the second; one or two numbers left over at the
        // end are ignored.
        if (auto list = next.asArray()) {
            std::int64_t cid = static_cast<std::int64_t>(*first);
            for (std::size_t k = 0; k + 2 < list->size() && budget > 0; k += 3, ++cid, --budget)
                font.verticalMetrics[cid] = {numberOr(doc.resolve((*list)[k]), font.defaultW1y),
                                             numberOr(doc.resolve((*list)[k + 1]), 0),
                                             numberOr(doc.resolve((*list)[k + 2]), font.defaultVy)};
            i += 2;
        } else if (i + 4 < items.size()) {
            // Range form: 20 22 -1000 500 880 gives cids 20, 21 and 22 the same triple. An upper
            // end that is not a number becomes -1, so the loop stores nothing, and the cid is held
            // within 0 to 0xFFFF.
            const std::int64_t from = static_cast<std::int64_t>(*first);
            const std::int64_t to = static_cast<std::int64_t>(numberOr(next, -1));
            const std::array<double, 3> metrics = {numberOr(doc.resolve(items[i + 2]), font.defaultW1y),
                                                   numberOr(doc.resolve(items[i + 3]), 0),
                                                   numberOr(doc.resolve(items[i + 4]), font.defaultVy)};
            for (std::int64_t cid = std::max<std::int64_t>(from, 0); cid <= to && cid <= 0xFFFF && budget > 0;
                 ++cid, --budget)
                font.verticalMetrics[cid] = metrics;
            i += 5;
        } else {
            // A range cut short at the end of the array stops the reading; entries stored before
            // it are kept.
            break;
        }
    }
}

// The encoding built into an embedded Type 1 program: the "dup CODE /NAME put"
// entries of its clear-text part. Empty for a program that uses StandardEncoding
// or that cannot be read.
std::map<int, std::string> type1BuiltInEncoding(CosDocument& doc, const CosStream& program) {
    std::map<int, std::string> encoding;
    Bytes bytes;
    try {
        bytes = doc.decodeStreamData(program);
    } catch (const CosDataException& e) {
        // A reference cycle is passed on to the caller, while other decoding failures just leave
        // the font without a built-in encoding.
        if (isReferenceCycle(e)) throw;
        return encoding;
    }
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.size() > 6 && static_cast<unsigned char>(text[0]) == 0x80) text.remove_prefix(6);  // PFB segment header
    // The part after "eexec" is encrypted, so a search there could only match by accident.
    const std::size_t clearEnd = text.find("eexec");
    if (clearEnd != std::string_view::npos) text = text.substr(0, clearEnd);
    const std::size_t start = text.find("/Encoding");
    if (start == std::string_view::npos) return encoding;
    text.remove_prefix(start);
    // Covers "/Encoding StandardEncoding def": only the 40 characters from "/Encoding" on are
    // examined, so the word turning up later in the program does not count.
    if (text.substr(0, 40).find("StandardEncoding") != std::string_view::npos) return encoding;
    std::size_t at = 0;
    // Each pass reads one entry: "dup 65 /A put" stores "A" under 65. The position is moved past
    // "dup " before anything is checked, so a rejected entry cannot be found again and the loop
    // ends.
    while ((at = text.find("dup ", at)) != std::string_view::npos) {
        at += 4;
        std::size_t p = at;
        int code = 0;
        bool digits = false;
        // Digits stop being taken once the code reaches 1000, which keeps a long run of digits
        // from overflowing int; such a code fails the 255 check below.
        while (p < text.size() && text[p] >= '0' && text[p] <= '9' && code < 1000)
            code = code * 10 + (text[p++] - '0'), digits = true;
        while (p < text.size() && text[p] == ' ') ++p;
        if (!digits || p >= text.size() || text[p] != '/' || code > 255) continue;
        const std::size_t nameStart = ++p;
        while (p < text.size() && text[p] > ' ' && text[p] != '/' && text[p] != '[' && text[p] != '(') ++p;
        // When a code appears twice, the later entry replaces the earlier one.
        encoding[code] = std::string(text.substr(nameStart, p - nameStart));
        at = p;
    }
    return encoding;
}

// A simple font without an encoding of its own (or with differences over no base
// encoding) shows the codes of its embedded Type 1 program's built-in encoding.
void applyBuiltInEncoding(CosDocument& doc, const CosDictionary& dictionary, TextFont& font) {
    const CosObject encoding = doc.resolve(dictionary["Encoding"]);
    // Codes that the font's own Differences name. They outrank the embedded program, so the final
    // loop leaves their text alone.
    std::set<std::int64_t> differenceCodes;
    if (auto table = encoding.asDictionary()) {
        // A named base encoding already settles the codes outside Differences, so the program's
        // table must not override it.
        if (table->containsKey("BaseEncoding")) return;
        if (auto differences = doc.resolve((*table)["Differences"]).asArray()) {
            // A number sets the code and each name after it takes the next one: [65 /A /B 97 /a]
            // marks 65, 66 and 97.
            std::int64_t code = 0;
            for (const CosObject& item : *differences) {
                const CosObject value = doc.resolve(item);
                if (auto number = value.asInteger())
                    code = *number;
                else if (value.isName())
                    differenceCodes.insert(code++);
            }
        }
    } else if (!encoding.isNull()) {
        // Reached when Encoding is present but is not a dictionary, such as a name like
        // WinAnsiEncoding; that encoding stands.
        return;
    }
    auto descriptor = doc.resolve(dictionary["FontDescriptor"]).asDictionary();
    if (!descriptor) return;
    auto program = doc.resolve((*descriptor)["FontFile"]).asStream();
    if (!program) return;
    // The reader of the program lets through codes 0 to 255 only, so the index stays within the
    // 256 entries. A name without known text leaves the earlier text in place.
    for (const auto& [code, name] : type1BuiltInEncoding(doc, *program)) {
        if (differenceCodes.count(code)) continue;
        if (auto text = glyphNameText(name)) font.texts[static_cast<std::size_t>(code)] = *text;
    }
}

// A standard font without /Widths advances each glyph by its own width, not by the
// width the table holds for its code: a glyph the encoding names away from its
// WinAnsiEncoding place ("ffi" on code 1) would otherwise advance by the default
// width, and a run shown after it at its true place would read as a word gap
// ("o\uFB03 ce"). A ligature advances by its letters.
void measureStandardGlyphs(CosDocument& doc, const CosDictionary& dictionary, TextFont& font) {
    // Widths given by the font itself win, and the standard ones are not consulted.
    if (doc.resolve(dictionary["Widths"]).isArray()) return;
    const auto base = doc.resolve(dictionary["BaseFont"]).asName();
    if (!base) return;
    const std::optional<PdfStandardFont> standard = PdfStandardFont::tryFromName(base->name());
    // Every glyph of the typewriter faces, a ligature too, advances alike.
    if (!standard || standard->family() == PdfStandardFontFamily::mono) return;
    for (std::size_t code = 0; code < 256; ++code) {
        const std::u16string& text = font.texts[code];
        if (text.empty()) continue;
        std::int64_t width = 0;
        bool measured = true;
        for (const char16_t unit : text) {
            // spelledOut breaks a ligature into letters and their widths are summed: with f at 278
            // and i at 222, "ffi" becomes 278 + 278 + 222 = 778.
            for (const char16_t letter : spelledOut(unit)) {
                const std::optional<std::uint8_t> place = winAnsiCodeOf(letter);
                if (!place)
                    measured = false;
                else
                    width += standard->widthOfUnit(*place);
            }
        }
        // If a single letter has no WinAnsi place, the sum would be too small, so the code keeps
        // the width it had.
        if (measured) font.widths[code] = static_cast<double>(width);
    }
}

// Builds a usable font even from no dictionary at all, which is how the shared fallback is made.
// It first settles the codes and widths, then the weight and vertical extent, and copies the
// writing direction into the public record last. Defects in the font leave defaults in place; a
// reference cycle in decoding is passed on.
std::unique_ptr<TextFont> loadFont(CosDocument& doc, const std::optional<CosDictionary>& dictionary,
                                   const std::string& resourceName) {
    auto font = std::make_unique<TextFont>();
    const bool composite = dictionary && doc.resolve((*dictionary)["Subtype"]).isName("Type0");
    const bool type3 = dictionary && doc.resolve((*dictionary)["Subtype"]).isName("Type3");
    std::string baseFont;
    if (dictionary)
        if (auto name = doc.resolve((*dictionary)["BaseFont"]).asName()) baseFont = std::string(name->name());
    // Without a BaseFont the resource name stands in, and the name tests for weight and standard
    // metrics below work on that.
    if (baseFont.empty()) baseFont = resourceName;
    font->info.name = baseFont;

    if (composite) {
        font->composite = true;
        try {
            font->type0.emplace(Type0Font::decode(doc, *dictionary));
        } catch (const CosDataException& e) {
            // With any other decoding failure type0 stays empty: the codes then have no text and
            // are 1000 wide, but the glyphs are still recorded.
            if (isReferenceCycle(e)) throw;
        }
        const CosObject encoding = doc.resolve((*dictionary)["Encoding"]);
        // A predefined encoding tells its writing direction by its suffix, "Identity-V" being
        // vertical and "Identity-H" not; an embedded one tells it by WMode, where 1 is vertical.
        if (auto name = encoding.asName()) {
            const std::string_view n = name->name();
            font->vertical = n.size() >= 2 && n.substr(n.size() - 2) == "-V";
        } else if (auto stream = encoding.asStream()) {
            font->vertical = numberOr(doc.resolve(stream->dictionary()["WMode"]), 0) == 1;
        }
        if (font->vertical && font->type0) readVerticalMetrics(doc, font->type0->descendant(), *font);
    } else {
        SimpleFontCodes codes = SimpleFont::readCodes(doc, dictionary);
        font->widths = codes.widths;
        font->texts = std::move(codes.texts);
        // A ToUnicode stream is the font's own statement of its text, so these steps run only
        // without one. Their order matters: the second measures the texts that the first may have
        // replaced.
        if (dictionary && !doc.resolve((*dictionary)["ToUnicode"]).isStream()) {
            applyBuiltInEncoding(doc, *dictionary, *font);
            measureStandardGlyphs(doc, *dictionary, *font);
        }
    }

    // Vertical extent: the descriptor's ascent and descent, the standard font's
    // metrics, the font's bounding box, in that order.
    std::optional<CosDictionary> descriptor;
    if (dictionary) descriptor = descriptorOf(doc, *dictionary, composite);
    bool haveExtent = false;
    std::optional<std::array<double, 4>> bbox;
    // Returns four numbers only if the top lies above the bottom. A box of zeros, which would give
    // glyphs no height, therefore counts as absent.
    const auto readBox = [&](const std::optional<CosObject>& value) -> std::optional<std::array<double, 4>> {
        auto array = doc.resolve(value).asArray();
        if (!array || array->size() < 4) return std::nullopt;
        std::array<double, 4> box{};
        for (std::size_t i = 0; i < 4; ++i) box[i] = numberOr(doc.resolve((*array)[i]), 0);
        if (box[3] <= box[1]) return std::nullopt;
        return box;
    };
    // A Type3 font measures in its own glyph space, so its matrix replaces the usual 1/1000. With
    // d = 0.01 and a box from -20 to 80, descent is -0.2 and ascent 0.8.
    if (type3) {
        if (auto matrix = doc.resolve((*dictionary)["FontMatrix"]).asArray(); matrix && matrix->size() >= 4) {
            const double a = numberOr(doc.resolve((*matrix)[0]), 0.001);
            const double d = numberOr(doc.resolve((*matrix)[3]), 0.001);
            font->widthScale = a;
            if (auto box = readBox((*dictionary)["FontBBox"]); box && d != 0) {
                font->ascent = box->at(3) * d;
                font->descent = box->at(1) * d;
                // A negative d flips the box, so the two are exchanged to keep ascent above
                // descent.
                if (font->ascent < font->descent) std::swap(font->ascent, font->descent);
                haveExtent = font->ascent > font->descent;
            }
        }
    }
    if (descriptor) {
        font->info.flags = static_cast<std::int64_t>(numberOr(doc.resolve((*descriptor)["Flags"]), 0));
        if (auto weight = doc.resolve((*descriptor)["FontWeight"]).asNumber())
            font->info.weight = static_cast<std::int64_t>(*weight);
        else
            font->info.weight = nameSaysBold(baseFont) ? 700 : 400;
        const double ascent = numberOr(doc.resolve((*descriptor)["Ascent"]), 0);
        const double descent = numberOr(doc.resolve((*descriptor)["Descent"]), 0);
        // Accepts the descriptor's figures only if they are plausible: 750 and -250 give 0.75 and
        // -0.25. A spread of 5000 or more is refused, and a positive descent is taken as 0 so that
        // the box reaches at least down to the baseline.
        if (!haveExtent && ascent > 0 && ascent > descent && ascent - descent < 5000) {
            font->ascent = ascent / 1000;
            font->descent = std::min(descent, 0.0) / 1000;
            haveExtent = true;
        }
        bbox = readBox((*descriptor)["FontBBox"]);
    } else {
        font->info.weight = nameSaysBold(baseFont) ? 700 : 400;
    }
    if (!haveExtent) {
        std::string_view plain = baseFont;
        // Drops a subset tag, six characters and a plus sign, so that "ABCDEF+Helvetica" is looked
        // up as "Helvetica". The public name keeps the tag.
        if (plain.size() > 7 && plain[6] == '+') plain.remove_prefix(7);
        if (auto standard = PdfStandardFont::tryFromName(plain)) {
            const StandardMetrics metrics = standardMetrics(*standard);
            font->ascent = metrics.ascent / 1000;
            font->descent = metrics.descent / 1000;
            haveExtent = true;
        } else if (bbox && bbox->at(3) > 0 && bbox->at(3) - bbox->at(1) < 5000) {
            font->ascent = bbox->at(3) / 1000;
            font->descent = std::min(bbox->at(1), 0.0) / 1000;
        }
    }
    font->info.vertical = font->vertical;
    return font;
}

// The fill colour of the graphics state.
struct FillColor {
    int components = 1;     // of the current colour space: 1 gray, 3 RGB, 4 CMYK, 0 pattern
    bool inverted = false;  // a separation's tint: 1 is full ink
    std::uint32_t rgb = 0;  // 0xRRGGBB
};

// Maps 0..1 to 0..255 with rounding, so 0.5 gives 128. The negated comparison also sends NaN to 0,
// which a plain "value <= 0" would let through to lround.
std::uint8_t channel(double value) {
    if (!(value > 0)) return 0;
    if (value >= 1) return 255;
    return static_cast<std::uint8_t>(std::lround(value * 255));
}

// What q saves and Q restores. The clip is an index into PdfPageText::clips, with -1 for none;
// sets are appended there and not altered afterwards, so saving the index is enough to bring an
// earlier clip back.
struct GraphicsState {
    // Maps to the space of the current container, page or form, and not to the page;
    // ContainerContext::toPage does the rest of the way.
    PdfMatrix ctm = PdfMatrix::identity;
    std::int32_t clip = -1;
    FillColor fill;
    double fillAlpha = 1;
    detail::TextParameters text;
};

// Geometry of one character kept beside the public record, for the line and
// word-gap decisions: where its advance starts and ends along the baseline.
struct CharTrack {
    PdfPoint start{0, 0};
    PdfPoint end{0, 0};
    PdfPoint direction{1, 0};
    double size = 0;
};

// What stays fixed while one container runs. PageInterpreter keeps only a pointer to it, so it has
// to outlive the runContainer call it is passed to.
struct ContainerContext {
    CosDictionary resources;
    std::int32_t formObject = -1;  // -1 for the page
    std::int32_t depth = 0;
    PdfMatrix toPage = PdfMatrix::identity;
    bool toPageIsIdentity = true;
};

// Serves one page: its counters, page font indexes and output span the page and its forms, while
// runContainer saves and resets the state that belongs to a single container.
class PageInterpreter {
public:
    PageInterpreter(CosDocument& doc, const PdfPageTextLimits& limits, PdfPageTextReader::FontCache& cache,
                    PdfPageText& out)
        : doc_(doc), limits_(limits), cache_(cache), out_(out) {}

    void runContainer(const std::vector<ContentOperation>& operations, const ContainerContext& context);
    // Holds one entry per character appended by showText, at the same index as in
    // PdfPageText::chars. insertGenerated depends on that match.
    std::vector<CharTrack> tracks;

private:
    struct FormStack;
    void step(const ContentOperation& operation, std::int64_t index);
    void showText(std::int64_t index, const CosObject* single, const CosArray* array);
    void drawXObject(std::int64_t index, const Operands& operands);
    void paintPath(std::int64_t index, bool paint);
    void setClipFailure(const char* message);
    std::int32_t addObject(PdfPageObjectKind kind, std::int64_t operation);
    TextFont& currentFont();
    std::int32_t pageFontIndex(TextFont& font);
    PdfPoint toContainer(PdfPoint p) const { return mapThrough(gs_.ctm, p); }
    void setFillComponents(const Operands& operands, std::size_t count);
    void setColorSpace(const std::optional<std::string>& name);
    // Packs alpha into the top byte: red at half alpha is 0x80FF0000.
    std::uint32_t fillArgb() const { return (std::uint32_t{channel(gs_.fillAlpha)} << 24) | gs_.fill.rgb; }

    CosDocument& doc_;
    const PdfPageTextLimits& limits_;
    PdfPageTextReader::FontCache& cache_;
    PdfPageText& out_;

    const ContainerContext* context_ = nullptr;
    GraphicsState gs_;
    detail::TextPosition position_;
    std::vector<GraphicsState> stack_;
    // The current path in the container's space, and whether W or W* asked to clip by it.
    std::vector<PdfPathSegment> path_;
    // Index of the operation that began the current path. The path object refers to it instead of
    // to the painting operator.
    std::optional<std::int64_t> pathStart_;
    std::optional<bool> pendingClip_;  // even-odd flag
    // Set when text was shown in a mode that adds to the clip. The clip changes at ET, not at the
    // show operator, so the text in between keeps the old one.
    bool textClipPending_ = false;
    // Names are local to a container's resources, so runContainer empties this for each container;
    // the fonts themselves stay in the reader's cache.
    std::unordered_map<std::string, TextFont*> fontsByName_;
    // The outer optional says whether the lookup has been made, the inner one whether it found a
    // dictionary, so a container without fonts is not searched again for each new name.
    std::optional<std::optional<CosDictionary>> fontResources_;
    std::optional<std::optional<CosDictionary>> xobjectResources_;
    std::unordered_map<const TextFont*, std::int32_t> pageFonts_;
    // Running total over the page and its forms; it is not reduced when Q drops a clip, because
    // the stored sets remain in the output.
    std::int64_t clipSegments_ = 0;
    std::int64_t operationsRun_ = 0;
    // The form streams on the way down from the page, by identity.
    std::unordered_set<const void*> descent_;
    // Forms drawn more than once are parsed once. A form that failed is stored as an empty list,
    // so it is not tried again.
    std::unordered_map<const void*, std::shared_ptr<const std::vector<ContentOperation>>> parsedForms_;
    detail::ActualTextSpans actualText_;
};

// Appends an object carrying the present matrix, clip and container, and links it under the form
// being run or under the page. It returns an index, not a reference, because a later append may
// reallocate the vector; callers look the object up again each time.
std::int32_t PageInterpreter::addObject(PdfPageObjectKind kind, std::int64_t operation) {
    if (static_cast<std::int64_t>(out_.objects.size()) >= limits_.maxObjects)
        throw PdfPageContentException(PdfPageContentException::Kind::invalidContent, msg::kTooManyObjects);
    PdfPageObject& object = out_.objects.emplace_back();
    object.kind = kind;
    object.parent = context_->formObject;
    object.depth = context_->depth;
    object.matrix = gs_.ctm;
    object.toPage = context_->toPage;
    object.clip = gs_.clip;
    object.container = context_->formObject;
    object.operation = operation;
    const auto index = static_cast<std::int32_t>(out_.objects.size() - 1);
    if (context_->formObject >= 0)
        out_.objects[static_cast<std::size_t>(context_->formObject)].children.push_back(index);
    else
        out_.pageObjects.push_back(index);
    return index;
}

void PageInterpreter::runContainer(const std::vector<ContentOperation>& operations, const ContainerContext& context) {
    // Each container starts from a fresh graphics state in its own space; the
    // caller's state is restored afterwards.
    const ContainerContext* savedContext = context_;
    GraphicsState savedGs = gs_;
    const detail::TextPosition savedPosition = position_;
    // Moving the stack out means that a surplus Q inside a form finds an empty stack and does
    // nothing, instead of popping a state saved by the caller. A surplus q is dropped on return in
    // the same way.
    auto savedStack = std::move(stack_);
    auto savedPath = std::move(path_);
    const auto savedPathStart = pathStart_;
    const auto savedPendingClip = pendingClip_;
    auto savedFonts = std::move(fontsByName_);
    auto savedFontResources = std::move(fontResources_);
    auto savedXObjects = std::move(xobjectResources_);

    context_ = &context;
    const GraphicsState inherited = gs_;
    // The page starts from defaults. A form does too at first and then takes the caller's state in
    // the branch below.
    gs_ = GraphicsState{};
    if (context.formObject >= 0) {
        // A form inherits the caller's colours and text parameters but not its
        // transformation or clip, which belong to the form object.
        gs_ = inherited;
        gs_.ctm = PdfMatrix::identity;
        gs_.clip = -1;
    }
    stack_.clear();
    path_.clear();
    pathStart_.reset();
    pendingClip_.reset();
    fontsByName_.clear();
    fontResources_.reset();
    xobjectResources_.reset();

    for (std::size_t i = 0; i < operations.size(); ++i) {
        // Counted over the page and its forms, and again on each drawing of a form, so small forms
        // that draw one another many times still reach the bound.
        if (++operationsRun_ > 50000000)
            throw PdfPageContentException(PdfPageContentException::Kind::invalidContent, msg::kTooManyObjects);
        step(operations[i], static_cast<std::int64_t>(i));
    }

    // Restoring must cover exactly what was saved above. A field added to the saved group but not
    // put back here would leak from a form into the content that follows it.
    context_ = savedContext;
    gs_ = savedGs;
    position_ = savedPosition;
    stack_ = std::move(savedStack);
    path_ = std::move(savedPath);
    pathStart_ = savedPathStart;
    pendingClip_ = savedPendingClip;
    fontsByName_ = std::move(savedFonts);
    fontResources_ = std::move(savedFontResources);
    xobjectResources_ = std::move(savedXObjects);
}

// Reduces a colour space to a component count and an inversion flag, which setFillComponents then
// uses. Device names are settled directly and others are looked up in the container's ColorSpace
// resources; an absent, unknown or unresolved name is treated as gray.
void PageInterpreter::setColorSpace(const std::optional<std::string>& name) {
    FillColor fill;
    fill.components = 1;
    if (name) {
        if (*name == "DeviceRGB" || *name == "RGB" || *name == "CalRGB") {
            fill.components = 3;
        } else if (*name == "DeviceCMYK" || *name == "CMYK") {
            fill.components = 4;
        } else if (*name == "Pattern") {
            fill.components = 0;
        } else if (*name != "DeviceGray" && *name != "G" && *name != "CalGray") {
            CosObject space;
            if (auto spaces = doc_.resolve(context_->resources["ColorSpace"]).asDictionary())
                space = doc_.resolve((*spaces)[*name]);
            if (auto array = space.asArray(); array && !array->empty()) {
                const CosObject family = doc_.resolve((*array)[0]);
                if (family.isName("ICCBased") && array->size() >= 2) {
                    // The profile itself is not read: N picks the formula, so N = 4 is treated as
                    // CMYK.
                    if (auto stream = doc_.resolve((*array)[1]).asStream())
                        fill.components = static_cast<int>(numberOr(doc_.resolve(stream->dictionary()["N"]), 1));
                } else if (family.isName("DeviceRGB") || family.isName("CalRGB") || family.isName("Lab")) {
                    fill.components = 3;
                } else if (family.isName("DeviceCMYK")) {
                    fill.components = 4;
                } else if (family.isName("Separation") || family.isName("DeviceN")) {
                    // Components stays 1, so the first tint decides the shade and is later turned
                    // round: full ink is dark, whereas 1 in gray is white.
                    fill.inverted = true;
                } else if (family.isName("Pattern")) {
                    fill.components = 0;
                }
            } else if (space.isName("DeviceRGB")) {
                fill.components = 3;
            } else if (space.isName("DeviceCMYK")) {
                fill.components = 4;
            }
        }
    }
    // Only 0, 1, 3 and 4 have a conversion; another count, such as an N of 2, is treated as gray.
    if (fill.components != 1 && fill.components != 3 && fill.components != 4 && fill.components != 0)
        fill.components = 1;
    // Every family starts black (full tint for a separation, which the inversion gives).
    fill.rgb = 0;
    // Replaces the whole fill, so a colour set earlier does not survive a change of space. That is
    // why g, rg and k call this before setFillComponents.
    gs_.fill = fill;
}

// Converts operands under the space chosen by setColorSpace. Operands that are absent count as 0
// and the others are clamped to 0..1.
void PageInterpreter::setFillComponents(const Operands& operands, std::size_t count) {
    const auto at = [&](std::size_t i) { return i < count ? std::clamp(operands.number(i), 0.0, 1.0) : 0.0; };
    double r = 0, g = 0, b = 0;
    switch (gs_.fill.components) {
        case 3: r = at(0), g = at(1), b = at(2); break;
        case 4: {
            // Simple conversion without a profile: 0 1 1 0 gives r = 1, g = 0, b = 0, which is
            // 0xFF0000.
            const double k = at(3);
            r = (1 - at(0)) * (1 - k), g = (1 - at(1)) * (1 - k), b = (1 - at(2)) * (1 - k);
            break;
        }
        case 0: return;  // a pattern paints with its own colours
        default: {
            // A separation tint of 0.25 becomes 0.75, which channel rounds to 191, giving
            // 0xBFBFBF.
            const double v = gs_.fill.inverted ? 1 - at(0) : at(0);
            r = g = b = v;
        }
    }
    gs_.fill.rgb = (std::uint32_t{channel(r)} << 16) | (std::uint32_t{channel(g)} << 8) | channel(b);
}

// Looks first by name within the container, then by dictionary identity in the reader's cache, and
// loads on a miss. Two names for one dictionary share a TextFont and so share one entry in the
// page's font list.
TextFont& PageInterpreter::currentFont() {
    if (!gs_.text.fontName) {
        if (!cache_.missing) cache_.missing = loadFont(doc_, std::nullopt, std::string());
        return *cache_.missing;
    }
    if (auto it = fontsByName_.find(*gs_.text.fontName); it != fontsByName_.end()) return *it->second;
    if (!fontResources_) fontResources_ = doc_.resolve(context_->resources["Font"]).asDictionary();
    std::optional<CosDictionary> dictionary;
    if (*fontResources_) dictionary = doc_.resolve((**fontResources_)[*gs_.text.fontName]).asDictionary();
    TextFont* font = nullptr;
    if (dictionary) {
        // The handle is stored with the font because the key is an address: if the dictionary were
        // freed, another one could take the same address and be given the wrong font.
        auto& slot = cache_.byDictionary[dictionary->identity()];
        if (!slot.second) {
            slot.first = *dictionary;
            slot.second = loadFont(doc_, dictionary, *gs_.text.fontName);
        }
        font = slot.second.get();
    } else {
        if (!cache_.missing) cache_.missing = loadFont(doc_, std::nullopt, std::string());
        font = cache_.missing.get();
    }
    fontsByName_[*gs_.text.fontName] = font;
    return *font;
}

// Numbers fonts in the order in which the page first shows text with them. try_emplace leaves a
// known font's index alone, so the record is copied out once per page.
std::int32_t PageInterpreter::pageFontIndex(TextFont& font) {
    auto [it, added] = pageFonts_.try_emplace(&font, static_cast<std::int32_t>(out_.fonts.size()));
    if (added) out_.fonts.push_back(font.info);
    return it->second;
}

// The failed set holds a message and no paths, and becomes the current clip. Objects added under
// it carry its index until Q brings back an earlier clip.
void PageInterpreter::setClipFailure(const char* message) {
    PdfClipSet set;
    set.failureMessage = message;
    out_.clips.push_back(std::move(set));
    gs_.clip = static_cast<std::int32_t>(out_.clips.size() - 1);
}

// Ends the current path in two steps: record it as an object if it is painted, then narrow the
// clip if W or W* was seen. The order matters, since the object must carry the clip that was in
// force before this path joined it.
void PageInterpreter::paintPath(std::int64_t index, bool paint) {
    if (paint && pathStart_) {
        std::vector<PdfPoint> points;
        points.reserve(path_.size());
        // The box is taken over all stored points, curve control points included, so it may be
        // larger than the curve itself. Line width is not added.
        for (const PdfPathSegment& s : path_) points.push_back(s.point);
        const std::int32_t object = addObject(PdfPageObjectKind::path, *pathStart_);
        out_.objects[static_cast<std::size_t>(object)].bounds = boundsOfPoints(points);
        (void)index;
    }
    if (pendingClip_) {
        // Points into out_.clips, which a push_back may reallocate, so the paths are copied out of
        // it before the new set is appended.
        const PdfClipSet* current = gs_.clip >= 0 ? &out_.clips[static_cast<std::size_t>(gs_.clip)] : nullptr;
        if (current && current->failureMessage) {
            // A clip that could not be kept stays so when narrowed further.
        } else {
            const std::size_t paths = (current ? current->paths.size() : 0) + 1;
            std::int64_t segments = static_cast<std::int64_t>(path_.size());
            // Each new set holds a full copy of the paths it narrows, and that copy is charged
            // too: a 5-segment path inside a 4-segment clip adds 9 to the page total.
            if (current)
                for (const PdfClipPath& p : current->paths) segments += static_cast<std::int64_t>(p.segments.size());
            if (static_cast<std::int64_t>(paths) > limits_.maxClipPaths ||
                clipSegments_ + segments > limits_.maxClipSegments) {
                setClipFailure(msg::kClipNotVerified);
            } else {
                clipSegments_ += segments;
                PdfClipSet set;
                if (current) set.paths = current->paths;
                set.paths.push_back(PdfClipPath{path_, *pendingClip_});
                out_.clips.push_back(std::move(set));
                gs_.clip = static_cast<std::int32_t>(out_.clips.size() - 1);
            }
        }
        pendingClip_.reset();
    }
    // The path ends here whether it was painted or dropped by n; otherwise its points would run
    // into the next path.
    path_.clear();
    pathStart_.reset();
}

void PageInterpreter::step(const ContentOperation& operation, std::int64_t index) {
    const std::string& name = operation.operatorName();
    const Operands operands(operation);
    const std::size_t n = operands.size();
    // Points are mapped when they are added, so a later cm does not move the part of the path
    // already built.
    const auto addPoint = [&](PdfPathSegmentKind kind, double x, double y) {
        if (!pathStart_) pathStart_ = index;
        path_.push_back(PdfPathSegment{kind, toContainer({x, y}), false});
    };
    // Operators that the shared text helper handles stop here, having updated the text parameters
    // or the position. The rest go on to the switch, and operators it does not know are ignored.
    if (detail::applyTextOperator(opKey(name), operands, gs_.text, position_)) return;
    switch (opKey(name)) {
        // The text position and the current path are not part of GraphicsState, so neither is
        // touched by q and Q.
        case opKey("q"): stack_.push_back(gs_); return;
        case opKey("Q"):
            if (stack_.empty()) return;
            gs_ = std::move(stack_.back());
            stack_.pop_back();
            return;
        case opKey("cm"):
            // The new matrix is applied before the existing one. With fewer than six operands the
            // operator is skipped, not filled up.
            if (n >= 6) gs_.ctm = operands.matrix().concat(gs_.ctm);
            return;
        case opKey("gs"): {
            if (n < 1) return;
            const std::optional<std::string> state = operands.name(0);
            if (!state) return;
            if (auto states = doc_.resolve(context_->resources["ExtGState"]).asDictionary())
                if (auto dictionary = doc_.resolve((*states)[*state]).asDictionary())
                    if (auto alpha = doc_.resolve((*dictionary)["ca"]).asNumber())
                        gs_.fillAlpha = std::isfinite(*alpha) ? std::clamp(*alpha, 0.0, 1.0) : 1.0;
            return;
        }
        case opKey("g"):
            setColorSpace(std::string("DeviceGray"));
            setFillComponents(operands, n);
            return;
        case opKey("rg"):
            setColorSpace(std::string("DeviceRGB"));
            setFillComponents(operands, n);
            return;
        case opKey("k"):
            setColorSpace(std::string("DeviceCMYK"));
            setFillComponents(operands, n);
            return;
        case opKey("cs"):
            if (n >= 1) setColorSpace(operands.name(0));
            return;
        case opKey("sc"):
        case opKey("scn"): setFillComponents(operands, n); return;
        case opKey("ET"):
            if (textClipPending_) {
                // Glyph outlines are not read: later objects sit under a clip that
                // cannot be described by paths.
                setClipFailure(msg::kClipNotVerified);
                textClipPending_ = false;
            }
            return;
        // A mark without properties is opened as well, so that its EMC closes it and not an
        // ActualText span around it.
        case opKey("BMC"): actualText_.begin(std::nullopt); return;
        case opKey("BDC"): {
            std::optional<CosDictionary> properties;
            if (n >= 2) {
                // The properties may stand inline or be a name. For a name they are looked up in
                // the container's Properties resources; if that fails the span opens without any.
                properties = doc_.resolve(operands.object(1)).asDictionary();
                if (const std::optional<std::string> named = operands.name(1))
                    if (auto all = doc_.resolve(context_->resources["Properties"]).asDictionary())
                        properties = doc_.resolve((*all)[*named]).asDictionary();
            }
            actualText_.begin(properties);
            return;
        }
        case opKey("EMC"): actualText_.end(); return;
        case opKey("Tj"):
            if (n >= 1) showText(index, &operands.object(0), nullptr);
            return;
        case opKey("'"):
            // The move to the next line comes before the string is shown and happens even without
            // an operand: with a leading of 14 the text starts 14 units lower.
            position_.moveLine(0, -gs_.text.leading);
            if (n >= 1) showText(index, &operands.object(0), nullptr);
            return;
        case opKey("\""):
            // The two spacings are set before the text is shown and stay in force afterwards. With
            // one or two operands they are left alone and the first operand is shown as the
            // string.
            if (n >= 3) {
                gs_.text.wordSpacing = operands.number(0);
                gs_.text.charSpacing = operands.number(1);
            }
            position_.moveLine(0, -gs_.text.leading);
            if (n >= 3) {
                showText(index, &operands.object(2), nullptr);
            } else if (n >= 1) {
                showText(index, &operands.object(0), nullptr);
            }
            return;
        case opKey("TJ"): {
            if (n < 1) return;
            const std::optional<CosArray> array = operands.object(0).asArray();
            if (array) showText(index, nullptr, &*array);
            return;
        }
        case opKey("m"):
            if (n >= 2) addPoint(PdfPathSegmentKind::moveTo, operands.number(0), operands.number(1));
            return;
        case opKey("l"):
            if (n >= 2) addPoint(PdfPathSegmentKind::lineTo, operands.number(0), operands.number(1));
            return;
        case opKey("c"):
            // A curve is stored as three segments, two control points and then the end point, all
            // of kind curveTo; readers of the path have to take them in threes.
            if (n >= 6)
                for (std::size_t i = 0; i < 6; i += 2)
                    addPoint(PdfPathSegmentKind::curveTo, operands.number(i), operands.number(i + 1));
            return;
        case opKey("v"):
        case opKey("y"):
            if (n >= 4) {
                // The missing control point repeats the current point (v) or the end point (y).
                const PdfPoint current = path_.empty() ? PdfPoint{0, 0} : path_.back().point;
                const PdfPoint c1 = toContainer({operands.number(0), operands.number(1)});
                const PdfPoint end = toContainer({operands.number(2), operands.number(3)});
                if (!pathStart_) pathStart_ = index;
                const bool v = name == "v";
                path_.push_back({PdfPathSegmentKind::curveTo, v ? current : c1, false});
                path_.push_back({PdfPathSegmentKind::curveTo, v ? c1 : end, false});
                path_.push_back({PdfPathSegmentKind::curveTo, end, false});
            }
            return;
        case opKey("re"): {
            if (n < 4) return;
            const double x = operands.number(0), y = operands.number(1);
            const double w = operands.number(2), h = operands.number(3);
            addPoint(PdfPathSegmentKind::moveTo, x, y);
            addPoint(PdfPathSegmentKind::lineTo, x + w, y);
            addPoint(PdfPathSegmentKind::lineTo, x + w, y + h);
            addPoint(PdfPathSegmentKind::lineTo, x, y + h);
            // The last side is given by the close flag and not by a fifth point, so a rectangle is
            // four segments.
            path_.back().close = true;
            return;
        }
        case opKey("h"):
            if (!path_.empty()) path_.back().close = true;
            return;
        // This only notes the request; the clip changes in paintPath when the next painting
        // operator ends the path, as the PDF rules require.
        case opKey("W"): pendingClip_ = false; return;
        case opKey("W*"): pendingClip_ = true; return;
        case opKey("S"):
        case opKey("f"):
        case opKey("F"):
        case opKey("f*"):
        case opKey("B"):
        case opKey("B*"): paintPath(index, true); return;
        case opKey("s"):
        case opKey("b"):
        case opKey("b*"):
            // These three operators close the path before painting; the ones above paint it as it
            // stands.
            if (!path_.empty()) path_.back().close = true;
            paintPath(index, true);
            return;
        case opKey("n"): paintPath(index, false); return;
        case opKey("Do"): drawXObject(index, operands); return;
        case opKey("BI"): {
            const std::int32_t object = addObject(PdfPageObjectKind::image, index);
            // An image fills the unit square of user space, so its box is that square under the
            // matrix: 200 0 0 100 50 60 gives x from 50 to 250 and y from 60 to 160.
            out_.objects[static_cast<std::size_t>(object)].bounds = boundsUnderMatrix(gs_.ctm, PdfRect(0, 0, 1, 1));
            return;
        }
        case opKey("sh"): {
            const std::int32_t object = addObject(PdfPageObjectKind::shading, index);
            if (n >= 1) out_.objects[static_cast<std::size_t>(object)].resourceName = operands.name(0).value_or("");
            return;
        }
        default: return;
    }
}

// Records an image, or runs a form as a nested container. A form's object is added before its
// content runs, so its children come after it in the list and can attach to it by index.
void PageInterpreter::drawXObject(std::int64_t index, const Operands& operands) {
    const std::optional<std::string> name = operands.size() >= 1 ? operands.name(0) : std::nullopt;
    if (!xobjectResources_) xobjectResources_ = doc_.resolve(context_->resources["XObject"]).asDictionary();
    std::optional<CosStream> stream;
    if (*xobjectResources_ && name) stream = doc_.resolve((**xobjectResources_)[*name]).asStream();
    // Everything that is not a Form stream is recorded as an image, including a name that resolves
    // to nothing, so the drawing operation still appears in the output.
    if (!stream || !doc_.resolve(stream->dictionary()["Subtype"]).isName("Form")) {
        const std::int32_t object = addObject(PdfPageObjectKind::image, index);
        PdfPageObject& image = out_.objects[static_cast<std::size_t>(object)];
        image.resourceName = name.value_or("");
        image.bounds = boundsUnderMatrix(gs_.ctm, PdfRect(0, 0, 1, 1));
        return;
    }
    const CosDictionary& dictionary = stream->dictionary();
    const std::int32_t depth = context_->depth + 1;
    if (depth > limits_.maxFormDepth)
        throw PdfPageContentException(PdfPageContentException::Kind::invalidContent, msg::kTooManyNestedForms);
    // Checked against the forms now being run, not against all forms seen: one form may be drawn
    // many times in a row, but not inside itself. Without this check it would recurse until the
    // depth limit.
    if (descent_.count(stream->identity()))
        throw PdfPageContentException(PdfPageContentException::Kind::invalidContent, msg::kRecursiveForm);

    PdfMatrix formMatrix = PdfMatrix::identity;
    if (auto m = doc_.resolve(dictionary["Matrix"]).asArray(); m && m->size() >= 6) {
        double v[6];
        // An entry that is not a number takes the identity's value for its place, 1 on the
        // diagonal and 0 elsewhere.
        for (std::size_t i = 0; i < 6; ++i) v[i] = numberOr(doc_.resolve((*m)[i]), i == 0 || i == 3 ? 1 : 0);
        formMatrix = PdfMatrix(v[0], v[1], v[2], v[3], v[4], v[5]);
    }
    const std::int32_t object = addObject(PdfPageObjectKind::form, index);
    {
        // This reference is confined to the block because running the form appends to the same
        // vector and could leave it dangling.
        PdfPageObject& form = out_.objects[static_cast<std::size_t>(object)];
        form.resourceName = name.value_or("");
        form.formStream = *stream;
        // Form space goes through the form's own matrix first and then the caller's. It replaces
        // the plain ctm set by addObject, and the bounds below are therefore in the caller's
        // space.
        form.matrix = formMatrix.concat(gs_.ctm);
        if (auto box = pdfRectFrom(doc_, doc_.resolve(dictionary["BBox"])))
            form.bounds = boundsUnderMatrix(form.matrix, *box);
    }

    std::shared_ptr<const std::vector<ContentOperation>>& parsed = parsedForms_[stream->identity()];
    if (!parsed) {
        try {
            parsed = std::make_shared<const std::vector<ContentOperation>>(
                ContentStreamParser::parse(doc_.decodeStreamData(*stream)));
        } catch (const CosDataException& e) {
            // Nothing has been stored under this form yet when a cycle is passed on, so the cached
            // pointer stays null.
            if (isReferenceCycle(e)) throw;
            // A form that does not decode draws nothing that can be read.
            out_.contentComplete = false;
            parsed = std::make_shared<const std::vector<ContentOperation>>();
        }
    }
    ContainerContext inner;
    // A form without Resources of its own uses those of the container that draws it.
    inner.resources = context_->resources;
    if (auto own = doc_.resolve(dictionary["Resources"]).asDictionary()) inner.resources = *own;
    inner.formObject = object;
    inner.depth = depth;
    // Joins the step from the form to its caller with the caller's way to the page, so text at any
    // depth reaches page space through one matrix.
    inner.toPage = out_.objects[static_cast<std::size_t>(object)].matrix.concat(context_->toPage);
    inner.toPageIsIdentity = inner.toPage == PdfMatrix::identity;
    // Holds its own share of the list while it runs, independent of the map entry, which nested
    // forms may be adding beside.
    const std::shared_ptr<const std::vector<ContentOperation>> operations = parsed;
    descent_.insert(stream->identity());
    runContainer(*operations, inner);
    // Taken out again so that the next drawing of the same form is not mistaken for recursion.
    descent_.erase(stream->identity());
}

// Shows the string of Tj, ' and ", or the array of TJ, exactly one of the two pointers being set.
// The lambdas split the work: showString decodes codes, emit records the glyph at the pen, and
// advance moves the pen. The text matrix is changed once at the end, so the matrices computed at
// the top hold throughout.
void PageInterpreter::showText(std::int64_t index, const CosObject* single, const CosArray* array) {
    TextFont& font = currentFont();
    const std::int32_t fontIndex = pageFontIndex(font);
    const GraphicsState& g = gs_;
    const double size = g.text.fontSize;
    const double scale = g.text.horizontalScale;
    // Text space (before the font size) to the container's space.
    const PdfMatrix textToContainer = position_.textMatrix.concat(g.ctm);
    const PdfMatrix toPageMatrix = textToContainer.concat(context_->toPage);
    // The matrix reported with each character includes horizontal scaling in its x part. The pen
    // offsets already contain that scaling, so positions are mapped with toPageMatrix; using
    // charMatrix there would apply it twice.
    const PdfMatrix charMatrix(toPageMatrix.a() * scale, toPageMatrix.b() * scale, toPageMatrix.c(), toPageMatrix.d(),
                               toPageMatrix.e(), toPageMatrix.f());
    const std::uint32_t fill = fillArgb();

    std::int32_t object = -1;
    std::optional<PdfRect> objectBounds;
    // Pen position in text space: x along the line (horizontal fonts, scaled), y
    // down the column (vertical fonts).
    double penX = 0, penY = 0;

    const auto emit = [&](std::int64_t code, std::u16string_view text, bool mapped, double glyphWidth) {
        // The object is made at the first glyph, so an empty string or an array of numbers leaves
        // none, though the pen may still move.
        if (object < 0) object = addObject(PdfPageObjectKind::text, index);
        // The glyph's rectangle in text space.
        double x0, x1, y0, y1;
        PdfPoint startText, endText;
        if (font.vertical) {
            const double w0 = glyphWidth * font.widthScale * size;
            double w1y = font.defaultW1y, vx = w0 / size / font.widthScale / 2, vy = font.defaultVy;
            if (auto it = font.verticalMetrics.find(code); it != font.verticalMetrics.end()) {
                w1y = it->second[0];
                vx = it->second[1];
                vy = it->second[2];
            }
            (void)vy;
            (void)vx;
            // A vertical glyph's box is centred on the pen and runs down the column by its
            // displacement: -1000 at size 12 gives a box 12 high below the pen.
            x0 = penX - w0 / 2;
            x1 = penX + w0 / 2;
            y1 = penY + g.text.rise;
            y0 = y1 + w1y * font.widthScale * size;
            startText = {penX, y1};
            endText = {penX, y0};
        } else {
            // With a width of 500, size 12 and scale 1, the box is 6 wide. With ascent 0.8 and
            // descent -0.2 it reaches from 2.4 below the baseline to 9.6 above it.
            x0 = penX;
            x1 = penX + glyphWidth * font.widthScale * size * scale;
            y0 = g.text.rise + font.descent * size;
            y1 = g.text.rise + font.ascent * size;
            startText = {x0, g.text.rise};
            endText = {x1, g.text.rise};
        }
        const PdfPoint corners[4] = {mapThrough(textToContainer, {x0, y0}), mapThrough(textToContainer, {x1, y0}),
                                     mapThrough(textToContainer, {x0, y1}), mapThrough(textToContainer, {x1, y1})};
        const std::optional<PdfRect> containerBox = boundsOfPoints(corners);
        // Joined here before the ActualText check, so the object's bounds cover glyphs whose own
        // text is suppressed.
        if (containerBox) objectBounds = objectBounds ? unite(*objectBounds, *containerBox) : *containerBox;

        // Inside a span that gives its text, the first glyph reads as that text and
        // the others as nothing.
        std::u16string spanText;
        if (std::optional<std::u16string> actual = actualText_.glyphText()) {
            if (actual->empty()) {
                // The glyph belongs to the character read before it: one word.
                if (!out_.chars.empty() && !tracks.empty() && out_.chars.back().textObject == object) {
                    const PdfPoint glyphCorners[4] = {
                        mapThrough(toPageMatrix, {x0, y0}), mapThrough(toPageMatrix, {x1, y0}),
                        mapThrough(toPageMatrix, {x0, y1}), mapThrough(toPageMatrix, {x1, y1})};
                    if (const std::optional<PdfRect> glyphBox = boundsOfPoints(glyphCorners))
                        out_.chars.back().box = unite(out_.chars.back().box, *glyphBox);
                    tracks.back().end = mapThrough(toPageMatrix, endText);
                }
                return;
            }
            spanText = std::move(*actual);
            text = spanText;
            mapped = true;
        }

        // One character per code point; a glyph that shows several shares its
        // advance among them.
        std::u32string points;
        for (std::size_t i = 0; i < text.size(); ++i) {
            char32_t c = text[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. A half without its partner is kept as a code point of its own.
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            }
            points.push_back(c);
        }
        const bool error = !mapped || points.empty();
        // A glyph without text still yields one character, so its place and box are kept and the
        // error flag tells it from a U+FFFD that the font really maps to.
        if (error) points = U"\uFFFD";
        const PdfPoint startPage = mapThrough(toPageMatrix, startText);
        const PdfPoint endPage = mapThrough(toPageMatrix, endText);
        PdfPoint direction{endPage.x - startPage.x, endPage.y - startPage.y};
        double length = std::hypot(direction.x, direction.y);
        // Written as a negation so that a NaN length also takes this branch.
        if (!(length > 1e-9)) {
            // A glyph without advance: its direction is the baseline's.
            direction = font.vertical ? PdfPoint{-toPageMatrix.c(), -toPageMatrix.d()}
                                      : PdfPoint{toPageMatrix.a(), toPageMatrix.b()};
            length = std::hypot(direction.x, direction.y);
        }
        if (length > 1e-12) direction = {direction.x / length, direction.y / length};
        // The real glyph height on the page: size 1 under a text matrix scaled by 12 counts as 12.
        // Horizontal scaling does not enter, so condensed text keeps its size when gaps are
        // judged.
        const double effective = std::abs(size) * std::hypot(toPageMatrix.c(), toPageMatrix.d());
        const std::size_t count = points.size();
        for (std::size_t k = 0; k < count; ++k) {
            // Checked before each append, so the list does not pass the limit here; read repeats
            // the check once generated characters are added.
            if (static_cast<std::int64_t>(out_.chars.size()) >= limits_.maxCharacters)
                throw PdfPageContentException(PdfPageContentException::Kind::invalidContent, msg::kTooMuchText);
            // Shares are equal: three letters on a glyph 9 wide take 0 to 3, 3 to 6 and 6 to 9.
            // Those after the first have sameGlyph set.
            const double t0 = static_cast<double>(k) / static_cast<double>(count);
            const double t1 = static_cast<double>(k + 1) / static_cast<double>(count);
            PdfPageChar& c = out_.chars.emplace_back();
            c.unicode = points[k];
            c.unicodeMapError = error;
            c.sameGlyph = k > 0;
            c.textObject = object;
            c.font = fontIndex;
            c.matrix = charMatrix;
            c.fontSize = size;
            c.fillColor = fill;
            c.renderMode = g.text.renderMode;
            PdfPoint pageCorners[4];
            if (font.vertical) {
                const double ya = y1 + (y0 - y1) * t0, yb = y1 + (y0 - y1) * t1;
                pageCorners[0] = mapThrough(toPageMatrix, {x0, ya});
                pageCorners[1] = mapThrough(toPageMatrix, {x1, ya});
                pageCorners[2] = mapThrough(toPageMatrix, {x0, yb});
                pageCorners[3] = mapThrough(toPageMatrix, {x1, yb});
                c.origin = mapThrough(toPageMatrix, {penX, ya});
            } else {
                const double xa = x0 + (x1 - x0) * t0, xb = x0 + (x1 - x0) * t1;
                pageCorners[0] = mapThrough(toPageMatrix, {xa, y0});
                pageCorners[1] = mapThrough(toPageMatrix, {xb, y0});
                pageCorners[2] = mapThrough(toPageMatrix, {xa, y1});
                pageCorners[3] = mapThrough(toPageMatrix, {xb, y1});
                c.origin = mapThrough(toPageMatrix, {xa, g.text.rise});
            }
            // If no bounds can be formed from the corners, the box shrinks to the origin point.
            c.box = boundsOfPoints(pageCorners).value_or(PdfRect(c.origin.x, c.origin.y, c.origin.x, c.origin.y));
            CharTrack& track = tracks.emplace_back();
            track.start = {startPage.x + (endPage.x - startPage.x) * t0, startPage.y + (endPage.y - startPage.y) * t0};
            track.end = {startPage.x + (endPage.x - startPage.x) * t1, startPage.y + (endPage.y - startPage.y) * t1};
            track.direction = direction;
            track.size = effective;
        }
    };

    // Spacing is added after the font size and, on horizontal lines, before the horizontal scale:
    // width 500, size 10, character spacing 1, word spacing 2 and scale 0.5 move a space by (5 +
    // 3) * 0.5 = 4.
    const auto advance = [&](double glyphWidth, bool isSpace) {
        const double spacing = g.text.charSpacing + (isSpace ? g.text.wordSpacing : 0);
        if (font.vertical) {
            penY += glyphWidth * font.widthScale * size + spacing;
        } else {
            penX += (glyphWidth * font.widthScale * size + spacing) * scale;
        }
    };
    const auto showString = [&](const CosString& string) {
        const Bytes& bytes = string.bytes();
        if (font.composite) {
            // Codes are read as two bytes, high byte first, so 12 34 in hex is 0x1234. An odd byte
            // at the end is dropped.
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                const std::int64_t code = (std::int64_t{bytes[i]} << 8) | bytes[i + 1];
                const std::u16string* text = font.compositeText(code);
                const double width = font.compositeWidth(code);
                emit(code, text ? std::u16string_view(*text) : std::u16string_view(), text != nullptr, width);
                if (font.vertical) {
                    // A column moves by the vertical displacement, usually negative, and not by
                    // the glyph width. emit looks up the same value, so box and pen agree.
                    double w1y = font.defaultW1y;
                    if (auto it = font.verticalMetrics.find(code); it != font.verticalMetrics.end())
                        w1y = it->second[0];
                    advance(w1y, false);
                } else {
                    // Word spacing belongs to the single-byte code 32, so two-byte codes never ask
                    // for it.
                    advance(width, false);
                }
            }
        } else {
            for (std::uint8_t code : bytes) {
                const std::u16string& text = font.texts[code];
                emit(code, text, !text.empty(), font.widths[code]);
                advance(font.widths[code], code == 32);
            }
        }
    };
    if (single) {
        if (auto string = single->asString()) showString(*string);
    } else if (array) {
        for (const CosObject& item : *array) {
            if (item.isString()) {
                showString(*item.asString());
            } else if (auto number = item.asNumber()) {
                if (font.vertical) {
                    // Adjustments are thousandths of the font size and are subtracted: -250 at
                    // size 12 moves a horizontal pen 3 units forward. Such a move belongs to no
                    // glyph, so insertGenerated sees it as a gap.
                    penY -= *number / 1000 * size;
                } else {
                    penX -= *number / 1000 * size * scale;
                }
            }
        }
    }
    if (object >= 0) {
        PdfPageObject& text = out_.objects[static_cast<std::size_t>(object)];
        text.bounds = objectBounds;
        text.resourceName = g.text.fontName.value_or("");
        text.renderMode = g.text.renderMode;
        text.matrix = textToContainer;
        // The whole movement of the pen, spacing and adjustments included, in text space along the
        // writing direction.
        text.advance = font.vertical ? penY : penX;
        text.fontSize = size;
        text.horizontalScale = scale;
        text.vertical = font.vertical;
        // This object's characters are the last ones in the list, so walking back to the first
        // that belongs elsewhere finds the start. If its glyphs gave no character of their own,
        // the count is 0.
        std::int64_t first = static_cast<std::int64_t>(out_.chars.size());
        while (first > 0 && out_.chars[static_cast<std::size_t>(first - 1)].textObject == object) --first;
        text.firstChar = first;
        text.charCount = static_cast<std::int64_t>(out_.chars.size()) - first;
        // Text rendering modes 4 to 7 add the glyphs to the clip, which takes effect at ET.
        if (g.text.renderMode >= 4 && g.text.renderMode <= 7) textClipPending_ = true;
    }
    // Moves the text matrix by the pen in text space so that the next show operator continues
    // where this one ended. This also happens when no glyph was shown.
    position_.textMatrix = translation(penX, penY).concat(position_.textMatrix);
}

// Inserts a space where a gap separates two words and CR LF where the next
// character starts another line.
void insertGenerated(PdfPageText& text, const std::vector<CharTrack>& tracks) {
    std::vector<PdfPageChar> out;
    out.reserve(text.chars.size() + text.chars.size() / 4);
    const auto generated = [](const PdfPageChar& from, char32_t unicode, PdfRect box, PdfPoint origin) {
        // Font, size and colour come from the character before the gap. The owner is -1 because no
        // drawing operation produced the character.
        PdfPageChar c = from;
        c.unicode = unicode;
        c.generated = true;
        c.unicodeMapError = false;
        c.sameGlyph = false;
        c.textObject = -1;
        c.box = box;
        c.origin = origin;
        return c;
    };
    for (std::size_t i = 0; i < text.chars.size(); ++i) {
        const PdfPageChar& current = text.chars[i];
        if (i > 0) {
            const PdfPageChar& previous = text.chars[i - 1];
            const CharTrack& p = tracks[i - 1];
            const CharTrack& c = tracks[i];
            // The larger of the two sizes sets the scale, so a small superscript beside normal
            // text is judged by the normal size. The floor keeps the thresholds above zero.
            const double size = std::max({p.size, c.size, 1e-6});
            const double dx = c.start.x - p.end.x, dy = c.start.y - p.end.y;
            // Splits the gap into a part along the previous character's baseline and a part across
            // it, so the tests below work for rotated text as well.
            const double along = dx * p.direction.x + dy * p.direction.y;
            const double across = -dx * p.direction.y + dy * p.direction.x;
            const double turn = p.direction.x * c.direction.x + p.direction.y * c.direction.y;
            // At size 10 a line ends on a shift of more than 5 across, a step back of more than
            // 10, a jump ahead of more than 200, or a turn of more than about 18 degrees. Smaller
            // steps back, as in kerning, stay on the line.
            const bool newLine =
                turn < 0.95 || std::abs(across) > 0.5 * size || along < -1.0 * size || along > 20 * size;
            if (newLine) {
                // A line end already in the text on either side is enough; adding a pair would
                // produce an empty line.
                if (previous.unicode != 0x0A && previous.unicode != 0x0D && current.unicode != 0x0A &&
                    current.unicode != 0x0D) {
                    const PdfRect at(p.end.x, p.end.y, p.end.x, p.end.y);
                    out.push_back(generated(previous, 0x0D, at, p.end));
                    out.push_back(generated(previous, 0x0A, at, p.end));
                }
            } else if (isWordGap(along, size) && !isSpaceLike(previous.unicode) && !isSpaceLike(current.unicode)) {
                // The gap between the two glyphs, across the previous glyph's height.
                PdfRect box(std::min(p.end.x, c.start.x), std::min(previous.box.bottom(), previous.box.top()),
                            std::max(p.end.x, c.start.x), std::max(previous.box.bottom(), previous.box.top()));
                // On lines that run mostly up or down the page, the gap lies along y and the
                // glyph's extent along x, so the two roles are exchanged.
                if (std::abs(p.direction.y) > std::abs(p.direction.x))
                    box = PdfRect(std::min(previous.box.left(), previous.box.right()), std::min(p.end.y, c.start.y),
                                  std::max(previous.box.left(), previous.box.right()), std::max(p.end.y, c.start.y));
                out.push_back(generated(previous, 0x20, box, p.end));
            }
        }
        out.push_back(current);
    }
    if (static_cast<std::int64_t>(out.size()) > static_cast<std::int64_t>(out.capacity())) out.shrink_to_fit();
    text.chars = std::move(out);
    // Text objects point at their first character again.
    for (PdfPageObject& object : text.objects) object.charCount = 0;
    for (std::size_t i = 0; i < text.chars.size(); ++i) {
        const std::int32_t owner = text.chars[i].textObject;
        // Generated characters are not counted: charCount is the number of the object's own
        // characters, even where a generated space stands among them.
        if (owner < 0) continue;
        PdfPageObject& object = text.objects[static_cast<std::size_t>(owner)];
        if (object.charCount == 0) object.firstChar = static_cast<std::int64_t>(i);
        ++object.charCount;
    }
}

}  // namespace

std::string_view toString(PdfPageObjectKind kind) {
    switch (kind) {
        case PdfPageObjectKind::text: return "text";
        case PdfPageObjectKind::path: return "path";
        case PdfPageObjectKind::image: return "image";
        case PdfPageObjectKind::shading: return "shading";
        case PdfPageObjectKind::form: return "form";
    }
    return "path";
}

// Code points above 0xFFFF become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose top ten
// bits give D83D and low ten bits DE00.
std::u16string PdfPageText::utf16(char32_t unicode) {
    if (unicode < 0x10000) return std::u16string(1, static_cast<char16_t>(unicode));
    const char32_t v = unicode - 0x10000;
    return {static_cast<char16_t>(0xD800 + (v >> 10)), static_cast<char16_t>(0xDC00 + (v & 0x3FF))};
}

PdfPageTextReader::PdfPageTextReader(PdfDocument& document, PdfPageTextLimits limits)
    : document_(document), limits_(limits), fonts_(std::make_unique<FontCache>()) {}

// Defined here because FontCache is completed in this source and unique_ptr needs the full type to
// destroy it.
PdfPageTextReader::~PdfPageTextReader() = default;

// Each call uses a new interpreter and result but shares the font cache, so later pages reuse
// loaded fonts. An exception from parsing or from a limit leaves the caller without a partial
// result.
PdfPageText PdfPageTextReader::read(std::int64_t pageIndex) {
    const std::shared_ptr<PdfPage> page = document_.page(pageIndex);
    const PdfPageContent content = page->contentBytes();
    PdfPageText text;
    text.pageIndex = pageIndex;
    // Starts from the page's own state; a form that cannot be decoded can later turn it false, and
    // nothing here sets it back to true.
    text.contentComplete = content.complete();
    const std::vector<ContentOperation> operations = ContentStreamParser::parse(content.bytes);
    // The defaults describe the page itself: no form object, depth 0 and an identity matrix, so
    // container space and page space are the same at this level.
    ContainerContext context;
    context.resources = page->resources();
    PageInterpreter interpreter(document_.cosDocument(), limits_, *fonts_, text);
    interpreter.runContainer(operations, context);
    insertGenerated(text, interpreter.tracks);
    // Generated spaces and line ends count towards the limit as well, so a page that just passed
    // the check in showText can still be refused here.
    if (static_cast<std::int64_t>(text.chars.size()) > limits_.maxCharacters)
        throw PdfPageContentException(PdfPageContentException::Kind::invalidContent, msg::kTooMuchText);
    return text;
}

}  // namespace pdf
