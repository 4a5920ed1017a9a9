#pragma once
// What a sheet was made from, kept in its frame data (meta.fingerprint) so
// that a later run can tell whether the sheet is still up to date without
// making it again: a hash of the settings, and the content hash of each frame
// and of each picture file written. Contents are hashed with XXH3's 128-bit
// hash (libxxhash), written as 32 lower-case hex digits.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quiltrex {

// The name of the hash, as meta.fingerprint.hash gives it.
inline constexpr const char* kFingerprintHash = "xxh3-128";

struct FingerprintFile {
    std::string path;  // relative to the frame data's folder, "/" separated
    std::string hash;

    bool operator==(const FingerprintFile&) const = default;
};

struct Fingerprint {
    std::string settings;                  // the hash of every setting that shapes the files
    std::vector<FingerprintFile> frames;   // in sheet order
    std::vector<FingerprintFile> outputs;  // the sheet, then its companion

    bool operator==(const Fingerprint&) const = default;
};

// The hash of text.
std::string HashText(std::string_view text);

// Hashes whole files, reading them in pieces into a block it keeps for the
// next file.
class ContentHasher {
public:
    // The hash of the file's content; nothing when it cannot be opened or
    // read to its end, or is no regular file.
    std::optional<std::string> File(const std::string& path);

    // When the file that File last hashed was last modified, in nanoseconds
    // since 1970.
    std::int64_t ModifiedAt() const { return modifiedAt_; }

private:
    std::vector<std::uint8_t> block_;
    std::int64_t modifiedAt_ = 0;
};

// meta.fingerprint as the frame data writes it.
nlohmann::ordered_json FingerprintJson(const Fingerprint& fingerprint);

// The fingerprint in the text of a frame data file; nothing when the text is
// no JSON, holds no fingerprint of this hash or holds one of another shape.
std::optional<Fingerprint> FingerprintFromFrameData(std::string_view text);

}  // namespace quiltrex
