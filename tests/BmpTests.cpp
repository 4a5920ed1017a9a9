// BMP reader and writer: the depths and row layouts the reader accepts, the
// messages of every refusal (including hostile headers), and the exact bytes
// of the 24-bit files the writer produces.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "imaging/Bmp.h"
#include "tests/TestSupport.h"

namespace quiltrex::test {
namespace {

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

// The 54 header bytes of a frame file; fields the reader ignores stay zero
// unless a test sets them.
struct BmpHeader {
    unsigned signature0 = 'B';
    unsigned signature1 = 'M';
    std::uint32_t dataOffset = 54;
    std::uint32_t infoSize = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    unsigned bitsPerPixel = 24;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
};

ByteBuilder HeaderBytes(const BmpHeader& h)
{
    ByteBuilder b;
    b.U8(h.signature0).U8(h.signature1).U32(0).U32(0).U32(h.dataOffset);
    b.U32(h.infoSize).I32(h.width).I32(h.height).U16(1).U16(h.bitsPerPixel).U32(h.compression);
    b.U32(0).U32(0).U32(0).U32(h.coloursUsed).U32(0);
    return b;
}

Bytes Truncate(Bytes bytes, std::size_t length)
{
    bytes.resize(length);
    return bytes;
}

// A 256-entry colour table (blue, green, red, reserved) that is zero except
// for the given entries. The reserved byte is 0x99 everywhere: it must not
// leak into alpha.
struct TableEntry {
    unsigned index, blue, green, red;
};

Bytes ColourTable(std::initializer_list<TableEntry> entries)
{
    ByteBuilder b;
    for (unsigned i = 0; i < 256; ++i)
        b.Raw({0, 0, 0, 0x99});
    Bytes table = b.Get();
    for (const TableEntry& e : entries) {
        table[4 * e.index] = static_cast<std::uint8_t>(e.blue);
        table[4 * e.index + 1] = static_cast<std::uint8_t>(e.green);
        table[4 * e.index + 2] = static_cast<std::uint8_t>(e.red);
    }
    return table;
}

// The header a 24-bit file from the writer must carry, field by field.
ByteBuilder WrittenHeader(std::int32_t width, std::int32_t height, std::uint32_t fileSize, std::uint32_t dataSize)
{
    ByteBuilder b;
    b.Raw({'B', 'M'}).U32(fileSize).U32(0).U32(54).U32(40).I32(width).I32(height).U16(1).U16(24).U32(0);
    b.U32(dataSize).U32(0).U32(0).U32(0).U32(0);
    return b;
}

// ---------------------------------------------------------------------------
// Reading

TEST(BmpDecode, BottomUpAndTopDownFilesGiveTheSameBufferBottomRowFirst)
{
    // Picture: top row (70,80,90) (100,110,120), bottom row (10,20,30) (40,50,60).
    // 24-bit rows of 2 pixels are 8 bytes; the two fill bytes are 0xEE.
    const Bytes bottomRow = {30, 20, 10, 60, 50, 40, 0xEE, 0xEE};
    const Bytes topRow = {90, 80, 70, 120, 110, 100, 0xEE, 0xEE};
    const Bytes expected = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255};

    BmpHeader header;
    header.width = 2;
    header.height = 2;
    const Bytes bottomUp = Concat(Concat(HeaderBytes(header).Get(), bottomRow), topRow);
    header.height = -2;
    const Bytes topDown = Concat(Concat(HeaderBytes(header).Get(), topRow), bottomRow);

    for (const Bytes* file : {&bottomUp, &topDown}) {
        SCOPED_TRACE(file == &bottomUp ? "bottom-up" : "top-down");
        MessageRecorder messages;
        const Result<PixelBuffer> image = DecodeBmp(*file);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, 2);
        EXPECT_EQ(image->height, 2);
        EXPECT_FALSE(image->hasAlpha);
        EXPECT_EQ(PixelsOf(*image), expected);
        EXPECT_TRUE(messages.Texts().empty());
    }
}

