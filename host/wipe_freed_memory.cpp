// What a Vault document leaves in memory that this program cannot reach is kept out of
// core dumps or wiped when freed, in every library of the process.
//
// A Vault document is handed to the rendering library from locked memory kept out of
// core dumps, but the library parses it, decodes its content streams and lays out its
// text in a heap of its own (pages it maps itself), which it frees on close without a
// wipe and keeps for later use; Qt's strings and images of it come from the C
// library's heap. So:
// - the pages the rendering library maps are kept out of core dumps, like the
//   program's own secret memory (out of a dump is not out of memory: what the
//   library freed there is wiped when the Vault locks, rendering_library_memory.h);
// - a block freed to the C library's heap is zero-filled first (free and the realloc
//   family, which frees the old block when it moves one). Under AddressSanitizer its
//   allocator owns malloc: it fills freed blocks itself (free_fill_byte,
//   max_free_fill_size).

#include <dlfcn.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <QPdfDocument>

#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

using MapFunction = void* (*)(void*, std::size_t, int, int, int, off_t);

// The rendering library's base address: every object of it shares one.
const void* renderingLibraryBase() {
    static const void* base = [] {
        Dl_info info{};
        const void* symbol = reinterpret_cast<const void*>(&QPdfDocument::staticMetaObject);
        return dladdr(symbol, &info) != 0 ? static_cast<const void*>(info.dli_fbase) : nullptr;
    }();
    return base;
}

bool calledFromRenderingLibrary(const void* caller) {
    Dl_info info{};
    return caller && dladdr(caller, &info) != 0 && info.dli_fbase && info.dli_fbase == renderingLibraryBase();
}

}  // namespace

extern "C" {

// The rendering library's heap grows by anonymous maps it makes itself.
void* mmap64(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
    static std::atomic<MapFunction> next{nullptr};
    MapFunction map = next.load(std::memory_order_acquire);
    if (!map) {
        map = reinterpret_cast<MapFunction>(dlsym(RTLD_NEXT, "mmap64"));
        next.store(map, std::memory_order_release);
    }
    void* mapped = map(address, length, protection, flags, fd, offset);
    if (mapped != MAP_FAILED && (flags & MAP_ANONYMOUS) && calledFromRenderingLibrary(__builtin_return_address(0))) {
        ::madvise(mapped, length, MADV_DONTDUMP);
    }
    return mapped;
}

#if defined(QUORVEL_ADDRESS_SANITIZER)

// Read before the options of the environment, which may change any of them.
const char* __asan_default_options() {
    return "free_fill_byte=0:max_free_fill_size=2147483647";
}

#elif defined(__GLIBC__)

void* __libc_malloc(std::size_t size);
void __libc_free(void* block);

void free(void* block) {
    if (block) explicit_bzero(block, malloc_usable_size(block));
    __libc_free(block);
}

// A block that must grow is moved by hand so that the old one is wiped; a block that
// is large enough already stays where it is (its tail is wiped when it is freed).
void* realloc(void* block, std::size_t size) {
    if (!block) return __libc_malloc(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    const std::size_t usable = malloc_usable_size(block);
    if (size <= usable) return block;
    void* moved = __libc_malloc(size);
    if (!moved) return nullptr;
    std::memcpy(moved, block, usable);
    free(block);
    return moved;
}

void* reallocarray(void* block, std::size_t count, std::size_t size) {
    std::size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, total);
}

#endif
}
