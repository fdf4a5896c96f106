#include "app/pdf/unicode_fonts.h"

#include <QFileInfo>

#include <fontconfig/fontconfig.h>

#include <optional>
#include <string>

#include "app/core/file_system.h"
#include "pdf_editing/optimizer/compressor_font_program.h"
#include "pdf_model/font_embedder.h"

namespace quorvel::markup {

namespace {

// A font file is a few megabytes at most (a CJK face some twenty); anything larger is not read.
constexpr qint64 kMaxFontFileSize = qint64{48} << 20;
// Installed fonts that cover the text and are tried in turn when one will not read.
constexpr int kMaxCandidates = 8;

// The DejaVu face that stands in for a standard font.
const char* unicodeFaceOf(pdf::PdfStandardFont font) {
    const bool bold = font.bold();
    const bool italic = font.italic();
    switch (font.family()) {
    case pdf::PdfStandardFontFamily::serif:
        return bold ? (italic ? "DejaVu Serif:bold:italic" : "DejaVu Serif:bold")
                    : (italic ? "DejaVu Serif:italic" : "DejaVu Serif");
    case pdf::PdfStandardFontFamily::mono:
        return bold ? (italic ? "DejaVu Sans Mono:bold:oblique" : "DejaVu Sans Mono:bold")
                    : (italic ? "DejaVu Sans Mono:oblique" : "DejaVu Sans Mono");
    case pdf::PdfStandardFontFamily::sans: break;
    }
    return bold ? (italic ? "DejaVu Sans:bold:oblique" : "DejaVu Sans:bold")
                : (italic ? "DejaVu Sans:oblique" : "DejaVu Sans");
}

// The characters that need glyphs: line breaks and other controls draw nothing.
std::u32string drawnCharacters(const QString& text) {
    std::u32string out;
    for (char32_t c : pdf::codePointsOf(text.toStdU16String()))
        if (c >= 0x20 && c != 0x7F) out.push_back(c);
    return out;
}

std::optional<pdf::Bytes> readFontFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kMaxFontFileSize) return std::nullopt;
    const QByteArray read = localFileSystem()->readFile(path);
    return pdf::Bytes(read.begin(), read.end());
}

// The program cut down to the glyphs of the characters (and of the blank and the
// hyphen that wrapping may add), or none when it lacks one of them or does not read.
std::shared_ptr<const pdf::Bytes> cutDown(pdf::Bytes program, const std::u32string& characters) {
    try {
        const pdf::PdfEmbeddedFont font = pdf::PdfEmbeddedFont::parse(program, "F1");
        pdf::PdfGlyphSet glyphs{0};
        for (char32_t c : characters) {
            const std::uint16_t glyph = font.glyphForRune(c);
            if (glyph == 0 || c > 0xFFFF) return nullptr;
            glyphs.insert(glyph);
        }
        for (char32_t c : {U' ', U'-'})
            if (const std::uint16_t glyph = font.glyphForRune(c)) glyphs.insert(glyph);
        pdf::PdfSubsetFontProgram subset = pdf::PdfSubsetFontProgram::parse(pdf::ByteView(program));
        if (std::optional<pdf::Bytes> smaller = subset.subset(glyphs))
            return std::make_shared<const pdf::Bytes>(std::move(*smaller));
        return std::make_shared<const pdf::Bytes>(std::move(program));
    } catch (const std::exception&) {
        // A font that does not parse or cut down is not used at all.
        return nullptr;
    }
}

struct FontFile {
    QString path;
    int index = 0;
};

// The font files fontconfig offers for the pattern: with `characters`, only those
// whose character set holds them all, best first.
std::vector<FontFile> fontFilesFor(FcConfig* config, const char* pattern, const std::u32string& characters,
                                   int limit) {
    std::vector<FontFile> files;
    FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    FcCharSet* needed = FcCharSetCreate();
    if (wanted && needed) {
        for (char32_t c : characters) FcCharSetAddChar(needed, c);
        if (!characters.empty()) FcPatternAddCharSet(wanted, FC_CHARSET, needed);
        FcConfigSubstitute(config, wanted, FcMatchPattern);
        FcDefaultSubstitute(wanted);
        FcResult result = FcResultNoMatch;
        if (characters.empty()) {
            if (FcPattern* found = FcFontMatch(config, wanted, &result)) {
                FcChar8* file = nullptr;
                if (FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch && file)
                    files.push_back({QString::fromUtf8(reinterpret_cast<const char*>(file)), 0});
                FcPatternDestroy(found);
            }
        } else if (FcFontSet* sorted = FcFontSort(config, wanted, FcFalse, nullptr, &result)) {
            for (int i = 0; i < sorted->nfont && static_cast<int>(files.size()) < limit; ++i) {
                FcPattern* font = sorted->fonts[i];
                FcCharSet* has = nullptr;
                FcChar8* file = nullptr;
                int index = 0;
                if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch || !has ||
                    !FcCharSetIsSubset(needed, has))
                    continue;
                if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
                FcPatternGetInteger(font, FC_INDEX, 0, &index);
                files.push_back({QString::fromUtf8(reinterpret_cast<const char*>(file)), index});
            }
            FcFontSetDestroy(sorted);
        }
    }
    if (needed) FcCharSetDestroy(needed);
    if (wanted) FcPatternDestroy(wanted);
    return files;
}

}  // namespace

bool beyondLatin1(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() > 0xFF) return true;
    return false;
}

std::shared_ptr<const pdf::Bytes> unicodeFontProgramFor(const QString& text, pdf::PdfStandardFont font) {
    const std::u32string characters = drawnCharacters(text);
    // The face that matches the standard font first, so that the letters look
    // alike; then whatever installed font has them all.
    // Loading fontconfig's configuration reads its caches: once for both questions.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return nullptr;
    std::vector<FontFile> files = fontFilesFor(config, unicodeFaceOf(font), {}, 1);
    for (FontFile& file : fontFilesFor(config, unicodeFaceOf(font), characters, kMaxCandidates)) files.push_back(file);
    FcConfigDestroy(config);
    for (const FontFile& file : files) {
        std::optional<pdf::Bytes> program = readFontFile(file.path);
        if (!program) continue;
        if (file.index != 0 || pdf::ByteView(*program).startsWith("ttcf")) {
            // One face of a collection (Noto CJK comes as one): taken out as a font of its own.
            std::optional<pdf::Bytes> face = pdf::sfntFaceOfCollection(pdf::ByteView(*program), file.index);
            if (!face) continue;
            program = std::move(face);
        }
        if (std::shared_ptr<const pdf::Bytes> cut = cutDown(std::move(*program), characters)) return cut;
    }
    return nullptr;
}

}  // namespace quorvel::markup
