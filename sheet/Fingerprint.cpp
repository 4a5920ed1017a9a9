#include "sheet/Fingerprint.h"

#include <sys/stat.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <span>

#include "imaging/SpeedSwitches.h"
#include "sheet/FrameData.h"

namespace quiltrex {
namespace {

using Json = nlohmann::ordered_json;

std::string Hex(const XXH128_hash_t& hash)
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (const unsigned char byte : canonical.digest) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 15]);
    }
    return text;
}

struct StateFree {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

// Small, so that hashing a page just written, of a few hundred KiB, does
// not first fault in a fresh block as large: on some machines that took
// longer than reading and hashing the file.
constexpr std::size_t kBlockBytes = std::size_t{64} << 10;

std::int64_t Nanoseconds(const struct timespec& time)
{
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

FileStamp StampFrom(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_size), static_cast<std::uint64_t>(status.st_ino),
            Nanoseconds(status.st_mtim), Nanoseconds(status.st_ctim)};
}

Json FilesJson(const std::vector<FingerprintFile>& files)
{
    Json list = Json::array();
    for (const FingerprintFile& file : files)
        list.push_back(Json::array({file.path, file.hash}));
    return list;
}

bool ReadFiles(const Json& list, std::vector<FingerprintFile>& files)
{
    if (!list.is_array())
        return false;
    for (const Json& entry : list) {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_string())
            return false;
        files.push_back({entry[0].get<std::string>(), entry[1].get<std::string>()});
    }
    return true;
}

// Each stamp as [size, inode, mtime, ctime], or null.
Json StampsJson(const std::vector<std::optional<FileStamp>>& stamps)
{
    Json list = Json::array();
    for (const std::optional<FileStamp>& stamp : stamps)
        list.push_back(stamp ? Json::array({stamp->size, stamp->inode, stamp->modified, stamp->changed}) : Json());
    return list;
}

// JSON text as this program writes it, read from its start piece by piece,
// each piece as it is written: the spaces between, each string without an
// escape (UTF-8 as it stands), each number as the fewest digits that write
// it. Anything else is not such text: the reader says so, and the text is
// read otherwise or refused.
class WrittenText {
public:
    explicit WrittenText(std::string_view text) : rest_(text) {}

    bool AtEnd() const { return rest_.empty(); }

    bool Take(std::string_view expected)
    {
        if (!rest_.starts_with(expected))
            return false;
        rest_.remove_prefix(expected.size());
        return true;
    }

    bool String(std::string& value)
    {
        if (!Take("\""))
            return false;
        const std::size_t end = rest_.find('"');
        if (end == std::string_view::npos)
            return false;
        bool ascii = true;
        for (const char c : rest_.substr(0, end)) {
            if (c == '\\' || static_cast<unsigned char>(c) < 0x20)
                return false;
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        }
        value.assign(rest_.substr(0, end));
        rest_.remove_prefix(end + 1);
        // Bytes of no UTF-8 are no JSON.
        return ascii || ValidUtf8(value) == value;
    }

    template <typename Number>
    bool Integer(Number& value)
    {
        // No "+", no leading zero, no "-0": JSON's own form, as it is written.
        const bool negative = rest_.starts_with('-');
        const std::size_t digits = negative ? 1 : 0;
        if (rest_.size() <= digits || rest_[digits] < '0' || rest_[digits] > '9')
            return false;
        if (rest_[digits] == '0' && (negative || (rest_.size() > digits + 1 && rest_[digits + 1] >= '0' &&
                                                  rest_[digits + 1] <= '9')))
            return false;
        const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), value);
        if (error != std::errc())
            return false;
        rest_.remove_prefix(static_cast<std::size_t>(end - rest_.data()));
        // A fraction or an exponent makes another number.
        return !rest_.starts_with('.') && !rest_.starts_with('e') && !rest_.starts_with('E');
    }

    // [[size,inode,mtime,ctime],null,...]
    bool Stamps(std::vector<std::optional<FileStamp>>& stamps)
    {
        if (!Take("["))
            return false;
        if (Take("]"))
            return true;
        do {
            if (Take("null")) {
                stamps.emplace_back();
                continue;
            }
            FileStamp stamp;
            if (!Take("[") || !Integer(stamp.size) || !Take(",") || !Integer(stamp.inode) || !Take(",") ||
                !Integer(stamp.modified) || !Take(",") || !Integer(stamp.changed) || !Take("]"))
                return false;
            stamps.push_back(stamp);
        } while (Take(","));
        return Take("]");
    }

