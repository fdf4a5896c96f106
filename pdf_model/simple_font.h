#pragma once
// Fonts that show one byte per character: the twelve standard Latin fonts, the
// font interface that laid-out text is written with, and SimpleFont, which reads
// a simple font dictionary into text, widths and codes.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"

namespace pdf {

class CosDocument;

// The font that laid-out text is written with.
class PdfTextFont {
public:
    virtual ~PdfTextFont() = default;
    // The font's name in the resource dictionary and in the content's Tf operator.
    virtual std::string resourceName() const = 0;
    // Thousandths of the text size.
    virtual std::int64_t ascent() const = 0;
    // The advance of the text in points (the unit of size).
    virtual double measure(std::u16string_view text, double size) const = 0;
};

enum class PdfStandardFontFamily : std::uint8_t { sans, serif, mono };

// One of the twelve standard Latin fonts. A small value: copy it freely.
class PdfStandardFont final : public PdfTextFont {
public:
    enum Value : std::uint8_t {
        helvetica,
        helveticaBold,
        helveticaOblique,
        helveticaBoldOblique,
        times,
        timesBold,
        timesItalic,
        timesBoldItalic,
        courier,
        courierBold,
        courierOblique,
        courierBoldOblique,
    };
    static constexpr std::size_t count = 12;

    PdfStandardFont(Value value) : value_(value) {}  // NOLINT: implicit by design, like an enumeration
    Value value() const { return value_; }
    friend bool operator==(const PdfStandardFont& a, const PdfStandardFont& b) { return a.value_ == b.value_; }

    // All twelve in declaration order.
    static const std::array<PdfStandardFont, count>& values();

    // The /BaseFont written for the font ("Helvetica-Bold").
    std::string_view postScriptName() const;
    std::string resourceName() const override;
    std::int64_t ascent() const override;
    std::int64_t defaultWidth() const;
    PdfStandardFontFamily family() const;
    bool bold() const;
    bool italic() const;
    // The 224 widths of codes 32 to 255 in WinAnsiEncoding order; a font without a
    // table (the Courier faces) gives 224 copies of its default width.
    std::vector<std::int64_t> widths() const;
    // The width of a code unit: the table entry for 32 to 255, else the default width.
    std::int64_t widthOfUnit(char16_t unit) const;
    // The sum of the widths of the WinAnsiEncoding codes that write the text's code
    // units (the default width for a unit without one), times size / 1000.
    double measure(std::u16string_view text, double size) const override;

    // A font name (a /BaseFont, "Arial,BoldItalic") to a standard font by its
    // family and style keywords; none without a family keyword.
    static std::optional<PdfStandardFont> tryFromName(std::string_view name);
    // The font of that family and style.
    static PdfStandardFont styled(PdfStandardFontFamily family, bool bold, bool italic);

private:
    Value value_;
};

// Which end of a replaced text stays where it was; centre: its middle, the
// text growing or shrinking by half on each side.
enum class PdfTextAnchor : std::uint8_t { start, end, centre };

// The style that the markup tools hand to the editing engine for replaced text;
// an absent field leaves that property unchanged.
struct PdfTextStyle {
    std::optional<double> size;
    std::optional<PdfStandardFontFamily> family;
    std::optional<bool> bold;

    bool isEmpty() const { return !size && !family && !bold; }
    friend bool operator==(const PdfTextStyle&, const PdfTextStyle&) = default;
    std::size_t hash() const;
};

// What a reader of page text needs of a simple font: the text of each of the 256
// codes (empty when it has none) and its advance width in thousandths of the size.
struct SimpleFontCodes {
    std::array<std::u16string, 256> texts;
    std::array<double, 256> widths{};
};

// A simple font read from its dictionary: what each of the 256 codes shows, its
// width, and the codes that write a given text. Immutable once built.
class SimpleFont {
public:
    // Never fails on missing or ill-typed entries (they count as absent). A
    // reference cycle while resolving passes on as CosParseException; a damaged
    // /ToUnicode counts as absent.
    static SimpleFont decode(CosDocument& document, const std::optional<CosDictionary>& fontDictionary);
    // The text and width of every code as decode reads them, without the index
    // that encoding text needs: what page text is read with.
    static SimpleFontCodes readCodes(CosDocument& document, const std::optional<CosDictionary>& fontDictionary);
    // The width function alone.
    static std::function<double(std::int64_t)> widthsFor(CosDocument& document,
                                                          const std::optional<CosDictionary>& fontDictionary);

    // The text of a code, empty when it has none.
    std::u16string textFor(std::int64_t code) const;
    // Advance width in thousandths of the text size.
    double widthOf(std::int64_t code) const { return width_(code); }
    // Codes that show the text, longest pieces first; none when some part has no code.
    std::optional<Bytes> encode(std::u16string_view text) const;

    // The glyph name that the font's encoding (its differences over the base
    // encoding) gives the code; empty when it names none, as for a font that uses
    // its program's built-in encoding.
    const std::string& glyphNameOf(std::uint8_t code) const { return glyphNames_[code]; }
    // The same font whose encode uses only the codes marked drawn: the program a
    // subset embeds may lack glyphs that its widths and ToUnicode map still list.
    // The text and widths of every code stay as they were.
    SimpleFont restrictedTo(const std::array<bool, 256>& drawn) const;

    const std::map<std::int64_t, std::u16string>& textByCode() const { return textByCode_; }
    const std::map<std::u16string, std::uint8_t>& codeByText() const { return codeByText_; }
    std::int64_t longestText() const { return longestText_; }

private:
    struct Codes;
    static Codes decodeCodes(CosDocument& document, const std::optional<CosDictionary>& fontDictionary);
    // Fills codeByText_ and textLengths_ from the encodable codes.
    void indexCodes(const std::array<bool, 256>& encodable);

    std::map<std::int64_t, std::u16string> textByCode_;
    std::array<std::string, 256> glyphNames_;
    std::array<bool, 256> encodable_{};
    std::map<std::u16string, std::uint8_t> codeByText_;
    // The distinct lengths of the code-by-text keys, longest first.
    std::vector<std::size_t> textLengths_;
    std::function<double(std::int64_t)> width_;
    std::int64_t longestText_ = 1;
};

}  // namespace pdf

template <>
struct std::hash<pdf::PdfTextStyle> {
    std::size_t operator()(const pdf::PdfTextStyle& s) const { return s.hash(); }
};
