// Reading PNG frames: hand-built files of every colour type and bit depth,
// with the pixels each must give written out by hand; the targets of the
// output files; and the damaged and hostile files the reader refuses, each
// with its code and a message that names the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/FrameFile.h"
#include "imaging/Png.h"
#include "tests/TestSupport.h"
#include "tests/support/PngBuilder.h"

namespace quiltrex::test {
namespace {

struct DecodeCase {
    const char* name;
    PngRecipe recipe;
    Bytes rgba;  // R, G, B, A per pixel, bottom row first
    bool hasAlpha;
};

std::ostream& operator<<(std::ostream& out, const DecodeCase& c) { return out << c.name; }

PngRecipe Spec(std::uint32_t width, std::uint32_t height, unsigned depth, unsigned colourType, Bytes raw,
             std::vector<std::pair<std::string, Bytes>> before = {}, unsigned interlace = 0)
{
    PngRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.bitDepth = depth;
    recipe.colourType = colourType;
    recipe.interlace = interlace;
    recipe.raw = std::move(raw);
    recipe.before = std::move(before);
    return recipe;
}

class PngDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(PngDecode, GivesThePixelsAsStored)
{
    const DecodeCase& c = GetParam();
    const Bytes file = BuildPng(c.recipe);
    const Result<PixelBuffer> image = DecodePng(file);
    ASSERT_TRUE(image.has_value()) << ErrorMessage(image.error(), c.name);
    EXPECT_EQ(image->width, std::int32_t(c.recipe.width));
    EXPECT_EQ(image->height, std::int32_t(c.recipe.height));
    EXPECT_EQ(image->hasAlpha, c.hasAlpha);
    EXPECT_EQ(PixelsOf(*image), c.rgba);

