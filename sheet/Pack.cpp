#include "sheet/Pack.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "imaging/Threads.h"

namespace quiltrex {
namespace {

// Everything below packs cells: a rectangle grown by extrude on every side and
// by spacing on the right and at the bottom. Cells that do not overlap are then
// at least spacing apart. A bin is the room for cells on a page: the page less
// its border, plus spacing on the right and at the bottom, where the last
// cell's spacing may hang over the border.

struct Box {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t w = 0;
    std::int64_t h = 0;
};

// How a free rectangle is chosen for a cell (Jylänki's names).
enum class Rule { BestShortSideFit, BottomLeft, BestAreaFit };

// The order in which cells are offered, largest first by some measure.
enum class Order { Area, MaxSide, Height, Width, Perimeter };

struct Way {
    Order order;
    Rule rule;
};

// The ways the search tries, the likeliest first: where the work allowed runs
// out, the ones at the end are left out.
constexpr std::array<Way, 15> kWays{{
    {Order::Area, Rule::BestShortSideFit},
    {Order::MaxSide, Rule::BestShortSideFit},
    {Order::Height, Rule::BottomLeft},
    {Order::Height, Rule::BestShortSideFit},
    {Order::Perimeter, Rule::BestShortSideFit},
    {Order::Width, Rule::BestShortSideFit},
    {Order::Area, Rule::BestAreaFit},
    {Order::MaxSide, Rule::BottomLeft},
    {Order::Area, Rule::BottomLeft},
    {Order::MaxSide, Rule::BestAreaFit},
    {Order::Perimeter, Rule::BottomLeft},
    {Order::Height, Rule::BestAreaFit},
    {Order::Width, Rule::BottomLeft},
    {Order::Perimeter, Rule::BestAreaFit},
    {Order::Width, Rule::BestAreaFit},
}};

struct Cell {
    std::int64_t w = 0;
    std::int64_t h = 0;
    std::size_t index = 0;  // the rectangle's place in the sizes given
};

// Sorts by the order's measure, largest first. Ties fall to the other side,
// then to the input order, so that cells of one size keep theirs: a
// reordering of the sizes then only swaps rectangles of the same size.
void SortCells(std::vector<Cell>& cells, Order order)
{
    const auto key = [order](const Cell& c) -> std::array<std::int64_t, 3> {
        switch (order) {
        case Order::Area:
            return {c.w * c.h, std::max(c.w, c.h), c.h};
        case Order::MaxSide:
            return {std::max(c.w, c.h), std::min(c.w, c.h), c.h};
        case Order::Height:
            return {c.h, c.w, 0};
        case Order::Width:
            return {c.w, c.h, 0};
        case Order::Perimeter:
            return {c.w + c.h, c.w * c.h, c.h};
        }
        return {};
    };
    std::stable_sort(cells.begin(), cells.end(), [&key](const Cell& a, const Cell& b) {
        const auto ka = key(a);
        const auto kb = key(b);
        if (ka != kb)
            return ka > kb;
        return a.index < b.index;
    });
}

// One bin of MaxRects: the free room is the list of maximal empty rectangles,
// none inside another.
class Bin {
public:
    // Counts the free rectangles looked at, the measure of the work done.
    std::uint64_t work = 0;

    void Reset(std::int64_t width, std::int64_t height)
    {
        free_.clear();
        free_.push_back({0, 0, width, height});
        usedW_ = 0;
        usedH_ = 0;
        minW_ = 0;
        minH_ = 0;
    }

    // No cell to come is narrower than w or lower than h: free rectangles
    // smaller than that are of no more use, and dropped. Keeps the list
    // short when many small cells have been placed.
    void Smallest(std::int64_t w, std::int64_t h)
    {
        if (w <= minW_ && h <= minH_)
            return;
        minW_ = std::max(minW_, w);
        minH_ = std::max(minH_, h);
        work += free_.size();
        std::erase_if(free_, [this](const Edges& f) { return !f.Holds(minW_, minH_); });
    }

    std::int64_t UsedWidth() const { return usedW_; }
    std::int64_t UsedHeight() const { return usedH_; }

