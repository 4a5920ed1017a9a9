#pragma once
// What a sheet was made from, kept in its frame data (meta.fingerprint) so
// that a later run can tell whether the sheet is still up to date without
// making it again: a hash of the settings, and the content hash of each frame
// and of each picture file written. Contents are hashed with XXH3's 128-bit
// hash (libxxhash), written as 32 lower-case hex digits.

#include <sys/stat.h>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/FileIO.h"

namespace quiltrex {

// The name of the hash, as meta.fingerprint.hash gives it.
inline constexpr const char* kFingerprintHash = "xxh3-128";

// What the file system says of a file when it is hashed: enough to tell, on
// a later run, that it has not been touched since (see StampHolds). Stamps
// are of this machine and this checkout, so they are kept apart from the
// fingerprint, which stays the same wherever the same files are glued.
struct FileStamp {
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::int64_t modified = 0;  // mtime, in nanoseconds since 1970
    std::int64_t changed = 0;   // ctime, which no program can set back

    bool operator==(const FileStamp&) const = default;
};

struct FingerprintFile {
    std::string path;  // relative to the frame data's folder, "/" separated
    std::string hash;

    bool operator==(const FingerprintFile&) const = default;
};

struct Fingerprint {
    std::string settings;                  // the hash of every setting that shapes the files
    std::vector<FingerprintFile> frames;   // in sheet order
    std::vector<FingerprintFile> outputs;  // the sheet, then its companion
    std::string data;                      // FrameDataHash of the frame data it is kept in

    bool operator==(const Fingerprint&) const = default;
};

// The stamps of the files of one fingerprint, as they were when hashed: a
// cache that lets a later run on this machine take a file's hash without
// reading it. Kept in the user's cache folder (StampsPath), not beside the
// sheet, whose files stay the same wherever they are made.
struct FingerprintStamps {
    std::string of;                                 // FingerprintDigest of the fingerprint they belong to
    std::int64_t taken = 0;                         // when hashing began, in nanoseconds since 1970
    std::vector<std::optional<FileStamp>> frames;   // as the fingerprint's frames
    std::vector<std::optional<FileStamp>> outputs;  // as its outputs

    bool operator==(const FingerprintStamps&) const = default;
};

// The hash that ties stamps to one fingerprint.
std::string FingerprintDigest(const Fingerprint& fingerprint);

// Where the stamps of the frame data at dataPath are kept:
// $XDG_CACHE_HOME/quiltrex/stamps/HASH, or ~/.cache/quiltrex/stamps/HASH,
// HASH being the hash of the data's absolute path. Nothing when neither
// variable is set to an absolute path.
std::optional<std::string> StampsPath(const std::string& dataPath);

// The stamps file's text, one line of JSON without spaces, and the stamps
// read back from one; nothing when the text is not byte for byte such a
// file (the cache is only ever written by StampsText: any other text is
// taken for damaged, and the files are read and hashed instead).
std::string StampsText(const FingerprintStamps& stamps);
std::optional<FingerprintStamps> StampsFromText(std::string_view text);

// The file system's clock now, in nanoseconds since 1970.
std::int64_t StampClock();

// The stamp of the file at path; nothing when it cannot be had or is no
// regular file.
std::optional<FileStamp> StampOf(const std::string& path);

// The stamp in what stat said of a file; nothing for no regular file.
std::optional<FileStamp> StampOf(const struct stat& status);

// Whether a file whose stamp was noted with its hash, and that has the stamp
// now, still has the hash noted for it: the stamps are the same and the file
// was last changed before changedBefore. Always false without the speed
// switch.
//
// A frame must have changed kStampSlack before the fingerprint was taken:
// one saved again within the same tick of the file system's clock as it was
// hashed could keep its stamp with another content. The sheet's own files,
// which the run has just written as new files (new inodes) and which nobody
// else writes in place, need no such margin.
bool StampHolds(const std::optional<FileStamp>& noted, const FileStamp& now, std::int64_t changedBefore);

// More than the coarsest tick of a file system's clock (FAT's two seconds).
inline constexpr std::int64_t kStampSlack = std::int64_t{3} * 1'000'000'000;

// The names the fingerprint gives files: each path from the folder that the
// frame data at dataPath lies in, "/" separated, with "." and ".." steps
// worked out by the names alone (no link is followed), so that the
// fingerprint holds wherever the command is run from. A path given relative
// is taken from cwd, the current folder unless given. Bytes that are no
// UTF-8 are replaced, as in the frame data.
//
// The files of one folder share the part of their names that leads to it,
// which is worked out once for the folder of the last path named.
class FingerprintNames {
public:
    explicit FingerprintNames(const std::string& dataPath);
    FingerprintNames(const std::string& dataPath, const std::string& cwd);

