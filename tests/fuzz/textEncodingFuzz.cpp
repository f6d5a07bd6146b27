// libFuzzer harness for the reading of untrusted texts as UTF-8. It checks
// that the modes agree with one another (automatic converts exactly what
// utf8 accepts; of what utf8 refuses, it gives back unchanged what it keeps
// as Windows-1252, reads the stray bytes of nearly-UTF-8 as iconv reads
// them one at a time in Windows-1252, and reads a guessed code page as
// iconv does; valid UTF-8 is never guessed as anything else), that glibc's
// iconv refuses the same texts at the same byte, and that a converted text
// is what iconv makes of the whole text at once, composed to NFC by utf8proc
// in one go. The text for UTF-8 readers is checked likewise, and the text
// read in pieces (cut where the input says) must give what the whole gives.
// Both of simdjson's UTF-8 checks run on every input.
#include "codePaths.h"
#include "textEncoding.h"
#include "wideText.h"
#include "windows1252.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iconv.h>
#include <locale.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Runs `converter` over the whole of `text` into `out`; returns where it
// stopped on a fault, npos when it did not.
std::size_t runIconv(iconv_t converter, const std::string& text, std::string& out)
{
    out.assign(text.size() * 8 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* at = out.data();
    std::size_t outLeft = out.size();
    ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
    const bool done = ::iconv(converter, &in, &inLeft, &at, &outLeft) != static_cast<std::size_t>(-1);
    out.resize(out.size() - outLeft);
    return done ? std::string::npos : static_cast<std::size_t>(in - text.data());
}

std::string throughIconv(const std::string& utf8)
{
    static const locale_t cUtf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t {});
    const locale_t previous = ::uselocale(cUtf8);
    static const iconv_t converter = ::iconv_open("WINDOWS-1252//TRANSLIT", "UTF-8");
    std::string out;
    if (runIconv(converter, utf8, out) != std::string::npos)
        std::abort();
    ::uselocale(previous);
    return out;
}

// Where glibc's decoder stops in a text that is not UTF-8; npos when it is.
std::size_t iconvFault(const std::string& text)
{
    static const iconv_t decoder = ::iconv_open("UTF-32LE", "UTF-8");
    std::string out;
    return runIconv(decoder, text, out);
}

// The NFC form of well-formed UTF-8, normalised whole in its stream-safe
// form (UAX #15: a U+034F before the non-starter that would make more than
// 30 in a row), the U+034F then taken out again: what the program makes of
// long runs of combining marks, which it composes a piece at a time.
std::string wholeNfc(const std::string& utf8)
{
    constexpr std::string_view joiner = "\xCD\x8F"; // U+034F
    std::string safe;
    std::size_t run = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        utf8proc_int32_t codePoint = 0;
        const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()) + at,
                                             static_cast<utf8proc_ssize_t>(utf8.size() - at), &codePoint);
        if (length <= 0)
            std::abort();
        if (utf8proc_get_property(codePoint)->combining_class == 0) {
            run = 0;
        } else if (++run > 30) {
            safe += joiner;
            run = 1;
        }
        safe.append(utf8, at, static_cast<std::size_t>(length));
        at += static_cast<std::size_t>(length);
    }
    utf8proc_uint8_t* normal = nullptr;
    const auto size = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(safe.data()),
                                   static_cast<utf8proc_ssize_t>(safe.size()), &normal,
                                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (size < 0)
        std::abort();
    std::string out;
    const std::string_view composed(reinterpret_cast<const char*>(normal), static_cast<std::size_t>(size));
    for (std::size_t at = 0; at < composed.size();) {
        const std::size_t found = composed.find(joiner, at);
        out.append(composed.substr(at, found - at));
        if (found == std::string_view::npos)
            break;
        at = found + joiner.size();
    }
    std::free(normal);
    return out;
}

