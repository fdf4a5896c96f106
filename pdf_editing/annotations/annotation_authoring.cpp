/*
 * Builds the PDF objects a new annotation consists of and hands the finished set to the editor's
 * incremental updater. The builders hold no state of their own: markup dictionary, opacity state,
 * font and resources are made separately, and the appearance stream takes the resources in.
 * Recording runs in one direction, because each step needs the reference from the one before: the
 * appearance is added first, then the annotation pointing at it, then the page's list gets the
 * annotation. The finite checks belong ahead of all this, while nothing has been recorded yet.
 */
#include "pdf_editing/annotations/annotation_authoring.h"

#include <openssl/rand.h>

#include <array>
#include <cmath>
#include <stdexcept>

#include "pdf_model/document.h"
#include "pdf_model/page.h"
#include "pdf_model/text_box_appearance.h"
#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"

namespace pdf::PdfAnnotationEditing {

namespace {

// A viewer reads the colour space of /C from the number of entries, so every component is written,
// even a zero one.
CosArray colorArray(std::uint32_t color) {
    CosArray out;
    for (double component : ContentWriter::rgbComponents(color)) out.push(CosReal{component});
    return out;
}

}  // namespace

CosDictionary _markupDict(std::string_view subtype, const PdfRect& rect, std::uint32_t color,
                          const std::optional<std::u16string>& contents, const std::optional<std::u16string>& author) {
    CosDictionary dict;
    dict.set("Type", CosName("Annot"));
    dict.set("Subtype", CosName(subtype));
    dict.set("Rect", _rectArray(rect));
    dict.set("F", CosInteger{4});
    dict.set("C", colorArray(color));
    // Presence is tested, not length: an empty string that is given still writes its key.
    if (contents) dict.set("Contents", CosString::fromText(*contents));
    if (author) dict.set("T", CosString::fromText(*author));
    return dict;
}

std::string _generateAnnotationName() {
    std::array<unsigned char, 16> bytes{};
    // Names only need to be unique, but a predictable generator would let two
    // editors seeded alike collide; there is no weaker fallback.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("crypto platform failure: secure random source");
    // The high half of byte 6 becomes the version digit 4 and the low half stays random: 0xAB
    // turns into 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 become 10, the UUID variant, so its first digit is 8, 9, a or b:
    // 0xFF turns into 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits; 32 digits and 4
        // hyphens fill the 36 characters reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0F];
    }
    return out;
}

CosStream _form(const PdfRect& rect, const ContentWriter& content, const std::optional<CosDictionary>& resources) {
    Bytes data = content.takeBytes();
    CosDictionary dict;
    dict.set("Type", CosName("XObject"));
    dict.set("Subtype", CosName("Form"));
    dict.set("BBox", _rectArray(rect));
    // The size has to be read before the bytes are moved into the stream below.
    dict.set("Length", CosInteger{static_cast<std::int64_t>(data.size())});
    if (resources) dict.set("Resources", *resources);
    return CosStream(dict, SharedBytes(std::move(data)));
}

std::optional<CosDictionary> _resources(const std::optional<CosDictionary>& extGState,
                                        const std::optional<CosDictionary>& font,
                                        const std::optional<CosDictionary>& xObject) {
    if (!extGState && !font && !xObject) return std::nullopt;
    CosDictionary resources;
    if (extGState) {
        CosDictionary states;
        // The content must select the state by this exact name. Only this argument is a single
        // object that gets wrapped; font and xObject arrive as maps from resource name to object.
        states.set("GS0", *extGState);
        resources.set("ExtGState", states);
    }
    if (font) resources.set("Font", *font);
    if (xObject) resources.set("XObject", *xObject);
    return resources;
}

std::optional<CosDictionary> _alphaState(double opacity, bool multiply) {
    if (opacity >= 1 && !multiply) return std::nullopt;
    CosDictionary state;
    state.set("Type", CosName("ExtGState"));
    // /CA governs strokes and /ca fills. With multiply, an opacity of 1 still gets a state, since
    // the blend mode needs one to live in.
    state.set("CA", CosReal{opacity});
    state.set("ca", CosReal{opacity});
    if (multiply) state.set("BM", CosName("Multiply"));
    return state;
}

CosDictionary _borderStyle(double width) {
    CosDictionary border;
    border.set("Type", CosName("Border"));
    border.set("W", CosReal{width});
    border.set("S", CosName("S"));
    return border;
}