    // Where a w x h cell goes by the rule; false when it fits nowhere.
    bool Find(std::int64_t w, std::int64_t h, Rule rule, Box& at)
    {
        work += free_.size();
        constexpr auto kNone = std::numeric_limits<std::int64_t>::max();
        std::int64_t best1 = kNone;
        std::int64_t best2 = kNone;
        for (const Edges& f : free_) {
            const std::int64_t fw = f.x1 - f.x0;
            const std::int64_t fh = f.y1 - f.y0;
            if (fw < w || fh < h)
                continue;
            std::int64_t s1 = 0;
            std::int64_t s2 = 0;
            const std::int64_t leftW = fw - w;
            const std::int64_t leftH = fh - h;
            switch (rule) {
            case Rule::BestShortSideFit:
                s1 = std::min(leftW, leftH);
                s2 = std::max(leftW, leftH);
                break;
            case Rule::BottomLeft:
                s1 = f.y0 + h;
                s2 = f.x0;
                break;
            case Rule::BestAreaFit:
                s1 = fw * fh - w * h;
                s2 = std::min(leftW, leftH);
                break;
            }
            if (s1 < best1 || (s1 == best1 && s2 < best2)) {
                best1 = s1;
                best2 = s2;
                at = {f.x0, f.y0, w, h};
            }
        }
        return best1 != kNone;
    }

    // Takes the room of a cell that Find chose.
    void Place(const Box& cell)
    {
        const Edges used{cell.x, cell.y, cell.x + cell.w, cell.y + cell.h};
        work += free_.size();
        fresh_.clear();
        for (std::size_t i = 0; i < free_.size();) {
            const Edges f = free_[i];
            if (!f.Overlaps(used)) {
                ++i;
                continue;
            }
            // The parts of f left, right, above and below the cell, each as
            // large as it can be.
            if (used.x0 > f.x0)
                fresh_.push_back({f.x0, f.y0, used.x0, f.y1});
            if (used.x1 < f.x1)
                fresh_.push_back({used.x1, f.y0, f.x1, f.y1});
            if (used.y0 > f.y0)
                fresh_.push_back({f.x0, f.y0, f.x1, used.y0});
            if (used.y1 < f.y1)
                fresh_.push_back({f.x0, used.y1, f.x1, f.y1});
            free_[i] = free_.back();
            free_.pop_back();
        }
        // The rectangles left untouched hold none another, and none of them
        // lies inside a new one (it would lie inside the one that was split),
        // so only the new ones can be redundant: inside another new one, or
        // inside an old one.
        const std::size_t old = free_.size();
        work += fresh_.size() * (old + fresh_.size());
        for (std::size_t i = 0; i < fresh_.size(); ++i) {
            const Edges& n = fresh_[i];
            bool redundant = false;
            for (std::size_t j = 0; j < fresh_.size() && !redundant; ++j) {
                // Of two equal ones, the first stays.
                if (j != i && fresh_[j].Contains(n) && (j < i || !n.Contains(fresh_[j])))
                    redundant = true;
            }
            for (std::size_t j = 0; j < old && !redundant; ++j)
                redundant = free_[j].Contains(n);
            if (!redundant && n.Holds(minW_, minH_))
                free_.push_back(n);
        }
        usedW_ = std::max(usedW_, used.x1);
        usedH_ = std::max(usedH_, used.y1);
    }

private:
    // A free rectangle by its edges: the looking at them that fills most of
    // a search's time then needs no sums.
    struct Edges {
        std::int64_t x0 = 0;
        std::int64_t y0 = 0;
        std::int64_t x1 = 0;  // past the right edge
        std::int64_t y1 = 0;  // past the bottom edge

        // The comparisons taken all, not one after the other: cheaper than
        // the branches.
        bool Contains(const Edges& inner) const
        {
            return (inner.x0 >= x0) & (inner.y0 >= y0) & (inner.x1 <= x1) & (inner.y1 <= y1);
        }
        bool Overlaps(const Edges& other) const
        {
            return (x0 < other.x1) & (other.x0 < x1) & (y0 < other.y1) & (other.y0 < y1);
        }
        bool Holds(std::int64_t w, std::int64_t h) const { return (x1 - x0 >= w) & (y1 - y0 >= h); }
    };

