/*
 * Turns a start's arguments into a bounded path list, encodes that list as bytes, and turns
 * received bytes back into a checked list. On the sending side paths go through
 * collectPdfPathsAndLeftOut and then encodePayload; on the receiving side splitPayload checks the
 * shape before acceptForwardedTexts normalises the texts. Both sides fill a ForwardPathList, so
 * limits and duplicates follow one rule, provided both use the same NameCase and ForwardLimits.
 */
#include "host/forwarding/forward_protocol.h"

#include <algorithm>

namespace quorvel::host::forwarding {

// Units outside A to Z stay as they are, so É and é remain different in comparisons and in the
// hash.
char16_t lowerAscii(char16_t unit) {
    return unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit;
}

bool equalIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

std::uint64_t instanceHash(std::u16string_view imagePath) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char16_t unit : imagePath) {
        // Mixes in a whole 16-bit unit per step, not two bytes, so a byte-wise FNV-1a gives
        // another value. The multiplication wraps modulo 2^64.
        hash ^= lowerAscii(unit);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::u16string instanceName(std::u16string_view imagePath) {
    std::u16string name(kInstanceNamePrefix);
    for (const char digit : std::to_string(instanceHash(imagePath))) name.push_back(static_cast<char16_t>(digit));
    return name;
}

bool isPathArgument(std::u16string_view argument) {
    if (argument.empty() || argument.size() > kMaximumPathUnits) return false;
    return argument.find(u'\0') == std::u16string_view::npos;
}

bool hasPdfName(std::u16string_view argument) {
    // The length test comes first because the subtraction would wrap for a shorter argument. A
    // bare ".pdf" passes.
    return argument.size() >= 4 && equalIgnoringAsciiCase(argument.substr(argument.size() - 4), u".pdf");
}

bool isPdfPathArgument(std::u16string_view argument) {
    return isPathArgument(argument) && hasPdfName(argument);
}

ForwardPathList::Outcome ForwardPathList::offer(std::u16string normalized) {
    if (normalized.empty()) return Outcome::skipped;
    // Limits are tested before duplicates, so a full list answers stopped even for a path it
    // already holds.
    if (paths_.size() >= limits_.paths) return Outcome::stopped;
    // units_ already counts the final NUL; the extra 2 bytes are this path's own NUL. With 65,536
    // bytes, a first path of 32,766 units just fits: 2 × (1 + 32,766) + 2 = 65,536.
    if (2 * (units_ + normalized.size()) + 2 > limits_.payloadBytes) return Outcome::stopped;
    for (const std::u16string& existing : paths_) {
        const bool same =
            nameCase_ == NameCase::ignored ? equalIgnoringAsciiCase(existing, normalized) : existing == normalized;
        if (same) return Outcome::skipped;
    }
    units_ += normalized.size() + 1;
    paths_.push_back(std::move(normalized));
    return Outcome::added;
}

std::vector<std::u16string> collectPdfPaths(const std::vector<std::u16string>& arguments, const Normalize& normalize,
                                            NameCase nameCase, ForwardLimits limits) {
    return collectPdfPathsAndLeftOut(arguments, normalize, nameCase, limits).paths;
}

CollectedPaths collectPdfPathsAndLeftOut(const std::vector<std::u16string>& arguments, const Normalize& normalize,
                                         NameCase nameCase, ForwardLimits limits) {
    ForwardPathList list(nameCase, limits);
    CollectedPaths collected;
    // Looks in the list too, since a repeat of a listed path may have been answered with stopped.
    const auto alreadyNamed = [&](const std::u16string& path) {
        const auto same = [&](const std::u16string& other) {
            return nameCase == NameCase::ignored ? equalIgnoringAsciiCase(other, path) : other == path;
        };
        return std::any_of(list.paths().begin(), list.paths().end(), same) ||
               std::any_of(collected.leftOut.begin(), collected.leftOut.end(), same);
    };
    bool stopped = false;
    for (const std::u16string& argument : arguments) {
        std::u16string normalized = normalize(argument);
        // offer receives a copy, so normalized is still intact below. After the first stop nothing
        // more is offered, even a shorter path that would fit, which keeps the list an unbroken
        // run from the start.
        if (!stopped && list.offer(normalized) != ForwardPathList::Outcome::stopped) continue;
        stopped = true;
        if (!normalized.empty() && !alreadyNamed(normalized)) collected.leftOut.push_back(std::move(normalized));
    }
    collected.paths = list.take();
    return collected;
}

std::vector<std::uint8_t> encodePayload(const std::vector<std::u16string>& paths) {
    std::vector<std::uint8_t> payload;
    payload.reserve(encodedBytes(paths));
    // Low byte first, whatever the machine's byte order: the single path "a" becomes 61 00 00 00
    // 00 00.
    auto put = [&payload](char16_t unit) {
        payload.push_back(static_cast<std::uint8_t>(unit & 0xff));
        payload.push_back(static_cast<std::uint8_t>(unit >> 8));
    };
    for (const std::u16string& path : paths) {
        for (const char16_t unit : path) put(unit);
        put(0);
    }
    put(0);
    return payload;
}

std::optional<std::vector<std::u16string>> splitPayload(const std::uint8_t* bytes, std::size_t size,
                                                        ForwardLimits limits) {
    if (bytes == nullptr || size < 2 || size > limits.payloadBytes || size % 2 != 0) return std::nullopt;
    const std::size_t count = size / 2;
    auto unitAt = [bytes](std::size_t index) {
        return static_cast<char16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
    };
    // A NUL in the last unit also keeps end below count, so position never passes count and the
    // subtraction in the loop cannot wrap.
    if (unitAt(count - 1) != 0) return std::nullopt;
    std::vector<std::u16string> texts;
    std::size_t position = 0;
    // Each text needs at least one unit and its NUL before the final NUL.
    while (count - position >= 2) {
        std::size_t end = position;
        while (end < count && unitAt(end) != 0) ++end;
        if (end == position) return std::nullopt;  // two NULs in a row before the end
        if (texts.size() == limits.paths) return std::nullopt;
        std::u16string text;
        text.reserve(end - position);
        for (std::size_t i = position; i < end; ++i) text.push_back(unitAt(i));
        texts.push_back(std::move(text));
        position = end + 1;
    }
    // Exactly the final NUL must be left. Units a, 0, 0 end at position 2 of 3 and pass; a, b, 0
    // end at 3 and are refused. A lone NUL skips the loop and gives an empty list.
    if (position != count - 1) return std::nullopt;
    return texts;
}

std::optional<std::vector<std::u16string>> acceptForwardedTexts(const std::vector<std::u16string>& texts,
                                                                const Normalize& normalize, NameCase nameCase,
                                                                ForwardLimits limits) {
    ForwardPathList list(nameCase, limits);
    for (const std::u16string& text : texts) {
        // A duplicate or a text that normalises to nothing is skipped by the list, and here that
        // refuses the whole message.
        if (list.offer(normalize(text)) != ForwardPathList::Outcome::added) return std::nullopt;
    }
    return list.take();
}

}  // namespace quorvel::host::forwarding
