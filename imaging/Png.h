#pragma once
// PNG files. Reading, through libpng: frames of every PNG colour type and bit
// depth, interlaced or not, decoded to 8-bit samples. Writing: the RGB
// pictures of the PNG pair through libpng with libpng's defaults for
// everything (compression, filters, chunk sizes), and the one RGBA picture of
// the sheet through a writer of its own that compresses on every core with
// zlib, or (the pages of packed sheets) in one go with libdeflate.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "imaging/Errors.h"
#include "imaging/FileIO.h"
#include "imaging/PixelBuffer.h"
#include "imaging/PixelTarget.h"

namespace quiltrex {

// What the signature and IHDR chunk of a PNG file image say, once checked.
struct PngHeader {
    std::int32_t width = 0;
    std::int32_t height = 0;
    unsigned bitDepth = 0;    // 1, 2, 4, 8 or 16 bits per sample
    unsigned colourType = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    bool interlaced = false;  // Adam7
    std::uint64_t fileLength = 0;  // the length the checks were made against

    // Bits of one stored pixel, and the bytes of the image data once
    // inflated: every row of every pass with its filter-type byte.
    unsigned BitsPerPixel() const;
    std::uint64_t InflatedBytes() const;
};

// The largest width and height a PNG frame may have (libpng's own default
// limit); the picture's pixel bytes must also stay within kMaxImageBytes.
inline constexpr std::int32_t kPngMaxSide = 1'000'000;

// Reads and checks the signature and IHDR chunk of a PNG file image (its
// checksum included). head is the start of a file of fileLength bytes: the
// whole file, or at least its first 33 bytes. A file too short to hold the
// picture even at deflate's best ratio is refused here, before anything is
// allocated for it. Fails with PngWrongFormat, PngTruncated, PngBadHeader,
// PngInvalidSize or PngBadChecksum.
Result<PngHeader> ReadPngHeader(std::span<const std::uint8_t> head, std::uint64_t fileLength);

// Decodes the pixels of a whole PNG file image whose header ReadPngHeader
// gave, into a target of header.width x header.height pixels, row by row as
// libpng inflates them. Samples are taken as stored: 16-bit samples keep
// their high byte, lower depths are scaled to 8 bits, palette entries and
// tRNS are applied; gAMA, sRGB, iCCP, cHRM and every other ancillary chunk
// are ignored. Pixels without alpha get alpha 255. Besides the header's
// codes, fails with PngTruncated, PngBadChecksum, PngNoImageData,
// PngBadImageData, PngTrailingData, PngDamaged or PngNoMemory; the target
// may then hold part of the picture. hasAlpha, when given, is set to whether
// the picture has alpha: an alpha channel or a tRNS chunk.
ErrorCode DecodePngPixels(std::span<const std::uint8_t> file, const PngHeader& header, const PixelTarget& target,
                          bool* hasAlpha = nullptr);

// Decodes a PNG file image: ReadPngHeader, then DecodePngPixels into a new
// buffer (PngNoMemory when there is no room for it).
Result<PixelBuffer> DecodePng(std::span<const std::uint8_t> file);

// Whether a W x H sheet lies within libpng's default limits on width and height.
bool PngCanHold(std::int64_t width, std::int64_t height);

// Which picture of the sheet a PNG holds: its red, green and blue, or its
// alpha repeated in all three samples.
enum class PngImage { Colour, Alpha };

// Writes the chosen picture of the sheet as an RGB PNG file at path, the top
// row of the picture first, replacing any file there only once the new one is
// complete (FileReplacement). Each row is converted only as libpng takes it.
// Ok, FileNotCreated (the file could not be made, or libpng could not be set
// up) or FileNotWritten (libpng or the file failed on the way).
ErrorCode WritePng(const std::string& path, const PixelBuffer& sheet, PngImage image);

struct PngPairStatus {
    ErrorCode colour = ErrorCode::FileNotCreated;
    ErrorCode alpha = ErrorCode::FileNotCreated;
};

// Writes the colour picture of the sheet at colourPath and its alpha picture
// at alphaPath, each as WritePng would. The two files are independent and
// compressing them is nearly all the work, so they are written at the same
// time on two threads when a second thread can be had, else one after the
// other. Each is attempted whatever becomes of the other.
PngPairStatus WritePngPair(const std::string& colourPath, const std::string& alphaPath, const PixelBuffer& sheet);

// The same into new files made beforehand, each finished (flushed and closed)
// but not renamed: the caller commits them. Ok, FileNotCreated (libpng could
// not be set up) or FileNotWritten. A null file is not written, and keeps
// FileNotCreated in the status.
ErrorCode WritePng(FileReplacement& out, const PixelBuffer& sheet, PngImage image);
// With oneThread, the two are written one after the other on the calling
// thread instead of at the same time.
PngPairStatus WritePngPair(FileReplacement* colour, FileReplacement* alpha, const PixelBuffer& sheet,
                           bool oneThread = false);

// The compression level of WritePngRgba when none is chosen.
inline constexpr int kPngDefaultLevel = 6;

// How WritePngRgba deflates the picture.
enum class PngDeflate {
    // zlib, in bands on every core (below): the bytes that the sheets of the
    // grid layouts have always had.
    Bands,
    // libdeflate, all the filtered rows in one go on the calling thread: some
    // four times quicker than zlib at the same level, and a little smaller.
    // A picture of more than kWholeDeflateBytes of filtered rows still goes
    // in bands, so that the filtered copy never takes more than that.
    Whole,
};
inline constexpr std::size_t kWholeDeflateBytes = std::size_t{32} << 20;

// Writes the sheet as one 8-bit RGBA PNG file at path, the top row of the
// picture first, replacing any file there only once the new one is complete.
// level is zlib's, 0 (stored) to 9. Each row takes the filter whose residuals
// sum smallest, as libpng chooses; each band of about 1 MiB of rows is then
// deflated twice, at the level with zlib's filtered strategy and with
// run-length matches alone, and keeps the smaller (level 0 stores). Ok,
// FileNotCreated (no new file, or a sheet PNG cannot hold, or a level out of
// range), FileNotWritten, NoMemoryToWrite or CompressionFailed (zlib refused
// to compress, which it does not with the levels taken here). The bands are
// deflated on every core, or with oneThread on the calling thread alone.
ErrorCode WritePngRgba(const std::string& path, const PixelBuffer& sheet, int level = kPngDefaultLevel,
                       bool oneThread = false, PngDeflate deflate = PngDeflate::Bands);

// The same into a new file made beforehand, finished (flushed and closed) but
// not renamed: the caller commits it. The sheet must be one PNG can hold
// (PngCanHold). level goes to zlib (or libdeflate) as it stands: a level
// it refuses fails with CompressionFailed, as does any stream it refuses to
// compress. With PngDeflate::Whole, the rows are filtered as above and
// deflated whole. Ok, FileNotWritten, NoMemoryToWrite or CompressionFailed.
ErrorCode WritePngRgba(FileReplacement& file, const PixelBuffer& sheet, int level, bool oneThread = false,
                       PngDeflate deflate = PngDeflate::Bands);

}  // namespace quiltrex
