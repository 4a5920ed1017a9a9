#pragma once
// Frame files of every format: which reader a name goes to, and the reader's
// steps behind one interface (header, then pixels into a target). The window
// takes BMP and TGA frames; the batch command PNG frames too.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "imaging/Bmp.h"
#include "imaging/Errors.h"
#include "imaging/FileIO.h"
#include "imaging/PixelBuffer.h"
#include "imaging/PixelTarget.h"
#include "imaging/Png.h"
#include "imaging/Tga.h"

namespace quiltrex {

// The file formats: of frame files, and of the files a sheet is written as.
enum class FrameFormat { Bmp, Tga, Png };

// The reader a frame file goes to, chosen by the last three characters of the
// name alone ("bmp", "tga" or "png", ASCII letters folded to lower case; no
// dot required). Nothing for any other name.
std::optional<FrameFormat> FrameFormatOf(const std::string& path);

// The formats whose frames a caller reads: the window reads BMP and TGA
// frames, the batch command PNG frames too.
enum class FrameFormats { Window, Batch };

constexpr bool Reads(FrameFormats formats, FrameFormat format)
{
    return formats == FrameFormats::Batch || format != FrameFormat::Png;
}

// Whether a path names a frame file as the window's frame list accepts it:
// the text after its last "." (the whole path when it has none), in any
// letter case, is "bmp" or "tga". Every name it accepts goes to a reader that
// the window Reads.
bool IsFrameFileName(const std::string& path);

// Whether a path names a frame file as the batch command accepts it: as
// IsFrameFileName, or the text after its last "." is "png".
bool IsBatchFrameFileName(const std::string& path);

// The text with the ASCII letters A to Z folded to lower case; every other
// byte, from 128 up included, stays as it is. File-name endings are matched
// this way.
std::string LowerAscii(std::string text);

// The checked header of a frame file image, of any format.
struct FrameHeader {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint64_t usedLength = 0;  // the bytes from the start of the file that decoding may read
    std::variant<BmpHeader, TgaHeader, PngHeader> stored;
};

// The bytes at the start of a frame file that ReadFrameHeader needs at most
// (a BMP header; a PNG file's IHDR ends at byte 33).
inline constexpr std::size_t kFrameHeadBytes = 54;

// Reads and checks the header of a frame file of fileLength bytes from head,
// its start: the whole file or at least its first kFrameHeadBytes bytes.
Result<FrameHeader> ReadFrameHeader(FrameFormat format, std::span<const std::uint8_t> head,
                                    std::uint64_t fileLength);

// Where the pixel rows of the frame file lie when a target in the given order
// takes them byte for byte, so that they can be read straight into it;
// nothing when they need converting.
std::optional<StoredRows> FrameStoredRows(const FrameHeader& header, PixelOrder order);

// Decodes the pixels of a frame file image, or of its first usedLength bytes
// or more, into a target of the header's size. hasAlpha, when given, learns
// whether the picture has alpha, as DecodeFrame's buffer would say.
ErrorCode DecodeFramePixels(std::span<const std::uint8_t> file, const FrameHeader& header, const PixelTarget& target,
                            bool* hasAlpha = nullptr);

// Decodes a frame file image into a PixelBuffer of its own with the format's
// reader (DecodeBmp, DecodeTga or DecodePng).
Result<PixelBuffer> DecodeFrame(FrameFormat format, std::span<const std::uint8_t> file);

}  // namespace quiltrex
