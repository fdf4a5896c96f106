#pragma once
// Small PDF files for tests, written from readable object texts; offsets, the
// cross-reference table and startxref are computed here, so a test damages a
// file with a one-line edit of its text.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pdf_objects/bytes.h"
#include "pdf_objects/document.h"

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
    std::map<std::int64_t, std::int64_t> generations;
    for (const Object& o : objects) {
        generations[o.number] = o.generation;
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
            std::snprintf(line, sizeof line, "%010lld %05lld n \n", static_cast<long long>(it->second),
                          static_cast<long long>(generations[n]));
        }
        b.text += line;
    }
    b.text += "trailer\n<< /Size " + std::to_string(maxNumber + 1) + " " + trailerEntries + " >>\nstartxref\n" +
              std::to_string(b.xrefOffset) + "\n%%EOF\n";
    return b;
}

// A file whose only cross-reference section is an uncompressed stream (/W [1 4 2])
// numbered one above the highest object; trailerEntries go into its dictionary.
inline Built withXrefStream(const std::vector<Object>& objects, const std::string& trailerEntries) {
    Built b;
    b.text = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::int64_t maxNumber = 0;
    std::map<std::int64_t, std::int64_t> generations;
    for (const Object& o : objects) {
        generations[o.number] = o.generation;
        b.offsets[o.number] = static_cast<std::int64_t>(b.text.size());
        b.text += std::to_string(o.number) + " " + std::to_string(o.generation) + " obj\n" + o.body + "\nendobj\n";
        maxNumber = std::max(maxNumber, o.number);
    }
    const std::int64_t self = maxNumber + 1;
    b.xrefOffset = static_cast<std::int64_t>(b.text.size());
    b.offsets[self] = b.xrefOffset;
    std::string rows;
    auto row = [&rows](int type, std::int64_t second, std::int64_t third) {
        rows += static_cast<char>(type);
        for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((second >> shift) & 0xFF);
        rows += static_cast<char>((third >> 8) & 0xFF);
        rows += static_cast<char>(third & 0xFF);
    };
    row(0, 0, 65535);
    for (std::int64_t n = 1; n <= self; ++n) {
        auto it = b.offsets.find(n);
        if (it == b.offsets.end())
            row(0, 0, 0);
        else
            row(1, it->second, generations[n]);
    }
    b.text += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(self + 1) + " /W [1 4 2] " +
              trailerEntries + " /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
              "\nendstream\nendobj\nstartxref\n" + std::to_string(b.xrefOffset) + "\n%%EOF\n";
    return b;
}

inline pdf::Bytes bytes(const std::string& text) {
    return pdf::Bytes(text.begin(), text.end());
}

inline std::unique_ptr<pdf::CosDocument> open(const std::string& text) {
    return pdf::CosDocument::_open(bytes(text));
}

// The data in the zlib format, as a FlateDecode stream holds it.
inline std::string deflate(const std::string& data) {
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size());
    out.resize(size);
    return out;
}

// A stream object's text: its dictionary entries with the right /Length, then the data.
inline std::string stream(const std::string& entries, const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " " + entries + " >>\nstream\n" + data + "\nendstream";
}

// The usual catalog and an empty page tree.
inline std::vector<Object> minimalObjects() {
    return {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}};
}

}  // namespace testpdf
