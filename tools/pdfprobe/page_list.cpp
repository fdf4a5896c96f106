/*
 * Turns a page list from the command line into 0-based indices, keeping order and duplicates. Each
 * item is cut out at a comma, and its numbers go through parseInteger.
 */
#include "page_list.h"

#include <charconv>

#include "commands.h"

namespace pdfprobe {

std::int64_t parseInteger(const std::string& text, const char* usage) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end) throw UsageError{usage};
    return value;
}

std::vector<std::int64_t> parsePageList(const std::string& text, const char* usage) {
    // Far more than any file has pages; a typo like "1-999999999" must not fill memory.
    constexpr std::int64_t kMaxListed = 1000000;
    std::vector<std::int64_t> indices;
    std::size_t start = 0;
    // With <= a trailing comma leaves one more, empty item, which parseInteger refuses; an empty
    // list fails the same way.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(start, comma - start);
        // Searching from position 1 leaves a leading minus to the number, so "-3" parses as -3 and
        // fails the range test below.
        const std::size_t dash = item.find('-', 1);
        const std::int64_t first = parseInteger(item.substr(0, dash), usage);
        const std::int64_t last = dash == std::string::npos ? first : parseInteger(item.substr(dash + 1), usage);
        if (first < 1 || last < 1) throw UsageError{usage};
        const std::int64_t step = first <= last ? 1 : -1;
        for (std::int64_t page = first;; page += step) {
            if (static_cast<std::int64_t>(indices.size()) >= kMaxListed) throw UsageError{usage};
            indices.push_back(page - 1);
            // Leaving after the push includes both ends: "5-3" gives 4, 3, 2.
            if (page == last) break;
        }
        start = comma + 1;
    }
    return indices;
}

}  // namespace pdfprobe
