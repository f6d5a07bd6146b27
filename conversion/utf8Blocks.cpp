#include "conversion/utf8Blocks.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace utf8Blocks {

#if defined(__x86_64__)

namespace {

#define UTF8_BLOCKS_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

UTF8_BLOCKS_TARGET inline __m512i splat(unsigned byte)
{
    return _mm512_set1_epi8(static_cast<char>(byte));
}

UTF8_BLOCKS_TARGET inline __mmask64 equal(__m512i bytes, unsigned byte)
{
    return _mm512_cmpeq_epi8_mask(bytes, splat(byte));
}

UTF8_BLOCKS_TARGET inline __mmask64 within(__m512i bytes, unsigned low, unsigned high)
{
    return _mm512_cmpge_epu8_mask(bytes, splat(low)) & _mm512_cmple_epu8_mask(bytes, splat(high));
}

UTF8_BLOCKS_TARGET inline __m512i page(const std::array<std::uint8_t, 64>& table)
{
    return _mm512_loadu_si512(table.data());
}

// Each lane's byte, taken from `back` lanes earlier; the first lanes take
// theirs from the end of `before`.
UTF8_BLOCKS_TARGET inline __m512i shiftedBy(__m512i before, __m512i bytes, unsigned back)
{
    alignas(64) static const auto indices = [] {
        std::array<std::array<std::uint8_t, 64>, 3> made {};
        for (unsigned shift = 1; shift <= 3; ++shift)
            for (unsigned lane = 0; lane < 64; ++lane)
                made[shift - 1][lane] = static_cast<std::uint8_t>(lane + 64 - shift); // bit 6 picks `bytes`
        return made;
    }();
    return _mm512_permutex2var_epi8(before, _mm512_load_si512(indices[back - 1].data()), bytes);
}

UTF8_BLOCKS_TARGET inline __m512i nibbleTable(const std::array<std::uint8_t, 16>& table)
{
    return _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
}

// The faults of UTF-8, one bit each, looked up from the high and low halves
// of a byte and the high half of the next: the pair is wrong when the three
// lookups share a bit. Two continuation bytes in a row are right only as the
// second and third, or third and fourth, of a character, which the lead two
// or three bytes back tells.
constexpr std::uint8_t tooShort = 1 << 0;     // lead, then no continuation
constexpr std::uint8_t tooLong = 1 << 1;      // continuation after ASCII
constexpr std::uint8_t overlong3 = 1 << 2;    // E0 80..9F
constexpr std::uint8_t tooLarge = 1 << 3;     // F4 90.., F5..
constexpr std::uint8_t surrogate = 1 << 4;    // ED A0..BF
constexpr std::uint8_t overlong2 = 1 << 5;    // C0, C1
constexpr std::uint8_t tooLarge1000 = 1 << 6; // F5.. 80..8F
constexpr std::uint8_t overlong4 = 1 << 6;    // F0 80..8F
constexpr std::uint8_t twoContinuations = 1 << 7;
constexpr std::uint8_t carry = tooShort | tooLong | twoContinuations;

constexpr std::array<std::uint8_t, 16> firstByteHigh = {
    tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, // ASCII
    twoContinuations, twoContinuations, twoContinuations, twoContinuations, // continuation
    tooShort | overlong2,                                                   // C0..CF
    tooShort,                                                               // D0..DF
    tooShort | overlong3 | surrogate,                                       // E0..EF
    tooShort | tooLarge | tooLarge1000 | overlong4,                         // F0..FF
};
constexpr std::array<std::uint8_t, 16> firstByteLow = {
    carry | overlong3 | overlong2 | overlong4,
    carry | overlong2,
    carry,
    carry,
    carry | tooLarge,
    carry | tooLarge | tooLarge1000,
    carry | tooLarge | tooLarge1000,
    carry | tooLarge | tooLarge1000,
    carry | tooLarge | tooLarge1000,
    carry | tooLarge | tooLarge1000,
    carry | tooLarge | tooLarge1000,
    carry | tooLarge | tooLarge1000,
    carry | tooLarge | tooLarge1000,
    carry | tooLarge | tooLarge1000 | surrogate,
    carry | tooLarge | tooLarge1000,
    carry | tooLarge | tooLarge1000,
};
constexpr std::array<std::uint8_t, 16> secondByteHigh = {
    tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort,
    tooLong | overlong2 | twoContinuations | overlong3 | tooLarge1000 | overlong4, // 80..8F
    tooLong | overlong2 | twoContinuations | overlong3 | tooLarge,                 // 90..9F
    tooLong | overlong2 | twoContinuations | surrogate | tooLarge,                 // A0..AF
    tooLong | overlong2 | twoContinuations | surrogate | tooLarge,                 // B0..BF
    tooShort, tooShort, tooShort, tooShort,
};

struct Checker {
    __m512i firstHigh;
    __m512i firstLow;
    __m512i secondHigh;

