#include "app/pdf/unicode_fonts.h"

#include <QFileInfo>
#include <QLocale>

#include <fontconfig/fontconfig.h>

#include <optional>
#include <set>
#include <string>

#include "app/core/errors.h"
#include "app/core/file_system.h"
#include "pdf_editing/annotations/annotation_editing.h"
#include "pdf_model/font_embedder.h"
#include "pdf_model/text_layout.h"

namespace quorvel::markup {

namespace {

// A font file is a few megabytes at most (a CJK face some twenty); anything larger is not read.
constexpr qint64 kMaxFontFileSize = qint64{48} << 20;
// Installed fonts that have a character, tried in turn when one will not read.
constexpr int kMaxCandidates = 8;
// Fonts for one text: a line may mix a dozen scripts, each in a font of its own;
// text needing more is refused as such rather than read from dozens of files.
constexpr std::size_t kMaxFonts = 24;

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

// The characters that need glyphs: line breaks and other controls draw nothing,
// and joiners and variation selectors go with the characters beside them.
std::u32string drawnCharacters(const QString& text) {
    std::u32string out;
    for (char32_t c : pdf::codePointsOf(text.toStdU16String()))
        if (c >= 0x20 && c != 0x7F && !pdf::pdfIsDefaultIgnorable(c)) out.push_back(c);
    return out;
}

std::optional<pdf::Bytes> readFontFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kMaxFontFileSize) return std::nullopt;
    const QByteArray read = localFileSystem()->readFile(path);
    return pdf::Bytes(read.begin(), read.end());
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

// One face of a font file as a program of its own (a collection's face taken out),
// with what it maps; none when it does not read.
struct LoadedFont {
    std::shared_ptr<const pdf::Bytes> program;
    std::shared_ptr<const pdf::PdfEmbeddedFont> font;
};

std::optional<LoadedFont> loadFont(const FontFile& file) {
    std::optional<pdf::Bytes> program = readFontFile(file.path);
    if (!program) return std::nullopt;
    if (file.index != 0 || pdf::ByteView(*program).startsWith("ttcf")) {
        // One face of a collection (Noto CJK comes as one): taken out as a font of its own.
        std::optional<pdf::Bytes> face = pdf::sfntFaceOfCollection(pdf::ByteView(*program), file.index);
        if (!face) return std::nullopt;
        program = std::move(face);
    }
    try {
        LoadedFont loaded;
        loaded.program = std::make_shared<const pdf::Bytes>(std::move(*program));
        loaded.font = std::make_shared<const pdf::PdfEmbeddedFont>(pdf::PdfEmbeddedFont::parse(*loaded.program, "F1"));
        return loaded;
    } catch (const std::exception&) {
        // A font that does not parse is not used at all.
        return std::nullopt;
    }
}

// fontconfig's name for a language tag ("zh-CN" is "zh-cn").
std::string fontconfigLanguage(const std::string& tag) {
    std::string out = tag;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

bool beyondLatin1(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() > 0xFF) return true;
    return false;
}

std::string textLanguage(const QString& text) {
    bool han = false;
    for (char32_t c : text.toUcs4()) {
        switch (QChar::script(c)) {
        case QChar::Script_Hiragana:
        case QChar::Script_Katakana: return "ja";
        case QChar::Script_Hangul: return "ko";
        case QChar::Script_Han: han = true; break;
        default: break;
        }
    }
    if (!han) return {};
    const QLocale locale = QLocale::system();
    switch (locale.language()) {
    case QLocale::Japanese: return "ja";
    case QLocale::Korean: return "ko";
    case QLocale::Chinese:
        if (locale.territory() == QLocale::HongKong || locale.territory() == QLocale::Macao) return "zh-HK";
        if (locale.territory() == QLocale::Taiwan || locale.script() == QLocale::TraditionalChineseScript)
            return "zh-TW";
        break;
    default: break;
    }
    return "zh-CN";
}

UnicodeFontPrograms unicodeFontProgramsFor(const QString& text, pdf::PdfStandardFont font) {
    UnicodeFontPrograms result;
    result.language = textLanguage(text);
    const std::u32string characters = drawnCharacters(text);
    std::string pattern = unicodeFaceOf(font);
    if (!result.language.empty()) pattern += ":lang=" + fontconfigLanguage(result.language);
    // Loading fontconfig's configuration reads its caches: once for every question.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) {
        if (!characters.empty()) result.missing = characters.front();
        return result;
    }
    std::vector<std::shared_ptr<const pdf::PdfEmbeddedFont>> loaded;
    std::set<std::pair<QString, int>> tried;
    const auto take = [&](const FontFile& file) {
        if (!tried.insert({file.path, file.index}).second) return false;
        std::optional<LoadedFont> font = loadFont(file);
        if (!font) return false;
        result.programs.push_back(font->program);
        loaded.push_back(font->font);
        return true;
    };
    const auto covered = [&](char32_t c) {
        for (const auto& font : loaded)
            if (font->glyphForRune(c) != 0) return true;
        return false;
    };
    // The face that matches the standard font first, so that the letters look alike.
    for (const FontFile& file : fontFilesFor(config, pattern.c_str(), {}, 1)) take(file);
    for (char32_t c : characters) {
        if (covered(c)) continue;
        if (result.programs.size() >= kMaxFonts) {
            // A character some installed font has is not missing: the text needs too many.
            if (fontFilesFor(config, pattern.c_str(), std::u32string(1, c), 1).empty())
                result.missing = c;
            else
                result.tooManyFonts = true;
            break;
        }
        bool found = false;
        for (const FontFile& file : fontFilesFor(config, pattern.c_str(), std::u32string(1, c), kMaxCandidates))
            if (take(file) && covered(c)) {
                found = true;
                break;
            }
        if (!found) {
            result.missing = c;
            break;
        }
    }
    FcConfigDestroy(config);
    return result;
}

QString noFontForCharacterMessage(char32_t character) {
    return QStringLiteral("Ninguna fuente instalada tiene el carácter «%1».")
        .arg(QString::fromUcs4(&character, 1));
}

QString tooManyFontsMessage() {
    return QStringLiteral("El texto necesita más de %1 fuentes instaladas.").arg(kMaxFonts);
}

void provideUnicodeFonts(pdf::PdfFreeTextOptions& options, const QString& text) {
    if (!beyondLatin1(text)) return;
    UnicodeFontPrograms fonts = unicodeFontProgramsFor(text, options.font);
    if (fonts.tooManyFonts) throw ArgumentError(QStringLiteral("text"), tooManyFontsMessage());
    if (fonts.missing)
        throw ArgumentError(QStringLiteral("text"), noFontForCharacterMessage(*fonts.missing),
                            QString::fromUcs4(&*fonts.missing, 1));
    options.unicodeFontPrograms = std::move(fonts.programs);
    options.language = std::move(fonts.language);
}

}  // namespace quorvel::markup
