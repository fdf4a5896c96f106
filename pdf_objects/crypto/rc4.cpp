#include "pdf_objects/crypto/rc4.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace pdf {

Bytes rc4(ByteView key, ByteView data) {
    if (key.empty() || key.size() > 256) throw std::invalid_argument("rc4: key must be 1 to 256 bytes");
    std::array<std::uint8_t, 256> s;
    for (std::size_t i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
    std::uint8_t j = 0;
    // Indices stay below 256 by construction (uint8_t arithmetic), and the key
    // index is reduced modulo its length, so the raw loops cannot leave bounds.
    const std::uint8_t* k = key.data();
    for (std::size_t i = 0; i < 256; ++i) {
        j = static_cast<std::uint8_t>(j + s[i] + k[i % key.size()]);
        std::swap(s[i], s[j]);
    }
    Bytes out(data.begin(), data.end());
    std::uint8_t i = 0;
    j = 0;
    for (std::uint8_t& byte : out) {
        i = static_cast<std::uint8_t>(i + 1);
        j = static_cast<std::uint8_t>(j + s[i]);
        std::swap(s[i], s[j]);
        byte ^= s[static_cast<std::uint8_t>(s[i] + s[j])];
    }
    return out;
}

}  // namespace pdf