    std::vector<Edges> free_;
    std::vector<Edges> fresh_;
    std::int64_t usedW_ = 0;
    std::int64_t usedH_ = 0;
    std::int64_t minW_ = 0;
    std::int64_t minH_ = 0;
};

// For each cell of a list, the narrowest width and lowest height from it to
// the end.
void SmallestFrom(const std::vector<Cell>& cells, std::vector<std::pair<std::int64_t, std::int64_t>>& out)
{
    out.resize(cells.size());
    std::int64_t w = std::numeric_limits<std::int64_t>::max();
    std::int64_t h = w;
    for (std::size_t i = cells.size(); i-- > 0;) {
        w = std::min(w, cells[i].w);
        h = std::min(h, cells[i].h);
        out[i] = {w, h};
    }
}

// The page and bin geometry that every page shares.
struct Frame {
    std::int64_t spacing = 0;
    std::int64_t border = 0;
    std::int64_t extrude = 0;
    std::int64_t pageW = 0;  // the largest page (a power of two when asked)
    std::int64_t pageH = 0;
    bool pow2 = false;

    std::int64_t BinWidth(std::int64_t page) const { return page - 2 * border + spacing; }
    // The page that holds cells up to used in a bin.
    std::int64_t Page(std::int64_t used) const
    {
        const std::int64_t page = 2 * border + used - spacing;
        return pow2 ? GrowToPowerOfTwo(page) : page;
    }
};

std::int64_t LargestPowerOfTwoUpTo(std::int64_t value)
{
    std::int64_t power = 1;
    while (power <= value / 2)
        power <<= 1;
    return power;
}

std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

// The smallest c with c * c >= n (n >= 1).
std::int64_t CeilSqrt(std::int64_t n)
{
    auto c = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::sqrt(static_cast<double>(n))));
    while (c * c < n)
        ++c;
    while (c > 1 && (c - 1) * (c - 1) >= n)
        --c;
    return c;
}

// A finished page: the size found and where each of its cells lies in the bin.
struct PageResult {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::pair<std::size_t, Box>> cells;  // rectangle index, cell in the bin
};

class Packer {
public:
    Packer(const Frame& frame, std::uint64_t budget) : frame_(frame), budget_(budget) {}

    bool OverBudget() const { return bin_.work >= budget_; }
    std::uint64_t Work() const { return bin_.work; }

    // A packer for a search beside this one's, given half the work left,
    // which this one gives up until Join.
    Packer Split()
    {
        const std::uint64_t left = budget_ > bin_.work ? budget_ - bin_.work : 0;
        budget_ -= left - left / 2;
        return Packer(frame_, left - left / 2);
    }

    // Takes back the work left to other, counting what it did.
    void Join(const Packer& other)
    {
        budget_ += other.budget_;
        bin_.work += other.Work();
    }

    // Fills one page of the largest size with cells from cells (sorted for
    // the way), leaving in rest those that did not fit.
    std::int64_t Fill(const std::vector<Cell>& cells, Rule rule, PageResult& page, std::vector<Cell>& rest)
    {
        bin_.Reset(frame_.BinWidth(frame_.pageW), frame_.BinWidth(frame_.pageH));
        page.cells.clear();
        rest.clear();
        std::int64_t area = 0;
        // A cell no smaller in either side than one that did not fit will
        // not fit either: the free room only shrinks.
        std::vector<std::pair<std::int64_t, std::int64_t>> failed;
        SmallestFrom(cells, fillSmallest_);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const Cell& c = cells[i];
            bin_.Smallest(fillSmallest_[i].first, fillSmallest_[i].second);
            const bool hopeless = std::any_of(failed.begin(), failed.end(), [&c](const auto& f) {
                return c.w >= f.first && c.h >= f.second;
            });
            Box at;
            if (hopeless || !bin_.Find(c.w, c.h, rule, at)) {
                rest.push_back(c);
                if (!hopeless && failed.size() < 32)
                    failed.emplace_back(c.w, c.h);
                continue;
            }
            bin_.Place(at);
            page.cells.emplace_back(c.index, at);
            area += c.w * c.h;
        }
        page.width = frame_.Page(bin_.UsedWidth());
        page.height = frame_.Page(bin_.UsedHeight());
        return area;
    }

    // Packs all cells into a bin of w x h; the page size when they all fit.
    bool TryAll(const std::vector<Cell>& cells, Rule rule, std::int64_t w, std::int64_t h,
                std::vector<std::pair<std::size_t, Box>>* placed, std::int64_t& pageW, std::int64_t& pageH)
    {
        bin_.Reset(w, h);
        if (placed)
            placed->clear();
        const auto& smallest = Smallest(cells);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const Cell& c = cells[i];
            bin_.Smallest(smallest[i].first, smallest[i].second);
            Box at;
            if (!bin_.Find(c.w, c.h, rule, at))
                return false;
            bin_.Place(at);
            if (placed)
                placed->emplace_back(c.index, at);
        }
        pageW = frame_.Page(bin_.UsedWidth());
        pageH = frame_.Page(bin_.UsedHeight());
        return true;
    }

