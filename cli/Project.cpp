#include "cli/Project.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

#include "imaging/PathSplit.h"

namespace quiltrex {
namespace {

using Json = nlohmann::ordered_json;

// The key of a sheet's name, which picks it on the command line; the other
// keys are its settings'.
constexpr const char* kSheetNameKey = "name";

// Where in the file a key or value is: "sheet 2 ("hero"), animation 1".
struct Place {
    std::string sheet;
    std::string within;  // "", or "animation 1"

    std::string Of(const std::string& key) const
    {
        std::string text = sheet.empty() ? "" : sheet + ": ";
        if (!within.empty())
            text += within + ": ";
        return text + "\"" + key + "\"";
    }
};

[[noreturn]] void Refuse(const std::string& message) { throw UsageProblem{message}; }

bool HasControlCharacter(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The most a project file may hold: far more than the largest project needs,
// and a bound for a pipe or a mistaken name that never ends.
constexpr std::size_t kMostProjectBytes = std::size_t{64} << 20;

// The whole text of the project file at path, a regular file or a pipe of at
// most kMostProjectBytes.
std::string ReadProjectText(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        Refuse("cannot read project file '" + path + "': " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat status {};
    if (fstat(fd, &status) != 0)
        Refuse("cannot read project file '" + path + "': " + std::strerror(errno));
    if (S_ISDIR(status.st_mode))
        Refuse("project file '" + path + "' is a folder");
    if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode))
        Refuse("project file '" + path + "' is not a regular file or a pipe");
    if (S_ISFIFO(status.st_mode))
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // a pipe is waited on, as any reader would
    std::string text;
    char block[65536];
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            Refuse("cannot read project file '" + path + "': " + std::strerror(errno));
        if (got == 0)
            return text;
        if (text.size() + static_cast<std::size_t>(got) > kMostProjectBytes)
            Refuse("project file '" + path + "' is larger than 64 MiB");
        text.append(block, static_cast<std::size_t>(got));
    }
}

// Finds keys given twice in one object, which the JSON library would let the
// last one win silently, and where the first such one is.
class DuplicateKeys {
public:
    bool operator()(int, Json::parse_event_t event, Json& parsed)
    {
        using Event = Json::parse_event_t;
        switch (event) {
        case Event::object_start:
        case Event::array_start:
            levels_.push_back({event == Event::array_start, 0, {}, {}});
            break;
        case Event::key: {
            Level& level = levels_.back();
            level.key = parsed.get<std::string>();
            if (!level.keys.insert(level.key).second && !found_)
                found_ = Found{SheetIndex(), AnimationIndex(), level.key};
            break;
        }
        case Event::object_end:
        case Event::array_end:
            levels_.pop_back();
            [[fallthrough]];
        case Event::value:
            if (!levels_.empty() && levels_.back().array)
                ++levels_.back().count;
            break;
        }
        return true;
    }

    struct Found {
        std::optional<std::size_t> sheet;
        std::optional<std::size_t> animation;
        std::string key;
    };
    const std::optional<Found>& First() const { return found_; }

private:
    struct Level {
        bool array;
        std::size_t count;  // the values of an array so far
        std::set<std::string> keys;
        std::string key;  // an object's latest key
    };

    // Levels: the file's object, "sheets", a sheet, "animations", an animation.
    std::optional<std::size_t> SheetIndex() const
    {
        if (levels_.size() >= 3 && levels_[0].key == "sheets" && levels_[1].array)
            return levels_[1].count;
        return std::nullopt;
    }
    std::optional<std::size_t> AnimationIndex() const
    {
        if (levels_.size() >= 5 && SheetIndex() && levels_[2].key == "animations" && levels_[3].array)
            return levels_[3].count;
        return std::nullopt;
    }

    std::vector<Level> levels_;
    std::optional<Found> found_;
};

std::string JoinPath(const std::string& folder, const std::string& path)
{
    if (folder.empty() || path.starts_with('/'))
        return path;
    return folder + "/" + path;
}

class SheetReader {
public:
    SheetReader(const Json& object, Place place, std::string folder)
        : object_(object), place_(std::move(place)), folder_(std::move(folder))
    {
    }