TEST(BmpDecode, EightBitRowsOfThreePixelsSkipTheirFourthByte)
{
    // The fill byte 7 indexes a loud colour that must never show up.
    const Bytes table = ColourTable({{1, 1, 2, 3},
                                     {2, 4, 5, 6},
                                     {3, 7, 8, 9},
                                     {4, 10, 11, 12},
                                     {5, 13, 14, 15},
                                     {6, 16, 17, 18},
                                     {7, 200, 201, 202}});
    BmpHeader header;
    header.width = 3;
    header.height = 2;
    header.bitsPerPixel = 8;
    header.dataOffset = 54 + 1024;
    const Bytes file = Concat(Concat(HeaderBytes(header).Get(), table), {1, 2, 3, 7, 4, 5, 6, 7});

    const Result<PixelBuffer> image = DecodeBmp(file);
    ASSERT_TRUE(image.has_value());
    EXPECT_FALSE(image->hasAlpha);
    EXPECT_EQ(PixelsOf(*image), (Bytes{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255,  //
                                       12, 11, 10, 255, 15, 14, 13, 255, 18, 17, 16, 255}));
}

TEST(BmpDecode, SixteenBitWordsSpreadFiveBitFieldsAndIgnoreTheTopBit)
{
    // One pixel wide: rows of 4 bytes, two of them fill.
    BmpHeader header;
    header.height = 3;
    header.bitsPerPixel = 16;
    const Bytes rows = {0xFF, 0x7F, 0xAA, 0xAA,   // 0x7FFF: all fields 31
                        0x1F, 0x00, 0xAA, 0xAA,   // 0x001F: blue only
                        0xE0, 0x83, 0xAA, 0xAA};  // 0x83E0: green only, top bit set
    const Result<PixelBuffer> image = DecodeBmp(Concat(HeaderBytes(header).Get(), rows));
    ASSERT_TRUE(image.has_value());
    EXPECT_FALSE(image->hasAlpha);
    EXPECT_EQ(PixelsOf(*image), (Bytes{248, 248, 248, 255, 0, 0, 248, 255, 0, 248, 0, 255}));
}

TEST(BmpDecode, TwentyFourBitRowsOfOnePixelSkipTheirLastByte)
{
    BmpHeader header;
    header.height = 2;
    const Result<PixelBuffer> image =
        DecodeBmp(Concat(HeaderBytes(header).Get(), {1, 2, 3, 0xAB, 4, 5, 6, 0xAB}));
    ASSERT_TRUE(image.has_value());
    EXPECT_FALSE(image->hasAlpha);
    EXPECT_EQ(PixelsOf(*image), (Bytes{3, 2, 1, 255, 6, 5, 4, 255}));
}

TEST(BmpDecode, ThirtyTwoBitPixelsKeepTheirAlphaAsStored)
{
    BmpHeader header;
    header.width = 2;
    header.bitsPerPixel = 32;
    const Result<PixelBuffer> image =
        DecodeBmp(Concat(HeaderBytes(header).Get(), {1, 2, 3, 4, 9, 8, 7, 0}));
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(image->hasAlpha);
    EXPECT_EQ(PixelsOf(*image), (Bytes{3, 2, 1, 4, 7, 8, 9, 0}));
}

TEST(BmpDecode, ColourTableIsAtByte54WhateverTheInfoHeaderSays)
{
    // A 124-byte information header and a colours-used count of 2: index 5
    // still takes bytes 74..76. A reader that trusted the header size would
    // look at 138 + 20 = 158, where a decoy sits.
    Bytes table = ColourTable({{5, 10, 20, 30}});
    table[158 - 54] = 99;
    table[159 - 54] = 99;
    table[160 - 54] = 99;
    BmpHeader header;
    header.infoSize = 124;
    header.coloursUsed = 2;
    header.bitsPerPixel = 8;
    header.dataOffset = 54 + 1024 + 16;  // pixel data found through the offset alone
    Bytes file = Concat(HeaderBytes(header).Get(), table);
    file.resize(header.dataOffset, 0xCC);
    file = Concat(file, {5, 0, 0, 0});
    ASSERT_EQ(file[74], 10);
    ASSERT_EQ(file[76], 30);

    const Result<PixelBuffer> image = DecodeBmp(file);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(PixelsOf(*image), (Bytes{30, 20, 10, 255}));
}