    std::string operator()(const std::string& path);

private:
    // The lexically normal absolute form of path.
    std::filesystem::path Absolute(const std::string& path) const;
    // The name of path worked out step by step, for a path that ends in no
    // file's name ("..", ".", a trailing "/").
    std::string Whole(const std::string& path) const;
    void EnterFolder(const std::string& folder);

    std::filesystem::path cwd_;
    std::filesystem::path base_;
    std::vector<std::string> baseSteps_;  // base_'s names below the root
    // The folder of the last path named ("" or ending in "/"), and what its
    // files' names begin with. A file named as the base's step below that
    // folder (possible only when the folder holds the base) is the base
    // itself or one of its parents: its name is then along instead.
    std::string folder_;
    bool inFolder_ = false;
    std::string lead_;
    std::optional<std::string> below_;
    std::string along_;
};

// The hash of text, and of bytes.
std::string HashText(std::string_view text);
std::string HashBytes(std::span<const std::uint8_t> bytes);

// Hashes whole files, read with a FileReader: a file that fits its block in
// one read, a longer one in pieces through the block, which it keeps for the
// next file.
class ContentHasher {
public:
    // The hash of the file's content; nothing when it cannot be opened or
    // read to its end, or is no regular file.
    std::optional<std::string> File(const std::string& path);

    // The stamp of the file that File last hashed, taken before its content
    // was read.
    const FileStamp& Stamp() const { return stamp_; }

private:
    FileReader reader_;
    FileStamp stamp_;
};

// meta.fingerprint as the frame data writes it.
nlohmann::ordered_json FingerprintJson(const Fingerprint& fingerprint);

// The hash of a frame data file's text without its fingerprint, which the
// fingerprint keeps as its data: a frame data file edited by hand (a frame
// moved, a duration changed, frames emptied) then no longer matches. The
// text is the frame data as FrameDataJson writes it without a fingerprint;
// read back, it is the JSON value read with meta.fingerprint left out,
// written again the same way, so that the hash is of what the file means
// (its values and their order), not of how its spaces fall.
std::string FrameDataHash(std::string_view textWithoutFingerprint);

// Frame data as written ends with meta's closing brace and the file's, and
// holds its fingerprint as meta's last member, opened by kFingerprintMember:
// WithFingerprint puts it there, and frame data as written is read by
// finding it there.
inline constexpr std::string_view kFrameDataEnd = "\n  }\n}\n";
inline constexpr std::string_view kFingerprintMember = ",\n    \"fingerprint\": ";

// A frame data file read in full: its fingerprint, and the FrameDataHash of
// the rest of it as it stands now, to compare with the fingerprint's data.
struct FrameDataRead {
    Fingerprint fingerprint;
    std::string data;
};

// The frame data file's text read in full; nothing when the text is not one
// JSON value, holds no fingerprint of this hash in its meta, or holds one of
// another shape.
std::optional<FrameDataRead> ReadFrameData(std::string_view text);

// The fingerprint of ReadFrameData alone.
std::optional<Fingerprint> FingerprintFromFrameData(std::string_view text);

}  // namespace quiltrex

namespace quiltrex {

// The fingerprint as one line of JSON without spaces, for frame data that
// is no JSON: it keeps it on a line of its own, after a lead of its choosing.
std::string FingerprintLine(const Fingerprint& fingerprint);

// The fingerprint of such a line (without the lead or the line break);
// nothing when it is no JSON, of another hash or of another shape.
std::optional<Fingerprint> FingerprintFromLine(std::string_view json);

}  // namespace quiltrex
