#include "app/conversion/pdf_to_docx_text_lines.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "app/conversion/pdf_to_docx_layout_converter.h"
#include "app/core/errors.h"
#include "app/core/utf8_text.h"
#include "pdf_model/text_layout.h"

namespace quorvel::docx_layout {

namespace {

namespace msg = docx_layout_messages;

[[noreturn]] void unsupported(const char* message) {
    throw UnsupportedError(QString::fromLatin1(message));
}
[[noreturn]] void invalid(const char* message) {
    throw FormatError(QString::fromLatin1(message));
}

bool containsAny(const QString& text, std::initializer_list<const char*> words) {
    for (const char* word : words)
        if (text.contains(QLatin1String(word), Qt::CaseInsensitive)) return true;
    return false;
}

bool isWhiteSpace(char32_t c) {
    return c <= 0xFFFF && QChar(static_cast<char16_t>(c)).isSpace();
}

std::int64_t utf16Length(char32_t c) {
    return c >= 0x10000 ? 2 : 1;
}

QString fromCodePoint(char32_t c) {
    return QString::fromUcs4(&c, 1);
}

// TeX's and URW's faces are named after no font a Word reader has, and a reader's
// own fallback (often a much wider sans face) makes neighbouring words overlap and
// wrap inside their boxes. They are written as the standard face of their kind,
// whose widths are close to theirs, so words keep their places.
struct KnownFace {
    QString family;
    bool bold = false;
    bool italic = false;
    double widthScale = 1.0;
};

// TeX's typewriter faces advance 0.525 em a letter, Courier New 0.6 em: drawn at this
// scale a word of them keeps its width exactly and stays clear of the next word.
constexpr double kTypewriterWidth = 0.525 / 0.6;

const QString kTimes = QStringLiteral("Times New Roman");
const QString kArial = QStringLiteral("Arial");
const QString kCourier = QStringLiteral("Courier New");

// Computer Modern: "CM", the face's letters, the design size ("CMBX12", "CMSLTT10").
std::optional<KnownFace> computerModernFace(const QString& family) {
    static const QRegularExpression pattern(QStringLiteral("^CM([A-Z]{1,5})([0-9]{1,2})$"));
    const QRegularExpressionMatch match = pattern.match(family);
    if (!match.hasMatch()) return std::nullopt;
    struct Shape {
        const char* letters;
        const QString* family;
        bool bold;
        bool italic;
    };
    static const Shape kShapes[] = {
        {"R", &kTimes, false, false},     {"B", &kTimes, true, false},       {"BX", &kTimes, true, false},
        {"BXSL", &kTimes, true, true},    {"BXTI", &kTimes, true, true},     {"TI", &kTimes, false, true},
        {"SL", &kTimes, false, true},     {"CSC", &kTimes, false, false},    {"U", &kTimes, false, false},
        {"MI", &kTimes, false, true},     {"MIB", &kTimes, true, true},      {"SY", &kTimes, false, false},
        {"BSY", &kTimes, true, false},    {"EX", &kTimes, false, false},     {"DUNH", &kTimes, false, false},
        {"TT", &kCourier, false, false},  {"SLTT", &kCourier, false, true},  {"ITT", &kCourier, false, true},
        {"VTT", &kCourier, false, false}, {"TCSC", &kCourier, false, false}, {"TEX", &kCourier, false, false},
        {"SS", &kArial, false, false},    {"SSBX", &kArial, true, false},    {"SSDC", &kArial, true, false},
        {"SSI", &kArial, false, true},    {"SSQ", &kArial, false, false},    {"SSQI", &kArial, false, true},
    };
    const QString letters = match.captured(1);
    for (const Shape& shape : kShapes)
        if (letters == QLatin1String(shape.letters))
            return KnownFace{*shape.family, shape.bold, shape.italic,
                             shape.family == &kCourier ? kTypewriterWidth : 1.0};
    return std::nullopt;
}

// Latin Modern ("LMRoman10", "LMMonoSlant10"), URW's Nimbus ("NimbusRomNo9L-Medi") and
// TeX Gyre ("TeXGyreHeros"), named by their PostScript prefixes.
std::optional<KnownFace> knownFace(const QString& family, const QString& fullName) {
    if (std::optional<KnownFace> face = computerModernFace(family)) return face;
    struct Prefix {
        const char* prefix;
        const QString* family;
    };
    static const Prefix kPrefixes[] = {
        {"LMRoman", &kTimes},       {"LMSans", &kArial},       {"LMMono", &kCourier},
        {"NimbusRom", &kTimes},     {"NimbusSan", &kArial},    {"NimbusMon", &kCourier},
        {"TeXGyreTermes", &kTimes}, {"TeXGyreHeros", &kArial}, {"TeXGyreCursor", &kCourier},
    };
    for (const Prefix& prefix : kPrefixes) {
        if (!family.startsWith(QLatin1String(prefix.prefix))) continue;
        KnownFace face{*prefix.family};
        // URW's own style words: "Medi" is the bold of its Roman, "Ital" and "Obli" slope it.
        const qsizetype dash = fullName.lastIndexOf(QLatin1Char('-'));
        const QString style = dash < 0 ? QString() : fullName.mid(dash + 1);
        face.bold = style.startsWith(QLatin1String("Medi"));
        face.italic = style.contains(QLatin1String("Ital")) || style.contains(QLatin1String("Obli")) ||
                      family.contains(QLatin1String("Slant"));
        // Latin Modern's typewriter has TeX's widths; URW's and TeX Gyre's have Courier's.
        if (family.startsWith(QLatin1String("LMMono"))) face.widthScale = kTypewriterWidth;
        return face;
    }
    return std::nullopt;
}

// A face whose letters all advance alike, by the descriptor's FixedPitch flag or
// by its name: a listing set in it keeps its columns only in another such face.
bool isMonospace(const QString& family, std::int64_t flags) {
    if ((flags & 0x1) != 0) return true;
    static const QRegularExpression pattern(QStringLiteral(
        "Mono(?![a-z])|Typewriter|^(Courier|Consolas|Inconsolata|Menlo|Monaco|LucidaConsole|Lucida Console)"));
    return pattern.match(family).hasMatch();
}

// The line's runs in reading order when it holds right-to-left text, split where
// the style or the direction changes.
void putInReadingOrder(PdfWordLayoutText& text, const std::vector<bool>& glyphStarts) {
    std::u32string visual;
    std::vector<std::size_t> runOf;
    for (std::size_t r = 0; r < text.runs.size(); ++r)
        for (char32_t c : text.runs[r].text.toUcs4()) {
            visual.push_back(c);
            runOf.push_back(r);
        }
    pdf::PdfLogicalOrder order = pdf::pdfLogicalOrderOfVisual(visual);
    if (!order.rightToLeft) return;
    // The characters of one glyph keep their own order: only glyphs are reordered.
    std::vector<std::size_t> glyphOf(visual.size(), 0);
    for (std::size_t i = 1; i < visual.size(); ++i)
        glyphOf[i] = glyphOf[i - 1] + (i < glyphStarts.size() && !glyphStarts[i] ? 0 : 1);
    for (std::size_t k = 0; k < order.visualIndex.size();) {
        std::size_t end = k + 1;
        while (end < order.visualIndex.size() && glyphOf[order.visualIndex[end]] == glyphOf[order.visualIndex[k]])
            ++end;
        if (end - k > 1) {
            std::vector<std::size_t> indices(order.visualIndex.begin() + std::ptrdiff_t(k),
                                             order.visualIndex.begin() + std::ptrdiff_t(end));
            std::sort(indices.begin(), indices.end());
            for (std::size_t j = k; j < end; ++j) {
                order.visualIndex[j] = indices[j - k];
                order.text[j] = visual[indices[j - k]];
            }
        }
        k = end;
    }
    std::vector<PdfWordLayoutRun> runs;
    for (std::size_t k = 0; k < order.text.size(); ++k) {
        const PdfWordLayoutRun& from = text.runs[runOf[order.visualIndex[k]]];
        const bool rightToLeft = order.inRightToLeftRun[k];
        PdfWordLayoutRun* last = runs.empty() ? nullptr : &runs.back();
        if (last && last->rightToLeft == rightToLeft && last->fontName == from.fontName &&
            last->fontSize == from.fontSize && last->horizontalScale == from.horizontalScale &&
            last->color == from.color && last->bold == from.bold && last->italic == from.italic) {
            last->text += fromCodePoint(order.text[k]);
        } else {
            PdfWordLayoutRun run = from;
            run.text = fromCodePoint(order.text[k]);
            run.rightToLeft = rightToLeft;
            runs.push_back(std::move(run));
        }
    }
    text.runs = std::move(runs);
    text.rightToLeft = true;
}

// Courier New advances 0.6 em a letter.
constexpr double kCourierAdvance = 0.6;

// For each font of the page, the advance in em its whole glyphs take most often
// (a monospaced face's one width), 0 where it shows none.
std::vector<double> usualAdvances(const pdf::PdfPageText& page) {
    std::vector<std::unordered_map<long, int>> counts(page.fonts.size());
    for (std::size_t i = 0; i < page.chars.size(); ++i) {
        const pdf::PdfPageChar& c = page.chars[i];
        if (c.generated || c.sameGlyph || c.font < 0 || static_cast<std::size_t>(c.font) >= counts.size()) continue;
        // A glyph showing several characters shares its advance among them.
        if (i + 1 < page.chars.size() && page.chars[i + 1].sameGlyph) continue;
        const double size = c.fontSize * std::hypot(c.matrix.a(), c.matrix.b());
        const double advance = (c.box.right() - c.box.left()) / size;
        if (!(std::isfinite(advance) && advance > 0.05 && advance < 3)) continue;
        ++counts[static_cast<std::size_t>(c.font)][std::lround(advance * 1000)];
    }
    std::vector<double> usual(counts.size(), 0);
    for (std::size_t f = 0; f < counts.size(); ++f) {
        int best = 0;
        for (const auto& [thousandths, count] : counts[f])
            if (count > best || (count == best && thousandths / 1000.0 > usual[f])) {
                best = count;
                usual[f] = thousandths / 1000.0;
            }
    }
    return usual;
}

}  // namespace

FontStyle FontStyle::fromPdfName(const QString& pdfName, std::int64_t flags, std::int64_t weight) {
    QString name = pdfName;
    // A subset prefix: six capitals and a plus sign.
    if (name.size() > 6 && name[6] == QLatin1Char('+')) {
        bool prefix = true;
        for (int i = 0; i < 6; ++i) prefix = prefix && name[i] >= QLatin1Char('A') && name[i] <= QLatin1Char('Z');
        if (prefix) name = name.mid(7);
    }
    FontStyle style;
    style.bold = weight > 599 || (flags & 0x40000) != 0 || containsAny(name, {"bold", "black", "heavy", "demi"});
    style.italic = (flags & 0x40) != 0 || containsAny(name, {"italic", "oblique"});

    // One style ending: an optional "-" or ",", a style word, an optional "mt".
    static constexpr const char* kEndings[] = {"bolditalic", "boldoblique", "semibold", "bold",   "italic",
                                               "oblique",    "regular",     "roman",    "medium", "light",
                                               "black",      "heavy",       "demi"};
    QString family = name;
    const QString lower = name.toLower();
    for (const char* ending : kEndings) {
        qsizetype cut = -1;
        const QString word = QLatin1String(ending);
        if (lower.endsWith(word + QLatin1String("mt"))) {
            cut = lower.size() - word.size() - 2;
        } else if (lower.endsWith(word)) {
            cut = lower.size() - word.size();
        }
        if (cut < 0) continue;
        if (cut > 0 && (name[cut - 1] == QLatin1Char('-') || name[cut - 1] == QLatin1Char(','))) --cut;
        family = name.left(cut);
        break;
    }
    if (family == QLatin1String("ArialMT")) {
        family = QStringLiteral("Arial");
    } else if (family == QLatin1String("TimesNewRomanPSMT") || family == QLatin1String("TimesNewRomanPS") ||
               family == QLatin1String("Times")) {
        family = QStringLiteral("Times New Roman");
    } else if (family == QLatin1String("Helvetica") || family == QLatin1String("HelveticaNeue")) {
        family = QStringLiteral("Arial");
    } else if (family == QLatin1String("Courier")) {
        family = QStringLiteral("Courier New");
    } else if (family.isEmpty()) {
        family = QStringLiteral("Arial");
    } else if (std::optional<KnownFace> face = knownFace(family, name)) {
        family = face->family;
        style.bold = style.bold || face->bold;
        style.italic = style.italic || face->italic;
        style.widthScale = face->widthScale;
    } else if (isMonospace(family, flags)) {
        family = kCourier;
        style.monospaceStandIn = true;
    }
    style.family = family;
    return style;
}

QString portableText(char32_t character) {
    switch (character) {
        case 0xFB00: return QStringLiteral("ff");
        case 0xFB01: return QStringLiteral("fi");
        case 0xFB02: return QStringLiteral("fl");
        case 0xFB03: return QStringLiteral("ffi");
        case 0xFB04: return QStringLiteral("ffl");
        case 0xFB05:
        case 0xFB06: return QStringLiteral("st");
        default: return fromCodePoint(character);
    }
}

bool TextLine::accepts(int horizontalScale, std::int32_t textObject, const FontStyle& style, double x, double y,
                       double size) const {
    if (x < lastX_ - 0.5) return false;
    if (textObject == textObject_)
        return std::abs(y - baselineY_) <= std::max(0.8, 0.1 * size) && x - endX_ <= std::max(3.0, 1.5 * size);
    // Another text object joins only in the same style, on the same baseline, with
    // no more than a narrow gap between.
    if (runs_.empty()) return false;
    const PdfWordLayoutRun& last = runs_.back();
    if (last.fontName != style.family || last.bold != style.bold || last.italic != style.italic ||
        last.horizontalScale != horizontalScale || !(std::abs(last.fontSize - size) <= 0.01))
        return false;
    if (!(std::abs(y - baselineY_) <= std::max(0.2, 0.02 * size))) return false;
    const double gap = x - endX_;
    return gap >= -std::max(0.5, 0.1 * size) && gap <= std::max(0.8, 0.25 * size);
}

void TextLine::add(char32_t character, const PdfWordLayoutRect& box, int horizontalScale, const FontStyle& style,
                   std::uint32_t color, double x, double size, std::int32_t textObject) {
    if (!startX_) startX_ = x;
    length_ += utf16Length(character);
    if (length_ > 2048) invalid(msg::kLineTooLong);
    if (!isWhiteSpace(character)) hasText_ = true;
    if (box.width() > 0 && box.height() > 0) {
        if (bounds_) {
            bounds_->left = std::min(bounds_->left, box.left);
            bounds_->lower = std::min(bounds_->lower, box.lower);
            bounds_->right = std::max(bounds_->right, box.right);
            bounds_->upper = std::max(bounds_->upper, box.upper);
        } else {
            bounds_ = box;
        }
    }
    const QString text = portableText(character);
    // A character at the origin of the one before belongs to its glyph.
    const bool newGlyph = glyphStarts_.empty() || x != lastX_;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isLowSurrogate()) continue;
        glyphStarts_.push_back(newGlyph && i == 0);
    }
    PdfWordLayoutRun* last = runs_.empty() ? nullptr : &runs_.back();
    if (last && last->fontName == style.family && last->fontSize == size && last->horizontalScale == horizontalScale &&
        last->bold == style.bold && last->italic == style.italic && last->color == color) {
        last->text += text;
    } else {
        runs_.push_back(PdfWordLayoutRun{text, style.family, size, horizontalScale, color, style.bold, style.italic});
    }
    lastX_ = x;
    textObject_ = textObject;
    endX_ = std::max(x, box.right);
    maxSize_ = std::max(maxSize_, size);
}

