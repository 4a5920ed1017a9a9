// Writes the seed corpora of the fuzz targets: small hand-built frame files of
// every depth and variant the readers know, and a few that they refuse.
//
//   quiltrex_fuzz_seeds FOLDER    writes FOLDER/bmp/*.bmp, FOLDER/tga/*.tga,
//                                 FOLDER/png/*.png and FOLDER/deflate/*
//
// Pictures are mostly 3 x 2 pixels, so that BMP rows carry fill bytes and
// run-length packets can cross from one row into the next.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <zlib.h>

#include "tests/support/ByteBuilder.h"
#include "tests/support/PngBuilder.h"

namespace {

using quiltrex::test::ByteBuilder;
using quiltrex::test::Bytes;

// ---------------------------------------------------------------------------
// BMP

struct BmpFields {
    std::int32_t width = 3;
    std::int32_t height = 2;  // negative: top-down
    unsigned bitsPerPixel = 24;
    std::uint32_t dataOffset = 54;
    std::uint32_t infoSize = 40;
    std::uint32_t compression = 0;
};

ByteBuilder BmpHeader(const BmpFields& f)
{
    ByteBuilder b;
    b.Raw({'B', 'M'}).U32(0).U32(0).U32(f.dataOffset);
    b.U32(f.infoSize).I32(f.width).I32(f.height).U16(1).U16(f.bitsPerPixel).U32(f.compression);
    b.U32(0).U32(0).U32(0).U32(0).U32(0);
    return b;
}

// 256 entries of blue, green, red, reserved: entry i is (10 i, 20 i, 30 i)
// for the first eight, black after them.
Bytes BmpColourTable()
{
    ByteBuilder b;
    for (unsigned i = 0; i < 256; ++i) {
        if (i < 8)
            b.Raw({30 * i, 20 * i, 10 * i, 0});
        else
            b.Raw({0, 0, 0, 0});
    }
    return b.Get();
}

// ---------------------------------------------------------------------------
// TGA

struct TgaFields {
    unsigned idLength = 0;
    unsigned colourMapType = 0;
    unsigned imageType = 2;
    unsigned width = 3;
    unsigned height = 2;
    unsigned bitsPerPixel = 24;
    unsigned descriptor = 0;
};

ByteBuilder TgaHeader(const TgaFields& f)
{
    ByteBuilder b;
    b.U8(f.idLength).U8(f.colourMapType).U8(f.imageType);
    b.U16(0).U16(f.colourMapType ? 256 : 0).U8(f.colourMapType ? 24 : 0);  // colour-map fields
    b.U16(0).U16(0).U16(f.width).U16(f.height).U8(f.bitsPerPixel).U8(f.descriptor);
    for (unsigned i = 0; i < f.idLength; ++i)
        b.U8('a' + i);
    return b;
}

// 256 entries of blue, green, red: entry i is (i, 255 - i, 7 i mod 256).
Bytes TgaColourMap()
{
    ByteBuilder b;
    for (unsigned i = 0; i < 256; ++i)
        b.Raw({(7 * i) & 0xFF, 255 - i, i});
    return b.Get();
}

struct Seed {
    std::string name;
    Bytes bytes;
};

std::vector<Seed> BmpSeeds()
{
    std::vector<Seed> seeds;
    const auto add = [&](const char* name, const BmpFields& f, std::initializer_list<Bytes> parts) {
        ByteBuilder b = BmpHeader(f);
        for (const Bytes& part : parts)
            b.Append(part);
        seeds.push_back({name, b.Get()});
    };

    // 8 bits: rows of 3 indices and one fill byte; the table at byte 54.
    BmpFields f8;
    f8.bitsPerPixel = 8;
    f8.dataOffset = 54 + 1024;
    const Bytes rows8 = {1, 2, 3, 0xFF, 4, 5, 6, 0xFF};
    add("bmp08-bottom-up.bmp", f8, {BmpColourTable(), rows8});
    f8.height = -2;
    add("bmp08-top-down.bmp", f8, {BmpColourTable(), rows8});
    // 1 x 1 pixel at byte 54: the table is cut short by the end of the file
    // and its entry 1 (bytes 58..60) is the last thing in it.
    BmpFields tiny8;
    tiny8.width = 1;
    tiny8.height = 1;
    tiny8.bitsPerPixel = 8;
    add("bmp08-table-cut-short.bmp", tiny8, {{1, 0, 0, 0, 40, 50, 60}});

    // 16 bits (5-5-5): rows of 6 bytes and 2 fill bytes.
    BmpFields f16;
    f16.bitsPerPixel = 16;
    const Bytes rows16 = {0xFF, 0x7F, 0x1F, 0x00, 0xE0, 0x03, 0, 0,   // white, blue, green
                          0x00, 0x7C, 0x00, 0x80, 0x34, 0x12, 0, 0};  // red, top bit only, mixed
    add("bmp16-bottom-up.bmp", f16, {rows16});
    f16.height = -2;
    add("bmp16-top-down.bmp", f16, {rows16});

    // 24 bits: rows of 9 bytes and 3 fill bytes.
    BmpFields f24;
    const Bytes rows24 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
    add("bmp24-bottom-up.bmp", f24, {rows24});
    f24.height = -2;
    add("bmp24-top-down.bmp", f24, {rows24});
    // The last row needs no fill bytes after its last pixel.
    BmpFields short24;
    add("bmp24-last-row-unpadded.bmp", short24, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19}});
    // A 124-byte information header: the pixels are found through the offset.
    BmpFields v5;
    v5.width = 2;
    v5.height = 1;
    v5.infoSize = 124;
    v5.dataOffset = 14 + 124;
    add("bmp24-v5-header.bmp", v5, {Bytes(124 - 40, 0), {10, 20, 30, 40, 50, 60, 0, 0}});

    // 32 bits: blue, green, red, alpha; no fill.
    BmpFields f32;
    f32.width = 2;
    const Bytes rows32 = {1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255, 10, 11, 12, 64};
    add("bmp32-bottom-up.bmp", f32, {rows32});
    f32.height = -2;
    add("bmp32-top-down.bmp", f32, {rows32});

    // Refused: compressed, and a depth the reader does not take.
    BmpFields rle8 = f8;
    rle8.compression = 1;
    add("bmp08-run-length.bmp", rle8, {BmpColourTable(), {0, 1}});
    BmpFields f4;
    f4.bitsPerPixel = 4;
    add("bmp04.bmp", f4, {{0x12, 0x30, 0, 0, 0x45, 0x60, 0, 0}});
    return seeds;
}

