#include "sheet/PackLayout.h"

#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace quiltrex {
namespace {

// Row y of the kept rectangle, counted from its top.
const std::uint8_t* KeptRow(const PixelBuffer& frame, const PixelRect& kept, std::int64_t y)
{
    return frame.Row(static_cast<std::int32_t>(frame.height - 1 - (kept.y + y))) + kept.x * kPixelBytes;
}

std::uint64_t HashKept(const PixelBuffer& frame, const PixelRect& kept)
{
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    XXH3_64bits_update(&state, &kept.width, sizeof kept.width);
    XXH3_64bits_update(&state, &kept.height, sizeof kept.height);
    for (std::int64_t y = 0; y < kept.height; ++y)
        XXH3_64bits_update(&state, KeptRow(frame, kept, y), static_cast<std::size_t>(kept.width) * kPixelBytes);
    return XXH3_64bits_digest(&state);
}

bool SameKept(const PixelBuffer& a, const PixelRect& keptA, const PixelBuffer& b, const PixelRect& keptB)
{
    if (keptA.width != keptB.width || keptA.height != keptB.height)
        return false;
    for (std::int64_t y = 0; y < keptA.height; ++y)
        if (std::memcmp(KeptRow(a, keptA, y), KeptRow(b, keptB, y),
                        static_cast<std::size_t>(keptA.width) * kPixelBytes) != 0)
            return false;
    return true;
}

// The first run whose frames lie on more than one page.
std::optional<std::size_t> SplitRun(const SheetPlacements& placements, std::span<const std::size_t> runs)
{
    std::size_t first = 0;
    for (std::size_t r = 0; r < runs.size(); first += runs[r], ++r)
        for (std::size_t k = first + 1; k < first + runs[r] && k < placements.frames.size(); ++k)
            if (placements.frames[k].page != placements.frames[first].page)
                return r;
    return std::nullopt;
}

// Packs the frames again with each run of together kept on one page where
// it fits on one: a run's frames take one rectangle for each distinct kept
// picture among them, of the run's group, and a picture that several runs
// (or a run and frames of none) show has a rectangle for each. Two of them
// that come to lie on one page are stored once there, at the first one's
// place.
void PackTogether(SheetPlacements& placements, const PackLayoutOptions& options)
{
    std::vector<FramePlacement>& frames = placements.frames;
    std::vector<std::size_t> groupOfFrame(frames.size(), kNoGroup);
    std::size_t first = 0;
    for (std::size_t r = 0; r < options.together.size(); first += options.together[r], ++r)
        for (std::size_t k = first; k < first + options.together[r] && k < frames.size(); ++k)
            groupOfFrame[k] = r;

    // One rectangle for each picture (its first frame) and group, in the
    // order of the frames that first show them.
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> rectangleOf;
    std::vector<std::size_t> rectangles(frames.size());
    std::vector<FrameSize> sizes;
    std::vector<std::size_t> groups;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const std::size_t picture = frames[k].sharesWith.value_or(k);
        const auto [at, added] = rectangleOf.try_emplace({picture, groupOfFrame[k]}, sizes.size());
        if (added) {
            const PixelRect& kept = frames[picture].kept;
            sizes.push_back({static_cast<std::int32_t>(kept.width), static_cast<std::int32_t>(kept.height)});
            groups.push_back(groupOfFrame[k]);
        }
        rectangles[k] = at->second;
    }
    const PackResult packed = PackRectangles(sizes, options.pack, groups);
    placements.pages = packed.pages;

    // Each picture once on each page: the first frame that shows it there
    // holds it, the others share its pixels.
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> holder;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        FramePlacement& placed = frames[k];
        const PackedRect& place = packed.places[rectangles[k]];
        const std::size_t picture = placed.sharesWith.value_or(k);
        const auto [at, added] = holder.try_emplace({picture, place.page}, k);
        if (added) {
            placed.sharesWith.reset();
            placed.page = place.page;
            placed.x = place.x;
            placed.y = place.y;
            continue;
        }
        const FramePlacement& shown = frames[at->second];
        placed.sharesWith = at->second;
        placed.page = shown.page;
        placed.x = shown.x;
        placed.y = shown.y;
    }
}

}  // namespace