private:
    std::string_view rest_;
};

}  // namespace

FingerprintNames::FingerprintNames(const std::string& dataPath)
    : FingerprintNames(dataPath, std::filesystem::current_path().string())
{
}

FingerprintNames::FingerprintNames(const std::string& dataPath, const std::string& cwd)
    : cwd_(cwd), base_(Absolute(dataPath).parent_path())
{
    for (const std::filesystem::path& step : base_.relative_path())
        if (!step.empty())
            baseSteps_.push_back(step.string());
}

std::filesystem::path FingerprintNames::Absolute(const std::string& path) const
{
    const std::filesystem::path given(path);
    return (given.is_absolute() ? given : cwd_ / given).lexically_normal();
}

std::string FingerprintNames::Whole(const std::string& path) const
{
    const std::filesystem::path full = Absolute(path);
    const std::filesystem::path relative = full.lexically_relative(base_);
    return ValidUtf8((relative.empty() ? full : relative).generic_string());
}

void FingerprintNames::EnterFolder(const std::string& folder)
{
    // The folder's names below the root, normal: no "." or ".." is left in
    // an absolute path made normal, and a file's name only follows them.
    std::vector<std::string> steps;
    for (const std::filesystem::path& step : Absolute(folder).relative_path())
        if (!step.empty())
            steps.push_back(step.string());
    std::size_t common = 0;
    while (common < steps.size() && common < baseSteps_.size() && steps[common] == baseSteps_[common])
        ++common;
    // Up from the base to the last step the two share, then down.
    lead_.clear();
    for (std::size_t k = common; k < baseSteps_.size(); ++k)
        lead_ += "../";
    for (std::size_t k = common; k < steps.size(); ++k)
        lead_ += steps[k] + "/";
    below_.reset();
    along_.clear();
    if (common == steps.size() && common < baseSteps_.size()) {
        below_ = baseSteps_[common];
        for (std::size_t k = common + 1; k < baseSteps_.size(); ++k)
            along_ += along_.empty() ? ".." : "/..";
        if (along_.empty())
            along_ = ".";
    }
    folder_ = folder;
    inFolder_ = true;
}

std::string FingerprintNames::operator()(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view name = std::string_view(path).substr(nameAt);
    if (name.empty() || name == "." || name == "..")
        return Whole(path);
    if (!inFolder_ || std::string_view(folder_) != std::string_view(path).substr(0, nameAt))
        EnterFolder(path.substr(0, nameAt));
    if (below_ && name == *below_)
        return along_;
    return ValidUtf8(lead_ + std::string(name));
}

std::string HashText(std::string_view text) { return Hex(XXH3_128bits(text.data(), text.size())); }

std::string HashBytes(std::span<const std::uint8_t> bytes) { return Hex(XXH3_128bits(bytes.data(), bytes.size())); }

std::int64_t StampClock()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

std::optional<FileStamp> StampOf(const struct stat& status)
{
    if (!S_ISREG(status.st_mode))
        return std::nullopt;
    return StampFrom(status);
}

std::optional<FileStamp> StampOf(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return StampFrom(status);
}

bool StampHolds(const std::optional<FileStamp>& noted, const FileStamp& now, std::int64_t changedBefore)
{
    return speed::kFingerprintStamps && noted && *noted == now && now.changed < changedBefore &&
           now.modified < changedBefore;
}

std::optional<std::string> ContentHasher::File(const std::string& path)
{
    const std::optional<std::span<const std::uint8_t>> head = reader_.Open(path, kBlockBytes, kBlockBytes);
    if (!head)
        return std::nullopt;
    stamp_ = StampFrom(reader_.Status());
    // A file that fits the block, the common case, is hashed in one go.
    if (reader_.ReadWhole())
        return Hex(XXH3_128bits(head->data(), head->size()));
    std::unique_ptr<XXH3_state_t, StateFree> state(XXH3_createState());
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK)
        return std::nullopt;
    XXH3_128bits_update(state.get(), head->data(), head->size());
    if (!reader_.ReadRestInPieces(kBlockBytes, [&](std::span<const std::uint8_t> piece) {
            XXH3_128bits_update(state.get(), piece.data(), piece.size());
        }))
        return std::nullopt;
    return Hex(XXH3_128bits_digest(state.get()));
}

