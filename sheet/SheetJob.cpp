/*
 * Turns a SheetRequest, filled one setting at a time from the command line or a project file, into
 * a checked SheetJob. SetRequest stores each parsed value in its field. PrepareSheet then runs
 * AddFrames, SetDataForm, SetOutputs and SetGlueOptions in that order on one job, and stops at the
 * first UsageProblem. Each step reads what earlier ones set: the frames before the data form, the
 * data form before the kind check, the kind before the glue options. FindWriteClash then checks
 * prepared jobs against each other for files that one writes and another writes or reads. Messages
 * name settings through SettingName, so they read as the user wrote them.
 */
#include "sheet/SheetJob.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <tuple>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "imaging/FileIO.h"
#include "imaging/FrameFile.h"
#include "imaging/PathSplit.h"
#include "sheet/DataFormats.h"
#include "sheet/FrameFolders.h"
#include "sheet/GodotFrames.h"
#include "sheet/SpineAtlas.h"

namespace quiltrex {
namespace {

std::string Name(Setting setting, Source source) { return SettingName(setting, source); }

// "--format bmp" on the command line, "format": "bmp" in a project file.
std::string Given(Setting setting, Source source, const std::string& value)
{
    // A project file shows a value quoted after its key; the command line shows it after the
    // option with a space.
    return source == Source::Project ? Name(setting, source) + ": \"" + value + "\"" : Name(setting, source) + " " + value;
}

}  // namespace

void SetRequest(SheetRequest& request, Setting setting, SettingValue value)
{
    // text moves the string out of value, and whole reads the number. A value of another
    // alternative makes std::get throw bad_variant_access.
    const auto text = [&value] { return std::get<std::string>(std::move(value)); };
    const auto whole = [&value] { return std::get<std::int64_t>(value); };
    switch (setting) {
    case Setting::Output: request.output = text(); break;
    case Setting::Kind: request.kind = static_cast<int>(whole()); break;
    case Setting::Format: request.format = text(); break;
    case Setting::Layout: request.layout = text(); break;
    case Setting::Trim: request.trim = std::get<bool>(value); break;
    case Setting::TrimThreshold: request.trimThreshold = whole(); break;
    case Setting::KeepDuplicates: request.keepDuplicates = std::get<bool>(value); break;
    case Setting::MaxSize: request.maxSize = text(); break;
    case Setting::Bleed: request.bleed = std::get<bool>(value); break;
    case Setting::Pow2: request.pow2 = std::get<bool>(value); break;
    case Setting::Spacing: request.spacing = whole(); break;
    case Setting::Border: request.border = whole(); break;
    case Setting::Extrude: request.extrude = whole(); break;
    case Setting::PngLevel: request.pngLevel = static_cast<int>(whole()); break;
    case Setting::Data: request.data = text(); break;
    case Setting::DataFormat: request.dataFormat = text(); break;
    case Setting::GodotRoot: request.godotRoot = text(); break;
    case Setting::FrameName: request.frameName = text(); break;
    case Setting::Depfile: request.depfile = text(); break;
    case Setting::Frames: request.frames = std::get<std::vector<std::string>>(std::move(value)); break;
    case Setting::Animation: request.animations = std::get<std::vector<AnimationRequest>>(std::move(value)); break;
    // Fps is read here as a whole number, the same alternative as Duration, so both end in the one
    // duration field.
    case Setting::Fps:
    case Setting::Duration: request.duration = whole(); break;
    }
}

void SetRequest(AnimationRequest& animation, Setting setting, SettingValue value)
{
    // Only the frames and the frame rate or duration may be set per animation. The animation's
    // name is not set through this function.
    if (setting == Setting::Frames)
        animation.frames = std::get<std::vector<std::string>>(std::move(value));
    else if (setting == Setting::Fps || setting == Setting::Duration)
        animation.duration = std::get<std::int64_t>(value);
    else
        throw std::logic_error(SettingName(setting, Source::Project) + " is no setting of an animation");
}

// 24 fps gives 1000 / 24 = 41.67, rounded to 42 ms. 3000 fps rounds to 0 and is raised to the
// least of 1 ms. A rate slow enough to exceed kMostDuration, or one that is not finite or not
// above 0, gives nothing.
std::optional<std::int64_t> FpsDuration(double fps)
{
    if (!std::isfinite(fps) || fps <= 0)
        return std::nullopt;
    const double milliseconds = std::round(1000.0 / fps);
    if (milliseconds > static_cast<double>(kMostDuration))
        return std::nullopt;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(milliseconds));
}

