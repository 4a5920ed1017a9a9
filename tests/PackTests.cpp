// Packing rectangles of any size onto pages: small cases worked out by hand,
// and random sets checked for what every packing must hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "sheet/Pack.h"

namespace quiltrex {
namespace {

struct Spot {
    std::size_t page;
    std::int64_t x;
    std::int64_t y;
};

struct PackCase {
    const char* name;
    std::vector<FrameSize> sizes;
    PackOptions options;
    std::vector<SheetPage> pages;  // empty with tooLarge
    std::vector<Spot> places;
    std::optional<std::size_t> tooLarge;
};

std::ostream& operator<<(std::ostream& out, const PackCase& c) { return out << c.name; }

PackOptions Options(std::int32_t maxW, std::int32_t maxH, std::int64_t spacing = 0, std::int64_t border = 0,
                    std::int64_t extrude = 0, bool pow2 = false)
{
    PackOptions options;
    options.maxPage = {maxW, maxH};
    options.padding = {spacing, border, extrude};
    options.pow2 = pow2;
    return options;
}

class PackTable : public testing::TestWithParam<PackCase> {};

TEST_P(PackTable, PagesAndPlaces)
{
    const PackCase& c = GetParam();
    const PackResult result = PackRectangles(c.sizes, c.options);
    EXPECT_EQ(result.tooLarge, c.tooLarge);
    ASSERT_EQ(result.pages.size(), c.pages.size());
    for (std::size_t p = 0; p < c.pages.size(); ++p) {
        EXPECT_EQ(result.pages[p].width, c.pages[p].width) << "page " << p;
        EXPECT_EQ(result.pages[p].height, c.pages[p].height) << "page " << p;
    }
    ASSERT_EQ(result.places.size(), c.places.size());
    for (std::size_t i = 0; i < c.places.size(); ++i) {
        EXPECT_EQ(result.places[i].page, c.places[i].page) << "rectangle " << i;
        EXPECT_EQ(result.places[i].x, c.places[i].x) << "rectangle " << i;
        EXPECT_EQ(result.places[i].y, c.places[i].y) << "rectangle " << i;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Pack, PackTable, testing::Values(
    // One rectangle: a page of its size.
    PackCase{"one", {{10, 10}}, Options(4096, 4096), {{10, 10}}, {{0, 0, 0}}, {}},
    // Cell 12 x 12 (extrude 1 each side), 2 of border each side: 16 x 16,
    // the pixels 2 + 1 in.
    PackCase{"one_padded", {{10, 10}}, Options(4096, 4096, 0, 2, 1), {{16, 16}}, {{0, 3, 3}}, {}},
    // Spacing alone adds nothing around a lone rectangle.
    PackCase{"one_spaced", {{7, 5}}, Options(4096, 4096, 9), {{7, 5}}, {{0, 0, 0}}, {}},
    // A page only 10 high: the two must go side by side, the first at the left.
    PackCase{"side_by_side", {{10, 10}, {10, 10}}, Options(20, 10), {{20, 10}}, {{0, 0, 0}, {0, 10, 0}}, {}},
    // The same with 2 of spacing between them: 10 + 2 + 10.
    PackCase{"side_by_side_spaced", {{10, 10}, {10, 10}}, Options(22, 10, 2), {{22, 10}},
             {{0, 0, 0}, {0, 12, 0}}, {}},
    // And with extrusion 1 and border 3: cells of 12, 3 + 12 + 2 + 12 + 3 = 32 wide.
    PackCase{"side_by_side_all_padding", {{10, 10}, {10, 10}}, Options(32, 18, 2, 3, 1), {{32, 18}},
             {{0, 4, 4}, {0, 18, 4}}, {}},
    // A page only 10 wide: one above the other.
    PackCase{"stacked", {{10, 10}, {10, 10}}, Options(10, 20), {{10, 20}}, {{0, 0, 0}, {0, 0, 10}}, {}},
    // 20 x 10 and two 10 x 10 fill 20 x 20 exactly (40 x 10 is as small, but
    // less square); the largest goes first, at the top.
    PackCase{"fills_a_square", {{10, 10}, {10, 10}, {20, 10}}, Options(4096, 4096), {{20, 20}},
             {{0, 0, 10}, {0, 10, 10}, {0, 0, 0}}, {}},
    // Exactly the largest page, with and without padding.
    PackCase{"exactly_max", {{64, 64}}, Options(64, 64), {{64, 64}}, {{0, 0, 0}}, {}},
    PackCase{"exactly_max_padded", {{60, 58}}, Options(64, 64, 5, 1, 1), {{64, 62}}, {{0, 2, 2}}, {}},
    // One pixel too wide, too high, or too large with its padding.
    PackCase{"one_px_too_wide", {{65, 64}}, Options(64, 64), {}, {}, 0},
    PackCase{"one_px_too_high", {{64, 65}}, Options(64, 64), {}, {}, 0},
    PackCase{"too_large_padded", {{61, 10}}, Options(64, 64, 0, 1, 1), {}, {}, 0},
    // The first that fits nowhere is named, whatever comes after.
    PackCase{"too_large_first_named", {{10, 10}, {65, 1}, {1, 70}}, Options(64, 64), {}, {}, 1},
    // Border and extrusion as large as the page leave no room at all.
    PackCase{"no_room", {{1, 1}}, Options(8, 8, 0, 4, 0), {}, {}, 0},
    // Five of 10 x 10 on pages of at most 20 x 20: four fill the first page,
    // in reading order, the fifth gets a page of its own size.
    PackCase{"two_pages", {{10, 10}, {10, 10}, {10, 10}, {10, 10}, {10, 10}}, Options(20, 20), {{20, 20}, {10, 10}},
             {{0, 0, 0}, {0, 10, 0}, {0, 0, 10}, {0, 10, 10}, {1, 0, 0}}, {}},
    // Powers of two: 10 x 12 takes 16 x 16; 17 x 5 takes 32 x 8.
    PackCase{"pow2_one", {{10, 12}}, Options(4096, 4096, 0, 0, 0, true), {{16, 16}}, {{0, 0, 0}}, {}},
    PackCase{"pow2_wide", {{17, 5}}, Options(4096, 4096, 0, 0, 0, true), {{32, 8}}, {{0, 0, 0}}, {}},
    // The padding example grown: 16 x 16 is one already.
    PackCase{"pow2_padded", {{10, 10}}, Options(4096, 4096, 0, 2, 1, true), {{16, 16}}, {{0, 3, 3}}, {}},
    // A largest page of 100 allows powers of two up to 64 only.
    PackCase{"pow2_max_64", {{64, 64}}, Options(100, 100, 0, 0, 0, true), {{64, 64}}, {{0, 0, 0}}, {}},
    PackCase{"pow2_too_large", {{65, 10}}, Options(100, 100, 0, 0, 0, true), {}, {}, 0}
));
// clang-format on

// Sixteen 8 x 8 squares fill 32 x 32 without a gap; a page of 1024 pixels
// is the least there is.
TEST(Pack, SquaresFillTheirSquare)
{
    const std::vector<FrameSize> sizes(16, FrameSize{8, 8});
    const PackResult result = PackRectangles(sizes, Options(4096, 4096));
    ASSERT_EQ(result.pages.size(), 1u);
    EXPECT_EQ(result.pages[0].width, 32);
    EXPECT_EQ(result.pages[0].height, 32);
}

TEST(Pack, NothingToPack)
{
    const PackResult result = PackRectangles({}, Options(64, 64));
    EXPECT_TRUE(result.pages.empty());
    EXPECT_TRUE(result.places.empty());
    EXPECT_FALSE(result.tooLarge);
}

// What every packing must hold, checked on random sets.

struct RandomSet {
    std::vector<FrameSize> sizes;
    PackOptions options;
};

std::string Describe(const RandomSet& set, int seed)
{
    const PackOptions& o = set.options;
    return "seed " + std::to_string(seed) + ": " + std::to_string(set.sizes.size()) + " rects, max " +
           std::to_string(o.maxPage.width) + "x" + std::to_string(o.maxPage.height) + ", spacing " +
           std::to_string(o.padding.spacing) + ", border " + std::to_string(o.padding.border) + ", extrude " +
           std::to_string(o.padding.extrude) + (o.pow2 ? ", pow2" : "");
}

// The largest page side allowed: maxPage, or the largest power of two in it.
std::int64_t Allowed(std::int32_t side, bool pow2)
{
    if (!pow2)
        return side;
    std::int64_t p = 1;
    while (p * 2 <= side)
        p *= 2;
    return p;
}

bool IsPowerOfTwo(std::int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

RandomSet MakeSet(std::mt19937& random)
{
    const auto between = [&random](std::int64_t lo, std::int64_t hi) {
        return lo + static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(hi - lo + 1));
    };
    RandomSet set;
    PackOptions& o = set.options;
    // Small pages now and then, to force many pages.
    const bool small = between(0, 2) == 0;
    o.maxPage = {static_cast<std::int32_t>(small ? between(8, 64) : between(64, 700)),
                 static_cast<std::int32_t>(small ? between(8, 64) : between(64, 700))};
    o.padding.spacing = between(0, 3) == 0 ? 0 : between(0, 4);
    o.padding.border = between(0, 3) == 0 ? 0 : between(0, 3);
    o.padding.extrude = between(0, 3) == 0 ? 0 : between(0, 2);
    o.pow2 = between(0, 1) == 1;
    const std::int64_t count = between(1, between(0, 3) == 0 ? 150 : 30);
    // Most sizes up to a quarter of the page, some up to a bit beyond it, so
    // that a rectangle now and then fits no page.
    const std::int64_t quarterW = std::max<std::int64_t>(1, o.maxPage.width / 4);
    const std::int64_t quarterH = std::max<std::int64_t>(1, o.maxPage.height / 4);
    for (std::int64_t i = 0; i < count; ++i) {
        const bool large = between(0, 30) == 0;
        const std::int64_t w = large ? between(1, o.maxPage.width + 2) : between(1, quarterW);
        const std::int64_t h = large ? between(1, o.maxPage.height + 2) : between(1, quarterH);
        set.sizes.push_back({static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)});
    }
    return set;
}

// Checks the packing of one set; an empty string when all is well.
std::string Check(const RandomSet& set, const PackResult& result)
{
    const PackOptions& o = set.options;
    const std::int64_t e = o.padding.extrude;
    const std::int64_t s = o.padding.spacing;
    const std::int64_t b = o.padding.border;
    const std::int64_t maxW = Allowed(o.maxPage.width, o.pow2);
    const std::int64_t maxH = Allowed(o.maxPage.height, o.pow2);
    // The first rectangle that cannot fit a page alone.
    std::optional<std::size_t> tooLarge;
    for (std::size_t i = 0; i < set.sizes.size() && !tooLarge; ++i) {
        if (b + e + set.sizes[i].width + e + b > maxW || b + e + set.sizes[i].height + e + b > maxH)
            tooLarge = i;
    }
    if (result.tooLarge != tooLarge)
        return "tooLarge " + (result.tooLarge ? std::to_string(*result.tooLarge) : "none") + ", expected " +
               (tooLarge ? std::to_string(*tooLarge) : "none");
    if (tooLarge)
        return result.pages.empty() && result.places.empty() ? "" : "pages or places given with tooLarge";
    if (result.places.size() != set.sizes.size())
        return "places for " + std::to_string(result.places.size()) + " rectangles";
    for (std::size_t p = 0; p < result.pages.size(); ++p) {
        const SheetPage& page = result.pages[p];
        if (page.width < 1 || page.height < 1 || page.width > maxW || page.height > maxH)
            return "page " + std::to_string(p) + " is " + std::to_string(page.width) + "x" +
                   std::to_string(page.height);
        if (o.pow2 && (!IsPowerOfTwo(page.width) || !IsPowerOfTwo(page.height)))
            return "page " + std::to_string(p) + " is no power of two";
    }
    std::vector<int> used(result.pages.size(), 0);
    for (std::size_t i = 0; i < set.sizes.size(); ++i) {
        const PackedRect& at = result.places[i];
        if (at.page >= result.pages.size())
            return "rectangle " + std::to_string(i) + " on page " + std::to_string(at.page);
        ++used[at.page];
        const SheetPage& page = result.pages[at.page];
        // The cell inside the page less its border.
        if (at.x - e < b || at.y - e < b || at.x + set.sizes[i].width + e > page.width - b ||
            at.y + set.sizes[i].height + e > page.height - b)
            return "rectangle " + std::to_string(i) + " at " + std::to_string(at.x) + "," + std::to_string(at.y) +
                   " leaves its page";
        for (std::size_t j = 0; j < i; ++j) {
            const PackedRect& other = result.places[j];
            if (other.page != at.page)
                continue;
            // The cells grown by the spacing on the right and at the bottom
            // may not overlap.
            const bool apart = at.x + set.sizes[i].width + e + s <= other.x - e ||
                               other.x + set.sizes[j].width + e + s <= at.x - e ||
                               at.y + set.sizes[i].height + e + s <= other.y - e ||
                               other.y + set.sizes[j].height + e + s <= at.y - e;
            if (!apart)
                return "rectangles " + std::to_string(j) + " and " + std::to_string(i) + " are too close";
        }
    }
    for (std::size_t p = 0; p < used.size(); ++p) {
        if (used[p] == 0)
            return "page " + std::to_string(p) + " is empty";
    }
    return "";
}

TEST(Pack, RandomSetsHoldEveryRule)
{
    for (int seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(static_cast<std::uint32_t>(seed));
        const RandomSet set = MakeSet(random);
        const PackResult result = PackRectangles(set.sizes, set.options);
        const std::string fault = Check(set, result);
        EXPECT_EQ(fault, "") << Describe(set, seed);
    }
}

std::int64_t TotalArea(const PackResult& result)
{
    std::int64_t area = 0;
    for (const SheetPage& page : result.pages)
        area += page.width * page.height;
    return area;
}

// The same sizes give the same result; reversed, the same pages.
TEST(Pack, SameSizesSameResult)
{
    for (int seed = 1000; seed < 1040; ++seed) {
        std::mt19937 random(static_cast<std::uint32_t>(seed));
        const RandomSet set = MakeSet(random);
        const PackResult first = PackRectangles(set.sizes, set.options);
        const PackResult again = PackRectangles(set.sizes, set.options);
        ASSERT_EQ(first.tooLarge, again.tooLarge) << Describe(set, seed);
        ASSERT_EQ(first.pages.size(), again.pages.size()) << Describe(set, seed);
        for (std::size_t p = 0; p < first.pages.size(); ++p) {
            EXPECT_EQ(first.pages[p].width, again.pages[p].width) << Describe(set, seed);
            EXPECT_EQ(first.pages[p].height, again.pages[p].height) << Describe(set, seed);
        }
        ASSERT_EQ(first.places.size(), again.places.size()) << Describe(set, seed);
        for (std::size_t i = 0; i < first.places.size(); ++i) {
            EXPECT_EQ(first.places[i].page, again.places[i].page) << Describe(set, seed);
            EXPECT_EQ(first.places[i].x, again.places[i].x) << Describe(set, seed);
            EXPECT_EQ(first.places[i].y, again.places[i].y) << Describe(set, seed);
        }
        if (first.tooLarge)
            continue;
        const std::vector<FrameSize> reversed(set.sizes.rbegin(), set.sizes.rend());
        const PackResult turned = PackRectangles(reversed, set.options);
        EXPECT_EQ(turned.pages.size(), first.pages.size()) << Describe(set, seed);
        EXPECT_EQ(TotalArea(turned), TotalArea(first)) << Describe(set, seed);
    }
}

// Groups kept on one page: the page of each rectangle, worked out by hand.
struct GroupCase {
    const char* name;
    std::vector<FrameSize> sizes;
    std::vector<std::size_t> groups;
    PackOptions options;
    std::vector<std::size_t> pages;  // the page of each rectangle
};

std::ostream& operator<<(std::ostream& out, const GroupCase& c) { return out << c.name; }

class PackGroups : public testing::TestWithParam<GroupCase> {};

TEST_P(PackGroups, PageOfEachRectangle)
{
    const GroupCase& c = GetParam();
    const PackResult result = PackRectangles(c.sizes, c.options, c.groups);
    EXPECT_EQ(Check({c.sizes, c.options}, result), "");
    ASSERT_EQ(result.places.size(), c.pages.size());
    for (std::size_t i = 0; i < c.pages.size(); ++i)
        EXPECT_EQ(result.places[i].page, c.pages[i]) << "rectangle " << i;
}

constexpr std::size_t kNone = kNoGroup;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Pack, PackGroups, testing::Values(
    // Two 4 x 8 fill a page of 8 x 8 and leave both 4 x 4 for the next page:
    // without groups, as with groups of one rectangle each.
    GroupCase{"no_groups", {{4, 8}, {4, 4}, {4, 8}, {4, 4}}, {}, Options(8, 8), {0, 1, 0, 1}},
    GroupCase{"groups_of_one", {{4, 8}, {4, 4}, {4, 8}, {4, 4}}, {0, 1, 2, 3}, Options(8, 8), {0, 1, 0, 1}},
    // Each 4 x 8 with its 4 x 4 fills 8 x 8 but for a corner: one group a page.
    GroupCase{"two_groups_a_page_each", {{4, 8}, {4, 4}, {4, 8}, {4, 4}}, {0, 0, 1, 1}, Options(8, 8), {0, 0, 1, 1}},
    // Group numbers are names, not places.
    GroupCase{"any_numbers", {{4, 8}, {4, 4}, {4, 8}, {4, 4}}, {70, 70, 3, 3}, Options(8, 8), {0, 0, 1, 1}},
    // The same with padding: cells of 4 + 2 by 8 + 2, pages of 12 x 10.
    GroupCase{"with_room", {{4, 8}, {4, 4}, {4, 8}, {4, 4}}, {5, 5, 6, 6}, Options(12, 10, 0, 0, 1), {0, 0, 1, 1}},
    // Grouped and loose together: the loose 4 x 4 fills the corner left by
    // the first group.
    GroupCase{"loose_fills_in", {{4, 8}, {4, 4}, {4, 8}, {4, 4}, {4, 4}}, {0, 0, 1, 1, kNone}, Options(8, 8),
              {0, 0, 1, 1, 0}},
    // Two 5 x 5 never share a page of 8 x 8: that group is spread over two,
    // as if it were none; the 2 x 2 joins the first.
    GroupCase{"too_large_alone", {{5, 5}, {5, 5}, {2, 2}}, {0, 0, kNone}, Options(8, 8), {0, 1, 0}},
    // All on one page: the groups change nothing.
    GroupCase{"one_page", {{4, 4}, {4, 4}, {4, 4}}, {0, 1, 1}, Options(8, 8), {0, 0, 0}},
    // Three groups of 6 x 5 and 4 x 4 on pages of 10 x 10: two groups fill a
    // page, the third goes on the next.
    GroupCase{"two_groups_then_one", {{6, 5}, {4, 4}, {6, 5}, {4, 4}, {6, 5}, {4, 4}}, {0, 0, 1, 1, 2, 2},
              Options(10, 10), {0, 0, 0, 0, 1, 1}}
));
// clang-format on

// Random sets in random groups, each small enough for a page by itself:
// every rule holds, every group lies on one page, and the same input gives
// the same result.
TEST(Pack, RandomGroupsEachOnOnePage)
{
    for (int seed = 2000; seed < 2150; ++seed) {
        std::mt19937 random(static_cast<std::uint32_t>(seed));
        RandomSet set = MakeSet(random);
        // Groups of at most three rectangles, each at most half the room
        // for cells each way: any three such fill a page in two rows of two
        // at most, so that each group fits on a page by itself.
        const PackOptions& o = set.options;
        const std::int64_t binW = Allowed(o.maxPage.width, o.pow2) - 2 * o.padding.border + o.padding.spacing;
        const std::int64_t binH = Allowed(o.maxPage.height, o.pow2) - 2 * o.padding.border + o.padding.spacing;
        const std::int64_t room = std::min(binW, binH) / 2 - 2 * o.padding.extrude - o.padding.spacing;
        if (room < 1)
            continue;
        for (FrameSize& size : set.sizes)
            size = {static_cast<std::int32_t>(std::min<std::int64_t>(size.width, room)),
                    static_cast<std::int32_t>(std::min<std::int64_t>(size.height, room))};
        std::vector<std::size_t> groups;
        std::size_t group = 0;
        std::size_t inGroup = 0;
        std::size_t length = 1 + random() % 3;
        for (std::size_t i = 0; i < set.sizes.size(); ++i) {
            if (inGroup == length) {
                ++group;
                inGroup = 0;
                length = 1 + random() % 3;
            }
            groups.push_back(random() % 7 == 0 ? kNoGroup : group);
            ++inGroup;
        }
        const PackResult result = PackRectangles(set.sizes, set.options, groups);
        ASSERT_EQ(Check(set, result), "") << Describe(set, seed);
        std::map<std::size_t, std::size_t> pageOf;
        for (std::size_t i = 0; i < groups.size(); ++i)
            if (groups[i] != kNoGroup) {
                const auto [at, added] = pageOf.emplace(groups[i], result.places[i].page);
                EXPECT_EQ(at->second, result.places[i].page) << "group " << groups[i] << ", " << Describe(set, seed);
            }
        const PackResult again = PackRectangles(set.sizes, set.options, groups);
        ASSERT_EQ(again.pages.size(), result.pages.size()) << Describe(set, seed);
        for (std::size_t i = 0; i < groups.size(); ++i) {
            EXPECT_EQ(again.places[i].page, result.places[i].page) << Describe(set, seed);
            EXPECT_EQ(again.places[i].x, result.places[i].x) << Describe(set, seed);
            EXPECT_EQ(again.places[i].y, result.places[i].y) << Describe(set, seed);
        }
    }
}

}  // namespace
}  // namespace quiltrex
