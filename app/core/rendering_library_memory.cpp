#include "app/core/rendering_library_memory.h"

#include <dlfcn.h>
#include <link.h>
#include <sched.h>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvel {

namespace {

// The layout of the library's partitions, as its build (Qt PDF 6.4) lays them out.
// A partition's root object starts with a table of virtual functions whose third
// entry is its purge, keeps the bitwise inverse of its own address at
// kInvertedSelf (the allocator's own check of a root), its lock word at kLock and
// its buckets from kBuckets to its end.
constexpr std::uintptr_t kInvertedSelf = 0xe8;
constexpr std::uintptr_t kLock = 0xf0;
constexpr std::uintptr_t kBuckets = 0x1550;
constexpr std::uintptr_t kRootSize = 0x2650;
constexpr std::uintptr_t kBucketSize = 32;
constexpr std::size_t kPurgeSlot = 2;
// Purge: give back the empty pages. Its other kind (the wholly free system pages of
// large blocks) is left out: run while another thread allocates, it crashes.
constexpr int kPurgeEmptyPages = 1;
// A bucket: the heads of its active and empty page lists, its block size at
// kSlotSize and its pages per span in the low byte of kSpanPages.
constexpr std::uintptr_t kSlotSize = 24;
constexpr std::uint32_t kSmallestBlock = 8;
constexpr std::uint32_t kLargestBlock = 983040;
constexpr std::uintptr_t kSpanPages = 28;
// A page header: its first free block (its address as it is), the next page of the
// list and its bucket. Free blocks link to the next one with its address byte-swapped.
constexpr std::uintptr_t kPageNext = 8;
constexpr std::uintptr_t kPageBucket = 16;
constexpr std::uintptr_t kPageHeaderSize = 32;
// Pages come in super pages of 2 MiB: a guard page, then one system page of headers
// (the first describes the super page, then one per partition page of 16 KiB),
// and the last partition page a guard again.
constexpr std::uintptr_t kSuperPage = std::uintptr_t{2} << 20;
constexpr std::uintptr_t kPartitionPage = std::uintptr_t{16} << 10;
constexpr std::uintptr_t kSystemPage = 4096;
constexpr std::uintptr_t kLinkSize = 8;
// A list is a few thousand pages at most; a longer one is not a list.
constexpr int kMostPages = 1 << 20;

struct Segment {
    std::uintptr_t from = 0;
    std::uintptr_t to = 0;
    bool writable = false;
    bool executable = false;
};

// The loaded segments of the library that holds `marker`.
std::vector<Segment> segmentsHolding(std::uintptr_t marker) {
    struct Search {
        std::uintptr_t marker;
        std::vector<Segment> segments;
    } search{marker, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            auto* search = static_cast<Search*>(data);
            std::vector<Segment> segments;
            bool holds = false;
            for (int index = 0; index < info->dlpi_phnum; ++index) {
                const ElfW(Phdr)& header = info->dlpi_phdr[index];
                if (header.p_type != PT_LOAD) continue;
                const std::uintptr_t from = info->dlpi_addr + header.p_vaddr;
                const std::uintptr_t to = from + header.p_memsz;
                segments.push_back({from, to, (header.p_flags & PF_W) != 0, (header.p_flags & PF_X) != 0});
                if (search->marker >= from && search->marker < to) holds = true;
            }
            if (!holds) return 0;
            search->segments = std::move(segments);
            return 1;
        },
        &search);
    return search.segments;
}

bool within(const std::vector<Segment>& segments, std::uintptr_t address, bool executable) {
    for (const Segment& segment : segments) {
        if (address >= segment.from && address < segment.to && (segment.executable || !executable)) return true;
    }
    return false;
}

template <typename T>
T readAt(std::uintptr_t address) {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
    return value;
}

// A root of this build: it names itself, its table and purge lie in the library,
// its lock is a lock and its block sizes are block sizes.
bool looksLikeRoot(const std::vector<Segment>& library, std::uintptr_t root) {
    if (readAt<std::uintptr_t>(root + kInvertedSelf) != ~root) return false;
    const auto table = readAt<std::uintptr_t>(root);
    if (!within(library, table, false) || !within(library, table + (kPurgeSlot + 1) * sizeof(void*) - 1, false)) {
        return false;
    }
    for (std::size_t slot = 0; slot <= kPurgeSlot; ++slot) {
        if (!within(library, readAt<std::uintptr_t>(table + slot * sizeof(void*)), true)) return false;
    }
    if (readAt<std::uint32_t>(root + kLock) > 1) return false;
    // Its block sizes grow from 8 bytes to its largest, 983040 (the sizes of a partition
    // of this build; between them some that serve no block).
    std::uint32_t previous = 0;
    for (std::uintptr_t bucket = root + kBuckets; bucket < root + kRootSize; bucket += kBucketSize) {
        const auto size = readAt<std::uint32_t>(bucket + kSlotSize);
        if (size < previous) return false;
        previous = size;
    }
    return readAt<std::uint32_t>(root + kBuckets + kSlotSize) == kSmallestBlock && previous == kLargestBlock;
}