// A folder is replaced in place by the frames ListFrameFolder gives, so the order in which things
// were given is kept. The folder itself is also recorded, for the depfile and for FindWriteClash.
// The first problem ends the whole expansion.
Checked<ExpandedFrames> ExpandFolders(const std::vector<std::string>& given)
{
    ExpandedFrames expanded;
    for (const std::string& path : given) {
        // The error_code overload does not throw. On error is_directory is false, and the path
        // falls through to the frame-name checks.
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            const FolderFrames listed = ListFrameFolder(path);
            if (listed.error)
                return UsageProblem{"cannot list folder '" + path + "': " + listed.error.message()};
            if (listed.paths.empty())
                return UsageProblem{"folder '" + path + "' holds no .bmp, .tga or .png frames"};
            expanded.files.insert(expanded.files.end(), listed.paths.begin(), listed.paths.end());
            expanded.folders.push_back(path);
        } else if (!IsBatchFrameFileName(path)) {
            const bool exists =
                std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
            return UsageProblem{exists ? "frame '" + path + "' is not a .bmp, .tga or .png file"
                                      : "folder '" + path + "' does not exist"};
        } else {
            expanded.files.push_back(path);
        }
    }
    return expanded;
}

std::optional<UsageProblem> CheckDepfilePath(const std::string& path, const std::string& setting)
{
    // make reads these as rule syntax wherever they stand, and no escape of
    // them reads alike in make, ninja and CMake: ':' ends the targets, ';'
    // starts a recipe, '=' makes the line a variable, '|' starts order-only
    // prerequisites, '%' makes the empty rule of a frame that is gone a
    // pattern rule. A line break ends the rule, and make takes an escaped tab
    // for a space, so that it looks for another name.
    const std::size_t at = path.find_first_of(":;=|%\t\r\n");
    if (at == std::string::npos)
        return std::nullopt;
    const char c = path[at];
    // Control characters are named in words, so the message stays on one readable line.
    const std::string what = c == '\r' || c == '\n' ? "a line break"
                             : c == '\t'             ? "a tab"
                                                     : "'" + std::string(1, c) + "'";
    return UsageProblem{"'" + path + "' holds " + what + ", which " + setting + " cannot carry"};
}

// Checks the outputs, then the frames, then the folders, and returns the first path that cannot be
// carried.
std::optional<UsageProblem> CheckDepfilePaths(const SheetJob& job, const std::string& setting)
{
    for (const std::vector<std::string>* paths : {&job.outputs, &job.frames, &job.folders})
        for (const std::string& path : *paths)
            if (std::optional<UsageProblem> problem = CheckDepfilePath(path, setting))
                return problem;
    return std::nullopt;
}

std::string DataPathBeside(const std::string& output, std::string_view extension)
{
    const std::string dotted = "." + std::string(extension);
    if (!HasExtension(output))
        return output + dotted;
    return std::string(WithoutExtension(output)) + dotted;
}

std::string DataPathOf(const SheetRequest& request)
{
    // A named data file wins. Otherwise the file goes beside the sheet with the format's
    // extension, or "json" when FindDataFormat finds no such format.
    if (request.data)
        return *request.data;
    const DataFormatInfo* format = FindDataFormat(request.dataFormat.value_or("hash"));
    return DataPathBeside(request.output, format ? format->extension : "json");
}

// --format wins over --kind, which wins over the output's extension. The result is null when none
// of these gives a kind.
const OutputKindInfo* ChosenKind(const SheetRequest& request)
{
    return request.format ? FindOutputKind(*request.format)
           : request.kind ? FindOutputKind(static_cast<OutputKind>(*request.kind))
                          : OutputKindFromExtension(request.output);
}

namespace {

// The folder of path as a name to open: "." for a bare file name.
std::string OpenableFolder(const std::string& path)
{
    const std::string_view folder = FolderOf(path);
    return folder.empty() ? std::string(".") : std::string(folder);
}

}  // namespace