// The text as UTF-8 with each byte glibc's UTF-8 decoder stops at taken
// alone as Windows-1252 (U+FFFD for its undefined bytes); how many there were.
std::pair<std::string, std::size_t> strayBytesAsWindows1252(const std::string& text)
{
    static const iconv_t windows1252 = ::iconv_open("UTF-8", "WINDOWS-1252");
    std::string repaired;
    std::size_t stray = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t fault = iconvFault(text.substr(at));
        repaired += text.substr(at, fault);
        if (fault == std::string::npos)
            break;
        std::string one;
        if (runIconv(windows1252, text.substr(at + fault, 1), one) != std::string::npos)
            one = "\xEF\xBF\xBD";
        repaired += one;
        ++stray;
        at += fault + 1;
    }
    return {repaired, stray};
}

std::string inCodePage(const std::string& text, CodePage page)
{
    const char* name = page == CodePage::iso8859_15 ? "ISO-8859-15" : page == CodePage::macRoman ? "MACINTOSH" : "CP850";
    const iconv_t decoder = ::iconv_open("UTF-8", name);
    std::string utf8;
    if (runIconv(decoder, text, utf8) != std::string::npos)
        std::abort();
    ::iconv_close(decoder);
    return utf8;
}

// A Palm shows 0x8E and 0x9E as other signs.
std::string withoutCaronZ(std::string windows1252)
{
    for (char& byte : windows1252)
        if (byte == '\x8E' || byte == '\x9E')
            byte = byte == '\x8E' ? 'Z' : 'z';
    return windows1252;
}

void check(const std::string& source);

// The text given to `decode` in pieces whose lengths its own bytes say,
// the bytes it leaves kept for the next piece, as a file's reader does.
template <class Decode>
std::string decodedInPieces(const std::string& source, Decode decode)
{
    std::string text;
    std::string held;
    for (std::size_t at = 0, k = 0; at < source.size(); ++k) {
        const std::size_t length = 1 + static_cast<unsigned char>(source[k % source.size()]) % 7;
        held += source.substr(at, length);
        at += length;
        held.erase(0, decode(held, false, text));
    }
    decode(held, true, text);
    return text;
}

std::string decodedInPieces(const std::string& source, CharacterSetDecoder& decoder)
{
    return decodedInPieces(source, [&](std::string_view piece, bool last, std::string& text) {
        return decoder.decode(piece, last, text);
    });
}
void checkReaderText(const std::string& source, bool utf8);
void checkPieces(const std::string& source, bool utf8);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string source(reinterpret_cast<const char*>(data), size);
    usePlainCodePaths(true);
    check(source);
    usePlainCodePaths(false);
    check(source);

    // A text in a wide form, told by its mark, or in a character set the
    // user names, always becomes valid UTF-8.
    // Read in pieces, as a file is, it decodes as it does whole.
    if (const auto form = wideFormOf(source)) {
        const std::string whole = wideToUtf8(source, *form);
        Utf8Stream decoded;
        decoded.feed(whole);
        CharacterSetDecoder decoder(*form);
        if (!decoded.finish() || decodedInPieces(source, decoder) != whole)
            std::abort();
        // Read straight into Windows-1252, when it can be: the handheld's
        // text of the UTF-8, with nothing transliterated.
        CharacterSetDecoder straight(*form);
        std::string windows1252;
        bool readStraight = true;
        try {
            windows1252 = decodedInPieces(source, [&](std::string_view piece, bool last, std::string& text) {
                return straight.decodeToWindows1252(piece, last, text);
            });
        } catch (const NotWindows1252&) {
            readStraight = false;
        }
        std::string handheld = whole;
        if (readStraight && (toHandheldText(handheld, SourceEncoding::utf8) != 0 || handheld != windows1252))
            std::abort();
    }
    for (const char* named : {"macintosh", "cp850", "iso-8859-15", "utf-16", "utf-32"}) {
        const std::string whole = characterSetToUtf8(source, named);
        Utf8Stream decoded;
        decoded.feed(whole);
        CharacterSetDecoder decoder {std::string(named)};
        if (!decoded.finish() || decodedInPieces(source, decoder) != whole)
            std::abort();
    }

    // Line starts followed through the conversion change nothing of it, and
    // stay in order within it.
    std::vector<std::size_t> lineStarts {0};
    for (std::size_t at = 0; at < source.size(); ++at)
        if (source[at] == '\n')
            lineStarts.push_back(at + 1);
    std::string followed = source;
    std::string alone = source;
    const std::size_t followedReplaced = toHandheldText(followed, SourceEncoding::automatic, &lineStarts);
    const std::size_t aloneReplaced = toHandheldText(alone, SourceEncoding::automatic);
    if (followed != alone || followedReplaced != aloneReplaced || !std::is_sorted(lineStarts.begin(), lineStarts.end()) || lineStarts.back() > followed.size())
        std::abort();
    return 0;
}

