#include "sheet/PackLayout.h"

#include <cstring>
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

}  // namespace

PixelRect KeptPixels(const PixelBuffer& frame, bool trim, int threshold)
{
    const PixelRect whole{0, 0, frame.width, frame.height};
    if (!trim)
        return whole;
    std::int64_t left = frame.width, right = -1, top = frame.height, bottom = -1;
    for (std::int32_t y = 0; y < frame.height; ++y) {
        const std::uint8_t* row = frame.Row(frame.height - 1 - y);  // y counted from the top
        std::int64_t first = -1, last = -1;
        for (std::int32_t x = 0; x < frame.width; ++x)
            if (row[std::size_t(x) * kPixelBytes + 3] > threshold) {
                if (first < 0)
                    first = x;
                last = x;
            }
        if (first < 0)
            continue;
        left = std::min(left, first);
        right = std::max(right, last);
        top = std::min<std::int64_t>(top, y);
        bottom = y;
    }
    if (right < 0)
        return {0, 0, 1, 1};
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
    return sheet;
}

}  // namespace quiltrex
