#include "app/pdf/markup_documents.h"

#include "app/core/errors.h"
#include "app/core/new_file_write.h"
#include "app/pdf/pdf_failures.h"
#include "app/pdf/pdf_utility_operations.h"
#include "app/pdf/unicode_fonts.h"
#include "pdf_editing/editor.h"
#include "pdf_model/content_elements.h"
#include "pdf_model/content_writer.h"
#include "pdf_model/simple_font.h"
#include "pdf_model/text_layout.h"

#include <algorithm>
#include <cmath>
#include "pdf_model/document.h"
#include "pdf_model/page.h"
#include "pdf_model/signature.h"
#include "pdf_objects/document.h"

namespace quorvel::markup {

std::unique_ptr<pdf::PdfDocument> openDocument(std::shared_ptr<const pdf::Bytes> bytes) {
    return withAppFailures([&] {
        std::unique_ptr<pdf::PdfDocument> document = pdf::PdfDocument::open(std::move(bytes));
        // The page tree is walked here so that a damaged one fails as a damaged file.
        document->pageCount();
        return document;
    });
}

std::shared_ptr<pdf::PdfPage> pageAt(pdf::PdfDocument& document, int pageIndex) {
    const std::int64_t count = withAppFailures([&] { return document.pageCount(); });
    if (pageIndex < 0 || pageIndex >= count)
        throw RangeError(QStringLiteral("pageIndex"), QStringLiteral("Not in inclusive range 0..%1").arg(count - 1),
                         QString::number(pageIndex));
    return withAppFailures([&] { return document.page(pageIndex); });
}

void rejectSigned(pdf::PdfDocument& document) {
    const bool signed_ = withAppFailures([&] { return !pdf::PdfSignature::of(document).empty(); });
    if (signed_)
        throw UnsupportedError(QStringLiteral("Este PDF tiene una firma digital. Editarlo podría invalidarla."));
}

const QString kDestinationExists = QStringLiteral("El destino ya existe");
const QString kFontSizeOutOfRange = QStringLiteral("El tamaño de letra debe estar entre 6 y 72.");
const QString kTextDoesNotFit =
    QStringLiteral("El texto nuevo no cabe en la línea sin tapar el texto de al lado. Acortalo.");
const QString kTextTallerThanPage =
    QStringLiteral("El texto no entra en la página con este tamaño de letra. Acortalo o elegí una letra más chica.");
const QString kPlacementOutOfReach = QStringLiteral("La posición queda fuera del alcance de la página.");

bool withinReach(const pdf::PdfPage& page, const pdf::PdfRect& rect) {
    const pdf::PdfRect media = withAppFailures([&] { return page.mediaBox(); });
    const double left = std::min(media.left(), media.right()) - kReachBeyondPage;
    const double right = std::max(media.left(), media.right()) + kReachBeyondPage;
    const double bottom = std::min(media.bottom(), media.top()) - kReachBeyondPage;
    const double top = std::max(media.bottom(), media.top()) + kReachBeyondPage;
    const auto holds = [&](double x, double y) {
        return std::isfinite(x) && std::isfinite(y) && x >= left && x <= right && y >= bottom && y <= top;
    };
    return holds(rect.left(), rect.bottom()) && holds(rect.right(), rect.top());
}

pdf::PdfStandardFont standardFontOf(PdfOverlayFont font, bool bold) {
    switch (font) {
        case PdfOverlayFont::times: return bold ? pdf::PdfStandardFont::timesBold : pdf::PdfStandardFont::times;
        case PdfOverlayFont::courier: return bold ? pdf::PdfStandardFont::courierBold : pdf::PdfStandardFont::courier;
        case PdfOverlayFont::helvetica: break;
    }
    return bold ? pdf::PdfStandardFont::helveticaBold : pdf::PdfStandardFont::helvetica;
}

namespace {

pdf::PdfStandardFontFamily familyOf(PdfOverlayFont font) {
    switch (font) {
        case PdfOverlayFont::times: return pdf::PdfStandardFontFamily::serif;
        case PdfOverlayFont::courier: return pdf::PdfStandardFontFamily::mono;
        case PdfOverlayFont::helvetica: break;
    }
    return pdf::PdfStandardFontFamily::sans;
}

bool isStyled(const TextReplacement& replacement) {
    return replacement.font || replacement.fontSize || replacement.bold;
}

// The standard font that a font of TeX's Computer Modern or Latin Modern families
// looks like, by its name ("QUYETN+CMR9"): these names carry no family word.
std::optional<pdf::PdfStandardFont> texFace(std::string_view name) {
    if (const std::size_t plus = name.find('+'); plus != std::string_view::npos) name.remove_prefix(plus + 1);
    struct Prefix {
        std::string_view prefix;
        pdf::PdfStandardFontFamily family;
        bool bold;
        bool italic;
    };
    using F = pdf::PdfStandardFontFamily;
    // Longest first: CMBXTI before CMBX before CMB.
    static constexpr Prefix kPrefixes[] = {
        {"CMBXTI", F::serif, true, true},  {"CMBXSL", F::serif, true, true},  {"CMSSBX", F::sans, true, false},
        {"CMSSI", F::sans, false, true},   {"CMTTI", F::mono, false, true},   {"CMBX", F::serif, true, false},
        {"CMTT", F::mono, false, false},   {"CMSS", F::sans, false, false},   {"CMTI", F::serif, false, true},
        {"CMSL", F::serif, false, true},   {"CMMI", F::serif, false, true},   {"CMR", F::serif, false, false},
        {"LMMono", F::mono, false, false}, {"LMSans", F::sans, false, false}, {"LMRoman", F::serif, false, false},
    };
    for (const Prefix& p : kPrefixes)
        if (name.starts_with(p.prefix)) return pdf::PdfStandardFont::styled(p.family, p.bold, p.italic);
    return std::nullopt;
}

// The standard font that the replaced text looks most like: the style's family
// and weight where given, else what the element's font name (or its descriptor's
// flags) suggests.
pdf::PdfStandardFont replacementFace(pdf::PdfDocument& document, const pdf::PdfContentElement& element,
                                     const TextReplacement& r) {
    std::optional<pdf::PdfStandardFont> current;
    if (element.resourceName) {
        pdf::CosDocument& cos = document.cosDocument();
        const std::shared_ptr<pdf::PdfPage> page = document.page(r.pageIndex);
        if (auto fonts = cos.resolve(page->resources()["Font"]).asDictionary())
            if (auto font = cos.resolve((*fonts)[*element.resourceName]).asDictionary()) {
                if (auto baseFont = cos.resolve((*font)["BaseFont"]).asName()) {
                    current = pdf::PdfStandardFont::tryFromName(baseFont->name());
                    if (!current) current = texFace(baseFont->name());
                }
                // The descriptor's flags: fixed pitch (1), serif (2), italic (64).
                const auto descriptor = cos.resolve((*font)["FontDescriptor"]).asDictionary();
                const auto flags = descriptor ? cos.resolve((*descriptor)["Flags"]).asInteger() : std::nullopt;
                if (!current && flags && (*flags & 3) != 0)
                    current = pdf::PdfStandardFont::styled(
                        (*flags & 1) != 0 ? pdf::PdfStandardFontFamily::mono : pdf::PdfStandardFontFamily::serif, false,
                        (*flags & 64) != 0);
            }
    }
    const pdf::PdfStandardFontFamily family =
        r.font ? familyOf(*r.font) : (current ? current->family() : pdf::PdfStandardFontFamily::sans);
    const bool bold = r.bold ? *r.bold : (current && current->bold());
    return pdf::PdfStandardFont::styled(family, bold, current && current->italic());
}

bool isBlank(const std::u16string& text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c == u' ' || c == u'\t'; });
}

