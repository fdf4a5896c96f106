#pragma once
// Laying out a line of text that the system writes, in any script: GNU FriBidi
// resolves its directions with the Unicode Bidirectional Algorithm and orders its
// runs, HarfBuzz shapes each run into glyphs, and each run is drawn in the first
// face of a list that has its characters, a whole word kept in one face where a
// face has all of it. The result is what a content stream shows, left to right.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_model/font_embedder.h"

namespace pdf {

// A face that text may be laid out in.
struct PdfLayoutFace {
    // A TrueType or OpenType program: HarfBuzz shapes with it. It must outlive the
    // layout.
    const PdfEmbeddedFont* program = nullptr;
    // A face without a program (the font of a line already on a page) draws
    // characters one by one, unshaped: whether it draws a piece of text, and the
    // piece's advance in thousandths of the size. Text that needs shaping goes to
    // a face with a program.
    std::function<bool(std::u16string_view)> draws;
    std::function<double(std::u16string_view)> measure;
};

// One glyph as shaped: its id, its advance and its offset from where the advance
// puts it, in thousandths of the size.
struct PdfPlacedGlyph {
    std::uint16_t glyph = 0;
    double advance = 0;
    double xOffset = 0;
    double yOffset = 0;
    // The text of the glyph's cluster, in logical order, on the first glyph of the
    // cluster; empty on the others.
    std::u16string text;
    // The cluster's start in the line: the glyphs of one cluster stand together.
    std::uint32_t cluster = 0;
};

// A run of one face and one direction.
struct PdfLaidOutRun {
    std::size_t face = 0;
    bool rightToLeft = false;
    // Its characters in the line (UTF-16 offset and length), logical order.
    std::size_t start = 0;
    std::size_t length = 0;
    // A face with a program: the glyphs, left to right.
    std::vector<PdfPlacedGlyph> glyphs;
    // A face without one: the characters, left to right (mirrored where the
    // direction asks).
    std::u16string visual;
    // Thousandths of the size.
    double width = 0;
};

struct PdfLaidOutLine {
    // The direction of the paragraph the line belongs to.
    bool rightToLeft = false;
    // Left to right.
    std::vector<PdfLaidOutRun> runs;
    // Thousandths of the size.
    double width = 0;
};

// One step of showing a run's glyphs: a glyph, a TJ number (thousandths of the
// size; positive moves left), or a new text rise (thousandths of the size, from
// the baseline).
// A cluster of several glyphs (a vowel sign drawn before its consonant, a
// letter built of pieces) is shown between beginText and endText: its text is
// given whole there, since a glyph's own text cannot say it in order.
struct PdfShowStep {
    enum class Kind : std::uint8_t { glyph, kern, rise, beginText, endText };
    Kind kind = Kind::glyph;
    std::uint16_t glyph = 0;
    double value = 0;
    std::u16string text;
};

// Text read off a page from left to right, put back in the order it is read: a
// page shows right-to-left words with their last letter leftmost. The Unicode
// Bidirectional Algorithm's reordering, run over the visual text in a right-to-left
// paragraph, undoes itself on text whose directional runs nest simply (words of
// one script, numbers and left-to-right words inside right-to-left text).
struct PdfLogicalOrder {
    // The text holds a strong right-to-left character: it is a right-to-left
    // paragraph. Otherwise the order is the visual one and no run is right to left.
    bool rightToLeft = false;
    // For each position in reading order, the index of its character in the visual text.
    std::vector<std::size_t> visualIndex;
    // For each position in reading order, whether its character lies in a
    // right-to-left run.
    std::vector<bool> inRightToLeftRun;
    // The text in reading order; a character a right-to-left run shows mirrored (a
    // bracket) is its mirror here, as it was written.
    std::u32string text;
};
PdfLogicalOrder pdfLogicalOrderOfVisual(std::u32string_view visual);
// A letter written right to left (Hebrew, Arabic...): text that holds none reads in
// the order it is shown.
bool pdfIsRightToLeftLetter(char32_t c);
// A character drawn as nothing wherever no font draws it (joiners, variation
// selectors, direction marks, the soft hyphen...): it is never looked for in a
// font of its own, and shaping leaves no glyph for it.
bool pdfIsDefaultIgnorable(char32_t c);

class PdfTextLayout {
public:
    // language: a BCP 47 tag ("zh-CN") for the shaper's language-specific forms;
    // empty when unknown.
    explicit PdfTextLayout(std::vector<PdfLayoutFace> faces, std::string language = {});
    ~PdfTextLayout();
    PdfTextLayout(const PdfTextLayout&) = delete;
    PdfTextLayout& operator=(const PdfTextLayout&) = delete;

    const std::vector<PdfLayoutFace>& faces() const { return faces_; }

    // The first character of the text that no face draws (line breaks and other
    // controls need none); none when every one has a face.
    std::optional<char32_t> missingCharacter(std::u16string_view text) const;
    // Whether a paragraph reads right to left: the direction of its first strongly
    // directional character (left to right without one).
    static bool isRightToLeft(std::u16string_view paragraph);
    // One line (no line feed), in the paragraph direction given, or in its own
    // when none is given. A character no face draws is laid out in the first face
    // that has a program, as that program's missing glyph. A control (a tab) is
    // laid out as a blank; joiners and other default-ignorable characters leave no
    // glyph, their text going with the glyph beside them.
    PdfLaidOutLine layOut(std::u16string_view line, std::optional<bool> rightToLeft = std::nullopt) const;
    // The line's advance in thousandths of the size.
    double measure(std::u16string_view line) const { return layOut(line).width; }
    // How far above the baseline a face's letters reach, in thousandths of the
    // size, as HarfBuzz reads the font's extents (accents over capitals stand
    // above the typographic ascender). 0 for a face without a program.
    std::int64_t ascent(std::size_t face) const;
    // How far the ink of the line's glyphs as shaped reaches above its baseline
    // (first) and below it (second, negative), in thousandths of the size; the
    // characters of faces without a program are not counted.
    std::pair<double, double> inkExtent(std::u16string_view line, std::optional<bool> rightToLeft = std::nullopt) const;

private:
    struct Shaper;

    bool covers(std::size_t face, char32_t codePoint) const;
    bool coversAll(std::size_t face, std::u16string_view text) const;
    // Whether a word must be shaped to read right: HarfBuzz, with the first
    // program face that has it, changes its glyphs or their order.
    bool needsShaping(std::u16string_view line, std::size_t start, std::size_t length, bool rightToLeft) const;

    std::vector<PdfLayoutFace> faces_;
    std::string language_;
    std::vector<std::unique_ptr<Shaper>> shapers_;
};

// The steps that show a run of placed glyphs in its program's font: each glyph
// where the shaper put it, against the advance the font's widths give it, and a
// last number that leaves the text position at the run's end. Glyph widths are
// the program's (PdfEmbeddedFont::advanceForGlyph), as its resource writes them.
std::vector<PdfShowStep> pdfShowSteps(const PdfLaidOutRun& run, const PdfEmbeddedFont& font);
// Records the run's glyphs in the font: a cluster of one glyph gives that glyph
// its text in the font's ToUnicode map; a larger cluster's text is shown with its
// glyphs (see PdfShowStep), and its first glyph maps to it only while no cluster
// of that glyph alone says otherwise, for readers that go by the map alone.
void pdfRecordShapedRun(const PdfLaidOutRun& run, PdfEmbeddedFont& font);

}  // namespace pdf
