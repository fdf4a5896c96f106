#pragma once
// What one page shows, read for the conversions: its characters in content order
// with the facts that lay them out again (Unicode, glyph box and origin, matrix,
// font, fill colour, render mode, the text object each comes from), and the tree
// of page objects (text, path, image, shading and form objects) with their bounds,
// the matrices of forms and the clip paths that apply to each object.
//
// Unlike PdfPageElements, which keeps one coarse element per operation for the
// editing engine, this reader descends into form XObjects, follows the graphics
// state (clipping, colours, transparency) and places every glyph with its font's
// widths and vertical metrics.
//
// Coordinates: "page space" is the page's default user space (before /Rotate and
// the crop box). An object's own bounds, matrix and clip are in its container's
// space (the page's, or the form's space inside that form); toPage maps the
// container's space to page space.
//
// Limits: a page with too many objects or too deeply nested forms, or a form that
// draws itself, fails with PdfPageContentException; a clip that is too large to
// examine is kept as a clip set that carries the failure message instead of paths.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf_model/matrix_geometry.h"
#include "pdf_model/rect.h"
#include "pdf_objects/matrix.h"
#include "pdf_objects/objects.h"

namespace pdf {

class CosDocument;
class PdfDocument;

// A page the reader refuses. invalidContent: the page is beyond the limits or
// cannot be read; unsupportedContent: it holds something that the caller's
// representation cannot carry.
class PdfPageContentException : public std::runtime_error {
public:
    enum class Kind : std::uint8_t { invalidContent, unsupportedContent };
    PdfPageContentException(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Failure messages of the page reader, word for word.
namespace page_text_messages {
inline constexpr const char* kTooManyObjects = "The PDF artwork has too many objects";
inline constexpr const char* kTooManyNestedForms = "The PDF artwork has too many nested forms";
inline constexpr const char* kRecursiveForm = "The PDF artwork contains a recursive form";
inline constexpr const char* kClipNotVerified = "The PDF clipping geometry could not be verified";
inline constexpr const char* kTooMuchText = "The PDF page has too much editable text";
}  // namespace page_text_messages

struct PdfPageTextLimits {
    // Objects counted over the page and every form drawn on it.
    std::int64_t maxObjects = 60000;
    // Forms nested deeper than this fail the page (the page's own objects are at depth 0).
    std::int64_t maxFormDepth = 24;
    // Paths in one clip; a larger clip is kept as a failure.
    std::int64_t maxClipPaths = 32;
    // Clip-path segments kept over the whole page; the clip that would pass it is
    // kept as a failure.
    std::int64_t maxClipSegments = 100000;
    // Characters of the page, generated ones included.
    std::int64_t maxCharacters = 400000;
};

enum class PdfPathSegmentKind : std::uint8_t { moveTo, lineTo, curveTo };

// One point of a path: a curve is three segments of kind curveTo (two control
// points and the end point). `close` marks the segment after which the subpath
// was closed.
struct PdfPathSegment {
    PdfPathSegmentKind kind = PdfPathSegmentKind::moveTo;
    PdfPoint point{0, 0};
    bool close = false;
};

// One clipping path, in its container's space.
struct PdfClipPath {
    std::vector<PdfPathSegment> segments;
    bool evenOdd = false;
};

// The clipping paths in force for an object (all of them apply: the visible area is
// their intersection), set inside the object's container. A clip beyond the limits
// has no paths and carries the failure message.
struct PdfClipSet {
    std::vector<PdfClipPath> paths;
    std::optional<std::string> failureMessage;
};

enum class PdfPageObjectKind : std::uint8_t { text, path, image, shading, form };

// "text", "path", "image", "shading", "form"
std::string_view toString(PdfPageObjectKind kind);

struct PdfPageObject {
    PdfPageObjectKind kind = PdfPageObjectKind::path;
    // The form object that holds this one, -1 on the page itself.
    std::int32_t parent = -1;
    // 0 on the page, one more per form level.
    std::int32_t depth = 0;
    // Forms: the objects drawn by the form, in drawing order.
    std::vector<std::int32_t> children;
    // In the container's space; none for a shading painted over the whole clip, a path
    // without points or a form without a valid /BBox.
    std::optional<PdfRect> bounds;
    // Form: its own matrix (the form's /Matrix under the transformation in force at
    // Do), from the form's space to the container's. Other kinds: the
    // transformation in force when the object was drawn.
    PdfMatrix matrix = PdfMatrix::identity;
    // Container space to page space.
    PdfMatrix toPage = PdfMatrix::identity;
    // Index into PdfPageText::clips, -1 when no clip was set in the container.
    std::int32_t clip = -1;
    // The content stream that draws the object (-1 for the page's content, else the
    // form object whose stream it is) and the index of the operation.
    std::int32_t container = -1;
    std::int64_t operation = 0;
    // Text: the font's resource name; image and form: the XObject's name.
    std::string resourceName;
    // Form: its stream.
    std::optional<CosStream> formStream;
    // Text only: the render mode, the object's characters in PdfPageText::chars, and
    // how the operation moved the text position: `advance` in text space along the
    // line (the horizontal scale applied), or up the column for a vertical font
    // (negative: down), at the Tf size `fontSize` and horizontal scale
    // `horizontalScale` in force.
    std::int64_t renderMode = 0;
    std::int64_t firstChar = 0;
    std::int64_t charCount = 0;
    double advance = 0;
    double fontSize = 0;
    double horizontalScale = 1;
    bool vertical = false;
};

// A font as the characters name it.
struct PdfPageFont {
    // /BaseFont (a Type3 font without one: its resource name), subset prefix kept.
    std::string name;
    // The descriptor's /Flags, 0 without one.
    std::int64_t flags = 0;
    // The descriptor's /FontWeight; without one 700 for a name that says bold, else 400.
    std::int64_t weight = 400;
    // Written top to bottom (a composite font with WMode 1).
    bool vertical = false;
};

struct PdfPageChar {
    char32_t unicode = 0;
    // Inserted by the reader: a space between words and CR LF at a line change.
    // Generated characters have no text object.
    bool generated = false;
    // The font gives no text for the glyph (unicode is then U+FFFD).
    bool unicodeMapError = false;
    // Shown by the glyph of the character before it: a glyph that shows several
    // characters ("\u0644\u0627" for one lam-alef) gives each a share of its advance.
    bool sameGlyph = false;
    // Index of the text object in PdfPageText::objects; -1 for generated characters.
    std::int32_t textObject = -1;
    // Index in PdfPageText::fonts.
    std::int32_t font = -1;
    // The glyph's box in page space: its advance along the baseline and the font's
    // descent to ascent across it (axis-aligned bounds of that box under turned text).
    PdfRect box{0, 0, 0, 0};
    PdfPoint origin{0, 0};
    // Text space to page space for a font size of 1, the horizontal scale included:
    // the effective size is fontSize × √(c² + d²).
    PdfMatrix matrix = PdfMatrix::identity;
    double fontSize = 0;
    // 0xAARRGGBB; alpha from the graphics state's fill opacity.
    std::uint32_t fillColor = 0xFF000000;
    std::int64_t renderMode = 0;
};

struct PdfPageText {
    std::int64_t pageIndex = 0;
    std::vector<PdfPageChar> chars;
    std::vector<PdfPageFont> fonts;
    // In drawing order: every container's objects follow its form object.
    std::vector<PdfPageObject> objects;
    std::vector<PdfClipSet> clips;
    // Objects on the page itself (depth 0), in drawing order.
    std::vector<std::int32_t> pageObjects;
    // False when some content stream could not be decoded.
    bool contentComplete = true;

    // The character's UTF-16 text (two units above U+FFFF).
    static std::u16string utf16(char32_t unicode);
};

// Reads pages of one document. Fonts are decoded once per font dictionary and
// shared by every page read through the same reader; the document must outlive it.
class PdfPageTextReader {
public:
    explicit PdfPageTextReader(PdfDocument& document, PdfPageTextLimits limits = {});
    ~PdfPageTextReader();
    PdfPageTextReader(const PdfPageTextReader&) = delete;
    PdfPageTextReader& operator=(const PdfPageTextReader&) = delete;

    // A page index outside the document is std::out_of_range; the limits fail with
    // PdfPageContentException; a reference cycle passes on as CosParseException.
    PdfPageText read(std::int64_t pageIndex);

    struct FontCache;

private:
    PdfDocument& document_;
    PdfPageTextLimits limits_;
    std::unique_ptr<FontCache> fonts_;
};

}  // namespace pdf
