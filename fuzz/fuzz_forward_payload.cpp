// A forwarding message from another process: the payload bytes as they arrive. A
// payload that splits holds at most 32 non-empty texts without NUL units and encodes
// back to exactly the same bytes; the texts then go through the all-or-nothing path
// rules with a file system that knows every name ending in ".pdf".

#include <cstdint>
#include <cstdlib>
#include <string>
#include <algorithm>

#include "host/forwarding/forward_protocol.h"

namespace forwarding = quorvel::host::forwarding;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto texts = forwarding::splitPayload(data, size);
    if (!texts) return 0;
    if (texts->size() > forwarding::kMaximumForwardedPaths) std::abort();
    for (const std::u16string& text : *texts) {
        if (text.empty() || text.find(u'\0') != std::u16string::npos) std::abort();
    }
    const std::vector<std::uint8_t> again = forwarding::encodePayload(*texts);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    const auto paths = forwarding::acceptForwardedTexts(*texts, [](std::u16string_view text) {
        return forwarding::isPdfPathArgument(text) ? std::u16string(text) : std::u16string();
    });
    if (paths && paths->size() != texts->size()) std::abort();
    return 0;
}
