#pragma once
// Blocks of bytes, and the one place for tricks with memory: large blocks are
// mapped straight from the kernel so that it may back them with huge pages.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quiltrex {

// Releases a block the way it was obtained: a mapping of mappedLength bytes,
// or, when mappedLength is 0, memory from malloc/calloc. A borrowed block is
// a part of another one, whose owner releases it.
struct BlockDeleter {
    std::size_t mappedLength = 0;
    bool borrowed = false;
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
inline constexpr std::size_t kMappedBlockBytes = std::size_t{1} << 20;

ByteBlock AllocateBytes(std::size_t count);  // contents undefined

ByteBlock AllocateZeroedBytes(std::size_t count);  // all bytes zero

// The bytes from at on, of a block that stays with its owner and must outlive
// the one returned: releasing this one leaves them alone.
ByteBlock BorrowBytes(std::uint8_t* at);

// From now on, memory that malloc's blocks of up to 32 MiB leave free is kept
// for the next ones instead of going back to the kernel. By default the C
// library hands back the top of its heap as soon as 128 KiB or so are free,
// and maps blocks from 128 KiB on afresh, so a program that builds sheet after
// sheet faults the same pages in again for each one. For programs, not for
// libraries: it sets the process's allocator.
void KeepFreedMemory();

}  // namespace quiltrex
