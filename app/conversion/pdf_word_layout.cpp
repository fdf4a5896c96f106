#include "app/conversion/pdf_word_layout.h"

#include <QStringList>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <string>

#include "app/conversion/zip_package.h"
#include "app/core/errors.h"

namespace quorvel {

namespace {

namespace msg = word_layout_messages;

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
constexpr const char* kMainNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* kRelationshipTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPictureNamespace = "http://schemas.openxmlformats.org/drawingml/2006/picture";

constexpr int kMaxPages = 256;
constexpr double kMaxPageSide = 1584;
constexpr double kMaxCoordinate = 3168;
constexpr qint64 kMaxBackgroundBytes = 268435456;
constexpr std::int64_t kMaxPixelsASide = 15000;
constexpr std::int64_t kMaxPixels = 25000000;
constexpr std::int64_t kMaxTextBoxes = 100000;
constexpr std::int64_t kMaxRuns = 500000;
constexpr std::int64_t kMaxTextUnits = 8388608;

[[noreturn]] void refuse(const char* message) { throw FormatError(QString::fromLatin1(message)); }

long long twips(double points) { return std::llround(points * 20); }
long long emu(double points) { return std::llround(points * 12700); }

void appendNumber(std::string& out, long long value) { out += std::to_string(value); }

void appendRgbHex(std::string& out, std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = 20; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

bool legalInXml(char32_t c) {
    return c == 9 || c == 10 || c == 13 || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Calls `visit` with each code point of the text that XML 1.0 can carry; unpaired
// surrogates fall out.
template <typename Visit>
void forEachLegalCodePoint(QStringView text, Visit visit) {
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        char32_t c = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= size) continue;
            const char16_t low = text[i + 1].unicode();
            if (low < 0xDC00 || low > 0xDFFF) continue;
            c = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{low} - 0xDC00);
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            continue;
        }
        if (legalInXml(c)) visit(c);
    }
}

QString legalXmlText(QStringView text) {
    QString legal;
    legal.reserve(text.size());
    forEachLegalCodePoint(text, [&](char32_t c) {
        if (c >= 0x10000) {
            legal += QChar(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            legal += QChar(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            legal += QChar(static_cast<char16_t>(c));
        }
    });
    return legal;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The text as XML character data or attribute value: illegal characters dropped,
// the five markup characters escaped.
void appendXml(std::string& out, QStringView text) {
    forEachLegalCodePoint(text, [&](char32_t c) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: appendUtf8(out, c);
        }
    });
}

// The font name to write: names of the application's own interface font, and no
// name at all, become Arial.
QString writtenFontName(const QString& name) {
    const QString trimmed = legalXmlText(name).trimmed();
    QString key;
    for (QChar c : trimmed.toLower())
        if (!c.isSpace() && c != QLatin1Char('_') && c != QLatin1Char('-')) key += c;
    if (key.isEmpty() || key == QLatin1String("rubik") || key == QLatin1String("rubikregular") ||
        key == QLatin1String("rubikbold"))
        return QStringLiteral("Arial");
    return trimmed;
}

void appendFontXml(std::string& out, const QString& name) {
    QString key;
    for (QChar c : name.toLower())
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))) key += c;
    const auto startsWithAny = [&](std::initializer_list<const char*> prefixes) {
        return std::any_of(prefixes.begin(), prefixes.end(),
                           [&](const char* prefix) { return key.startsWith(QLatin1String(prefix)); });
    };
    const char* altName = "Arial";
    const char* family = "swiss";
    const char* pitch = "variable";
    if (startsWithAny({"courier", "consolas", "monaco", "menlo"})) {
        altName = "Courier New";
        family = "modern";
        pitch = "fixed";
    } else if (startsWithAny({"times", "georgia", "garamond", "cambria", "baskerville", "palatino"})) {
        altName = "Times New Roman";
        family = "roman";
    }
    out += "<w:font w:name=\"";
    appendXml(out, name);
    out += "\"><w:altName w:val=\"";
    out += altName;
    out += "\"/><w:family w:val=\"";
    out += family;
    out += "\"/><w:pitch w:val=\"";
    out += pitch;
    out += "\"/></w:font>";
}

std::uint32_t alphaOf(const PdfWordLayoutRun& run) { return run.color >> 24; }

