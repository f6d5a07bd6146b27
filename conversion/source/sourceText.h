#pragma once

#include "failure.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Turns the bytes of a source file into the text of the book: lines end in
// exactly one LF, every CR is dropped, and the byte 0x1A ends the text when it
// starts a line or stands at an offset that is a multiple of 128 (DOS texts
// end with it; a file padded to whole 128-byte blocks carries it at a block
// start). A text with CRs and no LF at all, as classic Mac OS writes them,
// has a line end at each CR instead.
// Bytes may arrive in pieces of any size.
class SourceTextScanner {
public:
    explicit SourceTextScanner(std::size_t maxLength) : maxLength_(maxLength) {}

    // Throws TextTooLong as soon as the text would outgrow maxLength, before
    // the bytes that would cross it are copied: the text's room never
    // exceeds maxLength and a final LF.
    void feed(const char* data, std::size_t size);
    bool finished() const noexcept { return endMarkSeen_; }
    std::string take();

    // Room for the whole text, when its size is known beforehand (at most
    // maxLength and a final LF).
    void reserve(std::size_t size);

private:
    void appendWithoutCR(const char* data, std::size_t size);
    void appendKeepingCR(const char* data, std::size_t size);
    // Throws TextTooLong when `more` bytes would not fit, else makes room for
    // them and for `carriageReturns` kept beside them.
    void makeRoom(std::size_t more, std::size_t carriageReturns = 0);
    void growTo(std::size_t capacity);
    // The text at its longest and a final LF.
    std::size_t largestRoom() const noexcept { return maxLength_ < static_cast<std::size_t>(-1) ? maxLength_ + 1 : maxLength_; }

    std::string text_;
    std::size_t maxLength_;
    unsigned long long offset_ = 0;
    bool lineHasBytes_ = false;
    bool endMarkSeen_ = false;
    // Until an LF comes, the CRs stay in the text, as LFs: in a text with no
    // LF at all (classic Mac OS), each is a line end.
    bool lineFeedSeen_ = false;
    std::size_t keptCarriageReturns_ = 0;
};

// A source that is no regular file, where only regular files are read.
class SourceNotRegular : public ConversionError {
public:
    SourceNotRegular()
        : ConversionError("Le fichier source est un tube ou un périphérique : seule la ligne de commande "
                          "(texte-vers-pdb-cli) le lit")
    {
    }
};

inline constexpr char endMark = 0x1A;
inline constexpr std::size_t endMarkBlockSize = 128;

// Reads the source file at `path` (bytes, used unchanged). Throws
// SystemFailure on a file failure (a missing folder on the way is told by
// FileOperation::openFolder) and TextTooLong for a text longer than
// maxLength, without reading much beyond that.
// With mayBlock false (the window, which must never wait for a writer that
// may never come), only a regular file is read: a pipe, a terminal or a
// device is refused (SourceNotRegular), without waiting.
//
// A text in a wide Unicode form (UTF-16, UTF-32) or in a character set the
// user named, whose CR and 0x1A bytes are no line ends nor end marks, is
// turned into UTF-8 by `decoding` as it is read, when `decoding` recognises
// its first bytes, and only then cut into lines.
struct SourceDecoding {
    std::function<bool(std::string_view start)> recognises; // given up to 4 bytes
    // Appends the UTF-8 of `piece` to `utf8`; returns how many of its bytes
    // it took (a character cut short at the piece's end waits for the next,
    // unless the piece is the `last`).
    using Decode = std::function<std::size_t(std::string_view piece, bool last, std::string& text)>;
    Decode decode;
    // A quicker decoding, when there is one, tried first on a regular file:
    // where it throws QuickDecodingFailed, the file is read again from its
    // start with `decode`.
    Decode quickDecode;
};
class QuickDecodingFailed {};
std::string readSourceText(const std::string& path, std::size_t maxLength, bool mayBlock = true,
                           const SourceDecoding* decoding = nullptr);
