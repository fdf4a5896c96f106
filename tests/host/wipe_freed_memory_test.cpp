// The program's memory after a private document was shown and closed: a document
// drawn and its text read through the viewer's rendering session, from secret memory,
// leaves neither its text (in any of the encodings the libraries keep it in) nor its
// decoded content stream in memory that a dump takes, nor, once the rendering
// library's freed memory is wiped, in any memory of the program that can be read.
// The fixture's words are put together in secret memory only, whose buffers the
// count leaves out, so the test's own copies are never counted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/core/rendering_library_memory.h"
#include "app/core/secret_bytes.h"
#include "app/vault/vault_repository.h"
#include "app/viewer/pdf_render_session.h"

namespace quorvel {
namespace {

// Written backwards here, so that the program's own read-only data never holds them.
constexpr char kLineBackwards[] = "etron agedob al ed eteis y atnerauc orifaz aidotsuC";
constexpr char kDrawingBackwards[] = "f er 57.22 5.041 57.116 52.38 gr 214.0 172.0 731.0";

SecretBytes forwards(QByteArrayView backwards) {
    SecretBytes out(static_cast<std::size_t>(backwards.size()));
    for (qsizetype index = 0; index < backwards.size(); ++index) {
        out.data()[static_cast<std::size_t>(backwards.size() - 1 - index)] = static_cast<std::uint8_t>(backwards[index]);
    }
    return out;
}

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
// compressed: only a decoding shows the drawing. `packedStream` receives the
// stream's compressed bytes, which only the file holds.
SecretBytes compressedPdf(QByteArrayView line, QByteArrayView drawing, SecretBytes* packedStream = nullptr) {
    const SecretBytes content = joined({"BT /F1 18 Tf 72 720 Td (", line, ") Tj ET q ", drawing, " Q"});
    uLongf packedSize = compressBound(static_cast<uLong>(content.size()));
    SecretBytes packed(packedSize);
    EXPECT_EQ(compress2(packed.data(), &packedSize, content.data(), static_cast<uLong>(content.size()), 9), Z_OK);
    packed.truncate(packedSize);
    if (packedStream) *packedStream = SecretBytes::copyOf(packed.view());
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

// Which memory a count reads: what a core dump takes (private writable maps not
// marked to be left out of dumps), or every readable map, left out of dumps or not.
enum class Reach { dumped, readable };

// How often each marker is in the program's memory, page runs that are in memory or
// swapped only (as /proc/self/pagemap tells). The markers' own buffers and the
// buffer the scan reads through are not counted. A map of a terabyte or more is
// the sanitizer's shadow of memory: it holds flags, not data, and is not read.
std::vector<int> countInMemory(const std::vector<const SecretBytes*>& markers, Reach reach) {
    struct Map {
        std::uintptr_t from = 0;
        std::uintptr_t to = 0;
        bool readable = false;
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
            maps.push_back({from, to, permissions[0] == 'r', permissions[0] == 'r' && permissions[1] == 'w', true});
        } else if (line.rfind("VmFlags:", 0) == 0 && !maps.empty()) {
            maps.back().dumped = line.find(" dd") == std::string::npos;
        }
    }
    std::size_t longest = 0;
    for (const SecretBytes* marker : markers) longest = std::max(longest, marker->size());
    constexpr std::size_t kChunk = 1 << 20;
    constexpr std::uintptr_t kShadowSize = std::uintptr_t{1} << 40;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    SecretBytes buffer(kChunk + longest);
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> own = {
        {reinterpret_cast<std::uintptr_t>(buffer.data()), reinterpret_cast<std::uintptr_t>(buffer.data()) + buffer.size()}};
    for (const SecretBytes* marker : markers) {
        own.emplace_back(reinterpret_cast<std::uintptr_t>(marker->data()),
                         reinterpret_cast<std::uintptr_t>(marker->data()) + marker->size());
    }
    const auto counted = [&own](std::uintptr_t address) {
        for (const auto& [from, to] : own) {
            if (address >= from && address < to) return false;
        }
        return true;
    };
    std::vector<int> counts(markers.size());
    const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(memory, 0);
    EXPECT_GE(pagemap, 0);
    const auto present = [&](std::uintptr_t address) {
        std::uint64_t entry = 0;
        const off_t at = static_cast<off_t>(address / page * sizeof entry);
        return ::pread(pagemap, &entry, sizeof entry, at) == static_cast<ssize_t>(sizeof entry) && (entry >> 62) != 0;
    };
    for (const Map& map : maps) {
        if (reach == Reach::dumped && (!map.writable || !map.dumped)) continue;
        if (!map.readable || map.to - map.from >= kShadowSize) continue;
        std::uintptr_t at = map.from;
        while (at < map.to) {
            // One run of pages in memory, read in chunks that overlap by a marker's
            // length, so one across a boundary is found once.
            while (at < map.to && !present(at)) at += page;
            std::uintptr_t end = at;
            while (end < map.to && present(end)) end += page;
            for (std::uintptr_t chunk = at; chunk < end; chunk += kChunk) {
                const std::size_t wanted = std::min<std::size_t>(kChunk + longest - 1, end - chunk);
                const ssize_t read = ::pread(memory, buffer.data(), wanted, static_cast<off_t>(chunk));
                if (read <= 0) break;
                const std::size_t ownEnd = std::min<std::size_t>(static_cast<std::size_t>(read), kChunk);
                for (std::size_t index = 0; index < markers.size(); ++index) {
                    const SecretBytes& marker = *markers[index];
                    const std::uint8_t* from = buffer.data();
                    const std::uint8_t* last = buffer.data() + read;
                    while (const void* found = ::memmem(from, static_cast<std::size_t>(last - from), marker.data(),
                                                        marker.size())) {
                        const auto* hit = static_cast<const std::uint8_t*>(found);
                        const auto offset = static_cast<std::size_t>(hit - buffer.data());
                        if (offset < ownEnd && counted(chunk + offset)) ++counts[index];
                        from = hit + 1;
                    }
                }
            }
            at = end;
        }
    }
    ::close(pagemap);
    ::close(memory);
    return counts;
}

std::vector<int> countInDumpedMemory(const std::vector<const SecretBytes*>& markers) {
    return countInMemory(markers, Reach::dumped);
}

TEST(WipeFreedMemory, ADocumentShownAndClosedLeavesNothingOfItInDumpedMemory) {
    const SecretBytes text = forwards(kLineBackwards);
    const SecretBytes text16 = widened(text.view(), 2);
    const SecretBytes text32 = widened(text.view(), 4);
    const SecretBytes drawing = forwards(kDrawingBackwards);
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
        SecretBytes document = compressedPdf(text.view(), drawing.view());
        {
            PdfRenderSession session(PdfDocumentSource::borrowedBytes(reinterpret_cast<const char*>(document.data()),
                                                                      static_cast<qsizetype>(document.size()),
                                                                      QStringLiteral("vault-1")));
            ASSERT_EQ(session.pageCount(), 1);
            const QImage page = session.render(0, 1.5);
            ASSERT_FALSE(page.isNull());
            const PdfTextRange all = session.allText(0);
            ASSERT_EQ(all.text.trimmed(), QString::fromLatin1(text.view()));
        }
        document.wipe();
    }
    const std::vector<int> counts = countInDumpedMemory(markers);
    for (std::size_t index = 0; index < markers.size(); ++index) {
        EXPECT_EQ(counts[index], 0) << names[index];
    }
}

PdfDocumentSource privateSource(const SecretBytes& document, const QString& name) {
    return PdfDocumentSource::borrowedBytes(reinterpret_cast<const char*>(document.data()),
                                            static_cast<qsizetype>(document.size()), name);
}

// What the rendering library held of a private document, freed when it closed, is
// wiped in place: no readable memory of the program (pages left out of dumps too)
// holds its text, its decoded content stream or its file's bytes any more, while
// another document stays open in the same library and shows exactly what it showed.
TEST(WipeFreedMemory, TheRenderingLibrarysFreedMemoryIsWipedWhileAnotherDocumentStaysOpen) {
    const SecretBytes text = forwards(kLineBackwards);
    const SecretBytes text16 = widened(text.view(), 2);
    const SecretBytes text32 = widened(text.view(), 4);
    const SecretBytes drawing = forwards(kDrawingBackwards);
    SecretBytes packed;
    SecretBytes document = compressedPdf(text.view(), drawing.view(), &packed);
    const std::vector<const SecretBytes*> markers = {&text, &text16, &text32, &drawing, &packed};
    const char* names[] = {"text", "text in UTF-16", "text in UTF-32", "decoded content stream", "the file's bytes"};

    // A document of the library, open before and after.
    const SecretBytes otherDocument = compressedPdf("Informe trimestral de la cooperativa del valle",
                                                    "0.9 0.5 0.1 rg 100 100 200 50 re f");
    PdfRenderSession other(privateSource(otherDocument, QStringLiteral("library-1")));
    const QImage otherPage = other.render(0, 1.5);
    const QString otherText = other.allText(0).text;
    ASSERT_FALSE(otherPage.isNull());
    ASSERT_FALSE(otherText.isEmpty());

    {
        PdfRenderSession session(privateSource(document, QStringLiteral("vault-1")));
        ASSERT_EQ(session.pageCount(), 1);
        ASSERT_FALSE(session.render(0, 1.5).isNull());
        ASSERT_EQ(session.allText(0).text.trimmed(), QString::fromLatin1(text.view()));
        session.setSearchText(QStringLiteral("zafiro"));
        ASSERT_EQ(session.searchPage(0).size(), 1);
        // Still open: the library holds it, in memory a dump leaves out.
        const std::vector<int> open = countInMemory(markers, Reach::readable);
        EXPECT_GT(open[0] + open[1] + open[2], 0) << "the memory read does not find the open document's text";
    }
    document.wipe();

    const RenderingLibraryWipe wipe = wipeRenderingLibraryFreedMemory();
    EXPECT_GE(wipe.partitions, 1);
    EXPECT_EQ(wipe.leftAlone, 0);
    const std::vector<int> counts = countInMemory(markers, Reach::readable);
    for (std::size_t index = 0; index < markers.size(); ++index) {
        EXPECT_EQ(counts[index], 0) << names[index];
    }

    // The library's blocks in use were left as they were.
    EXPECT_EQ(other.render(0, 1.5), otherPage);
    EXPECT_EQ(other.allText(0).text, otherText);
    PdfRenderSession again(privateSource(otherDocument, QStringLiteral("library-2")));
    EXPECT_EQ(again.render(0, 1.5), otherPage);
    EXPECT_EQ(again.allText(0).text, otherText);
}

// The Vault's lock: a viewer that its listeners close on the lock lets go of the
// document, and by the time the lock returns nothing of it is readable any more.
TEST(WipeFreedMemory, TheVaultsLockWipesWhatTheRenderingLibraryFreedOfItsDocuments) {
    const SecretBytes text = forwards(kLineBackwards);
    const SecretBytes text16 = widened(text.view(), 2);
    const SecretBytes drawing = forwards(kDrawingBackwards);
    SecretBytes packed;
    SecretBytes document = compressedPdf(text.view(), drawing.view(), &packed);
    const std::vector<const SecretBytes*> markers = {&text, &text16, &drawing, &packed};
    const char* names[] = {"text", "text in UTF-16", "decoded content stream", "the file's bytes"};
    const SecretBytes otherDocument = compressedPdf("Informe trimestral de la cooperativa del valle",
                                                    "0.9 0.5 0.1 rg 100 100 200 50 re f");
    PdfRenderSession other(privateSource(otherDocument, QStringLiteral("library-1")));
    ASSERT_FALSE(other.render(0, 1.0).isNull());

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    VaultRepository vault(folder.filePath(QStringLiteral("vault")));
    auto shown = std::make_unique<PdfRenderSession>(privateSource(document, QStringLiteral("vault-2")));
    ASSERT_FALSE(shown->render(0, 1.5).isNull());
    ASSERT_EQ(shown->allText(0).text.trimmed(), QString::fromLatin1(text.view()));
    const int listener = vault.addListener([&shown, &document] {
        shown.reset();
        document.wipe();
    });
    vault.lock();
    vault.removeListener(listener);
    ASSERT_FALSE(shown);
    const std::vector<int> counts = countInMemory(markers, Reach::readable);
    for (std::size_t index = 0; index < markers.size(); ++index) {
        EXPECT_EQ(counts[index], 0) << names[index];
    }
}

// Wipes while other threads open, draw and read documents (the library serialises
// their calls, not the wipe's): every thread reads exactly what it read alone, and
// every partition is recognised each time.
TEST(WipeFreedMemory, WipesWhileOtherThreadsDrawLeaveTheirDocumentsAsTheyWere) {
    const SecretBytes text = forwards(kLineBackwards);
    const SecretBytes drawing = forwards(kDrawingBackwards);
    const SecretBytes documents[] = {compressedPdf(text.view(), drawing.view()),
                                     compressedPdf("Informe trimestral de la cooperativa del valle",
                                                   "0.9 0.5 0.1 rg 100 100 200 50 re f")};
    QImage pages[2];
    QString texts[2];
    for (int index = 0; index < 2; ++index) {
        PdfRenderSession session(privateSource(documents[index], QStringLiteral("alone-%1").arg(index)));
        pages[index] = session.render(0, 1.0);
        texts[index] = session.allText(0).text;
        ASSERT_FALSE(pages[index].isNull());
    }

    constexpr int kRounds = 40;
    std::atomic<int> finished{0};
    std::atomic<int> differing{0};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 3; ++reader) {
        readers.emplace_back([&, reader] {
            for (int round = 0; round < kRounds; ++round) {
                const int index = (reader + round) % 2;
                PdfRenderSession session(
                    privateSource(documents[index], QStringLiteral("reader-%1-%2").arg(reader).arg(round)));
                if (session.render(0, 1.0) != pages[index]) ++differing;
                if (session.allText(0).text != texts[index]) ++differing;
            }
            ++finished;
        });
    }
    int wipes = 0;
    int leftAlone = 0;
    while (finished.load() < 3) {
        const RenderingLibraryWipe wipe = wipeRenderingLibraryFreedMemory();
        leftAlone += wipe.leftAlone;
        if (wipe.partitions > 0) ++wipes;
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(differing.load(), 0);
    EXPECT_EQ(leftAlone, 0);
    EXPECT_GT(wipes, 0);
}

}  // namespace
}  // namespace quorvel
