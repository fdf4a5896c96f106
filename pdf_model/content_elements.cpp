#include "pdf_model/content_elements.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>

#include "pdf_model/actual_text.h"
#include "pdf_model/content_operands.h"
#include "pdf_model/document.h"
#include "pdf_model/matrix_geometry.h"
#include "pdf_model/page.h"
#include "pdf_model/simple_font.h"
#include "pdf_model/type0_font.h"
#include "pdf_model/word_gaps.h"
#include "pdf_objects/document.h"
#include "pdf_objects/exceptions.h"
#include "pdf_objects/matrix.h"

namespace pdf {

namespace {

using detail::Operands;
using detail::opKey;

PdfMatrix translation(double tx, double ty) {
    return PdfMatrix(1, 0, 0, 1, tx, ty);
}

using detail::TextParameters;
using detail::TextPosition;

// A font as the interpreter reads it: text and width per code.
struct LoadedFont {
    bool composite = false;
    // Simple fonts: one entry per byte code.
    std::array<double, 256> widths{};
    std::array<std::u16string, 256> texts;
    // Composite fonts; none when the font could not be read (then every code
    // counts 1000 and shows no text).
    std::optional<Type0Font> type0;

    double compositeWidth(std::int64_t code) const { return type0 ? type0->widthOf(code) : 1000.0; }
    std::u16string_view compositeText(std::int64_t code) const {
        if (!type0) return {};
        const ToUnicodeMap& map = type0->toUnicode();
        if (auto it = map.find(code); it != map.end()) return it->second;
        return {};
    }
};

bool isReferenceCycle(const CosDataException& e) {
    const auto* parse = dynamic_cast<const CosParseException*>(&e);
    return parse && parse->message() == "reference cycle";
}

class Interpreter {
public:
    Interpreter(CosDocument& document, const CosDictionary& resources) : document_(document), resources_(resources) {}

    std::vector<PdfContentElement> run(const std::vector<ContentOperation>& operations);

private:
    void step(const ContentOperation& operation, std::int64_t index);
    void nextLine() { position_.moveLine(0, -text_.leading); }
    void openPath(std::int64_t index) {
        if (pathStart_) return;
        pathStart_ = index;
        points_.clear();
    }
    void closePath() {
        pathStart_.reset();
        points_.clear();
    }
    void paintPath(std::int64_t index);
    // Shows the strings of one text-showing operation: a single string, or the
    // items of a TJ array.
    // lineStart: the operation may begin a line that later show operations
    // continue (it starts at the line matrix; " sets spacing of its own).
    void showText(std::int64_t index, const CosObject* single, const CosArray* array, bool lineStart = true);
    // Whether an operation between two show operations keeps them on one line.
    bool keepsLine(std::uint32_t key, const Operands& operands);
    void endLine();
    const LoadedFont& currentFont();
    std::optional<CosDictionary> fontDictionary(const std::string& name);
    void drawXObject(std::int64_t index, const Operands& operands);
    PdfContentElement& addElement(PdfElementKind kind, std::int64_t first, std::int64_t end);
    // A BDC's properties, given inline or named in the resources.
    std::optional<CosDictionary> markProperties(const Operands& operands);

    CosDocument& document_;
    const CosDictionary& resources_;
    PdfMatrix ctm_ = PdfMatrix::identity;
    TextParameters text_;
    TextPosition position_;
    std::vector<std::pair<PdfMatrix, TextParameters>> stack_;
    std::optional<std::int64_t> pathStart_;
    std::vector<PdfPoint> points_;
    std::vector<PdfContentElement> elements_;

    // The line the last text element belongs to, while show operations in one
    // font may still continue it (shown text on word_gaps.h's rule).
    struct Line {
        std::size_t element;
        PdfShownText text;
        // In unscaled text space from the line's start: where the next glyph goes,
        // where the line matrix stands, and where the last show operation ended.
        double x = 0;
        double lineX = 0;
        double end = 0;
        // Where the last glyph's own width ended: the spacing after it is no gap
        // a reader sees.
        double glyphEnd = 0;
        // A Td, Tm or marked-content boundary since the last show operation:
        // operations shown one right after another stay elements of their own.
        bool moved = false;
        // The text matrix at the line's first glyph: a Tm places a piece of the
        // line from it.
        PdfMatrix start = PdfMatrix::identity;
        // Whether lineX stands where the line matrix does: the line began at the
        // line matrix or a Tm placed it since. A Td ends a line begun elsewhere.
        bool lineMatrixKnown = true;
    };
    std::optional<Line> line_;

