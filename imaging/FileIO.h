#pragma once
// Whole-file reads, and writes that replace a file only once the new one is
// complete. RAII handles throughout.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "imaging/Errors.h"
#include "imaging/Memory.h"
#include "imaging/PixelTarget.h"

namespace quiltrex {

// A file's whole content in memory, as composed for writing.
struct FileImage {
    ByteBlock bytes;
    std::size_t length = 0;

    std::span<const std::uint8_t> Span() const { return {bytes.get(), length}; }
};

// Rows of pixels that lie in a file exactly as a target holds them: count
// rows of rowBytes each, the first at offset and each next one stride bytes
// further on. File row j is target row j, or row count - 1 - j when topDown.
struct StoredRows {
    std::uint64_t offset = 0;
    std::uint64_t stride = 0;
    std::size_t rowBytes = 0;
    std::size_t count = 0;
    bool topDown = false;
};

// The one way frame files are read: whole, with one read into a block of the
// file's length, or, for pixel rows stored as a target holds them, the header
// first and then the rows straight into the target. One reader reads file
// after file into the same block, which grows only when a file needs more
// room: no allocation and no fresh pages per file. A file stays open only as
// long as part of it is still to be read; a file that ends early, or is no
// regular file, gives nothing. A file too long to be held whole, such as one
// that is only hashed, is read in pieces through the same block.
class FileReader {
public:
    FileReader() = default;
    ~FileReader() { Close(); }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Opens the file at path and reads all of it when it holds at most
    // wholeUpTo bytes, else its first headBytes. The bytes stay valid until
    // the next call. Nothing when the file cannot be opened, is not a regular
    // file (a folder, a pipe), cannot be held in memory or delivers fewer
    // bytes than its length.
    std::optional<std::span<const std::uint8_t>> Open(const std::string& path, std::size_t headBytes,
                                                      std::size_t wholeUpTo, bool followLinks = true);

    // Opens the file at path and reads all of it. With followLinks false, a
    // symbolic link at path gives nothing.
    std::optional<std::span<const std::uint8_t>> ReadAll(const std::string& path, bool followLinks = true);

    // Why the last Open (or the read after it) failed, as SystemReasonText
    // tells it: an errno value, kNotARegularFile or kEndedEarly.
    int Failure() const { return failure_; }

    // The length of the file that Open opened, and whether Open read all of it.
    std::uint64_t Length() const { return length_; }
    bool ReadWhole() const { return headLength_ == length_; }

    // What fstat said of the file that Open opened, before any of it was read.
    const struct stat& Status() const { return status_; }

    // The first upTo bytes of the file that Open opened, or all of it when it
    // is shorter (and never less than Open read): the rest of them is read
    // after the first bytes. Decoders ask only for the part of the file that
    // their picture can use, so that a file much longer than its picture
    // takes no more memory than the picture. Valid until the next call.
    // Nothing when it cannot be held or read in full.
    std::optional<std::span<const std::uint8_t>> ReadRest(std::uint64_t upTo = UINT64_MAX);

    // Reads rows of the file that Open opened straight into target, skipping
    // whatever lies between them. The caller has checked that they lie inside
    // the file and that the target holds rows.count rows of rows.rowBytes.
    // False when the file does not deliver them in full.
    bool ReadRows(const StoredRows& rows, const PixelTarget& target);

    // Reads the rest of the file that Open opened, after the bytes Open read,
    // in pieces of pieceBytes (the last one shorter) into the block, and
    // hands each to take in order; each is valid during its call only. False,
    // after the pieces already handed, when the file does not deliver them in
    // full or the block cannot grow to a piece. Nothing of the file can be
    // read after it.
    bool ReadRestInPieces(std::size_t pieceBytes, const std::function<void(std::span<const std::uint8_t>)>& take);

private:
    bool Reserve(std::size_t length);
    void Close();

    ByteBlock block_;
    std::size_t capacity_ = 0;
    int fd_ = -1;
    std::uint64_t length_ = 0;
    std::size_t headLength_ = 0;
    struct stat status_ {};
    int failure_ = 0;
};

// A new file written beside its final name, which it takes only once it is
// complete: an interrupted or failed write leaves whatever file was there
// before, and no partial file under the final name.
//
// The new file is a hidden file ".quiltrex-PID-N.tmp" in the final name's
// folder, created with the permissions a new file gets there; when it replaces
// a file, it takes that file's permission bits (not its owner, set-ID bits or
// other hard links, which keep the old content). A final name that is a
// symbolic link keeps its link: the file it leads to is replaced. A final name
// that exists but is no regular file (a device such as /dev/null, a pipe) is
// written in place, as replacing it would make no sense.
//
// Before the new file takes its name, its content is flushed to the disk
// (fsync), and after the renaming the folder is too, so that a crash of the
// machine leaves the old file or the new one, and a run that said it wrote a
// file has it on the disk. Not committed, the new file is removed when the
// object goes, and, once RemoveTemporaryFilesOnSignals was called, also when
// the program is ended by SIGINT, SIGTERM or SIGHUP.
// Whether a new file is flushed to the disk before it takes its name
// (Synced), or left to the system's own time (CacheOnly: for files that are
// only a cache, which a crash of the machine may leave empty or old but never
// partial under their name). A cache file's name is also taken as it stands:
// a link, a pipe or a device found under it is replaced by the new file,
// never followed nor written to.
enum class Durability { Synced, CacheOnly };

struct LiveName;  // a slot of the list of new files removed on a signal

class FileReplacement {
public:
    // FileNotCreated when the new file cannot be made, or when the final
    // name is a folder or an existing file that may not be written. Leftover
    // hidden files of earlier runs in the folder are cleared first
    // (RemoveStaleTemporaryFiles).
    // With reason, also why, as SystemReasonText tells it (an errno value).
    static Result<FileReplacement> Create(const std::string& path, Durability durability = Durability::Synced,
                                          int* reason = nullptr);

    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement& operator=(FileReplacement&&) = delete;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement();