// Also refreshes every job's frameStamps from the file status that FindOutputClash gathers, which
// is why the jobs are not const. A clash of a written file with a folder another job reads is
// reported before any clash that FindOutputClash finds.
std::optional<WriteClash> FindWriteClash(std::vector<SheetJob>& jobs)
{
    // Every job's files written, in order, and which job and role each is. A
    // packed sheet's name with {n} stands for each page's: a sheet has no
    // more pages than frames.
    std::vector<std::string> written;
    struct Whose {
        std::size_t job;
        std::size_t role;
        std::optional<std::size_t> page;  // of a name with {n}
    };
    std::vector<Whose> whose;
    std::vector<std::string> read;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        const SheetJob& job = jobs[j];
        // k runs over the outputs and then one more index for the depfile. This matches roles,
        // where SetOutputs pushes the depfile's role last, so roles[k] names each file.
        for (std::size_t k = 0; k < job.outputs.size() + (job.depfile ? 1 : 0); ++k) {
            const std::string& name = k < job.outputs.size() ? job.outputs[k] : *job.depfile;
            if (k < job.outputs.size() && job.options.pack && NamesPages(name)) {
                // A packed sheet's {n} name is expanded into one name per possible page, from 0 up
                // to the frame count, and at least one. For example, 3 frames and "sheet{n}.png"
                // give PagePath for n = 0, 1 and 2.
                for (std::size_t n = 0; n < std::max<std::size_t>(1, job.frames.size()); ++n) {
                    written.push_back(PagePath(name, n));
                    whose.push_back({j, k, n});
                }
                continue;
            }
            written.push_back(name);
            whose.push_back({j, k, std::nullopt});
        }
        read.insert(read.end(), job.frames.begin(), job.frames.end());
    }
    // A file written as the job's name gives it, with the page it is of.
    const auto shown = [&](std::size_t w) {
        const auto [j, k, page] = whose[w];
        if (!page)
            return "'" + written[w] + "'";
        return "'" + jobs[j].outputs[k] + "' (page " + std::to_string(*page) + ")";
    };
    // status is indexed by the running count next. That count follows read's order only because
    // both walk the jobs, and each job's frames, in the same order. A status with st_nlink of 0
    // gives the frame no stamp.
    std::vector<struct stat> status;
    const std::optional<OutputClash> clash = FindOutputClash(written, read, &status);
    std::size_t next = 0;
    for (SheetJob& job : jobs) {
        job.frameStamps.clear();
        for (std::size_t k = 0; k < job.frames.size(); ++k, ++next)
            job.frameStamps.push_back(status[next].st_nlink > 0 ? StampOf(status[next]) : std::nullopt);
    }
    // A file written into a folder that another sheet reads: that sheet
    // would take it for a frame, or see its folder changed, on the next run.
    // Each folder read, by what it is, with the sheets that read it and the
    // name the first of them gives it.
    using Key = std::tuple<std::uint64_t, std::uint64_t, std::string>;
    std::map<Key, std::pair<std::string, std::vector<std::size_t>>> folders;
    for (std::size_t j = 0; j < jobs.size(); ++j)
        for (const std::string& folder : jobs[j].folders) {
            const FileIdentity id = IdentityOf(folder);
            auto& [name, readers] = folders[Key{id.device, id.inode, id.name}];
            if (readers.empty())
                name = folder;
            // j only grows, so comparing with the last reader is enough to keep each job once.
            if (readers.empty() || readers.back() != j)
                readers.push_back(j);
        }
    std::map<std::string, FileIdentity> folderOf;  // the pages of a name mostly share a folder
    // When no job reads a folder, the loop is skipped at once.
    for (std::size_t w = 0; w < written.size() && !folders.empty(); ++w) {
        const auto [j, k, page] = whose[w];
        const std::string folder = OpenableFolder(written[w]);
        auto known = folderOf.find(folder);
        if (known == folderOf.end())
            known = folderOf.emplace(folder, IdentityOf(folder)).first;
        const FileIdentity& id = known->second;
        const auto found = folders.find(Key{id.device, id.inode, id.name});
        if (found == folders.end())
            continue;
        // A job that writes into a folder it reads itself is not reported here; only another job's
        // reading is.
        for (const std::size_t other : found->second.second)
            if (other != j)
                return WriteClash{j,
                                  jobs[j].roles[k] + " " + shown(w) + " lies in '" + found->second.first +
                                      "', a folder that",
                                  other};
    }
    if (!clash)
        return std::nullopt;
    // The reader is found by exact string match of the clashing file among each other job's
    // frames. A frame spelled differently leaves reader empty, and the message then lacks ", a
    // frame that".
    const auto [j, k, page] = whose[clash->output];
    std::optional<std::size_t> reader;
    for (std::size_t other = 0; other < jobs.size() && !reader; ++other)
        if (other != j && std::find(jobs[other].frames.begin(), jobs[other].frames.end(), clash->other) !=
                              jobs[other].frames.end())
            reader = other;
    return WriteClash{j,
                      jobs[j].roles[k] + " " + shown(clash->output) + " would overwrite " +
                          (clash->earlier ? shown(*clash->earlier) : "'" + clash->other + "'") +
                          (reader ? ", a frame that" : ""),
                      reader};
}

