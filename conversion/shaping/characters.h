#pragma once

// Character counting and the little tests on bytes that the shaping stage
// shares between its files. Not part of the stage's interface.

#include "codePaths.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace shaping {

inline bool isBlank(char c) noexcept { return c == ' ' || c == '\t'; }

// Characters in `size` bytes: in UTF-8 the bytes that are not continuation
// bytes (10xxxxxx), otherwise every byte. Eight bytes at a time, each byte
// lane adding up its own. The top byte of the lanes times 0x0101010101010101
// is their sum (as in Bit Twiddling Hacks' "Counting bits set, in
// parallel"); 31 words at most go into the lanes, so that the sum fits it.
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

// Characters up to the first space or tab in `size` bytes (or in all of
// them). Eight bytes at a time on little-endian machines: a word is shorter
// than that, so there is no mispredicted branch per byte.
inline std::size_t firstWordLength(const char* bytes, std::size_t size, bool utf8) noexcept
{
    std::size_t i = 0;
    std::size_t continuation = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101u;
        constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
        constexpr std::uint64_t high = 0x8080808080808080u;
        // Bit 7 of each byte that is zero, exactly (no borrow across bytes):
        // "Determine if a word has a zero byte", Sean Eron Anderson, Bit
        // Twiddling Hacks, graphics.stanford.edu/~seander/bithacks.html.
        const auto zeroBytes = [](std::uint64_t y) { return ~(((y & low7) + low7) | y | low7); };
        for (; i + 8 <= size; i += 8) {
            std::uint64_t x;
            std::memcpy(&x, bytes + i, 8);
            const std::uint64_t blanks = zeroBytes(x ^ (ones * ' ')) | zeroBytes(x ^ (ones * '\t'));
            std::uint64_t followers = utf8 ? (x & ~(x << 1)) & high : 0;
            if (blanks != 0) {
                // The bytes before the first blank: below its bit 7.
                followers &= (blanks & (0 - blanks)) - 1;
                continuation += static_cast<std::size_t>(((followers >> 7) * ones) >> 56);
                return i + static_cast<std::size_t>(std::countr_zero(blanks)) / 8 - continuation;
            }
            continuation += static_cast<std::size_t>(((followers >> 7) * ones) >> 56);
        }
    }
    for (; i < size && !isBlank(bytes[i]); ++i)
        continuation += utf8 && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80;
    return i - continuation;
}

struct LineScan {
    std::size_t size;         // up to the LF, or `end`
    std::size_t continuation; // continuation bytes in it
};

#if defined(__SSE2__)
// The sum of the 16 bytes of `counts`.
inline std::size_t byteSum(__m128i counts) noexcept
{
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
}
#endif

// The rest of the line from `at`, a byte at a time.
inline LineScan finishLine(const char* begin, const char* at, const char* end, std::size_t continuation) noexcept
{
    for (; at < end && *at != '\n'; ++at)
        continuation += (static_cast<unsigned char>(*at) & 0xC0) == 0x80;
    return {static_cast<std::size_t>(at - begin), continuation};
}

#if defined(__SSE2__)
// Finds the end of the line at `begin` and counts its UTF-8 continuation
// bytes in the same reading, 16 bytes at a time: a line feed and
// continuation bytes each found by one comparison, the latter added up in
// the bytes of a register (at most 255 blocks before they are summed).
inline LineScan scanLineWithSse2(const char* begin, const char* end) noexcept
{
    const char* at = begin;
    std::size_t continuation = 0;
    // 16 bytes from `beforeMask + 16 - k` keep the first k bytes of a block.
    alignas(16) static constexpr char beforeMask[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i firstLead = _mm_set1_epi8(static_cast<char>(0xC0)); // signed: 0x80-0xBF are below it
    __m128i counts = _mm_setzero_si128();
    unsigned blocks = 0;
    for (; end - at >= 16; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const auto feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lineFeed)));
        const __m128i followers = _mm_cmplt_epi8(block, firstLead); // -1 in each continuation byte
        if (feeds != 0) {
            const auto k = static_cast<unsigned>(std::countr_zero(feeds));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(beforeMask + 16 - k));
            counts = _mm_sub_epi8(counts, _mm_and_si128(followers, before));
            return {static_cast<std::size_t>(at - begin) + k, continuation + byteSum(counts)};
        }
        counts = _mm_sub_epi8(counts, followers);
        if (++blocks == 255) {
            continuation += byteSum(counts);
            counts = _mm_setzero_si128();
            blocks = 0;
        }
    }
    return finishLine(begin, at, end, continuation + byteSum(counts));
}
#endif

// Finds the end of the line at `begin` (its LF, or `end`) and counts its
// UTF-8 continuation bytes.
inline LineScan scanLine(const char* begin, const char* end) noexcept
{
#if defined(__SSE2__)
    // The plain way too, when asked (codePaths.h), so that both can be measured and tested.
    if (!plainCodePaths())
        return scanLineWithSse2(begin, end);
#endif
    return finishLine(begin, begin, end, 0);
}

} // namespace shaping
