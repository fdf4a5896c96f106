#pragma once
// Small PDF files for tests, written from readable object texts; offsets, the
// cross-reference table and startxref are computed here, so a test damages a
// file with a one-line edit of its text.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pdf_objects/bytes.h"

namespace testpdf {

struct Object {
    std::int64_t number;
    std::string body;  // what stands between "N 0 obj" and "endobj"
    std::int64_t generation = 0;
};

struct Built {
    std::string text;
    std::map<std::int64_t, std::int64_t> offsets;  // object number -> offset of its header
    std::int64_t xrefOffset = 0;
};

// A classic file: header, objects, an xref table covering 0..max, the trailer.
inline Built classic(const std::vector<Object>& objects, const std::string& trailerEntries,
                     const std::string& prefix = "") {
    Built b;
    b.text = prefix + "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    const std::size_t header = prefix.size();
    std::int64_t maxNumber = 0;
    for (const Object& o : objects) {
        b.offsets[o.number] = static_cast<std::int64_t>(b.text.size() - header);
        b.text += std::to_string(o.number) + " " + std::to_string(o.generation) + " obj\n" + o.body + "\nendobj\n";
        maxNumber = std::max(maxNumber, o.number);
    }
    b.xrefOffset = static_cast<std::int64_t>(b.text.size() - header);
    b.text += "xref\n0 " + std::to_string(maxNumber + 1) + "\n0000000000 65535 f \n";
    for (std::int64_t n = 1; n <= maxNumber; ++n) {
        char line[32];
        auto it = b.offsets.find(n);
        if (it == b.offsets.end()) {
            std::snprintf(line, sizeof line, "%010d %05d f \n", 0, 0);
        } else {
            std::int64_t gen = 0;
            for (const Object& o : objects)
                if (o.number == n) gen = o.generation;
            std::snprintf(line, sizeof line, "%010lld %05lld n \n", static_cast<long long>(it->second),
                          static_cast<long long>(gen));
        }
        b.text += line;
    }
    b.text += "trailer\n<< /Size " + std::to_string(maxNumber + 1) + " " + trailerEntries + " >>\nstartxref\n" +
              std::to_string(b.xrefOffset) + "\n%%EOF\n";
    return b;
}

inline pdf::Bytes bytes(const std::string& text) {
    return pdf::Bytes(text.begin(), text.end());
}

// The usual catalog and an empty page tree.
inline std::vector<Object> minimalObjects() {
    return {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}};
}

}  // namespace testpdf