std::vector<Seed> TgaSeeds()
{
    std::vector<Seed> seeds;
    const auto add = [&](const char* name, const TgaFields& f, std::initializer_list<Bytes> parts) {
        ByteBuilder b = TgaHeader(f);
        for (const Bytes& part : parts)
            b.Append(part);
        seeds.push_back({name, b.Get()});
    };

    // 8 bits through the colour map, after an image ID of 3 bytes.
    TgaFields mapped;
    mapped.idLength = 3;
    mapped.colourMapType = 1;
    mapped.imageType = 1;
    mapped.bitsPerPixel = 8;
    add("tga08-map.tga", mapped, {TgaColourMap(), {0, 1, 2, 3, 254, 255}});
    mapped.imageType = 9;
    add("tga08-map-rle.tga", mapped, {TgaColourMap(), {0x82, 7, 0x02, 8, 9, 200}});  // run of 3, raw of 3

    // 8 bits grey.
    TgaFields grey;
    grey.imageType = 3;
    grey.bitsPerPixel = 8;
    add("tga08-grey.tga", grey, {{0, 50, 100, 150, 200, 255}});
    grey.imageType = 11;
    add("tga08-grey-rle.tga", grey, {{0x00, 10, 0x84, 20}});  // raw of 1, run of 5

    // 16 bits (5-5-5).
    TgaFields f16;
    f16.bitsPerPixel = 16;
    add("tga16.tga", f16, {{0xFF, 0x7F, 0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C, 0x00, 0x80, 0x34, 0x12}});
    f16.imageType = 10;
    add("tga16-rle.tga", f16, {{0x01, 0x1F, 0x00, 0xE0, 0x03, 0x83, 0x00, 0x7C}});  // raw of 2, run of 4

    // 24 bits.
    TgaFields f24;
    const Bytes raw24 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    add("tga24.tga", f24, {raw24});
    f24.descriptor = 0x20;  // top-left origin: not consulted
    add("tga24-top-left.tga", f24, {raw24});
    f24.descriptor = 0x10;  // right-to-left
    add("tga24-right.tga", f24, {raw24});
    f24.descriptor = 0;
    // A colour map is skipped at every depth whenever its type is not zero.
    TgaFields mapped24 = f24;
    mapped24.colourMapType = 1;
    add("tga24-map-skipped.tga", mapped24, {TgaColourMap(), raw24});
    f24.imageType = 10;
    add("tga24-rle.tga", f24, {{0x82, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12}});
    // 4 x 2: a run of 6 from the third pixel of the bottom row fills the rest
    // of that row and all of the next.
    TgaFields across = f24;
    across.width = 4;
    add("tga24-rle-across-rows.tga", across, {{0x01, 1, 2, 3, 4, 5, 6, 0x85, 7, 8, 9}});
    // The last packet runs past the end of the picture: cut there.
    add("tga24-rle-overrun.tga", f24, {{0x84, 1, 2, 3, 0x7F, 4, 5, 6}});

    // 32 bits with 8 attribute bits, in each origin.
    TgaFields f32;
    f32.bitsPerPixel = 32;
    f32.width = 2;
    const Bytes raw32 = {1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255, 10, 11, 12, 64};
    for (const unsigned origin : {0x00u, 0x10u, 0x20u, 0x30u}) {
        f32.descriptor = origin | 8;
        const std::string name = "tga32-origin-" + std::to_string(origin >> 4) + ".tga";
        add(name.c_str(), f32, {raw32});
    }
    f32.descriptor = 8;
    f32.imageType = 10;
    add("tga32-rle.tga", f32, {{0x00, 1, 2, 3, 0, 0x82, 4, 5, 6, 128}});  // raw of 1, run of 3

    // Refused: 15 bits per pixel.
    TgaFields f15;
    f15.bitsPerPixel = 15;
    add("tga15.tga", f15, {Bytes(12, 0x55)});
    return seeds;
}