// Where the line's first letter stands: moved by the number an earlier edit put
// before it to keep its end (or its middle) in place; its box starts where the
// line's operations start.
double firstLetterOf(const pdf::PdfPageElements& elements, const pdf::PdfContentElement& element) {
    const pdf::PdfRect line = *element.bounds;
    if (!element.placement) return line.left();
    const std::vector<pdf::ContentOperation>& operations = elements.operations;
    for (std::int64_t i = element.firstOperation; i < element.endOperation; ++i) {
        if (i < 0 || i >= static_cast<std::int64_t>(operations.size())) break;
        const pdf::ContentOperation& operation = operations[static_cast<std::size_t>(i)];
        const std::string& name = operation.operatorName();
        if (name == "Tj" || name == "'" || name == "\"") break;
        if (name != "TJ") continue;
        const std::optional<pdf::CosArray> items =
            operation.operands().empty() ? std::nullopt : operation.operands()[0].asArray();
        if (!items) break;
        double lead = 0;
        for (const pdf::CosObject& item : *items) {
            const std::optional<double> number = item.asNumber();
            if (!number) break;
            lead += *number;
        }
        const double letter = line.left() - lead / 1000 * element.placement->fontSize * element.placement->scale;
        return std::isfinite(letter) ? letter : line.left();
    }
    return line.left();
}

