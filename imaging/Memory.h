#pragma once
// Blocks of bytes, and the one place for tricks with memory: large blocks are
// mapped straight from the kernel so that it may back them with huge pages,
// and their pages can be mapped ahead of the threads that fill them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quiltrex {

// Releases a block the way it was obtained: a mapping of mappedLength bytes,
// or, when mappedLength is 0, memory from malloc/calloc.
struct BlockDeleter {
    std::size_t mappedLength = 0;
    void operator()(std::uint8_t* p) const noexcept;
};

// A block of bytes. Allocation failures come back as a null block instead of
// an exception, so every caller can refuse cleanly.
using ByteBlock = std::unique_ptr<std::uint8_t[], BlockDeleter>;

// Blocks of kMappedBlockBytes and more are mapped straight from the kernel,
// aligned so that it may back them with huge pages: a large block that is
// filled once then costs a few dozen page faults instead of thousands. They
// start out zero either way. AddressSanitizer builds take every block from
// malloc instead, so that an overrun of a large block is caught too.
inline constexpr std::size_t kMappedBlockBytes = std::size_t{4} << 20;

ByteBlock AllocateBytes(std::size_t count);  // contents undefined

ByteBlock AllocateZeroedBytes(std::size_t count);  // all bytes zero

// Hands out the huge pages of a mapped block that hold the bytes from `from`
// to `to`, one at a time and from the top down, to the threads that have them
// mapped (the kernel clears each page as it maps it; only the page tables are
// touched, never the bytes). Threads that fill one block together map it
// between them first, so that none waits on a page another one is clearing.
// A block from malloc has no pages to hand out.
class PageMapQueue {
public:
    PageMapQueue(const ByteBlock& block, const std::uint8_t* from, const std::uint8_t* to);
    PageMapQueue(const PageMapQueue&) = delete;
    PageMapQueue& operator=(const PageMapQueue&) = delete;

    // Maps the next page; false once none is left or the kernel refuses
    // (the pages not mapped then come on first touch).
    bool MapNext();
    void MapAll()
    {
        while (MapNext()) {
        }
    }

private:
    std::uintptr_t from_ = 0;
    std::uintptr_t to_ = 0;
    std::uintptr_t top_ = 0;  // to_ raised to a huge-page boundary
    std::size_t pages_ = 0;
    std::atomic<std::size_t> next_{0};
};

}  // namespace quiltrex
