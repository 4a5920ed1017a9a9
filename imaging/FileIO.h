#pragma once
// Whole-file reads and writes with RAII handles.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "imaging/PixelBuffer.h"
#include "imaging/PixelTarget.h"

namespace quiltrex {

// The whole content of a file in memory.
struct FileImage {
    ByteBlock bytes;
    std::size_t length = 0;

    std::span<const std::uint8_t> Span() const { return {bytes.get(), length}; }
};

// Reads a regular file with one read into one block of its exact length.
// Nothing when it cannot be opened, is not a regular file, cannot be
// allocated, or delivers fewer bytes than its length. Shows no message.
std::optional<FileImage> ReadWholeFile(const std::string& path);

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

// Reads files one after another into the same block, which grows only when a
// file needs more room: no allocation and no fresh pages per file. A small
// file is read whole with one read; of a larger one only the first bytes are
// read at first, so that its header can be checked before the rest is read:
// into the block after them, or, for pixel rows stored as a target holds
// them, straight into the target. Nothing is shown on failure.
class FileReader {
public:
    FileReader() = default;
    ~FileReader() { Close(); }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Opens the file at path and reads all of it when it holds at most
    // wholeUpTo bytes, else its first headBytes. The bytes stay valid until
    // the next Open. Nothing whenever ReadWholeFile would give nothing for
    // want of a readable regular file.
    std::optional<std::span<const std::uint8_t>> Open(const std::string& path, std::size_t headBytes,
                                                      std::size_t wholeUpTo);

    // The length of the file that Open opened, and whether Open read all of it.
    std::uint64_t Length() const { return length_; }
    bool ReadWhole() const { return headLength_ == length_; }

    // The whole content of the file that Open opened, valid until the next
    // Open. Nothing when it cannot be allocated or read in full.
    std::optional<std::span<const std::uint8_t>> ReadRest();

    // Reads length bytes of the file that Open opened, from offset on, into
    // the block, valid until the next read; the bytes Open read are gone.
    // Nothing when the block cannot grow or the file does not deliver them.
    std::optional<std::span<const std::uint8_t>> ReadRange(std::uint64_t offset, std::size_t length);

    // Reads rows of the file that Open opened straight into target, skipping
    // whatever lies between them. The caller has checked that they lie inside
    // the file and that the target holds rows.count rows of rows.rowBytes.
    // False when the file does not deliver them in full.
    bool ReadRows(const StoredRows& rows, const PixelTarget& target) const;

private:
    bool Reserve(std::size_t length);
    void Close();

    ByteBlock block_;
    std::size_t capacity_ = 0;
    int fd_ = -1;
    std::uint64_t length_ = 0;
    std::size_t headLength_ = 0;
};

// An output file opened with "wb". Closed exactly once: by Close(), which
// reports whether everything written reached the file, or by the destructor.
class OutputFile {
public:
    // Creates or truncates the file. Nothing when it cannot be opened.
    static std::optional<OutputFile> Create(const std::string& path);

    OutputFile(OutputFile&& other) noexcept : file_(other.file_) { other.file_ = nullptr; }
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    std::FILE* Stream() const { return file_; }

    // One write of the whole block; true when every byte was accepted.
    bool Write(std::span<const std::uint8_t> bytes);

    // Flushes and closes; true when that succeeded and no earlier write on
    // the stream failed.
    bool Close();

private:
    explicit OutputFile(std::FILE* file) : file_(file) {}
    std::FILE* file_;
};

}  // namespace quiltrex