// The run's text as written: legal XML characters, every line end a line feed.
QString runText(const PdfWordLayoutRun& run) {
    QString text = legalXmlText(run.text);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

bool runWritten(const PdfWordLayoutRun& run) { return alphaOf(run) > 0 && !runText(run).isEmpty(); }

double clampedSize(double size) { return std::clamp(size, 1.0, 200.0); }

// Everything a run's properties say, as written.
struct RunStyle {
    QString font;
    long long halfPoints = 0;
    bool bold = false;
    bool italic = false;
    std::uint32_t color = 0;
    int horizontalScale = 100;

    auto key() const { return std::tie(font, halfPoints, bold, italic, color, horizontalScale); }
    bool operator<(const RunStyle& other) const { return key() < other.key(); }
    bool operator==(const RunStyle& other) const { return key() == other.key(); }
};

RunStyle styleOf(const PdfWordLayoutRun& run) {
    return RunStyle{writtenFontName(run.fontName), std::llround(2 * clampedSize(run.fontSize)), run.bold, run.italic,
                    run.color, run.horizontalScale};
}

// A translucent colour's fill, the last of a run's properties. The fill's alpha is how
// far the text lets through what lies under it (its transparency), not its opacity.
void appendTextFill(std::string& out, const RunStyle& style) {
    const std::uint32_t alpha = style.color >> 24;
    if (alpha < 255) {
        out += "<w14:textFill><w14:solidFill><w14:srgbClr w14:val=\"";
        appendRgbHex(out, style.color);
        out += "\"><w14:alpha w14:val=\"";
        appendNumber(out, std::llround((255 - alpha) * 100000.0 / 255.0));
        out += "\"/></w14:srgbClr></w14:solidFill></w14:textFill>";
    }
}

// The run properties of a style in the order WordprocessingML's schema gives
// them: in full for the document's defaults (no `base`), else only what differs
// from the defaults.
void appendStyleProperties(std::string& out, const RunStyle& style, const RunStyle* base) {
    if (!base || style.font != base->font) {
        out += "<w:rFonts w:ascii=\"";
        appendXml(out, style.font);
        out += "\" w:hAnsi=\"";
        appendXml(out, style.font);
        out += "\" w:eastAsia=\"";
        appendXml(out, style.font);
        out += "\" w:cs=\"";
        appendXml(out, style.font);
        out += "\"/>";
    }
    const bool baseBold = base && base->bold;
    const bool baseItalic = base && base->italic;
    if (style.bold != baseBold) out += style.bold ? "<w:b/><w:bCs/>" : "<w:b w:val=\"0\"/><w:bCs w:val=\"0\"/>";
    if (style.italic != baseItalic) out += style.italic ? "<w:i/><w:iCs/>" : "<w:i w:val=\"0\"/><w:iCs w:val=\"0\"/>";
    if (!base || (style.color & 0xFFFFFF) != (base->color & 0xFFFFFF)) {
        out += "<w:color w:val=\"";
        appendRgbHex(out, style.color);
        out += "\"/>";
    }
    if (style.horizontalScale != (base ? base->horizontalScale : 100)) {
        out += "<w:w w:val=\"";
        appendNumber(out, style.horizontalScale);
        out += "\"/>";
    }
    if (!base || style.halfPoints != base->halfPoints) {
        out += "<w:sz w:val=\"";
        appendNumber(out, style.halfPoints);
        out += "\"/><w:szCs w:val=\"";
        appendNumber(out, style.halfPoints);
        out += "\"/>";
    }
    appendTextFill(out, style);
}

// The styles of the written runs. The commonest is the document's default and
// needs no properties in the runs; every other one becomes a character style
// "Q1", "Q2", ... (commonest first) that its runs name instead of repeating
// their properties.
struct RunStyles {
    RunStyle base{QStringLiteral("Arial"), 24, false, false, 0xFF000000, 100};
    std::map<RunStyle, long long> numbers;

    // None at all: every run is written as if of the default style.
    RunStyles() = default;
    explicit RunStyles(const std::vector<PdfWordLayoutPage>& pages) {
        std::map<RunStyle, std::int64_t> uses;
        for (const PdfWordLayoutPage& page : pages)
            for (const PdfWordLayoutText& text : page.texts)
                for (const PdfWordLayoutRun& run : text.runs)
                    if (runWritten(run)) ++uses[styleOf(run)];
        std::vector<std::pair<std::int64_t, RunStyle>> byUse;
        for (const auto& [style, count] : uses) byUse.emplace_back(count, style);
        std::stable_sort(byUse.begin(), byUse.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        // A translucent default would leave its fill to be cleared by every opaque style.
        if (!byUse.empty() && (byUse.front().second.color >> 24) == 255) base = byUse.front().second;
        long long next = 0;
        for (const auto& [count, style] : byUse)
            if (!(style == base)) numbers.emplace(style, ++next);
    }

    // The body of the styles part.
    void appendPart(std::string& out) const {
        out += "<w:docDefaults><w:rPrDefault><w:rPr>";
        appendStyleProperties(out, base, nullptr);
        out += "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:before=\"0\" w:after=\"0\"/></w:pPr>"
               "</w:pPrDefault></w:docDefaults>";
        std::vector<const RunStyle*> ordered(numbers.size());
        for (const auto& [style, number] : numbers) ordered[static_cast<std::size_t>(number - 1)] = &style;
        for (std::size_t i = 0; i < ordered.size(); ++i) {
            out += "<w:style w:type=\"character\" w:styleId=\"Q";
            appendNumber(out, static_cast<long long>(i + 1));
            out += "\"><w:name w:val=\"Q";
            appendNumber(out, static_cast<long long>(i + 1));
            out += "\"/><w:rPr>";
            appendStyleProperties(out, *ordered[i], &base);
            out += "</w:rPr></w:style>";
        }
    }
};

// Leading, trailing or doubled white space must be marked to survive.
bool needsPreservedSpace(const QString& piece) {
    return piece.front().isSpace() || piece.back().isSpace() || piece.contains(QLatin1String("  "));
}

// The most a run's colour adds to it inside a text box.
std::size_t runColourBytes(const PdfWordLayoutRun& run) {
    // <w:color w:val="RRGGBB"/>, and a translucent colour's fill.
    return 25 + (alphaOf(run) < 255 ? 132 : 0);
}

// Appends the run, or nothing for a run that is not written; true when written.
// `tabFirst` starts it with the tab that steps to its box's place on the line. A
// run `inTextBox` repeats its style's colour beside the style's name: LibreOffice
// takes a character style's font, size, weight, slant and scale inside a text box,
// but not its colour, and would print the run in the document's default colour.
bool appendRunXml(std::string& out, const PdfWordLayoutRun& run, const RunStyles& styles, bool tabFirst,
                  bool inTextBox) {
    if (!runWritten(run)) return false;
    const QString text = runText(run);
    out += "<w:r>";
    const RunStyle style = styleOf(run);
    if (auto it = styles.numbers.find(style); it != styles.numbers.end()) {
        out += "<w:rPr><w:rStyle w:val=\"Q";
        appendNumber(out, it->second);
        out += "\"/>";
        if (inTextBox && (style.color & 0xFFFFFF) != (styles.base.color & 0xFFFFFF)) {
            out += "<w:color w:val=\"";
            appendRgbHex(out, style.color);
            out += "\"/>";
        }
        if (run.rightToLeft) out += "<w:rtl/>";
        if (inTextBox) appendTextFill(out, style);
        out += "</w:rPr>";
    } else if (run.rightToLeft) {
        out += "<w:rPr><w:rtl/></w:rPr>";
    }
    if (tabFirst) out += "<w:tab/>";
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype l = 0; l < lines.size(); ++l) {
        if (l > 0) out += "<w:br/>";
        const QStringList pieces = lines[l].split(QLatin1Char('\t'));
        for (qsizetype p = 0; p < pieces.size(); ++p) {
            if (p > 0) out += "<w:tab/>";
            if (pieces[p].isEmpty()) continue;
            out += needsPreservedSpace(pieces[p]) ? "<w:t xml:space=\"preserve\">" : "<w:t>";
            appendXml(out, pieces[p]);
            out += "</w:t>";
        }
    }
    out += "</w:r>";
    return true;
}

std::string backgroundName(int pageNumber) { return "pdf-background-" + std::to_string(pageNumber) + ".png"; }

// The page's picture: a floating drawing anchored to the whole page, behind the text.
void appendImageAnchor(std::string& out, const PdfWordLayoutPage& page, int pageNumber, long long drawingId) {
    out += "<w:r><w:drawing><wp:anchor distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\" simplePos=\"0\" "
           "relativeHeight=\"1\" behindDoc=\"1\" locked=\"0\" layoutInCell=\"0\" allowOverlap=\"1\">"
           "<wp:simplePos x=\"0\" y=\"0\"/><wp:positionH relativeFrom=\"page\"><wp:posOffset>0</wp:posOffset>"
           "</wp:positionH><wp:positionV relativeFrom=\"page\"><wp:posOffset>0</wp:posOffset></wp:positionV>"
           "<wp:extent cx=\"";
    appendNumber(out, emu(page.width));
    out += "\" cy=\"";
    appendNumber(out, emu(page.height));
    out += "\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:wrapNone/><wp:docPr id=\"";
    appendNumber(out, drawingId);
    out += "\" name=\"PDF Quorvel ";
    appendNumber(out, drawingId);
    out += "\"/><wp:cNvGraphicFramePr/><a:graphic><a:graphicData uri=\"";
    out += kPictureNamespace;
    out += "\"><pic:pic><pic:nvPicPr><pic:cNvPr id=\"";
    appendNumber(out, drawingId);
    out += "\" name=\"" + backgroundName(pageNumber) + "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rIdQuorvelImage";
    appendNumber(out, pageNumber);
    out += "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"";
    appendNumber(out, emu(page.width));
    out += "\" cy=\"";
    appendNumber(out, emu(page.height));
    out += "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>"
           "</wp:anchor></w:drawing></w:r>";
}

// The room a box takes, from its largest written size s: its left edge is the
// line's origin, its top 0.9·s above the baseline, at least 1.35·s high. Its width
// is its text's.
struct BoxGeometry {
    double left = 0;
    double upper = 0;
    double lower = 0;
};

BoxGeometry geometryOf(const PdfWordLayoutText& text) {
    double size = 1;
    for (const PdfWordLayoutRun& run : text.runs)
        if (alphaOf(run) > 0) size = std::max(size, clampedSize(run.fontSize));
    const double height = std::max(text.rect.height() + std::max(0.3 * size, 4.0), 1.35 * size);
    const double upper = text.lineY + 0.9 * size;
    return BoxGeometry{text.lineX, upper, upper - height};
}

bool breaksLines(const PdfWordLayoutText& text) {
    return std::any_of(text.runs.begin(), text.runs.end(), [](const PdfWordLayoutRun& run) {
        return runWritten(run) && (run.text.contains(QLatin1Char('\t')) || run.text.contains(QLatin1Char('\n')) ||
                                   run.text.contains(QLatin1Char('\r')));
    });
}

// Boxes in a row of the page's list that share a baseline, each starting after
// the one before, share one positioned paragraph: each box after the first starts
// at a tab stop at its own place, or straight after the box before it when the PDF
// set the two without a gap. A layout application lays out one frame per line
// instead of one per word. Word takes at most 64 tab stops a paragraph.
constexpr std::size_t kMaxTabStopsPerLine = 63;

// The reader of the file sets a box's text in the font it has, which can be wider
// than the PDF's: text that runs past the next box's tab stop pushes that box to
// the stop after it, and the line drifts. A box joins the line only when the gap
// before it leaves the text since the last tab stop this share of its width to grow
// into; else it starts a frame of its own at its own place.
constexpr double kWidthGrowth = 0.2;

// A box that starts within this share of its size after the box before it ends
// (a word's punctuation or bracket set in another font) follows that box's text
// directly: at its own place, a narrower or wider substitute font would open a gap
// inside the word or overlap it.
constexpr double kAdjacentGap = 0.15;

struct LineBox {
    const PdfWordLayoutText* text = nullptr;
    // Follows the box before it directly, without a tab stop of its own.
    bool adjacent = false;
};

double largestWrittenSize(const PdfWordLayoutText& text) {
    double size = 1;
    for (const PdfWordLayoutRun& run : text.runs)
        if (runWritten(run)) size = std::max(size, clampedSize(run.fontSize));
    return size;
}

bool sameBaseline(const PdfWordLayoutText& previous, const PdfWordLayoutText& next) {
    return std::abs(next.lineY - previous.lineY) < 0.05 && !breaksLines(previous) && !breaksLines(next);
}

bool adjacentTo(const PdfWordLayoutText& previous, const PdfWordLayoutText& next) {
    const double size = std::max(largestWrittenSize(previous), largestWrittenSize(next));
    const double gap = next.lineX - previous.rect.right;
    return sameBaseline(previous, next) && next.lineX > previous.lineX && gap >= -std::max(0.5, 0.1 * size) &&
           gap <= kAdjacentGap * size;
}

// `stop` is the box at the line's last tab stop (or its first box).
bool joinsLine(const PdfWordLayoutText& stop, const PdfWordLayoutText& previous, const PdfWordLayoutText& next) {
    const double room = next.lineX - previous.rect.right;
    return sameBaseline(previous, next) && room >= kWidthGrowth * (previous.rect.right - stop.lineX) &&
           twips(next.lineX) > twips(stop.lineX);
}

// The paragraph of one line's boxes, from its properties on: each box after the
// first at its tab stop, or straight after the box before it.
void appendLineParagraph(std::string& out, const std::vector<LineBox>& boxes, const RunStyles& styles,
                         bool inTextBox) {
    const PdfWordLayoutText& first = *boxes.front().text;
    const bool anyTab = std::any_of(boxes.begin() + 1, boxes.end(), [](const LineBox& box) { return !box.adjacent; });
    if (anyTab) {
        out += "<w:tabs>";
        for (std::size_t i = 1; i < boxes.size(); ++i) {
            if (boxes[i].adjacent) continue;
            out += "<w:tab w:val=\"left\" w:pos=\"";
            appendNumber(out, twips(boxes[i].text->lineX) - twips(first.lineX));
            out += "\"/>";
        }
        out += "</w:tabs>";
    }
    if (first.rightToLeft) out += "<w:bidi/>";
    out += "</w:pPr>";
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        bool tab = i > 0 && !boxes[i].adjacent;
        for (const PdfWordLayoutRun& run : boxes[i].text->runs)
            if (appendRunXml(out, run, styles, tab, inTextBox)) tab = false;
    }
    out += "</w:p>";
}