// Which part of the line stays in place when its new text is wider or narrower,
// judged from the other lines of the page (the text block) and the page: the end
// of a line that reads right to left; the end of a line aligned at its right (its
// right end where another line's ends, or at the page's right text margin, the
// left one mirrored, while it starts well inside the block and not where another
// line starts: a date or an address over a letter's body, a title set flush
// right, amounts in a column); the middle of a line centred on the block or the
// page with both ends inside the block; else its start.
pdf::PdfTextAnchor anchorOf(const pdf::PdfPageElements& elements, const pdf::PdfContentElement& element,
                            const pdf::PdfRect& page) {
    if (element.text && pdf::pdfTextLooksRtl(*element.text)) return pdf::PdfTextAnchor::end;
    if (!element.bounds) return pdf::PdfTextAnchor::start;
    constexpr double kSame = 0.5;
    // Centres and margins a program computed may differ by rounding.
    constexpr double kNear = 1;
    const pdf::PdfRect line = *element.bounds;
    const double first = firstLetterOf(elements, element);
    std::optional<double> leftmost;
    std::optional<double> rightmost;
    int sharingRight = 0;
    bool sharesLeft = false;
    bool startsWithAnother = false;
    for (const pdf::PdfContentElement& other : elements.elements()) {
        if (&other == &element || other.kind != pdf::PdfElementKind::text || !other.bounds || !other.text ||
            isBlank(*other.text))
            continue;
        const pdf::PdfRect box = *other.bounds;
        leftmost = std::min(leftmost.value_or(box.left()), box.left());
        rightmost = std::max(rightmost.value_or(box.right()), box.right());
        // Lines of their own: another baseline.
        if (std::abs(box.bottom() - line.bottom()) <= 1) continue;
        startsWithAnother = startsWithAnother || std::abs(box.left() - line.left()) <= kSame;
        if (std::abs(box.right() - line.right()) > kSame) continue;
        ++sharingRight;
        sharesLeft = sharesLeft || std::abs(box.left() - line.left()) <= kSame;
    }
    if (!leftmost || !rightmost) return pdf::PdfTextAnchor::start;
    const double blockLeft = std::min(*leftmost, line.left());
    const double blockRight = std::max(*rightmost, line.right());
    // Well right of where the text starts: not the indented first line of a
    // justified paragraph. One other line ending with it is enough (a title and
    // its date set flush right): lines of a paragraph that end together also
    // start together. Where the line starts is where its operations start: an
    // earlier edit that kept its end moved its letters, not them.
    const bool startsRight = line.left() - blockLeft >= 0.25 * (blockRight - blockLeft);
    if (sharingRight >= 1 && !sharesLeft && startsRight) return pdf::PdfTextAnchor::end;
    const double rightMargin = page.right() - (blockLeft - page.left());
    if (std::abs(line.right() - rightMargin) <= kNear && startsRight && !startsWithAnother)
        return pdf::PdfTextAnchor::end;
    const double middle = (first + line.right()) / 2;
    const bool inside = first > *leftmost + kSame && line.right() < *rightmost - kSame;
    if (inside && (std::abs(middle - (*leftmost + *rightmost) / 2) <= kNear ||
                   std::abs(middle - (page.left() + page.right()) / 2) <= kNear))
        return pdf::PdfTextAnchor::centre;
    return pdf::PdfTextAnchor::start;
}

}  // namespace

void checkTextReplacement(const TextReplacement& r) {
    if (r.originalText.trimmed().isEmpty() || r.newText.trimmed().isEmpty() ||
        (r.newText == r.originalText && !isStyled(r)))
        throw ArgumentError(QStringLiteral("newText"), QStringLiteral("Escribí un texto nuevo diferente."));
    if (r.originalText.contains(QLatin1Char('\n')) || r.newText.contains(QLatin1Char('\n')))
        throw ArgumentError(QStringLiteral("newText"), QStringLiteral("Editá una sola línea de texto a la vez."));
    if (r.fontSize && (!std::isfinite(*r.fontSize) || *r.fontSize < 6 || *r.fontSize > 72))
        throw ArgumentError(QStringLiteral("fontSize"), kFontSizeOutOfRange, QString::number(*r.fontSize));
}

