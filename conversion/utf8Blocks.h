#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// UTF-8 checked and turned into Windows-1252 64 bytes at a time, with the
// AVX-512 byte instructions where the processor has them. French, like most
// European text, is ASCII with a character of two or three bytes every few
// words, nearly all of them from a handful of 64-character pages: those are
// looked up in registers, and anything else is left to the general
// conversion, one character at a time.
namespace utf8Blocks {

// The functions below run only where processorHasVectorInstructions()
// (conversion/vectorInstructions.h).

// How far from `text` the UTF-8 is known to be well-formed (RFC 3629), on a
// character boundary: `size` when all of it is. Otherwise the first fault
// lies a little after that point (within 67 bytes).
std::size_t wellFormedPrefix(const unsigned char* text, std::size_t size);

// The handheld's byte for each code point of the pages that blocks know:
// U+0080 to U+00FF, U+0140 to U+017F (Œ œ Š š Ÿ Ž ž), U+2000 to U+203F
// (dashes, quotes, …, narrow spaces), U+2080 to U+20BF (€) and U+2100 to
// U+213F (™). `replaced` marks (0xFF) the characters whose byte is a
// transliteration; `byte` is 0 for those left to the general conversion.
struct Page {
    std::array<std::uint8_t, 64> byte;
    std::array<std::uint8_t, 64> replaced;
};
struct Pages {
    Page u0080, u00C0, u0140, u2000, u2080, u2100;
};

struct Step {
    std::size_t read;
    std::size_t written;
    std::size_t replaced;
};

// Converts well-formed UTF-8 from `in` on, 64 bytes at a time while at least
// 64 of the `size` bytes are left, and stops at the first character found in
// no page. Writes exactly `written` bytes at `out`, which may be `in` itself
// or lie before it; the character at in + read is left to the general
// conversion, as are the last bytes (fewer than 64).
Step convertBlocks(const unsigned char* in, std::size_t size, unsigned char* out, const Pages& pages);

} // namespace utf8Blocks
