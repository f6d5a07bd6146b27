#pragma once

#include "utf8.h"

#include <cstddef>
#include <string>
#include <vector>

// How the bytes of a source text are taken.
enum class SourceEncoding {
    automatic,   // valid UTF-8 is UTF-8; anything else is Windows-1252
    utf8,        // always UTF-8; invalid UTF-8 is an error
    windows1252, // kept byte for byte
};

// What a source text was judged to be.
enum class TextForm { windows1252, utf8 };

// Judges `text` as `encoding` asks. Unless its bytes are kept as they are,
// a text loses a UTF-8 byte-order mark here, and only here, whatever
// follows it; `offsets` (sorted line starts), when given, follow. Throws
// InvalidUtf8 in utf8 mode for a text that is not UTF-8, which is then left
// as it was.
TextForm judgeSourceText(std::string& text, SourceEncoding encoding, std::vector<std::size_t>* offsets = nullptr);

// Turns a judged text into the handheld's Windows-1252, in place. A UTF-8
// text is first composed to Unicode NFC, then converted (windows1252.h says
// how); a Windows-1252 one stays as it is. Returns how many characters had
// no byte of their own. `offsets` (sorted byte offsets of line starts) are
// moved to the same points in the converted text. Throws SystemFailure when
// the system's character conversion cannot be used.
std::size_t convertToHandheld(std::string& text, TextForm form, std::vector<std::size_t>* offsets = nullptr);

// Turns a judged text into the UTF-8 that today's readers show, in place: a
// UTF-8 text is composed to NFC and nothing is transliterated (0 is
// returned); a Windows-1252 one is converted, and the count of its undefined
// bytes (become U+FFFD) returned. `offsets` as above.
std::size_t convertToReaderUtf8(std::string& text, TextForm form, std::vector<std::size_t>* offsets = nullptr);

// Both steps at once: judged, then converted.
std::size_t toHandheldText(std::string& text, SourceEncoding encoding, std::vector<std::size_t>* offsets = nullptr);
std::size_t toReaderUtf8Text(std::string& text, SourceEncoding encoding, std::vector<std::size_t>* offsets = nullptr);
