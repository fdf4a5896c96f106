#pragma once
// What the rendering library (Qt PDF) freed of a document, wiped in place.
//
// The library keeps its own heap: it parses a document, decodes its content streams
// and lays out its text in partitions of pages it maps itself, and when a document
// closes it keeps those pages for later use with the freed blocks' contents in them.
// Neither Qt nor the library offers a call to wipe them; the library's allocator does
// have a purge that gives back its empty pages, and its free blocks are listed in
// page headers of a layout fixed for the library's build. So a wipe:
// - asks every partition of the library to purge its empty pages (they go back to
//   the system, which zero-fills them), then
// - with that partition's own lock held, zero-fills every free block it still lists
//   (all but the first 8 bytes, where the allocator keeps its link to the next).
// A partition whose structures do not look as this build lays them out is left alone
// and counted: nothing is written to memory that may be something else.
//
// Blocks still in use are not touched: a document open elsewhere keeps what it holds.

#include <cstddef>

namespace quorvel {

struct RenderingLibraryWipe {
    // Partitions recognised and wiped.
    int partitions = 0;
    // Partitions found that did not look as expected, or lists left half-way.
    int leftAlone = 0;
    // Bytes of free blocks listed, and of those the bytes that held anything.
    std::size_t freeBytes = 0;
    std::size_t bytesWiped = 0;
};

// Safe from any thread; returns at once when the library was never loaded or used.
RenderingLibraryWipe wipeRenderingLibraryFreedMemory();

}  // namespace quorvel