namespace {

using Problem = std::optional<UsageProblem>;

// The frames, folders listed, and the animations they make up, with each
// frame's duration.
Problem AddFrames(const SheetRequest& request, Source source, SheetJob& job)
{
    // The sheet-wide duration is the default for every frame. An animation's own duration
    // overrides it for that animation's frames.
    const std::int64_t everyFrame = request.duration.value_or(kDefaultFrameDuration);
    std::vector<std::int64_t>& durations = job.dataOptions.durations;
    // Plain frames are used only when no animations are given. Frames together with animations is
    // an error in either front-end.
    if (request.animations.empty()) {
        Checked<ExpandedFrames> expanded = ExpandFolders(request.frames);
        if (!expanded)
            return expanded.problem();
        job.frames = std::move(expanded->files);
        job.folders = std::move(expanded->folders);
        // durations stays parallel to job.frames, one entry per frame.
        durations.assign(job.frames.size(), everyFrame);
    } else if (!request.frames.empty()) {
        return UsageProblem{source == Source::CommandLine
                                ? "frame '" + request.frames.front() + "' comes before the first --animation"
                                : "give \"frames\" or \"animations\", not both"};
    }
    std::set<std::string> names;
    for (const AnimationRequest& animation : request.animations) {
        if (animation.name.empty())
            return UsageProblem{"an animation needs a name that is not empty"};
        // Names are compared as the frame data will give them.
        if (!names.insert(ValidUtf8(animation.name)).second)
            return UsageProblem{"animation '" + animation.name + "' given twice"};
        if (animation.frames.empty())
            return UsageProblem{"animation '" + animation.name + "' has no frames"};
        const Checked<ExpandedFrames> own = ExpandFolders(animation.frames);
        if (!own)
            return own.problem();
        // Each animation records where its frames start in job.frames and how many it has. A with
        // 3 files and then B with 2 give A at 0 with 3, and B at 3 with 2.
        job.dataOptions.animations.push_back({animation.name, job.frames.size(), own->files.size()});
        job.frames.insert(job.frames.end(), own->files.begin(), own->files.end());
        job.folders.insert(job.folders.end(), own->folders.begin(), own->folders.end());
        durations.insert(durations.end(), own->files.size(), animation.duration.value_or(everyFrame));
    }
    return std::nullopt;
}

// How the frame data names the frames, and its form.
Problem SetDataForm(const SheetRequest& request, Source source, SheetJob& job)
{
    if (request.frameName) {
        if (const std::optional<std::string> field = UnknownPatternField(*request.frameName))
            return UsageProblem{Name(Setting::FrameName, source) + " '" + *request.frameName +
                                "' has an unknown field " + *field};
        if (request.frameName->empty())
            return UsageProblem{Name(Setting::FrameName, source) + " needs a pattern that is not empty"};
        job.dataOptions.namePattern = *request.frameName;
    }
    const std::string form = request.dataFormat.value_or("hash");
    const DataFormatInfo* format = FindDataFormat(form);
    // DataFormat's choices come from the same format table, so an unknown name here means the two
    // tables disagree.
    if (!format)
        throw std::logic_error("--data-format " + form + " is not in the table of formats");
    job.dataOptions.format = format->format;
    // A format that writes every page into one file cannot take a data path with {n}.
    if (format->onePerSheet && job.data && NamesPages(*job.data))
        return UsageProblem{Given(Setting::DataFormat, source, form) + " writes every page into one file: " +
                            "take {n} out of " + Name(Setting::Data, source)};
    // {&job.output, 1} is a one-element span over the sheet's name. The check runs only when frame
    // data is written.
    if (format->format == FrameDataFormat::Spine && job.data)
        if (const std::optional<std::string> name =
                SpineAtlasUnwritableName(job.frames, {&job.output, 1}, *job.data, job.dataOptions))
            return UsageProblem{Given(Setting::DataFormat, source, form) + " cannot name '" + *name +
                                "' in the atlas: its readers take a name with \":\", a line break or another "
                                "control character, or spaces at either end, for something else; " +
                                (request.frameName ? "change " + Name(Setting::FrameName, source)
                                                   : "rename the file or give " + Name(Setting::FrameName, source))};
    if (request.godotRoot && !format->godot)
        return UsageProblem{Name(Setting::GodotRoot, source) + " needs " + Given(Setting::DataFormat, source, "godot") +
                            " or " + Given(Setting::DataFormat, source, "godot3")};
    if (format->godot) {
        // An empty root is kept when none is given. The message below reads that case as the frame
        // data's folder.
        job.dataOptions.godotRoot = request.godotRoot.value_or("");
        if (job.data && !GodotResourcePath(job.output, *job.data, job.dataOptions.godotRoot))
            return UsageProblem{"the sheet '" + job.output + "' lies outside " +
                                (request.godotRoot ? Name(Setting::GodotRoot, source) + " '" + *request.godotRoot + "'"
                                                   : "the folder of the frame data '" + *job.data + "'") +
                                ", which res:// stands for; give " + Name(Setting::GodotRoot, source) +
                                " the Godot project's folder"};
    }
    return std::nullopt;
}

// The kind, and the files written, with how messages name each: the sheet,
// its companion, the frame data, then the depfile.
Problem SetOutputs(const SheetRequest& request, Source source, SheetJob& job)
{
    const OutputKindInfo* chosen = ChosenKind(request);
    if (!chosen)
        return UsageProblem{"cannot tell the output format from '" + request.output +
                            "'; name a .bmp, .tga or .png file, or give " + Name(Setting::Kind, source) + " or " +
                            Name(Setting::Format, source)};
    job.kind = chosen;
    // This needs dataOptions.format, which SetDataForm sets, and it applies only when frame data
    // is written.
    if (const DataFormatInfo& format = DataFormatOf(job.dataOptions.format); job.data && !format.loads(chosen->kind)) {
        // The kinds it takes, by their --format names: "png", "png or tga", "png, tga or bmp".
        std::vector<std::string> takes;
        for (const OutputKindInfo& kind : OutputKinds())
            if (format.loads(kind.kind))
                takes.emplace_back(kind.name);
        // The accepted kinds are joined in OutputKinds' order. {png, tga} gives "--format png or
        // tga"; {png, tga, bmp} gives "--format png, tga or bmp".
        std::string give = Given(Setting::Format, source, takes.front());
        for (std::size_t k = 1; k < takes.size(); ++k)
            give += (k + 1 == takes.size() ? " or " : ", ") + takes[k];
        return UsageProblem{Given(Setting::DataFormat, source, format.name) + " cannot use " +
                            Given(Setting::Format, source, chosen->name) + ": " + format.engine + " loads " +
                            format.loadsWhat + "; give " + give};
    }
    if (request.pngLevel && chosen->kind != OutputKind::PngWithAlpha)
        return UsageProblem{Name(Setting::PngLevel, source) + " applies to the RGBA PNG (" +
                            Given(Setting::Format, source, "png") + "), not to " +
                            Given(Setting::Format, source, chosen->name)};
    // outputs and roles grow in step, so outputs[k] is named by roles[k]. The depfile adds only a
    // role, with no output; FindWriteClash relies on this.
    job.outputs.push_back(request.output);
    job.roles.push_back(Name(Setting::Output, source));
    if (chosen->HasCompanion()) {
        job.outputs.push_back(CompanionPath(request.output, chosen->companionSuffix));
        job.roles.emplace_back("the companion");
    }
    if (job.data) {
        job.outputs.push_back(*job.data);
        job.roles.emplace_back(request.data ? Name(Setting::Data, source) : "the frame data");
    }
    if (request.depfile) {
        job.roles.emplace_back(Name(Setting::Depfile, source));
        job.depfile = request.depfile;
        // By this point AddFrames has set the frames and folders and the outputs are complete, so
        // every path the depfile will list can be checked.
        return CheckDepfilePaths(job, Name(Setting::Depfile, source));
    }
    return std::nullopt;
}

// The largest page, given as "N" or "WxH": each side from 1 on.
std::optional<FrameSize> ParsePageSize(const std::string& text)
{
    // from_chars rejects a sign, spaces and overflow. The end test rejects trailing text such as
    // "12px", and the range test keeps each side from 1 to kMostPageSide.
    const auto side = [](std::string_view digits) -> std::optional<std::int32_t> {
        std::int32_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value < 1 ||
            value > kMostPageSide)
            return std::nullopt;
        return value;
    };
    // "2048" gives 2048 x 2048, and "1024x512" gives 1024 x 512. "x512" fails on its empty width.
    // "1x2x3" fails because "2x3" is not all digits.
    const std::size_t by = text.find('x');
    const std::optional<std::int32_t> width = side(std::string_view(text).substr(0, by));
    const std::optional<std::int32_t> height =
        by == std::string::npos ? width : side(std::string_view(text).substr(by + 1));
    if (!width || !height)
        return std::nullopt;
    return FrameSize{*width, *height};
}