// The room one line's boxes take: from the first box's origin to past the last
// box's text by what a wider substitute font may need, between the highest top and
// the lowest bottom of its boxes.
struct LineArea {
    BoxGeometry geometry;
    double right = 0;
};

LineArea lineAreaOf(const std::vector<LineBox>& boxes) {
    BoxGeometry line = geometryOf(*boxes.front().text);
    double right = line.left;
    double size = 1;
    for (const LineBox& box : boxes) {
        const BoxGeometry g = geometryOf(*box.text);
        line.upper = std::max(line.upper, g.upper);
        line.lower = std::min(line.lower, g.lower);
        right = std::max(right, box.text->rect.right);
        size = std::max(size, largestWrittenSize(*box.text));
    }
    return LineArea{line, right + std::max(kWidthGrowth * (right - line.left), size)};
}

// One positioned paragraph ("frame") for the boxes of one line, all written:
// placed from the page's top-left corner, growing to fit its text.
void appendLineFrame(std::string& out, const PdfWordLayoutPage& page, const std::vector<LineBox>& boxes,
                     const RunStyles& styles) {
    const BoxGeometry line = lineAreaOf(boxes).geometry;
    // No width: the frame grows with its text, so a reader's wider substitute font
    // never breaks a word inside it. No wrapping: frames never flow around each other
    // or around the page's paragraph, which would push text off the page.
    out += "<w:p><w:pPr><w:framePr w:h=\"";
    appendNumber(out, std::max(twips(line.upper - line.lower), 20LL));
    out += "\" w:hRule=\"atLeast\" w:wrap=\"none\" w:hAnchor=\"page\" w:vAnchor=\"page\" w:x=\"";
    appendNumber(out, twips(std::max(line.left, 0.0)));
    out += "\" w:y=\"";
    // Word measures down from the top of the page.
    appendNumber(out, twips(std::max(page.height - line.upper, 0.0)));
    out += "\"/>";
    appendLineParagraph(out, boxes, styles, false);
}

