#include "imaging/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <system_error>

namespace quiltrex {
namespace {

// The length of a regular file; nothing when the file did not open or is
// something else (a folder opens fine on Linux but has no content to read).
std::optional<std::size_t> RegularLengthOf(int fd)
{
    struct stat info {};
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

    std::optional<std::size_t> RegularLength() const { return RegularLengthOf(fd_); }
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
    const std::optional<std::size_t> length = file.RegularLength();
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

namespace {

// The folder part of a path, with its trailing "/", or "" for the current one.
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A name for a new hidden file in folder, unique within this process; other
// processes are kept apart by O_EXCL and the process number.
std::string TemporaryName(const std::string& folder)
{
    static std::atomic<unsigned> counter{0};
    return folder + ".quiltrex-" + std::to_string(getpid()) + "-" +
           std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
}

}  // namespace

FileReplacement::FileReplacement(std::FILE* stream, std::string temporary, std::string final)
    : stream_(stream), temporary_(std::move(temporary)), final_(std::move(final))
{
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : stream_(other.stream_), temporary_(std::move(other.temporary_)), final_(std::move(other.final_))
{
    other.stream_ = nullptr;
    other.temporary_.clear();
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
}

Result<FileReplacement> FileReplacement::Create(const std::string& path)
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
        return FileReplacement(stream, std::string(), final);
    }
    // A file that may not be written is not replaced behind its owner's back.
    if (exists && access(final.c_str(), W_OK) != 0)
        return ErrorCode::FileNotCreated;

    const std::string folder = FolderOf(final);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = TemporaryName(folder);
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return ErrorCode::FileNotCreated;
        if (exists)
            fchmod(fd, info.st_mode & 07777);
        std::FILE* stream = fdopen(fd, "wb");
        if (!stream) {
            close(fd);
            unlink(temporary.c_str());
            return ErrorCode::FileNotCreated;
        }
        return FileReplacement(stream, std::move(temporary), final);
    }
    return ErrorCode::FileNotCreated;
}

bool FileReplacement::Write(std::span<const std::uint8_t> bytes)
{
    return stream_ && std::fwrite(bytes.data(), 1, bytes.size(), stream_) == bytes.size();
}

ErrorCode FileReplacement::Commit()
{
    if (!stream_)
        return ErrorCode::FileNotWritten;
    // Buffered bytes reach the file only now; a full disk shows up here.
    const bool clean = std::fflush(stream_) == 0 && !std::ferror(stream_);
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!clean || !closed || (!temporary_.empty() && rename(temporary_.c_str(), final_.c_str()) != 0)) {
        Discard();
        return ErrorCode::FileNotWritten;
    }
    temporary_.clear();
    return ErrorCode::Ok;
}

ErrorCode ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes)
{
    Result<FileReplacement> file = FileReplacement::Create(path);
    if (!file)
        return file.error();
    if (!file->Write(bytes))
        return ErrorCode::FileNotWritten;
    return file->Commit();
}

}  // namespace quiltrex
