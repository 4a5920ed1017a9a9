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
    explicit ReadHandle(const std::string& path, bool followLinks = true)
        : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW))),
          openError_(fd_ < 0 ? errno : 0)
    {
    }
    // Why open failed: its errno, else 0.
    int OpenError() const { return openError_; }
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
    int openError_;
};

// Why a read of a file that fstat gave length bytes failed: its errno, or
// kEndedEarly when it simply ran out.
int ReadFailure(int savedErrno) { return savedErrno != 0 ? savedErrno : kEndedEarly; }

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
                                                              std::size_t wholeUpTo, bool followLinks)
{
    Close();
    length_ = 0;
    headLength_ = 0;
    failure_ = 0;
    ReadHandle file(path, followLinks);
    const std::optional<std::size_t> length = file.RegularLength(status_);
    if (!length) {
        failure_ = file.OpenError() != 0                                ? file.OpenError()
                   : status_.st_mode != 0 && !S_ISREG(status_.st_mode) ? kNotARegularFile
                                                                        : EFBIG;
        return std::nullopt;
    }
    const std::size_t head = *length <= wholeUpTo ? *length : std::min(*length, headBytes);
    if (!Reserve(head)) {
        failure_ = ENOMEM;
        return std::nullopt;
    }
    errno = 0;
    if (!file.ReadExactly(block_.get(), head)) {
        failure_ = ReadFailure(errno);
        return std::nullopt;
    }
    length_ = *length;
    headLength_ = head;
    if (head < *length)
        fd_ = file.Release();  // the rest is still to be read
    return std::span<const std::uint8_t>(block_.get(), head);
}

std::optional<std::span<const std::uint8_t>> FileReader::ReadAll(const std::string& path, bool followLinks)
{
    constexpr std::size_t all = std::numeric_limits<std::size_t>::max();
    return Open(path, all, all, followLinks);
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
    errno = 0;
    const bool read = ReadExactlyAt(fd_, block_.get() + headLength_, length - headLength_, headLength_);
    failure_ = read ? 0 : ReadFailure(errno);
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
        errno = 0;
        read = ReadVectorAt(fd_, pieces, used, rows.offset + first * rows.stride);
    }
    failure_ = read ? 0 : ReadFailure(errno);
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

// The new files not yet committed, for the signal handler to remove: a list
// of slots that only grows, each holding one absolute name. A slot is Free,
// being Filled by the thread that claimed it, or holds a Live name; it is
// claimed and released with atomic operations only, and a new slot is pushed
// at the head with one compare-and-swap, so that the handler may walk the
// list at any moment without a lock. Slots are never freed: a freed slot is
// claimed again by the next new file, so the list holds as many slots as the
// run ever had new files in hand at once (three per sheet being written, at
// any -j), and the handler allocates nothing.
constexpr int kSlotFree = 0;
constexpr int kSlotFilling = 1;
constexpr int kSlotLive = 2;

}  // namespace

struct LiveName {
    std::atomic<int> state{kSlotFree};
    LiveName* next = nullptr;  // set once, before the slot is published
    char name[PATH_MAX];
};

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");
static_assert(std::atomic<LiveName*>::is_always_lock_free, "the signal handler walks the list");

std::atomic<LiveName*> gLiveNames{nullptr};

