/*
 * Builds a complete PDF file in memory from objects that tests register, with a classic
 * cross-reference table. add hands out the object numbers, and write then supplies the content
 * stream, the page, the page tree and the catalog before it serializes the whole map. Offsets are
 * noted while the objects are written and become the table at the end. save puts the resulting
 * bytes on disk for the outside tools.
 */
#pragma once
// Writes a one-page PDF around objects a test made, so that the peers (pdffonts,
// pdftotext, qpdf) can judge the fonts the system writes. Objects 1 to 3 are the
// catalog, the page tree and the page; the test adds its own from 4 on.

#include <fstream>
#include <map>
#include <string>

#include "pdf_objects/objects.h"
#include "pdf_objects/serializer.h"

namespace pdf::test {

class OnePagePdf {
public:
    CosReference add(const CosObject& object) {
        CosReference reference{next_++, 0};
        objects_[reference.objectNumber] = object;
        return reference;
    }

    // The page shows content with the given /Font resources.
    Bytes write(const CosDictionary& fonts, const std::string& content) {
        CosDictionary contentDict;
        contentDict.set("Length", CosInteger{static_cast<std::int64_t>(content.size())});
        // The content stream goes through add and so takes the next free number. Objects of the
        // test must be added before write to be in the file.
        CosReference contents = add(CosStream(contentDict, SharedBytes(bytesOf(content))));

        CosDictionary catalog;
        catalog.set("Type", CosName("Catalog"));
        catalog.set("Pages", CosObject(CosReference{2, 0}));
        objects_[1] = catalog;
        CosDictionary pages;
        pages.set("Type", CosName("Pages"));
        pages.set("Kids", CosArray(std::vector<CosObject>{CosObject(CosReference{3, 0})}));
        pages.set("Count", CosInteger{1});
        objects_[2] = pages;
        CosDictionary resources;
        resources.set("Font", fonts);
        CosDictionary page;
        page.set("Type", CosName("Page"));
        page.set("Parent", CosObject(CosReference{2, 0}));
        page.set("MediaBox", CosArray(std::vector<CosObject>{CosInteger{0}, CosInteger{0}, CosInteger{612},
                                                              CosInteger{792}}));
        page.set("Resources", resources);
        page.set("Contents", CosObject(contents));
        objects_[3] = page;

        Bytes out = bytesOf("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
        CosSerializer serializer(out, false);
        std::map<std::int64_t, std::size_t> offsets;
        for (const auto& [number, object] : objects_) {
            // Taken before the object is written, so it points at the first byte of the object's
            // header. The file header is 15 bytes long, which puts object 1 at offset 15.
            offsets[number] = out.size();
            serializer.writeIndirectObject(CosIndirectObject{number, 0, object});
        }
        std::size_t xref = out.size();
        std::string table = "xref\n0 " + std::to_string(next_) + "\n0000000000 65535 f \n";
        // Numbers 1 to next_ - 1 must all have an object, or at() throws. That holds because add
        // stores an object for each number it gives out and write fills 1 to 3.
        for (std::int64_t n = 1; n < next_; ++n) {
            char line[32];
            // An entry must be exactly 20 bytes, which is why a space stands before the newline;
            // readers find entries by multiplying.
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets.at(n));
            table += line;
        }
        table += "trailer\n<< /Size " + std::to_string(next_) + " /Root 1 0 R >>\nstartxref\n" +
                 std::to_string(xref) + "\n%%EOF\n";
        out.insert(out.end(), table.begin(), table.end());
        return out;
    }

    static void save(const Bytes& bytes, const std::string& path) {
        // Binary mode prevents newline translation, which on Windows would shift the bytes away
        // from the offsets in the table.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }

private:
    std::int64_t next_ = 4;
    std::map<std::int64_t, CosObject> objects_;
};

}  // namespace pdf::test
