// Secret buffers: zero-filled when they go, out of core dumps, and held in memory
// (out of swap) where the locked-memory limit allows.
#include "app/core/secret_bytes.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace quorvel {
namespace {

// The kernel's flags for the mapping that holds `address`: "dd" marks one left out
// of core dumps.
std::string mappingFlags(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(maps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> start >> dash >> end && dash == '-' && line.find(' ') > line.find('-')) {
            inside = start <= at && at < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return {};
}

TEST(SecretBytesTest, KeysAreKeptOutOfCoreDumpsAndSwap) {
    SecretBytes key = SecretBytes::copyOf(QByteArrayView("0123456789abcdef0123456789abcdef"));
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(key.view(), QByteArrayView("0123456789abcdef0123456789abcdef"));
    EXPECT_TRUE(key.pages().excludedFromDumps());
    const std::string flags = mappingFlags(key.data());
    EXPECT_NE(flags.find(" dd"), std::string::npos) << flags;
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_MEMLOCK, &limit), 0);
    // (Some kernels do not show the lock among the flags; mlock's answer is asked.)
    if (limit.rlim_cur >= 4096) {
        EXPECT_TRUE(key.pages().locked());
    }
}

// A document larger than the locked-memory limit still gets a buffer, out of dumps.
TEST(SecretBytesTest, LargeBuffersWorkBeyondTheLockedMemoryLimit) {
    SecretBytes document(std::size_t{64} << 20);
    document.data()[document.size() - 1] = 7;
    EXPECT_EQ(document.data()[0], 0);
    EXPECT_TRUE(document.pages().excludedFromDumps());
    SecretBytes moved = std::move(document);
    EXPECT_EQ(moved.data()[moved.size() - 1], 7);
    EXPECT_TRUE(document.empty());
    SecretBytes empty(0);
    EXPECT_NE(empty.data(), nullptr);
    EXPECT_EQ(empty.size(), 0u);
}

}  // namespace
}  // namespace quorvel
