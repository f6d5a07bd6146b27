// Texts in UTF-16 and UTF-32 with their byte-order mark, as Windows writes
// "Unicode" texts, become the books their characters make; the wide forms
// are written here from the code points, apart from the program.
#include "transformer.h"
#include "support/palmDocParser.h"
#include "support/recordingSink.h"
#include "support/tempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono;

namespace {

// The code points of well-formed UTF-8.
std::vector<char32_t> codePoints(const std::string& utf8)
{
    std::vector<char32_t> points;
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            point = point << 6 | (static_cast<unsigned char>(utf8[at + k]) & 0x3F);
        points.push_back(point);
        at += length;
    }
    return points;
}

void putUnit(std::string& out, std::uint32_t unit, std::size_t bytes, bool bigEndian)
{
    for (std::size_t k = 0; k < bytes; ++k) {
        const std::size_t shift = 8 * (bigEndian ? bytes - 1 - k : k);
        out += static_cast<char>((unit >> shift) & 0xFF);
    }
}

// `units` of UTF-16 (2) or UTF-32 (4), with the mark first.
std::string wide(const std::vector<char32_t>& points, std::size_t units, bool bigEndian)
{
    std::string out;
    putUnit(out, 0xFEFF, units, bigEndian);
    for (const char32_t point : points) {
        if (units == 2 && point > 0xFFFF) {
            putUnit(out, 0xD800 + ((point - 0x10000) >> 10), 2, bigEndian);
            putUnit(out, 0xDC00 + ((point - 0x10000) & 0x3FF), 2, bigEndian);
        } else {
            putUnit(out, point, units, bigEndian);
        }
    }
    return out;
}

std::string bookText(const TempDir& dir, const std::string& source, BookEncoding encoding)
{
    writeFile(dir / "source.txt", source);
    ConversionOptions options {.today = [] { return sys_days {year {2024} / January / 1}; }};
    options.bookEncoding = encoding;
    RecordingSink sink;
    transformer(dir / "source.txt", "Livre", dir.path(), sink, options);
    return palmDocText(readFile(dir / "Livre.pdb")).value_or("(no book)");
}

} // namespace

TEST(WideText, UnicodeTextsWithTheirMarkBecomeTheBooksOfTheirCharacters)
{
    // CR LF line ends; characters whose UTF-16 units hold the bytes 0x0D and
    // 0x1A (č is U+010D, Ě U+011A), which are no line ends nor end marks
    // there; one character beyond the basic plane.
    const std::string text = "Le c\u0153ur de l\u2019\u00E9l\u00E8ve \u2014 5 \u20AC\r\n"
                             "Gr\u00FC\u00DFe aus K\u00F6ln, \u00A1se\u00F1or! Perch\u00E9 \u010D \u011A \U0001F600\r\n";
    const std::string asBook = "Le c\u0153ur de l\u2019\u00E9l\u00E8ve \u2014 5 \u20AC\n"
                               "Gr\u00FC\u00DFe aus K\u00F6ln, \u00A1se\u00F1or! Perch\u00E9 \u010D \u011A \U0001F600\n";
    TempDir dir;
    struct Form {
        const char* name;
        std::size_t units;
        bool bigEndian;
    };
    for (const auto& [name, units, bigEndian] :
         {Form {"UTF-16LE", 2, false}, Form {"UTF-16BE", 2, true}, Form {"UTF-32LE", 4, false}, Form {"UTF-32BE", 4, true}}) {
        SCOPED_TRACE(name);
        const std::string source = wide(codePoints(text), units, bigEndian);
        EXPECT_EQ(bookText(dir, source, BookEncoding::utf8), asBook);
        // The Palm book: the same characters in Windows-1252, as far as it has them.
        const std::string palm = bookText(dir, source, BookEncoding::windows1252);
        const std::string firstLine = "Le c\x9C" "ur de l\x92\xE9l\xE8ve \x97 5 \x80\n";
        EXPECT_EQ(palm.substr(0, firstLine.size()), firstLine);
        EXPECT_NE(palm.find("Gr\xFC\xDF" "e aus K\xF6ln, \xA1se\xF1or! Perch\xE9 c E"), std::string::npos) << palm;
    }
}

TEST(WideText, UnitsThatAreNoCharacterBecomeReplacementSigns)
{
    TempDir dir;
    // A lone high surrogate, then a last unit cut short.
    std::string source = wide(codePoints("avant "), 2, false);
    source += std::string("\x3D\xD8", 2) + wide(codePoints(" apr\u00E8s\n"), 2, false).substr(2) + "x";
    EXPECT_EQ(bookText(dir, source, BookEncoding::utf8), "avant \uFFFD apr\u00E8s\n\uFFFD\n");
}

