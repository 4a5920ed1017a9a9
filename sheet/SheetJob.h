#pragma once
// One sheet, as asked for (on the batch command's command line or in a
// project file) and as checked and made ready to build.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sheet/Fingerprint.h"
#include "sheet/FrameData.h"
#include "sheet/GlueFrames.h"
#include "sheet/OutputKinds.h"
#include "sheet/Settings.h"

namespace quiltrex {

// A mistake in what was asked for, found before anything is read or written,
// told in the words of the front-end that asked (Source).
struct UsageProblem {
    std::string message;
};

// What a check gives back: its product, or the mistake that stopped it.
template <typename T>
class [[nodiscard]] Checked {
public:
    Checked(T value) : state_(std::move(value)) {}
    Checked(UsageProblem problem) : state_(std::move(problem)) {}

    explicit operator bool() const { return state_.index() == 0; }
    T& operator*() { return std::get<0>(state_); }
    const T& operator*() const { return std::get<0>(state_); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }
    const UsageProblem& problem() const { return std::get<1>(state_); }

private:
    std::variant<T, UsageProblem> state_;
};

// The timing of a scope (every frame, or one animation), in milliseconds.
struct TimingRequest {
    std::optional<std::int64_t> duration;
};

struct AnimationRequest {
    std::string name;
    std::vector<std::string> frames;  // files and folders, as given
    std::optional<std::int64_t> duration;
};

// A sheet as asked for. Paths are as they are to be opened.
struct SheetRequest {
    std::string output;
    std::optional<int> kind;            // by number
    std::optional<std::string> format;  // by name
    std::string layout = "vertical";
    bool trim = false;
    std::optional<std::int64_t> trimThreshold;
    bool keepDuplicates = false;
    std::optional<std::string> maxSize;  // "N" or "WxH"
    bool bleed = false;
    bool pow2 = false;
    std::int64_t spacing = 0;
    std::int64_t border = 0;
    std::int64_t extrude = 0;
    std::optional<int> pngLevel;
    std::optional<std::int64_t> duration;  // of every frame
    std::vector<std::string> frames;       // files and folders, without animations
    std::vector<AnimationRequest> animations;
    std::optional<std::string> data;
    std::optional<std::string> dataFormat;
    std::optional<std::string> godotRoot;
    std::optional<std::string> frameName;
    std::optional<std::string> depfile;
};

// A setting's value as a front-end read it: a flag, a whole number (for --fps
// and --duration the milliseconds a frame), a text or path, a list of paths,
// or the animations.
using SettingValue =
    std::variant<bool, std::int64_t, std::string, std::vector<std::string>, std::vector<AnimationRequest>>;

// Puts value where setting goes in request, or in one animation of it (the
// settings inAnimation).
void SetRequest(SheetRequest& request, Setting setting, SettingValue value);
void SetRequest(AnimationRequest& animation, Setting setting, SettingValue value);

// A sheet checked and ready to build.
struct SheetJob {
    std::string output;
    const OutputKindInfo* kind = nullptr;
    GlueOptions options;
    std::vector<std::string> frames;   // every frame file, folders listed, in sheet order
    std::vector<std::string> folders;  // the folders listed for them
    std::optional<std::string> data;   // the frame data's file, when it is written
    FrameDataOptions dataOptions;      // without its fingerprint
    std::optional<std::string> depfile;
    std::vector<std::string> outputs;  // the sheet, its companion, the frame data
    std::vector<std::string> roles;    // how messages name each output, and then the depfile
    // Each frame's stamp as the check of a project's files found it, sparing
    // the smart update another look at the file; empty when not taken.
    std::vector<std::optional<FileStamp>> frameStamps;
};

// The files a sheet of job writes when it has pages pages: each page's sheet
// and companion, then the frame data (in hash and array form page 1's, 2's
// and so on, then page 0's, which holds the fingerprint). job.outputs for
// any layout but pack, whose names stand for every page.
std::vector<std::string> SheetOutputs(const SheetJob& job, std::size_t pages);

// The frame data file that holds the fingerprint.
std::string FingerprintDataPath(const SheetJob& job);

// The frames' files and the folders listed for them: a folder given stands
// for the frame files directly inside it, in natural order.
struct ExpandedFrames {
    std::vector<std::string> files;
    std::vector<std::string> folders;
};
Checked<ExpandedFrames> ExpandFolders(const std::vector<std::string>& given);

// Checks a request as the batch command does before it reads a frame, lists
// its folders, and gives the job, or the mistake, whose message names the
// setting at fault as source names it. Whether an output is one of the
// frames or another output is left to FindWriteClash, which checks one sheet
// or all the sheets of a run at once.
Checked<SheetJob> PrepareSheet(const SheetRequest& request, Source source);

// The first sheet of jobs, in order, that writes a file that is a frame of
// any of them or a file an earlier one writes, by what the names stand for
// (IdentityOf): "\"output\" 'out/a.png' would overwrite 'art/a.png'", and
// which sheet; or that writes a file into a folder that another of them
// reads ("\"output\" 'art/b/a.png' lies in 'art/b', a folder that"), and
// which sheet reads it (reader), for the front-end to name.
//
// Such a sheet is refused from the first run on, before anything is built,
// rather than built first: the sheet that reads the folder would otherwise
// find the other's files there from the second run on (a sheet taken for a
// frame, or the folder changed by every run of the other).
struct WriteClash {
    std::size_t job;
    std::string message;
    std::optional<std::size_t> reader;
};
// Notes each frame's stamp in its job on the way.
std::optional<WriteClash> FindWriteClash(std::vector<SheetJob>& jobs);

// The mistake when path cannot be written in a depfile that make, ninja and
// CMake all read alike: when it holds ':', ';', '=', '|' or a line break.
// setting names what asked for the depfile ("--depfile").
std::optional<UsageProblem> CheckDepfilePath(const std::string& path, const std::string& setting);
// The same for every path of a job's depfile: its outputs, frames and folders.
std::optional<UsageProblem> CheckDepfilePaths(const SheetJob& job, const std::string& setting);

// The output kind a request asks for: by --format, else by --kind, else by
// the output's extension; nullptr when none of them tells.
const OutputKindInfo* ChosenKind(const SheetRequest& request);

// Where the frame data goes when no path is given: the sheet's path with its
// extension replaced by the data format's, .json by default (hero.png gives
// hero.json, or hero.tres for Godot), or it appended when the file name has
// no extension.
std::string DataPathBeside(const std::string& output, std::string_view extension = "json");

// The frame data's path for request: its --data, else DataPathBeside with
// the extension of its format.
std::string DataPathOf(const SheetRequest& request);

// --fps N: N frames per second (N > 0, decimals allowed), round(1000 / N)
// milliseconds, at least 1; nothing when N is out of range.
std::optional<std::int64_t> FpsDuration(double fps);

// The longest frame duration taken, in milliseconds (about 24 days).
inline constexpr std::int64_t kMostDuration = 2147483647;
// The most room taken around frames; the format's own limit is checked too.
inline constexpr std::int64_t kMostPadding = std::int64_t{1} << 30;
// The largest side of a page that --max-size takes.
inline constexpr std::int32_t kMostPageSide = 1 << 20;

}  // namespace quiltrex
