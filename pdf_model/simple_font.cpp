/*
 * Turns a font dictionary into the text, glyph name and width of each byte code, and answers name,
 * style and width questions about the twelve standard fonts from a constant table. decodeCodes
 * does the reading for both decode and readCodes: it layers the base encoding, its differences,
 * the font program's names and the ToUnicode map, then marks which codes may write text. decode
 * goes on to build the reverse index that encode searches, while readCodes keeps texts and widths
 * alone. Parsed ToUnicode maps are cached through the document, so fonts that refer to one stream
 * share one map.
 */
#include "pdf_model/simple_font.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <unordered_map>

#include "pdf_model/fonts/encodings.h"
#include "pdf_model/fonts/font_program_glyphs.h"
#include "pdf_model/fonts/font_tables.h"
#include "pdf_model/type0_font.h"
#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"

namespace pdf {
namespace {

struct StandardFontInfo {
    std::string_view postScriptName;
    std::string_view resourceName;
    std::int64_t ascent;
    int widthTable;  // index into kStandardWidths, -1 for none
    std::int64_t defaultWidth;
    PdfStandardFontFamily family;
    bool bold;
    bool italic;
};

using F = PdfStandardFontFamily;
// Rows stand in the order of PdfStandardFont::Value, because infoOf uses the enumerator as the
// index; reordering either one alone would give fonts each other's names and widths.
constexpr StandardFontInfo kStandardFonts[PdfStandardFont::count] = {
    {"Helvetica", "Helv", 718, 0, 556, F::sans, false, false},
    {"Helvetica-Bold", "HelvBold", 718, 1, 556, F::sans, true, false},
    {"Helvetica-Oblique", "HelvObl", 718, 0, 556, F::sans, false, true},
    {"Helvetica-BoldOblique", "HelvBoldObl", 718, 1, 556, F::sans, true, true},
    {"Times-Roman", "TiRo", 683, 2, 500, F::serif, false, false},
    {"Times-Bold", "TimesBold", 683, 3, 500, F::serif, true, false},
    {"Times-Italic", "TimesItalic", 683, 4, 500, F::serif, false, true},
    {"Times-BoldItalic", "TimesBoldItalic", 683, 5, 500, F::serif, true, true},
    {"Courier", "Cour", 629, -1, 600, F::mono, false, false},
    {"Courier-Bold", "CourBold", 629, -1, 600, F::mono, true, false},
    {"Courier-Oblique", "CourObl", 629, -1, 600, F::mono, false, true},
    {"Courier-BoldOblique", "CourBoldObl", 629, -1, 600, F::mono, true, true},
};

const StandardFontInfo& infoOf(PdfStandardFont::Value v) {
    return kStandardFonts[static_cast<std::size_t>(v)];
}

// ASCII lower-casing: names are bytes and the locale must not matter.
std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool containsAny(std::string_view haystack, std::initializer_list<std::string_view> needles) {
    for (std::string_view n : needles)
        if (haystack.find(n) != std::string_view::npos) return true;
    return false;
}

// Numbers of a font dictionary: integers and reals, anything else 0.
double numberOr0(const CosObject& value) {
    return value.asNumber().value_or(0.0);
}

// Rounds half away from zero, keeping absurd values inside the integer range.
std::int64_t roundToCode(double value) {
    // NaN and the infinities become 0. The clamp has to come before llround, whose result is
    // unspecified for a value outside the integer range. 2.5 gives 3 and -2.5 gives -3.
    if (!std::isfinite(value)) return 0;
    return static_cast<std::int64_t>(std::llround(std::clamp(value, -9.0e15, 9.0e15)));
}

std::optional<std::string> nameOf(const CosObject& value) {
    if (auto n = value.asName()) return std::string(n->name());
    return std::nullopt;
}

using GlyphNameTable = std::optional<std::string_view> (*)(std::int64_t);

// Any other name ends at the StandardEncoding table, so the result is never null; decodeCodes
// relies on this for an encoding dictionary without a /BaseEncoding.
GlyphNameTable baseTableFor(std::string_view encodingName) {
    if (encodingName == "WinAnsiEncoding") return &winAnsiGlyphName;
    // MacRomanEncoding has a table of its own: through StandardEncoding and Latin-1
    // its accented letters would read as other letters (0x8E "é" as "È").
    if (encodingName == "MacRomanEncoding") return &macRomanGlyphName;
    return &standardGlyphName;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && asciiLower(a) == asciiLower(b);
}

}  // namespace

const std::array<PdfStandardFont, PdfStandardFont::count>& PdfStandardFont::values() {
    static const std::array<PdfStandardFont, count> all = {
        helvetica,   helveticaBold,   helveticaOblique, helveticaBoldOblique, times,          timesBold,
        timesItalic, timesBoldItalic, courier,          courierBold,          courierOblique, courierBoldOblique,
    };
    return all;
}

std::string_view PdfStandardFont::postScriptName() const {
    return infoOf(value_).postScriptName;
}
std::string PdfStandardFont::resourceName() const {
    return std::string(infoOf(value_).resourceName);
}
std::int64_t PdfStandardFont::ascent() const {
    return infoOf(value_).ascent;
}
std::int64_t PdfStandardFont::defaultWidth() const {
    return infoOf(value_).defaultWidth;
}
PdfStandardFontFamily PdfStandardFont::family() const {
    return infoOf(value_).family;
}
bool PdfStandardFont::bold() const {
    return infoOf(value_).bold;
}
bool PdfStandardFont::italic() const {
    return infoOf(value_).italic;
}

std::vector<std::int64_t> PdfStandardFont::widths() const {
    const StandardFontInfo& info = infoOf(value_);
    // 224 entries cover codes 32 to 255, the same span as a row of kStandardWidths, so callers can
    // index both kinds by code - 32.
    if (info.widthTable < 0) return std::vector<std::int64_t>(224, info.defaultWidth);
    const auto& table = font_tables::kStandardWidths[static_cast<std::size_t>(info.widthTable)];
    return std::vector<std::int64_t>(table.begin(), table.end());
}

std::int64_t PdfStandardFont::widthOfUnit(char16_t unit) const {
    const StandardFontInfo& info = infoOf(value_);
    // The unit is taken as a code, not looked up as a character: U+20AC lies past 255 and gets the
    // default width here. measure therefore maps characters to codes first.
    if (info.widthTable < 0 || unit < 32 || unit > 255) return info.defaultWidth;
    return font_tables::kStandardWidths[static_cast<std::size_t>(info.widthTable)][unit - 32];
}

double PdfStandardFont::measure(std::u16string_view text, double size) const {
    // Text is written in WinAnsiEncoding, so it is measured by the codes written:
    // the euro sign and the typographic quotes take the widths of codes 128 to 159.
    std::int64_t total = 0;
    for (char16_t unit : text) {
        const std::optional<std::uint8_t> code = winAnsiCodeOf(unit);
        total += code ? widthOfUnit(*code) : defaultWidth();
    }
    // Three characters of Courier at size 12 give 3 * 600 * 12 / 1000 = 21.6 points.
    return static_cast<double>(total) * size / 1000.0;
}

// The families are tried in the order serif, mono, sans and the first keyword found wins, wherever
// it stands in the name. "Arial,BoldItalic" matches "arial", "bold" and "ital" and so gives
// helveticaBoldOblique.
std::optional<PdfStandardFont> PdfStandardFont::tryFromName(std::string_view name) {
    std::string lower = asciiLower(name);
    PdfStandardFontFamily family;
    if (containsAny(lower, {"tiro", "times", "serif"}))
        family = PdfStandardFontFamily::serif;
    else if (containsAny(lower, {"cour", "mono"}))
        family = PdfStandardFontFamily::mono;
    else if (containsAny(lower, {"helv", "arial", "sans"}))
        family = PdfStandardFontFamily::sans;
    else
        return std::nullopt;
    bool bold = lower.find("bold") != std::string::npos;
    // "ital" and "obl" cover "italic" and "oblique" too.
    bool italic = containsAny(lower, {"ital", "obl"});
    return styled(family, bold, italic);
}

PdfStandardFont PdfStandardFont::styled(PdfStandardFontFamily family, bool bold, bool italic) {
    // The table holds each of the 3 * 2 * 2 combinations of family, bold and italic once, so the
    // return after the loop is reached only for a family value outside the enumeration.
    for (PdfStandardFont f : values()) {
        const StandardFontInfo& info = infoOf(f.value_);
        if (info.family == family && info.bold == bold && info.italic == italic) return f;
    }
    return helvetica;
}

// Tries three sources in turn: the /Widths array, the standard font that /BaseFont resembles, then
// Helvetica. The functions returned own copies of what they need, so they may outlive the
// dictionary and the document.
std::function<double(std::int64_t)> SimpleFont::widthsFor(CosDocument& document,
                                                          const std::optional<CosDictionary>& fontDictionary) {
    if (fontDictionary) {
        const CosDictionary& font = *fontDictionary;
        if (auto array = document.resolve(font["Widths"]).asArray()) {
            // /Widths starts at this code: with a /FirstChar of 32, code 65 reads entry 33. A
            // missing /FirstChar counts as 0.
            std::int64_t first = roundToCode(numberOr0(document.resolve(font["FirstChar"])));
            double missing = 0;
            // Codes outside the array take /MissingWidth, or 0 without a descriptor or such an
            // entry.
            if (auto descriptor = document.resolve(font["FontDescriptor"]).asDictionary())
                missing = numberOr0(document.resolve((*descriptor)["MissingWidth"]));
            std::vector<double> widths;
            widths.reserve(array->size());
            // Each entry may itself be a reference. One that is no number is stored as 0 instead
            // of being skipped, which would shift the widths of the codes after it.
            for (const CosObject& item : *array) widths.push_back(numberOr0(document.resolve(item)));
            return [first, missing, widths = std::move(widths)](std::int64_t code) {
                std::int64_t index;
                // The code can be any 64-bit value, so the subtraction is checked for overflow.
                // Negative indexes are ruled out before the cast to unsigned, which would turn
                // them into huge ones.
                if (__builtin_sub_overflow(code, first, &index) || index < 0 ||
                    static_cast<std::uint64_t>(index) >= widths.size())
                    return missing;
                return widths[static_cast<std::size_t>(index)];
            };
        }
        if (auto base = nameOf(document.resolve(font["BaseFont"]))) {
            if (auto standard = PdfStandardFont::tryFromName(*base)) {
                PdfStandardFont f = *standard;
                return [f](std::int64_t code) {
                    // The range is tested before the cast to char16_t, which would otherwise wrap
                    // a large code onto a valid one: 65601 would become 65.
                    if (code < 32 || code > 255) return static_cast<double>(f.defaultWidth());
                    return static_cast<double>(f.widthOfUnit(static_cast<char16_t>(code)));
                };
            }
        }
    }
    // 556 is the default width of the Helvetica row in kStandardFonts; the two must stay equal for
    // codes outside 32 to 255 to agree with the branch above.
    return [](std::int64_t code) {
        if (code < 32 || code > 255) return 556.0;
        return static_cast<double>(
            PdfStandardFont(PdfStandardFont::helvetica).widthOfUnit(static_cast<char16_t>(code)));
    };
}

namespace {

// The ToUnicode maps parsed so far, by the reference of their stream: the fonts
// of every page share a few maps, and parsing one costs more than a page does.
struct ToUnicodeCache {
    struct Entry {
        // The stream parsed, held so that its node stays the one named here, and
        // the payload it had: a stream replaced or given new data is parsed afresh.
        CosStream stream;
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        // Null when the stream did not decode, so that a damaged stream is remembered too and not
        // parsed again for each font.
        std::shared_ptr<const ToUnicodeMap> map;
    };
    std::unordered_map<CosReference, Entry> byStream;
};

// The font's ToUnicode map; none when it has none or it does not decode.
std::shared_ptr<const ToUnicodeMap> toUnicodeOf(CosDocument& document, const CosDictionary& font) {
    const std::optional<CosObject> entry = font["ToUnicode"];
    const std::optional<CosStream> stream = document.resolve(entry).asStream();
    if (!stream) return nullptr;
    ToUnicodeCache& cache = document._derived<ToUnicodeCache>();
    // The reference is read from the unresolved entry, since the resolved stream no longer tells
    // it. A stream without a reference has no key and is parsed on each call.
    const std::optional<CosReference> reference = entry->asReference();
    if (reference)
        if (auto hit = cache.byStream.find(*reference); hit != cache.byStream.end()) {
            const ToUnicodeCache::Entry& known = hit->second;
            // The same reference may by now lead to another stream, or to the same one with new
            // data. Node, data pointer and size must all match, otherwise the map is parsed again
            // and the entry overwritten below.
            if (known.stream.identity() == stream->identity() && known.data == stream->data().data() &&
                known.size == stream->data().size())
                return known.map;
        }
    std::shared_ptr<const ToUnicodeMap> map;
    try {
        map = std::make_shared<const ToUnicodeMap>(parseToUnicodeCmap(document.decodeStreamData(*stream)));
    } catch (const CosDataException&) {
        // A damaged ToUnicode stream counts as absent; the encoding's text stands.
    }
    if (reference)
        cache.byStream.insert_or_assign(
            *reference, ToUnicodeCache::Entry{*stream, stream->data().data(), stream->data().size(), map});
    return map;
}

}  // namespace

// What a simple font dictionary says of each code, before any index for encoding.
struct SimpleFont::Codes {
    std::array<std::optional<std::u16string>, 256> texts;
    std::array<std::optional<std::string>, 256> names;
    // The codes that encode may write. A code can have text for reading and still be unmarked
    // here.
    std::array<bool, 256> encodable{};
    std::function<double(std::int64_t)> widths;
};

// Builds names first and texts second, because the texts are derived from the names. Later sources
// win for names (base, then differences), while for texts the first source that yields one wins,
// until the ToUnicode map overrides them all.
SimpleFont::Codes SimpleFont::decodeCodes(CosDocument& document, const std::optional<CosDictionary>& fontDictionary) {
    CosDictionary font = fontDictionary.value_or(CosDictionary());
    std::optional<std::string> baseFont = nameOf(document.resolve(font["BaseFont"]));

    Codes codes;
    // Differences laid over the base encoding's names.
    CosObject encoding = document.resolve(font["Encoding"]);
    std::array<std::optional<std::string>, 256>& names = codes.names;
    // Stays null for a missing /Encoding or a name other than the three below; then no code gets a
    // base name.
    GlyphNameTable base = nullptr;
    bool baseNamed = false;
    if (auto encodingName = nameOf(encoding)) {
        if (*encodingName == "WinAnsiEncoding" || *encodingName == "StandardEncoding" ||
            *encodingName == "MacRomanEncoding") {
            base = baseTableFor(*encodingName);
            baseNamed = true;
        }
    } else if (auto dictionary = encoding.asDictionary()) {
        std::optional<std::string> baseEncoding = nameOf(document.resolve((*dictionary)["BaseEncoding"]));
        base = baseTableFor(baseEncoding.value_or(""));
        // True only when the dictionary itself gives a base. The StandardEncoding names assumed
        // without one are still filled in, but they do not set this flag, which the encodable test
        // below reads.
        baseNamed = baseEncoding.has_value();
    }
    if (base)
        for (int code = 0; code < 256; ++code)
            if (auto n = base(code)) names[static_cast<std::size_t>(code)] = std::string(*n);
    // Kept apart from the base names because the text step treats them differently: a difference
    // outranks the Symbol and Dingbats tables, and a "hyphen" it gives to code 173 is taken at its
    // word.
    std::array<std::optional<std::string>, 256> differences;
    if (auto dictionary = encoding.asDictionary()) {
        if (auto array = document.resolve((*dictionary)["Differences"]).asArray()) {
            // A number sets the code and each name after it takes the next one: [65 /B /C 200 /D]
            // names 65 B, 66 C and 200 D.
            std::int64_t code = 0;
            for (const CosObject& raw : *array) {
                CosObject item = document.resolve(raw);
                if (auto i = item.asInteger()) {
                    code = *i;
                } else if (auto n = nameOf(item)) {
                    // The code comes from the file and may be negative or huge, so it is checked
                    // before it is used as an index. After a negative start, names are dropped
                    // until the count reaches 0.
                    if (code >= 0 && code <= 255) differences[static_cast<std::size_t>(code)] = *n;
                    // Past 255 nothing more can be assigned; stop counting before overflow.
                    if (code < 256) ++code;
                }
            }
        }
    }
    for (std::size_t code = 0; code < 256; ++code)
        if (differences[code]) names[code] = differences[code];
    const std::shared_ptr<const ToUnicodeMap> toUnicode = toUnicodeOf(document, font);
    codes.widths = widthsFor(document, fontDictionary);
    const std::function<double(std::int64_t)>& widths = codes.widths;
    // Without an /Encoding the program's own encoding names the codes. Only names
    // that read as text are taken: TeX puts glyphs such as "suppress" at code 32.
    // Reading a program costs more than a page does, so it is read only when some
    // code the font gives a width has no text in its ToUnicode map.
    const auto leavesCodeUnread = [&] {
        for (std::int64_t code = 0; code < 256; ++code) {
            // A width of 0 is taken to mean that the font does not use the code, so its lack of
            // text is no reason to read the program.
            if (widths(code) == 0) continue;
            if (!toUnicode) return true;
            const auto text = toUnicode->find(code);
            if (text == toUnicode->end() || text->second.empty()) return true;
        }
        return false;
    };
    // The costly tests come last: the program is opened only for a font without any /Encoding that
    // also leaves a used code unread. The names found fill gaps and do not replace one already
    // set.
    if (encoding.isNull() && fontDictionary && leavesCodeUnread())
        if (const auto builtIn = pdfBuiltInGlyphNames(document, *fontDictionary))
            for (std::size_t code = 0; code < 256; ++code)
                if (!names[code] && glyphNameText((*builtIn)[code])) names[code] = (*builtIn)[code];

    std::string_view plainName = baseFont ? std::string_view(*baseFont) : std::string_view();
    // Drops a subset tag, so "ABCDEF+Symbol" is compared as "Symbol". The view points into
    // baseFont, which has to stay unchanged while it is used.
    if (std::size_t plus = plainName.find('+'); plus != std::string_view::npos) plainName.remove_prefix(plus + 1);
    const bool isSymbol = baseFont && equalsIgnoringAsciiCase(plainName, "symbol");
    const bool isDingbats = baseFont && equalsIgnoringAsciiCase(plainName, "zapfdingbats");

    std::array<bool, 256>& encodable = codes.encodable;
    // Text is sought in the order difference, Dingbats or Symbol table, encoding name, and last
    // the code itself.
    for (std::int64_t code = 0; code < 256; ++code) {
        const std::size_t i = static_cast<std::size_t>(code);
        std::optional<std::u16string> value;
        if (differences[i]) value = glyphNameText(*differences[i]);
        if (!value && isDingbats)
            if (auto unit = zapfDingbatsUnicode(code)) value = std::u16string(1, *unit);
        if (!value && isSymbol)
            if (auto unit = symbolUnicode(code)) value = std::u16string(1, *unit);
        // The base encodings name their code 173, the soft hyphen, "hyphen".
        if (!value && names[i] && !(code == 0xAD && !differences[i] && *names[i] == "hyphen"))
            value = glyphNameText(*names[i]);
        // Read as Latin-1, code 0x41 gives "A", and code 173, whose base name was passed over
        // above, gives the soft hyphen U+00AD. Codes below 32 are left without text.
        if (!value && code >= 32) value = std::u16string(1, static_cast<char16_t>(code));
        codes.texts[i] = std::move(value);

        // A guessed Latin-1 text does not make a code writable by itself. It takes a glyph name, a
        // named base encoding for printable ASCII, or a symbol font whose table or differences
        // gave the text.
        encodable[i] = names[i].has_value() || (baseNamed && code >= 32 && code <= 126) ||
                       ((isSymbol || isDingbats) && codes.texts[i].has_value());
    }

    if (toUnicode) {
        // Starts at 0 and stops after 255, since a map may list keys that no single byte can hold.
        // Its text replaces what the encoding gave; an empty text leaves that in place.
        for (auto it = toUnicode->lower_bound(0); it != toUnicode->end() && it->first <= 255; ++it) {
            if (it->second.empty()) continue;
            codes.texts[static_cast<std::size_t>(it->first)] = it->second;
            encodable[static_cast<std::size_t>(it->first)] = true;
        }
    }

    // With no names and no usable ToUnicode map nothing would be marked and encode would fail for
    // all text but the empty one, so the codes with text are then accepted as they read.
    if (std::none_of(encodable.begin(), encodable.end(), [](bool b) { return b; }))
        for (std::size_t code = 0; code < 256; ++code)
            if (codes.texts[code]) encodable[code] = true;
    return codes;
}

SimpleFont SimpleFont::decode(CosDocument& document, const std::optional<CosDictionary>& fontDictionary) {
    Codes codes = decodeCodes(document, fontDictionary);
    SimpleFont result;
    for (std::size_t code = 0; code < 256; ++code) {
        // The codes come in ascending order, so the end is the right hint and each insertion takes
        // constant time.
        if (codes.texts[code]) result.textByCode_.emplace_hint(result.textByCode_.end(), static_cast<std::int64_t>(code),
                                                               std::move(*codes.texts[code]));
        if (codes.names[code]) result.glyphNames_[code] = std::move(*codes.names[code]);
    }
    // Must follow the loop: indexCodes looks the texts up in textByCode_.
    result.indexCodes(codes.encodable);
    result.width_ = std::move(codes.widths);
    return result;
}

SimpleFontCodes SimpleFont::readCodes(CosDocument& document, const std::optional<CosDictionary>& fontDictionary) {
    Codes codes = decodeCodes(document, fontDictionary);
    SimpleFontCodes result;
    for (std::size_t code = 0; code < 256; ++code) {
        if (codes.texts[code]) result.texts[code] = std::move(*codes.texts[code]);
        result.widths[code] = codes.widths(static_cast<std::int64_t>(code));
    }
    return result;
}

// Rebuilds the reverse index from scratch, so it can run again on a copy with fewer codes, as
// restrictedTo does.
void SimpleFont::indexCodes(const std::array<bool, 256>& encodable) {
    encodable_ = encodable;
    codeByText_.clear();
    std::set<std::size_t, std::greater<>> lengths;
    for (std::size_t code = 0; code < 256; ++code) {
        if (!encodable[code]) continue;
        auto it = textByCode_.find(static_cast<std::int64_t>(code));
        if (it == textByCode_.end() || it->second.empty()) continue;
        // emplace keeps the first entry, so the lowest code wins when several show the same text:
        // if 32 and 160 both read as a space, encode writes 32.
        if (codeByText_.emplace(it->second, static_cast<std::uint8_t>(code)).second) lengths.insert(it->second.size());
    }
    textLengths_.assign(lengths.begin(), lengths.end());
    longestText_ = textLengths_.empty() ? 1 : static_cast<std::int64_t>(textLengths_.front());
}

SimpleFont SimpleFont::restrictedTo(const std::array<bool, 256>& drawn) const {
    SimpleFont restricted = *this;
    std::array<bool, 256> encodable{};
    // Combined with the codes already allowed, so a restriction can narrow the set but not widen
    // it. Rebuilding the index also lets a text move to a higher code that is drawn when its
    // lowest one is not.
    for (std::size_t code = 0; code < 256; ++code) encodable[code] = encodable_[code] && drawn[code];
    restricted.indexCodes(encodable);
    return restricted;
}

std::u16string SimpleFont::textFor(std::int64_t code) const {
    auto it = textByCode_.find(code);
    return it == textByCode_.end() ? std::u16string() : it->second;
}

// Takes the longest matching piece at each position and does not go back on it. With texts "f",
// "i", "fi" and "t", "fit" becomes the code of "fi" and then that of "t". Empty text gives empty
// bytes, not a failure.
std::optional<Bytes> SimpleFont::encode(std::u16string_view text) const {
    Bytes out;
    std::size_t position = 0;
    while (position < text.size()) {
        bool hit = false;
        // Longest piece first; only lengths that some text has are worth a look.
        for (std::size_t length : textLengths_) {
            if (length > text.size() - position) continue;
            auto it = codeByText_.find(std::u16string(text.substr(position, length)));
            if (it == codeByText_.end()) continue;
            out.push_back(it->second);
            position += length;
            hit = true;
            break;
        }
        // One part without a code fails the whole text, so a caller never gets a partly encoded
        // string.
        if (!hit) return std::nullopt;
    }
    return out;
}

std::size_t PdfTextStyle::hash() const {
    std::size_t h = size ? std::hash<double>()(*size) : 0x9e37;
    // Adding 1 keeps an absent family (0) apart from sans, whose enumerator is 0; bold likewise
    // counts as 0 when absent, 1 for false and 2 for true.
    h = h * 31u + (family ? static_cast<std::size_t>(*family) + 1 : 0);
    h = h * 31u + (bold ? (*bold ? 2u : 1u) : 0u);
    return h;
}

}  // namespace pdf
