#pragma once
// The rules two processes of the host program share when a later start hands its PDF
// paths to the running instance, in plain C++ so the desktop host and the Windows host
// apply them byte for byte alike: the instance name, which paths a start forwards, the
// payload's shape and limits (a message is taken whole or refused whole) and the size
// limits of the queue that waits for the application.
//
// Payload: UTF-16LE text of every path followed by one NUL unit, and one more NUL unit.
// An empty list is a single NUL (2 bytes).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::host::forwarding {

inline constexpr std::uint32_t kForwardTag = 0x50444651;
inline constexpr std::size_t kMaximumForwardedPaths = 32;
inline constexpr std::size_t kMaximumPayloadBytes = 65536;
inline constexpr std::size_t kMaximumPendingPaths = 128;
inline constexpr std::size_t kMaximumPendingBytes = 262144;
// A path buffer holds 32,768 units, one of them the terminating NUL.
inline constexpr std::size_t kMaximumPathUnits = 32767;
inline constexpr std::u16string_view kInstanceNamePrefix = u"PDFQUORVEL.Reader.B68153E8.";

// What one message carries at most. The Windows message's copy-data payload is bounded
// at 65,536 bytes; the desktop host's local socket carries any length, so its bound is
// what the waiting queue holds (262,144 bytes): long paths are not dropped for want of
// room in a message, and a hostile sender still cannot send more than the queue takes.
struct ForwardLimits {
    std::size_t paths = kMaximumForwardedPaths;
    std::size_t payloadBytes = kMaximumPayloadBytes;
};
inline constexpr ForwardLimits kMessageLimits{kMaximumForwardedPaths, kMaximumPayloadBytes};
inline constexpr ForwardLimits kSocketLimits{kMaximumForwardedPaths, kMaximumPendingBytes};

char16_t lowerAscii(char16_t unit);
bool equalIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

// FNV-1a (64-bit) over the UTF-16 units of the executable's path, each lower-cased, so
// one installed copy gets one name however its path is written.
std::uint64_t instanceHash(std::u16string_view imagePath);
// The prefix followed by the hash in decimal.
std::u16string instanceName(std::u16string_view imagePath);

// The checks of a path argument that need no file system: not empty, at most 32,767
// units, no NUL.
bool isPathArgument(std::u16string_view argument);
// A path argument whose name ends in ".pdf" in any letter case.
bool hasPdfName(std::u16string_view argument);
// Both: the Windows host's rule for the arguments it forwards.
bool isPdfPathArgument(std::u16string_view argument);

// 2 × (1 + Σ(length + 1)): the payload size of paths with these lengths.
template <class Paths>
std::size_t encodedBytes(const Paths& paths) {
    std::size_t units = 1;
    for (const auto& path : paths) units += static_cast<std::size_t>(path.size()) + 1;
    return 2 * units;
}

// Whether the waiting queue may take `added` on top of `queued`: at most 128 paths and
// 262,144 bytes in the payload encoding together. All or nothing.
template <class Paths>
bool pendingQueueAccepts(const Paths& queued, const Paths& added) {
    if (static_cast<std::size_t>(queued.size()) + static_cast<std::size_t>(added.size()) > kMaximumPendingPaths) {
        return false;
    }
    return encodedBytes(queued) + encodedBytes(added) - 2 <= kMaximumPendingBytes;
}

// Turns an argument into the full path the host hands over, or "" when it hands over
// none for it (the Windows host: an existing ".pdf" file; the desktop host: any path,
// which the running program opens or refuses on screen).
using Normalize = std::function<std::u16string(std::u16string_view argument)>;

// Whether two paths that differ only in letter case name one file: they do on Windows;
// on Linux they are two files.
enum class NameCase { ignored, significant };

// Normalised paths in order within the limits of one message (at most 32 and a payload
// of at most 65,536 bytes for a Windows message); duplicates skipped, by the file
// system's rule for case.
class ForwardPathList {
public:
    enum class Outcome { added, skipped, stopped };
    explicit ForwardPathList(NameCase nameCase = NameCase::ignored, ForwardLimits limits = kMessageLimits)
        : nameCase_(nameCase), limits_(limits) {}
    Outcome offer(std::u16string normalized);
    const std::vector<std::u16string>& paths() const { return paths_; }
    std::vector<std::u16string> take() { return std::move(paths_); }

private:
    NameCase nameCase_;
    ForwardLimits limits_;
    std::vector<std::u16string> paths_;
    std::size_t units_ = 1;  // the final NUL
};

// The paths a start forwards from its arguments (without the program): arguments that
// do not normalise are dropped; the first one past a limit ends the list.
std::vector<std::u16string> collectPdfPaths(const std::vector<std::u16string>& arguments, const Normalize& normalize,
                                            NameCase nameCase = NameCase::ignored,
                                            ForwardLimits limits = kMessageLimits);

// A start's list and what did not fit in it: the normalised paths of the arguments from
// the one that ended the list on, each once and none already in the list, so that the
// start can name them instead of dropping them unseen.
struct CollectedPaths {
    std::vector<std::u16string> paths;
    std::vector<std::u16string> leftOut;
};
CollectedPaths collectPdfPathsAndLeftOut(const std::vector<std::u16string>& arguments, const Normalize& normalize,
                                         NameCase nameCase = NameCase::ignored, ForwardLimits limits = kMessageLimits);

// The payload of `paths`, as UTF-16LE bytes.
std::vector<std::uint8_t> encodePayload(const std::vector<std::u16string>& paths);

// The texts of a payload: an even size from 2 to the limits' bytes (65,536 for a Windows
// message), zero to 32 non-empty NUL-terminated texts and exactly one more NUL at the
// end. None when anything differs.
std::optional<std::vector<std::u16string>> splitPayload(const std::uint8_t* bytes, std::size_t size,
                                                        ForwardLimits limits = kMessageLimits);

// The texts normalised in order, with the limits and duplicate rule of a start's own
// list; none unless every text became one path.
std::optional<std::vector<std::u16string>> acceptForwardedTexts(const std::vector<std::u16string>& texts,
                                                                const Normalize& normalize,
                                                                NameCase nameCase = NameCase::ignored,
                                                                ForwardLimits limits = kMessageLimits);

}  // namespace quorvel::host::forwarding