TEST(WideText, AUtf8MarkGoesWhateverFollowsIt)
{
    TempDir dir;
    // Valid UTF-8 after it, then bytes that are not.
    EXPECT_EQ(bookText(dir, "\xEF\xBB\xBF" "caf\xC3\xA9\n", BookEncoding::windows1252), "caf\xE9\n");
    EXPECT_EQ(bookText(dir, "\xEF\xBB\xBF" "caf\xE9\n", BookEncoding::windows1252), "caf\xE9\n");
}

TEST(WideText, APairCutByTheEndOfAReadIsOneCharacter)
{
    // The file is read a mebibyte at a time: the pair's first unit ends the
    // first read, its second starts the next.
    const std::size_t before = ((std::size_t {1} << 20) - 4) / 2;
    const std::string text = std::string(before, 'a') + "\U0001F600 fin\n";
    TempDir dir;
    for (const bool bigEndian : {false, true}) {
        const std::string source = wide(codePoints(text), 2, bigEndian);
        ASSERT_EQ(source.substr((std::size_t {1} << 20) - 2, 2), bigEndian ? "\xD8\x3D" : "\x3D\xD8");
        EXPECT_TRUE(bookText(dir, source, BookEncoding::utf8) == text) << (bigEndian ? "UTF-16BE" : "UTF-16LE");
    }
}

TEST(WideText, UtfSixteenNamedWithoutAMarkIsReadInTheOrderItsZerosShow)
{
    // Without its mark, little-endian as Windows writes it, or big-endian
    // where the zero bytes show it; a mark says which whatever the name.
    const std::string text = "Caf\u00E9 cr\u00E8me, \u0153uvre \u20AC\r\nLigne deux\r\n";
    const std::string asBook = "Caf\u00E9 cr\u00E8me, \u0153uvre \u20AC\nLigne deux\n";
    TempDir dir;
    for (const bool bigEndian : {false, true}) {
        for (const bool marked : {false, true}) {
            std::string source = wide(codePoints(text), 2, bigEndian);
            if (!marked)
                source.erase(0, 2);
            writeFile(dir / "source.txt", source);
            ConversionOptions options {.today = [] { return sys_days {year {2024} / January / 1}; }};
            options.bookEncoding = BookEncoding::utf8;
            options.sourceCharacterSet = "UTF-16";
            RecordingSink sink;
            transformer(dir / "source.txt", "Livre", dir.path(), sink, options);
            EXPECT_EQ(palmDocText(readFile(dir / "Livre.pdb")), asBook) << bigEndian << marked;
        }
    }
}

TEST(WideText, HandheldBooksOfUtfSixteenTextsWhateverTheirCharacters)
{
    // Most UTF-16 texts hold only characters Windows-1252 has; the others
    // must come out as they do from UTF-8, wherever they stand.
    const std::size_t pastFirstRead = std::size_t {1} << 20;
    const std::string prose = "Le c\u0153ur de l\u2019\u00E9l\u00E8ve \u2014 5 \u20AC \u00AB oui \u00BB\r\n";
    const std::string proseOnPalm = "Le c\x9C" "ur de l\x92\xE9l\xE8ve \x97 5 \x80 \xAB oui \xBB\n";
    std::string longProse;
    std::string longProseOnPalm;
    while (longProse.size() < pastFirstRead) {
        longProse += prose;
        longProseOnPalm += proseOnPalm;
    }
    struct Case {
        const char* name;
        std::string text;
        std::string onPalm;
    };
    const Case cases[] = {
        {"Windows-1252 only", prose, proseOnPalm},
        // A combining accent composes with the letter before it.
        {"decomposed accent", "e\u0301t\u00E9\r\n", "\xE9t\xE9\n"},
        // Shown as other signs on a Palm: transliterated.
        {"\u017D and \u017E", "\u017Dut\u017Ee\r\n", "Zutze\n"},
        {"a character beyond the first read", longProse + "\u010D\r\n", longProseOnPalm + "c\n"},
        // An end mark at a multiple of 128 bytes into the text's UTF-8,
        // which its Windows-1252 would not tell.
        {"U+001A", "\u00E9" + std::string(126, 'a') + "\x1A" "b\r\n", "\xE9" + std::string(126, 'a') + "\n"},
    };
    TempDir dir;
    for (const auto& [name, text, onPalm] : cases) {
        for (const bool bigEndian : {false, true}) {
            SCOPED_TRACE(std::string(name) + (bigEndian ? ", UTF-16BE" : ", UTF-16LE"));
            const std::string book = bookText(dir, wide(codePoints(text), 2, bigEndian), BookEncoding::windows1252);
            EXPECT_TRUE(book == onPalm) << book.substr(0, 80);
        }
    }
}
