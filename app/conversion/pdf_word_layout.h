#pragma once
// The Word layout of a converted PDF, and the DOCX package written from it.
//
// A page is its size, a picture of the page without its text and the page's text
// lines, each one a text box at its place on the page made of runs of one style.
// `buildPdfWordLayoutDocx` writes one DOCX page per layout page: the picture
// behind, anchored to the whole page, and the text boxes in front of it. Boxes
// that follow each other on one baseline share one positioned paragraph (a frame),
// each box starting at a tab stop at its own place, or right after the box before
// it where the PDF set the two without a gap, since a layout application pays for
// every frame. Frames take the width of their text and no text flows around them,
// so a substitute font of another width neither breaks nor displaces a word. A
// line over anything the picture draws (rules, shapes, tints) is a transparent
// text box instead: LibreOffice paints paper behind every frame. Run
// properties are shared through the document's default and character styles; a
// run in a text box repeats its style's colour, which LibreOffice does not take
// from a character style there. The package is minimal (document, font table,
// styles, settings, pictures, relationships).
//
// Coordinates are points, x to the right and y upwards, from the lower-left
// corner of the page.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace quorvel {

struct PdfWordLayoutRect {
    double left = 0;
    double lower = 0;
    double right = 0;
    double upper = 0;

    double width() const { return right - left; }
    double height() const { return upper - lower; }
};

// A stretch of text in one style.
struct PdfWordLayoutRun {
    QString text;
    // The family name.
    QString fontName;
    // The size the glyphs are drawn at, in points.
    double fontSize = 0;
    // Glyph width against height in percent; 100 is none.
    int horizontalScale = 100;
    // 0xAARRGGBB.
    std::uint32_t color = 0xFF000000;
    bool bold = false;
    bool italic = false;
    // Hebrew, Arabic and other text read right to left (the run's text is in
    // reading order).
    bool rightToLeft = false;
};

// One text line, written as one text box.
struct PdfWordLayoutText {
    // Covers the line's glyphs.
    PdfWordLayoutRect rect;
    std::vector<PdfWordLayoutRun> runs;
    // The baseline (origin y of the first character) and the origin x of the
    // first character.
    double lineY = 0;
    double lineX = 0;
    // A line read right to left: its runs are in reading order, and it is written
    // as a right-to-left paragraph of its own.
    bool rightToLeft = false;
};

// Where the page's picture shows more than blank paper, in square cells of
// kCellPoints points counted from the page's top-left corner, one bit a cell, row
// by row. Empty where not known: the page counts as blank paper.
struct PdfWordLayoutInk {
    static constexpr double kCellPoints = 2;
    int columns = 0;
    int rows = 0;
    std::vector<std::uint8_t> bits;

    // A map of a page of this size in points with no cell marked.
    static PdfWordLayoutInk blank(double width, double height);
    // Marks the cell holding the point (x, y), measured down from the top-left corner.
    void mark(double x, double y);
    // Whether a cell meeting the rectangle (points, y upwards from the lower-left
    // corner of a page `pageHeight` high) is marked.
    bool anyIn(const PdfWordLayoutRect& rect, double pageHeight) const;
};

struct PdfWordLayoutPage {
    double width = 0;
    double height = 0;
    std::vector<PdfWordLayoutText> texts;
    // A PNG picture of the page without its text; may be empty.
    QByteArray backgroundPng;
    // What of the picture is not blank paper.
    PdfWordLayoutInk ink;
};

// Messages of a layout the writer refuses (FormatError), word for word.
namespace word_layout_messages {
inline constexpr const char* kPageCount = "The Word layout has an unsupported page count";
inline constexpr const char* kPageDimensions = "The Word layout has invalid page dimensions";
inline constexpr const char* kEqualPageSizes = "The Word layout requires equal page sizes";
inline constexpr const char* kBackgroundMemory = "The Word background exceeds the memory limit";
inline constexpr const char* kNotPng = "The Word background is not a PNG";
inline constexpr const char* kBackgroundDimensions = "The Word background has invalid dimensions";
inline constexpr const char* kTooManyTextBoxes = "The Word layout has too many text boxes";
inline constexpr const char* kTextCoordinates = "The Word layout has invalid text coordinates";
inline constexpr const char* kTooManyRuns = "The Word layout has too many text runs";
inline constexpr const char* kFontSize = "The Word layout has an invalid font size";
inline constexpr const char* kHorizontalScale = "The Word layout has an invalid horizontal text scale";
inline constexpr const char* kTextMemory = "The Word text exceeds the memory limit";
// The main document would be larger than a DOCX reader of this system accepts.
inline constexpr const char* kDocumentPartSize = "The Word document part exceeds the limit";
}  // namespace word_layout_messages

// Largest uncompressed main document part a package may hold; the package check
// of the conversion refuses larger ones, so the writer refuses to build them.
inline constexpr std::int64_t kMaxWordDocumentPartBytes = 33554432;

// The fewest bytes the main document part spends on the page's text boxes,
// whatever the other pages hold: their frames as written, less the style
// references of their runs and the colours repeated beside them in text boxes. Lets a conversion refuse a document whose part would
// pass kMaxWordDocumentPartBytes while it still reads its pages.
std::int64_t pdfWordLayoutTextBytesAtLeast(const PdfWordLayoutPage& page);

// The DOCX package of the pages. A layout outside the limits (page count, sizes,
// pictures that are not PNGs, too many boxes, runs or characters, bad numbers)
// fails with FormatError before anything is built; text boxes and runs that
// cannot be written (empty, fully transparent, outside the page) are left out.
// Pure: safe to run on any thread.
QByteArray buildPdfWordLayoutDocx(const std::vector<PdfWordLayoutPage>& pages);

}  // namespace quorvel