    UTF8_BLOCKS_TARGET Checker()
        : firstHigh(nibbleTable(firstByteHigh)), firstLow(nibbleTable(firstByteLow)),
          secondHigh(nibbleTable(secondByteHigh))
    {
    }

    // Whether `bytes`, after `before`, break a rule.
    UTF8_BLOCKS_TARGET bool faulty(__m512i before, __m512i bytes) const
    {
        const __m512i lowNibble = splat(0x0F);
        const __m512i previous = shiftedBy(before, bytes, 1);
        const __m512i pairFaults = _mm512_and_si512(
            _mm512_and_si512(
                _mm512_shuffle_epi8(firstHigh, _mm512_and_si512(_mm512_srli_epi16(previous, 4), lowNibble)),
                _mm512_shuffle_epi8(firstLow, _mm512_and_si512(previous, lowNibble))),
            _mm512_shuffle_epi8(secondHigh, _mm512_and_si512(_mm512_srli_epi16(bytes, 4), lowNibble)));
        // Bit 7 where a lead two or three bytes back asks for a continuation.
        const __m512i thirdOrFourth =
            _mm512_or_si512(_mm512_subs_epu8(shiftedBy(before, bytes, 2), splat(0xE0 - 0x80)),
                            _mm512_subs_epu8(shiftedBy(before, bytes, 3), splat(0xF0 - 0x80)));
        const __m512i faults = _mm512_xor_si512(_mm512_and_si512(thirdOrFourth, splat(0x80)), pairFaults);
        return _mm512_test_epi8_mask(faults, faults) != 0;
    }
};

// A character boundary at or before `at`, where a block's fault may have
// begun, with nothing but checked characters before it: the last lead byte
// of the three bytes before `at`, whose character may be the one cut short.
std::size_t restartBefore(const unsigned char* text, std::size_t at)
{
    for (std::size_t back = 1; back <= 3 && back <= at; ++back)
        if (text[at - back] >= 0xC0)
            return at - back;
    return at;
}

} // namespace

UTF8_BLOCKS_TARGET std::size_t wellFormedPrefix(const unsigned char* text, std::size_t size)
{
    const Checker checker;
    __m512i before = _mm512_setzero_si512();
    std::size_t at = 0;
    for (; size - at >= 64; at += 64) {
        const __m512i bytes = _mm512_loadu_si512(text + at);
        // ASCII after a block that ends in ASCII has nothing to check.
        if ((_mm512_movepi8_mask(bytes) | (_mm512_movepi8_mask(before) >> 61)) != 0 &&
            checker.faulty(before, bytes))
            return restartBefore(text, at);
        before = bytes;
    }
    // The last bytes, then NULs: a character cut by the end is then too short.
    alignas(64) std::array<unsigned char, 64> last {};
    std::memcpy(last.data(), text + at, size - at);
    const __m512i bytes = _mm512_load_si512(last.data());
    if (checker.faulty(before, bytes))
        return restartBefore(text, at);
    if (checker.faulty(bytes, _mm512_setzero_si512()))
        return restartBefore(text, size);
    return size;
}