    // The new file as a C stream, for writers that write through one; null
    // once the file is finished.
    std::FILE* Stream() const { return stream_; }

    // The name the new file takes: the path given, or the file a symbolic
    // link there leads to.
    const std::string& FinalPath() const { return final_; }

    // Where the new file is to be read before Commit: its hidden name, or
    // its final name when it is written in place.
    const std::string& WrittenPath() const { return temporary_.empty() ? final_ : temporary_; }

    // Writes all of bytes at the end of the new file.
    bool Write(std::span<const std::uint8_t> bytes);

    // Flushes the new file to the disk and closes it, without renaming it
    // yet: Ok, or FileNotWritten when a write, the flush or the close failed
    // (the new file is then gone). The same result on every later call.
    ErrorCode Finish();

    // Why a write, the flush, the close or the renaming failed: the first
    // errno value met (EIO when the system gave none); 0 before a failure.
    int Failure() const { return failure_; }

    // Finishes the new file and gives it the final name: Ok, or
    // FileNotWritten when a write, the flush, the close or the renaming
    // failed (the new file is then gone).
    ErrorCode Commit();

private:
    FileReplacement(std::FILE* stream, std::string temporary, std::string final, LiveName* slot,
                    Durability durability);
    void Discard();
    void Failed(int reason);

    std::FILE* stream_ = nullptr;
    std::string temporary_;  // empty when the final file is written in place
    std::string final_;
    LiveName* slot_ = nullptr;  // in the list of files removed on a signal
    ErrorCode finished_ = ErrorCode::Ok;
    Durability durability_ = Durability::Synced;
    int failure_ = 0;
};

// Writes bytes as the whole new content of the file at path, with one
// FileReplacement: Ok, FileNotCreated or FileNotWritten, and with reason why
// (FileReplacement::Failure).
ErrorCode ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes,
                      Durability durability = Durability::Synced, int* reason = nullptr);

// Held while the files of one output are renamed into place, so that runs
// that replace the same files at the same time rename theirs one run after
// the other: a sheet and its companion then both come from the same run. An
// advisory lock (flock) on the folder of path; where the folder cannot be
// locked, nothing is held and the renaming goes ahead.
class RenameLock {
public:
    explicit RenameLock(const std::string& path);
    ~RenameLock();
    RenameLock(const RenameLock&) = delete;
    RenameLock& operator=(const RenameLock&) = delete;

private:
    int fd_ = -1;
};

// From now on, SIGINT, SIGTERM and SIGHUP first remove the new files of every
// FileReplacement not yet committed, then end the program as they would have.
// A signal that the program ignores, or handles itself, is left alone. For
// programs, not for libraries: it sets the process's signal handlers.
void RemoveTemporaryFilesOnSignals();

// The hidden files that runs killed outright (SIGKILL, a crash, a power cut)
// left in folder: ".quiltrex-PID-N.tmp" regular files of this user whose
// process PID no longer runs and that were last written more than an hour
// ago. Removes them; FileReplacement::Create does this in the folder it
// writes to. Files of a running process, of another user, or touched within
// the hour are kept: a process in another PID namespace or on another machine
// may still be writing one.
void RemoveStaleTemporaryFiles(const std::string& folder);

// What a path stands for as a file to read or write: the file it leads to
// when that exists (device and inode, symbolic links followed), else the
// folder it would be created in (device and inode) and its name there, else,
// when even that folder is missing, its absolute, normalised name.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string name;  // empty for an existing file

    bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const std::string& path);

// The same, and when the path leads to a file, what stat said of it in
// status; status->st_nlink is 0 when it does not. With folders, the folders
// of missing files are looked at once for all the calls that share it.
using FolderLooks = std::unordered_map<std::string, std::optional<FileIdentity>>;
FileIdentity IdentityOf(const std::string& path, struct stat* status, FolderLooks* folders = nullptr);

}  // namespace quiltrex
