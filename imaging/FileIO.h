#pragma once
// Whole-file reads and writes with RAII handles.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "imaging/PixelBuffer.h"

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
