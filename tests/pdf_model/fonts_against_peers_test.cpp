// Files written with the system's fonts, judged by the Debian peers: pdffonts
// lists the fonts, pdftotext extracts the text, qpdf checks the structure.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "../tools/probe_runner.h"
#include "memory_document.h"
#include "one_page_pdf.h"
#include "pdf_model/font_embedder.h"
#include "pdf_model/fonts/encodings.h"
#include "pdf_model/simple_font.h"
#include "pdf_model/type0_font.h"

namespace pdf {
namespace {

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\f' || s.back() == ' ')) s.pop_back();
    return s;
}

const std::u16string kSample = u"Grüße Ωμέγα ¿Qué tal? ção";

TEST(FontsAgainstPeers, EmbeddedTrueTypeFont) {
    Bytes program = readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_FALSE(program.empty());
    PdfEmbeddedFont font = PdfEmbeddedFont::parse(program, "F1");
    std::string content = "BT /F1 24 Tf 72 700 Td <" + font.encodeHex(kSample) + "> Tj ET\n";
    test::OnePagePdf pdf;
    CosDictionary fonts = font.buildResource([&](const CosObject& o) { return pdf.add(o); });
    std::string path = tempPath("embedded.pdf");
    test::OnePagePdf::save(pdf.write(fonts, content), path);

    ProbeRun check = runCommand("qpdf --check " + path + " 2>&1");
    EXPECT_EQ(check.exitCode, 0) << check.output;
    ProbeRun list = runCommand("pdffonts " + path + " 2>/dev/null");
    ASSERT_EQ(list.exitCode, 0);
    EXPECT_NE(list.output.find("DejaVuSans"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("CID TrueType"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("Identity-H       yes"), std::string::npos) << list.output;
    ProbeRun text = runCommand("pdftotext -enc UTF-8 " + path + " -");
    EXPECT_EQ(trimmed(text.output), toUtf8(kSample));
}

TEST(FontsAgainstPeers, UnicodeFontOverHelvetica) {
    PdfUnicodeFont font(PdfStandardFont::helvetica);
    std::string content = "BT /F1 24 Tf 72 700 Td <" + font.encodeHex(kSample) + "> Tj ET\n";
    test::OnePagePdf pdf;
    CosDictionary fonts = font.buildResource([&](const CosObject& o) { return pdf.add(o); });
    std::string path = tempPath("unicode.pdf");
    test::OnePagePdf::save(pdf.write(fonts, content), path);

    ProbeRun check = runCommand("qpdf --check " + path + " 2>&1");
    EXPECT_EQ(check.exitCode, 0) << check.output;
    ProbeRun list = runCommand("pdffonts " + path + " 2>/dev/null");
    EXPECT_NE(list.output.find("Identity-H       no "), std::string::npos) << list.output;
    ProbeRun text = runCommand("pdftotext -enc UTF-8 " + path + " -");
    EXPECT_EQ(trimmed(text.output), toUtf8(kSample));
}

}  // namespace
}  // namespace pdf

namespace pdf {
namespace {

using namespace test;

struct SimpleFontCase {
    const char* what;
    CosDictionary font;
    // The codes the encoding names; the others take their text from rules of this
    // system's own (Latin-1 for unnamed codes) where readers differ.
    std::function<bool(int)> named;
};

// Where this system's tables choose other characters than pdftotext for the same
// glyph: ligatures that pdftotext spells out, the Greek letters that the glyph list
// gives as the ohm, increment and micro signs, and the private-use stand-ins that
// pdftotext uses for the Symbol font's bracket pieces and sans-serif marks.
bool sameText(const std::u16string& peer, const std::u16string& ours) {
    if (peer == ours) return true;
    if (ours == u"\uFB01" && peer == u"fi") return true;
    if (ours == u"\uFB02" && peer == u"fl") return true;
    if ((ours == u"\u03A9" && peer == u"\u2126") || (ours == u"\u0394" && peer == u"\u2206") ||
        (ours == u"\u03BC" && peer == u"\u00B5"))
        return true;
    return peer.size() == 1 && peer[0] >= 0xE000 && peer[0] <= 0xF8FF;
}

// Shows every named code from 33 to 255, one hex string per line, and compares
// pdftotext's reading of each line with SimpleFont's.
void compareWithPdftotext(const SimpleFontCase& c, const std::string& fileName) {
    MemoryDocument source;
    SimpleFont decoded = SimpleFont::decode(source, c.font);
    std::string content = "BT /F1 10 Tf 12 TL 36 760 Td\n";
    std::vector<int> codes;
    for (int code = 33; code <= 255; ++code) {
        std::u16string text = decoded.textFor(code);
        // Spaces and the soft hyphen are layout to pdftotext, not text.
        if (text.empty() || text == u"\u00A0" || text == u"\u00AD" || text == u" " || !c.named(code)) continue;
        char hex[8];
        std::snprintf(hex, sizeof hex, "<%02x>", code);
        content += std::string(hex) + " Tj T*\n";
        codes.push_back(code);
        if (codes.size() % 60 == 0) content += "ET BT /F1 10 Tf 12 TL " + std::to_string(36 + 90 * (codes.size() / 60)) + " 760 Td\n";
    }
    content += "ET\n";
    OnePagePdf pdf;
    CosDictionary fonts;
    fonts.set("F1", c.font);
    std::string path = tempPath(fileName);
    OnePagePdf::save(pdf.write(fonts, content), path);
    ProbeRun run = runCommand("pdftotext -raw -enc UTF-8 " + path + " -");
    ASSERT_EQ(run.exitCode, 0) << c.what;
    std::vector<std::u16string> lines;
    std::u16string all = fromUtf8(run.output);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= all.size(); ++i) {
        if (i == all.size() || all[i] == u'\n') {
            if (i > start && all[start] != u'\f') lines.push_back(all.substr(start, i - start));
            start = i + 1;
        }
    }
    ASSERT_EQ(lines.size(), codes.size()) << c.what << "\n" << run.output;
    for (std::size_t i = 0; i < codes.size(); ++i)
        EXPECT_TRUE(sameText(lines[i], decoded.textFor(codes[i])))
            << c.what << " code " << codes[i] << ": pdftotext " << toUtf8(lines[i]) << ", ours "
            << toUtf8(decoded.textFor(codes[i]));
}

CosDictionary type1Font(std::string_view baseFont, std::optional<CosObject> encoding) {
    CosDictionary font = dictOf({{"Type", nameOf("Font")}, {"Subtype", nameOf("Type1")}, {"BaseFont", nameOf(baseFont)}});
    if (encoding) font.set("Encoding", *encoding);
    return font;
}

TEST(FontsAgainstPeers, SimpleFontTextMatchesPdftotext) {
    CosDictionary withToUnicode = type1Font("Helvetica", nameOf("WinAnsiEncoding"));
    withToUnicode.set("ToUnicode", toUnicodeCmapStream({{0x41, u"\u0410"}, {0x42, u"ffi"}}));
    auto winAnsi = [](int code) { return winAnsiGlyphName(code).has_value(); };
    const SimpleFontCase cases[] = {
        {"WinAnsiEncoding", type1Font("Helvetica", nameOf("WinAnsiEncoding")), winAnsi},
        {"StandardEncoding", type1Font("Times-Roman", nameOf("StandardEncoding")),
         [](int code) { return standardGlyphName(code).has_value(); }},
        {"MacRomanEncoding", type1Font("Times-Roman", nameOf("MacRomanEncoding")),
         [](int code) { return macRomanGlyphName(code).has_value(); }},
        {"Differences",
         type1Font("Helvetica", dictOf({{"BaseEncoding", nameOf("WinAnsiEncoding")},
                                        {"Differences", arrayOf({integer(65), nameOf("Euro"), nameOf("bullet"),
                                                                 nameOf("Lslash"), integer(200),
                                                                 nameOf("quotedblleft")})}})),
         winAnsi},
        // pdftotext's Symbol encoding has no Euro at 160, its ZapfDingbats none of the
        // ornaments at 128 to 141.
        {"Symbol", type1Font("Symbol", std::nullopt),
         [](int code) { return symbolUnicode(code).has_value() && code != 160; }},
        {"ZapfDingbats", type1Font("ZapfDingbats", std::nullopt),
         [](int code) { return zapfDingbatsUnicode(code).has_value() && (code < 128 || code > 141); }},
        {"ToUnicode", withToUnicode, winAnsi},
    };
    int n = 0;
    for (const SimpleFontCase& c : cases) compareWithPdftotext(c, "simple" + std::to_string(n++) + ".pdf");
}

}  // namespace
}  // namespace pdf
