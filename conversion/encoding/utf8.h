#pragma once

#include "failure.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// UTF-8 as RFC 3629 defines it (no overlong form, no surrogate, nothing
// above U+10FFFF): the one decoder and encoder every conversion uses.

enum class Utf8Sequence { wellFormed, illFormed, cut };

struct Utf8Step {
    std::size_t length;   // of the character; of the maximal subpart when ill-formed; of what is there when cut
    char32_t codePoint;   // when well-formed
    Utf8Sequence kind;
};

// The character at `p` (`left` bytes there, at least one). An ill-formed
// sequence is as long as its maximal subpart, which one U+FFFD stands for
// (The Unicode Standard, 3.9, "U+FFFD Substitution of Maximal Subparts");
// one that is well-formed so far but that the end cuts is `cut`.
inline Utf8Step decodeUtf8(const unsigned char* p, std::size_t left) noexcept
{
    const unsigned lead = p[0];
    if (lead < 0x80)
        return {1, lead, Utf8Sequence::wellFormed};
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    char32_t codePoint = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
        codePoint = lead & 0x07;
    } else {
        return {1, 0, Utf8Sequence::illFormed};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (k == left)
            return {k, 0, Utf8Sequence::cut};
        const unsigned byte = p[k];
        if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF))
            return {k, 0, Utf8Sequence::illFormed};
        codePoint = codePoint << 6 | (byte & 0x3F);
    }
    return {length, codePoint, Utf8Sequence::wellFormed};
}

// Writes `codePoint` at `out` (room for four bytes); returns its length.
inline std::size_t encodeUtf8(char32_t codePoint, char* out) noexcept
{
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 4;
}

inline constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD"; // U+FFFD

// Where the character that holds `at` starts: `at` itself unless it is a
// continuation byte, else up to three bytes before. A cut there cuts no
// character of well-formed UTF-8.
inline std::size_t utf8CharacterStart(std::string_view text, std::size_t at) noexcept
{
    for (int back = 0; back < 3 && at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
         ++back)
        --at;
    return at;
}

inline constexpr std::uint64_t highBits = 0x8080808080808080ULL;

// How many bytes below 0x80 start [p, p + size).
inline std::size_t asciiRun(const unsigned char* p, std::size_t size) noexcept
{
    std::size_t at = 0;
    for (std::uint64_t word; at + sizeof word <= size; at += sizeof word) {
        std::memcpy(&word, p + at, sizeof word);
        if ((word & highBits) != 0)
            break;
    }
    while (at < size && p[at] < 0x80)
        ++at;
    return at;
}

// Copies the eight bytes at `from` to `to` as one word and says how many of
// them, from the first, are ASCII: a run of ASCII moves a word at a time,
// and the bytes after it are written over by what comes next. Only where
// the first byte is the word's lowest (little-endian).
inline std::size_t copyAsciiWord(const unsigned char* from, void* to, std::uint64_t& word) noexcept
{
    std::memcpy(&word, from, sizeof word);
    std::memcpy(to, &word, sizeof word);
    const std::uint64_t high = word & highBits;
    return high == 0 ? sizeof word : static_cast<std::size_t>(std::countr_zero(high)) / 8;
}

// A text said to be UTF-8 that is not. `line` counts from 1 in the text as
// read (line ends are LF there).
class InvalidUtf8 : public ConversionError {
public:
    InvalidUtf8(unsigned char byte, std::size_t line);
    unsigned char byte() const noexcept { return byte_; }
    std::size_t line() const noexcept { return line_; }

private:
    unsigned char byte_;
    std::size_t line_;
};

// Throws InvalidUtf8 for the first byte of `text` from `from` on (a
// character start) that is no part of well-formed UTF-8; returns when there
// is none.
void refuseInvalidUtf8(std::string_view text, std::size_t from = 0);

// Whether a text that comes in pieces, in order, is UTF-8; a character may
// be cut anywhere between two pieces.
class Utf8Stream {
public:
    void feed(std::string_view piece);
    // No fault so far (a character cut at the end of the last piece is none yet).
    bool valid() const { return valid_; }
    // A byte above 0x7F so far.
    bool sawNonAscii() const { return sawNonAscii_; }
    // Whether the whole text was UTF-8: valid, with no character left cut.
    bool finish();

private:
    bool valid_ = true;
    bool sawNonAscii_ = false;
    std::string pending_; // a character cut at the end of the last piece
};

// Writes a text that comes in pieces, in order, as UTF-8: each ill-formed
// sequence becomes U+FFFD, one for each maximal subpart; a character cut
// between two pieces is completed by the next one.
class Utf8Repair {
public:
    void append(std::string_view piece, std::string& utf8);
    // Ends the text: a character still cut becomes U+FFFD.
    void finish(std::string& utf8);

private:
    std::string pending_;
};
