#include "imaging/FileIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

#include "imaging/PathSplit.h"

namespace quiltrex {
namespace {

// The length of a regular file, and what fstat said of it in info; nothing
// when the file did not open or is something else (a folder opens fine on
// Linux but has no content to read).
std::optional<std::size_t> RegularLengthOf(int fd, struct stat& info)
{
    info = {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > std::numeric_limits<std::size_t>::max() / 2)
        return std::nullopt;
    return static_cast<std::size_t>(info.st_size);
}

// Reads exactly length bytes from offset into to. The kernel hands over at
// most about 2 GiB per call, so larger files take more than one call.
bool ReadExactlyAt(int fd, std::uint8_t* to, std::size_t length, std::uint64_t offset)
{
    while (length > 0) {
        const ssize_t got = pread(fd, to, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        to += got;
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

// Fills every piece of iov from offset on; a call that stops short goes on
// where it stopped.
bool ReadVectorAt(int fd, iovec* iov, int count, std::uint64_t offset)
{
    while (count > 0) {
        const ssize_t got = preadv(fd, iov, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        offset += static_cast<std::uint64_t>(got);
        auto left = static_cast<std::size_t>(got);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<std::uint8_t*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return true;
}

// A file opened for reading, closed when the object goes. Opened without
// waiting, so that a named pipe among the frames is refused as no regular file
// instead of holding the run until something writes to it; reads from a
// regular file are the same either way.
class ReadHandle {
public:
    explicit ReadHandle(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
    ~ReadHandle()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;

    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    std::optional<std::size_t> RegularLength(struct stat& status) const { return RegularLengthOf(fd_, status); }
    bool ReadExactly(std::uint8_t* to, std::size_t length) const { return ReadExactlyAt(fd_, to, length, 0); }

private:
    int fd_;
};

}  // namespace

bool FileReader::Reserve(std::size_t length)
{
    if (block_ && length <= capacity_)
        return true;
    // The old content is not needed: let it go before the larger block comes.
    block_.reset();
    capacity_ = 0;
    block_ = AllocateBytes(length);
    if (!block_)
        return false;
    capacity_ = length;
    return true;
}

void FileReader::Close()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

std::optional<std::span<const std::uint8_t>> FileReader::Open(const std::string& path, std::size_t headBytes,
                                                              std::size_t wholeUpTo)
{
    Close();
    length_ = 0;
    headLength_ = 0;
    ReadHandle file(path);
    const std::optional<std::size_t> length = file.RegularLength(status_);
    if (!length)
        return std::nullopt;
    const std::size_t head = *length <= wholeUpTo ? *length : std::min(*length, headBytes);
    if (!Reserve(head) || !file.ReadExactly(block_.get(), head))
        return std::nullopt;
    length_ = *length;
    headLength_ = head;
    if (head < *length)
        fd_ = file.Release();  // the rest is still to be read
    return std::span<const std::uint8_t>(block_.get(), head);
}

std::optional<std::span<const std::uint8_t>> FileReader::ReadAll(const std::string& path)
{
    constexpr std::size_t all = std::numeric_limits<std::size_t>::max();
    return Open(path, all, all);
}

std::optional<std::span<const std::uint8_t>> FileReader::ReadRest(std::uint64_t upTo)
{
    const auto length = static_cast<std::size_t>(std::max<std::uint64_t>(headLength_, std::min(length_, upTo)));
    if (length <= headLength_)
        return std::span<const std::uint8_t>(block_.get(), headLength_);
    if (fd_ < 0)
        return std::nullopt;
    if (length > capacity_) {
        // Keep the bytes already read: they move into the larger block.
        ByteBlock larger = AllocateBytes(length);
        if (!larger)
            return std::nullopt;
        std::copy_n(block_.get(), headLength_, larger.get());
        block_ = std::move(larger);
        capacity_ = length;
    }
    const bool read = ReadExactlyAt(fd_, block_.get() + headLength_, length - headLength_, headLength_);
    Close();
    if (!read)
        return std::nullopt;
    headLength_ = length;
    return std::span<const std::uint8_t>(block_.get(), length);
}

bool FileReader::ReadRows(const StoredRows& rows, const PixelTarget& target)
{
    if (fd_ < 0 || rows.stride < rows.rowBytes)
        return false;
    // The bytes between two rows go to a scratch piece; formats keep them
    // short (BMP pads a row to a multiple of four bytes).
    std::uint8_t gap[16];
    const std::uint64_t gapBytes = rows.stride - rows.rowBytes;
    if (gapBytes > sizeof gap)
        return false;
    // One call takes at most 1024 pieces: a row and the gap after it each.
    constexpr std::size_t kRowsPerCall = 512;
    iovec pieces[2 * kRowsPerCall];
    bool read = true;
    for (std::size_t first = 0; read && first < rows.count; first += kRowsPerCall) {
        const std::size_t count = std::min(kRowsPerCall, rows.count - first);
        int used = 0;
        for (std::size_t j = first; j < first + count; ++j) {
            const std::size_t row = rows.topDown ? rows.count - 1 - j : j;
            pieces[used++] = {target.Row(row), rows.rowBytes};
            // No gap after the last row: it need not lie in the file.
            if (gapBytes > 0 && j + 1 < rows.count)
                pieces[used++] = {gap, gapBytes};
        }
        read = ReadVectorAt(fd_, pieces, used, rows.offset + first * rows.stride);
    }
    Close();  // nothing more of this file is read
    return read;
}

bool FileReader::ReadRestInPieces(std::size_t pieceBytes,
                                  const std::function<void(std::span<const std::uint8_t>)>& take)
{
    if (headLength_ == length_)
        return true;
    const std::uint64_t first = headLength_;
    headLength_ = 0;  // the block no longer holds the file's start
    if (fd_ < 0 || pieceBytes == 0 ||
        !Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(pieceBytes, length_ - first)))) {
        Close();
        return false;
    }
    bool read = true;
    for (std::uint64_t offset = first; read && offset < length_;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(pieceBytes, length_ - offset));
        read = ReadExactlyAt(fd_, block_.get(), count, offset);
        if (read)
            take(std::span<const std::uint8_t>(block_.get(), count));
        offset += count;
    }
    Close();
    return read;
}

namespace {

// The folder part of a path (FolderOf) as a name to open: "." for the
// current one.
std::string OpenableFolderOf(const std::string& path)
{
    const std::string_view folder = FolderOf(path);
    return folder.empty() ? std::string(".") : std::string(folder);
}

constexpr char kTemporaryPrefix[] = ".quiltrex-";
constexpr char kTemporarySuffix[] = ".tmp";

// A name for a new hidden file in folder, unique within this process; other
// processes are kept apart by O_EXCL and the process number.
std::string TemporaryName(const std::string& folder)
{
    static std::atomic<unsigned> counter{0};
    return folder + kTemporaryPrefix + std::to_string(getpid()) + "-" +
           std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + kTemporarySuffix;
}

// The new files not yet committed, for the signal handler to remove: a fixed
// table of absolute names, each slot claimed and released with atomic stores
// only, so that the handler may read it at any moment. A slot is Free, being
// Filled by the thread that claimed it, or holds a Live name.
constexpr int kSlotFree = 0;
constexpr int kSlotFilling = 1;
constexpr int kSlotLive = 2;
constexpr std::size_t kLiveSlots = 16;  // a run has at most three outputs in hand at once

struct LiveName {
    std::atomic<int> state{kSlotFree};
    char name[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

LiveName gLiveNames[kLiveSlots];

// Claims a slot for the new file at path; -1 when every slot is taken or the
// name does not fit, and the file is then not removed on a signal.
int ClaimSlot(const std::string& path)
{
    std::error_code error;
    const std::string absolute = std::filesystem::absolute(path, error).string();
    if (error || absolute.size() >= PATH_MAX)
        return -1;
    for (std::size_t i = 0; i < kLiveSlots; ++i) {
        int expected = kSlotFree;
        if (gLiveNames[i].state.compare_exchange_strong(expected, kSlotFilling, std::memory_order_acquire)) {
            std::memcpy(gLiveNames[i].name, absolute.c_str(), absolute.size() + 1);
            gLiveNames[i].state.store(kSlotLive, std::memory_order_release);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void ReleaseSlot(int slot)
{
    if (slot >= 0)
        gLiveNames[slot].state.store(kSlotFree, std::memory_order_release);
}

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Removes every live new file, then lets the signal do what it does by
// default. Only async-signal-safe calls: unlink, signal, raise.
extern "C" void RemoveLiveFilesAndDie(int signalNumber)
{
    const int savedErrno = errno;
    for (LiveName& live : gLiveNames)
        if (live.state.load(std::memory_order_acquire) == kSlotLive)
            unlink(live.name);
    std::signal(signalNumber, SIG_DFL);
    errno = savedErrno;
    // Blocked while this handler runs: delivered, and ending the program,
    // as soon as it returns.
    raise(signalNumber);
}

// Blocks the cleaned signals while it lives, so that a new file is never
// made without its slot being claimed.
class CleanedSignalsBlocked {
public:
    CleanedSignalsBlocked()
    {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signalNumber : kCleanedSignals)
            sigaddset(&blocked, signalNumber);
        pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
    }
    ~CleanedSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    CleanedSignalsBlocked(const CleanedSignalsBlocked&) = delete;
    CleanedSignalsBlocked& operator=(const CleanedSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

// Whether the process number lies in name, a stale candidate's file name,
// and which it is: ".quiltrex-" digits "-" digits ".tmp", nothing else.
std::optional<pid_t> WriterOf(std::string_view name)
{
    const std::string_view prefix = kTemporaryPrefix;
    const std::string_view suffix = kTemporarySuffix;
    if (!name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    name = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size() || dash > 9)
        return std::nullopt;
    const auto digits = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1)))
        return std::nullopt;
    return static_cast<pid_t>(std::stol(std::string(name.substr(0, dash))));
}

bool ProcessRuns(pid_t pid) { return pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH; }

constexpr std::time_t kStaleAfterSeconds = 60 * 60;

// Whether a file called name can be made in folder, as far as the length
// of the name goes.
bool NameFits(const std::string& folder, const std::string& name)
{
    if (name.empty() || folder.size() + name.size() >= PATH_MAX)
        return false;
    const long nameMax = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return nameMax <= 0 || name.size() <= static_cast<std::size_t>(nameMax);
}

// Flushes the folder's entries to the disk, so that a renaming in it
// survives a crash of the machine. Not every file system can: a failure
// changes nothing that the run did.
void SyncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

}  // namespace

void RemoveTemporaryFilesOnSignals()
{
    for (const int signalNumber : kCleanedSignals) {
        struct sigaction current {};
        if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
            (current.sa_flags & SA_SIGINFO))
            continue;
        struct sigaction cleaning {};
        cleaning.sa_handler = RemoveLiveFilesAndDie;
        sigfillset(&cleaning.sa_mask);  // one handler at a time
        sigaction(signalNumber, &cleaning, nullptr);
    }
}

void RemoveStaleTemporaryFiles(const std::string& folder)
{
    const int dirFd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return;
    }
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = readdir(dir)) {
        const std::optional<pid_t> writer = WriterOf(entry->d_name);
        if (!writer || *writer == getpid() || ProcessRuns(*writer))
            continue;
        struct stat info {};
        if (fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != geteuid() || now - info.st_mtime < kStaleAfterSeconds)
            continue;
        unlinkat(dirFd, entry->d_name, 0);
    }
    closedir(dir);
}

FileIdentity IdentityOf(const std::string& path)
{
    struct stat found {};
    return IdentityOf(path, &found);
}

FileIdentity IdentityOf(const std::string& path, struct stat* status)
{
    *status = {};
    if (stat(path.c_str(), status) == 0)
        return {static_cast<std::uint64_t>(status->st_dev), static_cast<std::uint64_t>(status->st_ino), {}};
    *status = {};
    struct stat info {};
    const std::string folder = OpenableFolderOf(path);
    const std::string name(FileNameOf(path));
    if (!name.empty() && stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), name};
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return {0, 0, (error ? std::filesystem::path(path) : absolute).lexically_normal().string()};
}

FileReplacement::FileReplacement(std::FILE* stream, std::string temporary, std::string final, int slot,
                                 Durability durability)
    : stream_(stream), temporary_(std::move(temporary)), final_(std::move(final)), slot_(slot), durability_(durability)
{
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : stream_(other.stream_),
      temporary_(std::move(other.temporary_)),
      final_(std::move(other.final_)),
      slot_(other.slot_),
      finished_(other.finished_),
      durability_(other.durability_)
{
    other.stream_ = nullptr;
    other.temporary_.clear();
    other.slot_ = -1;
}

FileReplacement::~FileReplacement() { Discard(); }

void FileReplacement::Discard()
{
    if (stream_)
        std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty())
        unlink(temporary_.c_str());
    temporary_.clear();
    ReleaseSlot(slot_);
    slot_ = -1;
}

Result<FileReplacement> FileReplacement::Create(const std::string& path, Durability durability)
{
    // A symbolic link stays: the file it leads to is replaced.
    std::string final = path;
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::canonical(path, error);
        if (!error)
            final = target.string();
    }
    const bool exists = stat(final.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode))
        return ErrorCode::FileNotCreated;
    if (exists && !S_ISREG(info.st_mode)) {
        std::FILE* stream = std::fopen(final.c_str(), "wb");
        if (!stream)
            return ErrorCode::FileNotCreated;
        return FileReplacement(stream, std::string(), final, -1, durability);
    }
    // A file that may not be written is not replaced behind its owner's back.
    if (exists && access(final.c_str(), W_OK) != 0)
        return ErrorCode::FileNotCreated;
    // The new file's short name fits where the final name may not: a name
    // too long for its folder would fail only at the renaming, after the
    // whole file was written (and after another file of the run took its
    // name).
    const std::string folder(FolderOf(final));
    if (!exists && !NameFits(folder, final.substr(folder.size())))
        return ErrorCode::FileNotCreated;