private:
    // The smallest sizes of a sorted list, kept for the list last asked for.
    const std::vector<std::pair<std::int64_t, std::int64_t>>& Smallest(const std::vector<Cell>& cells)
    {
        if (&cells != smallestOf_ || cells.size() != smallest_.size()) {
            SmallestFrom(cells, smallest_);
            smallestOf_ = &cells;
        }
        return smallest_;
    }

    const Frame& frame_;
    std::uint64_t budget_;
    Bin bin_;
    std::vector<std::pair<std::int64_t, std::int64_t>> smallest_;
    const std::vector<Cell>* smallestOf_ = nullptr;
    std::vector<std::pair<std::int64_t, std::int64_t>> fillSmallest_;
};

// The smallest page the search finds for cells that all fit on one page;
// known: they fit a bin of the largest page the way `known` packs them.
class PageSearch {
public:
    // Tries the ways of kWays whose index has the parity given (0 or 1).
    // known, when given, is a page that holds them all, found by the way
    // knownWay.
    PageSearch(const Frame& frame, Packer& packer, std::span<const Cell> cells, std::size_t parity,
               PageResult* known, std::size_t knownWay)
        : frame_(frame), packer_(packer)
    {
        for (std::size_t k = parity; k < kWays.size(); k += 2)
            ways_.push_back(k);
        for (const std::size_t k : ways_) {
            sorted_[k].assign(cells.begin(), cells.end());
            SortCells(sorted_[k], kWays[k].order);
        }
        for (const Cell& c : cells) {
            area_ += c.w * c.h;
            maxW_ = std::max(maxW_, c.w);
            maxH_ = std::max(maxH_, c.h);
        }
        capW_ = frame_.BinWidth(frame_.pageW);
        capH_ = frame_.BinWidth(frame_.pageH);
        wayBest_.fill(std::numeric_limits<std::int64_t>::max());
        wayBestW_.fill(0);
        if (known) {
            known_ = std::move(*known);
            Note(knownWay, capW_, capH_, known_.width, known_.height);
            knownBest_ = true;
        }
    }

    bool Found() const { return bestArea_ > 0; }

    void Run()
    {
        if (frame_.pow2) {
            RunPow2();
            return;
        }
        // Coarse: widths about 12% apart from the narrowest that can hold
        // them to the widest bin, for every way.
        const std::int64_t low = std::max(maxW_, CeilDiv(area_, capH_));
        std::vector<std::int64_t> widths;
        for (std::int64_t w = low; w < capW_; w += std::max<std::int64_t>(1, w / 8))
            widths.push_back(w);
        widths.push_back(capW_);
        // Nearest first to the side of a square that they would fill.
        const std::int64_t square = std::clamp(CeilSqrt(area_), low, capW_);
        std::stable_sort(widths.begin(), widths.end(), [square](std::int64_t a, std::int64_t b) {
            return std::abs(a - square) < std::abs(b - square);
        });
        widths.insert(widths.begin(), square);
        // Every way at that side first, then the other widths the ways that
        // did best there, then the rest.
        for (const std::size_t k : ways_) {
            // The first whatever the work done so far: the pages before
            // may have used it all.
            const bool first = k == ways_.front();
            if (!first && packer_.OverBudget())
                return;
            HeightsFor(k, square, first);
        }
        const std::vector<std::size_t> ranked = Ranked();
        for (std::size_t r = 0; r < ranked.size(); ++r) {
            if (r == kRefined)
                Refine(ranked);
            for (std::size_t i = 1; i < widths.size(); ++i) {
                if (packer_.OverBudget())
                    return;
                HeightsFor(ranked[r], widths[i]);
            }
        }
    }

    // Whether this search's page is the better of the two, the other's
    // winning only when smaller, or as large and squarer, or as square and
    // narrower.
    bool Beats(const PageSearch& other) const
    {
        if (!other.Found())
            return true;
        if (!Found())
            return false;
        return !other.Better(bestArea_, bestPageW_, bestPageH_);
    }

