#pragma once

#include "failure.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// How the bytes of a source text are taken.
enum class SourceEncoding {
    automatic,   // valid UTF-8 with a byte above 0x7F is converted; anything else is kept as it is
    utf8,        // always converted; invalid UTF-8 is an error
    windows1252, // kept byte for byte
};

// A text said to be UTF-8 that is not. `line` counts from 1 in the text as
// read (line ends are LF there).
class EInvalidUtf8 : public ConversionError {
public:
    EInvalidUtf8(unsigned char byte, std::size_t line);
    unsigned char byte() const noexcept { return byte_; }
    std::size_t line() const noexcept { return line_; }

private:
    unsigned char byte_;
    std::size_t line_;
};

// What a look at a text found before it is converted: whether it is
// well-formed UTF-8 and, when it is, where the first code point that NFC may
// change starts (the text's size when there is none).
struct Utf8Look {
    // The size of the text looked at: a conversion given the look of
    // another text looks again.
    std::size_t textSize = 0;
    bool wellFormed = false;
    std::size_t firstNotInert = 0;
};

// Looks at a text for the conversions below while it is still being read,
// on the worker pool, a block at a time: once the last bytes are in, most
// of the look is done. A text too short to gain from it is
// looked at by finish() alone.
class EarlyUtf8Look {
public:
    EarlyUtf8Look();
    ~EarlyUtf8Look();
    EarlyUtf8Look(const EarlyUtf8Look&) = delete;
    EarlyUtf8Look& operator=(const EarlyUtf8Look&) = delete;

    // The text read so far, which starts with what earlier calls were
    // given. Its bytes must stay where they are, unchanged, until pause().
    void textSoFar(std::string_view text);
    // Waits for the blocks under way: once it returns, nothing reads the
    // text any more, until textSoFar() is called again.
    void pause() noexcept;
    // The look at the whole `text`, which starts with what textSoFar() was
    // given: what is left is looked at now.
    Utf8Look finish(std::string_view text);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Turns `text` into the handheld's Windows-1252, in place. A UTF-8 text is
// first composed to Unicode NFC (a letter then its combining accent becomes
// one letter). A character that Windows-1252 lacks is transliterated as
// glibc's iconv does in the C.UTF-8 locale, whatever the locale of the
// process ("?" when nothing fits); Ž and ž, which a Palm shows as other
// signs, become Z and z. A UTF-8 byte-order mark at the start is dropped. In
// automatic mode, a text that is not valid UTF-8, or is pure ASCII, comes back
// unchanged. Returns how many characters had no byte of their own. Throws
// EInvalidUtf8 in utf8 mode (the text is then left as it was) and
// SystemFailure when the system's character conversion cannot be used.
//
// `offsets`, when given, are sorted byte offsets of line starts in `text`;
// each is moved to the same point in the converted text. `look`, when
// given, is what EarlyUtf8Look::finish() found in this very text: it is not
// looked at again.
std::size_t toHandheldText(std::string& text, SourceEncoding encoding, std::vector<std::size_t>* offsets = nullptr,
                           const Utf8Look* look = nullptr);

// Turns `text` into the UTF-8 that today's readers show, in place. A UTF-8
// source (automatic mode: valid UTF-8; utf8 mode: throws EInvalidUtf8 when
// not) is kept, composed to NFC, its byte-order mark dropped; nothing is
// transliterated and 0 is returned. Any other text is Windows-1252, converted
// to UTF-8: the five bytes that Windows-1252 leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) become U+FFFD, and how many there were is returned. Pure
// ASCII is kept as it is. `offsets` and `look` as for toHandheldText.
std::size_t toReaderUtf8Text(std::string& text, SourceEncoding encoding, std::vector<std::size_t>* offsets = nullptr,
                             const Utf8Look* look = nullptr);

// Whether `text` would be taken as UTF-8 by the conversions above: never
// with SourceEncoding::windows1252; when it is valid UTF-8 otherwise (pure
// ASCII included). In utf8 mode a text that is not valid UTF-8 throws
// EInvalidUtf8, as the conversions would.
bool isTakenAsUtf8(const std::string& text, SourceEncoding encoding);

// The UTF-8 form of the handheld's bytes, for reading books back. The five
// bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// become U+0081 and so on, so that nothing is lost.
std::string handheldToUtf8(std::string_view windows1252);
// The same, appended to `utf8`.
void appendHandheldAsUtf8(std::string_view windows1252, std::string& utf8);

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
    unsigned char pending_[4] {};
    std::size_t pendingSize_ = 0;
};

// Writes a text that comes in pieces, in order, as UTF-8: each ill-formed
// sequence becomes U+FFFD, as the Unicode standard recommends (one for each
// maximal subpart); a character cut between two pieces is completed by the
// next one.
class Utf8Repair {
public:
    void append(std::string_view piece, std::string& utf8);
    // Ends the text: a character still cut becomes U+FFFD.
    void finish(std::string& utf8);

private:
    unsigned char pending_[4] {};
    std::size_t pendingSize_ = 0;
};

// For tests: a UTF-8 text of at least `bytes` (8 MiB unless told) is
// converted to Windows-1252 on every core of the worker pool, in stretches
// of whole lines. Process-wide.
void convertInStretchesFrom(std::size_t bytes) noexcept;

// For tests and benchmarks: with true, UTF-8 is checked by simdjson's plain
// kernel, as TEXTE_VERS_PDB_PLAIN=1 asks; with false, by the best kernel for
// this processor. Process-wide.
void usePlainUtf8Check(bool plain);
