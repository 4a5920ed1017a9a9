/*
 * Test fixtures for the core tests: scratch folders that delete themselves, a temporary file-size
 * limit, whole-file read and write helpers, and message recorders that capture what GlueShown
 * shows. Recorders form a per-thread stack. Each one remembers the latest recorder when it is
 * built and puts it back when it is destroyed, so recorders must end in the reverse order of their
 * creation. A static object created before any test runs points XDG_CACHE_HOME at a folder of its
 * own for the whole run.
 */
#include "tests/TestSupport.h"

#include "imaging/Messages.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quiltrex::test {

TempDir::TempDir()
{
    // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be writable and end with
    // exactly those six characters.
    std::string pattern = (std::filesystem::temp_directory_path() / "quiltrex-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    root_ = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is simply left behind.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes)
{
    rlimit limit{};
    // Only the soft limit changes; the hard limit read here is written back unchanged, so asking
    // for more than the hard limit makes setrlimit fail.
    getrlimit(RLIMIT_FSIZE, &limit);
    previousSoft_ = limit.rlim_cur;
    // Past the limit the kernel also sends SIGXFSZ, which would end the test.
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        throw std::runtime_error("cannot set the file-size limit");
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // Restores the soft limit saved by the constructor over whatever hard limit is current now.
    limit.rlim_cur = previousSoft_;
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, previousHandler_);
}

bool RunningAsRoot() { return geteuid() == 0; }

namespace {

// The batch command keeps a cache under XDG_CACHE_HOME: the runs of the
// tests keep theirs in a folder of their own, gone when the tests end.
struct OwnCache {
    TempDir dir;
    // The final argument 1 overwrites any XDG_CACHE_HOME already set.
    OwnCache() { setenv("XDG_CACHE_HOME", dir.Root().c_str(), 1); }
};
// Built during static initialisation, before any test; its folder is removed when the program
// exits.
const OwnCache ownCache;

}  // namespace

void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed write shows only in the stream state, so the state is checked after the write.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    // Reads the whole file; an empty file gives empty Bytes.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> ListFiles(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no set order, so sorting makes the list comparable with a fixed
    // vector.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

MessageRecorder*& LatestRecorder()
{
    // thread_local gives each thread its own chain of recorders; a function-local static avoids
    // depending on the order of static initialisation.
    thread_local MessageRecorder* latest = nullptr;
    return latest;
}

}  // namespace

MessageRecorder::MessageRecorder() : previous_(LatestRecorder()) { LatestRecorder() = this; }

MessageRecorder::~MessageRecorder() { LatestRecorder() = previous_; }

bool GlueShown(const std::string& path, const GlueOptions& options, std::span<const std::string> frames)
{
    // Failure texts are shown in the order FailureTexts gives them, each as a separate recorded
    // message.
    const GlueResult result = GlueFrames(path, options, frames);
    for (const std::string& text : FailureTexts(result.failures))
        MessageRecorder::Show(text);
    return static_cast<bool>(result);
}

void MessageRecorder::Show(const std::string& text)
{
    // With no recorder alive the text is dropped. Each recorded text gets the error caption, so
    // Texts and Captions always have the same length.
    if (MessageRecorder* recorder = LatestRecorder()) {
        recorder->texts_.push_back(text);
        recorder->captions_.emplace_back(kErrorCaption);
    }
}

Bytes PixelsOf(const PixelBuffer& buffer)
{
    // A buffer without pixels yields empty bytes rather than a dereference of null.
    if (!buffer.pixels)
        return {};
    return Bytes(buffer.pixels.get(), buffer.pixels.get() + buffer.ByteCount());
}

PixelBuffer MakeSheet(std::int32_t width, std::int32_t height, const Bytes& rgba)
{
    std::optional<PixelBuffer> sheet = AllocatePixelBuffer(width, height, true);
    // Throws when allocation is refused or the byte count differs; at four bytes a pixel, a 2 x 1
    // sheet takes exactly 8.
    if (!sheet || rgba.size() != sheet->ByteCount())
        throw std::runtime_error("MakeSheet: the bytes do not match the size");
    std::copy(rgba.begin(), rgba.end(), sheet->pixels.get());
    return std::move(*sheet);
}

Bytes Concat(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace quiltrex::test
