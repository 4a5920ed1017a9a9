#include "sheet/Pack.h"

#include <algorithm>

namespace quiltrex {

// Shelves, tallest first: a stand-in until the real packer lands.
PackResult PackRectangles(std::span<const FrameSize> sizes, const PackOptions& options)
{
    PackResult result;
    const std::int64_t spacing = options.padding.spacing, border = options.padding.border,
                       extrude = options.padding.extrude;
    const std::int64_t maxW = options.maxPage.width, maxH = options.maxPage.height;
    for (std::size_t k = 0; k < sizes.size(); ++k)
        if (sizes[k].width + 2 * extrude + 2 * border > maxW || sizes[k].height + 2 * extrude + 2 * border > maxH)
            return PackResult{.tooLarge = k};
    std::vector<std::size_t> order(sizes.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sizes[a].height > sizes[b].height; });
    result.places.resize(sizes.size());
    std::int64_t x = border, y = border, shelf = 0, usedW = 0;
    std::size_t page = 0;
    const auto close = [&] {
        std::int64_t w = usedW + border, h = y + shelf + border;
        if (options.pow2) {
            w = GrowToPowerOfTwo(w);
            h = GrowToPowerOfTwo(h);
        }
        result.pages.push_back({w, h});
    };
    for (const std::size_t k : order) {
        const std::int64_t w = sizes[k].width + 2 * extrude, h = sizes[k].height + 2 * extrude;
        if (x + w + border > maxW) {
            x = border;
            y += shelf + spacing;
            shelf = 0;
        }
        if (y + h + border > maxH) {
            close();
            ++page;
            x = border, y = border, shelf = 0, usedW = 0;
        }
        result.places[k] = {page, x + extrude, y + extrude};
        x += w + spacing;
        usedW = std::max(usedW, x - spacing);
        shelf = std::max(shelf, h);
    }
    close();
    return result;
}

}  // namespace quiltrex
