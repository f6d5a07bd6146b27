#pragma once

// Character counting and the little tests on bytes that the shaping stage
// shares between its files. Not part of the stage's interface.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace shaping {

inline bool isBlank(char c) noexcept { return c == ' ' || c == '\t'; }

// Characters in `size` bytes: in UTF-8 the bytes that are not continuation
// bytes (10xxxxxx), otherwise every byte. Eight bytes at a time, each byte
// lane adding up its own; 31 words at most before the lanes are summed, so
// that their total still fits the top byte of the multiplication.
inline std::size_t characterCount(const char* bytes, std::size_t size, bool utf8) noexcept
{
    if (!utf8)
        return size;
    constexpr std::uint64_t high = 0x8080808080808080u;
    std::size_t continuation = 0;
    std::size_t i = 0;
    while (i + 8 <= size) {
        std::uint64_t lanes = 0;
        for (int words = 0; words < 31 && i + 8 <= size; ++words, i += 8) {
            std::uint64_t x;
            std::memcpy(&x, bytes + i, 8);
            // Bit 7 set and bit 6 clear: (x << 1) brings bit 6 of each byte to bit 7.
            lanes += ((x & ~(x << 1)) & high) >> 7;
        }
        continuation += static_cast<std::size_t>((lanes * 0x0101010101010101u) >> 56);
    }
    for (; i < size; ++i)
        continuation += (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80;
    return size - continuation;
}

// Where the first space or tab is in `size` bytes; `size` when there is
// none. Eight bytes at a time on little-endian machines: a word is shorter
// than that, and the exit is taken without a mispredicted branch per byte.
inline std::size_t firstBlank(const char* bytes, std::size_t size) noexcept
{
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101u;
        constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
        // Bit 7 of each byte that is zero, exactly (no borrow across bytes).
        const auto zeroBytes = [](std::uint64_t y) { return ~(((y & low7) + low7) | y | low7); };
        for (; i + 8 <= size; i += 8) {
            std::uint64_t x;
            std::memcpy(&x, bytes + i, 8);
            const std::uint64_t found = zeroBytes(x ^ (ones * ' ')) | zeroBytes(x ^ (ones * '\t'));
            if (found != 0)
                return i + static_cast<std::size_t>(std::countr_zero(found)) / 8;
        }
    }
    for (; i < size; ++i) {
        if (isBlank(bytes[i]))
            return i;
    }
    return size;
}

} // namespace shaping