    void Keys(const std::vector<std::string>& known)
    {
        for (const auto& [key, value] : object_.items())
            if (std::find(known.begin(), known.end(), key) == known.end())
                Refuse(place_.Of(key) + " is not a key of " + (place_.within.empty() ? "a sheet" : "an animation"));
    }

    bool Has(const std::string& key) const { return object_.contains(key); }

    // The value of the setting of info, checked as its type says; not for
    // the animations, which ReadAnimations reads.
    SettingValue Value(const SettingInfo& info) const
    {
        const std::string& key = info.key;
        switch (info.type) {
        case ValueType::Path:
            return Path(key);
        case ValueType::Text:
            return Text(key);
        case ValueType::Choice:
            return OneOf(key, info.choices);
        case ValueType::Whole:
            return Whole(key, info.least, info.most);
        case ValueType::Rate:
            return Rate(key);
        case ValueType::Flag:
            return Flag(key);
        case ValueType::PageSize:
            // A square page may be given as a plain number.
            if (object_[key].is_number_integer())
                return std::to_string(Whole(key, 1, std::numeric_limits<std::int32_t>::max()));
            return Text(key);
        case ValueType::Paths:
            return Paths(key);
        case ValueType::Animations:
            break;
        }
        throw std::logic_error(place_.Of(key) + " read as a single value");
    }

    std::string Text(const std::string& key, bool mayBeEmpty = true) const
    {
        const Json& value = object_[key];
        if (!value.is_string())
            Refuse(place_.Of(key) + " must be a string");
        std::string text = value.get<std::string>();
        if (!mayBeEmpty && text.empty())
            Refuse(place_.Of(key) + " must not be empty");
        // The system would open the name only up to a NUL: the file checked
        // and the file written would not be the same.
        if (text.find('\0') != std::string::npos)
            Refuse(place_.Of(key) + " must not hold a NUL character");
        return text;
    }

    // A name that the run prints on the terminal: no control characters,
    // which could forge or hide lines of its output.
    std::string Name(const std::string& key) const
    {
        std::string text = Text(key, false);
        if (HasControlCharacter(text))
            Refuse(place_.Of(key) + " must not hold control characters");
        return text;
    }

    std::string Path(const std::string& key) const { return JoinPath(folder_, Text(key, false)); }

    std::string OneOf(const std::string& key, const std::vector<std::string>& choices) const
    {
        const std::string text = Text(key);
        std::string listed;
        for (const std::string& choice : choices) {
            if (text == choice)
                return text;
            listed += std::string(listed.empty() ? "" : ", ") + choice;
        }
        Refuse(place_.Of(key) + " must be one of " + listed + ", not \"" + text + "\"");
    }

    bool Flag(const std::string& key) const
    {
        if (!object_[key].is_boolean())
            Refuse(place_.Of(key) + " must be true or false");
        return object_[key].get<bool>();
    }

    std::int64_t Whole(const std::string& key, std::int64_t least, std::int64_t most) const
    {
        const Json& value = object_[key];
        const bool inRange = value.is_number_integer() &&
                             (value.is_number_unsigned() ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(most)
                                                         : value.get<std::int64_t>() >= least &&
                                                               value.get<std::int64_t>() <= most);
        if (!inRange || value.get<std::int64_t>() < least)
            Refuse(place_.Of(key) + " must be a whole number from " + std::to_string(least) + " to " +
                   std::to_string(most));
        return value.get<std::int64_t>();
    }

    std::vector<std::string> Paths(const std::string& key) const
    {
        const Json& value = object_[key];
        if (!value.is_array() || value.empty())
            Refuse(place_.Of(key) + " must be a list of frame files and folders, not empty");
        std::vector<std::string> paths;
        for (const Json& entry : value) {
            if (!entry.is_string() || entry.get<std::string>().empty())
                Refuse(place_.Of(key) + " must list paths as strings that are not empty");
            if (entry.get<std::string>().find('\0') != std::string::npos)
                Refuse(place_.Of(key) + " must not hold a NUL character");
            paths.push_back(JoinPath(folder_, entry.get<std::string>()));
        }
        return paths;
    }