constexpr const char* kShapeNamespace = "http://schemas.microsoft.com/office/word/2010/wordprocessingShape";

// The same line as a floating text box without fill or outline, in front of the
// page's picture: LibreOffice paints blank paper behind a frame, which would hide
// the rules and shapes of the picture under the line, but nothing behind a text
// box. A run for the page's paragraph. The box reaches the page's right edge (the
// left one for a right-to-left line, which ends where the PDF's does), since
// LibreOffice wraps text at a text box's edge.
void appendLineTextBox(std::string& out, const PdfWordLayoutPage& page, const std::vector<LineBox>& boxes,
                       const RunStyles& styles, long long drawingId) {
    const LineArea area = lineAreaOf(boxes);
    const BoxGeometry& line = area.geometry;
    const bool rightToLeft = boxes.front().text->rightToLeft;
    const double left = rightToLeft ? 0.0 : std::max(line.left, 0.0);
    const double right = rightToLeft ? std::max(boxes.front().text->rect.right, 1.0)
                                     : std::max(page.width, area.right);
    const long long width = emu(std::max(right - left, 1.0));
    const long long height = emu(std::max(line.upper - line.lower, 1.0));
    out += "<w:r><w:drawing><wp:anchor distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\" simplePos=\"0\" relativeHeight=\"";
    appendNumber(out, std::min(drawingId + 2, 250000000LL));
    out += "\" behindDoc=\"0\" locked=\"0\" layoutInCell=\"0\" allowOverlap=\"1\"><wp:simplePos x=\"0\" y=\"0\"/>"
           "<wp:positionH relativeFrom=\"page\"><wp:posOffset>";
    appendNumber(out, emu(left));
    out += "</wp:posOffset></wp:positionH><wp:positionV relativeFrom=\"page\"><wp:posOffset>";
    appendNumber(out, emu(std::max(page.height - line.upper, 0.0)));
    out += "</wp:posOffset></wp:positionV><wp:extent cx=\"";
    appendNumber(out, width);
    out += "\" cy=\"";
    appendNumber(out, height);
    out += "\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:wrapNone/><wp:docPr id=\"";
    appendNumber(out, drawingId);
    out += "\" name=\"PDF Quorvel ";
    appendNumber(out, drawingId);
    out += "\"/><wp:cNvGraphicFramePr/><a:graphic><a:graphicData uri=\"";
    out += kShapeNamespace;
    out += "\"><wps:wsp><wps:cNvSpPr txBox=\"1\"/><wps:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"";
    appendNumber(out, width);
    out += "\" cy=\"";
    appendNumber(out, height);
    out += "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:noFill/><a:ln><a:noFill/></a:ln>"
           "</wps:spPr><wps:txbx><w:txbxContent><w:p><w:pPr>";
    appendLineParagraph(out, boxes, styles, true);
    out += "</w:txbxContent></wps:txbx><wps:bodyPr rot=\"0\" vertOverflow=\"overflow\" wrap=\"none\" lIns=\"0\" "
           "tIns=\"0\" rIns=\"0\" bIns=\"0\" anchor=\"t\"><a:noAutofit/></wps:bodyPr></wps:wsp></a:graphicData>"
           "</a:graphic></wp:anchor></w:drawing></w:r>";
}