namespace {

void check(const std::string& source)
{
    std::string automatic = source;
    const std::size_t replaced = toHandheldText(automatic, SourceEncoding::automatic);

    std::string strict = source;
    bool refused = false;
    std::size_t strictReplaced = 0;
    try {
        strictReplaced = toHandheldText(strict, SourceEncoding::utf8);
    } catch (const InvalidUtf8& error) {
        refused = true;
        const std::size_t fault = iconvFault(source);
        if (fault == std::string::npos || static_cast<unsigned char>(source[fault]) != error.byte() ||
            static_cast<std::size_t>(std::count(source.begin(), source.begin() + static_cast<long>(fault), '\n')) + 1 !=
                error.line())
            std::abort();
    }
    if (!refused && iconvFault(source) != std::string::npos)
        std::abort();
    // A UTF-8 mark goes whatever follows it.
    const std::string unmarked = source.starts_with("\xEF\xBB\xBF") ? source.substr(3) : source;
    std::string judged = source;
    const SourceJudgement judgement = judgeSourceText(judged, SourceEncoding::automatic);
    if (!refused && (judgement.readAs != CodePage::windows1252 || judgement.strayBytes != 0))
        std::abort();
    const bool readOtherwise = judgement.form == TextForm::utf8 || judgement.readAs != CodePage::windows1252;
    if (refused && readOtherwise) {
        // Nearly UTF-8, or a code page read otherwise (as UTF-8, or re-coded
        // to Windows-1252): what iconv makes of it, and the same book.
        std::string expectedUtf8;
        if (judgement.strayBytes != 0) {
            const auto [repaired, stray] = strayBytesAsWindows1252(unmarked);
            if (stray != judgement.strayBytes || judgement.readAs != CodePage::windows1252 ||
                judgement.firstStrayLine == 0)
                std::abort();
            expectedUtf8 = repaired;
        } else {
            if (judgement.readAs == CodePage::windows1252)
                std::abort();
            expectedUtf8 = inCodePage(unmarked, judgement.readAs);
        }
        const std::string asRead = judgement.form == TextForm::utf8 ? judged : handheldToUtf8(judged);
        if (asRead != expectedUtf8 || automatic != withoutCaronZ(throughIconv(wholeNfc(expectedUtf8))) ||
            strict != source)
            std::abort();
    } else if (refused ? strict != source || automatic != unmarked || replaced != 0
                       : strict != automatic || strictReplaced != replaced) {
        std::abort();
    }

    if (!refused) {
        const bool byteOrderMark = source.starts_with("\xEF\xBB\xBF");
        if (automatic != withoutCaronZ(throughIconv(wholeNfc(byteOrderMark ? source.substr(3) : source))))
            std::abort();
    }

    std::string kept = source;
    if (toHandheldText(kept, SourceEncoding::windows1252) != 0 || kept != source)
        std::abort();

    // Characters that all had a byte of their own come back through the reverse table.
    if (!refused && replaced == 0) {
        std::string again = handheldToUtf8(automatic);
        if (toHandheldText(again, SourceEncoding::utf8) != 0 || again != automatic)
            std::abort();
    }

    checkReaderText(source, !refused);
    checkPieces(source, !refused);
}

void checkReaderText(const std::string& source, bool utf8)
{
    std::string judged = source;
    const SourceJudgement judgement = judgeSourceText(judged, SourceEncoding::automatic);
    std::string automatic = source;
    const std::size_t replaced = toReaderUtf8Text(automatic, SourceEncoding::automatic);
    const std::string unmarked = source.starts_with("\xEF\xBB\xBF") ? source.substr(3) : source;
    if (!utf8 && judgement.strayBytes != 0)
        return; // checked above
    if (!utf8 && judgement.readAs != CodePage::windows1252) {
        // Whichever way it went, the characters iconv reads there, composed.
        if (replaced != 0 || automatic != wholeNfc(inCodePage(unmarked, judgement.readAs)))
            std::abort();
        return;
    }
    if (utf8) {
        const bool byteOrderMark = source.starts_with("\xEF\xBB\xBF");
        if (replaced != 0 || automatic != wholeNfc(byteOrderMark ? source.substr(3) : source))
            std::abort();
        std::string strict = source;
        if (toReaderUtf8Text(strict, SourceEncoding::utf8) != 0 || strict != automatic)
            std::abort();
    } else {
        // Windows-1252, each undefined byte one U+FFFD.
        std::string expected;
        std::size_t undefined = 0;
        for (const char byte : unmarked) {
            const std::string_view one(&byte, 1);
            if (one.find_first_of("\x81\x8D\x8F\x90\x9D") == 0) {
                expected += "\xEF\xBF\xBD";
                ++undefined;
            } else {
                expected += handheldToUtf8(one);
            }
        }
        if (replaced != undefined || automatic != expected)
            std::abort();
        std::string strict = source;
        try {
            toReaderUtf8Text(strict, SourceEncoding::utf8);
            std::abort();
        } catch (const InvalidUtf8&) {
        }
        if (strict != source)
            std::abort();
    }
    // Kept as bytes, a mark is a text's bytes too.
    std::string asWindows1252 = source;
    toReaderUtf8Text(asWindows1252, SourceEncoding::windows1252);
    if (!utf8 && !source.starts_with("\xEF\xBB\xBF") && asWindows1252 != automatic)
        std::abort();
}

// The text cut where its own bytes say (each byte of the start gives a
// piece's length), read in pieces, against the whole read at once.
void checkPieces(const std::string& source, bool utf8)
{
    Utf8Stream whole;
    whole.feed(source);
    Utf8Repair wholeRepair;
    std::string repairedWhole;
    wholeRepair.append(source, repairedWhole);
    wholeRepair.finish(repairedWhole);

    Utf8Stream stream;
    Utf8Repair repair;
    std::string repaired;
    std::size_t at = 0;
    for (std::size_t k = 0; at < source.size(); ++k) {
        const std::size_t length = k < source.size() ? static_cast<unsigned char>(source[k]) % 8 : source.size();
        const std::string piece = source.substr(at, length);
        stream.feed(piece);
        repair.append(piece, repaired);
        at += piece.size();
    }
    repair.finish(repaired);

    bool nonAscii = false;
    for (const char byte : source)
        nonAscii |= static_cast<unsigned char>(byte) >= 0x80;
    if (whole.finish() != utf8 || stream.finish() != utf8 || stream.sawNonAscii() != nonAscii ||
        whole.sawNonAscii() != nonAscii || repaired != repairedWhole)
        std::abort();
    // Well-formed text is kept; anything repaired is well-formed.
    if (utf8 ? repairedWhole != source : iconvFault(repairedWhole) != std::string::npos)
        std::abort();
}

} // namespace