// Files that end early but still hold every byte the picture needs.
TEST(BmpDecode, ShortFilesThatHoldEveryNeededByteDecode)
{
    struct Case {
        const char* name;
        Bytes file;
        Bytes pixels;
    };
    BmpHeader twoByTwo;
    twoByTwo.width = 2;
    twoByTwo.height = 2;
    BmpHeader paletted;
    paletted.bitsPerPixel = 8;

    const std::vector<Case> cases = {
        // The last row needs no fill bytes after its last pixel.
        {"last row without fill bytes",
         Concat(HeaderBytes(twoByTwo).Get(), {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12}),
         {3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255}},
        // Entry 0 of the table overlaps the pixel data itself: bytes 54..56.
        {"table entry 0 inside a 58-byte file", Concat(HeaderBytes(paletted).Get(), {0, 7, 9, 0}), {9, 7, 0, 255}},
        // Entry 1 needs bytes 58..60 only; its reserved byte may be missing.
        {"table entry 1 inside a 61-byte file", Concat(HeaderBytes(paletted).Get(), {1, 0, 0, 0, 4, 5, 6}),
         {6, 5, 4, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        const Result<PixelBuffer> image = DecodeBmp(c.file);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(PixelsOf(*image), c.pixels);
        EXPECT_TRUE(messages.Texts().empty());
    }
}

// Decoding reads the rows and, at 8 bits, the colour table as far as the file
// holds it, and nothing after them: a file that goes on decodes the same from
// its first usedLength bytes, so that its tail need not be read or held.
TEST(BmpDecode, UsedLengthEndsAfterTheRowsAndTheColourTable)
{
    struct Case {
        const char* name;
        unsigned bits;
        std::uint32_t dataOffset;
        std::size_t fileLength;
        std::uint64_t used;
    };
    const Case cases[] = {
        {"24-bit pixel right after the header", 24, 54, 5000, 54 + 3},
        {"8-bit pixel inside the table", 8, 54, 5000, 54 + 1024},
        {"8-bit file ending inside the table", 8, 54, 61, 61},
        {"8-bit pixel far after the table", 8, 2000, 5000, 2001},
        {"32-bit pixel after a gap", 32, 300, 5000, 304},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpHeader h;
        h.bitsPerPixel = c.bits;
        h.dataOffset = c.dataOffset;
        Bytes file = Concat(HeaderBytes(h).Get(), ColourTable({{0, 1, 2, 3}, {0x81, 4, 5, 6}}));
        file.resize(c.fileLength, 0x81);
        const Result<quiltrex::BmpHeader> header = ReadBmpHeader(file, file.size());
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(header->usedLength, c.used);

        const Result<PixelBuffer> whole = DecodeBmp(file);
        ASSERT_TRUE(whole.has_value());
        std::optional<PixelBuffer> fromPrefix = AllocatePixelBuffer(1, 1, true);
        const Bytes prefix(file.begin(), file.begin() + std::ptrdiff_t(c.used));
        EXPECT_EQ(DecodeBmpPixels(prefix, *header, TargetOf(*fromPrefix)), ErrorCode::Ok);
        EXPECT_EQ(PixelsOf(*fromPrefix), PixelsOf(*whole));
    }
}

TEST(BmpDecode, RefusedFilesGiveTheCodeOfTheirMessage)
{
    struct Case {
        const char* name;
        Bytes file;
        std::string message;
    };
    const std::string wrong = "Wrond BMP format";
    const std::string packed = "Packer BMP not supported";
    const std::string depth = "Unsupported BMP color depth";
    const std::string truncated = "Truncated BMP file";
    const std::string size = "Invalid BMP image size";

    // A valid 1x1 24-bit file to start from.
    const Bytes good = Concat(HeaderBytes(BmpHeader{}).Get(), {1, 2, 3, 0});
    auto with = [](auto change, const Bytes& data = {}) {
        BmpHeader h;
        change(h);
        return Concat(HeaderBytes(h).Get(), data);
    };
    Bytes ba = good;
    ba[1] = 'A';
    Bytes swapped = good;
    swapped[0] = 'M';
    swapped[1] = 'B';

    const std::vector<Case> cases = {
        // Signature: checked first, before anything else.
        {"empty file", {}, wrong},
        {"only the letter B", {'B'}, wrong},
        {"signature BA", ba, wrong},
        {"signature MB", swapped, wrong},
        {"BA on a compressed 4-bit file of zero width", with([](BmpHeader& h) {
             h.signature1 = 'A';
             h.compression = 1;
             h.bitsPerPixel = 4;
             h.width = 0;
         }),
         wrong},
        // Header length: 54 bytes, before the fields in it are judged.
        {"header of 30 bytes", Truncate(good, 30), truncated},
        {"header of 53 bytes with compression set", Truncate(with([](BmpHeader& h) { h.compression = 1; }), 53),
         truncated},
        // Compression before depth and size.
        {"16-bit bit fields", with([](BmpHeader& h) {
             h.bitsPerPixel = 16;
             h.compression = 3;
         }, {0, 0, 0, 0}),
         packed},
        {"run-length 8-bit", with([](BmpHeader& h) {
             h.bitsPerPixel = 8;
             h.compression = 1;
         }, {0, 0, 0, 0}),
         packed},
        {"compressed and 4-bit", with([](BmpHeader& h) {
             h.bitsPerPixel = 4;
             h.compression = 2;
         }),
         packed},
        {"compressed and zero width", with([](BmpHeader& h) {
             h.width = 0;
             h.compression = 1;
         }),
         packed},
        // Depth before size and data bounds.
        {"1-bit", with([](BmpHeader& h) { h.bitsPerPixel = 1; }, {0, 0, 0, 0}), depth},
        {"4-bit", with([](BmpHeader& h) { h.bitsPerPixel = 4; }, {0, 0, 0, 0}), depth},
        {"0-bit", with([](BmpHeader& h) { h.bitsPerPixel = 0; }, {0, 0, 0, 0}), depth},
        {"15-bit", with([](BmpHeader& h) { h.bitsPerPixel = 15; }, {0, 0, 0, 0}), depth},
        {"48-bit", with([](BmpHeader& h) { h.bitsPerPixel = 48; }, Bytes(8, 0)), depth},
        {"4-bit with zero width", with([](BmpHeader& h) {
             h.bitsPerPixel = 4;
             h.width = 0;
         }),
         depth},
        // Size before data bounds; nothing may be allocated for these.
        {"zero width", with([](BmpHeader& h) { h.width = 0; }, {0, 0, 0, 0}), size},
        {"negative width", with([](BmpHeader& h) { h.width = -1; }, {0, 0, 0, 0}), size},
        {"zero height", with([](BmpHeader& h) { h.height = 0; }, {0, 0, 0, 0}), size},
        {"height INT32_MIN", with([](BmpHeader& h) { h.height = kInt32Min; }), size},
        {"32768 x 32768 (4 GiB of pixels)", with([](BmpHeader& h) {
             h.width = 32768;
             h.height = 32768;
         }),
         size},
        {"32768 x -32768 top-down", with([](BmpHeader& h) {
             h.width = 32768;
             h.height = -32768;
         }),
         size},
        {"INT32_MAX x 1", with([](BmpHeader& h) { h.width = kInt32Max; }), size},
        {"1 x INT32_MAX", with([](BmpHeader& h) { h.height = kInt32Max; }), size},
        {"INT32_MAX x INT32_MAX", with([](BmpHeader& h) {
             h.width = kInt32Max;
             h.height = kInt32Max;
         }),
         size},
        {"zero width and data offset past the end", with([](BmpHeader& h) {
             h.width = 0;
             h.dataOffset = 1000;
         }),
         size},
        // Data bounds: header, rows and colour table must lie inside the file.
        {"32768 x 32767, just under the size limit, no rows", with([](BmpHeader& h) {
             h.width = 32768;
             h.height = 32767;
         }),
         truncated},
        {"no pixel data at all", Truncate(good, 54), truncated},
        {"last pixel one byte short", with([](BmpHeader& h) {
             h.width = 2;
             h.height = 2;
         }, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11}),
         truncated},
        {"top-down, last pixel one byte short", with([](BmpHeader& h) {
             h.width = 2;
             h.height = -2;
         }, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11}),
         truncated},
        {"data offset past the end", with([](BmpHeader& h) { h.dataOffset = 59; }, {1, 2, 3, 0}), truncated},
        {"data offset at the end", with([](BmpHeader& h) { h.dataOffset = 58; }, {1, 2, 3, 0}), truncated},
        {"offset + row wraps 32 bits", with([](BmpHeader& h) { h.dataOffset = 0xFFFFFFFE; }, {1, 2, 3, 0}),
         truncated},
        {"offset 0xFFFFFFF0 with 2 x 2 rows", with([](BmpHeader& h) {
             h.width = 2;
             h.height = 2;
             h.dataOffset = 0xFFFFFFF0;
         }, Bytes(16, 0)),
         truncated},
        {"8-bit index whose table entry is past the end", with([](BmpHeader& h) { h.bitsPerPixel = 8; },
                                                               {2, 0, 0, 0}),
         truncated},
        {"8-bit index whose table entry is cut short", with([](BmpHeader& h) { h.bitsPerPixel = 8; },
                                                            {1, 0, 0, 0, 4, 5}),
         truncated},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        const Result<PixelBuffer> image = DecodeBmp(c.file);
        EXPECT_FALSE(image.has_value());
        EXPECT_EQ(ErrorText(image.error()), c.message);
        EXPECT_TRUE(messages.Texts().empty()) << "a reader shows nothing itself";
    }
}