nlohmann::ordered_json FingerprintJson(const Fingerprint& fingerprint)
{
    Json json = Json::object();
    json["hash"] = kFingerprintHash;
    json["settings"] = fingerprint.settings;
    json["frames"] = FilesJson(fingerprint.frames);
    json["outputs"] = FilesJson(fingerprint.outputs);
    json["data"] = fingerprint.data;
    return json;
}

std::string FrameDataHash(std::string_view textWithoutFingerprint) { return HashText(textWithoutFingerprint); }

namespace {

// The fingerprint in json, the value of meta.fingerprint; nothing when it is
// of another hash or shape.
std::optional<Fingerprint> FingerprintOf(const Json& json)
{
    if (!json.is_object() || !json.contains("hash") || json["hash"] != kFingerprintHash || !json.contains("settings") ||
        !json["settings"].is_string() || !json.contains("frames") || !json.contains("outputs") ||
        !json.contains("data") || !json["data"].is_string())
        return std::nullopt;
    Fingerprint fingerprint;
    fingerprint.settings = json["settings"].get<std::string>();
    fingerprint.data = json["data"].get<std::string>();
    if (!ReadFiles(json["frames"], fingerprint.frames) || !ReadFiles(json["outputs"], fingerprint.outputs))
        return std::nullopt;
    return fingerprint;
}

// meta.fingerprint's value as the frame data writes it, two spaces a level
// (meta's members four spaces in), its members in the order written and its
// strings without an escape; nothing otherwise.
std::optional<Fingerprint> FingerprintAsWritten(std::string_view value)
{
    WrittenText in(value);
    const auto files = [&in](std::vector<FingerprintFile>& list) {
        if (in.Take("[]"))
            return true;
        if (!in.Take("["))
            return false;
        do {
            FingerprintFile file;
            if (!in.Take("\n        [\n          ") || !in.String(file.path) || !in.Take(",\n          ") ||
                !in.String(file.hash) || !in.Take("\n        ]"))
                return false;
            list.push_back(std::move(file));
        } while (in.Take(","));
        return in.Take("\n      ]");
    };
    Fingerprint fingerprint;
    std::string hash;
    if (!in.Take("{\n      \"hash\": ") || !in.String(hash) || hash != kFingerprintHash ||
        !in.Take(",\n      \"settings\": ") || !in.String(fingerprint.settings) ||
        !in.Take(",\n      \"frames\": ") || !files(fingerprint.frames) || !in.Take(",\n      \"outputs\": ") ||
        !files(fingerprint.outputs) || !in.Take(",\n      \"data\": ") || !in.String(fingerprint.data) ||
        !in.Take("\n    }") || !in.AtEnd())
        return std::nullopt;
    return fingerprint;
}

// The hash of head and tail as one text.
std::string HashOfBoth(std::string_view head, std::string_view tail)
{
    std::unique_ptr<XXH3_state_t, StateFree> state(XXH3_createState());
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK)
        return HashText(std::string(head) + std::string(tail));
    XXH3_128bits_update(state.get(), head.data(), head.size());
    XXH3_128bits_update(state.get(), tail.data(), tail.size());
    return Hex(XXH3_128bits_digest(state.get()));
}

// A frame data file as FrameDataJson wrote it, read without parsing it: its
// fingerprint is meta's last member and meta the last of the file, so that
// the text with that member cut out is the text written without a
// fingerprint, and the fingerprint is read as it is written. Only when that
// text's hash is the fingerprint's data: then a parse of the whole would
// give the same. Nothing otherwise (a file edited by hand, spaced
// otherwise, or a name written with an escape), for the whole to be read.
std::optional<FrameDataRead> ReadAsWritten(std::string_view text)
{
    // A line break stands for itself only between the values of a file as
    // written (in a string it is escaped), and the four spaces put the key in
    // meta, not among the frames or the animations.
    const std::size_t at = text.rfind(kFingerprintMember);
    if (at == std::string_view::npos || !text.ends_with(kFrameDataEnd) ||
        at + kFingerprintMember.size() > text.size() - kFrameDataEnd.size())
        return std::nullopt;
    const std::string_view value = text.substr(
        at + kFingerprintMember.size(), text.size() - kFrameDataEnd.size() - at - kFingerprintMember.size());
    std::optional<Fingerprint> fingerprint = FingerprintAsWritten(value);
    if (!fingerprint)
        return std::nullopt;
    // FrameDataHash of the text without the fingerprint, taken in place.
    std::string data = HashOfBoth(text.substr(0, at), kFrameDataEnd);
    if (data != fingerprint->data)
        return std::nullopt;
    return FrameDataRead{std::move(*fingerprint), std::move(data)};
}

}  // namespace

