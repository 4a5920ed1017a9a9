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
#include "sheet/DataFormats.h"
#include "sheet/GodotFrames.h"
#include "sheet/Fingerprint.h"

namespace quiltrex {
namespace {

namespace fs = std::filesystem;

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
    settings["bleed"] = job.options.bleed;
    if (job.options.pack)
        settings["pack"] = {job.options.forcePow2, job.options.trim, job.options.trimThreshold,
                            job.options.keepDuplicates, job.options.maxPage.width, job.options.maxPage.height};
    settings["dataFormat"] = static_cast<int>(job.dataOptions.format);
    settings["namePattern"] = ValidUtf8(job.dataOptions.namePattern);
    settings["durations"] = job.dataOptions.durations;
    nlohmann::ordered_json animations = nlohmann::ordered_json::array();
    for (const FrameDataAnimation& animation : job.dataOptions.animations)
        animations.push_back({ValidUtf8(animation.name), animation.first, animation.count});
    settings["animations"] = std::move(animations);
    // The frame data names the sheet by its path from the data's folder;
    // Godot's by its res:// path.
    if (job.data)
        settings["image"] = ValidUtf8(SheetPathFromData(job.output, *job.data));
    if (job.data && DataFormatOf(job.dataOptions.format).godot)
        settings["resource"] =
            ValidUtf8(GodotResourcePath(job.output, *job.data, job.dataOptions.godotRoot).value_or(""));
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

// The files whose hashes the fingerprint keeps: every output (SheetOutputs)
// but the frame data that holds the fingerprint itself, which comes last.
std::vector<std::string> Pictures(const SheetJob& job, std::vector<std::string> outputs)
{
    if (job.data)
        outputs.pop_back();
    return outputs;
}

// The pages of a packed sheet whose fingerprint keeps count files: each
// page's pictures, and every page's frame data but the first's.
std::optional<std::size_t> PagesOf(const SheetJob& job, std::size_t count)
{
    const std::size_t pictures = job.kind->HasCompanion() ? 2 : 1;
    const std::size_t data = job.data && !DataFormatOf(job.dataOptions.format).onePerSheet ? 1 : 0;
    if (count == 0 || (count + data) % (pictures + data) != 0)
        return std::nullopt;
    return (count + data) / (pictures + data);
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
bool BringForward(const SheetJob& job, const std::vector<std::string>& outputs, std::int64_t newestFrame,
                  const std::vector<std::string>& extraInputs)
{
    std::optional<std::int64_t> oldestOutput;
    for (const std::string& output : outputs) {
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
        for (const std::string& output : outputs)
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
    std::vector<std::string> outputs;  // the sheet's files (SheetOutputs), as many pages as it was found with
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
    // A packed sheet has as many pages as its fingerprint says.
    const std::string dataPath = FingerprintDataPath(job);
    const std::optional<std::string> text = job.data ? ReadRegularFile(dataPath) : std::nullopt;
    std::optional<FrameDataRead> read = text ? ReadDataFile(job.dataOptions.format, *text) : std::nullopt;
    if (read)
        check.stored = read->fingerprint;
    const std::optional<std::size_t> pages = check.stored ? PagesOf(job, check.stored->outputs.size()) : std::nullopt;
    check.outputs = SheetOutputs(job, pages.value_or(1));
    for (const std::string& output : check.outputs)
        if (!Exists(output))
            return "output " + output + " missing";
    if (!job.data)
        return std::string("no frame data to keep its fingerprint in");
    if (!check.stored)
        return "no fingerprint in " + dataPath;
    const Fingerprint& stored = *check.stored;
    FingerprintNames relative(dataPath);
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
                return "frame " + (fs::path(dataPath).parent_path() / file.path).lexically_normal().string() +
                       " removed";
        return std::string("frame order changed");
    }
    // The frame list first: a frame added or removed changes the settings
    // too (the durations, the rows), and is the better reason.
    if (stored.settings != HashText(SettingsText(job)))
        return std::string("options changed");
    const std::vector<std::string> pictures = Pictures(job, check.outputs);
    if (pictures.size() != stored.outputs.size())
        return std::string("options changed");
    for (std::size_t k = 0; k < pictures.size(); ++k)
        if (relative(pictures[k]) != stored.outputs[k].path)
            return std::string("options changed");

    // The frame data itself, read in full: an edit by hand is rebuilt.
    if (read->data != stored.data)
        return "frame data " + dataPath + " changed since it was written";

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
                                         std::span<const BuildResult> results,
                                         const std::vector<std::string>& extraInputs)
{
    std::vector<std::string> targets;
    std::vector<std::string> prerequisites;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        const SheetJob& job = jobs[k];
        const std::vector<std::string>& outputs =
            k < results.size() && !results[k].outputs.empty() ? results[k].outputs : job.outputs;
        targets.insert(targets.end(), outputs.begin(), outputs.end());
        prerequisites.insert(prerequisites.end(), job.frames.begin(), job.frames.end());
        prerequisites.insert(prerequisites.end(), job.folders.begin(), job.folders.end());
    }
    prerequisites.insert(prerequisites.end(), extraInputs.begin(), extraInputs.end());
    return WriteText(path, DepfileText(targets, prerequisites));
}

namespace {

// A new file holding text, written and finished but not yet renamed.
Result<FileReplacement> StageText(const std::string& path, const std::string& text, int& reason)
{
    Result<FileReplacement> file = FileReplacement::Create(path, Durability::Synced, &reason);
    if (!file)
        return file.error();
    const bool written = file->Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    const ErrorCode finished = file->Finish();
    if (!written || finished != ErrorCode::Ok) {
        reason = file->Failure();
        return ErrorCode::FileNotWritten;
    }
    return file;
}

// The files of one build, written under hidden names, that take their own
// names together once every one of them was written.
class StagedFiles {
public:
    // Stages text as the new content of the file at path.
    bool Add(const std::string& path, const std::string& text, std::vector<SheetFailure>& failures)
    {
        int reason = 0;
        Result<FileReplacement> file = StageText(path, text, reason);
        if (!file) {
            failures.push_back({.code = SheetError::FileFailed, .cause = file.error(), .path = path, .reason = reason});
            return false;
        }
        paths_.push_back(path);
        files_.push_back(std::move(*file));
        return true;
    }

