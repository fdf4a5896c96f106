// The program's memory after a private document was shown and closed, as a core dump
// would hold it: a document drawn and its text read through the viewer's rendering
// session, from secret memory, leaves neither its text (in any of the encodings the
// libraries keep it in) nor its decoded content stream in memory that a dump takes.
// The fixture's words are put together in secret memory only, which dumps leave out,
// so the test's own copies are never counted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>
#include <QImage>
#include <QString>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/secret_bytes.h"
#include "app/viewer/pdf_render_session.h"

namespace quorvel {
namespace {

constexpr char kLine[] = "Custodia zafiro cuarenta y siete de la bodega norte";
constexpr char kDrawing[] = "0.137 0.271 0.412 rg 83.25 611.75 140.5 22.75 re f";

SecretBytes joined(std::initializer_list<QByteArrayView> parts) {
    std::size_t size = 0;
    for (QByteArrayView part : parts) size += static_cast<std::size_t>(part.size());
    SecretBytes out = SecretBytes::uninitialized(size);
    std::size_t at = 0;
    for (QByteArrayView part : parts) {
        std::memcpy(out.data() + at, part.data(), static_cast<std::size_t>(part.size()));
        at += static_cast<std::size_t>(part.size());
    }
    return out;
}

// The line in 16 or 32 bits per character, little-endian (the text engines' forms).
SecretBytes widened(QByteArrayView ascii, std::size_t width) {
    SecretBytes out(static_cast<std::size_t>(ascii.size()) * width);
    for (qsizetype index = 0; index < ascii.size(); ++index) {
        out.data()[static_cast<std::size_t>(index) * width] = static_cast<std::uint8_t>(ascii[index]);
    }
    return out;
}

// A one-page PDF that shows the line and then fills a rectangle, its content stream
// compressed: only a decoding shows the drawing.
SecretBytes compressedPdf() {
    const SecretBytes content = joined({"BT /F1 18 Tf 72 720 Td (", kLine, ") Tj ET q ", kDrawing, " Q"});
    uLongf packedSize = compressBound(static_cast<uLong>(content.size()));
    SecretBytes packed(packedSize);
    EXPECT_EQ(compress2(packed.data(), &packedSize, content.data(), static_cast<uLong>(content.size()), 9), Z_OK);
    packed.truncate(packedSize);
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents 5 0 R >>",
    };
    std::string head = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t index = 0; index < objects.size(); ++index) {
        offsets.push_back(head.size());
        head += std::to_string(index + 1) + " 0 obj\n" + objects[index] + "\nendobj\n";
    }
    offsets.push_back(head.size());
    head += "5 0 obj\n<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n";
    std::string tail = "\nendstream\nendobj\n";
    const std::size_t xref = head.size() + packed.size() + tail.size();
    tail += "xref\n0 6\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char entry[21];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        tail += entry;
    }
    tail += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return joined({QByteArrayView(head.data(), static_cast<qsizetype>(head.size())), packed.view(),
                   QByteArrayView(tail.data(), static_cast<qsizetype>(tail.size()))});
}

// How often each marker is in the memory a core dump takes: private writable maps
// not marked to be left out of dumps. Read through a secret buffer (itself left out).
std::vector<int> countInDumpedMemory(const std::vector<const SecretBytes*>& markers) {
    struct Map {
        std::uintptr_t from = 0;
        std::uintptr_t to = 0;
        bool writable = false;
        bool dumped = true;
    };
    std::vector<Map> maps;
    std::ifstream smaps("/proc/self/smaps");
    for (std::string line; std::getline(smaps, line);) {
        unsigned long from = 0;
        unsigned long to = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, permissions) == 3 && line.find(' ') > line.find('-')) {
            maps.push_back({from, to, permissions[0] == 'r' && permissions[1] == 'w', true});
        } else if (line.rfind("VmFlags:", 0) == 0 && !maps.empty()) {
            maps.back().dumped = line.find(" dd") == std::string::npos;
        }
    }
    std::size_t longest = 0;
    for (const SecretBytes* marker : markers) longest = std::max(longest, marker->size());
    constexpr std::size_t kChunk = 1 << 20;
    SecretBytes buffer(kChunk + longest);
    std::vector<int> counts(markers.size());
    const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(memory, 0);
    for (const Map& map : maps) {
        if (!map.writable || !map.dumped) continue;
        // Chunks overlap by a marker's length, so one across a boundary is found once.
        for (std::uintptr_t at = map.from; at < map.to; at += kChunk) {
            const std::size_t wanted = std::min<std::size_t>(kChunk + longest - 1, map.to - at);
            const ssize_t read = ::pread(memory, buffer.data(), wanted, static_cast<off_t>(at));
            if (read <= 0) break;
            const std::size_t ownEnd = std::min<std::size_t>(static_cast<std::size_t>(read), kChunk);
            for (std::size_t index = 0; index < markers.size(); ++index) {
                const SecretBytes& marker = *markers[index];
                const std::uint8_t* from = buffer.data();
                const std::uint8_t* end = buffer.data() + read;
                while (const void* found =
                           ::memmem(from, static_cast<std::size_t>(end - from), marker.data(), marker.size())) {
                    const auto* hit = static_cast<const std::uint8_t*>(found);
                    if (static_cast<std::size_t>(hit - buffer.data()) < ownEnd) ++counts[index];
                    from = hit + 1;
                }
            }
        }
    }
    ::close(memory);
    return counts;
}

TEST(WipeFreedMemory, ADocumentShownAndClosedLeavesNothingOfItInDumpedMemory) {
    const SecretBytes text = SecretBytes::copyOf(kLine);
    const SecretBytes text16 = widened(kLine, 2);
    const SecretBytes text32 = widened(kLine, 4);
    const SecretBytes drawing = SecretBytes::copyOf(kDrawing);
    const std::vector<const SecretBytes*> markers = {&text, &text16, &text32, &drawing};
    const char* names[] = {"text", "text in UTF-16", "text in UTF-32", "decoded content stream"};

    // The scan finds a copy in ordinary memory.
    {
        auto* copy = new std::string(text.view().data(), text.size());
        EXPECT_EQ(countInDumpedMemory(markers)[0], 1);
        explicit_bzero(copy->data(), copy->size());
        delete copy;
    }

    {
        SecretBytes document = compressedPdf();
        {
            PdfRenderSession session(PdfDocumentSource::borrowedBytes(reinterpret_cast<const char*>(document.data()),
                                                                      static_cast<qsizetype>(document.size()),
                                                                      QStringLiteral("vault-1")));
            ASSERT_EQ(session.pageCount(), 1);
            const QImage page = session.render(0, 1.5);
            ASSERT_FALSE(page.isNull());
            const PdfTextRange all = session.allText(0);
            ASSERT_EQ(all.text.trimmed(), QString::fromLatin1(kLine));
        }
        document.wipe();
    }
    const std::vector<int> counts = countInDumpedMemory(markers);
    for (std::size_t index = 0; index < markers.size(); ++index) {
        EXPECT_EQ(counts[index], 0) << names[index];
    }
}

}  // namespace
}  // namespace quorvel