// Whether the line's frame could stand over anything the page's picture draws.
bool overInk(const PdfWordLayoutPage& page, const std::vector<LineBox>& boxes) {
    const LineArea area = lineAreaOf(boxes);
    return page.ink.anyIn(PdfWordLayoutRect{area.geometry.left, area.geometry.lower, area.right, area.geometry.upper},
                          page.height);
}

bool textBoxWritten(const PdfWordLayoutText& text, const PdfWordLayoutPage& page) {
    if (!(text.rect.width() > 0) || !(text.rect.height() > 0) || text.rect.left >= page.width) return false;
    return std::any_of(text.runs.begin(), text.runs.end(), runWritten);
}

// The lines of a page, in the order of its boxes: frames into `out`, text boxes
// (runs of the page's own paragraph, numbered on from `drawingId`) into
// `textBoxes`; `written` is told as soon as a line is appended (to check sizes on
// the way).
template <typename Written>
void appendPageFrames(std::string& out, std::string& textBoxes, long long& drawingId, const PdfWordLayoutPage& page,
                      const RunStyles& styles, Written written) {
    std::vector<LineBox> line;
    const PdfWordLayoutText* stop = nullptr;
    std::size_t tabStops = 0;
    const auto flush = [&] {
        if (line.empty()) return;
        if (overInk(page, line)) {
            appendLineTextBox(textBoxes, page, line, styles, ++drawingId);
        } else {
            appendLineFrame(out, page, line, styles);
        }
        line.clear();
        tabStops = 0;
        written();
    };
    for (const PdfWordLayoutText& text : page.texts) {
        if (!textBoxWritten(text, page)) continue;
        if (!line.empty()) {
            const PdfWordLayoutText& previous = *line.back().text;
            // A right-to-left line is a paragraph of its own: tab stops of a
            // right-to-left paragraph count from its right edge.
            const bool alone = previous.rightToLeft || text.rightToLeft;
            if (!alone && adjacentTo(previous, text)) {
                line.push_back(LineBox{&text, true});
                continue;
            }
            if (!alone && tabStops < kMaxTabStopsPerLine && joinsLine(*stop, previous, text)) {
                line.push_back(LineBox{&text, false});
                stop = &text;
                ++tabStops;
                continue;
            }
            flush();
        }
        line.push_back(LineBox{&text, false});
        stop = &text;
    }
    flush();
}