class RootLock {
public:
    explicit RootLock(std::uintptr_t root) : word_(reinterpret_cast<int*>(root + kLock)) {
        // The allocator's own protocol: exchange 1 in, yield while another holds it.
        while (__atomic_exchange_n(word_, 1, __ATOMIC_ACQUIRE) != 0) sched_yield();
    }
    ~RootLock() { __atomic_store_n(word_, 0, __ATOMIC_RELEASE); }
    RootLock(const RootLock&) = delete;
    RootLock& operator=(const RootLock&) = delete;

private:
    int* word_;
};

// Zero-fills the free blocks of one page list of a bucket; false when the list does
// not look as expected (what was wiped before stays wiped).
bool wipeFreeBlocks(std::uintptr_t bucket, std::uintptr_t page, RenderingLibraryWipe& report) {
    const std::uintptr_t slotSize = readAt<std::uint32_t>(bucket + kSlotSize);
    const std::uintptr_t spanSize = std::uintptr_t{readAt<std::uint32_t>(bucket + kSpanPages) & 0xff} * kSystemPage;
    // Blocks of 8 bytes hold nothing but the link once freed.
    if (slotSize <= kLinkSize) return true;
    if (spanSize < slotSize) return false;
    for (int count = 0; page != 0; ++count) {
        // The list ends at a page of no bucket (the allocator's sentinel).
        if (readAt<std::uintptr_t>(page + kPageBucket) != bucket) return readAt<std::uintptr_t>(page + kPageBucket) == 0;
        const std::uintptr_t offset = page & (kSuperPage - 1);
        if (count >= kMostPages || offset < kSystemPage + kPageHeaderSize || offset >= 2 * kSystemPage ||
            offset % kPageHeaderSize != 0) {
            return false;
        }
        const std::uintptr_t superPage = page & ~(kSuperPage - 1);
        const std::uintptr_t span = superPage + (offset - kSystemPage) / kPageHeaderSize * kPartitionPage;
        if (span + spanSize > superPage + kSuperPage - kPartitionPage) return false;
        auto block = readAt<std::uintptr_t>(page);
        for (std::uintptr_t listed = 0; block != 0; ++listed) {
            if (listed > spanSize / slotSize || block < span || block >= span + spanSize || (block - span) % slotSize) {
                return false;
            }
            report.freeBytes += slotSize;
            auto* bytes = reinterpret_cast<unsigned char*>(block);
            // Blocks already zero are not written: a write would only take pages the
            // system had not handed out yet.
            bool holdsSomething = false;
            for (std::uintptr_t index = kLinkSize; index < slotSize && !holdsSomething; ++index) {
                holdsSomething = bytes[index] != 0;
            }
            if (holdsSomething) {
                std::memset(bytes + kLinkSize, 0, slotSize - kLinkSize);
                report.bytesWiped += slotSize - kLinkSize;
            }
            block = __builtin_bswap64(readAt<std::uintptr_t>(block));
        }
        page = readAt<std::uintptr_t>(page + kPageNext);
    }
    return true;
}

}  // namespace

RenderingLibraryWipe wipeRenderingLibraryFreedMemory() {
    RenderingLibraryWipe report;
    // Found by one of its symbols: a program that never loaded the library has nothing to wipe.
    const void* marker = dlsym(RTLD_DEFAULT, "_ZN12QPdfDocument16staticMetaObjectE");
    if (!marker) return report;
    const std::vector<Segment> library = segmentsHolding(reinterpret_cast<std::uintptr_t>(marker));
    // The partitions' roots are objects of the library's own data; a partition never
    // used has no root yet, and nothing to wipe.
    for (const Segment& segment : library) {
        if (!segment.writable) continue;
        for (std::uintptr_t root = (segment.from + 7) & ~std::uintptr_t{7}; root + kRootSize <= segment.to;
             root += 8) {
            if (readAt<std::uintptr_t>(root + kInvertedSelf) != ~root) continue;
            if (!looksLikeRoot(library, root)) {
                ++report.leftAlone;
                continue;
            }
            ++report.partitions;
            using Purge = void (*)(void*, int);
            const auto table = readAt<std::uintptr_t>(root);
            reinterpret_cast<Purge>(readAt<std::uintptr_t>(table + kPurgeSlot * sizeof(void*)))(
                reinterpret_cast<void*>(root), kPurgeEmptyPages);
            const RootLock lock(root);
            for (std::uintptr_t bucket = root + kBuckets; bucket < root + kRootSize; bucket += kBucketSize) {
                // Active pages (some blocks in use) and empty ones the purge kept.
                for (std::uintptr_t list = 0; list < 2; ++list) {
                    if (!wipeFreeBlocks(bucket, readAt<std::uintptr_t>(bucket + list * sizeof(void*)), report)) {
                        ++report.leftAlone;
                    }
                }
            }
        }
    }
    return report;
}

}  // namespace quorvel
