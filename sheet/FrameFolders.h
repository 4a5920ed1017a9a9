#pragma once
// Frames given as a folder: the frame files directly inside it, in natural
// order (walk2 before walk10), as the batch command takes them.

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quiltrex {

// Natural order of names. Each name is cut into runs of digits and runs of
// other bytes, compared run by run: two digit runs by the numbers they write
// (leading zeros ignored), two other runs byte by byte (as unsigned bytes), a
// digit run before any other run; a name that runs out first comes first.
// Names equal in this sense ("walk01", "walk1") are ordered by their bytes.
// So walk2 < walk10, walk1.png < walk1a.png and walk01 < walk1 < walk001a.
bool NaturalLess(std::string_view a, std::string_view b);

struct FolderFrames {
    std::vector<std::string> paths;  // folder + "/" + name of each frame file, in natural order of the names
    std::error_code error;           // why the folder could not be listed; paths is then empty
};

// The frame files directly inside folder: every entry whose name the batch
// command takes as a frame (IsBatchFrameFileName) and that is no folder (a
// link is followed to tell). Names that begin with "." are skipped, and so is
// everything in subfolders.
FolderFrames ListFrameFolder(const std::string& folder);

}  // namespace quiltrex
