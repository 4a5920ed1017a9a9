#include "sheet/BuildSheet.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "imaging/Errors.h"
#include "imaging/FileIO.h"
#include "quiltrex/Version.h"
#include "imaging/SpeedSwitches.h"
#include "sheet/Fingerprint.h"

namespace quiltrex {
namespace {

namespace fs = std::filesystem;

// The folder that the frame data lies in, from which the fingerprint names
// files, so that it holds wherever the command is run from.
class RelativeNames {
public:
    explicit RelativeNames(const std::string& dataPath)
        : cwd_(fs::current_path()), base_(Absolute(dataPath).parent_path())
    {
    }

    std::string operator()(const std::string& path) const
    {
        const fs::path full = Absolute(path);
        const fs::path relative = full.lexically_relative(base_);
        return ValidUtf8((relative.empty() ? full : relative).generic_string());
    }

private:
    fs::path Absolute(const std::string& path) const
    {
        const fs::path given(path);
        return (given.is_absolute() ? given : cwd_ / given).lexically_normal();
    }

    fs::path cwd_;
    fs::path base_;
};

// Every setting that shapes the files written, as one text to hash. The
// frames themselves are fingerprinted one by one beside it.
std::string SettingsText(const SheetJob& job)
{
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    settings["version"] = kVersion;
    settings["kind"] = static_cast<int>(job.options.kind);
    settings["shape"] = static_cast<int>(job.options.Shape());
    settings["rowLengths"] = job.options.rowLengths;
    settings["padding"] = {job.options.padding.spacing, job.options.padding.border, job.options.padding.extrude};
    settings["pngLevel"] = job.options.pngLevel;
    settings["dataFormat"] = static_cast<int>(job.dataOptions.format);
    settings["namePattern"] = ValidUtf8(job.dataOptions.namePattern);
    settings["durations"] = job.dataOptions.durations;
    nlohmann::ordered_json animations = nlohmann::ordered_json::array();
    for (const FrameDataAnimation& animation : job.dataOptions.animations)
        animations.push_back({ValidUtf8(animation.name), animation.first, animation.count});
    settings["animations"] = std::move(animations);
    // The frame data names the sheet by its path from the data's folder.
    if (job.data)
        settings["image"] = ValidUtf8(SheetPathFromData(job.output, *job.data));
    return settings.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool Exists(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

// The whole of the file at path, when it is a regular file: a device or a
// pipe named as the frame data holds no fingerprint, and reading one might
// never end. A cache's file is read only when it is itself one: a link
// found there is not followed.
std::optional<std::string> ReadRegularFile(const std::string& path, bool followLinks = true)
{
    FileReader reader;
    const std::optional<std::span<const std::uint8_t>> bytes = reader.ReadAll(path, followLinks);
    if (!bytes)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// The picture files whose hashes the fingerprint keeps: every output but the
// frame data, which holds the fingerprint itself.
std::vector<std::string> Pictures(const SheetJob& job)
{
    std::vector<std::string> pictures = job.outputs;
    if (job.data)
        pictures.pop_back();
    return pictures;
}

// When the file at path was last modified, in nanoseconds since 1970.
std::optional<std::int64_t> ModifiedAt(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
}

// A sheet found up to date may still be older than a frame that was touched
// without being changed; make would then run it again on every build. Its
// files are brought up to the present in that case (and only then, so that
// ninja's restat still sees an untouched sheet as unchanged). newestFrame is
// when the newest frame was last modified, as its hashing found.
// Whether it did.
bool BringForward(const SheetJob& job, std::int64_t newestFrame, const std::vector<std::string>& extraInputs)
{
    std::optional<std::int64_t> oldestOutput;
    for (const std::string& output : job.outputs) {
        const std::optional<std::int64_t> stamp = ModifiedAt(output);
        if (stamp && (!oldestOutput || *stamp < *oldestOutput))
            oldestOutput = stamp;
    }
    if (!oldestOutput)
        return false;
    bool newer = newestFrame > *oldestOutput;
    for (const std::vector<std::string>* inputs : {&job.folders, &extraInputs})
        for (const std::string& input : *inputs) {
            const std::optional<std::int64_t> stamp = ModifiedAt(input);
            newer = newer || (stamp && *stamp > *oldestOutput);
        }
    if (newer)
        for (const std::string& output : job.outputs)
            utimensat(AT_FDCWD, output.c_str(), nullptr, 0);
    return newer;
}

void Escape(std::string& text, const std::string& path)
{
    std::size_t backslashes = 0;
    for (const char c : path) {
        if (c == ' ' || c == '\t' || c == '#') {
            text.append(backslashes, '\\');
            text += '\\';
        } else if (c == '$') {
            text += '$';
        }
        text += c;
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
}

std::optional<SheetFailure> WriteText(const std::string& path, const std::string& text)
{
    int reason = 0;
    const ErrorCode status = ReplaceFile(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                                         Durability::Synced, &reason);
    if (status == ErrorCode::Ok)
        return std::nullopt;
    return SheetFailure{.code = SheetError::FileFailed, .cause = status, .path = path, .reason = reason};
}

// The current frames' hashes, each found once, with their stamps: what the
// check compares with the fingerprint, and what a sheet found up to date
// notes in the stamps cache. A sheet glued takes its frames' hashes from the
// glue itself (GlueResult::frames).
class FrameHashes {
public:
    struct Entry {
        std::optional<std::string> hash;
        std::optional<FileStamp> stamp;
        bool found = false;
    };

    explicit FrameHashes(const SheetJob& job) : job_(job), entries_(job.frames.size()) {}

    // The hash of frame k. hash and stamp are what the last fingerprint, taken
    // at taken, noted for the same file, if anything: when the stamp holds,
    // the noted hash is taken without reading the file.
    const Entry& Of(std::size_t k, const std::string* hash = nullptr, const std::optional<FileStamp>& stamp = {},
                    std::int64_t taken = 0)
    {
        Entry& entry = entries_[k];
        if (entry.found)
            return entry;
        entry.found = true;
        if (hash && stamp) {
            const std::optional<FileStamp> now =
                k < job_.frameStamps.size() ? job_.frameStamps[k] : StampOf(job_.frames[k]);
            if (now && StampHolds(stamp, *now, taken - kStampSlack)) {
                entry.hash = *hash;
                entry.stamp = now;
                newest_ = std::max(newest_, now->modified);
                return entry;
            }
        }
        entry.hash = hasher_.File(job_.frames[k]);
        if (entry.hash) {
            entry.stamp = hasher_.Stamp();
            newest_ = std::max(newest_, entry.stamp->modified);
        }
        stale_ = true;
        return entry;
    }

    // When the newest frame found was last modified, in nanoseconds.
    std::int64_t Newest() const { return newest_; }
    // Whether a frame had to be read: its stamp was missing or no longer held.
    bool Stale() const { return stale_; }

private:
    const SheetJob& job_;
    std::vector<Entry> entries_;
    ContentHasher hasher_;
    std::int64_t newest_ = 0;
    bool stale_ = false;
};

// What a check found besides its verdict: the fingerprint in the frame
// data, and whether the noted stamps no longer vouch for every file.
struct Check {
    std::optional<Fingerprint> stored;
    bool staleStamps = false;
};

std::optional<FingerprintStamps> ReadStamps(const std::string& dataPath, const Fingerprint& stored)
{
    if (!speed::kFingerprintStamps)
        return std::nullopt;
    const std::optional<std::string> path = StampsPath(dataPath);
    const std::optional<std::string> text = path ? ReadRegularFile(*path, false) : std::nullopt;
    std::optional<FingerprintStamps> stamps = text ? StampsFromText(*text) : std::nullopt;
    if (!stamps || stamps->of != FingerprintDigest(stored) || stamps->frames.size() != stored.frames.size() ||
        stamps->outputs.size() != stored.outputs.size())
        return std::nullopt;
    return stamps;
}

std::optional<std::string> WhyBuild(const SheetJob& job, FrameHashes& current, Check& check)
{
    for (const std::string& output : job.outputs)
        if (!Exists(output))
            return "output " + output + " missing";
    if (!job.data)
        return std::string("no frame data to keep its fingerprint in");
    const std::optional<std::string> text = ReadRegularFile(*job.data);
    std::optional<FrameDataRead> read = text ? ReadFrameData(*text) : std::nullopt;
    if (!read)
        return "no fingerprint in " + *job.data;
    check.stored = std::move(read->fingerprint);
    const Fingerprint& stored = *check.stored;
    const RelativeNames relative(*job.data);
    std::vector<std::string> names;
    for (const std::string& frame : job.frames)
        names.push_back(relative(frame));
    const bool sameList = names.size() == stored.frames.size() &&
                          std::equal(names.begin(), names.end(), stored.frames.begin(),
                                     [](const std::string& name, const FingerprintFile& file) { return name == file.path; });
    if (!sameList) {
        std::set<std::string> before;
        for (const FingerprintFile& file : stored.frames)
            before.insert(file.path);
        for (std::size_t k = 0; k < names.size(); ++k)
            if (!before.contains(names[k]))
                return "frame " + job.frames[k] + " added";
        const std::set<std::string> now(names.begin(), names.end());
        for (const FingerprintFile& file : stored.frames)
            if (!now.contains(file.path))
                return "frame " + (fs::path(*job.data).parent_path() / file.path).lexically_normal().string() +
                       " removed";
        return std::string("frame order changed");
    }
    // The frame list first: a frame added or removed changes the settings
    // too (the durations, the rows), and is the better reason.
    if (stored.settings != HashText(SettingsText(job)))
        return std::string("options changed");
    const std::vector<std::string> pictures = Pictures(job);
    if (pictures.size() != stored.outputs.size())
        return std::string("options changed");
    for (std::size_t k = 0; k < pictures.size(); ++k)
        if (relative(pictures[k]) != stored.outputs[k].path)
            return std::string("options changed");

    // The frame data itself, read in full: an edit by hand is rebuilt.
    if (read->data != stored.data)
        return "frame data " + *job.data + " changed since it was written";

    const std::optional<FingerprintStamps> stamps = ReadStamps(*job.data, stored);
    std::optional<std::size_t> firstChanged;
    std::size_t changed = 0;
    for (std::size_t k = 0; k < job.frames.size(); ++k) {
        const std::optional<std::string>& hash =
            stamps ? current.Of(k, &stored.frames[k].hash, stamps->frames[k], stamps->taken).hash : current.Of(k).hash;
        if (!hash)
            return "frame " + job.frames[k] + " cannot be read";
        if (*hash != stored.frames[k].hash) {
            firstChanged = firstChanged.value_or(k);
            ++changed;
        }
    }
    if (firstChanged)
        return "frame " + job.frames[*firstChanged] + " changed" +
               (changed > 1 ? " (and " + std::to_string(changed - 1) + " more)" : "");

    ContentHasher hasher;
    check.staleStamps = !stamps || current.Stale();
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        const std::optional<FileStamp> now = StampOf(pictures[k]);
        if (now && stamps && StampHolds(stamps->outputs[k], *now, INT64_MAX))
            continue;
        check.staleStamps = true;
        if (hasher.File(pictures[k]) != stored.outputs[k].hash)
            return "output " + pictures[k] + " changed since it was written";
    }
    return std::nullopt;
}

// Notes the stamps of the files of fingerprint in the cache. They are only a
// cache: a run that cannot write them has lost nothing but speed.
void WriteStamps(const SheetJob& job, const Fingerprint& fingerprint,
                 std::vector<std::optional<FileStamp>> frameStamps,
                 std::vector<std::optional<FileStamp>> outputStamps, std::int64_t taken)
{
    if (!speed::kFingerprintStamps || !job.data)
        return;
    FingerprintStamps stamps;
    stamps.of = FingerprintDigest(fingerprint);
    stamps.taken = taken;
    stamps.frames = std::move(frameStamps);
    stamps.outputs = std::move(outputStamps);
    const std::optional<std::string> path = StampsPath(*job.data);
    if (!path)
        return;
    std::error_code ignored;
    fs::create_directories(fs::path(*path).parent_path(), ignored);
    const std::string text = StampsText(stamps);
    ReplaceFile(*path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, Durability::CacheOnly);
}

}  // namespace

std::optional<std::string> WhyBuild(const SheetJob& job)
{
    FrameHashes current(job);
    Check check;
    return WhyBuild(job, current, check);
}

std::string DepfileText(const std::vector<std::string>& targets, const std::vector<std::string>& prerequisites)
{
    std::string text;
    for (const std::string& target : targets) {
        if (!text.empty())
            text += ' ';
        Escape(text, target);
    }
    text += ':';
    for (const std::string& prerequisite : prerequisites) {
        text += " \\\n  ";
        Escape(text, prerequisite);
    }
    text += '\n';
    // An empty rule for each prerequisite, as gcc -MP writes them: make then
    // takes a frame that is gone (one removed from a folder) as a reason to
    // build the sheet again, instead of stopping for want of a rule to make it.
    std::set<std::string> listed;
    for (const std::string& prerequisite : prerequisites) {
        if (!listed.insert(prerequisite).second)
            continue;
        text += '\n';
        Escape(text, prerequisite);
        text += ":\n";
    }
    return text;
}

std::optional<SheetFailure> WriteDepfile(const std::string& path, std::span<const SheetJob> jobs,
                                         const std::vector<std::string>& extraInputs)
{
    std::vector<std::string> targets;
    std::vector<std::string> prerequisites;
    for (const SheetJob& job : jobs) {
        targets.insert(targets.end(), job.outputs.begin(), job.outputs.end());
        prerequisites.insert(prerequisites.end(), job.frames.begin(), job.frames.end());
        prerequisites.insert(prerequisites.end(), job.folders.begin(), job.folders.end());
    }
    prerequisites.insert(prerequisites.end(), extraInputs.begin(), extraInputs.end());
    return WriteText(path, DepfileText(targets, prerequisites));
}

namespace {

// Glues the sheet and writes its frame data with a new fingerprint; true when
// every file was written, else the failures are in result.
bool Glue(const SheetJob& job, std::int64_t taken, BuildResult& result)
{
    // The fingerprint holds the hashes of the very bytes that were glued,
    // taken as each frame was read: each frame is read once, and a frame
    // that changes while the sheet is made cannot be vouched for with
    // content that the sheet does not hold.
    GlueOptions options = job.options;
    options.hashFrames = job.data.has_value();
    GlueResult glued = GlueFrames(job.output, options, job.frames);
    if (!glued) {
        result.failures = std::move(glued.failures);
        return false;
    }
    if (!job.data)
        return true;
    const RelativeNames relative(*job.data);
    Fingerprint fingerprint;
    std::vector<std::optional<FileStamp>> frameStamps;
    for (std::size_t k = 0; k < job.frames.size(); ++k) {
        fingerprint.frames.push_back({relative(job.frames[k]), glued.frames[k].hash});
        frameStamps.push_back(glued.frames[k].stamp);
    }
    fingerprint.settings = HashText(SettingsText(job));
    // The pictures' hashes are those of the bytes this run wrote, read back
    // before they took their names: another run that renamed its own files
    // over them since is not vouched for. Their stamps are noted only while
    // the names still lead to this run's files.
    std::vector<std::optional<FileStamp>> outputStamps;
    for (const std::string& picture : Pictures(job)) {
        const auto written = std::find_if(glued.written.begin(), glued.written.end(),
                                          [&](const WrittenOutput& output) { return output.path == picture; });
        const bool ours = written != glued.written.end();
        fingerprint.outputs.push_back({relative(picture), ours ? written->hash : std::string()});
        struct stat status {};
        const bool stillOurs = ours && stat(picture.c_str(), &status) == 0 &&
                               static_cast<std::uint64_t>(status.st_dev) == written->device &&
                               static_cast<std::uint64_t>(status.st_ino) == written->inode;
        outputStamps.push_back(stillOurs ? StampOf(status) : std::nullopt);
    }
    FrameDataOptions dataOptions = job.dataOptions;
    fingerprint.data =
        FrameDataHash(FrameDataJson(job.frames, *glued.placements, job.options.kind, job.output, *job.data, dataOptions));
    dataOptions.fingerprint = &fingerprint;
    const std::string json =
        FrameDataJson(job.frames, *glued.placements, job.options.kind, job.output, *job.data, dataOptions);
    if (std::optional<SheetFailure> failure = WriteText(*job.data, json)) {
        result.failures.push_back(std::move(*failure));
        return false;
    }
    WriteStamps(job, fingerprint, std::move(frameStamps), std::move(outputStamps), taken);
    return true;
}

// Keeps a sheet found up to date as it is, its files' times brought forward
// when a frame is newer, and notes stamps that no longer held (a fresh
// checkout, a frame touched) anew, so that the next run need not read the
// files again.
void KeepUpToDate(const SheetJob& job, FrameHashes& current, const Check& check, std::int64_t taken,
                  const std::vector<std::string>& extraInputs)
{
    const bool moved = BringForward(job, current.Newest(), extraInputs);
    if ((check.staleStamps || moved) && check.stored) {
        std::vector<std::optional<FileStamp>> frameStamps;
        for (std::size_t k = 0; k < job.frames.size(); ++k)
            frameStamps.push_back(current.Of(k).stamp);
        std::vector<std::optional<FileStamp>> outputStamps;
        for (const std::string& picture : Pictures(job))
            outputStamps.push_back(StampOf(picture));
        WriteStamps(job, *check.stored, std::move(frameStamps), std::move(outputStamps), taken);
    }
}

}  // namespace

BuildResult BuildSheet(const SheetJob& job, const BuildFlags& flags, const std::vector<std::string>& extraInputs)
{
    const std::int64_t taken = StampClock();
    FrameHashes current(job);
    Check check;
    BuildResult result;
    const std::optional<std::string> why =
        flags.force ? std::optional<std::string>("forced") : WhyBuild(job, current, check);
    result.reason = why.value_or("");
    if (flags.dryRun) {
        result.outcome = why ? Outcome::WouldBuild : Outcome::UpToDate;
        return result;
    }
    if (why) {
        if (flags.onBuild)
            flags.onBuild(*why);
        if (!Glue(job, taken, result))
            return result;
        result.outcome = Outcome::Written;
    } else {
        KeepUpToDate(job, current, check, taken, extraInputs);
        result.outcome = Outcome::UpToDate;
    }
    if (job.depfile)
        if (std::optional<SheetFailure> failure = WriteDepfile(*job.depfile, {&job, 1}, extraInputs)) {
            result.failures.push_back(std::move(*failure));
            result.outcome = Outcome::Failed;
        }
    return result;
}

}  // namespace quiltrex