    // Frames per second, as the milliseconds a frame lasts.
    std::int64_t Rate(const std::string& key) const
    {
        const Json& value = object_[key];
        const std::optional<std::int64_t> duration =
            value.is_number() ? FpsDuration(value.get<double>()) : std::nullopt;
        if (!duration)
            Refuse(place_.Of(key) + " must be a positive number of frames per second");
        return *duration;
    }

    const Json& operator[](const std::string& key) const { return object_[key]; }
    const Place& At() const { return place_; }

private:
    const Json& object_;
    Place place_;
    std::string folder_;
};

// The keys an object of the file may hold: a sheet's name and its settings,
// or an animation's name and the settings an animation has.
std::vector<std::string> KeysOf(bool animation)
{
    std::vector<std::string> keys{animation ? kAnimationNameKey : kSheetNameKey};
    for (const SettingInfo& info : Settings())
        if (info.inAnimation || !animation)
            keys.push_back(info.key);
    return keys;
}

// Reads the setting of info into target (a sheet's request, or one of its
// animations) when object gives it.
template <typename Target>
void ReadSetting(const SheetReader& object, const SettingInfo& info, Target& target)
{
    if (!object.Has(info.key)) {
        if (info.required)
            Refuse(object.At().Of(info.key) + " is missing");
        return;
    }
    if (info.notWith && object.Has(SettingOf(*info.notWith).key))
        Refuse(object.At().Of(info.key) + " and \"" + SettingOf(*info.notWith).key + "\" both given");
    SetRequest(target, info.setting, object.Value(info));
}

std::vector<AnimationRequest> ReadAnimations(const SheetReader& sheet, const std::string& folder)
{
    const std::string& key = SettingOf(Setting::Animation).key;
    const std::string& framesKey = SettingOf(Setting::Frames).key;
    const Json& list = sheet[key];
    if (!list.is_array() || list.empty())
        Refuse(sheet.At().Of(key) + " must be a list of animations, not empty");
    std::vector<AnimationRequest> animations;
    for (std::size_t k = 0; k < list.size(); ++k) {
        Place place = sheet.At();
        place.within = "animation " + std::to_string(k + 1);
        if (!list[k].is_object())
            Refuse(sheet.At().Of(key) + " must list objects: " + place.within + " is not one");
        SheetReader animation(list[k], place, folder);
        animation.Keys(KeysOf(true));
        if (!animation.Has(kAnimationNameKey))
            Refuse(place.Of(kAnimationNameKey) + " is missing");
        if (!animation.Has(framesKey))
            Refuse(place.Of(framesKey) + " is missing");
        animations.push_back({animation.Name(kAnimationNameKey), {}, std::nullopt});
        for (const SettingInfo& info : Settings())
            if (info.inAnimation)
                ReadSetting(animation, info, animations.back());
    }
    return animations;
}

SheetRequest ReadSheet(const SheetReader& sheet, const std::string& folder)
{
    SheetRequest request;
    const SettingInfo& frames = SettingOf(Setting::Frames);
    const SettingInfo& animations = SettingOf(Setting::Animation);
    for (const SettingInfo& info : Settings())
        if (info.setting != frames.setting && info.setting != animations.setting)
            ReadSetting(sheet, info, request);
    // The frames, or the animations: one of the two.
    if (sheet.Has(frames.key) == sheet.Has(animations.key))
        Refuse(sheet.At().sheet + ": give \"" + frames.key + "\" or \"" + animations.key + "\"" +
               (sheet.Has(frames.key) ? ", not both" : ""));
    if (sheet.Has(frames.key))
        ReadSetting(sheet, frames, request);
    else
        request.animations = ReadAnimations(sheet, folder);
    return request;
}

// The files a sheet writes, by the names it gives them, each with the key
// that names it, for telling sheets that write the same file apart before
// any folder is read.
std::vector<std::pair<std::string, std::string>> NamedOutputs(const SheetRequest& request)
{
    std::vector<std::pair<std::string, std::string>> outputs{{"output", request.output}};
    const OutputKindInfo* kind = ChosenKind(request);
    if (kind && kind->HasCompanion())
        outputs.emplace_back("output", CompanionPath(request.output, kind->companionSuffix));
    if (request.data || !request.animations.empty())
        outputs.emplace_back(request.data ? "data" : "output", DataPathOf(request));
    if (request.depfile)
        outputs.emplace_back("depfile", *request.depfile);
    return outputs;
}

}  // namespace

