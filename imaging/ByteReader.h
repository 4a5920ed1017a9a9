#pragma once
// Bounds-checked little-endian reads from a file image.
//
// Every read of a header field goes through here. Pixel loops check the whole
// range they will touch once, with Has(), before reading it directly.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quiltrex {

// Whether [offset, offset + count) lies inside length bytes. Taken in 64 bits
// so that no sum of header fields can wrap.
constexpr bool RangeWithin(std::uint64_t length, std::uint64_t offset, std::uint64_t count)
{
    return offset <= length && count <= length - offset;
}

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t Size() const { return bytes_.size(); }

    // Whether [offset, offset + count) lies inside the file image.
    bool Has(std::uint64_t offset, std::uint64_t count) const { return RangeWithin(bytes_.size(), offset, count); }

    // Address of a checked range; call Has() first.
    const std::uint8_t* At(std::uint64_t offset) const { return bytes_.data() + offset; }

    // Field reads return 0 outside the image; callers check Has() for the
    // header as a whole before trusting them.
    std::uint8_t U8(std::uint64_t offset) const { return Has(offset, 1) ? bytes_[offset] : 0; }

    std::uint16_t U16(std::uint64_t offset) const
    {
        if (!Has(offset, 2))
            return 0;
        return static_cast<std::uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
    }

    std::uint32_t U32(std::uint64_t offset) const
    {
        if (!Has(offset, 4))
            return 0;
        return static_cast<std::uint32_t>(bytes_[offset]) | (static_cast<std::uint32_t>(bytes_[offset + 1]) << 8) |
               (static_cast<std::uint32_t>(bytes_[offset + 2]) << 16) |
               (static_cast<std::uint32_t>(bytes_[offset + 3]) << 24);
    }

    std::int32_t I32(std::uint64_t offset) const { return static_cast<std::int32_t>(U32(offset)); }

private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace quiltrex
