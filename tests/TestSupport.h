#pragma once
// Shared fixtures for the core tests: a scratch folder, file helpers, a
// recorder for the "Error" messages, and the little-endian byte builder for
// hand-made frame files (tests/support/ByteBuilder.h, which the fuzz seeds
// share).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/PixelBuffer.h"
#include "sheet/GlueFrames.h"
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

// Records, while it lives, the texts that the glue runs of GlueShown show,
// as the window shows them. Recorders nest: the latest one alive records.
class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    const std::vector<std::string>& Texts() const { return texts_; }
    const std::vector<std::string>& Captions() const { return captions_; }

    // Records text with the caption "Error" in the latest recorder alive.
    static void Show(const std::string& text);

private:
    std::vector<std::string> texts_;
    std::vector<std::string> captions_;
    MessageRecorder* previous_;
};

// Glues as the window does: the texts of any failures go to the latest
// MessageRecorder alive. True when every output was written.
bool GlueShown(const std::string& path, const GlueOptions& options, std::span<const std::string> frames);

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
