#pragma once
// Shared fixtures for the core tests: a scratch folder, file helpers, a
// recorder for the "Error" messages, and the little-endian byte builder for
// hand-made frame files (tests/support/ByteBuilder.h, which the fuzz seeds
// share).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/Messages.h"
#include "imaging/PixelBuffer.h"
#include "tests/support/ByteBuilder.h"

namespace quiltrex::test {

// A fresh folder under the system's temporary folder, removed with its
// content when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    std::string Path(const std::string& name) const { return (root_ / name).string(); }

private:
    std::filesystem::path root_;
};

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// Names of the files in a folder, sorted.
std::vector<std::string> ListFiles(const std::filesystem::path& folder);

// Records every message shown through ShowErrorMessage while it lives.
class MessageRecorder {
public:
    MessageRecorder();
    const std::vector<std::string>& Texts() const { return texts_; }
    const std::vector<std::string>& Captions() const { return captions_; }

private:
    std::vector<std::string> texts_;
    std::vector<std::string> captions_;
    ScopedMessageSink sink_;
};

// While it lives, a write that would make any file longer than `bytes` fails
// (EFBIG), as on a full disk; unlike a full disk, this works for root too.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    std::uint64_t previousSoft_;
    void (*previousHandler_)(int);
};

// Whether the tests run as root, for whom file permissions do not hold.
bool RunningAsRoot();

// The pixel bytes of a buffer (R, G, B, A each, bottom row first).
Bytes PixelsOf(const PixelBuffer& buffer);

// A buffer of width x height pixels holding rgba (R, G, B, A each, bottom row first).
PixelBuffer MakeSheet(std::int32_t width, std::int32_t height, const Bytes& rgba);

// a followed by b.
Bytes Concat(const Bytes& a, const Bytes& b);

}  // namespace quiltrex::test
