#pragma once
// Conversions between stored file pixels and the pixels of a target (R, G, B,
// A in a PixelBuffer; B, G, R[, A] in an output file image), and little-endian
// header stores. Internal to the readers and writers.
//
// The row loops work on whole 32-bit pixel words, four pixels at a time where
// three-byte pixels are packed, so that they run at memory speed.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "imaging/PixelTarget.h"

namespace quiltrex::pixels {

template <PixelOrder Order>
inline void Store(std::uint8_t* out, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a)
{
    if constexpr (Order == PixelOrder::Rgba) {
        out[0] = r;
        out[1] = g;
        out[2] = b;
        out[3] = a;
    } else if constexpr (Order == PixelOrder::Bgra) {
        out[0] = b;
        out[1] = g;
        out[2] = r;
        out[3] = a;
    } else {
        out[0] = b;
        out[1] = g;
        out[2] = r;
    }
}

// Little-endian 16-bit word: bits 0-4 blue, 5-9 green, 10-14 red; bit 15 is
// ignored. Each 5-bit field becomes the top five bits of its channel.
template <PixelOrder Order = PixelOrder::Rgba>
inline void From555(const std::uint8_t* in, std::uint8_t* out)
{
    const unsigned word = in[0] | (in[1] << 8);
    Store<Order>(out, static_cast<std::uint8_t>(((word >> 10) & 31) << 3),
                 static_cast<std::uint8_t>(((word >> 5) & 31) << 3), static_cast<std::uint8_t>((word & 31) << 3), 255);
}

// Three bytes blue, green, red.
template <PixelOrder Order = PixelOrder::Rgba>
inline void FromBgr(const std::uint8_t* in, std::uint8_t* out)
{
    Store<Order>(out, in[2], in[1], in[0], 255);
}

// Four bytes blue, green, red, alpha.
template <PixelOrder Order = PixelOrder::Rgba>
inline void FromBgra(const std::uint8_t* in, std::uint8_t* out)
{
    Store<Order>(out, in[2], in[1], in[0], in[3]);
}

// A pixel's four bytes as one word, the first byte in the low bits.
inline std::uint32_t LoadWord(const std::uint8_t* in)
{
    std::uint32_t word;
    std::memcpy(&word, in, 4);
    if constexpr (std::endian::native == std::endian::big)
        word = (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
    return word;
}

inline void StoreWord(std::uint8_t* out, std::uint32_t word)
{
    if constexpr (std::endian::native == std::endian::big)
        word = (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
    std::memcpy(out, &word, 4);
}

// Exchanges the first and third byte of a pixel word: R, G, B, A <-> B, G, R, A.
inline std::uint32_t SwapFirstAndThird(std::uint32_t word)
{
    return (word & 0xFF00FF00u) | ((word >> 16) & 0xFFu) | ((word & 0xFFu) << 16);
}

// count four-byte pixels with their first and third bytes exchanged.
inline void SwapRow(const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        StoreWord(out + 4 * i, SwapFirstAndThird(LoadWord(in + 4 * i)));
}

// count four-byte pixels packed into their first three bytes, with the first
// and third exchanged when Swap is set. Writes exactly 3 * count bytes.
template <bool Swap>
inline void PackRow(const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    const auto load = [](const std::uint8_t* p) {
        const std::uint32_t word = LoadWord(p);
        return Swap ? SwapFirstAndThird(word) : word;
    };
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4, in += 16, out += 12) {
        const std::uint32_t p0 = load(in), p1 = load(in + 4), p2 = load(in + 8), p3 = load(in + 12);
        StoreWord(out, (p0 & 0xFFFFFFu) | (p1 << 24));
        StoreWord(out + 4, ((p1 >> 8) & 0xFFFFu) | (p2 << 16));
        StoreWord(out + 8, ((p2 >> 16) & 0xFFu) | (p3 << 8));
    }
    for (; i < count; ++i, in += 4, out += 3) {
        const std::uint32_t p = load(in);
        out[0] = static_cast<std::uint8_t>(p);
        out[1] = static_cast<std::uint8_t>(p >> 8);
        out[2] = static_cast<std::uint8_t>(p >> 16);
    }
}

// count pixels of R, G, B, A (a PixelBuffer row) as the alpha byte three times.
inline void AlphaAsGreyRow(const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, in += 4, out += 3)
        out[0] = out[1] = out[2] = in[3];
}

// count stored 32-bit pixels (B, G, R, A) into a target row.
template <PixelOrder Order>
inline void FromBgraRow(const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    if constexpr (Order == PixelOrder::Bgra)
        std::memcpy(out, in, 4 * count);
    else if constexpr (Order == PixelOrder::Rgba)
        SwapRow(in, out, count);
    else
        PackRow<false>(in, out, count);
}

// count stored 24-bit pixels (B, G, R) into a target row.
template <PixelOrder Order>
inline void FromBgrRow(const std::uint8_t* in, std::uint8_t* out, std::size_t count)
{
    if constexpr (Order == PixelOrder::Bgr) {
        std::memcpy(out, in, 3 * count);
    } else {
        for (std::size_t i = 0; i < count; ++i, in += 3, out += 4)
            FromBgr<Order>(in, out);
    }
}

// Calls body with the PixelOrder of the target as a compile-time constant, so
// that each pixel loop is built once per order.
template <typename Body>
inline auto WithOrder(PixelOrder order, Body&& body)
{
    switch (order) {
    case PixelOrder::Bgra:
        return body(std::integral_constant<PixelOrder, PixelOrder::Bgra>{});
    case PixelOrder::Bgr:
        return body(std::integral_constant<PixelOrder, PixelOrder::Bgr>{});
    case PixelOrder::Rgba:
        break;
    }
    return body(std::integral_constant<PixelOrder, PixelOrder::Rgba>{});
}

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
