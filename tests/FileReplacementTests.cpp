// Output files replace what was there only once they are complete: a new
// hidden file beside the final name, renamed over it at the end. Checked
// here for every kind of thing that may stand under the final name, and for
// writes that fail on the way.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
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

// A new file gets the permissions of any new file (the umask applies); a
// replaced file's permission bits are kept, but not its set-ID bits.
TEST(ReplaceFile, PermissionsAreThoseOfANewFileOrOfTheFileReplaced)
{
    TempDir dir;
    const mode_t previous = umask(027);
    EXPECT_EQ(ReplaceFile(dir.Path("new.bmp"), kNew), ErrorCode::Ok);
    const std::string setId = dir.Path("set-id.bmp");
    WriteFile(setId, kOld);
    chmod(setId.c_str(), 06755);
    EXPECT_EQ(ReplaceFile(setId, kNew), ErrorCode::Ok);
    umask(previous);
    EXPECT_EQ(ModeOf(dir.Path("new.bmp")), 0640u);
    EXPECT_EQ(ModeOf(setId), 0755u);
}

// The name takes a new file: another hard link to the old file keeps the
// old content.
TEST(ReplaceFile, AHardLinkKeepsTheOldContent)
{
    TempDir dir;
    WriteFile(dir.Path("sheet.bmp"), kOld);
    std::filesystem::create_hard_link(dir.Path("sheet.bmp"), dir.Path("other.bmp"));
    EXPECT_EQ(ReplaceFile(dir.Path("sheet.bmp"), kNew), ErrorCode::Ok);
    EXPECT_EQ(ReadFile(dir.Path("sheet.bmp")), kNew);
    EXPECT_EQ(ReadFile(dir.Path("other.bmp")), kOld);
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

// A name longer than its folder takes is refused before anything is
// written, not found when the complete new file is to take it.
TEST(ReplaceFile, ANameTooLongForTheFolderIsNotCreated)
{
    TempDir dir;
    EXPECT_EQ(ReplaceFile(dir.Path(std::string(255, 'n')), kNew), ErrorCode::Ok);
    Result<FileReplacement> tooLong = FileReplacement::Create(dir.Path(std::string(256, 'n')));
    EXPECT_EQ(tooLong.error(), ErrorCode::FileNotCreated);
    EXPECT_EQ(ListFiles(dir.Root()), Names{std::string(255, 'n')});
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

// ---------------------------------------------------------------------------
// Ending the program: SIGINT, SIGTERM and SIGHUP remove the new files not yet
// committed, then end the program as they would have.

// Runs body in a child process and gives how it ended: the signal that
// ended it, or 0 for a normal exit.
int SignalThatEnds(const std::function<void()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(RemoveTemporaryFilesOnSignals, EndingSignalsLeaveNoNewFile)
{
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        TempDir dir;
        WriteFile(dir.Path("sheet.png"), kOld);
        WriteFile(dir.Path("sheet_a.png"), kOld);
        const int ended = SignalThatEnds([&] {
            signal(signalNumber, SIG_DFL);
            RemoveTemporaryFilesOnSignals();
            Result<FileReplacement> main = FileReplacement::Create(dir.Path("sheet.png"));
            Result<FileReplacement> companion = FileReplacement::Create(dir.Path("sheet_a.png"));
            if (!main || !companion || !main->Write(kNew) || ListFiles(dir.Root()).size() != 4)
                _exit(1);
            raise(signalNumber);
            _exit(2);
        });
        EXPECT_EQ(ended, signalNumber);
        EXPECT_EQ(ListFiles(dir.Root()), (Names{"sheet.png", "sheet_a.png"}));
        EXPECT_EQ(ReadFile(dir.Path("sheet.png")), kOld);
    }
}

TEST(RemoveTemporaryFilesOnSignals, AnIgnoredSignalStaysIgnored)
{
    TempDir dir;
    const int ended = SignalThatEnds([&] {
        signal(SIGINT, SIG_IGN);
        RemoveTemporaryFilesOnSignals();
        const ErrorCode written = ReplaceFile(dir.Path("sheet.png"), kNew);
        raise(SIGINT);
        _exit(written == ErrorCode::Ok ? 0 : 1);
    });
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(ReadFile(dir.Path("sheet.png")), kNew);
}

// ---------------------------------------------------------------------------
// New files that a run killed outright left behind: removed by a later run
// into the same folder only when nobody can still be writing them.

// A process number that no process has: above the largest the kernel gives.
pid_t NoProcess()
{
    std::ifstream in("/proc/sys/kernel/pid_max");
    long max = 4194304;
    in >> max;
    return static_cast<pid_t>(max + 1);
}

void SetAge(const std::string& path, std::time_t seconds)
{
    const timespec when[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(RemoveStaleTemporaryFiles, RemovesOnlyOldFilesOfProcessesThatAreGone)
{
    TempDir dir;
    const std::string gone = std::to_string(NoProcess());
    const std::string self = std::to_string(getpid());
    const std::string running = std::to_string(getppid());
    struct Entry {
        std::string name;
        std::time_t age;  // seconds since it was last written
        bool removed;
    };
    const Entry entries[] = {
        {".quiltrex-" + gone + "-0.tmp", 2 * 3600, true},
        {".quiltrex-" + gone + "-17.tmp", 3 * 24 * 3600, true},
        {".quiltrex-" + gone + "-1.tmp", 600, false},       // written ten minutes ago
        {".quiltrex-" + running + "-0.tmp", 2 * 3600, false},  // its writer runs
        {".quiltrex-" + self + "-0.tmp", 2 * 3600, false},
        {".quiltrex-" + gone + "-x.tmp", 2 * 3600, false},  // not a name this program gives
        {".quiltrex-" + gone + "-0.tmp.keep", 2 * 3600, false},
        {"quiltrex-" + gone + "-0.tmp", 2 * 3600, false},
        {"sheet.png", 2 * 3600, false},
    };
    for (const Entry& e : entries) {
        WriteFile(dir.Path(e.name), kOld);
        SetAge(dir.Path(e.name), e.age);
    }
    // Neither a link nor a folder, whatever their names.
    std::filesystem::create_symlink("sheet.png", dir.Path(".quiltrex-" + gone + "-2.tmp"));
    SetAge(dir.Path(".quiltrex-" + gone + "-2.tmp"), 2 * 3600);
    std::filesystem::create_directory(dir.Path(".quiltrex-" + gone + "-3.tmp"));

    EXPECT_EQ(ReplaceFile(dir.Path("sheet.png"), kNew), ErrorCode::Ok);
    for (const Entry& e : entries)
        EXPECT_EQ(FileExists(dir.Path(e.name)), !e.removed) << e.name;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path(".quiltrex-" + gone + "-2.tmp")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path(".quiltrex-" + gone + "-3.tmp")));
}

// ---------------------------------------------------------------------------
// What a path stands for as an output.

TEST(IdentityOf, SeesThroughLinksAndSpellings)
{
    TempDir dir;
    std::filesystem::create_directory(dir.Path("real"));
    WriteFile(dir.Path("real/frame.tga"), kOld);
    std::filesystem::create_directory_symlink("real", dir.Path("linked"));
    std::filesystem::create_symlink("real/frame.tga", dir.Path("link.tga"));
    std::filesystem::create_hard_link(dir.Path("real/frame.tga"), dir.Path("hard.tga"));
    WriteFile(dir.Path("other.tga"), kOld);

    const FileIdentity frame = IdentityOf(dir.Path("real/frame.tga"));
    for (const std::string& same : {dir.Path("linked/frame.tga"), dir.Path("link.tga"), dir.Path("hard.tga"),
                                    dir.Path("real/../real/./frame.tga"), "/proc/self/root" + dir.Path("real/frame.tga")})
        EXPECT_EQ(IdentityOf(same), frame) << same;
    EXPECT_NE(IdentityOf(dir.Path("other.tga")), frame);

    // Names of files yet to be made: their folder and their name there.
    EXPECT_EQ(IdentityOf(dir.Path("linked/new.png")), IdentityOf(dir.Path("real/new.png")));
    EXPECT_EQ(IdentityOf(dir.Path("real/./new.png")), IdentityOf(dir.Path("real/new.png")));
    EXPECT_NE(IdentityOf(dir.Path("real/new.png")), IdentityOf(dir.Path("real/new_a.png")));
    // In a folder that is missing too: the normalised name.
    EXPECT_EQ(IdentityOf(dir.Path("missing/../missing/new.png")), IdentityOf(dir.Path("missing/new.png")));
    EXPECT_NE(IdentityOf(dir.Path("missing/new.png")), IdentityOf(dir.Path("missing/new_a.png")));
}

}  // namespace
}  // namespace quiltrex::test
