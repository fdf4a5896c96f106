// The text that `pdfprobe text` reads from content elements against `pdftotext
// -raw`, which also keeps the content order: a fixture written with the content
// writer must give the same words, and real manuals the same words in the same
// order on their simple pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "memory_document.h"
#include "one_page_pdf.h"
#include "pdf_model/content_elements.h"
#include "pdf_model/content_writer.h"
#include "pdf_model/document.h"
#include "probe_runner.h"

namespace pdf {
namespace {

using test::arrayOf;
using test::dictOf;
using test::integer;
using test::nameOf;

std::vector<std::string> splitPages(const std::string& text) {
    std::vector<std::string> pages;
    std::size_t start = 0;
    for (std::size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1)
        pages.push_back(text.substr(start, ff - start));
    return pages;
}

// pdfprobe writes a backslash, tab, CR and LF inside a text as \\, \t, \r, \n.
std::string unescapeLine(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    return out;
}

std::vector<std::string> wordsOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string withoutWhitespace(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != '\f') out += c;
    return out;
}

// The words of `reference` found, in order, in `ours` with its whitespace removed:
// the content interpreter keeps no glyph positions, so the blanks that TeX makes
// with TJ adjustments are not in its text, while every character is. After a word
// that does not match, reading resumes at the next place where three following
// words match together, so a short word cannot make it jump far ahead.
std::size_t wordsInOrder(const std::vector<std::string>& reference, const std::string& ours) {
    const std::string s = withoutWhitespace(ours);
    constexpr std::size_t kWindow = 400;
    std::size_t pos = 0, matched = 0, i = 0;
    while (i < reference.size()) {
        if (s.compare(pos, reference[i].size(), reference[i]) == 0) {
            pos += reference[i].size();
            ++matched;
            ++i;
            continue;
        }
        bool resumed = false;
        for (std::size_t skip = 1; skip <= 3 && i + skip < reference.size(); ++skip) {
            std::string anchor;
            for (std::size_t k = i + skip; k < std::min(i + skip + 3, reference.size()); ++k) anchor += reference[k];
            const std::size_t found = s.find(anchor, pos);
            if (found != std::string::npos && found - pos <= kWindow) {
                pos = found;
                i += skip;
                resumed = true;
                break;
            }
        }
        if (!resumed) ++i;
    }
    return matched;
}

std::string writeTemp(const Bytes& bytes, const std::string& name) {
    const std::string path = tempPath(name);
    test::OnePagePdf::save(bytes, path);
    return path;
}

// Standard fonts in WinAnsiEncoding, a composite font with ToUnicode, and every
// text-showing operator; the words spread over lines and TJ pieces.
TEST(TextAgainstPdftotext, FixtureWordForWord) {
    test::OnePagePdf pdf;
    const std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "/CMapName /Test def 1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
        "3 beginbfchar <0001> <004B> <0002> <0069> <0003> <0074> endbfchar\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    CosDictionary cmapDict;
    cmapDict.set("Length", CosInteger{static_cast<std::int64_t>(cmap.size())});
    const CosReference toUnicode = pdf.add(CosStream(cmapDict, SharedBytes(bytesOf(cmap))));
    const CosReference descendant = pdf.add(dictOf({{"Type", nameOf("Font")},
                                                     {"Subtype", nameOf("CIDFontType2")},
                                                     {"BaseFont", nameOf("Helvetica")},
                                                     {"CIDSystemInfo", dictOf({{"Registry", CosString(bytesOf("Adobe"))},
                                                                               {"Ordering", CosString(bytesOf("Identity"))},
                                                                               {"Supplement", integer(0)}})},
                                                     {"DW", integer(600)}}));
    CosDictionary fonts = dictOf(
        {{"F1", CosObject(pdf.add(dictOf({{"Type", nameOf("Font")},
                                          {"Subtype", nameOf("Type1")},
                                          {"BaseFont", nameOf("Helvetica")},
                                          {"Encoding", nameOf("WinAnsiEncoding")}})))},
         {"F2", CosObject(pdf.add(dictOf({{"Type", nameOf("Font")},
                                          {"Subtype", nameOf("Type1")},
                                          {"BaseFont", nameOf("Times-Roman")},
                                          {"Encoding", nameOf("WinAnsiEncoding")}})))},
         {"F3", CosObject(pdf.add(dictOf({{"Type", nameOf("Font")},
                                          {"Subtype", nameOf("Type0")},
                                          {"BaseFont", nameOf("Helvetica")},
                                          {"Encoding", nameOf("Identity-H")},
                                          {"DescendantFonts", arrayOf({CosObject(descendant)})},
                                          {"ToUnicode", CosObject(toUnicode)}})))}});

    ContentWriter w;
    w.beginText();
    w.font("F1", 12);
    w.leading(16);
    w.op("Td", {72, 720});
    w.showText(u"The quick brown fox jumps over the lazy dog.");
    w.op("T*");
    w.showText(u"Caf\u00E9 prices: \u20AC5, \u201Cquoted\u201D \u2013 and \u2018single\u2019 too\u2026");
    w.font("F2", 11);
    w.op("T*");
    w.raw("[(Kerned ) -30 (pieces ) 20 (stay ) (whole) ] TJ");
    w.raw("(Next line by quote) '");
    w.raw("1 0.5 (Spaced by double quote) \"");
    w.font("F3", 12);
    w.op("T*");
    w.showGlyphHex("000100020003");
    w.endText();
    const Bytes content = w.takeBytes();
    const std::string path = writeTemp(pdf.write(fonts, std::string(content.begin(), content.end())), "text_fixture.pdf");

    const ProbeRun ours = runProbe("text " + path);
    ASSERT_EQ(ours.exitCode, 0) << ours.output;
    const ProbeRun theirs = runCommand("pdftotext -raw " + path + " -");
    ASSERT_EQ(theirs.exitCode, 0);
    EXPECT_EQ(wordsOf(unescapeLine(ours.output)), wordsOf(theirs.output));
    EXPECT_NE(ours.output.find("Kit\n"), std::string::npos) << "the composite font's text";
}

// A simple page draws no form XObject (the interpreter does not look inside
// forms, where the figures of these manuals keep their labels), and every font of
// its resources says how its codes map to text: a /ToUnicode map or an /Encoding.
// Fonts that rely on the encoding built into their embedded program (TeX's math
// fonts) are read without it here.
bool isSimplePage(PdfDocument& document, std::int64_t index) {
    const PdfPageElements page = PdfPageElements::of(document, index);
    for (const PdfContentElement& e : page.elements())
        if (e.kind == PdfElementKind::form) return false;
    CosDocument& cos = document.cosDocument();
    const auto fonts = cos.resolve(document.page(index)->resources()["Font"]).asDictionary();
    if (!fonts) return true;
    for (const auto& [name, value] : *fonts) {
        const auto font = cos.resolve(value).asDictionary();
        if (!font) continue;
        if (!font->containsKey("ToUnicode") && !font->containsKey("Encoding")) return false;
    }
    return true;
}

TEST(TextAgainstPdftotext, RealManualsInOrderOnSimplePages) {
    // At least this share of pdftotext's words, over all simple pages of a file,
    // must be found in order; and no simple page may fall below the second share.
    constexpr double kFileShare = 0.99;
    constexpr double kPageShare = 0.90;
    const char* files[] = {"/usr/share/R/doc/manual/R-FAQ.pdf", "/usr/share/R/doc/manual/R-data.pdf",
                           "/usr/share/R/doc/manual/R-intro.pdf"};
    for (const char* file : files) {
        if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " is not installed (r-doc-pdf)";
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto document = PdfDocument::open(Bytes(bytes.begin(), bytes.end()));

        const ProbeRun ours = runProbe(std::string("text ") + file);
        ASSERT_EQ(ours.exitCode, 0) << file;
        const ProbeRun theirs = runCommand(std::string("pdftotext -raw ") + file + " -");
        ASSERT_EQ(theirs.exitCode, 0) << file;
        const std::vector<std::string> ourPages = splitPages(unescapeLine(ours.output));
        const std::vector<std::string> theirPages = splitPages(theirs.output);
        ASSERT_EQ(static_cast<std::int64_t>(ourPages.size()), document->pageCount()) << file;
        ASSERT_EQ(ourPages.size(), theirPages.size()) << file;

        std::size_t words = 0, matched = 0, simplePages = 0;
        for (std::size_t i = 0; i < ourPages.size(); ++i) {
            if (!isSimplePage(*document, static_cast<std::int64_t>(i))) continue;
            ++simplePages;
            const std::vector<std::string> reference = wordsOf(theirPages[i]);
            const std::size_t found = wordsInOrder(reference, ourPages[i]);
            words += reference.size();
            matched += found;
            EXPECT_GE(static_cast<double>(found), kPageShare * static_cast<double>(reference.size()))
                << file << " page " << i + 1 << ": " << found << " of " << reference.size() << " words";
        }
        EXPECT_GE(static_cast<double>(simplePages), 0.4 * static_cast<double>(ourPages.size()))
            << file << ": too few simple pages for the comparison to mean much";
        EXPECT_GE(static_cast<double>(matched), kFileShare * static_cast<double>(words))
            << file << ": " << matched << " of " << words << " words on " << simplePages << " simple pages";
        std::cout << file << ": " << matched << " of " << words << " words in order on " << simplePages << " of "
                  << ourPages.size() << " pages\n";
    }
}

}  // namespace
}  // namespace pdf
