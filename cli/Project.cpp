#include "cli/Project.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>

#include "imaging/PathSplit.h"

namespace quiltrex::batch {
namespace {

using Json = nlohmann::ordered_json;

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

    void Keys(std::initializer_list<const char*> known)
    {
        for (const auto& [key, value] : object_.items()) {
            bool isKnown = false;
            for (const char* name : known)
                isKnown = isKnown || key == name;
            if (!isKnown)
                Refuse(place_.Of(key) + " is not a key of " + (place_.within.empty() ? "a sheet" : "an animation"));
        }
    }

    bool Has(const char* key) const { return object_.contains(key); }

    std::string Text(const char* key, bool mayBeEmpty = true) const
    {
        const Json& value = object_[key];
        if (!value.is_string())
            Refuse(place_.Of(key) + " must be a string");
        std::string text = value.get<std::string>();
        if (!mayBeEmpty && text.empty())
            Refuse(place_.Of(key) + " must not be empty");
        return text;
    }

    std::string Path(const char* key) const { return JoinPath(folder_, Text(key, false)); }

    std::string OneOf(const char* key, std::initializer_list<const char*> choices) const
    {
        const std::string text = Text(key);
        std::string listed;
        for (const char* choice : choices) {
            if (text == choice)
                return text;
            listed += std::string(listed.empty() ? "" : ", ") + choice;
        }
        Refuse(place_.Of(key) + " must be one of " + listed + ", not \"" + text + "\"");
    }

    bool Flag(const char* key) const
    {
        if (!object_[key].is_boolean())
            Refuse(place_.Of(key) + " must be true or false");
        return object_[key].get<bool>();
    }

    std::int64_t Whole(const char* key, std::int64_t least, std::int64_t most) const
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

    std::vector<std::string> Paths(const char* key) const
    {
        const Json& value = object_[key];
        if (!value.is_array() || value.empty())
            Refuse(place_.Of(key) + " must be a list of frame files and folders, not empty");
        std::vector<std::string> paths;
        for (const Json& entry : value) {
            if (!entry.is_string() || entry.get<std::string>().empty())
                Refuse(place_.Of(key) + " must list paths as strings that are not empty");
            paths.push_back(JoinPath(folder_, entry.get<std::string>()));
        }
        return paths;
    }

    // "fps" or "duration", at most one of them.
    std::optional<std::int64_t> Timing() const
    {
        if (Has("fps") && Has("duration"))
            Refuse(place_.Of("fps") + " and \"duration\" both given");
        if (Has("duration"))
            return Whole("duration", 1, kMostDuration);
        if (!Has("fps"))
            return std::nullopt;
        const Json& value = object_["fps"];
        const std::optional<std::int64_t> duration =
            value.is_number() ? FpsDuration(value.get<double>()) : std::nullopt;
        if (!duration)
            Refuse(place_.Of("fps") + " must be a positive number of frames per second");
        return duration;
    }

    const Json& operator[](const char* key) const { return object_[key]; }
    const Place& At() const { return place_; }

private:
    const Json& object_;
    Place place_;
    std::string folder_;
};

SheetRequest ReadSheet(const SheetReader& sheet, const std::string& folder)
{
    SheetRequest request;
    if (!sheet.Has("output"))
        Refuse(sheet.At().Of("output") + " is missing");
    request.output = sheet.Path("output");
    if (sheet.Has("kind") && sheet.Has("format"))
        Refuse(sheet.At().Of("kind") + " and \"format\" both given");
    const int kinds = static_cast<int>(OutputKinds().size());
    if (sheet.Has("kind"))
        request.kind = static_cast<int>(sheet.Whole("kind", 1, kinds));
    if (sheet.Has("format")) {
        const std::string format = sheet.Text("format");
        if (!FindOutputKind(format)) {
            std::string names;
            for (const OutputKindInfo& kind : OutputKinds())
                names += std::string(names.empty() ? "" : ", ") + kind.name;
            Refuse(sheet.At().Of("format") + " must be one of " + names + ", not \"" + format + "\"");
        }
        request.format = format;
    }
    if (sheet.Has("layout"))
        request.layout = sheet.OneOf("layout", {"vertical", "horizontal", "square", "rows"});
    if (sheet.Has("pow2"))
        request.pow2 = sheet.Flag("pow2");
    if (sheet.Has("spacing"))
        request.spacing = sheet.Whole("spacing", 0, kMostPadding);
    if (sheet.Has("border"))
        request.border = sheet.Whole("border", 0, kMostPadding);
    if (sheet.Has("extrude"))
        request.extrude = sheet.Whole("extrude", 0, kMostPadding);
    if (sheet.Has("pngLevel"))
        request.pngLevel = static_cast<int>(sheet.Whole("pngLevel", 0, 9));
    request.duration = sheet.Timing();
    if (sheet.Has("data"))
        request.data = sheet.Path("data");
    if (sheet.Has("dataFormat"))
        request.dataFormat = sheet.OneOf("dataFormat", {"hash", "array"});
    if (sheet.Has("frameName"))
        request.frameName = sheet.Text("frameName");
    if (sheet.Has("depfile"))
        request.depfile = sheet.Path("depfile");

    if (sheet.Has("frames") == sheet.Has("animations"))
        Refuse(sheet.At().sheet + ": give \"frames\" or \"animations\"" + (sheet.Has("frames") ? ", not both" : ""));
    if (sheet.Has("frames"))
        request.frames = sheet.Paths("frames");
    if (sheet.Has("animations")) {
        const Json& list = sheet["animations"];
        if (!list.is_array() || list.empty())
            Refuse(sheet.At().Of("animations") + " must be a list of animations, not empty");
        for (std::size_t k = 0; k < list.size(); ++k) {
            Place place = sheet.At();
            place.within = "animation " + std::to_string(k + 1);
            if (!list[k].is_object())
                Refuse(sheet.At().Of("animations") + " must list objects: " + place.within + " is not one");
            SheetReader animation(list[k], place, folder);
            animation.Keys({"name", "frames", "fps", "duration"});
            if (!animation.Has("name"))
                Refuse(place.Of("name") + " is missing");
            if (!animation.Has("frames"))
                Refuse(place.Of("frames") + " is missing");
            request.animations.push_back(
                {animation.Text("name", false), animation.Paths("frames"), animation.Timing()});
        }
    }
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
        outputs.emplace_back(request.data ? "data" : "output", request.data.value_or(DataPathBeside(request.output)));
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
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Refuse("cannot read project file '" + path + "': " + std::strerror(errno));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        Refuse("cannot read project file '" + path + "'");

    DuplicateKeys duplicates;
    Json root;
    try {
        root = Json::parse(text, std::ref(duplicates));
    } catch (const Json::parse_error& e) {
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
            !sheets[k]["name"].get<std::string>().empty())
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
        sheet.Keys({"name", "output", "kind", "format", "layout", "pow2", "spacing", "border", "extrude", "pngLevel",
                    "fps", "duration", "frames", "animations", "data", "dataFormat", "frameName", "depfile"});
        if (!sheet.Has("name"))
            Refuse(place.Of("name") + " is missing");
        ProjectSheet entry;
        entry.name = sheet.Text("name", false);
        if (const auto [at, added] = names.emplace(entry.name, k); !added)
            Refuse(place.Of("name") + " is also the name of sheet " + std::to_string(at->second + 1));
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

}  // namespace quiltrex::batch
