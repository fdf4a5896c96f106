// embed-font: a one-page PDF showing text in an embedded TrueType or OpenType font.
#include <iostream>

#include "commands.h"
#include "pdf_model/font_embedder.h"
#include "pdf_model/new_file_writer.h"

namespace pdfprobe {

namespace {
constexpr const char* kUsage = "embed-font FONT TEXT OUT.pdf   (a line feed in TEXT starts a new line)";
}  // namespace

// Encodes the whole text first, then builds the font resource, then links catalog, page tree and
// page. Keep that order: the glyphs the font has in use are complete only once the last line is
// encoded.
int cmdEmbedFont(const Args& args) {
    if (args.size() != 3) throw UsageError{kUsage};
    pdf::PdfEmbeddedFont font = [&] {
        try {
            return pdf::PdfEmbeddedFont::parse(readFile(args[0]), "F1");
        } catch (const std::invalid_argument& e) {
            throw std::runtime_error(e.what());
        }
    }();

    // The name F1 must match the one given to parse above. Text starts 56 points from the left and
    // 780 from the bottom, and T* moves down by the 15 set with TL, so the third line sits at 750.
    std::string content = "BT\n/F1 12 Tf\n15 TL\n56 780 Td\n";
    const std::u16string text = pdf::fromUtf8(args[1]);
    std::size_t start = 0;
    // With <= an empty text still gives one empty line, and "a\n" gives two: start goes 0, 2, 3
    // for a size of 2.
    while (start <= text.size()) {
        std::size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) end = text.size();
        content += "<" + font.encodeHex(std::u16string_view(text).substr(start, end - start)) + "> Tj T*\n";
        start = end + 1;
    }
    content += "ET\n";

    pdf::NewFileWriter writer;
    pdf::CosDictionary catalog, pages, page, resources, contentDict;
    // Page and page tree refer to each other, so references are needed before either dictionary is
    // filled. The set calls further down rely on the added dictionary sharing its entries with the
    // local variable.
    const pdf::CosReference catalogRef = writer.add(catalog);
    const pdf::CosReference pagesRef = writer.add(pages);
    const pdf::CosReference pageRef = writer.add(page);
    // Taken after ET was appended, since Length must match the final byte count of the stream.
    contentDict.set("Length", pdf::CosInteger{static_cast<std::int64_t>(content.size())});
    const pdf::CosReference contentRef =
        writer.add(pdf::CosStream(contentDict, pdf::SharedBytes(pdf::bytesOf(content))));
    // The callback lets the font add its own objects to this same file and refer to them.
    resources.set("Font", font.buildResource([&](const pdf::CosObject& o) { return writer.add(o); }));

    catalog.set("Type", pdf::CosName("Catalog"));
    catalog.set("Pages", pagesRef);
    pages.set("Type", pdf::CosName("Pages"));
    pages.set("Kids", pdf::CosArray(std::vector<pdf::CosObject>{pdf::CosObject(pageRef)}));
    pages.set("Count", pdf::CosInteger{1});
    page.set("Type", pdf::CosName("Page"));
    page.set("Parent", pagesRef);
    page.set("MediaBox", pdf::CosArray(std::vector<pdf::CosObject>{pdf::CosInteger{0}, pdf::CosInteger{0},
                                                                   pdf::CosInteger{595}, pdf::CosInteger{842}}));
    page.set("Resources", resources);
    page.set("Contents", contentRef);

    // Called last, once all dictionaries are filled.
    const pdf::Bytes pdf = writer.build(catalogRef);
    writeFile(args[2], pdf);
    std::cout << "font: " << font.postScriptName() << "\n";
    std::cout << "glyphs used: " << font.usage().size() << "\n";
    std::cout << "bytes: " << pdf.size() << "\n";
    return 0;
}

}  // namespace pdfprobe
