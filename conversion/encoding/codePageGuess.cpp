#include "codePageGuess.h"

#include "offsetMap.h"
#include "utf8.h"
#include "windows1252Tables.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>

namespace {

constexpr std::array codePages {CodePage::windows1252, CodePage::iso8859_15, CodePage::macRoman, CodePage::cp850};
constexpr std::size_t pageCount = codePages.size();

const char* iconvName(CodePage page)
{
    switch (page) {
    case CodePage::iso8859_15:
        return "ISO-8859-15";
    case CodePage::macRoman:
        return "MACINTOSH";
    case CodePage::cp850:
        return "CP850";
    case CodePage::windows1252:
        break;
    }
    return "WINDOWS-1252";
}

// The code points of bytes 0x80 to 0xFF in each page, by iconv; 0 where
// the page has none (Windows-1252's five undefined bytes).
using HighHalf = std::array<char32_t, 128>;

HighHalf buildHighHalf(CodePage page)
{
    HighHalf half {};
    Iconv decoder("UTF-32LE", iconvName(page));
    std::string decoded;
    for (unsigned byte = 0x80; byte < 0x100; ++byte) {
        const char in = static_cast<char>(byte);
        if (decoder.convert({&in, 1}, decoded) && decoded.size() == 4) {
            const auto* unit = reinterpret_cast<const unsigned char*>(decoded.data());
            half[byte - 0x80] = unit[0] | unit[1] << 8 | unit[2] << 16 | static_cast<char32_t>(unit[3]) << 24;
        }
    }
    return half;
}

const HighHalf& highHalfOf(CodePage page)
{
    static const std::array<HighHalf, pageCount> halves {buildHighHalf(codePages[0]), buildHighHalf(codePages[1]),
                                                         buildHighHalf(codePages[2]), buildHighHalf(codePages[3])};
    return halves[static_cast<std::size_t>(page)];
}

// What a byte reads as, for telling prose from a wrong reading of it.
enum class Kind : std::uint8_t {
    asciiLower, asciiUpper, digit, other, control,     // below 0x80
    lower, lowerWord, upper, upperWord,                 // lowerWord, upperWord: à è é, À È É, words of their own
    apostrophe, quote, openingQuote, dash, enDash, ellipsis, noBreakSpace, euro, degree, invertedMark,
    neutral, foreign,                                   // foreign: what prose never holds
};

Kind kindOf(char32_t c)
{
    if (c < 0x80) {
        if (c >= 'a' && c <= 'z')
            return Kind::asciiLower;
        if (c >= 'A' && c <= 'Z')
            return Kind::asciiUpper;
        if (c >= '0' && c <= '9')
            return Kind::digit;
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || c == 0x7F)
            return Kind::control;
        return Kind::other;
    }
    const std::u32string_view is(U"’‘«»“”„‚‹›–—…\u00A0€°¿¡ﬁﬂıÀÈÉàèé");
    constexpr Kind kinds[] = {Kind::apostrophe, Kind::apostrophe, Kind::quote,   Kind::quote,        Kind::quote,
                              Kind::quote,      Kind::openingQuote, Kind::openingQuote, Kind::quote, Kind::quote,
                              Kind::enDash,     Kind::dash,       Kind::ellipsis, Kind::noBreakSpace, Kind::euro,
                              Kind::degree,     Kind::invertedMark, Kind::invertedMark, Kind::neutral, Kind::neutral,
                              Kind::neutral,    Kind::upperWord,  Kind::upperWord, Kind::upperWord,
                              Kind::lowerWord,  Kind::lowerWord,  Kind::lowerWord};
    if (const std::size_t at = is.find(c); at != std::u32string_view::npos)
        return kinds[at];
    // Undefined bytes, C1 controls, mathematical signs, box drawing.
    const std::u32string_view foreign(U"≠∞≤≥∂∑∏π∫√≈∆◊Ω⁄˘˙˚˝˛ˇ¬");
    if ((c >= 0x80 && c < 0xA0) || foreign.find(c) != std::u32string_view::npos || (c >= 0x2500 && c < 0x2600))
        return Kind::foreign;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LL:
        return Kind::lower;
    case UTF8PROC_CATEGORY_LU:
        return Kind::upper;
    default:
        return Kind::neutral;
    }
}

using KindTable = std::array<Kind, 256>;

const std::array<KindTable, pageCount>& kindTables()
{
    static const auto tables = [] {
        std::array<KindTable, pageCount> made {};
        for (std::size_t page = 0; page < pageCount; ++page) {
            for (unsigned byte = 0; byte < 0x80; ++byte)
                made[page][byte] = kindOf(byte);
            for (unsigned byte = 0x80; byte < 0x100; ++byte) {
                const char32_t codePoint = highHalfOf(codePages[page])[byte - 0x80];
                made[page][byte] = codePoint == 0 ? Kind::foreign : kindOf(codePoint); // 0: undefined
            }
        }
        return made;
    }();
    return tables;
}