    // Decoded at most once per font name in one run.
    std::unordered_map<std::string, std::unique_ptr<LoadedFont>> fonts_;
    std::unique_ptr<LoadedFont> unnamedFont_;
    std::optional<std::optional<CosDictionary>> fontResources_;
    std::optional<std::optional<CosDictionary>> xobjectResources_;
    detail::ActualTextSpans actualText_;
    // Per open marked content: whether it is a span giving a cluster its text.
    std::vector<bool> clusterMarks_;
};

std::vector<PdfContentElement> Interpreter::run(const std::vector<ContentOperation>& operations) {
    for (std::size_t i = 0; i < operations.size(); ++i) step(operations[i], static_cast<std::int64_t>(i));
    endLine();
    return std::move(elements_);
}

void Interpreter::endLine() {
    if (!line_) return;
    elements_[line_->element].text = line_->text.take();
    line_.reset();
}

// The fonts our editor adds to a page for the text a line's own font cannot
// draw are named so.
bool writtenFont(std::string_view name) {
    return name.starts_with("UniF") && name.size() > 4 &&
           std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool Interpreter::keepsLine(std::uint32_t key, const Operands& operands) {
    switch (key) {
        case opKey("Tc"):
        case opKey("Tw"):
        case opKey("Tj"):
        case opKey("TJ"): return true;
        case opKey("Td"):
            // Along the baseline only.
            if (!line_->lineMatrixKnown || operands.size() < 2 || operands.number(1) != 0) return false;
            line_->lineX += operands.number(0);
            line_->x = line_->lineX;
            line_->moved = true;
            return true;
        case opKey("Tm"): {
            // LibreOffice places each piece of a line (a cluster under its own
            // ActualText) with a Tm of its own.
            if (operands.size() < 6) return false;
            const std::optional<double> along = pdfBaselineOffset(line_->start, operands.matrix());
            if (!along) return false;
            line_->lineX = *along;
            line_->x = *along;
            line_->moved = true;
            line_->lineMatrixKnown = true;
            return true;
        }
        case opKey("Tf"): {
            if (operands.size() < 2) return false;
            // The font already in use, set again.
            const std::optional<std::string> font = operands.name(0);
            if (font == text_.fontName && operands.number(1) == text_.fontSize) return true;
            // A line our editor wrote switches to a font of its own for the words
            // the line's font lacks, and back: the pieces go on with the line when
            // they abut on it. Other producers' font changes (a bold or italic
            // word) stay elements of their own, to be edited in their own style.
            if (!font || !(writtenFont(*font) || (text_.fontName && writtenFont(*text_.fontName)))) return false;
            line_->moved = true;
            return true;
        }
        // A span giving a cluster its text goes on with the line; other marked
        // content (a paragraph of its own, an artifact, a span tied to the
        // structure by its MCID) does not.
        case opKey("BDC"):
            if (operands.size() < 1 || operands.name(0) != "Span" || !detail::isClusterSpan(markProperties(operands)))
                return false;
            line_->moved = true;
            return true;
        case opKey("EMC"):
            if (clusterMarks_.empty() || !clusterMarks_.back()) return false;
            line_->moved = true;
            return true;
        default: return false;
    }
}

std::optional<CosDictionary> Interpreter::markProperties(const Operands& operands) {
    if (operands.size() < 2) return std::nullopt;
    std::optional<CosDictionary> properties = document_.resolve(operands.object(1)).asDictionary();
    if (const std::optional<std::string> named = operands.name(1))
        if (auto all = document_.resolve(resources_["Properties"]).asDictionary())
            properties = document_.resolve((*all)[*named]).asDictionary();
    return properties;
}

PdfContentElement& Interpreter::addElement(PdfElementKind kind, std::int64_t first, std::int64_t end) {
    PdfContentElement& element = elements_.emplace_back();
    element.index = static_cast<std::int64_t>(elements_.size() - 1);
    element.kind = kind;
    element.firstOperation = first;
    element.endOperation = end;
    return element;
}

void Interpreter::step(const ContentOperation& operation, std::int64_t index) {
    const std::string& name = operation.operatorName();
    const Operands operands(operation);
    const std::size_t n = operands.size();
    if (line_ && !keepsLine(opKey(name), operands)) endLine();
    if (detail::applyTextOperator(opKey(name), operands, text_, position_)) return;
    switch (opKey(name)) {
        case opKey("q"): stack_.emplace_back(ctm_, text_); return;
        case opKey("Q"):
            if (stack_.empty()) return;
            // The text and line matrices stay: they are no part of the saved state.
            ctm_ = stack_.back().first;
            text_ = std::move(stack_.back().second);
            stack_.pop_back();
            return;
        case opKey("cm"):
            if (n >= 6) ctm_ = operands.matrix().concat(ctm_);
            return;
        case opKey("BMC"):
            clusterMarks_.push_back(false);
            actualText_.begin(std::nullopt);
            return;
        case opKey("BDC"): {
            const std::optional<CosDictionary> properties = markProperties(operands);
            clusterMarks_.push_back(n >= 1 && operands.name(0) == "Span" && detail::isClusterSpan(properties));
            actualText_.begin(properties);
            return;
        }
        case opKey("EMC"):
            if (!clusterMarks_.empty()) clusterMarks_.pop_back();
            actualText_.end();
            return;
        case opKey("Tj"):
            if (n >= 1) showText(index, &operands.object(0), nullptr);
            return;
        case opKey("'"):
            nextLine();
            if (n >= 1) showText(index, &operands.object(0), nullptr);
            return;
        case opKey("\""):
            if (n >= 3) {
                text_.wordSpacing = operands.number(0);
                text_.charSpacing = operands.number(1);
            }
            nextLine();
            if (n >= 3) {
                showText(index, &operands.object(2), nullptr, false);
            } else if (n >= 1) {
                showText(index, &operands.object(0), nullptr, false);
            }
            return;
        case opKey("TJ"): {
            if (n < 1) return;
            const std::optional<CosArray> array = operands.object(0).asArray();
            showText(index, nullptr, array ? &*array : nullptr);
            return;
        }
        case opKey("m"):
        case opKey("l"):
            openPath(index);
            if (n >= 2) points_.push_back({operands.number(0), operands.number(1)});
            return;
        case opKey("c"):
        case opKey("v"):
        case opKey("y"):
            openPath(index);
            for (std::size_t i = 0; i + 1 < n; i += 2) points_.push_back({operands.number(i), operands.number(i + 1)});
            return;
        case opKey("re"): {
            if (n < 4) return;
            openPath(index);
            const double x = operands.number(0), y = operands.number(1);
            // Two opposite corners: the bounds of a rotated rectangle come from these alone.
            points_.push_back({x, y});
            points_.push_back({x + operands.number(2), y + operands.number(3)});
            return;
        }
        case opKey("h"): openPath(index); return;
        case opKey("S"):
        case opKey("s"):
        case opKey("f"):
        case opKey("F"):
        case opKey("f*"):
        case opKey("B"):
        case opKey("B*"):
        case opKey("b"):
        case opKey("b*"): paintPath(index); return;
        case opKey("n"): closePath(); return;
        case opKey("Do"): drawXObject(index, operands); return;
        case opKey("BI"):
            addElement(PdfElementKind::inlineImage, index, index + 1).bounds =
                boundsUnderMatrix(ctm_, PdfRect(0, 0, 1, 1));
            return;
        case opKey("sh"): addElement(PdfElementKind::shading, index, index + 1); return;
        default: return;
    }
}

void Interpreter::paintPath(std::int64_t index) {
    if (pathStart_) {
        std::vector<PdfPoint> mapped;
        mapped.reserve(points_.size());
        for (const PdfPoint& p : points_) mapped.push_back(mapPoint(ctm_, p));
        addElement(PdfElementKind::path, *pathStart_, index + 1).bounds = boundsOfPoints(mapped);
    }
    closePath();
}

std::optional<CosDictionary> Interpreter::fontDictionary(const std::string& name) {
    if (!fontResources_) fontResources_ = document_.resolve(resources_["Font"]).asDictionary();
    if (!*fontResources_) return std::nullopt;
    return document_.resolve((**fontResources_)[name]).asDictionary();
}

const LoadedFont& Interpreter::currentFont() {
    std::unique_ptr<LoadedFont>* slot;
    if (text_.fontName) {
        slot = &fonts_[*text_.fontName];
    } else {
        slot = &unnamedFont_;
    }
    if (*slot) return **slot;

    auto font = std::make_unique<LoadedFont>();
    std::optional<CosDictionary> dictionary;
    if (text_.fontName) dictionary = fontDictionary(*text_.fontName);
    if (dictionary && document_.resolve((*dictionary)["Subtype"]).isName("Type0")) {
        font->composite = true;
        try {
            font->type0.emplace(Type0Font::decode(document_, *dictionary));
        } catch (const CosDataException& e) {
            // A damaged composite font (a ToUnicode stream that does not decode)
            // still shows two-byte codes; a reference cycle fails the page.
            if (isReferenceCycle(e)) throw;
        }
    } else {
        SimpleFontCodes codes = SimpleFont::readCodes(document_, dictionary);
        font->widths = codes.widths;
        font->texts = std::move(codes.texts);
    }
    *slot = std::move(font);
    return **slot;
}

void Interpreter::showText(std::int64_t index, const CosObject* single, const CosArray* array, bool lineStart) {
    const TextParameters& t = text_;
    const PdfMatrix trm = position_.textMatrix.concat(ctm_);
    const bool atLineMatrix = position_.textMatrix == position_.lineMatrix;
    const LoadedFont* font = nullptr;
    double advance = 0;
    double glyphEnd = 0;
    bool shown = false;

    // A show operation close enough after the one before on its baseline goes on
    // with its line (Ghostscript splits a line into several, and sets word gaps
    // by character spacing): the gap between them reads as the TJ numbers do.
    if (line_) {
        const double gap = line_->x - line_->glyphEnd;
        if (!line_->moved || gap < -0.25 * t.fontSize || gap > t.fontSize) endLine();
    }
    const bool continues = line_.has_value();
    // TeX and its kin put no space glyph between words, only a TJ gap.
    PdfShownText shownText = continues ? std::move(line_->text) : PdfShownText(t.horizontalScale);
    if (continues) shownText.kern(-(line_->x - line_->end) * 1000 / (t.fontSize * t.horizontalScale));

    const double spacingScale = t.fontSize == 0 ? 0 : 1000 / t.fontSize;
    const auto showString = [&](const CosString& string) {
        if (!font) font = &currentFont();
        shown = true;
        const Bytes& bytes = string.bytes();
        if (font->composite) {
            const double spacing = t.charSpacing * spacingScale;
            // A trailing odd byte is ignored.
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                const std::int64_t code = (std::int64_t{bytes[i]} << 8) | bytes[i + 1];
                const std::optional<std::u16string> actual = actualText_.glyphText();
                shownText.glyph(actual ? *actual : font->compositeText(code));
                advance += font->compositeWidth(code);
                glyphEnd = advance;
                advance += spacing;
            }
        } else {
            for (std::uint8_t code : bytes) {
                const std::optional<std::u16string> actual = actualText_.glyphText();
                shownText.glyph(actual ? *actual : font->texts[code]);
                const double wordSpacing = code == 32 ? t.wordSpacing : 0;
                const double spacing = (t.charSpacing + wordSpacing) * spacingScale;
                advance += font->widths[code];
                glyphEnd = advance;
                advance += spacing;
                // Spacing opens a gap after the glyph as a TJ number does.
                if (spacing != 0) shownText.kern(-spacing);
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
                advance -= *number;
                shownText.kern(*number);
            }
        }
    }

    const double tx = advance / 1000 * t.fontSize * t.horizontalScale;
    if (shown) {
        const double y0 = t.rise - 0.2 * t.fontSize;
        const double y1 = t.rise + t.fontSize;
        const PdfPoint corners[4] = {mapPoint(trm, {0, y0}), mapPoint(trm, {tx, y0}), mapPoint(trm, {0, y1}),
                                     mapPoint(trm, {tx, y1})};
        const std::optional<PdfRect> box = boundsOfPoints(corners);
        if (continues) {
            PdfContentElement& element = elements_[line_->element];
            element.endOperation = index + 1;
            if (element.bounds && box) {
                element.bounds = PdfRect(
                    std::min(element.bounds->left(), box->left()), std::min(element.bounds->bottom(), box->bottom()),
                    std::max(element.bounds->right(), box->right()), std::max(element.bounds->top(), box->top()));
            } else if (box) {
                element.bounds = box;
            }
        } else {
            PdfContentElement& element = addElement(PdfElementKind::text, index, index + 1);
            element.resourceName = t.fontName;
            // The length of the text space's vertical unit in default user space.
            const double scale = std::hypot(trm.c(), trm.d());
            element.placement =
                PdfTextPlacement{t.fontSize, std::isfinite(scale) && scale > 0 ? scale : 1.0, position_.textMatrix};
            element.bounds = box;
            // The editor folds such a line into one TJ from its first operation.
            if (lineStart && font && t.fontSize > 0 && t.horizontalScale > 0 && std::isfinite(tx)) {
                line_.emplace(Line{static_cast<std::size_t>(element.index), std::move(shownText), tx, 0, tx,
                                   glyphEnd / 1000 * t.fontSize * t.horizontalScale, false, position_.textMatrix,
                                   atLineMatrix});
            } else {
                element.text = shownText.take();
            }
        }
    }
    if (continues) {
        line_->text = std::move(shownText);
        if (shown) line_->glyphEnd = line_->x + glyphEnd / 1000 * t.fontSize * t.horizontalScale;
        line_->x += tx;
        line_->end = line_->x;
        line_->moved = false;
    }
    position_.textMatrix = translation(tx, 0).concat(position_.textMatrix);
}

void Interpreter::drawXObject(std::int64_t index, const Operands& operands) {
    const std::optional<std::string> name = operands.size() >= 1 ? operands.name(0) : std::nullopt;
    if (!xobjectResources_) xobjectResources_ = document_.resolve(resources_["XObject"]).asDictionary();
    if (*xobjectResources_ && name) {
        if (auto stream = document_.resolve((**xobjectResources_)[*name]).asStream()) {
            const CosDictionary& dictionary = stream->dictionary();
            if (document_.resolve(dictionary["Subtype"]).isName("Form")) {
                PdfContentElement& element = addElement(PdfElementKind::form, index, index + 1);
                element.resourceName = name;
                // The form's own /Matrix is not applied.
                if (auto box = pdfRectFrom(document_, document_.resolve(dictionary["BBox"])))
                    element.bounds = boundsUnderMatrix(ctm_, *box);
                return;
            }
        }
    }
    PdfContentElement& element = addElement(PdfElementKind::image, index, index + 1);
    element.resourceName = name;
    element.bounds = boundsUnderMatrix(ctm_, PdfRect(0, 0, 1, 1));
}

}  // namespace

std::optional<double> pdfBaselineOffset(const PdfMatrix& start, const PdfMatrix& to) {
    if (to.a() != start.a() || to.b() != start.b() || to.c() != start.c() || to.d() != start.d()) return std::nullopt;
    const double det = start.a() * start.d() - start.b() * start.c();
    if (det == 0 || !std::isfinite(det)) return std::nullopt;
    const double de = to.e() - start.e(), df = to.f() - start.f();
    const double along = (start.d() * de - start.c() * df) / det;
    const double across = (start.a() * df - start.b() * de) / det;
    if (!std::isfinite(along) || !(std::abs(across) <= 1e-6)) return std::nullopt;
    return along;
}

std::string_view toString(PdfElementKind kind) {
    switch (kind) {
        case PdfElementKind::text: return "text";
        case PdfElementKind::path: return "path";
        case PdfElementKind::image: return "image";
        case PdfElementKind::form: return "form";
        case PdfElementKind::inlineImage: return "inlineImage";
        case PdfElementKind::shading: return "shading";
    }
    return "text";
}

std::string PdfContentElement::toString() const {
    std::string out = "PdfContentElement#" + std::to_string(index) + "(PdfElementKind.";
    out += pdf::toString(kind);
    // Appended piece by piece: GCC 12 warns falsely about "literal" + string in
    // optimised builds.
    if (text) out.append(" \"").append(toUtf8(*text)).append("\"");
    if (resourceName) out.append(" /").append(*resourceName);
    if (bounds) out.append(" ").append(bounds->toString());
    return out.append(")");
}

PdfPageElements PdfPageElements::ofContent(CosDocument& document, ByteView content, const CosDictionary& resources,
                                           std::int64_t pageIndex) {
    PdfPageElements result;
    result.pageIndex_ = pageIndex;
    result.operations = ContentStreamParser::parse(content);
    result.elements_ = Interpreter(document, resources).run(result.operations);
    return result;
}

PdfPageElements PdfPageElements::of(PdfDocument& document, std::int64_t pageIndex) {
    const std::shared_ptr<PdfPage> page = document.page(pageIndex);
    const PdfPageContent content = page->contentBytes();
    PdfPageElements result = ofContent(document.cosDocument(), content.bytes, page->resources(), pageIndex);
    result.contentComplete_ = content.complete();
    return result;
}

Bytes PdfPageElements::serialize() const {
    Bytes out;
    for (const ContentOperation& operation : operations) ContentStreamSerializer::writeOperation(operation, out);
    return out;
}

}  // namespace pdf