UTF8_BLOCKS_TARGET Step convertBlocks(const unsigned char* in, std::size_t size, unsigned char* out,
                                      const Pages& pages)
{
    const __m512i byteU0080 = page(pages.u0080.byte), replacedU0080 = page(pages.u0080.replaced);
    const __m512i byteU00C0 = page(pages.u00C0.byte), replacedU00C0 = page(pages.u00C0.replaced);
    const __m512i byteU0140 = page(pages.u0140.byte), replacedU0140 = page(pages.u0140.replaced);
    const __m512i byteU2000 = page(pages.u2000.byte), replacedU2000 = page(pages.u2000.replaced);
    const __m512i byteU2080 = page(pages.u2080.byte), replacedU2080 = page(pages.u2080.replaced);
    const __m512i byteU2100 = page(pages.u2100.byte), replacedU2100 = page(pages.u2100.replaced);
    const __m512i none = _mm512_setzero_si512();
    Step done {0, 0, 0};
    while (size - done.read >= 64) {
        const unsigned char* const block = in + done.read;
        const __m512i bytes = _mm512_loadu_si512(block);
        if (_mm512_movepi8_mask(bytes) == 0) {
            // out lies at or before in: the store covers nothing not yet read.
            _mm512_storeu_si512(out + done.written, bytes);
            done.read += 64;
            done.written += 64;
            continue;
        }
        // A character of two or three bytes cut by the block's end starts
        // the next block (four-byte ones are left over below). Found from
        // the bytes themselves, so that the next load need not wait for the
        // rest of this block's work.
        const unsigned end = block[63] >= 0xC0 ? 63 : block[62] >= 0xE0 ? 62 : 64;

        // Blocks start on a character, and the text is well-formed: each
        // character's last byte, with the one or two before it, names its
        // page and its place in it.
        const __mmask64 lead2 = within(bytes, 0xC0, 0xDF);
        const __mmask64 lead3 = within(bytes, 0xE0, 0xEF);
        const __mmask64 lead4 = within(bytes, 0xF0, 0xFF);
        const __m512i previous = shiftedBy(none, bytes, 1);
        const __m512i beforePrevious = shiftedBy(none, bytes, 2);
        const __mmask64 last2 = lead2 << 1;
        const __mmask64 last3 = lead3 << 2;
        const __mmask64 in0080 = last2 & equal(previous, 0xC2);
        const __mmask64 in00C0 = last2 & equal(previous, 0xC3);
        const __mmask64 in0140 = last2 & equal(previous, 0xC5);
        const __mmask64 afterE2 = last3 & equal(beforePrevious, 0xE2);
        const __mmask64 in2000 = afterE2 & equal(previous, 0x80);
        const __mmask64 in2080 = afterE2 & equal(previous, 0x82);
        const __mmask64 in2100 = afterE2 & equal(previous, 0x84);
        // Two pages per lookup: bit 6 of the index picks the second.
        const __m512i place = _mm512_and_si512(bytes, splat(0x3F));
        const __m512i second = splat(0x40);
        const __m512i placeA = _mm512_mask_add_epi8(place, in00C0, place, second);
        const __m512i placeB = _mm512_mask_add_epi8(place, in2000, place, second);
        const __m512i placeC = _mm512_mask_add_epi8(place, in2100, place, second);
        const __mmask64 pairA = in0080 | in00C0;
        const __mmask64 pairB = in0140 | in2000;
        const __mmask64 pairC = in2080 | in2100;
        __m512i converted = _mm512_mask_mov_epi8(bytes, pairA, _mm512_permutex2var_epi8(byteU0080, placeA, byteU00C0));
        converted = _mm512_mask_mov_epi8(converted, pairB, _mm512_permutex2var_epi8(byteU0140, placeB, byteU2000));
        converted = _mm512_mask_mov_epi8(converted, pairC, _mm512_permutex2var_epi8(byteU2080, placeC, byteU2100));
        __m512i replaced = _mm512_maskz_mov_epi8(pairA, _mm512_permutex2var_epi8(replacedU0080, placeA, replacedU00C0));
        replaced = _mm512_mask_mov_epi8(replaced, pairB, _mm512_permutex2var_epi8(replacedU0140, placeB, replacedU2000));
        replaced = _mm512_mask_mov_epi8(replaced, pairC, _mm512_permutex2var_epi8(replacedU2080, placeC, replacedU2100));
        const __mmask64 found = (pairA | pairB | pairC) & _mm512_test_epi8_mask(converted, converted);
        const __mmask64 notFound = (last2 | last3) & ~found;
        const __mmask64 leftOver = ((notFound & last2) >> 1) | ((notFound & last3) >> 2) | lead4;

        unsigned stop = end;
        const bool leave = _bzhi_u64(leftOver, end) != 0;
        if (leave)
            stop = static_cast<unsigned>(std::countr_zero(static_cast<std::uint64_t>(leftOver)));
        // One byte out for each character: its last lane.
        const __mmask64 kept = _bzhi_u64(~(lead2 | lead3 | (lead3 << 1)), stop);
        const auto keptCount = static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(kept)));
        _mm512_mask_storeu_epi8(out + done.written, _bzhi_u64(~0ULL, keptCount),
                                _mm512_maskz_compress_epi8(kept, converted));
        done.read += stop;
        done.written += keptCount;
        done.replaced += static_cast<std::size_t>(
            std::popcount(static_cast<std::uint64_t>(_mm512_mask_test_epi8_mask(kept, replaced, replaced))));
        if (leave)
            break;
    }
    return done;
}

#else

std::size_t wellFormedPrefix(const unsigned char*, std::size_t)
{
    return 0;
}

Step convertBlocks(const unsigned char*, std::size_t, unsigned char*, const Pages&)
{
    return {0, 0, 0};
}

#endif

} // namespace utf8Blocks