    // The glue's way: the header from the first bytes, then the pixels.
    const Result<FrameHeader> header =
        ReadFrameHeader(FrameFormat::Png, std::span(file).first(std::min<std::size_t>(file.size(), 54)), file.size());
    ASSERT_TRUE(header.has_value()) << ErrorMessage(header.error(), c.name);
    EXPECT_EQ(header->width, std::int32_t(c.recipe.width));
    EXPECT_EQ(header->height, std::int32_t(c.recipe.height));
    EXPECT_FALSE(FrameStoredRows(*header, PixelOrder::Rgba).has_value());
    PixelBuffer target = MakeSheet(image->width, image->height, Bytes(c.rgba.size(), 0xEE));
    EXPECT_EQ(DecodeFramePixels(file, *header, TargetOf(target)), ErrorCode::Ok);
    EXPECT_EQ(PixelsOf(target), c.rgba);
}

// Filtered rows, 2 x 3 RGBA with equal samples in each pixel: the top row
// unfiltered (100, 50); the middle one Paeth (stored 1, 2: the predictor
// picks the pixel above for both, giving 101, 52); the bottom one Average
// (stored 3, 4: (0 + 101) / 2 + 3 = 53, then (53 + 52) / 2 + 4 = 56).
Bytes FilteredRaw()
{
    Bytes raw;
    for (const auto& [filter, a, b] : {std::tuple{0, 100, 50}, std::tuple{4, 1, 2}, std::tuple{3, 3, 4}}) {
        raw.push_back(std::uint8_t(filter));
        raw.insert(raw.end(), 4, std::uint8_t(a));
        raw.insert(raw.end(), 4, std::uint8_t(b));
    }
    return raw;
}

Bytes Grey(std::initializer_list<std::pair<int, int>> pixels)
{
    Bytes rgba;
    for (const auto& [v, a] : pixels)
        rgba.insert(rgba.end(), {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), std::uint8_t(a)});
    return rgba;
}

// A palette of three entries.
const Bytes kPalette = {10, 20, 30, 40, 50, 60, 70, 80, 90};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Png, PngDecode, testing::Values(
    // Grey, 3 x 2 at one bit: top row 1 0 1, bottom row 0 1 0.
    DecodeCase{"Grey1", Spec(3, 2, 1, 0, {0, 0xA0, 0, 0x40}),
               Grey({{0, 255}, {255, 255}, {0, 255}, {255, 255}, {0, 255}, {255, 255}}), false},
    // Two bits: 1 and 3 give 85 and 255; four bits: 3 and 12 give 51 and 204.
    DecodeCase{"Grey2", Spec(2, 1, 2, 0, {0, 0x70}), Grey({{85, 255}, {255, 255}}), false},
    DecodeCase{"Grey4", Spec(2, 1, 4, 0, {0, 0x3C}), Grey({{51, 255}, {204, 255}}), false},
    DecodeCase{"Grey8", Spec(2, 1, 8, 0, {0, 7, 250}), Grey({{7, 255}, {250, 255}}), false},
    DecodeCase{"Grey16KeepsTheHighByte", Spec(2, 1, 16, 0, {0, 0x12, 0xFF, 0xAB, 0x01}),
               Grey({{0x12, 255}, {0xAB, 255}}), false},
    // tRNS names the one transparent grey.
    DecodeCase{"Grey8WithTrns", Spec(3, 1, 8, 0, {0, 0x40, 0x41, 0x40}, {{"tRNS", {0x00, 0x40}}}),
               Grey({{0x40, 0}, {0x41, 255}, {0x40, 0}}), true},
    // At 16 bits the key is matched on both bytes, before the low one goes.
    DecodeCase{"Grey16WithTrns", Spec(2, 1, 16, 0, {0, 0x12, 0x34, 0x12, 0x35}, {{"tRNS", {0x12, 0x34}}}),
               Grey({{0x12, 0}, {0x12, 255}}), true},
    DecodeCase{"GreyAlpha8", Spec(1, 1, 8, 4, {0, 9, 200}), Grey({{9, 200}}), true},
    DecodeCase{"GreyAlpha16", Spec(1, 1, 16, 4, {0, 0xAB, 0x01, 0x7F, 0x02}), Grey({{0xAB, 0x7F}}), true},
    DecodeCase{"Rgb8", Spec(2, 1, 8, 2, {0, 1, 2, 3, 4, 5, 6}), {1, 2, 3, 255, 4, 5, 6, 255}, false},
    DecodeCase{"Rgb16", Spec(1, 1, 16, 2, {0, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xEE}), {1, 3, 255, 255}, false},
    DecodeCase{"Rgb8WithTrns", Spec(2, 1, 8, 2, {0, 1, 2, 3, 4, 5, 6}, {{"tRNS", {0, 4, 0, 5, 0, 6}}}),
               {1, 2, 3, 255, 4, 5, 6, 0}, true},
    // Palette indices 0, 1, 2 at two bits; tRNS gives entry 0 alpha 128 and
    // leaves the entries after it opaque.
    DecodeCase{"Palette2WithTrns", Spec(3, 1, 2, 3, {0, 0x18}, {{"PLTE", kPalette}, {"tRNS", {128}}}),
               {10, 20, 30, 128, 40, 50, 60, 255, 70, 80, 90, 255}, true},
    DecodeCase{"Palette1", Spec(3, 1, 1, 3, {0, 0x40}, {{"PLTE", kPalette}}),
               {10, 20, 30, 255, 40, 50, 60, 255, 10, 20, 30, 255}, false},
    DecodeCase{"Palette4", Spec(2, 1, 4, 3, {0, 0x21}, {{"PLTE", kPalette}}),
               {70, 80, 90, 255, 40, 50, 60, 255}, false},
    DecodeCase{"Palette8", Spec(2, 1, 8, 3, {0, 2, 0}, {{"PLTE", kPalette}}),
               {70, 80, 90, 255, 10, 20, 30, 255}, false},
    // Indices past the palette give opaque black, as libpng expands them.
    DecodeCase{"PaletteIndexPastThePalette", Spec(2, 1, 8, 3, {0, 5, 1}, {{"PLTE", kPalette}}),
               {0, 0, 0, 255, 40, 50, 60, 255}, false},
    DecodeCase{"Rgba8Filtered", Spec(2, 3, 8, 6, FilteredRaw()),
               Grey({{53, 53}, {56, 56}, {101, 101}, {52, 52}, {100, 100}, {50, 50}}), true},
    DecodeCase{"Rgba16", Spec(1, 1, 16, 6, {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}),
               {0x11, 0x33, 0x55, 0x77}, true},
    // Adam7, 5 x 3 grey, pixel (x, y) = 10 y + x with y from the top. Pass 1
    // holds (0,0); 2 (4,0); 3 nothing; 4 (2,0); 5 row 2 at x 0, 2, 4; 6 rows 0
    // and 2 at x 1, 3; 7 row 1 whole.
    DecodeCase{"InterlacedGrey8",
               Spec(5, 3, 8, 0, {0, 0,  0, 4,  0, 2,  0, 20, 22, 24,  0, 1, 3,  0, 21, 23,  0, 10, 11, 12, 13, 14},
                    {}, 1),
               Grey({{20, 255}, {21, 255}, {22, 255}, {23, 255}, {24, 255},
                     {10, 255}, {11, 255}, {12, 255}, {13, 255}, {14, 255},
                     {0, 255}, {1, 255}, {2, 255}, {3, 255}, {4, 255}}), false},
    // Gamma, colour space and profile chunks leave the samples as stored.
    DecodeCase{"ColourChunksIgnored",
               Spec(1, 1, 8, 2, {0, 100, 150, 200},
                    {{"gAMA", {0, 0, 39, 16}}, {"cHRM", Bytes(32, 1)}, {"sRGB", {0}},
                     {"iCCP", {'p', 0, 0, 0x78, 0x9C, 0x03, 0, 0, 0, 0, 1}}, {"tEXt", {'a', 0, 'b'}}}),
               {100, 150, 200, 255}, false}),
    [](const testing::TestParamInfo<DecodeCase>& test) { return std::string(test.param.name); });