std::string SheetLabel(const Project& project, std::size_t index)
{
    const std::string& name = project.sheets[index].name;
    return name.empty() ? "sheet " + std::to_string(index + 1) : "sheet \"" + name + "\"";
}

Project ReadProject(const std::string& path)
{
    const std::string text = ReadProjectText(path);

    DuplicateKeys duplicates;
    Json root;
    try {
        root = Json::parse(text, std::ref(duplicates));
    } catch (const Json::exception& e) {  // a syntax error, or a number beyond what a double holds
        std::string message = e.what();
        if (const std::size_t end = message.find("] "); message.starts_with("[json.exception") && end != std::string::npos)
            message.erase(0, end + 2);
        Refuse("project file '" + path + "' is not JSON: " + message);
    }

    Project project;
    project.path = path;
    const std::string folder(ParentFolderOf(path));

    // Names first, so that every later message can name its sheet.
    const auto label = [&](std::size_t k) {
        const Json& sheets = root["sheets"];
        if (sheets[k].is_object() && sheets[k].contains("name") && sheets[k]["name"].is_string() &&
            !sheets[k]["name"].get<std::string>().empty() && !HasControlCharacter(sheets[k]["name"].get<std::string>()))
            return "sheet \"" + sheets[k]["name"].get<std::string>() + "\"";
        return "sheet " + std::to_string(k + 1);
    };
    if (!root.is_object())
        Refuse("project file '" + path + "' must hold an object with \"sheets\"");
    if (const std::optional<DuplicateKeys::Found>& found = duplicates.First()) {
        std::string where;
        if (found->sheet && root.contains("sheets") && root["sheets"].is_array())
            where = label(*found->sheet) + ": ";
        if (found->animation)
            where += "animation " + std::to_string(*found->animation + 1) + ": ";
        Refuse(where + "\"" + found->key + "\" given twice");
    }
    for (const auto& [key, value] : root.items())
        if (key != "sheets")
            Refuse("\"" + key + "\" is not a key of a project file (it has \"sheets\")");
    if (!root.contains("sheets") || !root["sheets"].is_array() || root["sheets"].empty())
        Refuse("project file '" + path + "' must have \"sheets\", a list of sheets, not empty");

    const Json& sheets = root["sheets"];
    std::map<std::string, std::size_t> names;
    for (std::size_t k = 0; k < sheets.size(); ++k) {
        Place place{label(k), ""};
        if (!sheets[k].is_object())
            Refuse(place.sheet + ": a sheet must be an object");
        SheetReader sheet(sheets[k], place, folder);
        sheet.Keys(KeysOf(false));
        if (!sheet.Has(kSheetNameKey))
            Refuse(place.Of(kSheetNameKey) + " is missing");
        ProjectSheet entry;
        entry.name = sheet.Name(kSheetNameKey);
        if (const auto [at, added] = names.emplace(entry.name, k); !added)
            Refuse(place.Of(kSheetNameKey) + " is also the name of sheet " + std::to_string(at->second + 1));
        entry.request = ReadSheet(sheet, folder);
        project.sheets.push_back(std::move(entry));
    }

    // No two sheets may write one file, whatever their frames.
    std::map<std::filesystem::path, std::size_t> writers;
    for (std::size_t k = 0; k < project.sheets.size(); ++k)
        for (const auto& [key, output] : NamedOutputs(project.sheets[k].request)) {
            const std::filesystem::path file = std::filesystem::absolute(output).lexically_normal();
            if (const auto [at, added] = writers.emplace(file, k); !added && at->second != k)
                Refuse(SheetLabel(project, k) + ": \"" + key + "\" writes '" + output + "', which " +
                       SheetLabel(project, at->second) + " writes too");
        }
    return project;
}

}  // namespace quiltrex
