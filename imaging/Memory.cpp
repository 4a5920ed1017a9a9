#include "imaging/Memory.h"

#include "imaging/SpeedSwitches.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace quiltrex {
namespace {

// AddressSanitizer watches only the blocks that come from malloc: an overrun
// past the end of a mapped block would go unseen. Its builds therefore take
// every block from malloc/calloc, large ones included.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapLargeBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = speed::kHugePages;
#endif
#else
constexpr bool kMapLargeBlocks = speed::kHugePages;
#endif

// The huge-page size of x86-64 and most other 64-bit processors; mapped
// blocks start at a multiple of it.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

std::size_t RoundUpToHugePage(std::size_t count) { return (count + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }

// An anonymous mapping (zero-filled) of count bytes or a little more, whose
// start and length are multiples of the huge-page size.
ByteBlock MapBytes(std::size_t count)
{
    if (count > std::numeric_limits<std::size_t>::max() / 2)
        return {};
    const std::size_t length = RoundUpToHugePage(count);
    // Map one huge page more than needed and trim the ends to the alignment.
    void* raw = mmap(nullptr, length + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return {};
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~std::uintptr_t{kHugePageBytes - 1};
    const std::size_t head = aligned - start;
    const std::size_t tail = kHugePageBytes - head;
    if (head > 0)
        munmap(raw, head);
    if (tail > 0)
        munmap(reinterpret_cast<void*>(aligned + length), tail);
    auto* block = reinterpret_cast<std::uint8_t*>(aligned);
    // Only a hint: without huge pages the block works all the same.
    madvise(block, length, MADV_HUGEPAGE);
    return ByteBlock(block, BlockDeleter{length});
}

}  // namespace

void BlockDeleter::operator()(std::uint8_t* p) const noexcept
{
    if (borrowed)
        return;
    if (mappedLength > 0)
        munmap(p, mappedLength);
    else
        std::free(p);
}

ByteBlock AllocateBytes(std::size_t count)
{
    if (kMapLargeBlocks && count >= kMappedBlockBytes)
        return MapBytes(count);
    return ByteBlock(static_cast<std::uint8_t*>(std::malloc(count == 0 ? 1 : count)));
}

ByteBlock AllocateZeroedBytes(std::size_t count)
{
    if (kMapLargeBlocks && count >= kMappedBlockBytes)
        return MapBytes(count);
    return ByteBlock(static_cast<std::uint8_t*>(std::calloc(count == 0 ? 1 : count, 1)));
}

ByteBlock BorrowBytes(std::uint8_t* at) { return ByteBlock(at, BlockDeleter{.borrowed = true}); }

void KeepFreedMemory()
{
    if (!speed::kKeepFreedMemory)
        return;
    // Both at once: a fixed mapping threshold alone also fixes the trimming
    // one at its small default.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace quiltrex