CosArray _rectArray(const PdfRect& rect) {
    CosArray out;
    out.push(CosReal{rect.left()});
    out.push(CosReal{rect.bottom()});
    out.push(CosReal{rect.right()});
    out.push(CosReal{rect.top()});
    return out;
}

CosDictionary _fontResource(std::string_view resourceName, std::string_view baseFont,
                            const std::vector<std::int64_t>& widths) {
    CosArray widthArray;
    for (std::int64_t width : widths) widthArray.push(CosInteger{width});
    CosDictionary font;
    font.set("Type", CosName("Font"));
    font.set("Subtype", CosName("Type1"));
    font.set("BaseFont", CosName(baseFont));
    font.set("Encoding", CosName("WinAnsiEncoding"));
    // /Widths holds one entry per code from 32 to 255, so callers must pass 224 widths; code 65 is
    // found at index 33.
    font.set("FirstChar", CosInteger{32});
    font.set("LastChar", CosInteger{255});
    font.set("Widths", widthArray);
    CosDictionary resources;
    resources.set(resourceName, font);
    return resources;
}

CosDictionary _standardFont(PdfStandardFont font) {
    return _fontResource(font.resourceName(), font.postScriptName(), font.widths());
}

std::int64_t _appearancePageRotation(PdfEditor& editor, std::int64_t pageIndex) {
    const std::int64_t rotation = editor.document().page(pageIndex)->rotation();
    // The remainder keeps the sign of a negative value, hence the second step: -90 gives 270, and
    // 450 gives 90.
    return ((rotation % 360) + 360) % 360;
}

PdfRect _orientedVisualRect(const PdfRect& rect, std::int64_t rotation) {
    // Expects a rotation already reduced by _appearancePageRotation; -90 would not count as a
    // quarter turn here.
    if (rotation != 90 && rotation != 270) return rect;
    const double cx = (rect.left() + rect.right()) / 2;
    const double cy = (rect.bottom() + rect.top()) / 2;
    const double w = rect.width();
    const double h = rect.height();
    // On a quarter turn, (0, 0, 100, 20) has its centre at (50, 10) and becomes (40, -40, 60, 60).
    return PdfRect(cx - h / 2, cy - w / 2, cx + h / 2, cy + w / 2);
}

// Swapping width and height keeps the centre, so the annotation's rectangle and its oriented
// counterpart give the same turning point.
void _orientedCounterRotation(ContentWriter& writer, const PdfRect& rect, std::int64_t rotation) {
    const double cx = (rect.left() + rect.right()) / 2;
    const double cy = (rect.bottom() + rect.top()) / 2;
    writePdfCounterRotation(writer, rotation, cx, cy);
}

void _addAnnotation(PdfEditor& editor, std::int64_t pageIndex, CosDictionary annotation, const CosStream& appearance) {
    const std::string name = _generateAnnotationName();
    // Widening character by character is enough because the name holds only hexadecimal digits and
    // hyphens.
    annotation.set("NM", CosString::fromText(std::u16string(name.begin(), name.end())));
    CosDictionary ap;
    // A stream can only be an indirect object, so /N takes the reference that adding it returns.
    ap.set("N", editor.updater().addObject(appearance));
    annotation.set("AP", ap);
    _linkAnnotation(editor, pageIndex, editor.updater().addObject(annotation));
}

void _linkAnnotation(PdfEditor& editor, std::int64_t pageIndex, CosReference reference) {
    PdfPageAnnotationList(editor, pageIndex).append(reference);
    editor._markAnnotations({pageIndex}, true);
}

// The dictionary must already hold its new values. Callers pass false for visual when the drawn
// page stays the same, as for a change of contents.
void _markAnnotationChanged(PdfEditor& editor, std::int64_t pageIndex, const CosDictionary& annotation, bool visual) {
    PdfPageAnnotationList(editor, pageIndex).markOwnerChangedFor(annotation);
    editor._markAnnotations({pageIndex}, visual);
}

void _requireFinite(std::string_view argument, double value) {
    if (!std::isfinite(value)) throw CosArgumentError(std::string(argument), realToDiagnosticText(value), "must be finite");
}

void _requireFinite(std::string_view argument, const PdfRect& rect) {
    if (!std::isfinite(rect.left()) || !std::isfinite(rect.bottom()) || !std::isfinite(rect.right()) ||
        !std::isfinite(rect.top()))
        throw CosArgumentError(std::string(argument), rect.toString(), "must be finite");
}

}  // namespace pdf::PdfAnnotationEditing
