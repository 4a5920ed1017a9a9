#pragma once
// The glue run: frames in, sheet files out.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/FrameFile.h"
#include "imaging/Png.h"
#include "sheet/FrameLoading.h"
#include "sheet/Layout.h"
#include "sheet/OutputKinds.h"
#include "sheet/SheetErrors.h"

namespace quiltrex {

// The layout and format choices, shared by the window and the batch command:
// the window's three layout options as they stand.
struct GlueOptions {
    OutputKind kind = OutputKind::PngSeparateAlpha;
    bool forcePow2 = false;  // square layout only: grow width and height to powers of two
    bool square = false;     // near-square grid instead of one strip
    bool vertical = true;    // strip direction when not square
    // The batch command's further choices; the window keeps these defaults.
    SheetPadding padding;              // none: the frames touch
    int pngLevel = kPngDefaultLevel;   // compression of the RGBA PNG, 0 to 9
    // Which frame files are read: the window's (BMP and TGA) or the batch
    // command's (PNG too). Any other name is reported as not found.
    FrameFormats frameFormats = FrameFormats::Window;
    // One row of cells per animation instead of the three layouts above;
    // forcePow2 then grows its width and height. rowLengths holds the frames
    // of each row in frame order (they add up to the frame count); empty: one
    // row of all frames.
    bool rows = false;
    std::vector<std::int64_t> rowLengths;
    // The glue runs on the calling thread alone, without the helper threads
    // that load frames and compress the PNG on every core: a batch run that
    // builds several sheets at once shares the cores out by sheet.
    bool oneThread = false;
    // Each frame's content is hashed from the bytes that were decoded
    // (GlueResult::frames), for the fingerprint of what the sheet was made of.
    bool hashFrames = false;

    SheetShape Shape() const
    {
        if (rows)
            return forcePow2 ? SheetShape::RowsPow2 : SheetShape::Rows;
        return ShapeOf(forcePow2, square, vertical);
    }
};

// Loads the frames in the order given, checks that they are all of the size
// of the first, lays them out, and writes the sheet at path in the chosen
// kind, with the companion file for kinds 2 and 5. Each file replaces any
// file of its name only once it is complete.
//
// Nothing is read or written when the sheet or its companion is a frame, or
// the one is the other (FindOutputClash). Every frame's header is checked
// before room is made for the sheet; the sheet's files are made before any of
// them is written.
//
// What a run gives back: its failures, none when every output file was
// written and closed, in the order they are to be told (FailureTexts); the
// sheet's pages and placements once the frames have been loaded and checked;
// and with hashFrames, each frame's content as it was loaded.
//
// written holds each output file (the sheet, then its companion) that took
// its name, as this run wrote it: its content's hash (Fingerprint.h's
// HashBytes), read back from the new file before the renaming, and the file
// it is. Another run may rename its own file over the name a moment later;
// the hash stays that of this run's bytes. A name written in place (a
// device, a pipe) is not listed.
struct WrittenOutput {
    std::string path;
    std::string hash;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

struct GlueResult {
    std::vector<SheetFailure> failures;
    std::optional<SheetPlacements> placements;
    std::vector<FrameContent> frames;
    std::vector<WrittenOutput> written;

    explicit operator bool() const { return failures.empty(); }
};

GlueResult GlueFrames(const std::string& path, const GlueOptions& options, std::span<const std::string> framePaths);

// The path of the grey alpha image beside the output: the last four
// characters of the output path replaced by suffix ("_a.bmp" or "_a.png").
// When the file-name part (after the last "/") is shorter than four
// characters, the suffix is appended to the whole path instead, so that the
// companion never leaves the output's folder or loses the output's name.
std::string CompanionPath(const std::string& path, const std::string& suffix);

struct OutputClash {
    std::size_t output;  // which of the outputs
    std::string other;   // the frame, or the earlier output, that it is
};

// The first of outputs, in order, that is the same file as one of frames or
// as an output before it, and which that is. Compared by what the names stand
// for (IdentityOf: device and inode where the file exists, else its folder
// and name), not by how they are spelt: links, "." and ".." do not hide a
// clash. Nothing when every output is a file of its own. When frameStatus is
// given, it receives what stat said of each frame on the way (st_nlink 0 for
// none).
std::optional<OutputClash> FindOutputClash(std::span<const std::string> outputs, std::span<const std::string> frames,
                                           std::vector<struct stat>* frameStatus = nullptr);

}  // namespace quiltrex
