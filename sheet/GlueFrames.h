#pragma once
// The glue run: frames in, sheet files out.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/FileIO.h"
#include "imaging/FrameFile.h"
#include "imaging/Png.h"
#include "sheet/FrameData.h"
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
    // The batch command's pack layout, instead of all the above: frames of
    // any size packed onto as few pages as hold them, each as small as can
    // be, none larger than maxPage; forcePow2 makes their sides powers of two.
    // With several pages, "{n}" in the output's path stands for the page
    // number, from 0 (PagePath).
    bool pack = false;
    bool trim = false;            // cut the frames' transparent margins
    int trimThreshold = 0;        // alpha up to which a pixel counts as transparent when trimming
    bool keepDuplicates = false;  // store identical frames each on their own
    FrameSize maxPage{4096, 4096};
    // The animations whose frames the pack layout keeps on one page, as the
    // hash and array frame data need (they list an animation in the file of
    // the page that holds it): one that fits on no page by itself is then a
    // failure (AnimationTooLarge). Empty: a frame goes on any page.
    std::vector<FrameDataAnimation> wholeAnimations;
    // Every fully transparent pixel takes the colour of the nearest one that
    // is not (Bleed), in any layout.
    bool bleed = false;
    // The files are written and finished but not given their names: the
    // caller commits them (GlueResult::staged), together with its own.
    bool stageOutputs = false;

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
struct GlueResult {
    std::vector<SheetFailure> failures;
    std::optional<SheetPlacements> placements;
    std::vector<FrameContent> frames;
    // The picture files written (or staged): each page's sheet, then its
    // companion, page after page.
    std::vector<std::string> written;
    // With stageOutputs, those files, finished but not yet renamed.
    std::vector<FileReplacement> staged;

    GlueResult() = default;
    GlueResult(GlueResult&&) = default;
    GlueResult& operator=(GlueResult&&) = default;

    explicit operator bool() const { return failures.empty(); }
};

// The picture files of a sheet written at path in kind: the sheet, then its
// companion for a kind with one.
std::vector<std::string> PictureFiles(const std::string& path, const OutputKindInfo& kind);

// The picture files of every page of a packed sheet whose path is pattern,
// page after page.
std::vector<std::string> PagePictureFiles(const std::string& pattern, const OutputKindInfo& kind, std::size_t pages);

// The path of page n of a sheet whose path is pattern: every "{n}" in it
// replaced by the page number.
std::string PagePath(const std::string& pattern, std::size_t page);

// Whether a path names each page apart ("{n}").
bool NamesPages(const std::string& pattern);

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
    std::optional<std::size_t> earlier;  // which output other is, when it is one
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