// A signal handler running on one thread does not stop the others: one of
// them may be making a new file just then. gEnding, once the handler set it,
// keeps any thread from making another; gCreating counts the threads between
// making their file and claiming its slot, and the handler waits for them
// before it walks the list. Both sequentially consistent: either the handler
// sees a thread's count, or the thread sees the handler's flag.
std::atomic<bool> gEnding{false};
std::atomic<int> gCreating{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Claims a slot for the new file at path, pushing a new one when every slot
// is taken; nullptr when the name does not fit or there is no memory for a
// slot, and the file is then not removed on a signal.
LiveName* ClaimSlot(const std::string& path)
{
    std::error_code error;
    const std::string absolute = std::filesystem::absolute(path, error).string();
    if (error || absolute.size() >= PATH_MAX)
        return nullptr;
    LiveName* slot = nullptr;
    for (LiveName* at = gLiveNames.load(std::memory_order_acquire); at && !slot; at = at->next) {
        int expected = kSlotFree;
        if (at->state.compare_exchange_strong(expected, kSlotFilling, std::memory_order_acquire))
            slot = at;
    }
    if (!slot) {
        slot = new (std::nothrow) LiveName;
        if (!slot)
            return nullptr;
        slot->state.store(kSlotFilling, std::memory_order_relaxed);
        LiveName* head = gLiveNames.load(std::memory_order_relaxed);
        do
            slot->next = head;
        while (!gLiveNames.compare_exchange_weak(head, slot, std::memory_order_release, std::memory_order_relaxed));
    }
    std::memcpy(slot->name, absolute.c_str(), absolute.size() + 1);
    slot->state.store(kSlotLive, std::memory_order_release);
    return slot;
}

void ReleaseSlot(LiveName* slot)
{
    if (slot)
        slot->state.store(kSlotFree, std::memory_order_release);
}

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Removes every live new file, then lets the signal do what it does by
// default. Only async-signal-safe calls: nanosleep, unlink, signal, raise.
extern "C" void RemoveLiveFilesAndDie(int signalNumber)
{
    const int savedErrno = errno;
    gEnding.store(true);
    // Not for ever: a file system that hangs must not keep the run alive.
    for (int waited = 0; gCreating.load() > 0 && waited < 20'000; ++waited) {
        const timespec pause{0, 100'000};
        nanosleep(&pause, nullptr);
    }
    for (LiveName* live = gLiveNames.load(std::memory_order_acquire); live; live = live->next)
        if (live->state.load(std::memory_order_acquire) == kSlotLive)
            unlink(live->name);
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

FileIdentity IdentityOf(const std::string& path, struct stat* status, FolderLooks* folders)
{
    *status = {};
    if (stat(path.c_str(), status) == 0)
        return {static_cast<std::uint64_t>(status->st_dev), static_cast<std::uint64_t>(status->st_ino), {}};
    *status = {};
    const std::string name(FileNameOf(path));
    if (!name.empty()) {
        const auto look = [](const std::string& folder) -> std::optional<FileIdentity> {
            struct stat info {};
            if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                                    static_cast<std::uint64_t>(info.st_ino), {}};
            return std::nullopt;
        };
        const std::string folder = OpenableFolderOf(path);
        std::optional<FileIdentity> found;
        if (!folders)
            found = look(folder);
        else if (const auto known = folders->find(folder); known != folders->end())
            found = known->second;
        else
            found = folders->emplace(folder, look(folder)).first->second;
        if (found)
            return {found->device, found->inode, name};
    }
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return {0, 0, (error ? std::filesystem::path(path) : absolute).lexically_normal().string()};
}

FileReplacement::FileReplacement(std::FILE* stream, std::string temporary, std::string final, LiveName* slot,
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
      durability_(other.durability_),
      failure_(other.failure_)
{
    other.stream_ = nullptr;
    other.temporary_.clear();
    other.slot_ = nullptr;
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
    slot_ = nullptr;
}

Result<FileReplacement> FileReplacement::Create(const std::string& path, Durability durability, int* reason)
{
    const auto refused = [reason](int why) {
        if (reason)
            *reason = why;
        return ErrorCode::FileNotCreated;
    };
    // A symbolic link stays: the file it leads to is replaced. A cache file's
    // name is replaced as it stands, whatever stands there.
    std::string final = path;
    struct stat info {};
    if (durability == Durability::CacheOnly) {
        if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            unlink(path.c_str());
    } else if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::canonical(path, error);
        if (!error)
            final = target.string();
    }
    const bool exists = stat(final.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode))
        return refused(EISDIR);
    if (exists && !S_ISREG(info.st_mode)) {
        std::FILE* stream = std::fopen(final.c_str(), "wb");
        if (!stream)
            return refused(errno);
        return FileReplacement(stream, std::string(), final, nullptr, durability);
    }
    // A file that may not be written is not replaced behind its owner's back.
    if (exists && access(final.c_str(), W_OK) != 0)
        return refused(errno);
    // The new file's short name fits where the final name may not: a name
    // too long for its folder would fail only at the renaming, after the
    // whole file was written (and after another file of the run took its
    // name).
    const std::string folder(FolderOf(final));
    if (!exists && !NameFits(folder, final.substr(folder.size())))
        return refused(ENAMETOOLONG);

    RemoveStaleTemporaryFiles(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = TemporaryName(folder);
        LiveName* slot = nullptr;
        int fd = -1;
        int openError = 0;
        {
            // The file and its slot come into being together, for a signal.
            const CleanedSignalsBlocked blocked;
            gCreating.fetch_add(1);
            if (gEnding.load()) {
                // The run is being ended by a signal: no new file now. This
                // thread waits for the end, as the handler raises it again.
                gCreating.fetch_sub(1);
                for (;;)
                    pause();
            }
            fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            openError = errno;
            if (fd >= 0)
                slot = ClaimSlot(temporary);
            gCreating.fetch_sub(1);
        }
        if (fd < 0 && openError == EEXIST)
            continue;
        if (fd < 0)
            return refused(openError);
        if (exists)
            fchmod(fd, info.st_mode & 0777);
        std::FILE* stream = fdopen(fd, "wb");
        if (!stream) {
            const int streamError = errno;
            close(fd);
            unlink(temporary.c_str());
            ReleaseSlot(slot);
            return refused(streamError);
        }
        return FileReplacement(stream, std::move(temporary), final, slot, durability);
    }
    return refused(EEXIST);
}

bool FileReplacement::Write(std::span<const std::uint8_t> bytes)
{
    // An empty span may hold no pointer at all, which fwrite must not be given.
    if (stream_ && (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stream_) == bytes.size()))
        return true;
    Failed(errno);
    return false;
}

void FileReplacement::Failed(int reason)
{
    if (failure_ == 0)
        failure_ = reason != 0 ? reason : EIO;
}

ErrorCode FileReplacement::Finish()
{
    if (!stream_)
        return finished_;
    // Buffered bytes reach the file only now; a full disk shows up here, or
    // at the latest when the file is flushed to the disk.
    const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
    if (!flushed)
        Failed(errno);
    const bool synced =
        temporary_.empty() || durability_ == Durability::CacheOnly || fsync(fileno(stream_)) == 0;
    if (!synced)
        Failed(errno);
    const bool closed = std::fclose(stream_) == 0;
    if (!closed)
        Failed(errno);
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
        Failed(errno);
        Discard();
        finished_ = ErrorCode::FileNotWritten;
        return finished_;
    }
    temporary_.clear();
    ReleaseSlot(slot_);
    slot_ = nullptr;
    if (durability_ == Durability::Synced)
        SyncFolder(OpenableFolderOf(final_));
    return ErrorCode::Ok;
}

ErrorCode ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes, Durability durability,
                      int* reason)
{
    Result<FileReplacement> file = FileReplacement::Create(path, durability, reason);
    if (!file)
        return file.error();
    const bool written = file->Write(bytes);
    const ErrorCode status = written ? file->Commit() : ErrorCode::FileNotWritten;
    if (status != ErrorCode::Ok && reason)
        *reason = file->Failure();
    return status;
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