    void Take(std::vector<std::string> paths, std::vector<FileReplacement> files)
    {
        std::move(paths.begin(), paths.end(), std::back_inserter(paths_));
        std::move(files.begin(), files.end(), std::back_inserter(files_));
    }

    // The file staged as k, as written so far.
    const std::string& Written(std::size_t k) const { return files_[k].WrittenPath(); }

    // Renames the files in the order staged, the frame data with the
    // fingerprint last, and stops at the first that cannot be: the files
    // after it keep their old content, and the old fingerprint then matches
    // none of the new files, so that the next run builds the sheet again.
    // The stamp of each file renamed, when it is still the file written.
    bool Commit(std::vector<SheetFailure>& failures, std::vector<std::optional<FileStamp>>& stamps)
    {
        if (files_.empty())
            return true;
        const RenameLock lock(files_.front().FinalPath());
        for (std::size_t k = 0; k < files_.size(); ++k) {
            const std::optional<FileStamp> before = StampOf(files_[k].WrittenPath());
            const ErrorCode status = files_[k].Commit();
            if (status != ErrorCode::Ok) {
                failures.push_back(
                    {.code = SheetError::FileFailed, .cause = status, .path = paths_[k], .reason = files_[k].Failure()});
                files_.clear();  // the rest are dropped
                return false;
            }
            const std::optional<FileStamp> after = StampOf(paths_[k]);
            stamps.push_back(before && after && before->inode == after->inode ? after : std::nullopt);
        }
        files_.clear();
        return true;
    }

private:
    std::vector<std::string> paths_;
    std::vector<FileReplacement> files_;
};

// Glues the sheet and writes its frame data with a new fingerprint, every
// file under a hidden name first, all renamed at the end; true when every
// file was written, else the failures are in result and no file was replaced.
bool Glue(const SheetJob& job, std::int64_t taken, BuildResult& result, std::size_t& pages)
{
    // The fingerprint holds the hashes of the very bytes that were glued,
    // taken as each frame was read, and of the very files written, before
    // they took their names: a frame that changes while the sheet is made,
    // or a run that writes the same files at the same time, cannot leave a
    // fingerprint that vouches for content the files do not hold.
    GlueOptions options = job.options;
    options.hashFrames = job.data.has_value();
    options.stageOutputs = true;
    GlueResult glued = GlueFrames(job.output, options, job.frames);
    if (!glued) {
        result.failures = std::move(glued.failures);
        return false;
    }
    pages = glued.placements->pages.size();
    StagedFiles staged;
    staged.Take(std::move(glued.written), std::move(glued.staged));
    std::vector<std::optional<FileStamp>> renamed;
    if (!job.data) {
        result.outputs = SheetOutputs(job, pages);
        return staged.Commit(result.failures, renamed);
    }
    const bool onePerPage = !DataFormatOf(job.dataOptions.format).onePerSheet;
    if (pages > 1 && onePerPage && !NamesPages(*job.data)) {
        result.failures.push_back({.code = SheetError::PagesNeedName,
                                   .path = *job.data,
                                   .count = static_cast<std::int64_t>(pages),
                                   .limit = {job.options.maxPage.width, job.options.maxPage.height}});
        return false;
    }
    result.outputs = SheetOutputs(job, pages);
    std::vector<std::string> sheetPaths;
    std::vector<std::string> dataPaths;
    for (std::size_t n = 0; n < pages; ++n) {
        sheetPaths.push_back(job.options.pack ? PagePath(job.output, n) : job.output);
        if (onePerPage || n == 0)
            dataPaths.push_back(job.options.pack ? PagePath(*job.data, n) : *job.data);
    }

    // Every page's frame data but the first's, which holds the fingerprint
    // of all the others.
    std::vector<FrameDataFile> files =
        FrameDataFiles(job.frames, *glued.placements, job.options.kind, sheetPaths, dataPaths, job.dataOptions);
    for (std::size_t n = 1; n < files.size(); ++n)
        if (!staged.Add(files[n].path, files[n].text, result.failures))
            return false;

    FingerprintNames relative(FingerprintDataPath(job));
    Fingerprint fingerprint;
    std::vector<std::optional<FileStamp>> frameStamps;
    for (std::size_t k = 0; k < job.frames.size(); ++k) {
        fingerprint.frames.push_back({relative(job.frames[k]), glued.frames[k].hash});
        frameStamps.push_back(glued.frames[k].stamp);
    }
    fingerprint.settings = HashText(SettingsText(job));
    const std::vector<std::string> kept = Pictures(job, result.outputs);
    ContentHasher hasher;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        // Staged in the order SheetOutputs gives them: the pictures, then the
        // other pages' frame data.
        const std::optional<std::string> hash = hasher.File(staged.Written(k));
        fingerprint.outputs.push_back({relative(kept[k]), hash.value_or("")});
    }
    fingerprint.data = FrameDataHash(files.front().text);  // as written but for its fingerprint
    const std::string first = DataWithFingerprint(job.dataOptions.format, files.front().text, fingerprint);
    if (!staged.Add(dataPaths.front(), first, result.failures))
        return false;
    if (!staged.Commit(result.failures, renamed))
        return false;
    renamed.pop_back();  // the frame data's own, which the fingerprint does not keep
    WriteStamps(job, fingerprint, std::move(frameStamps), std::move(renamed), taken);
    return true;
}

// The files of the pages beyond pages that the sheet had when stored was
// taken, and that stored lists among its outputs: what a run that wrote
// fewer pages leaves behind. Only the files that the earlier run wrote by
// the names this job gives them; nothing of another sheet.
std::vector<std::string> StalePages(const SheetJob& job, const Fingerprint& stored, std::size_t pages)
{
    const std::optional<std::size_t> before = PagesOf(job, stored.outputs.size());
    if (!job.options.pack || !before || *before <= pages)
        return {};
    const std::vector<std::string> now = SheetOutputs(job, pages);
    const std::set<std::string> kept(now.begin(), now.end());
    FingerprintNames relative(FingerprintDataPath(job));
    std::set<std::string> listed;
    for (const FingerprintFile& file : stored.outputs)
        listed.insert(file.path);
    std::vector<std::string> stale;
    for (const std::string& output : SheetOutputs(job, *before))
        if (!kept.contains(output) && listed.contains(relative(output)))
            stale.push_back(output);
    return stale;
}

// Keeps a sheet found up to date as it is, its files' times brought forward
// when a frame is newer, and notes stamps that no longer held (a fresh
// checkout, a frame touched) anew, so that the next run need not read the
// files again.
void KeepUpToDate(const SheetJob& job, FrameHashes& current, const Check& check, std::int64_t taken,
                  const std::vector<std::string>& extraInputs)
{
    const bool moved = BringForward(job, check.outputs, current.Newest(), extraInputs);
    if ((check.staleStamps || moved) && check.stored) {
        std::vector<std::optional<FileStamp>> frameStamps;
        for (std::size_t k = 0; k < job.frames.size(); ++k)
            frameStamps.push_back(current.Of(k).stamp);
        std::vector<std::optional<FileStamp>> outputStamps;
        for (const std::string& picture : Pictures(job, check.outputs))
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
    result.outputs = check.outputs;
    if (flags.dryRun) {
        result.outcome = why ? Outcome::WouldBuild : Outcome::UpToDate;
        return result;
    }
    if (why) {
        if (flags.onBuild)
            flags.onBuild(*why);
        // A forced run has not read the fingerprint: it tells which pages
        // the sheet had.
        if (!check.stored && job.options.pack && job.data)
            if (const std::optional<std::string> text = ReadRegularFile(FingerprintDataPath(job)))
                if (std::optional<FrameDataRead> read = ReadDataFile(job.dataOptions.format, *text))
                    check.stored = std::move(read->fingerprint);
        std::size_t pages = 0;
        if (!Glue(job, taken, result, pages))
            return result;
        result.outcome = Outcome::Written;
        // The new files are in place: the pages the sheet no longer has go.
        if (check.stored)
            for (const std::string& stale : StalePages(job, *check.stored, pages)) {
                std::error_code ignored;  // a page that cannot be removed stays, as it did before
                fs::remove(stale, ignored);
            }
    } else {
        KeepUpToDate(job, current, check, taken, extraInputs);
        result.outcome = Outcome::UpToDate;
    }
    if (job.depfile)
        if (std::optional<SheetFailure> failure = WriteDepfile(*job.depfile, {&job, 1}, {&result, 1}, extraInputs)) {
            result.failures.push_back(std::move(*failure));
            result.outcome = Outcome::Failed;
        }
    return result;
}

}  // namespace quiltrex
