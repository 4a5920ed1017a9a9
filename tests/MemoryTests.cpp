// Blocks of bytes: small ones from malloc, large ones mapped from the kernel.
// Either way a zeroed block is zero to its last byte and every byte of a block
// can be written; the sheet relies on the first for its empty cells.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "imaging/Memory.h"

namespace quiltrex::test {
namespace {

TEST(Memory, BlocksOfEverySizeHoldAllTheirBytes)
{
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, kMappedBlockBytes - 1,
                                    kMappedBlockBytes, 3 * kMappedBlockBytes + 12345}) {
        SCOPED_TRACE(count);
        const ByteBlock zeroed = AllocateZeroedBytes(count);
        ASSERT_TRUE(zeroed);
        EXPECT_TRUE(std::all_of(zeroed.get(), zeroed.get() + count, [](std::uint8_t b) { return b == 0; }));
        const ByteBlock any = AllocateBytes(count);
        ASSERT_TRUE(any);
        std::fill(any.get(), any.get() + count, std::uint8_t{0xA5});
        std::fill(zeroed.get(), zeroed.get() + count, std::uint8_t{0x5A});
    }
}

}  // namespace
}  // namespace quiltrex::test
