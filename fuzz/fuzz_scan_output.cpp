// A scan process's standard output over arbitrary bytes: the frame reader and the PDF
// made of the frames. Every failure is a scan failure with a code; frames stay inside
// the output; a PDF that comes out holds at most the page limit's worth of pages.

#include <cstdint>
#include <cstdlib>

#include "app/scanning/windows_wia_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView output(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const std::vector<QByteArrayView> frames = quorvel::WindowsWiaScanner::_readFrames(output);
        if (frames.empty() || frames.size() > std::size_t(quorvel::WindowsWiaScanner::kMaxPages)) std::abort();
        for (const QByteArrayView frame : frames)
            if (frame.empty() || frame.data() < output.data() ||
                frame.data() + frame.size() > output.data() + output.size())
                std::abort();
        const QByteArray pdf = quorvel::WindowsWiaScanner::_imagesToPdfBytes(frames);
        if (!pdf.startsWith("%PDF-") || pdf.size() > quorvel::WindowsWiaScanner::kMaxPdfBytes) std::abort();
    } catch (const quorvel::WindowsWiaScanException& failure) {
        if (failure.code().isEmpty()) std::abort();
    }
    return 0;
}