bool isLetter(Kind k)
{
    return k == Kind::asciiLower || k == Kind::asciiUpper || k == Kind::lower || k == Kind::lowerWord ||
           k == Kind::upper || k == Kind::upperWord;
}

bool isAsciiLetter(Kind k)
{
    return k == Kind::asciiLower || k == Kind::asciiUpper;
}

// Whether `letter`, then `next`, is an n or an s that ends a word, as
// after the ó of Spanish -ción, -ón, -ós: no word of one letter, so the end
// of a longer one.
bool isLastConsonant(unsigned letter, unsigned next)
{
    const bool consonant = letter == 'n' || letter == 's';
    // An apostrophe too: "—c'est", "—n'importe".
    const bool wordGoesOn = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '\'' || next >= 0x80;
    return consonant && !wordGoesOn;
}

// How much a byte read as `k`, between `before` and `after`, looks like
// prose: an accented letter inside a word, punctuation where prose puts it
// count for; a capital inside a lower-case word, a sign glued to letters,
// what prose never holds count against. An accented letter counts fully
// only beside a plain letter: two neighbouring signs read as letters make
// no word, and one alone is a word only for a few. `lastLetterAfter`: the
// letter after ends its word (isLastConsonant).
int proseScore(Kind k, Kind before, Kind after, bool lastLetterAfter)
{
    const bool letterBefore = isLetter(before);
    const bool letterAfter = isLetter(after);
    const bool between = letterBefore && letterAfter;
    const bool lowerBefore = before == Kind::asciiLower || before == Kind::lower || before == Kind::lowerWord;
    const bool capitalWordStart = before == Kind::asciiUpper || isAsciiLetter(after);
    switch (k) {
    case Kind::lower:
    case Kind::lowerWord:
        if (before == Kind::digit || after == Kind::digit)
            return -1;
        // Alone, only à, è and é make a word (French, Italian, Portuguese).
        if (!letterBefore && !letterAfter)
            return k == Kind::lowerWord ? 2 : -1;
        if (before == Kind::asciiUpper && after == Kind::asciiUpper)
            return -1; // inside a word in capitals

        return isAsciiLetter(before) || isAsciiLetter(after) ? 2 : 1;
    case Kind::upper:
        return lowerBefore ? -3 : capitalWordStart ? 2 : -1;
    case Kind::upperWord:
        return lowerBefore ? -3 : capitalWordStart || !(letterBefore || letterAfter) ? 2 : -1;
    case Kind::apostrophe:
        return between ? 2 : letterBefore || letterAfter ? 1 : 0;
    case Kind::quote:
        return between ? -2 : letterBefore || letterAfter ? 2 : 1;
    case Kind::openingQuote: // „ and ‚ open a quotation, before its first word
        return letterBefore ? -2 : letterAfter ? 2 : 1;
    case Kind::enDash: // joins ranges and names, not two halves of a word
        if (lowerBefore && (after == Kind::asciiLower || after == Kind::lower || after == Kind::lowerWord))
            return -1;
        [[fallthrough]];
    case Kind::dash:
        // Between words, not before a word's last letter ("-ci—n").
        if (lowerBefore && lastLetterAfter)
            return -1;
        return letterBefore == letterAfter ? 2 : 0;
    case Kind::ellipsis:
        return between ? -2 : letterBefore ? 2 : 1;
    case Kind::noBreakSpace:
        return between ? 0 : 1;
    case Kind::euro:
        return between ? -2 : before == Kind::digit || before == Kind::other || before == Kind::noBreakSpace ? 2 : 0;
    case Kind::degree:
        return before == Kind::digit ? 2 : 0;
    case Kind::invertedMark:
        return letterAfter && !letterBefore ? 2 : -1;
    case Kind::neutral:
        return between ? -2 : letterBefore || letterAfter ? -1 : 0;
    default:
        return -3;
    }
}

struct Reading {
    long score = 0;
    std::size_t faults = 0;    // bytes that scored against
    std::size_t differing = 0; // bytes read otherwise than in Windows-1252
};

// At most this many bytes above 0x7F are looked at: a few books' worth of
// accents, so that a long text costs no more than a short one.
constexpr std::size_t sampleSize = 65'536;

} // namespace

std::string_view codePageLabel(CodePage page) noexcept
{
    switch (page) {
    case CodePage::iso8859_15:
        return "ISO-8859-15 (Latin-9)";
    case CodePage::macRoman:
        return "MacRoman (Mac OS classique)";
    case CodePage::cp850:
        return "DOS (CP850)";
    case CodePage::windows1252:
        break;
    }
    return "Windows-1252";
}

