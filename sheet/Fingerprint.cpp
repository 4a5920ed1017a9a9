#include "sheet/Fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <memory>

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

struct FileCloser {
    int fd;
    ~FileCloser() { close(fd); }
};

constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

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

}  // namespace

std::string HashText(std::string_view text) { return Hex(XXH3_128bits(text.data(), text.size())); }

std::optional<std::string> ContentHasher::File(const std::string& path)
{
    // Not blocking: a pipe named as a file is refused below, not waited on.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    const FileCloser closer{fd};
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    modifiedAt_ = std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(status.st_size + 1, kBlockBytes));
    if (block_.size() < want)
        block_.resize(std::max<std::size_t>(want, 64 * 1024));
    // A file that fits the block, the common case, is hashed in one go once
    // its length has been read, without a further read to meet its end.
    if (static_cast<std::uint64_t>(status.st_size) < block_.size()) {
        std::size_t filled = 0;
        while (filled < static_cast<std::size_t>(status.st_size)) {
            const ssize_t got = read(fd, block_.data() + filled, block_.size() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            filled += static_cast<std::size_t>(got);
        }
        if (filled == static_cast<std::size_t>(status.st_size))
            return Hex(XXH3_128bits(block_.data(), filled));
        if (lseek(fd, 0, SEEK_SET) != 0)  // the file changed under us: hash what it holds now
            return std::nullopt;
    }
    std::unique_ptr<XXH3_state_t, StateFree> state(XXH3_createState());
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK)
        return std::nullopt;
    for (;;) {
        const ssize_t got = read(fd, block_.data(), block_.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return Hex(XXH3_128bits_digest(state.get()));
        XXH3_128bits_update(state.get(), block_.data(), static_cast<std::size_t>(got));
    }
}

nlohmann::ordered_json FingerprintJson(const Fingerprint& fingerprint)
{
    Json json = Json::object();
    json["hash"] = kFingerprintHash;
    json["settings"] = fingerprint.settings;
    json["frames"] = FilesJson(fingerprint.frames);
    json["outputs"] = FilesJson(fingerprint.outputs);
    return json;
}

std::optional<Fingerprint> FingerprintFromFrameData(std::string_view text)
{
    const Json data = Json::parse(text, nullptr, false);
    if (!data.is_object() || !data.contains("meta") || !data["meta"].is_object() ||
        !data["meta"].contains("fingerprint"))
        return std::nullopt;
    const Json& json = data["meta"]["fingerprint"];
    if (!json.is_object() || !json.contains("hash") || json["hash"] != kFingerprintHash || !json.contains("settings") ||
        !json["settings"].is_string() || !json.contains("frames") || !json.contains("outputs"))
        return std::nullopt;
    Fingerprint fingerprint;
    fingerprint.settings = json["settings"].get<std::string>();
    if (!ReadFiles(json["frames"], fingerprint.frames) || !ReadFiles(json["outputs"], fingerprint.outputs))
        return std::nullopt;
    return fingerprint;
}

}  // namespace quiltrex
