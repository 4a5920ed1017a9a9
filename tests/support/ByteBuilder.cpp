/*
 * Appends values to a growing byte vector, and each method returns the builder so calls can be
 * chained. Wider values are split low byte first: U16 writes two U8s and U32 writes two U16s, so
 * U32(0x11223344) appends 44 33 22 11.
 */
#include "tests/support/ByteBuilder.h"

namespace quiltrex::test {

ByteBuilder& ByteBuilder::U8(unsigned v)
{
    // Only the low eight bits of v are kept, so U8(0x1FF) appends FF.
    bytes_.push_back(static_cast<std::uint8_t>(v));
    return *this;
}

ByteBuilder& ByteBuilder::U16(unsigned v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }

ByteBuilder& ByteBuilder::U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }

ByteBuilder& ByteBuilder::Raw(std::initializer_list<unsigned> bytes)
{
    for (unsigned b : bytes)
        U8(b);
    return *this;
}

ByteBuilder& ByteBuilder::Fill(std::size_t count, unsigned value)
{
    bytes_.insert(bytes_.end(), count, static_cast<std::uint8_t>(value));
    return *this;
}

ByteBuilder& ByteBuilder::Append(const Bytes& more)
{
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
}

}  // namespace quiltrex::test