    RemoveStaleTemporaryFiles(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = TemporaryName(folder);
        int slot = -1;
        int fd = -1;
        int openError = 0;
        {
            // The file and its slot come into being together, for a signal.
            const CleanedSignalsBlocked blocked;
            fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            openError = errno;
            if (fd >= 0)
                slot = ClaimSlot(temporary);
        }
        if (fd < 0 && openError == EEXIST)
            continue;
        if (fd < 0)
            return ErrorCode::FileNotCreated;
        if (exists)
            fchmod(fd, info.st_mode & 0777);
        std::FILE* stream = fdopen(fd, "wb");
        if (!stream) {
            close(fd);
            unlink(temporary.c_str());
            ReleaseSlot(slot);
            return ErrorCode::FileNotCreated;
        }
        return FileReplacement(stream, std::move(temporary), final, slot, durability);
    }
    return ErrorCode::FileNotCreated;
}

bool FileReplacement::Write(std::span<const std::uint8_t> bytes)
{
    // An empty span may hold no pointer at all, which fwrite must not be given.
    return stream_ && (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stream_) == bytes.size());
}

ErrorCode FileReplacement::Finish()
{
    if (!stream_)
        return finished_;
    // Buffered bytes reach the file only now; a full disk shows up here, or
    // at the latest when the file is flushed to the disk.
    const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
    const bool synced =
        temporary_.empty() || durability_ == Durability::CacheOnly || fsync(fileno(stream_)) == 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!flushed || !synced || !closed) {
        Discard();
        finished_ = ErrorCode::FileNotWritten;
    }
    return finished_;
}

ErrorCode FileReplacement::Commit()
{
    if (Finish() != ErrorCode::Ok)
        return ErrorCode::FileNotWritten;
    if (temporary_.empty())
        return ErrorCode::Ok;  // written in place
    if (rename(temporary_.c_str(), final_.c_str()) != 0) {
        Discard();
        finished_ = ErrorCode::FileNotWritten;
        return finished_;
    }
    temporary_.clear();
    ReleaseSlot(slot_);
    slot_ = -1;
    if (durability_ == Durability::Synced)
        SyncFolder(OpenableFolderOf(final_));
    return ErrorCode::Ok;
}

ErrorCode ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes, Durability durability)
{
    Result<FileReplacement> file = FileReplacement::Create(path, durability);
    if (!file)
        return file.error();
    if (!file->Write(bytes))
        return ErrorCode::FileNotWritten;
    return file->Commit();
}

RenameLock::RenameLock(const std::string& path)
    : fd_(open(OpenableFolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (fd_ < 0)
        return;
    int locked = -1;
    do
        locked = flock(fd_, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        close(fd_);
        fd_ = -1;
    }
}

RenameLock::~RenameLock()
{
    if (fd_ >= 0)
        close(fd_);  // and with it the lock
}

}  // namespace quiltrex
