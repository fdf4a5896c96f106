#pragma once
// Decoded page content streams of a real PDF file, extracted with qpdf (installed by
// scripts/setup.sh) until the document loader can read them itself. qpdf rewrites
// the file in its QDF form, where every content stream is uncompressed, labelled
// "%% Contents for page N" and followed by an indirect /Length object.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "pdf_objects/bytes.h"

namespace pdftest {

struct PageContent {
    int page = 0;
    pdf::Bytes bytes;
};

// Every content stream of every page, in page order (a page whose /Contents is an
// array gives several entries). Empty when qpdf is missing or fails.
inline std::vector<PageContent> qdfPageContents(const std::string& pdfPath) {
    std::vector<PageContent> out;
    const auto qdf = std::filesystem::temp_directory_path() /
                     ("quorvel-qdf-" + std::to_string(::getpid()) + "-" +
                      std::filesystem::path(pdfPath).filename().string());
    const std::string command = "qpdf --qdf --object-streams=disable --normalize-content=n --decode-level=generalized '" +
                                pdfPath + "' '" + qdf.string() + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    // qpdf exits with 3 when it only warned.
    if (status == -1 || !WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3)) return out;
    std::ifstream in(qdf, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(qdf);
    const std::string_view text(file);
    const std::string_view marker = "%% Contents for page ";
    for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
        PageContent content;
        content.page = std::atoi(file.c_str() + at + marker.size());
        // "/Length L 0 R" inside the stream dictionary, then "stream\n".
        const std::size_t length = text.find("/Length ", at);
        const std::size_t stream = text.find("\nstream\n", at);
        if (length == std::string_view::npos || stream == std::string_view::npos || length > stream) return {};
        const long lengthObject = std::atol(file.c_str() + length + 8);
        std::string lengthHeader = "\n";
        lengthHeader += std::to_string(lengthObject);
        lengthHeader += " 0 obj\n";
        const std::size_t lengthAt = text.find(lengthHeader, stream);
        if (lengthAt == std::string_view::npos) return {};
        const std::size_t size = std::strtoull(file.c_str() + lengthAt + lengthHeader.size(), nullptr, 10);
        const std::size_t start = stream + 8;
        if (start + size > text.size()) return {};
        content.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(start),
                             file.begin() + static_cast<std::ptrdiff_t>(start + size));
        out.push_back(std::move(content));
        at = start + size;
    }
    return out;
}

}  // namespace pdftest