std::optional<FrameDataRead> ReadFrameData(std::string_view text)
{
    if (speed::kFrameDataAsWritten)
        if (std::optional<FrameDataRead> read = ReadAsWritten(text))
            return read;
    // The whole text must be one JSON value: a file cut short or with
    // anything before or after the frame data is no frame data of this run.
    Json data = Json::parse(text, nullptr, false);
    if (data.is_discarded() || !data.is_object() || !data.contains("meta") || !data["meta"].is_object() ||
        !data["meta"].contains("fingerprint"))
        return std::nullopt;
    Json& meta = data["meta"];
    std::optional<Fingerprint> fingerprint = FingerprintOf(meta["fingerprint"]);
    if (!fingerprint)
        return std::nullopt;
    meta.erase("fingerprint");
    // Written again as FrameDataJson writes it.
    return FrameDataRead{std::move(*fingerprint),
                         FrameDataHash(data.dump(2, ' ', false, Json::error_handler_t::replace) + "\n")};
}

std::optional<Fingerprint> FingerprintFromFrameData(std::string_view text)
{
    std::optional<FrameDataRead> read = ReadFrameData(text);
    if (!read)
        return std::nullopt;
    return std::move(read->fingerprint);
}

namespace {

// value as a JSON string, as nlohmann's dump writes it (no escape beyond
// JSON's own, bytes of no UTF-8 replaced): a name or hash of printable ASCII
// as it stands, any other through the library.
void AppendJsonString(std::string& text, const std::string& value)
{
    const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80 && c != '"' &&
               c != '\\';
    });
    if (!plain) {
        text += Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    text += '"';
    text += value;
    text += '"';
}

void AppendFiles(std::string& text, const std::vector<FingerprintFile>& files)
{
    text += '[';
    for (std::size_t k = 0; k < files.size(); ++k) {
        text += k == 0 ? "[" : ",[";
        AppendJsonString(text, files[k].path);
        text += ',';
        AppendJsonString(text, files[k].hash);
        text += ']';
    }
    text += ']';
}

}  // namespace

std::string FingerprintDigest(const Fingerprint& fingerprint)
{
    // FingerprintJson(fingerprint) written without a space, composed here
    // rather than built as a JSON value first.
    std::string text = "{\"hash\":";
    AppendJsonString(text, kFingerprintHash);
    text += ",\"settings\":";
    AppendJsonString(text, fingerprint.settings);
    text += ",\"frames\":";
    AppendFiles(text, fingerprint.frames);
    text += ",\"outputs\":";
    AppendFiles(text, fingerprint.outputs);
    text += ",\"data\":";
    AppendJsonString(text, fingerprint.data);
    text += '}';
    return HashText(text);
}

std::optional<std::string> StampsPath(const std::string& dataPath)
{
    std::string cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
        cache = xdg;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        cache = std::string(home) + "/.cache";
    else
        return std::nullopt;
    std::error_code error;
    const std::filesystem::path data = std::filesystem::absolute(dataPath, error).lexically_normal();
    if (error)
        return std::nullopt;
    return cache + "/quiltrex/stamps/" + HashText(data.string());
}

std::string StampsText(const FingerprintStamps& stamps)
{
    Json json = Json::object();
    json["of"] = stamps.of;
    json["taken"] = stamps.taken;
    json["frames"] = StampsJson(stamps.frames);
    json["outputs"] = StampsJson(stamps.outputs);
    return json.dump() + "\n";
}

std::optional<FingerprintStamps> StampsFromText(std::string_view text)
{
    WrittenText in(text);
    FingerprintStamps stamps;
    if (!in.Take("{\"of\":") || !in.String(stamps.of) || !in.Take(",\"taken\":") || !in.Integer(stamps.taken) ||
        !in.Take(",\"frames\":") || !in.Stamps(stamps.frames) || !in.Take(",\"outputs\":") ||
        !in.Stamps(stamps.outputs) || !in.Take("}\n") || !in.AtEnd())
        return std::nullopt;
    return stamps;
}

}  // namespace quiltrex

namespace quiltrex {

std::string FingerprintLine(const Fingerprint& fingerprint)
{
    return FingerprintJson(fingerprint).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Fingerprint> FingerprintFromLine(std::string_view json)
{
    const Json value = Json::parse(json, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return FingerprintOf(value);
}

}  // namespace quiltrex