// The pack layout's own settings, which no other layout takes.
Problem SetPacking(const SheetRequest& request, Source source, GlueOptions& options)
{
    options.pack = request.layout == "pack";
    const auto needs = [&](Setting setting, const std::string& what) {
        return UsageProblem{Name(setting, source) + " needs " + what};
    };
    const std::string packLayout = Given(Setting::Layout, source, "pack");
    // These three settings are refused outside pack. The trim threshold is checked against trim
    // itself, which is itself pack-only.
    if (!options.pack) {
        if (request.trim)
            return needs(Setting::Trim, packLayout);
        if (request.keepDuplicates)
            return needs(Setting::KeepDuplicates, packLayout);
        if (request.maxSize)
            return needs(Setting::MaxSize, packLayout);
    }
    if (request.trimThreshold && !request.trim)
        return needs(Setting::TrimThreshold, Name(Setting::Trim, source));
    options.trim = request.trim;
    options.trimThreshold = static_cast<int>(request.trimThreshold.value_or(0));
    options.keepDuplicates = request.keepDuplicates;
    // Without --max-size, maxPage keeps the default that GlueOptions gives it.
    if (request.maxSize) {
        const std::optional<FrameSize> page = ParsePageSize(*request.maxSize);
        if (!page)
            return UsageProblem{Name(Setting::MaxSize, source) + " must be N or WxH, each from 1 to " +
                                std::to_string(kMostPageSide) + ", not '" + *request.maxSize + "'"};
        options.maxPage = *page;
    }
    return std::nullopt;
}

