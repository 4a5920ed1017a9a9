// Packs the rectangles of a sizes file ("WIDTH HEIGHT" a line) with
// PackRectangles and prints one JSON line: the pages, the pixels kept, the
// occupancy (kept pixels over the pages' area) and the packing time (the
// processor time of the packing thread), the median of the runs. Checks the result too: every rectangle inside a page,
// none overlapping another.
//
//   pack-bench [--max SIDE] [--spacing N] [--border N] [--extrude N] [--pow2] [--runs N] SIZES_FILE

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sheet/Pack.h"

using namespace quiltrex;

namespace {

bool Valid(std::span<const FrameSize> sizes, const PackOptions& options, const PackResult& result)
{
    const std::int64_t e = options.padding.extrude;
    const std::int64_t s = options.padding.spacing;
    const std::int64_t b = options.padding.border;
    std::vector<std::vector<std::size_t>> onPage(result.pages.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const PackedRect& p = result.places[i];
        if (p.page >= result.pages.size())
            return false;
        const SheetPage& page = result.pages[p.page];
        if (p.x - e < b || p.y - e < b || p.x + sizes[i].width + e > page.width - b ||
            p.y + sizes[i].height + e > page.height - b)
            return false;
        onPage[p.page].push_back(i);
    }
    // Cells grown by the spacing on the right and at the bottom may not
    // overlap: a sweep over each page's cells sorted by left edge.
    for (auto& list : onPage) {
        std::sort(list.begin(), list.end(), [&](std::size_t a, std::size_t c) {
            return result.places[a].x < result.places[c].x;
        });
        for (std::size_t a = 0; a < list.size(); ++a) {
            const PackedRect& pa = result.places[list[a]];
            const std::int64_t right = pa.x + sizes[list[a]].width + e + s;
            for (std::size_t c = a + 1; c < list.size(); ++c) {
                const PackedRect& pc = result.places[list[c]];
                if (pc.x - e >= right)
                    break;
                const std::int64_t topA = pa.y - e, bottomA = pa.y + sizes[list[a]].height + e + s;
                const std::int64_t topC = pc.y - e, bottomC = pc.y + sizes[list[c]].height + e + s;
                if (topA < bottomC && topC < bottomA)
                    return false;
            }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    PackOptions options;
    int runs = 5;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        const auto value = [&] { return i + 1 < argc ? std::atol(argv[++i]) : 0L; };
        if (!std::strcmp(argv[i], "--max")) {
            const auto side = static_cast<std::int32_t>(value());
            options.maxPage = {side, side};
        } else if (!std::strcmp(argv[i], "--spacing")) {
            options.padding.spacing = value();
        } else if (!std::strcmp(argv[i], "--border")) {
            options.padding.border = value();
        } else if (!std::strcmp(argv[i], "--extrude")) {
            options.padding.extrude = value();
        } else if (!std::strcmp(argv[i], "--pow2")) {
            options.pow2 = true;
        } else if (!std::strcmp(argv[i], "--runs")) {
            runs = std::max(1, static_cast<int>(value()));
        } else {
            file = argv[i];
        }
    }
    if (!file) {
        std::fprintf(stderr, "usage: pack-bench [--max SIDE] [--spacing N] [--border N] [--extrude N] [--pow2] [--runs N] SIZES_FILE\n");
        return 2;
    }
    std::ifstream in(file);
    std::vector<FrameSize> sizes;
    FrameSize size;
    while (in >> size.width >> size.height)
        sizes.push_back(size);
    if (sizes.empty()) {
        std::fprintf(stderr, "pack-bench: no sizes in %s\n", file);
        return 1;
    }

    std::vector<double> ms;
    PackResult result;
    for (int run = 0; run < runs; ++run) {
        // The thread's processor time: on a busy machine the wall time
        // measures the other programs as well.
        timespec start{};
        timespec end{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        result = PackRectangles(sizes, options);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        ms.push_back(static_cast<double>(end.tv_sec - start.tv_sec) * 1e3 +
                     static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    if (result.tooLarge) {
        std::fprintf(stderr, "pack-bench: rectangle %zu fits no page\n", *result.tooLarge);
        return 1;
    }
    if (!Valid(sizes, options, result)) {
        std::fprintf(stderr, "pack-bench: the packing is wrong\n");
        return 1;
    }
    std::int64_t kept = 0;
    for (const FrameSize& s : sizes)
        kept += std::int64_t{s.width} * s.height;
    std::int64_t area = 0;
    std::string pages;
    for (const SheetPage& page : result.pages) {
        area += page.width * page.height;
        pages += (pages.empty() ? "" : ",") + std::string("[") + std::to_string(page.width) + "," +
                 std::to_string(page.height) + "]";
    }
    std::printf("{\"peer\": \"quiltrex\", \"rects\": %zu, \"pages\": [%s], \"kept\": %lld, \"area\": %lld, "
                "\"occupancy\": %.6f, \"ms\": %.2f}\n",
                sizes.size(), pages.c_str(), static_cast<long long>(kept), static_cast<long long>(area),
                static_cast<double>(kept) / static_cast<double>(area), ms[ms.size() / 2]);
    return 0;
}