    PageResult Result()
    {
        if (knownBest_)
            return std::move(known_);
        PageResult page;
        std::int64_t w = 0;
        std::int64_t h = 0;
        packer_.TryAll(sorted_[bestWay_], kWays[bestWay_].rule, bestW_, bestH_, &page.cells, w, h);
        page.width = w;
        page.height = h;
        return page;
    }

private:
    // The ways whose best widths are searched around, of each search.
    static constexpr std::size_t kRefined = 4;

    // This search's ways, best first by their smallest page yet.
    std::vector<std::size_t> Ranked() const
    {
        std::vector<std::size_t> ranked = ways_;
        std::stable_sort(ranked.begin(), ranked.end(),
                         [this](std::size_t a, std::size_t b) { return wayBest_[a] < wayBest_[b]; });
        return ranked;
    }

    // Around the best width of each of the best ways, closer and closer.
    void Refine(const std::vector<std::size_t>& ranked)
    {
        const std::int64_t low = std::max(maxW_, CeilDiv(area_, capH_));
        for (std::int64_t step = std::max<std::int64_t>(1, bestW_ / 16);; step = step / 2) {
            for (std::size_t r = 0; r < kRefined && r < ranked.size(); ++r) {
                const std::size_t k = ranked[r];
                const std::int64_t centre = wayBestW_[k];
                if (centre == 0)
                    continue;
                for (std::int64_t d : {-3, -2, -1, 1, 2, 3}) {
                    const std::int64_t w = centre + d * step;
                    if (w < low || w > capW_)
                        continue;
                    if (packer_.OverBudget())
                        return;
                    HeightsFor(k, w);
                }
            }
            if (step == 1)
                break;
        }
    }

    // Packs in a bin of w x h the way k, and notes the page.
    void Try(std::size_t k, std::int64_t w, std::int64_t h)
    {
        std::int64_t pageW = 0;
        std::int64_t pageH = 0;
        if (packer_.TryAll(sorted_[k], kWays[k].rule, w, h, nullptr, pageW, pageH))
            Note(k, w, h, pageW, pageH);
    }

    // The lowest bin of width w that the way k fills, by halving, as far as a
    // page of it can still beat the best.
    // With first, goes on over the budget until a bin holds them.
    void HeightsFor(std::size_t k, std::int64_t w, bool first = false)
    {
        const std::int64_t pageW = frame_.Page(w);
        std::int64_t lo = std::max(maxH_, CeilDiv(area_, w));
        // No bin higher than one whose page would be as large as the best.
        std::int64_t hi = capH_;
        if (bestArea_ > 0) {
            const std::int64_t pageHMax = (bestArea_ - 1) / pageW;
            hi = std::min(hi, frame_.BinWidth(pageHMax));
        }
        // First near the height they would fill at 98%, then in steps that
        // double until one holds them, then by halving.
        std::int64_t guess = std::clamp(CeilDiv(area_, w) + CeilDiv(area_, w) / 50, lo, std::max(lo, hi));
        std::int64_t step = std::max<std::int64_t>(1, guess / 64);
        bool found = false;
        while (lo <= hi) {
            if (packer_.OverBudget() && !(first && !found))
                return;
            const std::int64_t mid = found ? lo + (hi - lo) / 2 : std::min(guess, hi);
            std::int64_t pageW2 = 0;
            std::int64_t pageH2 = 0;
            if (packer_.TryAll(sorted_[k], kWays[k].rule, w, mid, nullptr, pageW2, pageH2)) {
                Note(k, w, mid, pageW2, pageH2);
                hi = std::min(mid, frame_.BinWidth(pageH2)) - 1;
                found = true;
            } else {
                lo = mid + 1;
                guess = mid + step;
                step *= 2;
            }
        }
    }

    void RunPow2()
    {
        // Every bin whose page is a power of two each way, as low as each
        // width allows.
        std::vector<std::int64_t> pages;
        for (std::int64_t p = 1; p <= frame_.pageW; p *= 2)
            if (frame_.BinWidth(p) >= maxW_)
                pages.push_back(p);
        for (const std::size_t k : ways_) {
            for (std::int64_t pw : pages) {
                for (std::int64_t ph = 1; ph <= frame_.pageH; ph *= 2) {
                    if (frame_.BinWidth(ph) < maxH_ || pw * ph < area_)
                        continue;
                    if (bestArea_ > 0 && pw * ph >= bestArea_ + (pw * ph == bestArea_ ? 1 : 0))
                        break;
                    if (packer_.OverBudget())
                        return;
                    std::int64_t w = 0;
                    std::int64_t h = 0;
                    if (packer_.TryAll(sorted_[k], kWays[k].rule, frame_.BinWidth(pw), frame_.BinWidth(ph), nullptr,
                                       w, h)) {
                        Note(k, frame_.BinWidth(pw), frame_.BinWidth(ph), w, h);
                        break;
                    }
                }
            }
        }
    }

