// Output files replace what was there only once they are complete: a new
// hidden file beside the final name, renamed over it at the end. Checked
// here for every kind of thing that may stand under the final name, and for
// writes that fail on the way.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/FileIO.h"
#include "tests/TestSupport.h"

namespace quiltrex::test {
namespace {

using Names = std::vector<std::string>;

const Bytes kNew = {'n', 'e', 'w'};
const Bytes kOld(5000, 'o');

unsigned ModeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(ReplaceFile, WritesANewFileAndNothingElse)
{
    TempDir dir;
    EXPECT_EQ(ReplaceFile(dir.Path("sheet.bmp"), kNew), ErrorCode::Ok);
    EXPECT_EQ(ReadFile(dir.Path("sheet.bmp")), kNew);
    EXPECT_EQ(ListFiles(dir.Root()), Names{"sheet.bmp"});
}

TEST(ReplaceFile, ReplacesAnExistingFileAndKeepsItsPermissions)
{
    TempDir dir;
    const std::string path = dir.Path("sheet.bmp");
    WriteFile(path, kOld);
    chmod(path.c_str(), 0604);
    EXPECT_EQ(ReplaceFile(path, kNew), ErrorCode::Ok);
    EXPECT_EQ(ReadFile(path), kNew);
    EXPECT_EQ(ModeOf(path), 0604u);
    EXPECT_EQ(ListFiles(dir.Root()), Names{"sheet.bmp"});
}

TEST(ReplaceFile, ALinkKeepsLeadingToTheFileItReplaces)
{
    TempDir dir;
    std::filesystem::create_directory(dir.Path("real"));
    WriteFile(dir.Path("real/sheet.bmp"), kOld);
    std::filesystem::create_symlink("real/sheet.bmp", dir.Path("link.bmp"));
    EXPECT_EQ(ReplaceFile(dir.Path("link.bmp"), kNew), ErrorCode::Ok);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("link.bmp")));
    EXPECT_EQ(ReadFile(dir.Path("real/sheet.bmp")), kNew);
    EXPECT_EQ(ListFiles(dir.Path("real")), Names{"sheet.bmp"});
}

TEST(ReplaceFile, ADeviceIsWrittenInPlace)
{
    EXPECT_EQ(ReplaceFile("/dev/null", kNew), ErrorCode::Ok);
}

TEST(ReplaceFile, NamesThatCannotTakeAFileAreNotCreated)
{
    TempDir dir;
    std::filesystem::create_directory(dir.Path("folder.bmp"));
    WriteFile(dir.Path("plain"), kOld);
    for (const std::string& path : {dir.Path("folder.bmp"), dir.Path("missing/sheet.bmp"), dir.Path("plain/sheet.bmp")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ReplaceFile(path, kNew), ErrorCode::FileNotCreated);
    }
    EXPECT_EQ(ListFiles(dir.Root()), (Names{"folder.bmp", "plain"}));
    EXPECT_TRUE(ListFiles(dir.Path("folder.bmp")).empty());
}

TEST(ReplaceFile, AFileTheUserMayNotWriteStaysAsItIs)
{
    if (RunningAsRoot())
        GTEST_SKIP() << "root may write any file";
    TempDir dir;
    const std::string path = dir.Path("locked.bmp");
    WriteFile(path, kOld);
    chmod(path.c_str(), 0444);
    EXPECT_EQ(ReplaceFile(path, kNew), ErrorCode::FileNotCreated);
    EXPECT_EQ(ReadFile(path), kOld);
}

TEST(ReplaceFile, AWriteThatFailsOnTheWayLeavesTheOldFileWhole)
{
    TempDir dir;
    const std::string path = dir.Path("sheet.bmp");
    WriteFile(path, kOld);
    {
        const FileSizeLimit full(4096);
        EXPECT_EQ(ReplaceFile(path, Bytes(20000, 'n')), ErrorCode::FileNotWritten);
    }
    EXPECT_EQ(ReadFile(path), kOld);
    EXPECT_EQ(ListFiles(dir.Root()), Names{"sheet.bmp"});
}

TEST(FileReplacement, LeavesNothingWhenNotCommitted)
{
    TempDir dir;
    const std::string path = dir.Path("sheet.png");
    WriteFile(path, kOld);
    {
        Result<FileReplacement> file = FileReplacement::Create(path);
        ASSERT_TRUE(file.has_value());
        EXPECT_TRUE(file->Write(kNew));
        EXPECT_EQ(ListFiles(dir.Root()).size(), 2u) << "the new file stands beside the old one";
    }
    EXPECT_EQ(ReadFile(path), kOld);
    EXPECT_EQ(ListFiles(dir.Root()), Names{"sheet.png"});
}

}  // namespace
}  // namespace quiltrex::test