// The glue's options, and a check that the room around the frames leaves the
// format room for frames of even 1 x 1 pixels; the frames' own size is
// checked once they are read.
Problem SetGlueOptions(const SheetRequest& request, Source source, SheetJob& job)
{
    GlueOptions& options = job.options;
    options.kind = job.kind->kind;
    options.forcePow2 = request.pow2;
    options.square = request.layout == "square";
    // vertical is true for every layout except horizontal, including square, rows and pack.
    options.vertical = request.layout != "horizontal";
    options.rows = request.layout == "rows";
    if (options.rows)
        for (const FrameDataAnimation& animation : job.dataOptions.animations)
            options.rowLengths.push_back(static_cast<std::int64_t>(animation.count));
    options.padding = {request.spacing, request.border, request.extrude};
    options.pngLevel = request.pngLevel.value_or(kPngDefaultLevel);
    options.frameFormats = FrameFormats::Batch;
    options.bleed = request.bleed;
    if (Problem problem = SetPacking(request, source, options))
        return problem;
    // Formats that list an animation only with its page need the packer to keep each animation
    // whole on one page.
    if (options.pack && !DataFormatOf(job.dataOptions.format).onePerSheet)
        options.wholeAnimations = job.dataOptions.animations;
    if (options.pack) {
        // A frame of 1 x 1 pixels must fit on a page with the room around it.
        const std::int64_t least = 2 * request.border + 2 * request.extrude + 1;
        if (least > options.maxPage.width || least > options.maxPage.height || !job.kind->canHold(least, least))
            return UsageProblem{Name(Setting::Border, source) + " and " + Name(Setting::Extrude, source) +
                                " leave no room for a frame on a page of at most " +
                                std::to_string(options.maxPage.width) + " x " +
                                std::to_string(options.maxPage.height) + " pixels"};
        return std::nullopt;
    }

    // Lays out the job's frame count as if each frame were 1 x 1 pixels. If even that sheet is too
    // large for the format, no frames can fit.
    const SheetLayout least = ComputeSheetLayout(static_cast<std::int64_t>(job.frames.size()), 1, 1, options.Shape(),
                                                 options.padding, options.rowLengths);
    if (!job.kind->canHold(least.width, least.height))
        return UsageProblem{Name(Setting::Spacing, source) + ", " + Name(Setting::Border, source) + " and " +
                            Name(Setting::Extrude, source) + " make a sheet of at least " +
                            std::to_string(least.width) + " x " + std::to_string(least.height) +
                            " pixels, too large for " + job.kind->formatName};
    return std::nullopt;
}

}  // namespace

