// What a run takes from memory follows the pictures, not the files or the
// length of the frame list: no room for the sheet before every frame's
// header has been checked, and no more of a frame file than its picture can
// use. Each case runs in a child process, whose peak address-space size
// (VmPeak, which a new process starts at its size when forked) shows every
// block it ever set aside, touched or not. None of these runs starts a
// thread, whose stack and malloc arena would count too.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "imaging/LoadImageFile.h"
#include "sheet/GlueFrames.h"
#include "tests/TestSupport.h"

namespace quiltrex::test {
namespace {

using Names = std::vector<std::string>;

constexpr long kLimitKiB = 64 * 1024;  // 64 MiB

long StatusKiB(const char* field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return -1;
}

struct ChildRun {
    long growthKiB = -1;  // from the child's size at its start to its peak
    std::string result;   // what the body gave back
};

// Runs body in a child process; its result comes back through a pipe.
ChildRun InChild(const std::function<std::string()>& body)
{
    int ends[2];
    if (pipe(ends) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        const long start = StatusKiB("VmSize:");
        const std::string result = body();
        const std::string report = std::to_string(StatusKiB("VmPeak:") - start) + "\n" + result;
        const bool sent = write(ends[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        _exit(sent ? 0 : 1);
    }
    close(ends[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(got));
    close(ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ChildRun run;
    const std::size_t newline = report.find('\n');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || newline == std::string::npos)
        return run;
    run.growthKiB = std::stol(report.substr(0, newline));
    run.result = report.substr(newline + 1);
    return run;
}

std::string Joined(const Names& texts)
{
    std::string joined;
    for (const std::string& text : texts)
        joined += text + "\n";
    return joined;
}

// A run-length 32-bit TGA of 640 x 600 pixels of one colour: 3000 run
// packets of 128 pixels, 15,018 bytes.
Bytes OneColourTga()
{
    ByteBuilder b;
    b.Raw({0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0}).U16(640).U16(600).Raw({32, 8});
    for (int packet = 0; packet < 640 * 600 / 128; ++packet)
        b.Raw({0xFF, 30, 20, 10, 255});
    return b.Get();
}

// One valid frame and 999 names of missing files would make a vertical
// sheet of 640 x 600,000 pixels, 1.5 GB. It used to be set aside before the
// second frame was opened.
TEST(MemoryBound, OneFrameThenMissingNamesTakeNoRoomForTheSheet)
{
    TempDir frames;
    TempDir out;
    WriteFile(frames.Path("frame.tga"), OneColourTga());
    ASSERT_EQ(OneColourTga().size(), 15018u);
    Names paths{frames.Path("frame.tga")};
    for (int k = 1; k < 1000; ++k)
        paths.push_back(frames.Path("missing" + std::to_string(k) + ".tga"));

    GlueOptions options;
    options.kind = OutputKind::PngSeparateAlpha;
    const ChildRun run = InChild([&] {
        MessageRecorder messages;
        GlueShown(out.Path("sheet.png"), options, paths);
        return Joined(messages.Texts());
    });
    ASSERT_GE(run.growthKiB, 0) << "the child failed";
    EXPECT_EQ(run.result, "File " + frames.Path("missing1.tga") + " not found!\n");
    EXPECT_LT(run.growthKiB, kLimitKiB);
    EXPECT_TRUE(ListFiles(out.Root()).empty());
}

// A 1 x 1 picture at the start of a sparse file of 6 GiB: the preview and
// the glue read only what the picture can use.
TEST(MemoryBound, AFileFarLongerThanItsPictureIsNotHeld)
{
    struct Case {
        const char* name;
        const char* fileName;
        Bytes head;
        Bytes pixel;  // R, G, B, A
    };
    Bytes table(1024, 0);
    table[4 * 7] = 30;  // entry 7: blue 30, green 20, red 10
    table[4 * 7 + 1] = 20;
    table[4 * 7 + 2] = 10;
    Bytes map(768, 0);
    map[3 * 7] = 30;
    map[3 * 7 + 1] = 20;
    map[3 * 7 + 2] = 10;
    const Case cases[] = {
        {"8-bit BMP", "frame.bmp",
         Concat(ByteBuilder()
                    .Raw({'B', 'M'}).U32(0).U32(0).U32(54 + 1024).U32(40).I32(1).I32(1).U16(1).U16(8).U32(0)
                    .Fill(20, 0).Get(),
                Concat(table, {7, 0, 0, 0})),
         {10, 20, 30, 255}},
        {"8-bit TGA with colour map", "mapped.tga",
         Concat(ByteBuilder().Raw({0, 1, 1, 0, 0, 0, 1, 24, 0, 0, 0, 0}).U16(1).U16(1).Raw({8, 0}).Get(),
                Concat(map, {7})),
         {10, 20, 30, 255}},
        {"run-length TGA", "packed.tga",
         ByteBuilder().Raw({0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0}).U16(1).U16(1).Raw({32, 0}).Raw({0x80, 30, 20, 10, 99})
             .Get(),
         {10, 20, 30, 99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string frame = dir.Path(c.fileName);
        WriteFile(frame, c.head);
        if (truncate(frame.c_str(), std::int64_t{6} << 30) != 0)
            GTEST_SKIP() << "no sparse file of 6 GiB here";

        GlueOptions options;
        options.kind = OutputKind::TgaWithAlpha;
        const ChildRun run = InChild([&] {
            MessageRecorder messages;
            const bool glued = GlueShown(dir.Path("sheet.tga"), options, Names{frame});
            const Result<PixelBuffer> preview = LoadImageFile(frame);
            const Bytes pixel = preview ? PixelsOf(*preview) : Bytes{};
            return std::string(glued ? "glued " : "not glued ") + std::string(pixel.begin(), pixel.end()) + "\n" +
                   Joined(messages.Texts());
        });
        ASSERT_GE(run.growthKiB, 0) << "the child failed";
        EXPECT_EQ(run.result, "glued " + std::string(c.pixel.begin(), c.pixel.end()) + "\n");
        EXPECT_LT(run.growthKiB, kLimitKiB);
        // The sheet: 18 header bytes, then the one pixel as B, G, R, A.
        const Bytes sheet = ReadFile(dir.Path("sheet.tga"));
        ASSERT_EQ(sheet.size(), 22u);
        EXPECT_EQ(Bytes(sheet.begin() + 18, sheet.end()), (Bytes{c.pixel[2], c.pixel[1], c.pixel[0], c.pixel[3]}));
    }
}

}  // namespace
}  // namespace quiltrex::test
