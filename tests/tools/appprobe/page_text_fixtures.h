/*
 * Builds small PDF files in memory, down to the cross-reference table, so that a test knows every
 * operator on the page it reads. Fonts, images and forms go into a PdfFixture first, and each
 * returns the number or reference by which later objects name it. The page builders then hand
 * their resources and content to page(), which adds the last objects and returns the finished
 * bytes for writeBytes to put on disk. References are plain numbers within one fixture, so a font
 * made for one cannot be used in another. The fonts are read from fixed system paths and must be
 * installed there.
 */
#pragma once
// One-page PDF files for the page-text tests, written from object texts: simple
// and composite fonts, kerning, turned and vertical text, forms and clips.

#include <QString>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "pdf_model/font_embedder.h"
#include "pdf_objects/bytes.h"
#include "pdf_objects/objects.h"
#include "pdf_objects/serializer.h"

namespace quorvel::testing {

// Collects object bodies under consecutive numbers and turns them into a file. Whatever the page
// refers to must be added before page() is called, since its text needs the numbers.
class PdfFixture {
public:
    // Objects 1 and 2 are the catalog and the page tree; the page and everything
    // else are added in order from 3 on.
    int add(const std::string& text) {
        bodies_[next_] = pdf::bytesOf(text);
        return next_++;
    }
    // Takes an object of the PDF model and stores its serialized form, so such objects share one
    // numbering with those written as text.
    int add(const pdf::CosObject& object) {
        pdf::Bytes body;
        pdf::CosSerializer(body, false).writeObject(object);
        bodies_[next_] = body;
        return next_++;
    }
    int stream(const std::string& entries, const std::string& data) {
        // The length counts the data alone, not the line break before endstream: the content of
        // the nested form in formsPage gives /Length 46. The entries must not bring a /Length of
        // their own.
        return add("<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
    }
    // Generation 0 matches the "0 obj" heads that page() writes.
    static std::string ref(int number) { return std::to_string(number) + " 0 R"; }

    // A page of 612 x 792 points with these resource entries and this content.
    pdf::Bytes page(const std::string& resources, const std::string& content) {
        const int contents = stream("", content);
        const int page = add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " + resources +
                             " >> /Contents " + ref(contents) + " >>");
        // The catalog and the tree are written last because the tree needs the page's number.
        // Their own numbers were kept free from the start, which lets the page name its parent as
        // 2 0 R before that object exists.
        bodies_[1] = pdf::bytesOf("<< /Type /Catalog /Pages 2 0 R >>");
        bodies_[2] = pdf::bytesOf("<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
        // The comment line with four bytes above 127 tells programs that the file is binary. The
        // header takes 15 bytes, so object 1 starts at offset 15.
        pdf::Bytes out = pdf::bytesOf("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
        std::map<int, std::size_t> offsets;
        for (const auto& [number, body] : bodies_) {
            // The offset must be taken before the head is appended, because the table has to point
            // at the object's number.
            offsets[number] = out.size();
            const std::string head = std::to_string(number) + " 0 obj\n";
            out.insert(out.end(), head.begin(), head.end());
            out.insert(out.end(), body.begin(), body.end());
            const std::string tail = "\nendobj\n";
            out.insert(out.end(), tail.begin(), tail.end());
        }
        // Taken before the table is appended: startxref must lead to the word xref itself.
        const std::size_t xref = out.size();
        // The count includes object 0, the head of the free list. A page with one simple font uses
        // numbers up to 7, so next_ is 8 and the section reads "0 8".
        std::string table = "xref\n0 " + std::to_string(next_) + "\n0000000000 65535 f \n";
        for (int n = 1; n < next_; ++n) {
            char line[32];
            // Each entry must be exactly 20 bytes, since readers find entry n by multiplying; the
            // blank before the line break belongs to that. Object 1 gives "0000000015 00000 n ".
            // The numbers have no gaps, so at() finds an offset for each.
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets.at(n));
            table += line;
        }
        table += "trailer\n<< /Size " + std::to_string(next_) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
                 "\n%%EOF\n";
        out.insert(out.end(), table.begin(), table.end());
        return out;
    }

private:
    // The next free number; 1 and 2 are filled in by page().
    int next_ = 3;
    std::map<int, pdf::Bytes> bodies_;
};

inline pdf::Bytes readBytes(const std::string& path) {
    // A file that cannot be opened gives empty bytes and no error here.
    std::ifstream in(path, std::ios::binary);
    return pdf::Bytes(std::istreambuf_iterator<char>(in), {});
}

// The ascender and descender of an sfnt program's horizontal header, in thousandths.
inline std::pair<int, int> sfntVerticalMetrics(const pdf::Bytes& program) {
    // Font files store numbers with the high byte first: 0x03 0x20 reads as 800. Reading past the
    // end throws, because at() checks the range.
    const auto u16 = [&](std::size_t at) { return (program.at(at) << 8) | program.at(at + 1); };
    const auto u32 = [&](std::size_t at) { return (static_cast<std::size_t>(u16(at)) << 16) | static_cast<std::size_t>(u16(at + 2)); };
    std::size_t head = 0, hhea = 0;
    for (int i = 0, n = u16(4); i < n; ++i) {
        // The table directory starts at byte 12 with 16 bytes per entry: tag, checksum, offset,
        // length. The third entry is at 12 + 32 = 44 and its offset field at 52. The program must
        // have both tables looked for here.
        const std::size_t entry = 12 + 16 * static_cast<std::size_t>(i);
        const std::string tag(program.begin() + static_cast<long>(entry), program.begin() + static_cast<long>(entry) + 4);
        if (tag == "head") head = u32(entry + 8);
        if (tag == "hhea") hhea = u32(entry + 8);
    }
    const int unitsPerEm = u16(head + 18);
    // The descender usually lies below the baseline and is negative, so the 16 bits must be read
    // as signed: 0xFE00 is -512, not 65024.
    const auto s16 = [&](std::size_t at) { return static_cast<int>(static_cast<std::int16_t>(u16(at))); };
    // Multiplying first keeps the integer division from losing the value: with 2048 units per em,
    // -512 * 1000 / 2048 is -250, while -512 / 2048 would be 0.
    return {s16(hhea + 4) * 1000 / unitsPerEm, s16(hhea + 6) * 1000 / unitsPerEm};
}

// An embedded TrueType program as a simple font with WinAnsiEncoding for the codes
// 32 to 126. Its descriptor gives the program's own ascender and descender: the
// peers read vertical extents, one from the descriptor and one from the program.

inline const std::string kLiberationSans = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
inline const std::string kLiberationSerif = "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf";
// Used for the composite font, whose page needs Greek letters beside accented Latin ones.
inline const std::string kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Adds the program, the descriptor and the font dictionary in that order, each naming the one
// before, and returns the reference to put in a /Font resource.
inline std::string simpleTrueTypeFont(PdfFixture& pdf, const std::string& path, const std::string& name) {
    const pdf::Bytes program = readBytes(path);
    pdf::PdfEmbeddedFont font = pdf::PdfEmbeddedFont::parse(program, "F");
    const auto [ascent, descent] = sfntVerticalMetrics(program);
    std::string widths;
    // One width for each of the 95 codes, so that entry code - 32 belongs to the code: A is 65 and
    // takes entry 33. In this range WinAnsiEncoding is the same as ASCII, which is why the code
    // can serve as the character.
    for (char32_t c = 32; c <= 126; ++c) widths += std::to_string(font.advanceForGlyph(font.glyphForRune(c))) + " ";
    // The program is stored uncompressed, so its stored length and its decoded length, /Length1,
    // are equal.
    const int file = pdf.add("<< /Length " + std::to_string(program.size()) + " /Length1 " + std::to_string(program.size()) +
                             " >>\nstream\n" + std::string(program.begin(), program.end()) + "\nendstream");
    const int descriptor = pdf.add("<< /Type /FontDescriptor /FontName /" + name + " /Flags 32 /FontBBox [-600 -300 2000 1100]"
                                   " /ItalicAngle 0 /Ascent " + std::to_string(ascent) + " /Descent " + std::to_string(descent) +
                                   " /CapHeight 700 /StemV 80 /FontFile2 " + PdfFixture::ref(file) + " >>");
    return PdfFixture::ref(pdf.add("<< /Type /Font /Subtype /TrueType /BaseFont /" + name +
                                   " /Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 126 /Widths [" + widths +
                                   "] /FontDescriptor " + PdfFixture::ref(descriptor) + " >>"));
}


inline void writeBytes(const pdf::Bytes& bytes, const QString& path) {
    // The stream is a temporary and closes at the end of the statement, so the file is fully
    // written before another program opens it.
    std::ofstream(path.toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Simple fonts: lines of Helvetica and Times, word spacing, and TJ kerning whose
// large gaps separate words and whose small ones do not.
inline pdf::Bytes simpleFontsPage() {
    PdfFixture pdf;
    const std::string sans = simpleTrueTypeFont(pdf, kLiberationSans, "LiberationSans");
    const std::string serif = simpleTrueTypeFont(pdf, kLiberationSerif, "LiberationSerif");
    // TJ numbers move back by thousandths of the font size: at 12 points 80 tightens by 0.96, -250
    // opens 3 points and -1000 opens 12. The ' operator first goes down by the 14 of TL, from 690
    // to 676. Word spacing outlives ET, so the 3 of Tw also widens the blanks of the last line,
    // which shares the baseline 590 with the kerned one.
    return pdf.page("/Font << /F1 " + sans + " /F2 " + serif + " >>",
                    "BT /F1 14 Tf 72 720 Td (Quarterly report of the western region) Tj ET\n"
                    "BT /F2 11 Tf 72 690 Td 14 TL (Sales grew by twelve percent in autumn.) Tj "
                    "(Costs fell slightly while margins improved.) ' 3 Tw (Wide word spacing here.) ' ET\n"
                    "BT /F1 12 Tf 72 620 Td [(W) 80 (orld) -250 (kerned) -300 (text) 40 (s) ] TJ ET\n"
                    "BT /F2 12 Tf 72 590 Td [(A) 120 (V) -20 (A) -1000 (Tokyo) -600 (Lima)] TJ ET\n"
                    "BT /F1 9 Tf 300 590 Td (Column two starts here) Tj ET\n");
}

// A composite font with two-byte codes: DejaVu Sans embedded with Identity-H.
inline pdf::Bytes compositeFontPage(bool vertical) {
    PdfFixture pdf;
    const pdf::Bytes program = readBytes(kDejaVuSans);
    // F1 is also the name by which the content below selects the font.
    pdf::PdfEmbeddedFont font = pdf::PdfEmbeddedFont::parse(program, "F1");
    const auto [ascent, descent] = sfntVerticalMetrics(program);
    std::string content;
    if (vertical) {
        // In vertical writing each text runs down from its starting point, so these are two
        // columns, 40 points apart, and not two overlapping lines.
        content = "BT /F1 18 Tf 300 720 Td <" + font.encodeHex(u"VERTICAL") + "> Tj ET\n" + "BT /F1 18 Tf 340 720 Td <" +
                  font.encodeHex(u"COLUMN") + "> Tj ET\n";
    } else {
        content = "BT /F1 16 Tf 72 700 Td <" + font.encodeHex(u"Grüße aus Zürich") + "> Tj ET\n" +
                  "BT /F1 12 Tf 72 670 Td [<" + font.encodeHex(u"Ωμέγα") + "> -400 <" + font.encodeHex(u"¿Qué tal?") +
                  ">] TJ ET\n";
    }
    // The callback stores each object it is handed in the fixture and returns the reference to it,
    // so changes to an object must be made before it is added. The two metrics are captured by
    // name with initializers because a lambda could not portably capture structured bindings
    // before C++20.
    pdf::CosDictionary fonts = font.buildResource([&, ascent = ascent, descent = descent](const pdf::CosObject& o) {
        // The descriptor gives the program's own ascender and descender.
        if (auto d = o.asDictionary(); d && d->typeName() == "FontDescriptor") {
            pdf::CosDictionary copy = *d;
            copy.set("Ascent", pdf::CosInteger{ascent});
            copy.set("Descent", pdf::CosInteger{descent});
            return pdf::CosReference{pdf.add(copy), 0};
        }
        // The dictionary with /DescendantFonts is the composite font itself; its encoding sets the
        // writing direction, and Identity-V keeps the same two-byte codes.
        if (auto d = o.asDictionary(); d && vertical && d->containsKey("DescendantFonts")) {
            pdf::CosDictionary copy = *d;
            copy.set("Encoding", pdf::CosName("Identity-V"));
            return pdf::CosReference{pdf.add(copy), 0};
        }
        return pdf::CosReference{pdf.add(o), 0};
    });
    pdf::Bytes fontText;
    pdf::CosSerializer(fontText, false).writeObject(fonts);
    // The font dictionary is written straight into the resources, while the objects it names are
    // already in the fixture.
    return pdf.page("/Font " + std::string(fontText.begin(), fontText.end()), content);
}

// Text turned by a quarter turn each way, beside upright text.
inline pdf::Bytes turnedTextPage() {
    PdfFixture pdf;
    const std::string sans = simpleTrueTypeFont(pdf, kLiberationSans, "LiberationSans");
    // The first matrix sends the text's x axis up the page, so the line climbs from (200, 400);
    // the second sends it down from (400, 600).
    return pdf.page("/Font << /F1 " + sans + " >>",
                    "BT /F1 12 Tf 72 700 Td (Upright words first) Tj ET\n"
                    "BT /F1 14 Tf 0 1 -1 0 200 400 Tm (Turned a quarter) Tj ET\n"
                    "BT /F1 14 Tf 0 -1 1 0 400 600 Tm (Turned the other way) Tj ET\n");
}

// Text inside a form drawn twice under different matrices, and a nested form.
inline pdf::Bytes formsPage() {
    PdfFixture pdf;
    const std::string sans = simpleTrueTypeFont(pdf, kLiberationSans, "LiberationSans");
    const int inner = pdf.stream("/Type /XObject /Subtype /Form /BBox [0 0 300 40] /Resources << /Font << /F1 " +
                                     sans + " >> >>",
                                 "BT /F1 10 Tf 0 10 Td (Nested form label) Tj ET");
    // The form's own matrix applies before the one in force on the page. Its text at (0, 60) moves
    // to (10, 65), then lands at (82, 565) in the first drawing and, scaled by 1.5, at (87, 347.5)
    // in the second, where 12 points become 18.
    const int form = pdf.stream("/Type /XObject /Subtype /Form /BBox [0 0 300 100] /Matrix [1 0 0 1 10 5] "
                                "/Resources << /Font << /F1 " +
                                    sans + " >> /XObject << /Inner " + PdfFixture::ref(inner) +
                                    " >> >>",
                                "0 0 1 rg 0 0 200 2 re f BT /F1 12 Tf 0 60 Td (Text inside a form) Tj ET "
                                "q 1 0 0 1 0 20 cm /Inner Do Q");
    return pdf.page("/Font << /F1 " + sans + " >> /XObject << /Fm " + PdfFixture::ref(form) + " >>",
                    "BT /F1 12 Tf 72 740 Td (Page text above the forms) Tj ET\n"
                    "q 1 0 0 1 72 500 cm /Fm Do Q\n"
                    "q 1.5 0 0 1.5 72 250 cm /Fm Do Q\n");
}

// Text under rectangular clips, drawn wholly inside them.
inline pdf::Bytes clippedTextPage() {
    PdfFixture pdf;
    const std::string sans = simpleTrueTypeFont(pdf, kLiberationSans, "LiberationSans");
    // Each clip sits between q and Q, because a clip can only shrink until the state is restored;
    // without the first Q the second text, at y 400, would fall outside the first clip, which
    // starts at y 600.
    return pdf.page("/Font << /F1 " + sans + " >>",
                    "q 60 600 400 150 re W n 0.2 0.4 0.6 rg 60 600 400 150 re f 1 g "
                    "BT /F1 16 Tf 80 700 Td (Inside the clip) Tj 0 -30 Td (Second clipped line) Tj ET Q\n"
                    "q 100 300 m 400 300 l 400 450 l 100 450 l h W* n 0 g "
                    "BT /F1 12 Tf 120 400 Td (Under a four point clip) Tj ET Q\n");
}

}  // namespace quorvel::testing