// Without pack, the prepared outputs stand as they are. With pack, the list is each page's picture
// files, then the data files for pages 1 onward when the format writes one per page, then page 0's
// data file last.
std::vector<std::string> SheetOutputs(const SheetJob& job, std::size_t pages)
{
    if (!job.options.pack)
        return job.outputs;
    std::vector<std::string> outputs = PagePictureFiles(job.output, *job.kind, pages);
    if (job.data) {
        if (!DataFormatOf(job.dataOptions.format).onePerSheet)
            for (std::size_t n = 1; n < pages; ++n)
                outputs.push_back(PagePath(*job.data, n));
        outputs.push_back(FingerprintDataPath(job));
    }
    return outputs;
}

std::string FingerprintDataPath(const SheetJob& job)
{
    // With pack, the data path's page 0 is used; without frame data, the path is empty.
    return job.options.pack ? PagePath(job.data.value_or(""), 0) : job.data.value_or("");
}

Checked<SheetJob> PrepareSheet(const SheetRequest& request, Source source)
{
    SheetJob job;
    job.output = request.output;
    if (request.frames.empty() && request.animations.empty())
        return UsageProblem{source == Source::CommandLine
                                ? "no frames: name frame files or folders, or give --animation NAME FRAME..."
                                : "no frames: give \"frames\" or \"animations\""};
    // Animations are there to be played, so their frame data is always
    // written: beside the sheet unless another file is named.
    const bool writeData = request.data.has_value() || !request.animations.empty();
    // Names the first of the three data-only settings that was given, in this order.
    if (!writeData && (request.dataFormat || request.frameName || request.godotRoot))
        return UsageProblem{Name(request.dataFormat ? Setting::DataFormat
                                 : request.frameName ? Setting::FrameName
                                                     : Setting::GodotRoot,
                                 source) +
                            " needs " +
                            (source == Source::CommandLine ? "--data FILE.json, or --animation"
                                                           : "\"data\", or \"animations\"")};
    // The data path is set before the steps because SetDataForm and SetOutputs read job.data.
    if (writeData)
        job.data = DataPathOf(request);
    // The steps run in this order because each reads what the steps before it set.
    for (Problem (*step)(const SheetRequest&, Source, SheetJob&) : {AddFrames, SetDataForm, SetOutputs, SetGlueOptions})
        if (Problem problem = step(request, source, job))
            return std::move(*problem);
    return job;
}

}  // namespace quiltrex