// clang-format on

TEST(PngDecode, ImageDataMaySpanSeveralChunks)
{
    const Bytes raw = {0, 1, 2, 3, 4, 5, 6};
    const Bytes stream = Deflated(raw);
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto append = [&file](const Bytes& more) { file.insert(file.end(), more.begin(), more.end()); };
    append(PngChunk("IHDR", PngIhdr(2, 1, 8, 2)));
    append(PngChunk("IDAT", Bytes(stream.begin(), stream.begin() + 3)));
    append(PngChunk("IDAT", {}));
    append(PngChunk("IDAT", Bytes(stream.begin() + 3, stream.end())));
    append(PngChunk("IEND", {}));
    const Result<PixelBuffer> image = DecodePng(file);
    ASSERT_TRUE(image.has_value()) << ErrorMessage(image.error(), "file");
    EXPECT_EQ(PixelsOf(*image), (Bytes{1, 2, 3, 255, 4, 5, 6, 255}));
}

TEST(PngDecode, IntoTheTargetsOfTheOutputFiles)
{
    // 2 x 1 RGBA (1, 2, 3, 4), (5, 6, 7, 8) into the middle of a 4 x 3 block.
    const Bytes file = BuildPng(Spec(2, 1, 8, 6, {0, 1, 2, 3, 4, 5, 6, 7, 8}));
    const Result<PngHeader> header = ReadPngHeader(file, file.size());
    ASSERT_TRUE(header.has_value());
    struct Case {
        PixelOrder order;
        Bytes pixels;
    };
    for (const Case& c : {Case{PixelOrder::Rgba, {1, 2, 3, 4, 5, 6, 7, 8}}, Case{PixelOrder::Bgra, {3, 2, 1, 4, 7, 6, 5, 8}},
                          Case{PixelOrder::Bgr, {3, 2, 1, 7, 6, 5}}}) {
        const std::size_t pixel = BytesPerPixel(c.order);
        Bytes block(4 * pixel * 3, 0xEE);
        const PixelTarget whole{block.data(), 4 * pixel, c.order};
        ASSERT_EQ(DecodePngPixels(file, *header, whole.At(1, 1)), ErrorCode::Ok);
        Bytes expected(block.size(), 0xEE);
        std::copy(c.pixels.begin(), c.pixels.end(), expected.begin() + std::ptrdiff_t(4 * pixel + pixel));
        EXPECT_EQ(block, expected) << "order " << int(c.order);
    }
}

// ---------------------------------------------------------------------------
// Refusals. Each case starts from a good 2 x 2 RGB file:
// signature (0-7), IHDR (8-32, its data 16-28, CRC 29-32), IDAT (33 on,
// data from 41), IEND (the last 12 bytes).

PngRecipe GoodSpec() { return Spec(2, 2, 8, 2, {0, 1, 2, 3, 4, 5, 6, 1, 7, 8, 9, 1, 1, 1}); }

Bytes Good() { return BuildPng(GoodSpec()); }

Bytes Cut(Bytes file, std::size_t length)
{
    file.resize(length);
    return file;
}

Bytes Flipped(Bytes file, std::size_t at)
{
    file[at] ^= 0x10;
    return file;
}

Bytes FromEnd(std::size_t back) { return Cut(Good(), Good().size() - back); }

// A file of the signature and the chunks given.
Bytes Chunks(std::initializer_list<Bytes> chunks)
{
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Bytes& chunk : chunks)
        file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

Bytes WithIhdr(std::uint32_t width, std::uint32_t height, unsigned depth, unsigned colourType,
               unsigned compression = 0, unsigned filter = 0, unsigned interlace = 0)
{
    Bytes ihdr = PngIhdr(width, height, depth, colourType, interlace);
    ihdr[10] = std::uint8_t(compression);
    ihdr[11] = std::uint8_t(filter);
    return Chunks({PngChunk("IHDR", ihdr), PngChunk("IDAT", Deflated(Bytes(64, 0))), PngChunk("IEND", {})});
}

