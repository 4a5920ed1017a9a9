// The batch command never leaves a partial or mixed file under an output's
// name, however it ends and whoever else writes there.
//
// Kills: the command replaces an older sheet of every kind and is killed
// with SIGKILL at many points of its run (over 200 kills in all), spread
// over the time a whole run takes. After each kill, every output name holds the whole old file or the
// whole new one (compared byte for byte, and decoded), and the folder holds
// nothing else but at most one new file of the killed run per output, which
// RemoveStaleTemporaryFiles clears once it is old enough. SIGINT and SIGTERM
// leave no new file at all.
//
// Races: two runs with different frames write the same output at the same
// time; the outputs are always the complete files of one run, a sheet and
// its companion from the same run. Two runs with different options, and a
// frame that changes while it is read, never leave a sheet that a later run
// calls up to date unless it is what a fresh build writes.
//
// A project run of many sheets at many threads at once, interrupted, leaves
// no new file behind in any sheet's folder.
//
// The sheets are large enough (1024 x 1024 of noise) that writing them takes
// a good part of a run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "imaging/FileIO.h"
#include "tests/CliRun.h"
#include "tests/SheetFixtures.h"
#include "tests/TestSupport.h"


namespace quiltrex::test {
namespace {

using Names = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Over the six kinds: 204 kills, 60 interruptions, 54 races.
constexpr int kKillsPerKind = 34;
constexpr int kSignalsPerKind = 10;  // SIGINT and SIGTERM by turns
constexpr int kRacesPerKind = 9;
constexpr int kOptionRaces = 200;
constexpr int kChangingFrameRounds = 100;
constexpr int kProjectInterruptions = 6;

// Starts the batch command with args; its output streams go nowhere, and it
// starts with every signal's default action.
pid_t StartCli(const Names& args)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const pid_t pid = SpawnCli(args, actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// How the command ended: its exit status, or minus the signal that ended it.
int Wait(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

struct Kind {
    const char* number;
    const char* companion;  // nullptr: none
    Decoder decoder;
};

const Kind kKinds[] = {
    {"1", nullptr, Decoder::Bmp},   {"2", "sheet_a.bmp", Decoder::Bmp}, {"3", nullptr, Decoder::Tga32},
    {"4", nullptr, Decoder::Tga24}, {"5", "sheet_a.png", Decoder::Png}, {"6", nullptr, Decoder::PngRgba},
};

std::ostream& operator<<(std::ostream& out, const Kind& kind) { return out << "kind " << kind.number; }

// The complete files of one run: main file and companion.
struct Outputs {
    Bytes main;
    Bytes companion;
    Picture mainPicture;
    Picture companionPicture;
};

// A set of 16 frames of 256 x 256 noise, different for every seed: a
// square sheet of 1024 x 1024.
Names WriteNoiseFrames(const TempDir& folder, unsigned seed)
{
    Names frames;
    for (int k = 0; k < 16; ++k) {
        const std::string path = folder.Path("s" + std::to_string(seed) + "-" + std::to_string(k) + ".tga");
        WriteFile(path, MakeTga32(256, 256, [seed, k](int x, int y) {
            std::uint32_t v = (seed * 2654435761u) ^ (std::uint32_t(k) * 40503u) ^ (std::uint32_t(x) * 69069u) ^
                              (std::uint32_t(y) * 1103515245u);
            v ^= v >> 15;
            v *= 2246822519u;
            v ^= v >> 13;
            return Rgba{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
        }));
        frames.push_back(path);
    }
    return frames;
}

Names Arguments(const Kind& kind, const std::string& output, const Names& frames)
{
    Names args{"--kind", kind.number, "--layout", "square", "-o", output};
    args.insert(args.end(), frames.begin(), frames.end());
    return args;
}

// What an uninterrupted run writes.
Outputs ReferenceOf(const Kind& kind, const Names& frames)
{
    TempDir dir;
    EXPECT_EQ(Wait(StartCli(Arguments(kind, dir.Path("sheet.out"), frames))), 0);
    Outputs outputs;
    outputs.main = ReadFile(dir.Path("sheet.out"));
    outputs.mainPicture = Decode(dir.Path("sheet.out"), kind.decoder);
    if (kind.companion) {
        outputs.companion = ReadFile(dir.Path(kind.companion));
        outputs.companionPicture = Decode(dir.Path(kind.companion), kind.decoder);
    }
    return outputs;
}

class CrashTest : public testing::Test {
protected:
    void SetUp() override
    {
        oldFrames_ = WriteNoiseFrames(frames_, 1);
        newFrames_ = WriteNoiseFrames(frames_, 2);
    }

    TempDir frames_;
    Names oldFrames_;
    Names newFrames_;
};

bool SamePicture(const Picture& a, const Picture& b)
{
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

// Which complete file the name holds: "old", "new", or "neither".
std::string Whole(const std::string& path, Decoder decoder, const Bytes& oldBytes, const Picture& oldPicture,
                  const Bytes& newBytes, const Picture& newPicture)
{
    const Bytes bytes = ReadFile(path);
    if (bytes != oldBytes && bytes != newBytes)
        return "neither";
    const Picture picture = Decode(path, decoder);
    if (bytes == oldBytes)
        return SamePicture(picture, oldPicture) ? "old" : "neither";
    return SamePicture(picture, newPicture) ? "new" : "neither";
}

// The new files that the run pid left in folder; fails on anything else
// but the output names.
Names LeftBehind(const std::filesystem::path& folder, const Names& outputs, pid_t pid)
{
    const std::string prefix = ".quiltrex-" + std::to_string(pid) + "-";
    Names left;
    for (const std::string& name : ListFiles(folder)) {
        if (std::find(outputs.begin(), outputs.end(), name) != outputs.end())
            continue;
        EXPECT_TRUE(name.starts_with(prefix) && name.ends_with(".tmp")) << "stray file " << name;
        left.push_back(name);
    }
    return left;
}

void Age(const std::string& path)
{
    const std::time_t then = std::time(nullptr) - 2 * 3600;
    const timespec times[2] = {{then, 0}, {then, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Ends a run of the command that replaces the old files of every kind with
// the given signal at points spread over a whole run's time.
void EndRunsAtManyPoints(const Kind& kind, const Names& oldFrames, const Names& newFrames,
                         int count, const std::vector<int>& signals, std::map<std::string, int>& seen)
{
    const Outputs before = ReferenceOf(kind, oldFrames);
    const Outputs after = ReferenceOf(kind, newFrames);
    ASSERT_NE(before.main, after.main);

    TempDir dir;
    const std::string main = dir.Path("sheet.out");
    Names outputs{"sheet.out"};
    if (kind.companion)
        outputs.push_back(kind.companion);
    const auto putOldFiles = [&] {
        WriteFile(main, before.main);
        if (kind.companion)
            WriteFile(dir.Path(kind.companion), before.companion);
    };
    // How long a whole run takes here, over old files just written.
    putOldFiles();
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(Wait(StartCli(Arguments(kind, main, newFrames))), 0);
    const Clock::duration runTime = Clock::now() - start;
    std::cout << kind << ": a whole run takes "
              << std::chrono::duration_cast<std::chrono::milliseconds>(runTime).count() << " ms\n";

    for (int i = 0; i < count; ++i) {
        const int signalNumber = signals[std::size_t(i) % signals.size()];
        SCOPED_TRACE("kill " + std::to_string(i) + " with signal " + std::to_string(signalNumber));
        putOldFiles();
        const pid_t pid = StartCli(Arguments(kind, main, newFrames));
        ASSERT_GT(pid, 0);
        // From the start of the run to a little past its usual end.
        std::this_thread::sleep_for(runTime * 5 / 4 * (2 * i + 1) / (2 * count));
        kill(pid, signalNumber);
        const int ended = Wait(pid);
        EXPECT_TRUE(ended == 0 || ended == -signalNumber) << "ended with " << ended;

        const std::string mainHolds =
            Whole(main, kind.decoder, before.main, before.mainPicture, after.main, after.mainPicture);
        EXPECT_NE(mainHolds, "neither");
        ++seen["sheet " + mainHolds];
        if (kind.companion) {
            const std::string companionHolds = Whole(dir.Path(kind.companion), kind.decoder, before.companion,
                                                     before.companionPicture, after.companion, after.companionPicture);
            EXPECT_NE(companionHolds, "neither");
            ++seen["companion " + companionHolds];
        }

        const Names left = LeftBehind(dir.Root(), outputs, pid);
        if (signalNumber == SIGKILL) {
            EXPECT_LE(left.size(), outputs.size()) << "at most one new file per output";
            seen["new files left"] += int(left.size());
            // Found by their name, cleared once old enough.
            for (const std::string& name : left)
                Age(dir.Path(name));
            RemoveStaleTemporaryFiles(dir.Root().string() + "/");
        } else {
            EXPECT_TRUE(left.empty()) << left.size() << " new files left by signal " << signalNumber;
        }
        EXPECT_EQ(ListFiles(dir.Root()), [&] {
            Names sorted = outputs;
            std::sort(sorted.begin(), sorted.end());
            return sorted;
        }());
        if (testing::Test::HasFailure())
            return;
    }
}

void Print(const char* what, const Kind& kind, const std::map<std::string, int>& seen)
{
    std::cout << what << " " << kind << ":";
    for (const auto& [outcome, times] : seen)
        std::cout << " " << outcome << " " << times << ",";
    std::cout << "\n";
}

TEST_F(CrashTest, AKilledRunLeavesTheOldFileOrTheNewOneWhole)
{
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(testing::PrintToString(kind));
        std::map<std::string, int> seen;
        EndRunsAtManyPoints(kind, oldFrames_, newFrames_, kKillsPerKind, {SIGKILL}, seen);
        Print("SIGKILL", kind, seen);
        if (HasFailure())
            return;
    }
}

TEST_F(CrashTest, AnInterruptedRunLeavesNoNewFile)
{
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(testing::PrintToString(kind));
        std::map<std::string, int> seen;
        EndRunsAtManyPoints(kind, oldFrames_, newFrames_, kSignalsPerKind, {SIGINT, SIGTERM}, seen);
        Print("SIGINT/SIGTERM", kind, seen);
        if (HasFailure())
            return;
    }
}

TEST_F(CrashTest, TwoRunsIntoOneOutputLeaveOneRunsFilesWhole)
{
    const Names framesA = oldFrames_;
    const Names framesB = newFrames_;
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(testing::PrintToString(kind));
        const Outputs a = ReferenceOf(kind, framesA);
        const Outputs b = ReferenceOf(kind, framesB);
        std::map<std::string, int> seen;
        for (int race = 0; race < kRacesPerKind; ++race) {
            SCOPED_TRACE("race " + std::to_string(race));
            TempDir dir;
            const std::string main = dir.Path("sheet.out");
            // Either may start first.
            const bool aFirst = race % 2 == 0;
            const pid_t first = StartCli(Arguments(kind, main, aFirst ? framesA : framesB));
            const pid_t second = StartCli(Arguments(kind, main, aFirst ? framesB : framesA));
            EXPECT_EQ(Wait(first), 0);
            EXPECT_EQ(Wait(second), 0);

            const std::string mainHolds =
                Whole(main, kind.decoder, a.main, a.mainPicture, b.main, b.mainPicture);
            EXPECT_NE(mainHolds, "neither");
            if (kind.companion) {
                const std::string companionHolds = Whole(dir.Path(kind.companion), kind.decoder, a.companion,
                                                         a.companionPicture, b.companion, b.companionPicture);
                EXPECT_EQ(companionHolds, mainHolds) << "a sheet and its companion from different runs";
            }
            ++seen[mainHolds == "old" ? "run A" : mainHolds == "new" ? "run B" : "neither"];
            Names outputs{"sheet.out"};
            if (kind.companion)
                outputs.push_back(kind.companion);
            std::sort(outputs.begin(), outputs.end());
            EXPECT_EQ(ListFiles(dir.Root()), outputs);
            if (HasFailure())
                return;
        }
        Print("races", kind, seen);
    }
}

// The files of a sheet with frame data, as a fresh build in the same folder
// writes them (the frame data names the frames by their paths from there).
struct SheetAndData {
    Bytes sheet;
    Bytes data;
};

SheetAndData FreshBuild(const TempDir& dir, const Names& args)
{
    Names forced = args;
    forced.push_back("--force");
    EXPECT_EQ(Wait(StartCli(forced)), 0);
    SheetAndData built{ReadFile(dir.Path("s.png")), ReadFile(dir.Path("s.json"))};
    std::filesystem::remove(dir.Path("s.png"));
    std::filesystem::remove(dir.Path("s.json"));
    return built;
}

// Whether a run of args would find the sheet up to date.
bool UpToDate(const Names& args)
{
    Names dry = args;
    dry.push_back("--dry-run");
    const CliRun run = RunCli(dry);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out.ends_with(": up to date\n");
}

Names SheetArgs(const TempDir& dir, const Names& options, const Names& frames)
{
    Names args{"-o", dir.Path("s.png"), "--data", dir.Path("s.json")};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), frames.begin(), frames.end());
    return args;
}

// Two runs with different room into one output, both forced to glue: the
// sheet may come from one and the frame data from the other, but then no
// later run takes the pair for up to date. A fingerprint vouches only for
// the bytes its own run wrote.
TEST(RacingOptions, ALaterRunRebuildsUnlessTheFilesAreAFreshBuild)
{
    TempDir art;
    const Names frames = WriteFrames(art, 4, 64, 64);
    TempDir dir;
    const Names options[2] = {{"--border", "0"}, {"--border", "1"}};
    const SheetAndData fresh[2] = {FreshBuild(dir, SheetArgs(dir, options[0], frames)),
                                   FreshBuild(dir, SheetArgs(dir, options[1], frames))};
    ASSERT_NE(fresh[0].sheet, fresh[1].sheet);
    std::map<std::string, int> seen;
    for (int race = 0; race < kOptionRaces; ++race) {
        SCOPED_TRACE("race " + std::to_string(race));
        Names first = SheetArgs(dir, options[race % 2], frames);
        Names second = SheetArgs(dir, options[1 - race % 2], frames);
        first.push_back("--force");
        second.push_back("--force");
        const pid_t a = StartCli(first);
        const pid_t b = StartCli(second);
        EXPECT_EQ(Wait(a), 0);
        EXPECT_EQ(Wait(b), 0);
        int upToDate = 0;
        for (int k = 0; k < 2; ++k)
            if (UpToDate(SheetArgs(dir, options[k], frames))) {
                ++upToDate;
                ++seen[k == 0 ? "up to date with border 0" : "up to date with border 1"];
                EXPECT_EQ(ReadFile(dir.Path("s.png")), fresh[k].sheet) << "border " << k;
                EXPECT_EQ(ReadFile(dir.Path("s.json")), fresh[k].data) << "border " << k;
            }
        EXPECT_LE(upToDate, 1);
        if (upToDate == 0)
            ++seen["mixed, rebuilt by the next run"];
        EXPECT_EQ(ListFiles(dir.Root()), (Names{"s.json", "s.png"}));
        if (testing::Test::HasFailure())
            return;
    }
    std::cout << "option races:";
    for (const auto& [outcome, times] : seen)
        std::cout << " " << outcome << " " << times << ",";
    std::cout << "\n";
}

// A frame that holds X, then Y while the run reads it, then X again: the
// sheet may hold either, or the run may fail on a file cut short, but a
// later run finds the sheet up to date only when it is the fresh build of X.
TEST(ChangingFrame, ALaterRunRebuildsUnlessTheSheetHoldsWhatTheFrameHolds)
{
    TempDir art;
    const Names frames = WriteFrames(art, 4, 64, 64);
    const Bytes x = ReadFile(frames[1]);
    const Bytes y = ReadFile(frames[2]);
    TempDir dir;
    const Names args = SheetArgs(dir, {}, frames);
    const SheetAndData fresh = FreshBuild(dir, args);
    Names forced = args;
    forced.push_back("--force");
    // How long a whole run takes here, to spread the change over it.
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(Wait(StartCli(forced)), 0);
    const Clock::duration runTime = Clock::now() - start;

    std::map<std::string, int> seen;
    for (int round = 0; round < kChangingFrameRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        WriteFile(frames[1], x);
        const pid_t pid = StartCli(forced);
        std::this_thread::sleep_for(runTime * round / kChangingFrameRounds);
        WriteFile(frames[1], y);
        std::this_thread::sleep_for(runTime / 8);
        WriteFile(frames[1], x);
        const int ended = Wait(pid);
        EXPECT_TRUE(ended == 0 || ended == 1) << "ended with " << ended;
        if (UpToDate(args)) {
            ++seen["up to date"];
            EXPECT_EQ(ReadFile(dir.Path("s.png")), fresh.sheet);
            EXPECT_EQ(ReadFile(dir.Path("s.json")), fresh.data);
        } else {
            ++seen[ended == 0 ? "rebuilt by the next run" : "failed, rebuilt by the next run"];
        }
        if (testing::Test::HasFailure())
            return;
    }
    std::cout << "changing frame:";
    for (const auto& [outcome, times] : seen)
        std::cout << " " << outcome << " " << times << ",";
    std::cout << "\n";
}

// A project of many sheets built 32 at a time, each holding two new files at
// once while its pair of PNGs is compressed and then its frame data (more
// than any fixed list of a few names would hold): SIGINT
// or SIGTERM at any moment leaves none of them behind.
TEST(InterruptedProject, NoNewFileLeftAtAnyJ)
{
    TempDir art;
    const Names frames = WriteNoiseFrames(art, 3);
    TempDir work;
    std::filesystem::create_directory(work.Path("out"));
    std::string project = "{\"sheets\": [";
    constexpr int kSheets = 48;
    for (int k = 0; k < kSheets; ++k) {
        project += std::string(k ? "," : "") + "{\"name\": \"s" + std::to_string(k) + "\", \"output\": \"out/s" +
                   std::to_string(k) + ".png\", \"format\": \"png-pair\", \"layout\": \"square\", " +
                   "\"data\": \"out/s" + std::to_string(k) + ".json\", \"frames\": [";
        for (int f = 0; f < 2; ++f)
            project += std::string(f ? "," : "") + "\"" + frames[std::size_t(f)] + "\"";
        project += "]}";
    }
    project += "]}";
    WriteFile(work.Path("p.json"), Bytes(project.begin(), project.end()));
    const Names args{"--project", work.Path("p.json"), "-j", "32", "--force", "-q"};
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(Wait(StartCli(args)), 0);
    const Clock::duration runTime = Clock::now() - start;
    std::cout << "a whole project run takes "
              << std::chrono::duration_cast<std::chrono::milliseconds>(runTime).count() << " ms\n";

    const int signals[] = {SIGINT, SIGTERM};
    for (int i = 0; i < kProjectInterruptions; ++i) {
        const int signalNumber = signals[i % 2];
        SCOPED_TRACE("interruption " + std::to_string(i) + " with signal " + std::to_string(signalNumber));
        const pid_t pid = StartCli(args);
        ASSERT_GT(pid, 0);
        // Over the middle of the run, where most sheets are being written.
        std::this_thread::sleep_for(runTime * (2 * i + 3) / (2 * kProjectInterruptions + 4));
        kill(pid, signalNumber);
        const int ended = Wait(pid);
        EXPECT_TRUE(ended == 0 || ended == -signalNumber) << "ended with " << ended;
        Names hidden;
        for (const std::string& name : ListFiles(work.Path("out")))
            if (name.starts_with("."))
                hidden.push_back(name);
        EXPECT_EQ(hidden, Names{}) << hidden.size() << " new files left";
        if (testing::Test::HasFailure())
            return;
    }
}

}  // namespace
}  // namespace quiltrex::test