// ---------------------------------------------------------------------------
// Writing

struct WriterCase {
    const char* name;
    std::int32_t width, height;
    Bytes sheet;  // R, G, B, A per pixel, bottom row first
    BmpImage image;
    Bytes expected;
};

std::vector<WriterCase> WriterCases()
{
    std::vector<WriterCase> cases;

    // 1 x 1: 54 header bytes, blue, green, red, one fill byte.
    cases.push_back({"1x1 colour", 1, 1, {10, 20, 30, 40}, BmpImage::Colour,
                     Concat(WrittenHeader(1, 1, 58, 4).Get(), {30, 20, 10, 0})});

    // 4 x 2: rows of exactly 12 bytes, no fill between them.
    cases.push_back({"4x2 colour", 4, 2,
                     {1, 2, 3, 255, 11, 12, 13, 255, 21, 22, 23, 255, 31, 32, 33, 255,  //
                      41, 42, 43, 255, 51, 52, 53, 255, 61, 62, 63, 255, 71, 72, 73, 255},
                     BmpImage::Colour,
                     Concat(WrittenHeader(4, 2, 78, 24).Get(),
                            {3, 2, 1, 13, 12, 11, 23, 22, 21, 33, 32, 31,  //
                             43, 42, 41, 53, 52, 51, 63, 62, 61, 73, 72, 71})});

    // 2 x 2: rows of 6 pixel bytes and 2 zero fill bytes, bottom row first;
    // the sheet's alpha does not reach the file.
    cases.push_back({"2x2 colour", 2, 2, {1, 2, 3, 9, 4, 5, 6, 9, 7, 8, 9, 9, 10, 11, 12, 9}, BmpImage::Colour,
                     Concat(WrittenHeader(2, 2, 70, 16).Get(),
                            {3, 2, 1, 6, 5, 4, 0, 0, 9, 8, 7, 12, 11, 10, 0, 0})});

    // Alpha image: uncovered cells black, alpha 128 grey, opaque white.
    cases.push_back({"3x1 alpha", 3, 1, {200, 10, 30, 0, 1, 2, 3, 128, 4, 5, 6, 255}, BmpImage::Alpha,
                     Concat(WrittenHeader(3, 1, 66, 12).Get(), {0, 0, 0, 128, 128, 128, 255, 255, 255, 0, 0, 0})});
    return cases;
}

