/*
 * Gives fully transparent pixels the colour of nearby visible ones by a breadth-first search over
 * the eight neighbours, started from every pixel with nonzero alpha at once. reached marks the
 * seeds and every pixel already coloured, ring holds the pixels found in the last step, and next
 * collects those found in this one. Each newly found pixel copies its red, green and blue from the
 * ring pixel that found it first. Running out of memory for the vectors is caught and reported as
 * false.
 */
#include "imaging/Bleed.h"

#include <cstring>
#include <new>
#include <vector>

namespace quiltrex {

bool Bleed(PixelBuffer& sheet)
{
    const std::int64_t width = sheet.width;
    const std::int64_t height = sheet.height;
    std::uint8_t* const pixels = sheet.pixels.get();
    // Alpha is byte 3 of each kPixelBytes-byte pixel.
    const auto alpha = [&](std::size_t at) { return pixels[at * kPixelBytes + 3]; };
    const std::size_t count = sheet.PixelCount();
    try {
        // The search goes out in rings: every transparent pixel next to the
        // last ring takes its colour from a pixel of that ring.
        std::vector<std::uint8_t> reached(count);
        std::vector<std::size_t> ring;
        for (std::size_t at = 0; at < count; ++at)
            if (alpha(at) != 0) {
                reached[at] = 1;
                ring.push_back(at);
            }
        // Transparent pixels next to none of them stay as they are.
        std::vector<std::size_t> next;
        while (!ring.empty()) {
            next.clear();
            for (const std::size_t from : ring) {
                // Pixels are indexed row by row, width to a row: index 7 in a 5-wide sheet is x 2,
                // y 1.
                const std::int64_t x = static_cast<std::int64_t>(from % std::size_t(width));
                const std::int64_t y = static_cast<std::int64_t>(from / std::size_t(width));
                for (std::int64_t dy = -1; dy <= 1; ++dy)
                    for (std::int64_t dx = -1; dx <= 1; ++dx) {
                        const std::int64_t nx = x + dx;
                        const std::int64_t ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                            continue;
                        const std::size_t to = std::size_t(ny) * std::size_t(width) + std::size_t(nx);
                        // Seeds and pixels coloured in earlier steps are skipped too, so each
                        // pixel is coloured at most once and the loop ends when a step finds
                        // nothing new.
                        if (reached[to])
                            continue;
                        reached[to] = 1;
                        // Only the three colour bytes are copied, so alpha stays 0. In a row of
                        // one visible pixel and two transparent ones, step one colours the second
                        // pixel, and step two colours the third from the second, which by then
                        // holds the first pixel's colour.
                        std::memcpy(pixels + to * kPixelBytes, pixels + from * kPixelBytes, 3);
                        next.push_back(to);
                    }
            }
            ring.swap(next);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace quiltrex