PixelRect KeptPixels(const PixelBuffer& frame, bool trim, int threshold)
{
    const PixelRect whole{0, 0, frame.width, frame.height};
    if (!trim)
        return whole;
    const auto kept = [&](const std::uint8_t* row, std::int32_t x) {
        return row[std::size_t(x) * kPixelBytes + 3] > threshold;
    };
    // Row y counted from the top.
    const auto row = [&](std::int32_t y) { return frame.Row(frame.height - 1 - y); };
    const auto rowKeeps = [&](std::int32_t y) {
        const std::uint8_t* r = row(y);
        for (std::int32_t x = 0; x < frame.width; ++x)
            if (kept(r, x))
                return true;
        return false;
    };
    // The top and bottom rows that keep a pixel; between them, each row is
    // looked at only outside the columns already known to keep one.
    std::int32_t top = 0;
    while (top < frame.height && !rowKeeps(top))
        ++top;
    if (top == frame.height)
        return {0, 0, 1, 1};
    std::int32_t bottom = frame.height - 1;
    while (!rowKeeps(bottom))
        --bottom;
    std::int32_t left = frame.width;
    std::int32_t right = -1;
    for (std::int32_t y = top; y <= bottom; ++y) {
        const std::uint8_t* r = row(y);
        for (std::int32_t x = 0; x < left; ++x)
            if (kept(r, x)) {
                left = x;
                break;
            }
        for (std::int32_t x = frame.width - 1; x > right; --x)
            if (kept(r, x)) {
                right = x;
                break;
            }
    }
    return {left, top, right - left + 1, bottom - top + 1};
}

PackedSheet LayOutPacked(std::span<const PixelBuffer> frames, const PackLayoutOptions& options)
{
    PackedSheet sheet;
    SheetPlacements& placements = sheet.placements;
    placements.extrude = options.pack.padding.extrude;
    placements.frames.resize(frames.size());

    // Each frame's kept pixels, and which frames take room of their own.
    std::vector<FrameSize> sizes;
    std::vector<std::size_t> owners;  // the frame of each size, in list order
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> seen;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        FramePlacement& placed = placements.frames[k];
        placed.source = {frames[k].width, frames[k].height};
        placed.kept = KeptPixels(frames[k], options.trim, options.trimThreshold);
        if (!options.keepDuplicates) {
            std::vector<std::size_t>& same = seen[HashKept(frames[k], placed.kept)];
            for (const std::size_t earlier : same)
                if (SameKept(frames[earlier], placements.frames[earlier].kept, frames[k], placed.kept)) {
                    placed.sharesWith = earlier;
                    break;
                }
            if (placed.sharesWith)
                continue;
            same.push_back(k);
        }
        sizes.push_back({static_cast<std::int32_t>(placed.kept.width), static_cast<std::int32_t>(placed.kept.height)});
        owners.push_back(k);
    }

    const PackResult packed = PackRectangles(sizes, options.pack);
    if (packed.tooLarge) {
        sheet.tooLarge = owners[*packed.tooLarge];
        return sheet;
    }
    placements.pages = packed.pages;
    for (std::size_t r = 0; r < owners.size(); ++r) {
        FramePlacement& placed = placements.frames[owners[r]];
        placed.page = packed.places[r].page;
        placed.x = packed.places[r].x;
        placed.y = packed.places[r].y;
    }
    for (FramePlacement& placed : placements.frames)
        if (placed.sharesWith) {
            const FramePlacement& owner = placements.frames[*placed.sharesWith];
            placed.page = owner.page;
            placed.x = owner.x;
            placed.y = owner.y;
        }
    if (placements.pages.size() > 1 && SplitRun(placements, options.together)) {
        PackTogether(placements, options);
        sheet.split = SplitRun(placements, options.together);
    }
    return sheet;
}

}  // namespace quiltrex