TEST(BmpEncode, ComposesTheExactFileImage)
{
    for (const WriterCase& c : WriterCases()) {
        SCOPED_TRACE(c.name);
        const PixelBuffer sheet = MakeSheet(c.width, c.height, c.sheet);
        const Result<BmpFile> file = EncodeBmp(sheet, c.image);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(Bytes(file->image.bytes.get(), file->image.bytes.get() + file->image.length), c.expected);
    }
}

TEST(BmpWrite, WritesEachPictureOfASheetAtItsPath)
{
    for (const WriterCase& c : WriterCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const PixelBuffer sheet = MakeSheet(c.width, c.height, c.sheet);
        const std::string path = dir.Path("sheet.bmp");
        EXPECT_EQ(WriteBmp(path, sheet, c.image), ErrorCode::Ok);
        EXPECT_EQ(ReadFile(path), c.expected);
        EXPECT_EQ(ListFiles(dir.Root()), std::vector<std::string>{"sheet.bmp"});
    }
}

// The way a sheet of one picture is made: frames decoded straight into the
// file's pixels, then the file written as it stands. Each colour case's sheet
// is handed over as a 32-bit frame file.
TEST(BmpWrite, FramesDecodedIntoTheFileGiveTheSameBytes)
{
    for (const WriterCase& c : WriterCases()) {
        if (c.image != BmpImage::Colour)
            continue;
        SCOPED_TRACE(c.name);
        BmpHeader frameHeader;
        frameHeader.width = c.width;
        frameHeader.height = c.height;
        frameHeader.bitsPerPixel = 32;
        Bytes frame = HeaderBytes(frameHeader).Get();
        for (std::size_t i = 0; i < c.sheet.size(); i += 4)
            frame.insert(frame.end(), {c.sheet[i + 2], c.sheet[i + 1], c.sheet[i], c.sheet[i + 3]});

        std::optional<BmpFile> file = AllocateBmpFile(c.width, c.height);
        ASSERT_TRUE(file.has_value());
        const Result<quiltrex::BmpHeader> header = ReadBmpHeader(frame, frame.size());
        ASSERT_TRUE(header.has_value());
        ASSERT_EQ(DecodeBmpPixels(frame, *header, file->Pixels()), ErrorCode::Ok);

        TempDir dir;
        const std::string path = dir.Path("sheet.bmp");
        EXPECT_EQ(WriteBmp(path, *file), ErrorCode::Ok);
        EXPECT_EQ(ReadFile(path), c.expected);
    }
}