PdfWordLayoutText TextLine::finish() const {
    PdfWordLayoutText text;
    text.rect = bounds_.value_or(PdfWordLayoutRect{lastX_, baselineY_, lastX_ + 1, baselineY_ + maxSize_});
    text.runs = runs_;
    text.lineY = baselineY_;
    text.lineX = startX_.value_or(lastX_);
    // The characters came left to right, as the page shows them.
    putInReadingOrder(text, glyphStarts_);
    return text;
}

std::vector<bool> artworkTextObjects(const pdf::PdfPageText& page) {
    std::vector<bool> artwork(page.objects.size(), false);
    for (std::size_t i = 0; i < page.objects.size(); ++i) {
        const pdf::PdfPageObject& object = page.objects[i];
        if (object.kind != pdf::PdfPageObjectKind::text || object.charCount <= 0 || object.firstChar < 0 ||
            object.firstChar + object.charCount > static_cast<std::int64_t>(page.chars.size()))
            continue;
        bool unmapped = true;
        for (std::int64_t k = object.firstChar; unmapped && k < object.firstChar + object.charCount; ++k)
            unmapped = page.chars[static_cast<std::size_t>(k)].unicodeMapError;
        artwork[i] = unmapped;
    }
    return artwork;
}

namespace {

// A stretch of a line the content skipped over between two of its characters.
struct LineGap {
    // The page's character after the gap.
    std::size_t next = 0;
    // The line's place in the page's lines.
    std::size_t line = 0;
    double baselineY = 0;
    double from = 0;
    double to = 0;
};

// The lines of the page, each ending also before the characters in `breaks`; the
// gaps wider than a narrow space inside the lines go to `gaps` when given.
PageTextLines readLines(const pdf::PdfPageText& page, double originX, double originY,
                        const std::vector<std::size_t>& breaks, std::vector<LineGap>* gaps) {
    PageTextLines result;
    result.characterCount = static_cast<std::int64_t>(page.chars.size());
    if (result.characterCount > kMaxDocxPageCharacters) invalid(msg::kTooMuchPageText);

    // One style per font, computed at its first character.
    std::unordered_map<std::int32_t, FontStyle> styles;
    const std::vector<double> advances = usualAdvances(page);
    const auto styleOf = [&](std::int32_t fontIndex) -> const FontStyle& {
        if (auto found = styles.find(fontIndex); found != styles.end()) return found->second;
        if (fontIndex < 0 || static_cast<std::size_t>(fontIndex) >= page.fonts.size())
            unsupported(msg::kFontUnidentified);
        const pdf::PdfPageFont& font = page.fonts[static_cast<std::size_t>(fontIndex)];
        // A name must fit, with its terminating zero, in 1024 bytes.
        if (font.name.empty() || font.name.size() > 1023) unsupported(msg::kFontUnidentified);
        const QByteArrayView bytes(font.name.data(), static_cast<qsizetype>(font.name.size()));
        if (!isStrictUtf8(bytes)) invalid(msg::kFontNameEncoding);
        const QString name = QString::fromUtf8(bytes);
        FontStyle style = FontStyle::fromPdfName(name, font.flags, font.weight);
        // Courier New drawn at the PDF face's own advance takes the room the page
        // gives each word: at its own width a narrower face's words would run into
        // the next word of the line and hide its letters.
        const double advance = advances[static_cast<std::size_t>(fontIndex)];
        if (style.monospaceStandIn && advance > 0) style.widthScale = std::clamp(advance / kCourierAdvance, 0.5, 2.0);
        return styles.emplace(fontIndex, std::move(style)).first->second;
    };

    const std::vector<bool> artwork = artworkTextObjects(page);
    std::optional<TextLine> line;
    const auto endLine = [&] {
        if (line && line->hasText()) result.texts.push_back(line->finish());
        line.reset();
    };
    for (std::size_t index = 0; index < page.chars.size(); ++index) {
        const pdf::PdfPageChar& c = page.chars[index];
        const char32_t u = c.unicode;
        if (u == 10 || u == 13) {
            // A line break the reader inserted is no break in the content.
            if (!c.generated) endLine();
            continue;
        }
        if (c.textObject < 0 || static_cast<std::size_t>(c.textObject) >= artwork.size() || c.generated) {
            endLine();
            continue;
        }
        if (c.renderMode == 3) {
            endLine();
            continue;
        }
        // Glyphs kept as artwork: the line ends at them as at any other picture.
        if (artwork[static_cast<std::size_t>(c.textObject)] && c.renderMode >= 0 && c.renderMode <= 3) {
            endLine();
            continue;
        }
        if (c.renderMode != 0) unsupported(msg::kOutlinedText);
        if (u == 0 || u > 0x10FFFF || u == 0xFFFD || (u >= 0xD800 && u <= 0xDFFF) || c.unicodeMapError)
            unsupported(msg::kNoUnicode);
        if (u < 32) continue;

        const double a = c.matrix.a(), b = c.matrix.b(), cc = c.matrix.c(), d = c.matrix.d();
        const double horizontal = std::hypot(a, b);
        const double vertical = std::hypot(cc, d);
        if (!(std::isfinite(horizontal) && std::isfinite(vertical) && horizontal > 0 && vertical > 0 && a > 0 &&
              d > 0 && std::abs(b) <= 0.005 * horizontal && std::abs(cc) <= 0.005 * vertical &&
              horizontal / vertical >= 0.5 && horizontal / vertical <= 2))
            unsupported(msg::kTransformedText);
        const double size = c.fontSize * vertical;
        if (!(std::isfinite(size) && size >= 1 && size <= 200)) unsupported(msg::kTextSize);

        const double left = c.box.left() - originX, right = c.box.right() - originX;
        const double lower = c.box.bottom() - originY, upper = c.box.top() - originY;
        const double x = c.origin.x - originX, y = c.origin.y - originY;
        for (double value : {left, right, lower, upper, x, y})
            if (!std::isfinite(value)) invalid(msg::kCharacterCoordinates);

        const FontStyle& style = styleOf(c.font);
        double widthPercent = 100 * horizontal / vertical;
        if (style.widthScale != 1.0) widthPercent *= style.widthScale;
        const int scale = static_cast<int>(std::lround(widthPercent));
        if ((c.fillColor >> 24) == 0) {
            endLine();
            continue;
        }
        const PdfWordLayoutRect box{left, lower, std::max(left, right), std::max(lower, upper)};
        if (line && (!line->accepts(scale, c.textObject, style, x, y, size) ||
                     std::binary_search(breaks.begin(), breaks.end(), index)))
            endLine();
        if (line && gaps && x - line->endX() >= std::max(1.0, 0.25 * size))
            gaps->push_back(LineGap{index, result.texts.size(), line->baselineY(), line->endX(), x});
        if (!line) line.emplace(y, c.textObject);
        line->add(u, box, scale, style, c.fillColor, x, size, c.textObject);
    }
    endLine();
    return result;
}

}  // namespace

PageTextLines extractText(const pdf::PdfPageText& page, double originX, double originY) {
    std::vector<LineGap> gaps;
    PageTextLines result = readLines(page, originX, originY, {}, &gaps);
    // A gap another line's glyphs fill (a symbol the producer set in a fallback face
    // after the rest of the line, like an emoji) splits its line there: joined, the
    // text after it would follow the text before it in the reader's font and run
    // under that symbol.
    std::vector<std::size_t> breaks;
    for (const LineGap& gap : gaps) {
        bool filled = false;
        for (std::size_t t = 0; t < result.texts.size() && !filled; ++t) {
            const PdfWordLayoutRect& rect = result.texts[t].rect;
            const double middle = (rect.left + rect.right) / 2;
            filled = t != gap.line && rect.lower < gap.baselineY + 0.5 * (rect.upper - rect.lower) &&
                     rect.upper > gap.baselineY && middle > gap.from && middle < gap.to;
        }
        if (filled) breaks.push_back(gap.next);
    }
    if (breaks.empty()) return result;
    std::sort(breaks.begin(), breaks.end());
    return readLines(page, originX, originY, breaks, nullptr);
}

}  // namespace quorvel::docx_layout