CodePage guessCodePage(std::string_view text)
{
    const auto& tables = kindTables();
    const auto& windows1252 = highHalfOf(CodePage::windows1252);
    std::array<std::array<char32_t, 128>, pageCount> halves {};
    for (std::size_t page = 0; page < pageCount; ++page)
        halves[page] = highHalfOf(codePages[page]);

    std::array<Reading, pageCount> readings {};
    std::size_t seen = 0;
    std::size_t controls = 0; // beside the bytes seen: bytes that are no text
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t at = 0; seen < sampleSize;) {
        at += asciiRun(bytes + at, size - at);
        if (at == size)
            break;
        const unsigned byte = bytes[at];
        const unsigned before = at > 0 ? bytes[at - 1] : ' ';
        const unsigned after = at + 1 < size ? bytes[at + 1] : ' ';
        const unsigned next = at + 2 < size ? bytes[at + 2] : ' ';
        const bool lastLetterAfter = isLastConsonant(after, next);
        controls += (tables[0][before] == Kind::control) + (tables[0][after] == Kind::control);
        for (std::size_t page = 0; page < pageCount; ++page) {
            const KindTable& kinds = tables[page];
            const int score = proseScore(kinds[byte], kinds[before], kinds[after], lastLetterAfter);
            readings[page].score += score;
            readings[page].faults += score < 0;
            readings[page].differing += halves[page][byte - 0x80] != windows1252[byte - 0x80];
        }
        ++seen;
        ++at;
    }
    // Binary bytes and random ones are no text to read otherwise.
    if (controls * 16 > seen)
        return CodePage::windows1252;

    // Another page must read as prose (a score above 0) and clearly better:
    // by 3 points or more, by half a point for each byte it reads otherwise,
    // and with fewer faults.
    // Measured on samples (bench/encoding/guessSamples.py), these read no
    // Windows-1252 or Latin-1 sample otherwise.
    const Reading& kept = readings[0];
    CodePage best = CodePage::windows1252;
    long bestMargin = 0;
    for (std::size_t page = 1; page < pageCount; ++page) {
        const Reading& other = readings[page];
        const long margin = other.score - kept.score;
        if (other.score > 0 && margin >= 3 && 2 * margin >= static_cast<long>(other.differing) && other.faults < kept.faults &&
            margin > bestMargin) {
            best = codePages[page];
            bestMargin = margin;
        }
    }
    return best;
}

void codePageToUtf8(std::string& text, CodePage page, std::vector<std::size_t>* offsets)
{
    const HighHalf& half = highHalfOf(page);
    std::array<char, 128 * 4> forms {};
    std::array<std::uint8_t, 128> lengths {};
    for (std::size_t k = 0; k < 128; ++k) {
        // A byte the page leaves undefined (none of those guessed has one) is U+FFFD.
        const char32_t codePoint = half[k] == 0 ? 0xFFFD : half[k];
        lengths[k] = static_cast<std::uint8_t>(encodeUtf8(codePoint, forms.data() + 4 * k));
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    // The text grows in place, from its end, to its UTF-8 length: no second copy.
    std::size_t grown = size;
    OffsetMap moved(offsets);
    for (std::size_t at = 0; at < size;) {
        const std::size_t stop = std::min(moved.next(), size);
        while (at < stop) {
            at += asciiRun(bytes + at, stop - at);
            if (at < stop)
                grown += lengths[bytes[at++] - 0x80] - 1u;
        }
        moved.moveUpTo(at, at + (grown - size));
    }
    moved.moveRestTo(grown);
    text.resize(grown);
    char* out = text.data();
    for (std::size_t from = size, to = grown; from > 0 && from != to;) {
        const auto byte = static_cast<unsigned char>(out[--from]);
        if (byte < 0x80) {
            out[--to] = static_cast<char>(byte);
            continue;
        }
        const std::size_t length = lengths[byte - 0x80];
        to -= length;
        std::copy_n(forms.data() + 4 * (byte - 0x80), length, out + to);
    }
}

bool codePageToWindows1252(std::string& text, CodePage page)
{
    // Windows-1252's byte for each byte of the page; noByte for an upper
    // byte that has none (its table gives none for Ž and ž, which the
    // handheld shows as other signs).
    const HighHalf& half = highHalfOf(page);
    const auto& windows1252 = windows1252Tables();
    std::array<std::uint16_t, 256> byteOf {};
    for (std::size_t byte = 0; byte < 0x80; ++byte)
        byteOf[byte] = static_cast<std::uint16_t>(byte);
    for (std::size_t k = 0; k < 128; ++k) {
        const char32_t codePoint = half[k];
        const std::uint8_t byte = codePoint <= highestDirect ? windows1252.byteOf[codePoint] : 0;
        byteOf[0x80 + k] = byte == 0 ? noByte : byte;
    }
    auto* bytes = reinterpret_cast<unsigned char*>(text.data());
    const std::size_t size = text.size();
    // Looked over first, then re-coded: a text is re-coded whole or left as
    // it was. Every byte through the table, without branches: accented prose
    // has an upper byte every few letters.
    const std::size_t from = asciiRun(bytes, size);
    unsigned lacking = 0;
    for (std::size_t at = from; at < size; ++at)
        lacking |= byteOf[bytes[at]];
    if ((lacking & noByte) != 0)
        return false;
    for (std::size_t at = from; at < size; ++at)
        bytes[at] = static_cast<unsigned char>(byteOf[bytes[at]]);
    return true;
}
