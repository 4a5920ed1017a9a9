// The size limit of each output kind's format, at its edges: the largest
// sheet each kind holds and the first one it refuses.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <utility>

#include "sheet/OutputKinds.h"

namespace quiltrex {

// Names a kind in the tests' output.
void PrintTo(const OutputKindInfo& kind, std::ostream* out) { *out << "kind " << static_cast<int>(kind.kind); }

namespace test {
namespace {

// The largest sheets a kind holds, worked out by hand from its format.
struct SizeLimit {
    OutputKind kind;
    std::int64_t widest;   // width of the widest sheet 1 pixel high
    std::int64_t tallest;  // height of the tallest sheet 1 pixel wide
    std::int64_t square;   // side of the largest square sheet
};

// BMP: the 54-byte header and the rows, each padded to a multiple of 4 bytes,
// must fit the file size's 32 bits (at most 4294967295):
//   1431655746 x 1: a row of 4294967238 bytes padded to 4294967240, 4294967294 in all
//   1 x 1073741810: rows of 4 bytes, 54 + 4294967240 = 4294967294
//   37837 x 37837: rows of 113511 bytes padded to 113512, 4294953598 in all
//   (one more pixel across or down passes 4294967295 in each case).
// TGA: 16-bit width and height fields. PNG: libpng's own limit of 1,000,000
// on each side.
constexpr SizeLimit kLimits[] = {
    {OutputKind::BmpWithoutAlpha, 1431655746, 1073741810, 37837},
    {OutputKind::BmpSeparateAlpha, 1431655746, 1073741810, 37837},
    {OutputKind::TgaWithAlpha, 65535, 65535, 65535},
    {OutputKind::TgaWithoutAlpha, 65535, 65535, 65535},
    {OutputKind::PngSeparateAlpha, 1000000, 1000000, 1000000},
    {OutputKind::PngWithAlpha, 1000000, 1000000, 1000000},
};

class KindSizeLimit : public testing::TestWithParam<OutputKindInfo> {};

TEST_P(KindSizeLimit, HoldsUpToItsEdgeAndNotOnePixelMore)
{
    const OutputKindInfo& kind = GetParam();
    const SizeLimit* limit = nullptr;
    for (const SizeLimit& row : kLimits)
        if (row.kind == kind.kind)
            limit = &row;
    ASSERT_NE(limit, nullptr) << "no limit written down for kind " << static_cast<int>(kind.kind);

    EXPECT_TRUE(kind.canHold(1, 1));
    EXPECT_TRUE(kind.canHold(limit->widest, 1));
    EXPECT_FALSE(kind.canHold(limit->widest + 1, 1));
    EXPECT_TRUE(kind.canHold(1, limit->tallest));
    EXPECT_FALSE(kind.canHold(1, limit->tallest + 1));
    EXPECT_TRUE(kind.canHold(limit->square, limit->square));
    EXPECT_FALSE(kind.canHold(limit->square + 1, limit->square));
    EXPECT_FALSE(kind.canHold(limit->square, limit->square + 1));

    // No side of 0 or less, and none past 32 bits, where a product of the
    // two could wrap around.
    constexpr std::int64_t kPast32Bits = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
    const std::pair<std::int64_t, std::int64_t> refused[] = {
        {0, 1}, {1, 0}, {-1, 5}, {5, -1}, {kPast32Bits, 1}, {1, kPast32Bits}, {kLargest, kLargest},
    };
    for (const auto& [width, height] : refused)
        EXPECT_FALSE(kind.canHold(width, height)) << width << " x " << height;
}

INSTANTIATE_TEST_SUITE_P(OutputKinds, KindSizeLimit, testing::ValuesIn(OutputKinds().begin(), OutputKinds().end()),
                         [](const testing::TestParamInfo<OutputKindInfo>& info) {
                             std::string name = "Kind" + std::to_string(static_cast<int>(info.param.kind)) + "_";
                             for (const char c : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
}  // namespace test
}  // namespace quiltrex
