#include "imaging/FileIO.h"

#include <sys/stat.h>

#include <memory>

namespace quiltrex {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

}  // namespace

std::optional<FileImage> ReadWholeFile(const std::string& path)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return std::nullopt;

    // A folder opens fine on Linux but has no content to read.
    struct stat info {};
    if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
        return std::nullopt;

    FileImage image;
    image.length = static_cast<std::size_t>(info.st_size);
    image.bytes = AllocateBytes(image.length);
    if (!image.bytes)
        return std::nullopt;
    if (image.length > 0 && std::fread(image.bytes.get(), 1, image.length, file.get()) != image.length)
        return std::nullopt;
    return image;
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