Bytes WithRaw(const Bytes& raw, std::vector<std::pair<std::string, Bytes>> before = {}, unsigned colourType = 2,
              unsigned depth = 8)
{
    PngRecipe recipe = GoodSpec();
    recipe.raw = raw;
    recipe.colourType = colourType;
    recipe.bitDepth = depth;
    recipe.before = std::move(before);
    return BuildPng(recipe);
}

Bytes WithIdatData(const Bytes& data)
{
    return Chunks({PngChunk("IHDR", PngIhdr(2, 2, 8, 2)), PngChunk("IDAT", data), PngChunk("IEND", {})});
}

struct RefusalCase {
    const char* name;
    Bytes file;
    ErrorCode error;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

std::vector<RefusalCase> RefusalCases()
{
    const Bytes good = Good();
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes hugeLength = good;
    hugeLength[33] = 0x80;  // the IDAT length, 2^31 and more
    return {
        {"Empty", {}, ErrorCode::PngTruncated},
        {"NotAPng", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ErrorCode::PngWrongFormat},
        {"ShortAndNotAPng", {0x89, 'P', 'N', 'X'}, ErrorCode::PngWrongFormat},
        {"SignatureCut", Cut(good, 4), ErrorCode::PngTruncated},
        {"SignatureOnly", Cut(good, 8), ErrorCode::PngTruncated},
        {"IhdrCut", Cut(good, 20), ErrorCode::PngTruncated},
        {"IhdrOnly", Cut(good, 33), ErrorCode::PngTruncated},
        {"IdatCut", FromEnd(20), ErrorCode::PngTruncated},
        {"IendMissing", FromEnd(12), ErrorCode::PngTruncated},
        {"LastByteMissing", FromEnd(1), ErrorCode::PngTruncated},
        // 20000 x 20000 RGBA needs over a gigabyte inflated; 64 zero bytes
        // deflate to a dozen, and the file cannot hold the picture.
        {"HugePictureInATinyFile", WithIhdr(20000, 20000, 8, 6), ErrorCode::PngTruncated},
        {"ZeroWidth", WithIhdr(0, 2, 8, 2), ErrorCode::PngInvalidSize},
        {"ZeroHeight", WithIhdr(2, 0, 8, 2), ErrorCode::PngInvalidSize},
        {"WidthOver2To31", WithIhdr(0x80000000u, 1, 8, 2), ErrorCode::PngInvalidSize},
        {"WidthOverTheLimit", WithIhdr(1'000'001, 1, 8, 2), ErrorCode::PngInvalidSize},
        {"PixelBytesOver4GiB", WithIhdr(40000, 40000, 8, 2), ErrorCode::PngInvalidSize},
        {"DepthThree", WithIhdr(2, 2, 3, 0), ErrorCode::PngBadHeader},
        {"ColourTypeOne", WithIhdr(2, 2, 8, 1), ErrorCode::PngBadHeader},
        {"RgbAtFourBits", WithIhdr(2, 2, 4, 2), ErrorCode::PngBadHeader},
        {"PaletteAtSixteenBits", WithIhdr(2, 2, 16, 3), ErrorCode::PngBadHeader},
        {"CompressionOne", WithIhdr(2, 2, 8, 2, 1), ErrorCode::PngBadHeader},
        {"FilterMethodOne", WithIhdr(2, 2, 8, 2, 0, 1), ErrorCode::PngBadHeader},
        {"InterlaceTwo", WithIhdr(2, 2, 8, 2, 0, 0, 2), ErrorCode::PngBadHeader},
        {"FirstChunkNotIhdr", Chunks({PngChunk("IHDX", PngIhdr(2, 2, 8, 2))}), ErrorCode::PngBadHeader},
        {"IhdrTooShort", Chunks({PngChunk("IHDR", Bytes(12, 1)), Bytes(8, 0)}), ErrorCode::PngBadHeader},
        {"IhdrChecksum", Flipped(good, 31), ErrorCode::PngBadChecksum},
        {"IhdrDataChecksum", Flipped(good, 18), ErrorCode::PngBadChecksum},
        {"IdatChecksum", Flipped(good, good.size() - 14), ErrorCode::PngBadChecksum},
        {"IdatDataChecksum", Flipped(good, 42), ErrorCode::PngBadChecksum},
        {"IendChecksum", Flipped(good, good.size() - 1), ErrorCode::PngBadChecksum},
        {"AncillaryChecksum",
         [] {
             Bytes file = WithRaw(GoodSpec().raw, {{"tEXt", {'a', 0, 'b'}}});
             file[33 + 9] ^= 1;  // inside the text
             return file;
         }(),
         ErrorCode::PngBadChecksum},
        {"NoImageData", Chunks({PngChunk("IHDR", PngIhdr(2, 2, 8, 2)), PngChunk("IEND", {})}),
         ErrorCode::PngNoImageData},
        {"NotDeflateData", WithIdatData({0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         ErrorCode::PngBadImageData},
        {"NotAZlibStream", WithIdatData({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 1, 2, 3, 4}),
         ErrorCode::PngBadImageData},
        {"ImageDataTooShort", WithRaw({0, 1, 2, 3, 4, 5, 6}), ErrorCode::PngBadImageData},
        {"ImageDataTooLong", WithRaw(Concat(GoodSpec().raw, Bytes(7, 0))), ErrorCode::PngBadImageData},
        {"AdlerChecksum",
         [] {
             Bytes stream = Deflated(GoodSpec().raw);
             stream.back() ^= 1;
             return WithIdatData(stream);
         }(),
         ErrorCode::PngBadImageData},
        {"FilterTypeFive", WithRaw({0, 1, 2, 3, 4, 5, 6, 5, 7, 8, 9, 1, 1, 1}), ErrorCode::PngBadImageData},
        {"PaletteMissing", WithRaw({0, 0, 1, 0, 1, 0}, {}, 3), ErrorCode::PngDamaged},
        {"TrnsLongerThanThePalette", WithRaw({0, 0, 1, 0, 1, 0}, {{"PLTE", kPalette}, {"tRNS", {1, 2, 3, 4}}}, 3),
         ErrorCode::PngDamaged},
        {"UnknownCriticalChunk", WithRaw(GoodSpec().raw, {{"ABCD", {1}}}), ErrorCode::PngDamaged},
        {"ChunkLengthOver2To31", hugeLength, ErrorCode::PngDamaged},
        {"TrailingData", trailing, ErrorCode::PngTrailingData},
        {"TrailingChunk", Concat(good, PngChunk("tEXt", {'a', 0, 'b'})), ErrorCode::PngTrailingData},
    };
}

class PngRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(PngRefusal, RefusesWithItsCodeAndNamesTheFile)
{
    const RefusalCase& c = GetParam();
    const Result<PixelBuffer> image = DecodePng(c.file);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error(), c.error) << ErrorText(image.error());
    const std::string message = ErrorMessage(image.error(), "frames/walk.png");
    EXPECT_NE(message.find("frames/walk.png"), std::string::npos) << message;

    // The glue's way fails the same, at the header or at the pixels.
    const Result<FrameHeader> header =
        ReadFrameHeader(FrameFormat::Png, std::span(c.file).first(std::min<std::size_t>(c.file.size(), 54)),
                        c.file.size());
    if (!header) {
        EXPECT_EQ(header.error(), c.error);
        return;
    }
    Bytes pixels(std::size_t(header->width) * std::size_t(header->height) * 4);
    const PixelTarget target{pixels.data(), std::size_t(header->width) * 4, PixelOrder::Rgba};
    EXPECT_EQ(DecodeFramePixels(c.file, *header, target), c.error);
}

INSTANTIATE_TEST_SUITE_P(Png, PngRefusal, testing::ValuesIn(RefusalCases()),
                         [](const testing::TestParamInfo<RefusalCase>& test) { return std::string(test.param.name); });

TEST(PngHeader, ATinyFileCannotAnnounceAHugePicture)
{
    // Only the first 54 bytes are at hand, as when the sheet is laid out: the
    // file's length alone rules the picture out, before anything is allocated.
    const Bytes huge = WithIhdr(20000, 20000, 8, 6);
    const std::span<const std::uint8_t> head = std::span(huge).first(33);
    EXPECT_EQ(ReadPngHeader(head, huge.size()).error(), ErrorCode::PngTruncated);
    // 20000 x 20000 RGBA inflates to 20000 x 80001 = 1,600,020,000 bytes,
    // which deflate can pack into no fewer than 1,550,406 bytes at 1032 to 1
    // (with 1024 bytes of slack): a file of that many bytes besides its 57
    // of framing may announce it.
    EXPECT_EQ(ReadPngHeader(head, 57 + 1'550'405).error(), ErrorCode::PngTruncated);
    const Result<PngHeader> header = ReadPngHeader(head, 57 + 1'550'406);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->width, 20000);
}

}  // namespace
}  // namespace quiltrex::test
