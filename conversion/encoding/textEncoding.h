#pragma once

#include "codePageGuess.h"
#include "utf8.h"

#include <cstddef>
#include <string>
#include <vector>

// How the bytes of a source text are taken.
enum class SourceEncoding {
    automatic,   // valid UTF-8 is UTF-8; UTF-8 with a few stray bytes too; else
                 // the old Western code page it reads best in (codePageGuess.h)
    utf8,        // always UTF-8; invalid UTF-8 is an error
    windows1252, // kept byte for byte
};

// What a source text was judged to be.
enum class TextForm { windows1252, utf8 };

// How a text was judged, for telling the user what was not plain.
struct SourceJudgement {
    TextForm form = TextForm::windows1252;
    // A text read in another code page than Windows-1252, now UTF-8, or
    // Windows-1252 when each of its characters has a byte there.
    CodePage readAs = CodePage::windows1252;
    // UTF-8 but for these bytes, each taken as Windows-1252; the line (from
    // 1) of the first.
    std::size_t strayBytes = 0;
    std::size_t firstStrayLine = 0;
};

// Judges `text` as `encoding` asks. Unless its bytes are kept as they are,
// a text loses a UTF-8 byte-order mark here, and only here, whatever
// follows it. In automatic mode, a text that is UTF-8 but for a few stray
// bytes, or that reads better in another code page, is made UTF-8 here (or
// Windows-1252, when each of its characters has a byte there).
// `offsets` (sorted line starts), when given, follow. Throws InvalidUtf8 in
// utf8 mode for a text that is not UTF-8, which is then left as it was;
// SystemFailure when the system's character conversion cannot be used.
SourceJudgement judgeSourceText(std::string& text, SourceEncoding encoding,
                                std::vector<std::size_t>* offsets = nullptr);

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
