// The page-mapping queue of large blocks: which pages it has the kernel map.
// Residency is read back with mincore, so the test sees the page tables
// themselves.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>
#include <thread>
#include <vector>

#include "imaging/Memory.h"

namespace quiltrex::test {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kPage = 4096;
constexpr std::size_t kBlockBytes = 16 * kMiB;

// Whether each 4 KiB page of the block is mapped.
std::vector<bool> Resident(const ByteBlock& block)
{
    std::vector<unsigned char> pages(kBlockBytes / kPage);
    EXPECT_EQ(mincore(block.get(), kBlockBytes, pages.data()), 0);
    return std::vector<bool>(pages.begin(), pages.end());
}

struct SpanCase {
    const char* name;
    std::size_t from;
    std::size_t to;
    std::size_t untouchedBelow;  // pages below this offset stay unmapped
    std::size_t untouchedFrom;   // and so do pages from this offset on
    int threads;
};

TEST(PageMapQueue, MapsEveryPageOfItsSpanAndNoneFarOutside)
{
    // The block starts on a huge-page boundary, so offsets are counted from one.
    const SpanCase cases[] = {
        // Ends on a huge-page boundary: the last piece is a whole page, and
        // the piece at the bottom is still handed out.
        {"top on a boundary", 3 * kMiB, kBlockBytes, 2 * kMiB, kBlockBytes, 1},
        {"neither end on a boundary", 5 * kMiB + 100, 9 * kMiB + 5, 4 * kMiB, 10 * kMiB, 1},
        {"shared by two threads", 1 * kMiB + 7, 15 * kMiB, 0, 16 * kMiB, 2},
    };
    for (const SpanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteBlock block = AllocateZeroedBytes(kBlockBytes);
        ASSERT_TRUE(block);
        if (block.get_deleter().mappedLength == 0)
            GTEST_SKIP() << "this build takes every block from malloc";

        PageMapQueue pages(block, block.get() + c.from, block.get() + c.to);
        std::vector<std::thread> threads;
        for (int t = 1; t < c.threads; ++t)
            threads.emplace_back([&pages] { pages.MapAll(); });
        pages.MapAll();
        for (std::thread& thread : threads)
            thread.join();

        const std::vector<bool> resident = Resident(block);
        for (std::size_t page = c.from / kPage; page * kPage < c.to; ++page)
            ASSERT_TRUE(resident[page]) << "page at " << page * kPage << " was not mapped";
        for (std::size_t page = 0; page * kPage < c.untouchedBelow; ++page)
            ASSERT_FALSE(resident[page]) << "page at " << page * kPage << " was mapped";
        for (std::size_t page = c.untouchedFrom / kPage; page < resident.size(); ++page)
            ASSERT_FALSE(resident[page]) << "page at " << page * kPage << " was mapped";
    }
}

TEST(PageMapQueue, HandsOutNothingForAnEmptySpanOrAMallocBlock)
{
    const ByteBlock block = AllocateZeroedBytes(kBlockBytes);
    PageMapQueue empty(block, block.get() + kMiB, block.get() + kMiB);
    EXPECT_FALSE(empty.MapNext());

    const ByteBlock small = AllocateZeroedBytes(kPage);
    ASSERT_EQ(small.get_deleter().mappedLength, 0u);
    PageMapQueue none(small, small.get(), small.get() + kPage);
    EXPECT_FALSE(none.MapNext());
}

}  // namespace
}  // namespace quiltrex::test