TEST(BmpWrite, ColourImageReadsBackWithTheSameColoursOpaque)
{
    Bytes rgba;
    Bytes expected;
    for (unsigned i = 0; i < 5 * 3; ++i) {
        const unsigned r = (i * 37 + 5) & 255, g = (i * 91 + 17) & 255, b = (i * 13 + 200) & 255;
        rgba.insert(rgba.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), std::uint8_t(i * 17)});
        expected.insert(expected.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), 255});
    }
    const PixelBuffer sheet = MakeSheet(5, 3, rgba);
    const Result<BmpFile> file = EncodeBmp(sheet, BmpImage::Colour);
    ASSERT_TRUE(file.has_value());

    const Result<PixelBuffer> back = DecodeBmp(file->image.Span());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->width, 5);
    EXPECT_EQ(back->height, 3);
    EXPECT_FALSE(back->hasAlpha);
    EXPECT_EQ(PixelsOf(*back), expected);
}

// The limit itself is checked with every kind's in OutputKindsTests.cpp.
TEST(BmpWrite, RefusesASheetTooLargeForTheFormatWithoutWriting)
{
    // Only the size is looked at: the refusal must come before any pixel is read.
    PixelBuffer sheet;
    sheet.width = 1;
    sheet.height = 1073741811;
    sheet.pixels = AllocateZeroedBytes(4);
    EXPECT_FALSE(EncodeBmp(sheet, BmpImage::Colour).has_value());

    TempDir dir;
    const std::string path = dir.Path("big.bmp");
    WriteFile(path, {1, 2, 3});
    EXPECT_EQ(WriteBmp(path, sheet, BmpImage::Colour), ErrorCode::NoMemoryToWrite);
    EXPECT_EQ(ReadFile(path), (Bytes{1, 2, 3})) << "the file there before stays";
    EXPECT_EQ(ListFiles(dir.Root()), std::vector<std::string>{"big.bmp"});
}

}  // namespace
}  // namespace quiltrex::test