    void Note(std::size_t k, std::int64_t w, std::int64_t h, std::int64_t pageW, std::int64_t pageH)
    {
        const std::int64_t pageArea = pageW * pageH;
        if (pageArea < wayBest_[k]) {
            wayBest_[k] = pageArea;
            wayBestW_[k] = w;
        }
        if (Better(pageArea, pageW, pageH)) {
            knownBest_ = false;
            bestArea_ = pageArea;
            bestPageW_ = pageW;
            bestPageH_ = pageH;
            bestWay_ = k;
            bestW_ = w;
            bestH_ = h;
        }
    }

    // Whether a page of pageArea = pageW x pageH beats the best yet.
    bool Better(std::int64_t pageArea, std::int64_t pageW, std::int64_t pageH) const
    {
        if (bestArea_ == 0 || pageArea < bestArea_)
            return true;
        if (pageArea > bestArea_)
            return false;
        // Of two pages of one area, the squarer, then the narrower.
        const std::int64_t side = std::max(pageW, pageH);
        const std::int64_t bestSide = std::max(bestPageW_, bestPageH_);
        return side != bestSide ? side < bestSide : pageW < bestPageW_;
    }

    const Frame& frame_;
    Packer& packer_;
    std::vector<std::size_t> ways_;
    std::array<std::vector<Cell>, kWays.size()> sorted_;
    std::int64_t area_ = 0;
    std::int64_t maxW_ = 0;
    std::int64_t maxH_ = 0;
    std::int64_t capW_ = 0;
    std::int64_t capH_ = 0;
    std::array<std::int64_t, kWays.size()> wayBest_{};
    std::array<std::int64_t, kWays.size()> wayBestW_{};
    std::int64_t bestArea_ = 0;
    std::int64_t bestPageW_ = 0;
    std::int64_t bestPageH_ = 0;
    std::size_t bestWay_ = 0;
    std::int64_t bestW_ = 0;
    std::int64_t bestH_ = 0;
    PageResult known_;
    bool knownBest_ = false;
};