std::uint32_t bigEndian32(const QByteArray& bytes, qsizetype at) {
    const auto byte = [&](qsizetype i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

bool finiteWithin(double value, double limit) { return std::isfinite(value) && std::abs(value) <= limit; }

void validate(const std::vector<PdfWordLayoutPage>& pages) {
    if (pages.empty() || pages.size() > static_cast<std::size_t>(kMaxPages)) refuse(msg::kPageCount);
    const PdfWordLayoutPage& first = pages.front();
    qint64 backgroundBytes = 0;
    std::int64_t textBoxes = 0;
    std::int64_t runs = 0;
    std::int64_t textUnits = 0;
    for (const PdfWordLayoutPage& page : pages) {
        const auto sideOk = [](double side) { return std::isfinite(side) && side > 0 && side <= kMaxPageSide; };
        if (!sideOk(page.width) || !sideOk(page.height)) refuse(msg::kPageDimensions);
        if (!(std::abs(page.width - first.width) < 0.5) || !(std::abs(page.height - first.height) < 0.5))
            refuse(msg::kEqualPageSizes);
        backgroundBytes += page.backgroundPng.size();
        if (backgroundBytes > kMaxBackgroundBytes) refuse(msg::kBackgroundMemory);
        const QByteArray& png = page.backgroundPng;
        if (!png.isEmpty()) {
            static constexpr char kSignature[] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
            if (png.size() < 33 || !png.startsWith(QByteArrayView(kSignature, 8)) || png.mid(12, 4) != "IHDR")
                refuse(msg::kNotPng);
            const std::int64_t width = bigEndian32(png, 16);
            const std::int64_t height = bigEndian32(png, 20);
            if (bigEndian32(png, 8) != 13 || width < 1 || width > kMaxPixelsASide || height < 1 ||
                height > kMaxPixelsASide || width * height > kMaxPixels)
                refuse(msg::kBackgroundDimensions);
        }
        textBoxes += static_cast<std::int64_t>(page.texts.size());
        if (textBoxes > kMaxTextBoxes) refuse(msg::kTooManyTextBoxes);
        for (const PdfWordLayoutText& text : page.texts) {
            const double values[] = {text.rect.left, text.rect.lower, text.rect.right, text.rect.upper, text.lineY, text.lineX};
            for (double value : values)
                if (!finiteWithin(value, kMaxCoordinate)) refuse(msg::kTextCoordinates);
            runs += static_cast<std::int64_t>(text.runs.size());
            if (runs > kMaxRuns) refuse(msg::kTooManyRuns);
            for (const PdfWordLayoutRun& run : text.runs) {
                if (!std::isfinite(run.fontSize)) refuse(msg::kFontSize);
                if (run.horizontalScale < 1 || run.horizontalScale > 600) refuse(msg::kHorizontalScale);
                textUnits += run.text.size() + run.fontName.size();
                if (textUnits > kMaxTextUnits) refuse(msg::kTextMemory);
            }
        }
    }
}

// Clears text of the document before its memory is given back.
struct ErasedOnExit {
    std::string& text;
    ~ErasedOnExit() {
        if (!text.empty()) explicit_bzero(text.data(), text.size());
    }
};

QByteArray bytesOf(const std::string& text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

PdfWordLayoutInk PdfWordLayoutInk::blank(double width, double height) {
    PdfWordLayoutInk ink;
    const auto cells = [](double side) {
        return std::isfinite(side) && side > 0 ? static_cast<int>(std::ceil(std::min(side, 1e5) / kCellPoints)) : 0;
    };
    ink.columns = cells(width);
    ink.rows = cells(height);
    ink.bits.assign((static_cast<std::size_t>(ink.columns) * static_cast<std::size_t>(ink.rows) + 7) / 8, 0);
    return ink;
}

void PdfWordLayoutInk::mark(double x, double y) {
    if (!(x >= 0 && y >= 0)) return;
    const double column = std::floor(x / kCellPoints), row = std::floor(y / kCellPoints);
    if (column >= columns || row >= rows) return;
    const std::size_t cell = static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                             static_cast<std::size_t>(column);
    bits[cell / 8] = static_cast<std::uint8_t>(bits[cell / 8] | (1u << (cell % 8)));
}

bool PdfWordLayoutInk::anyIn(const PdfWordLayoutRect& rect, double pageHeight) const {
    if (bits.empty() || columns < 1 || rows < 1) return false;
    const double fromTop = pageHeight - rect.upper, toBottom = pageHeight - rect.lower;
    const auto index = [](double at, int count) {
        if (!std::isfinite(at)) return at > 0 ? count - 1 : 0;
        return static_cast<int>(std::clamp(std::floor(at / kCellPoints), 0.0, static_cast<double>(count - 1)));
    };
    if (!(rect.right > 0 && toBottom > 0 && rect.left < columns * kCellPoints && fromTop < rows * kCellPoints))
        return false;
    const int firstColumn = index(rect.left, columns), lastColumn = index(rect.right, columns);
    const int firstRow = index(fromTop, rows), lastRow = index(toBottom, rows);
    for (int row = firstRow; row <= lastRow; ++row)
        for (int column = firstColumn; column <= lastColumn; ++column) {
            const std::size_t cell = static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                                     static_cast<std::size_t>(column);
            if (cell / 8 < bits.size() && (bits[cell / 8] >> (cell % 8)) & 1u) return true;
        }
    return false;
}

std::int64_t pdfWordLayoutTextBytesAtLeast(const PdfWordLayoutPage& page) {
    // The page's frames written with every run in the default style: the styles of
    // the whole document only add a style reference to some runs (and, in text
    // boxes, the colour beside it).
    std::string frame;
    ErasedOnExit frameErased{frame};
    std::string textBoxes;
    ErasedOnExit textBoxesErased{textBoxes};
    // Numbered from the first: the document's numbers are as long or longer.
    long long drawingId = 0;
    std::int64_t bytes = 0;
    const RunStyles none;
    appendPageFrames(frame, textBoxes, drawingId, page, none, [&] {
        bytes += static_cast<std::int64_t>(frame.size() + textBoxes.size());
        explicit_bzero(frame.data(), frame.size());
        frame.clear();
        explicit_bzero(textBoxes.data(), textBoxes.size());
        textBoxes.clear();
    });
    return bytes;
}

QByteArray buildPdfWordLayoutDocx(const std::vector<PdfWordLayoutPage>& pages) {
    validate(pages);
    // Refused before any XML is written when the frames alone pass the limit.
    std::int64_t textBytes = 0;
    for (const PdfWordLayoutPage& page : pages) {
        textBytes += pdfWordLayoutTextBytesAtLeast(page);
        if (textBytes > kMaxWordDocumentPartBytes) refuse(msg::kDocumentPartSize);
    }

    std::string document;
    ErasedOnExit documentErased{document};
    // Room for the usual text box so the buffer rarely moves (each move leaves a copy
    // of the text behind in freed memory).
    std::size_t estimate = 4096;
    for (const PdfWordLayoutPage& page : pages) {
        estimate += 2048;
        // A line over the picture's drawing is a text box, of some 1000 bytes more,
        // whose runs repeat their colour.
        const bool boxed = !page.ink.bits.empty();
        const std::size_t perText = boxed ? 1200 : 200;
        for (const PdfWordLayoutText& text : page.texts) {
            estimate += perText;
            for (const PdfWordLayoutRun& run : text.runs)
                estimate += 60 + 3 * static_cast<std::size_t>(run.text.size()) + (boxed ? runColourBytes(run) : 0);
        }
    }
    document.reserve(std::min<std::size_t>(estimate, kMaxWordDocumentPartBytes + 65536));
    document += kDeclaration;
    document += "<w:document xmlns:w=\"";
    document += kMainNamespace;
    document += "\" xmlns:r=\"";
    document += kRelationshipTypes;
    document += "\" xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
                " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" xmlns:pic=\"";
    document += kPictureNamespace;
    document += "\" xmlns:wps=\"";
    document += kShapeNamespace;
    document += "\" xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\""
                " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" mc:Ignorable=\"w14\"><w:body>";

    ZipPackageWriter zip;
    std::string imageRelationships;
    std::set<QString> fontNames;
    long long drawingId = 0;
    const auto checkSize = [&] {
        if (document.size() > static_cast<std::size_t>(kMaxWordDocumentPartBytes)) refuse(msg::kDocumentPartSize);
    };
    // Per page: the line frames, then the page's own paragraph with the lines
    // written as text boxes and its picture, ending in a page break except on the
    // last page. A frame sits on the page of
    // the paragraph that follows it (so reads LibreOffice) as well as on the page
    // where it stands (so reads Word); here both are the same page.
    const RunStyles styles(pages);
    for (std::size_t index = 0; index < pages.size(); ++index) {
        const PdfWordLayoutPage& page = pages[index];
        const int pageNumber = static_cast<int>(index) + 1;
        for (const PdfWordLayoutText& text : page.texts) {
            if (!textBoxWritten(text, page)) continue;
            for (const PdfWordLayoutRun& run : text.runs)
                if (runWritten(run)) fontNames.insert(writtenFontName(run.fontName));
        }
        std::string textBoxes;
        ErasedOnExit textBoxesErased{textBoxes};
        if (!page.ink.bits.empty()) {
            std::size_t room = 4096 + 1200 * page.texts.size();
            for (const PdfWordLayoutText& text : page.texts)
                for (const PdfWordLayoutRun& run : text.runs) room += runColourBytes(run);
            textBoxes.reserve(std::min<std::size_t>(room, kMaxWordDocumentPartBytes));
        }
        appendPageFrames(document, textBoxes, drawingId, page, styles, [&] {
            if (document.size() + textBoxes.size() > static_cast<std::size_t>(kMaxWordDocumentPartBytes))
                refuse(msg::kDocumentPartSize);
        });
        document += "<w:p><w:pPr><w:spacing w:line=\"1\" w:lineRule=\"exact\"/></w:pPr>";
        document += textBoxes;
        if (!page.backgroundPng.isEmpty()) {
            const std::string name = backgroundName(pageNumber);
            zip.add(QString::fromStdString("word/media/" + name), page.backgroundPng, ZipPackageWriter::Compression::stored);
            imageRelationships += "<Relationship Id=\"rIdQuorvelImage" + std::to_string(pageNumber) + "\" Type=\"" +
                                  kRelationshipTypes + "/image\" Target=\"media/" + name + "\"/>";
            appendImageAnchor(document, page, pageNumber, ++drawingId);
        }
        if (index + 1 < pages.size()) document += "<w:r><w:br w:type=\"page\"/></w:r>";
        document += "</w:p>";
    }
    document += "<w:sectPr><w:pgSz w:w=\"";
    appendNumber(document, twips(pages.front().width));
    document += "\" w:h=\"";
    appendNumber(document, twips(pages.front().height));
    document += "\"/><w:pgMar w:top=\"0\" w:right=\"0\" w:bottom=\"0\" w:left=\"0\" w:header=\"0\" w:footer=\"0\""
                " w:gutter=\"0\"/></w:sectPr></w:body></w:document>";
    checkSize();

    const std::string contentTypes =
        std::string(kDeclaration) +
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Default Extension=\"png\" ContentType=\"image/png\"/>"
        "<Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "<Override PartName=\"/word/fontTable.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml\"/>"
        "<Override PartName=\"/word/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
        "<Override PartName=\"/word/settings.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml\"/>"
        "</Types>";
    const std::string packageRelationships =
        std::string(kDeclaration) +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" + kRelationshipTypes + "/officeDocument\" Target=\"word/document.xml\"/>"
        "</Relationships>";
    const std::string documentRelationships =
        std::string(kDeclaration) +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + imageRelationships +
        "<Relationship Id=\"rIdQuorvelFonts\" Type=\"" + kRelationshipTypes + "/fontTable\" Target=\"fontTable.xml\"/>"
        "<Relationship Id=\"rIdQuorvelStyles\" Type=\"" + kRelationshipTypes + "/styles\" Target=\"styles.xml\"/>"
        "<Relationship Id=\"rIdQuorvelSettings\" Type=\"" + kRelationshipTypes + "/settings\" Target=\"settings.xml\"/>"
        "</Relationships>";
    std::string fontTable = std::string(kDeclaration) + "<w:fonts xmlns:w=\"" + kMainNamespace + "\">";
    for (const QString& name : fontNames) appendFontXml(fontTable, name);
    fontTable += "</w:fonts>";
    ErasedOnExit fontTableErased{fontTable};
    std::string stylesPart = std::string(kDeclaration) + "<w:styles xmlns:w=\"" + kMainNamespace +
                             "\" xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\""
                             " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" mc:Ignorable=\"w14\">";
    styles.appendPart(stylesPart);
    stylesPart += "</w:styles>";
    ErasedOnExit stylesErased{stylesPart};
    const std::string settings = std::string(kDeclaration) + "<w:settings xmlns:w=\"" + kMainNamespace +
                                 "\"><w:compat><w:compatSetting w:name=\"compatibilityMode\" "
                                 "w:uri=\"http://schemas.microsoft.com/office/word\" w:val=\"15\"/></w:compat>"
                                 "</w:settings>";

    // The entries keep pointing at these arrays until finish().
    QByteArray documentPart = QByteArray::fromRawData(document.data(), static_cast<qsizetype>(document.size()));
    const QByteArray parts[] = {bytesOf(contentTypes), bytesOf(packageRelationships), bytesOf(documentRelationships),
                                QByteArray::fromRawData(fontTable.data(), static_cast<qsizetype>(fontTable.size())),
                                QByteArray::fromRawData(stylesPart.data(), static_cast<qsizetype>(stylesPart.size())),
                                bytesOf(settings)};
    zip.add(QStringLiteral("word/document.xml"), documentPart, ZipPackageWriter::Compression::deflate);
    zip.add(QStringLiteral("[Content_Types].xml"), parts[0], ZipPackageWriter::Compression::deflate);
    zip.add(QStringLiteral("_rels/.rels"), parts[1], ZipPackageWriter::Compression::deflate);
    zip.add(QStringLiteral("word/_rels/document.xml.rels"), parts[2], ZipPackageWriter::Compression::deflate);
    zip.add(QStringLiteral("word/fontTable.xml"), parts[3], ZipPackageWriter::Compression::deflate);
    zip.add(QStringLiteral("word/styles.xml"), parts[4], ZipPackageWriter::Compression::deflate);
    zip.add(QStringLiteral("word/settings.xml"), parts[5], ZipPackageWriter::Compression::deflate);
    return zip.finish();
}

}  // namespace quorvel