// ---------------------------------------------------------------------------
// PNG

// Raw image data for a picture: every row of every pass with its filter-type
// byte, the filter types taking turns (0 to 4) so that every filter is met,
// the sample bytes counting up.
quiltrex::test::PngBytes PngRaw(const quiltrex::test::PngRecipe& recipe)
{
    static const unsigned samples[7] = {1, 0, 3, 1, 2, 0, 4};
    const std::uint64_t bits = std::uint64_t{recipe.bitDepth} * samples[recipe.colourType];
    quiltrex::test::PngBytes raw;
    const auto rows = [&](std::uint64_t columns, std::uint64_t count) {
        if (columns == 0)
            return;
        for (std::uint64_t y = 0; y < count; ++y) {
            raw.push_back(static_cast<std::uint8_t>(raw.size() % 5));
            for (std::uint64_t i = 0; i < (columns * bits + 7) / 8; ++i)
                raw.push_back(static_cast<std::uint8_t>(raw.size() * 37));
        }
    };
    if (!recipe.interlace) {
        rows(recipe.width, recipe.height);
        return raw;
    }
    const unsigned xStart[7] = {0, 4, 0, 2, 0, 1, 0}, xStep[7] = {8, 8, 4, 4, 2, 2, 1};
    const unsigned yStart[7] = {0, 0, 4, 0, 2, 0, 1}, yStep[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int p = 0; p < 7; ++p)
        rows(recipe.width > xStart[p] ? (recipe.width - xStart[p] + xStep[p] - 1) / xStep[p] : 0,
             recipe.height > yStart[p] ? (recipe.height - yStart[p] + yStep[p] - 1) / yStep[p] : 0);
    return raw;
}

std::vector<Seed> PngSeeds()
{
    using quiltrex::test::PngRecipe;
    std::vector<Seed> seeds;
    const auto add = [&](const std::string& name, PngRecipe recipe) {
        recipe.raw = PngRaw(recipe);
        seeds.push_back({name, quiltrex::test::BuildPng(recipe)});
        return seeds.back().bytes;
    };
    const auto recipe = [](unsigned colourType, unsigned depth, unsigned interlace = 0) {
        PngRecipe s;
        s.width = interlace ? 9 : 3;
        s.height = interlace ? 5 : 2;
        s.bitDepth = depth;
        s.colourType = colourType;
        s.interlace = interlace;
        return s;
    };
    Bytes palette;
    for (unsigned i = 0; i < 256; ++i)
        palette.insert(palette.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                       static_cast<std::uint8_t>(7 * i)});

    for (const unsigned depth : {1u, 2u, 4u, 8u, 16u})
        add("grey" + std::to_string(depth) + ".png", recipe(0, depth));
    PngRecipe greyKey = recipe(0, 8);
    greyKey.before = {{"tRNS", {0, 74}}};
    add("grey8-trns.png", greyKey);
    greyKey = recipe(0, 16);
    greyKey.before = {{"tRNS", {1, 2}}};
    add("grey16-trns.png", greyKey);
    for (const unsigned depth : {8u, 16u}) {
        add("rgb" + std::to_string(depth) + ".png", recipe(2, depth));
        add("grey-alpha" + std::to_string(depth) + ".png", recipe(4, depth));
        add("rgba" + std::to_string(depth) + ".png", recipe(6, depth));
    }
    PngRecipe rgbKey = recipe(2, 8);
    rgbKey.before = {{"tRNS", {0, 37, 0, 74, 0, 111}}};
    add("rgb8-trns.png", rgbKey);
    for (const unsigned depth : {1u, 2u, 4u, 8u}) {
        PngRecipe mapped = recipe(3, depth);
        mapped.before = {{"PLTE", Bytes(palette.begin(), palette.begin() + 3 * (1 << depth))}};
        add("palette" + std::to_string(depth) + ".png", mapped);
        mapped.before.push_back({"tRNS", depth == 1 ? Bytes{0, 128} : Bytes{0, 128, 255}});
        add("palette" + std::to_string(depth) + "-trns.png", mapped);
    }
    // Refused: more tRNS entries than the palette has.
    PngRecipe overlong = recipe(3, 1);
    overlong.before = {{"PLTE", Bytes(palette.begin(), palette.begin() + 6)}, {"tRNS", {0, 128, 255}}};
    add("palette1-trns-too-long.png", overlong);
    add("rgba8-interlaced.png", recipe(6, 8, 1));
    add("grey1-interlaced.png", recipe(0, 1, 1));
    PngRecipe mappedInterlaced = recipe(3, 2, 1);
    mappedInterlaced.before = {{"PLTE", Bytes(palette.begin(), palette.begin() + 12)}};
    add("palette2-interlaced.png", mappedInterlaced);
    // Chunks that leave the pixels alone: gamma, colour space, a profile, text.
    PngRecipe described = recipe(6, 8);
    described.before = {{"gAMA", {0, 0, 39, 16}},
                        {"sRGB", {0}},
                        {"cHRM", Bytes(32, 1)},
                        {"iCCP", {'p', 0, 0, 0x78, 0x9C, 0x03, 0, 0, 0, 0, 1}},
                        {"tEXt", {'a', 0, 'b'}}};
    add("rgba8-ancillary.png", described);

    // Refused: a bad checksum, cut short, and data after the end.
    const Bytes good = add("rgb8-again.png", recipe(2, 8));
    Bytes badCrc = good;
    badCrc[29] ^= 1;
    seeds.push_back({"bad-ihdr-crc.png", badCrc});
    seeds.push_back({"cut-short.png", Bytes(good.begin(), good.end() - 20)});
    Bytes trailing = good;
    trailing.insert(trailing.end(), {1, 2, 3});
    seeds.push_back({"trailing.png", trailing});
    return seeds;
}