// The smallest page found for cells that may all fit on one: the ways
// split between two searches, each with half the work left, run side by side
// when a second thread can be had (one after the other otherwise, to the
// same result); the better page wins, the first search's on a tie. Nothing
// when neither finds one. known and knownWay as for PageSearch.
std::optional<PageResult> SearchPage(const Frame& frame, Packer& packer, std::span<const Cell> cells, bool threads,
                                     PageResult* known, std::size_t knownWay)
{
    Packer second = packer.Split();
    PageSearch even(frame, packer, cells, 0, known && knownWay % 2 == 0 ? known : nullptr, knownWay);
    PageSearch odd(frame, second, cells, 1, known && knownWay % 2 == 1 ? known : nullptr, knownWay);
    std::exception_ptr failure;
    std::jthread helper;
    if (threads) {
        try {
            helper = StartHelper([&odd, &failure] {
                try {
                    odd.Run();
                } catch (...) {
                    failure = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // No second thread: the odd ways are searched after the even.
        }
    }
    even.Run();
    if (helper.joinable())
        helper.join();
    else
        odd.Run();
    if (failure)
        std::rethrow_exception(failure);
    packer.Join(second);
    if (!even.Found() && !odd.Found())
        return std::nullopt;
    return even.Beats(odd) ? even.Result() : odd.Result();
}

// The groups of rectangles to keep on one page, and which of them fit on a
// page by themselves.
class Groups {
public:
    Groups(std::span<const std::size_t> groups, const std::vector<Cell>& cells) : of_(groups)
    {
        for (const Cell& c : cells)
            if (const std::size_t g = Of(c.index); g != kNoGroup)
                members_[g].push_back(c);
    }

    bool Any() const { return !members_.empty(); }

    std::size_t Of(std::size_t index) const { return index < of_.size() ? of_[index] : kNoGroup; }

    // The first way that fills an empty page with the whole of group g;
    // nothing when none does (the group is then kept as no group). Found
    // once for each group.
    std::optional<std::size_t> WayAlone(std::size_t g, Packer& packer)
    {
        const auto known = alone_.find(g);
        if (known != alone_.end())
            return known->second;
        std::optional<std::size_t> found;
        for (std::size_t k = 0; k < kWays.size() && !found; ++k) {
            sorted_ = members_.at(g);
            SortCells(sorted_, kWays[k].order);
            packer.Fill(sorted_, kWays[k].rule, page_, rest_);
            if (rest_.empty())
                found = k;
        }
        alone_.emplace(g, found);
        return found;
    }

    // The cells of group g, as given.
    const std::vector<Cell>& Members(std::size_t g) const { return members_.at(g); }

private:
    std::span<const std::size_t> of_;
    std::map<std::size_t, std::vector<Cell>> members_;
    std::map<std::size_t, std::optional<std::size_t>> alone_;
    std::vector<Cell> sorted_;
    std::vector<Cell> rest_;
    PageResult page_;
};

// Fills a page of the largest size as Packer::Fill does, with the cells of
// each group together in the order of the group's first cell, so that a page
// takes groups one after the other. A group that fits on a page by itself
// and that the page would split is left out for a later page, and the page
// filled again without it, until it splits none. The page may be left empty.
std::int64_t FillKeepingGroups(Packer& packer, Groups& groups, std::vector<Cell>& sorted, Rule rule,
                               PageResult& page, std::vector<Cell>& rest)
{
    std::map<std::size_t, std::size_t> firstAt;
    for (std::size_t i = 0; i < sorted.size(); ++i)
        firstAt.emplace(groups.Of(sorted[i].index), i);
    std::vector<std::pair<std::size_t, Cell>> ranked;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const std::size_t g = groups.Of(sorted[i].index);
        ranked.emplace_back(g == kNoGroup ? i : firstAt[g], sorted[i]);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < ranked.size(); ++i)
        sorted[i] = ranked[i].second;

    std::vector<Cell> leftOut;
    std::int64_t area = 0;
    for (;;) {
        area = packer.Fill(sorted, rule, page, rest);
        std::set<std::size_t> unplaced;
        for (const Cell& c : rest)
            if (const std::size_t g = groups.Of(c.index); g != kNoGroup)
                unplaced.insert(g);
        std::set<std::size_t> split;
        for (const auto& placed : page.cells) {
            const std::size_t g = groups.Of(placed.first);
            if (unplaced.contains(g) && !split.contains(g) && groups.WayAlone(g, packer))
                split.insert(g);
        }
        if (split.empty())
            break;
        std::erase_if(sorted, [&](const Cell& c) {
            if (!split.contains(groups.Of(c.index)))
                return false;
            leftOut.push_back(c);
            return true;
        });
    }
    rest.insert(rest.end(), leftOut.begin(), leftOut.end());
    return area;
}

}  // namespace

PackResult PackRectangles(std::span<const FrameSize> sizes, const PackOptions& options)
{
    return PackRectangles(sizes, options, {});
}

PackResult PackRectangles(std::span<const FrameSize> sizes, const PackOptions& options,
                          std::span<const std::size_t> groupOf)
{
    PackResult result;
    if (sizes.empty())
        return result;
    // Padding as large as a page or more lets no rectangle in, and a spacing
    // wider than a page keeps cells apart as any wider one would; clamping
    // both keeps the sums below from overflowing.
    Frame frame;
    frame.pow2 = options.pow2;
    frame.pageW = std::max<std::int64_t>(options.maxPage.width, 0);
    frame.pageH = std::max<std::int64_t>(options.maxPage.height, 0);
    if (frame.pow2) {
        frame.pageW = frame.pageW > 0 ? LargestPowerOfTwoUpTo(frame.pageW) : 0;
        frame.pageH = frame.pageH > 0 ? LargestPowerOfTwoUpTo(frame.pageH) : 0;
    }
    const std::int64_t side = std::max(frame.pageW, frame.pageH) + 1;
    frame.border = std::clamp<std::int64_t>(options.padding.border, 0, side);
    frame.extrude = std::clamp<std::int64_t>(options.padding.extrude, 0, side);
    frame.spacing = std::clamp<std::int64_t>(options.padding.spacing, 0, side);

    // Room for a rectangle's pixels on the largest page, alone.
    const std::int64_t roomW = frame.pageW - 2 * frame.border - 2 * frame.extrude;
    const std::int64_t roomH = frame.pageH - 2 * frame.border - 2 * frame.extrude;
    std::vector<Cell> cells;
    cells.reserve(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const FrameSize s = sizes[i];
        if (s.width > roomW || s.height > roomH) {
            result.tooLarge = i;
            return result;
        }
        const std::int64_t grow = 2 * frame.extrude + frame.spacing;
        cells.push_back({s.width + grow, s.height + grow, i});
    }

    // The work allowed grows with the rectangles: a small set is searched
    // about as widely as it pays. A set of 2,000 and more has the whole
    // cap, a few passes over many thousands, since each of its packings is
    // long and a search of only one or two would find a poor page.
    const std::uint64_t kBudget =
        sizes.size() >= 2'000 ? 60'000'000 : 10'000 * std::uint64_t{sizes.size()};
    Packer packer(frame, kBudget);
    Groups groups(groupOf, cells);

    result.places.resize(sizes.size());
    std::vector<Cell> left = cells;
    std::vector<Cell> rest;
    std::vector<Cell> bestRest;
    std::vector<Cell> sorted;
    PageResult page;
    PageResult bestPage;
    const std::int64_t binArea = frame.BinWidth(frame.pageW) * frame.BinWidth(frame.pageH);
    while (!left.empty()) {
        // What is left may fit one page: look for the smallest page for it
        // straight away. Where none is found, fill a page of the largest
        // size and go on.
        std::int64_t leftArea = 0;
        for (const Cell& c : left)
            leftArea += c.w * c.h;
        bool last = false;
        std::size_t bestWay = 0;
        if (leftArea <= binArea / 100 * 95) {
            if (std::optional<PageResult> found = SearchPage(frame, packer, left, options.threads, nullptr, 0)) {
                bestPage = std::move(*found);
                bestRest.clear();
                last = true;
            }
        }
        // Fill a page of the largest size each way the work allows (the
        // first always), and keep the one that holds the most.
        std::int64_t bestArea = -1;
        std::uint64_t firstCost = 0;
        for (std::size_t k = 0; k < kWays.size() && !last; ++k) {
            // Another way only while what it takes (about what the first
            // took) leaves most of the budget for the other pages and the
            // search of the last one.
            if (k > 0 && packer.Work() + firstCost > kBudget / 8)
                break;
            const std::uint64_t before = packer.Work();
            sorted = left;
            SortCells(sorted, kWays[k].order);
            const std::int64_t area = groups.Any()
                                          ? FillKeepingGroups(packer, groups, sorted, kWays[k].rule, page, rest)
                                          : packer.Fill(sorted, kWays[k].rule, page, rest);
            if (k == 0)
                firstCost = packer.Work() - before;
            if (area > bestArea) {
                bestArea = area;
                bestWay = k;
                std::swap(bestPage, page);
                std::swap(bestRest, rest);
            }
            if (bestRest.empty())
                break;  // all of them fit: the last page, searched below
        }
        if (!last && bestPage.cells.empty()) {
            // Every way split groups that fit on a page alone, and left them
            // all out: the group of the first rectangle left that is one goes
            // on this page by itself, the way that fits it.
            std::size_t g = kNoGroup;
            std::optional<std::size_t> way;
            for (const Cell& c : left) {
                g = groups.Of(c.index);
                if (g != kNoGroup && (way = groups.WayAlone(g, packer)))
                    break;
            }
            bestWay = way.value_or(0);
            sorted = way ? groups.Members(g) : left;
            SortCells(sorted, kWays[bestWay].order);
            packer.Fill(sorted, kWays[bestWay].rule, bestPage, rest);
            bestRest = rest;
            for (const Cell& c : left)
                if (way && groups.Of(c.index) != g)
                    bestRest.push_back(c);
        }
        if (!last && bestRest.empty()) {
            bestPage = *SearchPage(frame, packer, left, options.threads, &bestPage, bestWay);
        }
        const std::size_t pageIndex = result.pages.size();
        result.pages.push_back({bestPage.width, bestPage.height});
        for (const auto& [index, box] : bestPage.cells)
            result.places[index] = {pageIndex, frame.border + frame.extrude + box.x, frame.border + frame.extrude + box.y};
        std::swap(left, bestRest);
        // The pass that filled the page sorted the cells; put them back in
        // input order, which every sort ends its ties with.
        std::sort(left.begin(), left.end(), [](const Cell& a, const Cell& b) { return a.index < b.index; });
    }
    return result;
}

}  // namespace quiltrex
