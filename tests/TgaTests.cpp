// Targa reader and writer: uncompressed and run-length data at every depth,
// colour map and image ID placement, the messages of every refusal
// (including hostile headers), and the exact bytes the writer produces.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/Tga.h"
#include "tests/TestSupport.h"

namespace quiltrex::test {
namespace {

// The defaults describe a 1 x 1 uncompressed 24-bit true-colour file with no image ID or colour
// map, so each test sets only the fields it tests.
struct TgaHeader {
    unsigned idLength = 0;
    unsigned colourMapType = 0;
    unsigned imageType = 2;
    unsigned mapFirst = 0;
    unsigned mapLength = 0;
    unsigned mapEntryBits = 0;
    unsigned width = 1;
    unsigned height = 1;
    unsigned bitsPerPixel = 24;
    unsigned descriptor = 0;
};

// Writes the 18 header bytes in field order: ID length, map type, image type, 16-bit map first and
// length, map entry bits, two zero 16-bit origins, width, height, depth, descriptor.
ByteBuilder HeaderBytes(const TgaHeader& h)
{
    ByteBuilder b;
    b.U8(h.idLength).U8(h.colourMapType).U8(h.imageType).U16(h.mapFirst).U16(h.mapLength).U8(h.mapEntryBits);
    b.U16(0).U16(0).U16(h.width).U16(h.height).U8(h.bitsPerPixel).U8(h.descriptor);
    return b;
}

Bytes FileOf(const TgaHeader& h, const Bytes& rest) { return Concat(HeaderBytes(h).Get(), rest); }

// Decodes a file that must be accepted without any message.
Result<PixelBuffer> DecodeClean(const Bytes& file)
{
    // The recorder lives only for this decode. The streamed front() runs only when the expectation
    // fails, that is, when some text was shown.
    MessageRecorder messages;
    Result<PixelBuffer> image = DecodeTga(file);
    EXPECT_TRUE(messages.Texts().empty()) << messages.Texts().front();
    return image;
}

// ---------------------------------------------------------------------------
// Reading

TEST(TgaDecode, UncompressedAndRunLengthFilesOfOnePictureAreIdentical)
{
    // Stream order A A A | B C C, three pixels a row, bottom row first.
    // A = (10, 20, 30), B = (40, 50, 60), C = (70, 80, 90), stored blue first.
    TgaHeader header;
    header.width = 3;
    header.height = 2;
    // Each stored pixel is blue, green, red; expected output is red first with alpha 255 for
    // 24-bit data.
    const Bytes raw = FileOf(header, {30, 20, 10, 30, 20, 10, 30, 20, 10, 60, 50, 40, 90, 80, 70, 90, 80, 70});
    header.imageType = 10;
    // In a packet header, the top bit marks a run and the low seven bits hold the count minus one:
    // 0x82 is a run of 3 and 0x00 a raw packet of 1, so 3 + 1 + 2 covers the six pixels.
    const Bytes packed = FileOf(header, {0x82, 30, 20, 10,    // run of 3
                                         0x00, 60, 50, 40,    // raw packet of 1
                                         0x81, 90, 80, 70});  // run of 2
    const Bytes expected = {10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 255,
                            40, 50, 60, 255, 70, 80, 90, 255, 70, 80, 90, 255};

    // Both encodings must yield the same buffer, and neither may show a message.
    for (const Bytes* file : {&raw, &packed}) {
        SCOPED_TRACE(file == &raw ? "type 2" : "type 10");
        const Result<PixelBuffer> image = DecodeClean(*file);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, 3);
        EXPECT_EQ(image->height, 2);
        EXPECT_FALSE(image->hasAlpha);
        EXPECT_EQ(PixelsOf(*image), expected);
    }
}

TEST(TgaDecode, PacketHeaderCountsOneToOneHundredTwentyEight)
{
    // 13 x 10 grey: a run of 128 (header 255), then two raw packets of one
    // pixel each (header 0).
    TgaHeader header;
    header.imageType = 11;
    header.bitsPerPixel = 8;
    header.width = 13;
    header.height = 10;
    // 0xFF is a run of 127 + 1 = 128 pixels; 13 x 10 = 130, so two raw single pixels finish the
    // image. Each grey value is copied into R, G and B.
    const Result<PixelBuffer> image = DecodeClean(FileOf(header, {0xFF, 77, 0x00, 5, 0x00, 6}));
    ASSERT_TRUE(image.has_value());
    Bytes expected;
    for (int i = 0; i < 128; ++i)
        expected.insert(expected.end(), {77, 77, 77, 255});
    expected.insert(expected.end(), {5, 5, 5, 255, 6, 6, 6, 255});
    EXPECT_EQ(PixelsOf(*image), expected);
}

TEST(TgaDecode, PacketRunsOnFromOneRowIntoTheNext)
{
    // 4 wide: a raw packet of 2, then a run of 6 starting at the third pixel.
    TgaHeader header;
    header.imageType = 10;
    header.width = 4;
    header.height = 2;
    // 0x01 is a raw packet of 2 and 0x85 a run of 6, covering pixels 2 to 7. Row one ends at pixel
    // 4, so the run must carry on into row two.
    const Result<PixelBuffer> image =
        DecodeClean(FileOf(header, {0x01, 3, 2, 1, 6, 5, 4, 0x85, 9, 8, 7}));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(PixelsOf(*image), (Bytes{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 7, 8, 9, 255,  //
                                       7, 8, 9, 255, 7, 8, 9, 255, 7, 8, 9, 255, 7, 8, 9, 255}));
}

TEST(TgaDecode, LastPacketRunningPastTheImageIsCut)
{
    TgaHeader header;
    header.imageType = 11;
    header.bitsPerPixel = 8;
    // Height stays 1, so the image holds two pixels and every packet below announces more than
    // that.
    header.width = 2;

    struct Case {
        const char* name;
        Bytes data;
        Bytes pixels;
    };
    // A run of 128 is cut to 2, a raw packet of 4 may stop once the 2 needed pixels are read, and
    // the two surplus pixels of a complete packet are ignored.
    const std::vector<Case> cases = {
        {"run of 128 for 2 pixels", {0xFF, 9}, {9, 9, 9, 255, 9, 9, 9, 255}},
        {"raw packet of 4 with only the 2 needed pixels", {0x03, 1, 2}, {1, 1, 1, 255, 2, 2, 2, 255}},
        {"raw packet of 4 complete", {0x03, 1, 2, 3, 4}, {1, 1, 1, 255, 2, 2, 2, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<PixelBuffer> image = DecodeClean(FileOf(header, c.data));
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(PixelsOf(*image), c.pixels);
    }
}

TEST(TgaDecode, OriginBitsAreNotConsulted)
{
    // The first stored row becomes the bottom row whatever the descriptor says.
    const Bytes expected = {3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255};
    // 0x20 and 0x10 are the top-to-bottom and right-to-left origin bits, and 0x08 is an alpha-bit
    // count; every variant must give the same buffer.
    for (unsigned descriptor : {0x00u, 0x20u, 0x28u, 0x30u, 0x10u}) {
        SCOPED_TRACE(descriptor);
        TgaHeader header;
        header.width = 2;
        header.height = 2;
        header.descriptor = descriptor;
        const Result<PixelBuffer> image =
            DecodeClean(FileOf(header, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(PixelsOf(*image), expected);
    }
}

TEST(TgaDecode, ColourMapIs768BytesAfterTheImageIdWhateverItsFieldsSay)
{
    // ID of 5 bytes; the map fields claim 16 entries from index 3 at 16 bits.
    TgaHeader header;
    header.idLength = 5;
    header.colourMapType = 1;
    header.imageType = 1;
    header.mapFirst = 3;
    header.mapLength = 16;
    header.mapEntryBits = 16;
    header.width = 2;
    header.bitsPerPixel = 8;
    // The five ID bytes take offsets 18 to 22, so the map starts at 23 and entry n sits at 23 +
    // 3n.
    Bytes file = Concat(HeaderBytes(header).Get(), Bytes(5, 0xEE));
    // The map is taken as 256 three-byte entries, 768 bytes, whatever the fields claim; bytes not
    // set below are 0x40.
    file.resize(18 + 5 + 768, 0x40);
    // Entry 2 at bytes 29..31, entry 255 at bytes 788..790.
    file[29] = 11;
    file[30] = 22;
    file[31] = 33;
    file[788] = 44;
    file[789] = 55;
    file[790] = 66;
    ASSERT_EQ(file.size(), 791u);
    // Two 8-bit indices, 2 and 255. Entries are stored blue first, so entry 2 = {11, 22, 33} comes
    // out as 33, 22, 11.
    file.insert(file.end(), {2, 255});

    const Result<PixelBuffer> image = DecodeClean(file);
    ASSERT_TRUE(image.has_value());
    EXPECT_FALSE(image->hasAlpha);
    EXPECT_EQ(PixelsOf(*image), (Bytes{33, 22, 11, 255, 66, 55, 44, 255}));
}

TEST(TgaDecode, EightBitWithoutColourMapIsGreyWhateverTheImageType)
{
    // With map type 0, one 8-bit byte becomes grey in R, G and B for image types 1, 2 and 3 alike.
    for (unsigned type : {1u, 2u, 3u}) {
        SCOPED_TRACE(type);
        TgaHeader header;
        header.imageType = type;
        header.bitsPerPixel = 8;
        const Result<PixelBuffer> image = DecodeClean(FileOf(header, {100}));
        ASSERT_TRUE(image.has_value());
        EXPECT_FALSE(image->hasAlpha);
        EXPECT_EQ(PixelsOf(*image), (Bytes{100, 100, 100, 255}));
    }
}

TEST(TgaDecode, TrueColourFileSkipsAColourMapWheneverTheTypeIsNotZero)
{
    for (unsigned mapType : {1u, 7u, 255u}) {
        SCOPED_TRACE(mapType);
        TgaHeader header;
        header.idLength = 2;
        header.colourMapType = mapType;
        // A two-byte ID and then 768 map bytes, filled with 0x55, come before the pixel, so a
        // true-colour reader must skip both to reach 1, 2, 3.
        Bytes file = Concat(HeaderBytes(header).Get(), {0xEE, 0xEE});
        file.resize(18 + 2 + 768, 0x55);
        file.insert(file.end(), {1, 2, 3});
        const Result<PixelBuffer> image = DecodeClean(file);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(PixelsOf(*image), (Bytes{3, 2, 1, 255}));
    }
}

TEST(TgaDecode, ImageTypeNineAndAboveIsRunLength)
{
    // The data 0x80, 50 reads as two grey pixels uncompressed, or as a run
    // of one pixel of grey 50.
    for (unsigned type : {0u, 1u, 3u, 8u, 9u, 10u, 11u, 255u}) {
        SCOPED_TRACE(type);
        TgaHeader header;
        header.imageType = type;
        header.bitsPerPixel = 8;
        const Result<PixelBuffer> image = DecodeClean(FileOf(header, {0x80, 50}));
        ASSERT_TRUE(image.has_value());
        const std::uint8_t grey = type >= 9 ? 50 : 128;
        EXPECT_EQ(PixelsOf(*image), (Bytes{grey, grey, grey, 255}));
    }
}

// Every depth, stored raw and as packets: a run of two pixels A, then a
// raw packet holding B, in a 3 x 1 image.
TEST(TgaDecode, StoredPixelsOfEveryDepth)
{
    struct Case {
        const char* name;
        unsigned bitsPerPixel;
        bool colourMap;
        Bytes a, b;              // stored pixels
        Bytes pixelA, pixelB;    // R, G, B, A
    };
    // Mapped bytes index entries 1 and 2 of the map built below. 16-bit pixels are little-endian
    // 5-bit fields scaled by 8 (31 gives 248), with the top bit ignored and alpha 255. 32-bit
    // pixels are stored B, G, R, A, and their alpha is kept.
    const std::vector<Case> cases = {
        {"8-bit mapped", 8, true, {1}, {2}, {3, 2, 1, 255}, {6, 5, 4, 255}},
        {"8-bit grey", 8, false, {0}, {255}, {0, 0, 0, 255}, {255, 255, 255, 255}},
        // 0x7C00: red field 31; 0x8000: only the ignored top bit.
        {"16-bit red / top bit", 16, false, {0x00, 0x7C}, {0x00, 0x80}, {248, 0, 0, 255}, {0, 0, 0, 255}},
        {"16-bit green / blue", 16, false, {0xE0, 0x03}, {0x1F, 0x00}, {0, 248, 0, 255}, {0, 0, 248, 255}},
        {"24-bit", 24, false, {1, 2, 3}, {4, 5, 6}, {3, 2, 1, 255}, {6, 5, 4, 255}},
        {"32-bit", 32, false, {1, 2, 3, 4}, {9, 8, 7, 0}, {3, 2, 1, 4}, {7, 8, 9, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TgaHeader header;
        header.width = 3;
        header.bitsPerPixel = c.bitsPerPixel;
        header.colourMapType = c.colourMap ? 1 : 0;
        Bytes map;
        if (c.colourMap) {
            // 768 zero bytes with entries 1 and 2 at offsets 3 and 6, so entry 1 gives 3, 2, 1 and
            // entry 2 gives 6, 5, 4.
            map.assign(768, 0);
            const Bytes entries = {1, 2, 3, 4, 5, 6};  // entries 1 and 2, blue first
            std::copy(entries.begin(), entries.end(), map.begin() + 3);
        }
        const Bytes raw = Concat(map, Concat(Concat(c.a, c.a), c.b));
        // 0x81 is a run of two pixels A and 0x00 a raw packet of one pixel B; any map comes before
        // the pixel data in both layouts.
        const Bytes packets = Concat(map, Concat(Concat(Concat({0x81}, c.a), {0x00}), c.b));
        const Bytes expected = Concat(Concat(c.pixelA, c.pixelA), c.pixelB);

        // Each depth is tried uncompressed (type 1 mapped, 2 true colour) and run-length (9 or
        // 10), using the packet data for types of 9 and up.
        for (unsigned type : {header.colourMapType ? 1u : 2u, header.colourMapType ? 9u : 10u}) {
            SCOPED_TRACE(type);
            header.imageType = type;
            const Result<PixelBuffer> image = DecodeClean(FileOf(header, type >= 9 ? packets : raw));
            ASSERT_TRUE(image.has_value());
            // Only 32-bit data may report alpha.
            EXPECT_EQ(image->hasAlpha, c.bitsPerPixel == 32);
            EXPECT_EQ(PixelsOf(*image), expected);
        }
    }
}

TEST(TgaDecode, RefusedFilesGiveTheCodeOfTheirMessage)
{
    struct Case {
        const char* name;
        Bytes file;
        std::string message;
    };
    const std::string depth = "Unsupported TGA format";
    const std::string truncated = "Truncated TGA file";
    const std::string size = "Invalid TGA image size";

    // Builds a default header, lets the case change it, and appends rest as the data.
    auto with = [](auto change, const Bytes& rest = {}) {
        TgaHeader h;
        change(h);
        return FileOf(h, rest);
    };
    const Bytes header = HeaderBytes(TgaHeader{}).Get();

    const std::vector<Case> cases = {
        {"empty file", {}, truncated},
        {"17-byte header", Bytes(header.begin(), header.end() - 1), truncated},
        {"15 bits per pixel", with([](TgaHeader& h) { h.bitsPerPixel = 15; }, Bytes(2, 0)), depth},
        {"0 bits per pixel", with([](TgaHeader& h) { h.bitsPerPixel = 0; }, Bytes(2, 0)), depth},
        {"1 bit per pixel", with([](TgaHeader& h) { h.bitsPerPixel = 1; }, Bytes(2, 0)), depth},
        {"4 bits per pixel", with([](TgaHeader& h) { h.bitsPerPixel = 4; }, Bytes(2, 0)), depth},
        {"48 bits per pixel", with([](TgaHeader& h) { h.bitsPerPixel = 48; }, Bytes(6, 0)), depth},
        {"15 bits, zero width and no data", with([](TgaHeader& h) {
             // With zero width as well, the depth message must still win, so the depth check comes
             // before the size check.
             h.bitsPerPixel = 15;
             h.width = 0;
         }),
         depth},
        {"zero width", with([](TgaHeader& h) { h.width = 0; }, Bytes(3, 0)), size},
        {"zero height", with([](TgaHeader& h) { h.height = 0; }, Bytes(3, 0)), size},
        {"65535 x 65535", with([](TgaHeader& h) {
             h.width = 65535;
             h.height = 65535;
         }),
         size},
        {"32768 x 32768 (4 GiB of pixels)", with([](TgaHeader& h) {
             // 32768 x 32768 is 2^30 pixels, 4 GiB at four bytes each.
             h.width = 32768;
             h.height = 32768;
         }),
         size},
        {"32768 x 32767, just under the size limit, no data", with([](TgaHeader& h) {
             // One row fewer passes the size check, so the missing data gives the truncation
             // message; the size limit lies between the two products.
             h.width = 32768;
             h.height = 32767;
         }),
         truncated},
        {"image ID runs past the end", with([](TgaHeader& h) { h.idLength = 200; }, {1, 2, 3}), truncated},
        {"colour map cut short", with([](TgaHeader& h) {
             // An 8-bit mapped file needs 768 map bytes; 500 fall short.
             h.colourMapType = 1;
             h.bitsPerPixel = 8;
         }, Bytes(500, 0)),
         truncated},
        {"true colour, map type set, no map", with([](TgaHeader& h) { h.colourMapType = 1; }, {1, 2, 3}),
         truncated},
        {"colour map complete, pixel missing", with([](TgaHeader& h) {
             // The map is complete, but the index byte of the single pixel is missing.
             h.colourMapType = 1;
             h.bitsPerPixel = 8;
         }, Bytes(768, 0)),
         truncated},
        {"uncompressed, last pixel one byte short", with([](TgaHeader& h) {
             // A 2 x 2 24-bit image needs 12 data bytes; 11 are given.
             h.width = 2;
             h.height = 2;
         }, Bytes(11, 0)),
         truncated},
        {"uncompressed 32-bit, no data", with([](TgaHeader& h) { h.bitsPerPixel = 32; }), truncated},
        {"run-length, no data", with([](TgaHeader& h) { h.imageType = 10; }), truncated},
        {"run packet without its pixel", with([](TgaHeader& h) {
             // 0x81 announces a run of two pixels, but no pixel bytes follow.
             h.imageType = 10;
             h.width = 2;
         }, {0x81}),
         truncated},
        {"run packet with half a pixel", with([](TgaHeader& h) {
             h.imageType = 10;
             h.width = 2;
         }, {0x81, 1, 2}),
         truncated},
        {"raw packet one pixel short", with([](TgaHeader& h) {
             // 0x02 announces three raw pixels, 9 bytes, and only 6 follow.
             h.imageType = 10;
             h.width = 3;
         }, {0x02, 1, 2, 3, 4, 5, 6}),
         truncated},
        {"data ends between packets", with([](TgaHeader& h) {
             // One run of two pixels covers only half of the four.
             h.imageType = 11;
             h.bitsPerPixel = 8;
             h.width = 4;
         }, {0x81, 7}),
         truncated},
        {"data ends after a packet header", with([](TgaHeader& h) {
             // A second packet header with no pixel after it.
             h.imageType = 11;
             h.bitsPerPixel = 8;
             h.width = 4;
         }, {0x81, 7, 0x81}),
         truncated},
        {"129 pixels from one byte", with([](TgaHeader& h) {
             // At 8 bits, 129 pixels need at least two run packets, 4 bytes, so one byte cannot
             // hold them.
             h.imageType = 11;
             h.bitsPerPixel = 8;
             h.width = 129;
         }, {0xFF}),
         truncated},
        {"huge run-length image from two bytes", with([](TgaHeader& h) {
             // Two bytes hold at most one run of 128 pixels, far fewer than 32768 x 32767.
             h.imageType = 11;
             h.bitsPerPixel = 8;
             h.width = 32768;
             h.height = 32767;
         }, {0xFF, 1}),
         truncated},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        const Result<PixelBuffer> image = DecodeTga(c.file);
        EXPECT_FALSE(image.has_value());
        // The code's text must be exactly the case's message.
        EXPECT_EQ(ErrorText(image.error()), c.message);
        // Refusals report through the returned error only; the decoder itself must show nothing.
        EXPECT_TRUE(messages.Texts().empty()) << "a reader shows nothing itself";
    }
}

// Run-length data holds at most 128 pixels in each 1 + bytes-per-pixel
// bytes, the size of a run packet. The header check refuses data too short
// for the pixels announced before any room is made for them: with 128 pixels
// a byte, 8.4 MB of data once let 4 GB be taken before the data ran out.
TEST(TgaHeader, RunLengthDataHoldsAtMost128PixelsInEachRunPacketsBytes)
{
    struct Case {
        unsigned bits;
        unsigned width;      // pixels, one row
        std::size_t fitting;  // the fewest data bytes that can hold them: whole run packets
    };
    const Case cases[] = {
        {8, 256, 4},      // two packets of 2 bytes
        {16, 256, 6},     // of 3
        {24, 256, 8},     // of 4
        {32, 256, 10},    // of 5
        {32, 129, 10},    // the second packet for one pixel
        {32, 128, 5},
        {8, 65535, 1024},  // 512 packets, the last for 127 pixels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + " pixels");
        TgaHeader h;
        h.imageType = 10;
        h.bitsPerPixel = c.bits;
        h.width = c.width;
        // One run packet is a header byte plus one stored pixel.
        const unsigned packetBytes = 1 + c.bits / 8;
        ByteBuilder data;
        // Emits run packets of up to 128 pixels, header 0x80 | (count - 1). For 65535 pixels that
        // is 511 packets of 128 and one of 127, 512 packets of 2 bytes, 1024 in all.
        for (unsigned left = c.width; left > 0; left -= std::min(left, 128u))
            data.U8(0x80 | (std::min(left, 128u) - 1)).Fill(packetBytes - 1, 0x40);
        ASSERT_EQ(data.Size(), c.fitting);

        const Bytes file = FileOf(h, data.Get());
        // With the data at its smallest, the header is accepted and usedLength covers the whole
        // file.
        const Result<quiltrex::TgaHeader> accepted = ReadTgaHeader(file, file.size());
        ASSERT_TRUE(accepted.has_value());
        EXPECT_EQ(accepted->usedLength, file.size());
        const Result<PixelBuffer> image = DecodeClean(file);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, int(c.width));

        // One byte less must already be refused by the header check, before any pixels are
        // decoded.
        const Bytes short1 = Bytes(file.begin(), file.end() - 1);
        const Result<quiltrex::TgaHeader> refused = ReadTgaHeader(short1, short1.size());
        EXPECT_EQ(refused.error(), ErrorCode::TgaTruncated);
    }
}

// Decoding reads no further than 1 + bytes-per-pixel bytes a pixel of
// run-length data, or the pixels of uncompressed data: a file that goes on
// beyond them decodes from its first usedLength bytes alone.
TEST(TgaHeader, UsedLengthEndsWhereThePictureCanEnd)
{
    struct Case {
        const char* name;
        unsigned imageType;
        unsigned bits;
        unsigned colourMapType;
        std::uint64_t used;  // of a 3 x 2 picture, 18 header bytes first
    };
    // Uncompressed data takes header + pixels x bytes, plus 768 with a map. Run-length data is
    // bounded by 1 + bytes-per-pixel for each of the 6 pixels: 5 each at 32 bits, 3 at 16.
    const Case cases[] = {
        {"uncompressed 24-bit", 2, 24, 0, 18 + 6 * 3},
        {"uncompressed 8-bit with colour map", 1, 8, 1, 18 + 768 + 6},
        {"run-length 32-bit", 10, 32, 0, 18 + 6 * 5},
        {"run-length 16-bit", 10, 16, 0, 18 + 6 * 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TgaHeader h;
        h.imageType = c.imageType;
        h.bitsPerPixel = c.bits;
        h.colourMapType = c.colourMapType;
        h.width = 3;
        h.height = 2;
        // 5000 bytes of 0x81 run far past every bound, so usedLength must come from the header
        // alone.
        const Bytes file = FileOf(h, Bytes(5000, 0x81));
        // Only the first 54 bytes are passed in, together with the full file length, so the header
        // needs just a prefix.
        const Result<quiltrex::TgaHeader> header = ReadTgaHeader(Bytes(file.begin(), file.begin() + 54), file.size());
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(header->usedLength, c.used);
        EXPECT_EQ(header->fileLength, file.size());

        const Result<PixelBuffer> whole = DecodeClean(file);
        ASSERT_TRUE(whole.has_value());
        // A separate buffer of the same 3 x 2 size receives the pixels decoded from the prefix.
        std::optional<PixelBuffer> fromPrefix = AllocatePixelBuffer(3, 2, true);
        const Bytes prefix(file.begin(), file.begin() + std::ptrdiff_t(c.used));
        EXPECT_EQ(DecodeTgaPixels(prefix, *header, TargetOf(*fromPrefix)), ErrorCode::Ok);
        EXPECT_EQ(PixelsOf(*fromPrefix), PixelsOf(*whole));
        const Bytes tooShort(prefix.begin(), prefix.end() - 1);
        // The refusal rests on length alone: with 0x81 bytes, the 32-bit run-length picture needs
        // only three run packets, 15 bytes, yet a prefix one byte under 30 data bytes is refused.
        EXPECT_EQ(DecodeTgaPixels(tooShort, *header, TargetOf(*fromPrefix)), ErrorCode::TgaTruncated);
    }
}

// ---------------------------------------------------------------------------
// Writing

struct WriterCase {
    const char* name;
    std::int32_t width, height;
    Bytes sheet;  // R, G, B, A per pixel, bottom row first
    TgaDepth depth;
    Bytes expected;
};

std::vector<WriterCase> WriterCases()
{
    // Header: byte 2 = 2, width at 12, height at 14, depth at 16, the rest 0.
    auto header = [](unsigned width, unsigned height, unsigned bits) {
        // Only the low byte of width and height is written, so these cases keep both under 256.
        return Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, std::uint8_t(width), 0, std::uint8_t(height), 0,
                     std::uint8_t(bits), 0};
    };
    // 32-bit output is stored B, G, R, A and 24-bit output drops alpha; rows stay bottom first, as
    // in the sheet.
    return {
        {"2x1 at 32 bits", 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}, TgaDepth::Bits32,
         Concat(header(2, 1, 32), {3, 2, 1, 4, 7, 6, 5, 8})},
        {"2x1 at 24 bits", 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}, TgaDepth::Bits24, Concat(header(2, 1, 24), {3, 2, 1, 7, 6, 5})},
        // Bottom row first, as in the sheet.
        {"1x2 at 32 bits", 1, 2, {10, 20, 30, 40, 50, 60, 70, 80}, TgaDepth::Bits32,
         Concat(header(1, 2, 32), {30, 20, 10, 40, 70, 60, 50, 80})},
        {"1x2 at 24 bits", 1, 2, {10, 20, 30, 0, 50, 60, 70, 0}, TgaDepth::Bits24,
         Concat(header(1, 2, 24), {30, 20, 10, 70, 60, 50})},
    };
}

// The way a TGA sheet is made: frames decoded straight into the file's
// pixels. The sheet is handed over as one 32-bit frame file.
TgaFile FileOfSheet(std::int32_t width, std::int32_t height, const Bytes& rgba, TgaDepth depth)
{
    TgaHeader frameHeader;
    frameHeader.width = unsigned(width);
    frameHeader.height = unsigned(height);
    frameHeader.bitsPerPixel = 32;
    Bytes frame = HeaderBytes(frameHeader).Get();
    // The frame's pixels are stored B, G, R, A, so red and blue swap places.
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        frame.insert(frame.end(), {rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]});

    std::optional<TgaFile> file = AllocateTgaFile(width, height, depth);
    EXPECT_TRUE(file.has_value());
    const Result<quiltrex::TgaHeader> header = ReadTgaHeader(frame, frame.size());
    EXPECT_TRUE(header.has_value());
    // Decodes the frame straight into the file's pixel area, the same path a sheet takes.
    EXPECT_EQ(DecodeTgaPixels(frame, *header, file->Pixels()), ErrorCode::Ok);
    return std::move(*file);
}

TEST(TgaWrite, FramesDecodedIntoTheFileGiveTheExactBytes)
{
    for (const WriterCase& c : WriterCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.Path("sheet.tga");
        EXPECT_EQ(WriteTga(path, FileOfSheet(c.width, c.height, c.sheet, c.depth)), ErrorCode::Ok);
        EXPECT_EQ(ReadFile(path), c.expected);
        // The write must leave no other file in the folder, only the finished sheet.
        EXPECT_EQ(ListFiles(dir.Root()), std::vector<std::string>{"sheet.tga"});
    }
}

TEST(TgaWrite, SizeFieldsAreLittleEndian)
{
    // 258 = 0x0102 wide, 300 = 0x012C high.
    const std::optional<TgaFile> file = AllocateTgaFile(258, 300, TgaDepth::Bits24);
    ASSERT_TRUE(file.has_value());
    // 258 x 300 pixels at 3 bytes each plus 18 header bytes give 232218 bytes.
    ASSERT_EQ(file->image.length, 18u + 258u * 300u * 3u);
    EXPECT_EQ(file->image.bytes[12], 0x02);
    EXPECT_EQ(file->image.bytes[13], 0x01);
    EXPECT_EQ(file->image.bytes[14], 0x2C);
    EXPECT_EQ(file->image.bytes[15], 0x01);
}

// The limit itself is checked with every kind's in OutputKindsTests.cpp.
TEST(TgaWrite, SheetsBeyondTheSixteenBitFieldsAreRefused)
{
    // No file whose header would disagree with its pixels.
    EXPECT_FALSE(AllocateTgaFile(65536, 1, TgaDepth::Bits32).has_value());
    // 65536 does not fit a 16-bit field, in either dimension and at either depth.
    EXPECT_FALSE(AllocateTgaFile(1, 65536, TgaDepth::Bits24).has_value());
}

TEST(TgaWrite, FilesReadBackIntoTheSheet)
{
    Bytes rgba;
    Bytes opaque;
    for (unsigned i = 0; i < 5 * 3; ++i) {
        // Fifteen pixels for a 5 x 3 sheet, with alpha stepping by 17 from 0 to 238; opaque holds
        // the same colours with alpha 255.
        const std::uint8_t r = std::uint8_t(i * 37 + 5), g = std::uint8_t(i * 91 + 17), b = std::uint8_t(i * 13 + 200);
        rgba.insert(rgba.end(), {r, g, b, std::uint8_t(i * 17)});
        opaque.insert(opaque.end(), {r, g, b, 255});
    }
    struct Case {
        TgaDepth depth;
        bool hasAlpha;
        const Bytes* pixels;
    };
    // 32 bits must round-trip with alpha; 24 bits must read back opaque, with no alpha reported.
    for (const Case& c : {Case{TgaDepth::Bits32, true, &rgba}, Case{TgaDepth::Bits24, false, &opaque}}) {
        SCOPED_TRACE(static_cast<int>(c.depth));
        const TgaFile file = FileOfSheet(5, 3, rgba, c.depth);
        // Reads the in-memory file image directly, with no write to disk.
        const Result<PixelBuffer> back = DecodeTga(file.image.Span());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->width, 5);
        EXPECT_EQ(back->height, 3);
        EXPECT_EQ(back->hasAlpha, c.hasAlpha);
        EXPECT_EQ(PixelsOf(*back), *c.pixels);
    }
}

}  // namespace
}  // namespace quiltrex::test
