/*
 * Converts between native integers and the big-endian bytes a book stores. Writers return 4- or
 * 2-byte arrays; readers rebuild a value from a string_view at an offset and do no bounds checks,
 * so the caller must make sure offset + 4 or offset + 2 lies within the bytes.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The one place where numbers become the big-endian bytes of a book, and back.
inline std::array<unsigned char, 4> longToBE(std::uint32_t value)
{
    return {static_cast<unsigned char>((value >> 24) & 0xFF), static_cast<unsigned char>((value >> 16) & 0xFF),
            static_cast<unsigned char>((value >> 8) & 0xFF), static_cast<unsigned char>(value & 0xFF)};
}

// The low 16 bits of `value`.
inline std::array<unsigned char, 2> wordToBE(unsigned value)
{
    return {static_cast<unsigned char>((value >> 8) & 0xFF), static_cast<unsigned char>(value & 0xFF)};
}

inline std::uint32_t longFromBE(std::string_view bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    // Each step shifts in the next byte, most significant first: bytes 01 02 03 04 give
    // 0x01020304.
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

inline unsigned wordFromBE(std::string_view bytes, std::size_t offset)
{
    return (static_cast<unsigned>(static_cast<unsigned char>(bytes[offset])) << 8) |
           static_cast<unsigned char>(bytes[offset + 1]);
}