// ---------------------------------------------------------------------------
// Raw deflate streams, as zlib writes them: stored, fixed and dynamic blocks,
// several blocks in one stream, and a few that are not whole.

Bytes RawDeflate(const Bytes& data, int level, int strategy, bool flushHalfway)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const std::size_t half = flushHalfway ? data.size() / 2 : 0;
    z.next_in = const_cast<std::uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(half);
    if (flushHalfway)
        deflate(&z, Z_FULL_FLUSH);
    z.avail_in = static_cast<uInt>(data.size() - half);
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::vector<Seed> DeflateSeeds()
{
    Bytes text;
    std::uint32_t pick = 11;
    for (int i = 0; i < 3000; ++i) {
        pick = pick * 1103515245u + 12345u;
        const char* words = "the quick brown fox jumps over a lazy dog ";
        text.push_back(static_cast<std::uint8_t>(words[(i + (pick >> 28)) % 42]));
    }
    Bytes noise;
    std::uint32_t state = 5;
    for (int i = 0; i < 300; ++i) {
        state = state * 1103515245u + 12345u;
        noise.push_back(static_cast<std::uint8_t>(state >> 24));
    }
    std::vector<Seed> seeds;
    const auto add = [&](const std::string& name, const Bytes& bytes) {
        seeds.push_back({name, bytes});
        return bytes;
    };
    add("stored.deflate", RawDeflate(text, 0, Z_DEFAULT_STRATEGY, false));
    add("fixed.deflate", RawDeflate(text, 6, Z_FIXED, false));
    add("dynamic.deflate", RawDeflate(text, 9, Z_DEFAULT_STRATEGY, false));
    add("huffman-only.deflate", RawDeflate(noise, 6, Z_HUFFMAN_ONLY, false));
    add("runs.deflate", RawDeflate(Bytes(500, 7), 6, Z_RLE, false));
    add("empty.deflate", RawDeflate({}, 6, Z_DEFAULT_STRATEGY, false));
    const Bytes blocks = add("two-blocks.deflate", RawDeflate(text, 6, Z_DEFAULT_STRATEGY, true));
    // Not whole: cut short, a byte after the end, a reserved block type.
    add("cut-short.deflate", Bytes(blocks.begin(), blocks.end() - 3));
    Bytes after = blocks;
    after.push_back(0);
    add("byte-after.deflate", after);
    add("reserved-type.deflate", {0x07, 0x00});
    return seeds;
}

bool WriteAll(const std::filesystem::path& folder, const std::vector<Seed>& seeds)
{
    std::filesystem::create_directories(folder);
    for (const Seed& seed : seeds) {
        std::ofstream out(folder / seed.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (folder / seed.name).c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    return WriteAll(root / "bmp", BmpSeeds()) && WriteAll(root / "tga", TgaSeeds()) &&
                   WriteAll(root / "png", PngSeeds()) && WriteAll(root / "deflate", DeflateSeeds())
               ? 0
               : 1;
}
