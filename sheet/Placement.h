#pragma once
// A sheet as data: the pages it is made of, and where each frame's pixels lie
// on them. A layout computes this once; loading, extrusion, the writers and
// the frame data read it, and nothing works a frame's place out again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quiltrex {

struct FrameSize {
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const FrameSize&) const = default;
};

// A rectangle of pixels, counted from the top left.
struct PixelRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    bool operator==(const PixelRect&) const = default;
};

struct FramePlacement {
    FrameSize source;   // the frame file's picture
    PixelRect kept;     // the pixels of it that the sheet keeps, in the frame's own coordinates
    std::size_t page = 0;
    std::int64_t x = 0;  // where kept's top-left pixel lies on its page, from the page's top left
    std::int64_t y = 0;
    // The earlier frame whose pixels on the sheet these are: this frame's
    // kept pixels equal that one's, and take no room of their own.
    std::optional<std::size_t> sharesWith;

    // The kept pixels' rectangle on the page.
    PixelRect OnPage() const { return {x, y, kept.width, kept.height}; }
    // Whether the sheet keeps fewer pixels than the frame has.
    bool Trimmed() const { return kept != PixelRect{0, 0, source.width, source.height}; }
};

struct SheetPage {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

struct SheetPlacements {
    std::vector<SheetPage> pages;
    std::vector<FramePlacement> frames;  // in frame order
    // The edge pixels of each kept rectangle are repeated this far outward,
    // into room the layout left around it.
    std::int64_t extrude = 0;
};

}  // namespace quiltrex
