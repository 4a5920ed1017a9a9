#pragma once
// A little-endian byte builder, for the file images that the tests and the
// fuzz seeds build by hand.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace quiltrex::test {

using Bytes = std::vector<std::uint8_t>;

// Appends little-endian values one after another.
class ByteBuilder {
public:
    ByteBuilder& U8(unsigned v);
    ByteBuilder& U16(unsigned v);
    ByteBuilder& U32(std::uint32_t v);
    ByteBuilder& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
    ByteBuilder& Raw(std::initializer_list<unsigned> bytes);
    ByteBuilder& Fill(std::size_t count, unsigned value);
    ByteBuilder& Append(const Bytes& more);
    const Bytes& Get() const { return bytes_; }
    std::size_t Size() const { return bytes_.size(); }

private:
    Bytes bytes_;
};

}  // namespace quiltrex::test