std::u16string readingOrderOf(const std::u16string& shown) {
    std::u32string visual;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        char32_t c = shown[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < shown.size() && shown[i + 1] >= 0xDC00 && shown[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (shown[++i] - 0xDC00);
        visual.push_back(c);
    }
    const pdf::PdfLogicalOrder order = pdf::pdfLogicalOrderOfVisual(visual);
    if (!order.rightToLeft) return shown;
    std::u16string out;
    for (char32_t c : order.text) {
        if (c > 0xFFFF) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

void replaceTextElement(pdf::PdfDocument& document, pdf::PdfEditor& editor, const TextReplacement& r) {
    const QString changed = QStringLiteral("El texto cambió. Volvé a seleccionarlo en la página.");
    pdf::PdfPageElements elements = pdf::PdfPageElements::of(document, r.pageIndex);
    const std::u16string original = r.originalText.toStdU16String();
    const auto& list = elements.elements();
    // The document may have changed since the text was found: the element must
    // still be that text, exactly.
    if (r.elementIndex < 0 || r.elementIndex >= static_cast<int>(list.size())) throw StateError(changed);
    const pdf::PdfContentElement& element = list[static_cast<std::size_t>(r.elementIndex)];
    // The text was handed out in reading order; the element holds it as shown.
    if (element.kind != pdf::PdfElementKind::text || !element.text || readingOrderOf(*element.text) != original)
        throw StateError(changed);
    const std::u16string shown = *element.text;

    std::optional<pdf::PdfTextStyle> style;
    if (isStyled(r)) {
        style.emplace();
        // The size asked for is the one the page shows: written through the scale
        // the text is drawn under, so that 14 reads as 14 and not as 14 × that scale.
        style->size = r.fontSize;
        if (style->size && element.placement) *style->size /= element.placement->scale;
        if (r.font) style->family = familyOf(*r.font);
        style->bold = r.bold;
    }
    // Characters that the line's font (or the standard face of the style) lacks are
    // drawn in an installed Unicode font (a subset font may lack plain letters too);
    // one that no installed font has leaves the text unreplaced, and the edit is
    // refused below.
    const pdf::PdfStandardFont face = withAppFailures([&] { return replacementFace(document, element, r); });
    const auto unicodeFonts = [&r, face] {
        UnicodeFontPrograms fonts = unicodeFontProgramsFor(r.newText, face);
        return pdf::PdfEditor::UnicodeFonts{std::move(fonts.programs), std::move(fonts.language)};
    };
    const pdf::PdfTextAnchor anchor = anchorOf(elements, element, document.page(r.pageIndex)->cropBox());
    if (editor.replaceElementText(elements, element, shown, r.newText.toStdU16String(), style, unicodeFonts, anchor) ==
        1)
        return;
    // Text the line cannot hold without covering the text beside it: shorter text helps.
    if (editor.lastTextRefusal() == pdf::PdfEditor::TextRefusal::doesNotFit)
        throw ArgumentError(QStringLiteral("newText"), kTextDoesNotFit);
    throw StateError(
        QStringLiteral("No se pudo editar este texto en el PDF. Puede ser una imagen o usar una fuente "
                       "que no admite los caracteres nuevos."));
}

void refuseExistingOutput(const QString& outputPath) {
    ensureNoEntryAt(outputPath, kDestinationExists);
}

QString editIntoNewFile(const QString& sourcePath, const QString& outputPath,
                        const std::function<void(pdf::PdfDocument&, pdf::PdfEditor&)>& apply,
                        std::optional<int> pageFirst) {
    std::unique_ptr<pdf::PdfDocument> document = openDocument(PdfUtilityOperations::_read(sourcePath));
    if (pageFirst) pageAt(*document, *pageFirst);
    rejectSigned(*document);
    pdf::Bytes bytes = withAppFailures([&] {
        pdf::PdfEditor editor(*document);
        apply(*document, editor);
        return editor.save();
    });
    writeNewFile(outputPath, viewOf(bytes), kDestinationExists);
    return outputPath;
}

PdfPageFrame frameOf(const pdf::PdfPage& page) {
    const pdf::PdfRect crop = page.cropBox();
    return PdfPageFrame(crop.width(), crop.height(), page.rotation());
}

PdfPoint cropOrigin(const pdf::PdfPage& page) {
    const pdf::PdfRect crop = page.cropBox();
    return {crop.left(), crop.bottom()};
}

}  // namespace quorvel::markup
