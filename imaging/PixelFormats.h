#pragma once
// Conversions between stored file pixels and PixelBuffer pixels (R, G, B, A),
// and little-endian header stores. Internal to the readers and writers.

#include <cstdint>

namespace quiltrex::pixels {

inline void StoreRgba(std::uint8_t* out, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a)
{
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = a;
}

// Little-endian 16-bit word: bits 0-4 blue, 5-9 green, 10-14 red; bit 15 is
// ignored. Each 5-bit field becomes the top five bits of its channel.
inline void From555(const std::uint8_t* in, std::uint8_t* out)
{
    const unsigned word = in[0] | (in[1] << 8);
    StoreRgba(out, static_cast<std::uint8_t>(((word >> 10) & 31) << 3),
              static_cast<std::uint8_t>(((word >> 5) & 31) << 3), static_cast<std::uint8_t>((word & 31) << 3), 255);
}

// Three bytes blue, green, red.
inline void FromBgr(const std::uint8_t* in, std::uint8_t* out) { StoreRgba(out, in[2], in[1], in[0], 255); }

// Four bytes blue, green, red, alpha.
inline void FromBgra(const std::uint8_t* in, std::uint8_t* out) { StoreRgba(out, in[2], in[1], in[0], in[3]); }

inline void PutU16(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void PutU32(std::uint8_t* at, std::uint32_t value)
{
    PutU16(at, value & 0xFFFF);
    PutU16(at + 2, value >> 16);
}

}  // namespace quiltrex::pixels
