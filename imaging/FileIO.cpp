#include "imaging/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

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

std::optional<FileImage> ReadWholeFile(const std::string& path)
{
    const ReadHandle file(path);
    const std::optional<std::size_t> length = file.RegularLength();
    if (!length)
        return std::nullopt;

    FileImage image;
    image.length = *length;
    image.bytes = AllocateBytes(image.length);
    if (!image.bytes || !file.ReadExactly(image.bytes.get(), image.length))
        return std::nullopt;
    return image;
}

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
    length_ = 0;
    headLength_ = 0;
}

std::optional<std::span<const std::uint8_t>> FileReader::Open(const std::string& path, std::size_t headBytes,
                                                              std::size_t wholeUpTo)
{
    Close();
    ReadHandle file(path);
    const std::optional<std::size_t> length = file.RegularLength();
    if (!length)
        return std::nullopt;
    const std::size_t head = *length <= wholeUpTo ? *length : std::min(*length, headBytes);
    if (!Reserve(head) || !file.ReadExactly(block_.get(), head))
        return std::nullopt;
    fd_ = file.Release();
    length_ = *length;
    headLength_ = head;
    return std::span<const std::uint8_t>(block_.get(), head);
}

std::optional<std::span<const std::uint8_t>> FileReader::ReadRest()
{
    if (fd_ < 0)
        return std::nullopt;
    const auto length = static_cast<std::size_t>(length_);
    if (length > capacity_) {
        // Keep the bytes already read: they move into the larger block.
        ByteBlock larger = AllocateBytes(length);
        if (!larger)
            return std::nullopt;
        std::copy_n(block_.get(), headLength_, larger.get());
        block_ = std::move(larger);
        capacity_ = length;
    }
    if (!ReadExactlyAt(fd_, block_.get() + headLength_, length - headLength_, headLength_))
        return std::nullopt;
    headLength_ = length;
    return std::span<const std::uint8_t>(block_.get(), length);
}

std::optional<std::span<const std::uint8_t>> FileReader::ReadRange(std::uint64_t offset, std::size_t length)
{
    if (fd_ < 0)
        return std::nullopt;
    headLength_ = 0;  // the block no longer starts with the file's first bytes
    if (!Reserve(length) || !ReadExactlyAt(fd_, block_.get(), length, offset))
        return std::nullopt;
    return std::span<const std::uint8_t>(block_.get(), length);
}

bool FileReader::ReadRows(const StoredRows& rows, const PixelTarget& target) const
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
    for (std::size_t first = 0; first < rows.count; first += kRowsPerCall) {
        const std::size_t count = std::min(kRowsPerCall, rows.count - first);
        int used = 0;
        for (std::size_t j = first; j < first + count; ++j) {
            const std::size_t row = rows.topDown ? rows.count - 1 - j : j;
            pieces[used++] = {target.Row(row), rows.rowBytes};
            // No gap after the last row: it need not lie in the file.
            if (gapBytes > 0 && j + 1 < rows.count)
                pieces[used++] = {gap, gapBytes};
        }
        if (!ReadVectorAt(fd_, pieces, used, rows.offset + first * rows.stride))
            return false;
    }
    return true;
}

std::optional<OutputFile> OutputFile::Create(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return std::nullopt;
    return OutputFile(file);
}

OutputFile::~OutputFile()
{
    if (file_)
        std::fclose(file_);
}

bool OutputFile::Write(std::span<const std::uint8_t> bytes)
{
    if (!file_)
        return false;
    return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
}

bool OutputFile::Close()
{
    if (!file_)
        return false;
    const bool clean = std::fflush(file_) == 0 && !std::ferror(file_);
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return clean && closed;
}

}  // namespace quiltrex
