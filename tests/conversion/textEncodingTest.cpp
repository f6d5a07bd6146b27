// UTF-8 texts become the handheld's Windows-1252. The expected bytes come
// from the Windows-1252 code chart, and for transliterations from the system's
// iconv command run in C.UTF-8 on the text composed by Python's unicodedata.
#include "errors.h"
#include "nfc.h"
#include "strayBytes.h"
#include "textEncoding.h"
#include "windows1252.h"
#include "transformer.h"
#include "workerPool.h"
#include "support/utf8Checks.h"
#include "support/hex.h"
#include "support/recordingSink.h"
#include "support/tempDir.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

using namespace std::chrono;

namespace {

struct Case {
    std::string name;
    std::string source;
    std::string expected;
    std::size_t replaced;
};


bool haveCommand(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The bytes that `command` prints for `input`.
std::string commandOutput(const std::string& command, const std::string& input, bool mustSucceed = true)
{
    TempDir dir;
    writeFile(dir / "in", input);
    const std::string line = command + " <'" + dir / "in" + "' >'" + dir / "out" + "' 2>/dev/null";
    if (std::system(line.c_str()) != 0 && mustSucceed)
        throw std::runtime_error("failed: " + command);
    return readFile(dir / "out");
}

std::string iconvTranslit(const std::string& utf8)
{
    return commandOutput("LC_ALL=C.UTF-8 iconv -f UTF-8 -t WINDOWS-1252//TRANSLIT", utf8);
}

// The NFC form of a UTF-8 text, by Python's unicodedata (ICU's uconv
// composes nothing after a character it has replaced).
std::string nfcByPython(const std::string& utf8)
{
    TempDir dir;
    writeFile(dir / "nfc.py", "import sys, unicodedata\n"
                              "text = sys.stdin.buffer.read().decode('utf-8')\n"
                              "sys.stdout.buffer.write(unicodedata.normalize('NFC', text).encode('utf-8'))\n");
    return commandOutput("python3 '" + dir / "nfc.py" + "'", utf8);
}

// Bytes as a Palm should get them: Ž and ž (0x8E, 0x9E) without their caron.
std::string withoutCaronZ(std::string windows1252)
{
    for (char& byte : windows1252)
        if (byte == '\x8E' || byte == '\x9E')
            byte = byte == '\x8E' ? 'Z' : 'z';
    return windows1252;
}

// What a UTF-8 text should become: composed, transliterated by iconv.
std::string handheldByCommands(const std::string& utf8)
{
    return withoutCaronZ(iconvTranslit(nfcByPython(utf8)));
}

std::string utf8Of(char32_t codePoint)
{
    std::string out;
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return out;
}

ConversionOptions onNewYear2024(SourceEncoding encoding = SourceEncoding::automatic)
{
    return {.encoding = encoding, .today = [] { return sys_days {year {2024} / January / 1}; }};
}

// UTF-8 is checked with simdjson's kernel for this processor, or its plain
// one: both are tried.
class TextEncodingPaths : public BothUtf8Checks {};
INSTANTIATE_BOTH_UTF8_CHECKS(TextEncodingPaths);

} // namespace

TEST_P(TextEncodingPaths, TextsGiveTheirHandheldBytes)
{
    const Case cases[] = {
        {"lower-case French letters", "àâäçéèêëîïôöùûüÿæœ",
         "\xE0\xE2\xE4\xE7\xE9\xE8\xEA\xEB\xEE\xEF\xF4\xF6\xF9\xFB\xFC\xFF\xE6\x9C", 0},
        {"capitals", "ÀÂÄÇÉÈÊËÎÏÔÖÙÛÜŸÆŒ", "\xC0\xC2\xC4\xC7\xC9\xC8\xCA\xCB\xCE\xCF\xD4\xD6\xD9\xDB\xDC\x9F\xC6\x8C", 0},
        {"punctuation", "« Oui » l’élève… — 5 €", "\xAB Oui \xBB l\x92\xE9l\xE8ve\x85 \x97 5 \x80", 0},
        {"rest of the 0x80 row", "‚ƒ„†‡ˆ‰Š‹šŸ‘“”•–˜™›", "\x82\x83\x84\x86\x87\x88\x89\x8A\x8B\x9A\x9F\x91\x93\x94\x95\x96\x98\x99\x9B", 0},
        // A Palm shows 0x8E and 0x9E as other signs.
        {"Ž and ž, and letters made of them", "Žižka ž DŽ", "Zi" "zka z DZ", 4},
        {"no-break space and the Latin-1 signs", "\u00A0¡¿°±²³µ·¹º¼½¾×÷", "\xA0\xA1\xBF\xB0\xB1\xB2\xB3\xB5\xB7\xB9\xBA\xBC\xBD\xBE\xD7\xF7", 0},
        {"narrow no-break space", "« Oui\u202F»", "\xAB Oui\xA0\xBB", 1},
        {"non-breaking hyphen and arrow", "a\u2011b \u2192 c", "a-b -> c", 2},
        {"letters of other Latin languages", "Łódź Ő", "L\xF3" "dz O", 3},
        {"longer than the character", "⑽ ㏂", "(10) a.m.", 2},
        {"combining accent, composed or dropped", "e\u0301t\u0301e\u0301", "\xE9t\xE9", 1},
        {"decomposed accents", "L'e\u0301le\u0300ve re\u0302ve a\u0300 Noe\u0308l, C\u0327a", "L'\xE9l\xE8ve r\xEAve \xE0 No\xEBl, \xC7" "a", 0},
        {"two accents in either order", "a\u0323\u0302 a\u0302\u0323 o\u0308\u0304", "a a o", 3},
        {"ångström sign", "\u212B", "\xC5", 0},
        {"Greek, CJK and emoji", "αβ 日本 😀!", "?? ?? ?!", 5},
        {"C1 control", "a\u0081b", "a?b", 1},
        {"byte-order mark", "\xEF\xBB\xBF" "Été", "\xC9t\xE9", 0},
        {"byte-order mark before ASCII", "\xEF\xBB\xBF" "abc\n", "abc\n", 0},
        {"byte-order mark alone", "\xEF\xBB\xBF", "", 0},
        {"ASCII only", "Bonjour\n\x1A\x7F\x01", "Bonjour\n\x1A\x7F\x01", 0},
        {"empty", "", "", 0},
        {"Windows-1252", "\x93" "Caf\xE9 cr\xE8me\x94 \x80\n", "\x93" "Caf\xE9 cr\xE8me\x94 \x80\n", 0},
        {"Latin-1 that looks like UTF-8 at first", "\xC3\xA9t\xE9", "\xC3\xA9t\xE9", 0},
        // Too many stray bytes for their multibyte characters: Windows-1252.
        {"UTF-8 then stray bytes", "Élève… «\u202F⑽\u202F» 😀 e\u0301\xFF\xFE\xFD", "Élève… «\u202F⑽\u202F» 😀 e\u0301\xFF\xFE\xFD", 0},
        {"as long as its transliteration, then a stray byte", "⑹) \xF0\x9F\x98\xF6", "⑹) \xF0\x9F\x98\xF6", 0},
        {"byte-order mark dropped before invalid UTF-8", "\xEF\xBB\xBF" "é\x80", "é\x80", 0},
        {"truncated at the end", "Noël\xE2\x82", "Noël\xE2\x82", 0},
        {"overlong slash", "é\xC0\xAF", "é\xC0\xAF", 0},
        {"overlong three bytes", "é\xE0\x80\xAF", "é\xE0\x80\xAF", 0},
        {"surrogate", "é\xED\xA0\x80", "é\xED\xA0\x80", 0},
        {"above U+10FFFF", "é\xF4\x90\x80\x80", "é\xF4\x90\x80\x80", 0},
        {"lone continuation", "é\x80" "a", "é\x80" "a", 0},
    };
    for (const auto& c : cases) {
        std::string text = c.source;
        EXPECT_EQ(toHandheldText(text, SourceEncoding::automatic), c.replaced) << c.name;
        EXPECT_EQ(hex(text), hex(c.expected)) << c.name;
        if (c.source.starts_with("\xEF\xBB\xBF"))
            continue;
        // The same within a longer text, across every place of a block's end:
        // blocks start at the first byte above 0x7F, the "é".
        const bool ascii = std::all_of(c.source.begin(), c.source.end(), [](char byte) { return byte >= 0; });
        const bool converted = ascii || c.expected != c.source || c.replaced != 0;
        for (std::size_t lead = 0; lead <= 66; ++lead) {
            const std::string before = "\xC3\xA9" + std::string(lead, 'a');
            const std::string after = std::string(64, 'z');
            text = before + c.source + after;
            EXPECT_EQ(toHandheldText(text, SourceEncoding::automatic), c.replaced) << c.name << " after " << lead;
            EXPECT_EQ(hex(text), hex(converted ? "\xE9" + std::string(lead, 'a') + c.expected + after
                                               : before + c.source + after))
                << c.name << " after " << lead;
        }
    }
}

TEST(TextEncoding, TransliterationsAreThoseOfTheIconvCommand)
{
    if (!haveCommand("iconv") || !haveCommand("python3"))
        GTEST_SKIP() << "the iconv or python3 command is missing";
    const std::string samples[] = {"« Oui\u202F»", "a\u2011b \u2192 c", "Łódź Ő", "⑽ ㏂", "e\u0301t", "αβ 日本 😀!",
                                   "Ž ž DŽ ǅ"};
    for (const auto& sample : samples) {
        std::string text = sample;
        toHandheldText(text, SourceEncoding::automatic);
        EXPECT_EQ(hex(text), hex(handheldByCommands(sample))) << sample;
    }
}

// Every valid code point from U+0080 to U+FFFF and some beyond, each on its
// own line, against the iconv command; the count against the characters that
// iconv without transliteration drops.
TEST_P(TextEncodingPaths, EveryCodePointAsTheIconvCommandGivesIt)
{
    if (!haveCommand("iconv") || !haveCommand("python3"))
        GTEST_SKIP() << "the iconv or python3 command is missing";
    std::string source;
    std::vector<char32_t> codePoints;
    for (char32_t codePoint = 0x80; codePoint < 0x10000; ++codePoint)
        if (codePoint < 0xD800 || codePoint > 0xDFFF)
            codePoints.push_back(codePoint);
    for (const char32_t astral : {0x10000, 0x1D400, 0x1D7D8, 0x1F600, 0x1F1EB, 0x20000, 0xE0041, 0x10FFFF})
        codePoints.push_back(astral);
    for (const char32_t codePoint : codePoints)
        source += utf8Of(codePoint) + "\n";

    // Lines are composed on their own: a line end joins nothing.
    const std::string composed = nfcByPython(source);
    const std::string expected = withoutCaronZ(iconvTranslit(composed));
    // Each character of a composed line that iconv without transliteration
    // drops, or gives as Ž or ž, is one replaced.
    const std::string kept = commandOutput("LC_ALL=C.UTF-8 iconv -c -f UTF-8 -t WINDOWS-1252", composed, false);
    std::size_t expectedReplaced = 0;
    for (const unsigned char byte : composed)
        expectedReplaced += byte != '\n' && (byte & 0xC0) != 0x80 ? 1 : 0;
    for (const unsigned char byte : kept)
        expectedReplaced -= byte != '\n' && byte != 0x8E && byte != 0x9E ? 1 : 0;

    std::string text = source;
    const std::size_t replaced = toHandheldText(text, SourceEncoding::utf8);
    ASSERT_EQ(text.size(), expected.size());
    // Line by line, so that a failure names the code point.
    std::size_t ours = 0;
    std::size_t theirs = 0;
    int mismatches = 0;
    for (const char32_t codePoint : codePoints) {
        const std::size_t ourEnd = text.find('\n', ours);
        const std::size_t theirEnd = expected.find('\n', theirs);
        const std::string mine = text.substr(ours, ourEnd - ours);
        const std::string reference = expected.substr(theirs, theirEnd - theirs);
        if (mine != reference && ++mismatches <= 20)
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(codePoint) << ": " << hex(mine) << "instead of "
                          << hex(reference);
        ours = ourEnd + 1;
        theirs = theirEnd + 1;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(replaced, expectedReplaced);

    // The same characters side by side, shuffled among French words: no
    // transliteration depends on its neighbours, and the fast paths agree.
    std::mt19937 random(5);
    std::shuffle(codePoints.begin(), codePoints.end(), random);
    std::string mixed;
    for (std::size_t i = 0; i < codePoints.size(); ++i)
        mixed += utf8Of(codePoints[i]) + (i % 7 == 0 ? " l’élève « " : i % 3 == 0 ? "é" : "");
    text = mixed;
    toHandheldText(text, SourceEncoding::utf8);
    EXPECT_TRUE(text == handheldByCommands(mixed));
}

// Long texts go through the blocks, the word-at-a-time path, the list kept
// for undoing (plain path) and the room made for long transliterations:
// pieces in random order must give their own bytes. A fault put between two
// pieces is a stray byte when the text has four multibyte characters for
// each of its bytes, read as Windows-1252 among the rest; else the whole
// text comes back as it was.
TEST_P(TextEncodingPaths, LongMixedTextsConvertOrComeBackWhole)
{
    struct Piece {
        std::string utf8;
        std::string windows1252;
        std::size_t replaced;
    };
    const Piece pieces[] = {
        {"le ", "le ", 0},       {"mot ", "mot ", 0},    {"ordinairement ", "ordinairement ", 0},
        {"é", "\xE9", 0},        {"Œ", "\x8C", 0},       {"’", "\x92", 0},
        {"€", "\x80", 0},        {"\r\n", "\r\n", 0},     {"\u202F", "\xA0", 1},
        {"⑹", "(6)", 1},         {"⑽", "(10)", 1},       {"😀", "?", 1},
        {"e\u0301", "\xE9", 0},    {"αβγ ", "??? ", 3},       {"ž", "z", 1},
    };
    // Each of these makes any text ill-formed, wherever it goes; as stray
    // bytes, each is its Windows-1252 character, "?" for the undefined 0x90.
    struct Fault {
        std::string bytes;
        std::string handheld;
    };
    const Fault faults[] = {{"\xFF", "\xFF"},         {"\x80", "\x80"},           {"\xC3", "\xC3"},
                            {"\xE2\x82", "\xE2\x82"}, {"\xC0\xAF", "\xC0\xAF"},   {"\xED\xA0\x80", "\xED\xA0\x80"},
                            {"\xF4\x90\x80\x80", "\xF4?\x80\x80"}};
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        // Some rounds have no transliteration longer than its character, some many.
        const std::size_t kinds = round % 4 == 0 ? 10 : std::size(pieces);
        std::uniform_int_distribution<std::size_t> pick(0, kinds - 1);
        const std::string mark = round % 5 == 0 ? "\xEF\xBB\xBF" : "";
        const int count = 1 + static_cast<int>(random() % 3000);
        const int faultAt = static_cast<int>(random() % static_cast<unsigned>(count + 1));
        const Fault& fault = faults[round % std::size(faults)];
        std::string source = mark;
        std::string spoiled = mark;
        std::string expected;
        std::string expectedAround; // with the fault as stray bytes
        std::size_t replaced = 0;
        std::size_t multibyte = 0;
        for (int i = 0; i <= count; ++i) {
            if (i == faultAt) {
                spoiled += fault.bytes;
                expectedAround += fault.handheld;
            }
            if (i == count)
                break;
            const Piece& piece = pieces[pick(random)];
            source += piece.utf8;
            spoiled += piece.utf8;
            expected += piece.windows1252;
            expectedAround += piece.windows1252;
            replaced += piece.replaced;
            for (const char byte : piece.utf8)
                multibyte += (static_cast<unsigned char>(byte) & 0xC0) == 0xC0;
        }
        std::string text = source;
        EXPECT_EQ(toHandheldText(text, SourceEncoding::automatic), replaced) << round;
        EXPECT_EQ(text, expected) << round;

        text = spoiled;
        const bool stray = multibyte >= multibytePerStrayByte * fault.bytes.size();
        const std::size_t undefined = static_cast<std::size_t>(std::count(fault.bytes.begin(), fault.bytes.end(), '\x90'));
        EXPECT_EQ(toHandheldText(text, SourceEncoding::automatic), stray ? replaced + undefined : 0u) << round;
        EXPECT_EQ(text, stray ? expectedAround : spoiled.substr(mark.size())) << round; // all but the mark
    }
}

TEST_P(TextEncodingPaths, EachModeTakesTheBytesItsOwnWay)
{
    const std::string utf8 = "\xEF\xBB\xBF" "Élève\n";
    const std::string latin1 = "\xC9l\xE8ve\n";

    std::string text = utf8;
    EXPECT_EQ(toHandheldText(text, SourceEncoding::windows1252), 0u);
    EXPECT_EQ(text, utf8);
    text = utf8;
    toHandheldText(text, SourceEncoding::utf8);
    EXPECT_EQ(text, latin1);
    text = "plain\n";
    EXPECT_EQ(toHandheldText(text, SourceEncoding::utf8), 0u);
    EXPECT_EQ(text, "plain\n");

    const std::pair<std::string, std::string> invalid[] = {
        {latin1, "Le texte n'est pas en UTF-8 valide : octet 0xC9 inattendu à la ligne 1"},
        {"Été\nun\u202F»\n⑽\nd\xE9j\xE0\n", "Le texte n'est pas en UTF-8 valide : octet 0xE9 inattendu à la ligne 4"},
        {"\xEF\xBB\xBF" "a\nb\nc\xC3", "Le texte n'est pas en UTF-8 valide : octet 0xC3 inattendu à la ligne 3"},
        // Far into the text, and about the end of a block of 64 bytes: here
        // blocks start at "é".
        {std::string(3, '\n') + "é" + std::string(300, 'a') + "é\n\xE9",
         "Le texte n'est pas en UTF-8 valide : octet 0xE9 inattendu à la ligne 5"},
        {"é" + std::string(60, 'a') + "\xE2\x80" "b" + std::string(70, 'c'),
         "Le texte n'est pas en UTF-8 valide : octet 0xE2 inattendu à la ligne 1"},
        {"é" + std::string(61, 'a') + "\xF0\x9F" "b" + std::string(70, 'c'),
         "Le texte n'est pas en UTF-8 valide : octet 0xF0 inattendu à la ligne 1"},
        {"é" + std::string(59, 'a') + "😀\x9F" + std::string(70, 'c'),
         "Le texte n'est pas en UTF-8 valide : octet 0x9F inattendu à la ligne 1"},
        {"é" + std::string(125, 'a') + "\xC3",
         "Le texte n'est pas en UTF-8 valide : octet 0xC3 inattendu à la ligne 1"},
    };
    for (const auto& [source, message] : invalid) {
        text = source;
        try {
            toHandheldText(text, SourceEncoding::utf8);
            ADD_FAILURE() << "accepted " << source;
        } catch (const InvalidUtf8& error) {
            EXPECT_EQ(error.what(), message);
            EXPECT_EQ(withFullStop(error.what()), message + ".");
        }
        EXPECT_EQ(text, source) << "the text is left as it was";
    }
}

// glibc transliterates by the locale of the thread; the result must not
// depend on it. "Ā" is "A" in C.UTF-8 and "?" in C.
TEST(TextEncoding, TheUserLocaleChangesNothing)
{
    if (!haveCommand("iconv"))
        GTEST_SKIP() << "the iconv command is missing";
    const std::string sample = "Ā ⑽ → Ő ᵮ «\u202F»";
    const std::string expected = iconvTranslit(sample);
    ASSERT_NE(commandOutput("LC_ALL=C iconv -f UTF-8 -t WINDOWS-1252//TRANSLIT", sample), expected)
        << "no locale to tell apart from C.UTF-8";

    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::vector<std::string> locales = {"C", "POSIX", "C.UTF-8"};
    for (const char* other : {"fr_FR.UTF-8", "en_US.UTF-8", "fr_FR.ISO-8859-1", "tr_TR.UTF-8"})
        if (std::setlocale(LC_ALL, other) != nullptr)
            locales.push_back(other);
    for (const auto& locale : locales) {
        ASSERT_NE(std::setlocale(LC_ALL, locale.c_str()), nullptr) << locale;
        std::string text = sample;
        toHandheldText(text, SourceEncoding::automatic);
        EXPECT_EQ(hex(text), hex(expected)) << locale;
    }

    // Books are converted on several threads at once, here in the C locale.
    std::setlocale(LC_ALL, "C");
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&result, &sample] {
            for (int i = 0; i < 200; ++i) {
                std::string text = sample + std::to_string(i);
                toHandheldText(text, SourceEncoding::automatic);
                result += text;
            }
        });
    for (auto& thread : threads)
        thread.join();
    std::string expectedRun;
    for (int i = 0; i < 200; ++i)
        expectedRun += expected + std::to_string(i);
    for (const auto& result : results)
        EXPECT_EQ(result, expectedRun);
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(TextEncoding, HandheldBytesReadBackAsTheIconvCommandDecodesThem)
{
    if (!haveCommand("iconv"))
        GTEST_SKIP() << "the iconv command is missing";
    std::string all;
    for (int byte = 0; byte < 0x100; ++byte)
        all += static_cast<char>(byte);
    const std::string undefined = "\x81\x8D\x8F\x90\x9D";
    std::string defined;
    for (const char byte : all)
        if (undefined.find(byte) == std::string::npos)
            defined += byte;

    EXPECT_EQ(handheldToUtf8(defined), commandOutput("iconv -f WINDOWS-1252 -t UTF-8", defined));
    EXPECT_EQ(handheldToUtf8(undefined), "\u0081\u008D\u008F\u0090\u009D");
    // And back: every defined byte is one character of its own, but for Ž
    // and ž, which lose their caron.
    std::string text = handheldToUtf8(defined);
    EXPECT_EQ(toHandheldText(text, SourceEncoding::utf8), 2u);
    EXPECT_EQ(text, withoutCaronZ(defined));
}

TEST(TextEncoding, TheConversionCountsTheConvertedBytes)
{
    TempDir dir;
    struct FileCase {
        std::string source;
        SourceEncoding encoding;
        std::string text;
        std::size_t replaced;
    };
    const FileCase cases[] = {
        {"Élève\r\n", SourceEncoding::automatic, "\xC9l\xE8ve\n", 0},
        {"\xEF\xBB\xBF« Oui\u202F»\r\n⑽", SourceEncoding::automatic, "\xAB Oui\xA0\xBB\n(10)\n", 2},
        {"Élève\r\n", SourceEncoding::windows1252, "Élève\n", 0},
        {"Caf\xE9\r\n", SourceEncoding::automatic, "Caf\xE9\n", 0},
        // The end mark is found in the file's bytes, before any conversion:
        // at a line start, and at offset 128, which "é" alone would not reach.
        {"Été\n\x1A" "reste", SourceEncoding::automatic, "\xC9t\xE9\n", 0},
        {std::string(126, 'a') + "é\x1A" "reste", SourceEncoding::automatic, std::string(126, 'a') + "\xE9\n", 0},
        {std::string(125, 'a') + "é\x1A" "b", SourceEncoding::automatic, std::string(125, 'a') + "\xE9\x1A" "b\n", 0},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string story = "livre" + std::to_string(index++);
        writeFile(dir / (story + ".txt"), c.source);
        RecordingSink sink;
        const ConversionResult result =
            transformer(dir / (story + ".txt"), story, dir.path(), sink, onNewYear2024(c.encoding));
        ASSERT_EQ(sink.messages.size(), 3u) << story;
        EXPECT_EQ(sink.messages[0], std::to_string(c.text.size()) + " caractères lus.") << story;
        EXPECT_EQ(sink.messages[1], std::to_string(result.bookSize) + " caractères écris.") << story;
        EXPECT_EQ(result.textLength, c.text.size()) << story;
        EXPECT_EQ(result.replacedCharacters, c.replaced) << story;
        const std::string book = readFile(dir / (story + ".pdb"));
        EXPECT_EQ(hex(book.substr(book.size() - c.text.size())), hex(c.text)) << story;
    }
}

TEST(TextEncoding, InvalidUtf8AskedAsUtf8WritesNoBook)
{
    TempDir dir;
    writeFile(dir / "s.txt", "Bonjour\r\nd\xE9j\xE0\r\n");
    RecordingSink sink;
    try {
        transformer(dir / "s.txt", "Essai", dir.path(), sink, onNewYear2024(SourceEncoding::utf8));
        ADD_FAILURE() << "the conversion succeeded";
    } catch (const InvalidUtf8& error) {
        EXPECT_EQ(error.line(), 2u);
        EXPECT_EQ(error.byte(), 0xE9);
    }
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_EQ(entryCount(dir.path()), 1u);
}

// Books of ASCII and of Windows-1252 text are what they were before UTF-8
// was recognised: the reference book, and the source bytes as they are.
TEST(TextEncoding, AsciiAndWindows1252BooksAreUnchanged)
{
    TempDir dir;
    writeFile(dir / "ascii.txt", "Bonjour\r\n");
    RecordingSink sink;
    transformer(dir / "ascii.txt", "Essai", dir.path(), sink, onNewYear2024());
    EXPECT_EQ(readFile(dir / "Essai.pdb"), referenceBook());

    std::string windows1252;
    for (int byte = 0x20; byte < 0x100; ++byte)
        windows1252 += static_cast<char>(byte);
    windows1252 += "\n";
    writeFile(dir / "cp1252.txt", windows1252);
    transformer(dir / "cp1252.txt", "Auto", dir.path(), sink, onNewYear2024());
    transformer(dir / "cp1252.txt", "Brut", dir.path(), sink, onNewYear2024(SourceEncoding::windows1252));
    std::string automatic = readFile(dir / "Auto.pdb");
    std::string raw = readFile(dir / "Brut.pdb");
    automatic.replace(0, 4, "Brut");
    EXPECT_EQ(automatic, raw);
    EXPECT_EQ(raw.substr(raw.size() - windows1252.size()), windows1252);
}

// A French UTF-8 book read back by Debian's txt2pdbdoc, then decoded from
// Windows-1252 by the iconv command, is the text this test wrote, with LF
// line ends.
TEST(TextEncoding, AnIndependentReaderGetsTheWrittenTextBack)
{
    if (!haveCommand("txt2pdbdoc") || !haveCommand("iconv"))
        GTEST_SKIP() << "txt2pdbdoc or iconv is missing (apt-get install txt2pdbdoc)";
    const std::string line = "« L’élève rêve à Noël » — Œuvre, cœur, garçon… 12 € ; Ÿ ‰ “ok” ‘ok’ •\n";
    std::string written;
    while (written.size() < 20000)
        written += line;
    written += "fin";
    std::string source = written;
    for (std::size_t at = 0; (at = source.find('\n', at)) != std::string::npos; at += 2)
        source.insert(at, 1, '\r');

    TempDir dir;
    writeFile(dir / "livre.txt", source);
    RecordingSink sink;
    const ConversionResult result = transformer(dir / "livre.txt", "Livre", dir.path(), sink);
    ASSERT_NE(result.textLength % 4096, 0u) << "that reader stops on an empty record";
    EXPECT_EQ(result.replacedCharacters, 0u);
    const std::string decode = "txt2pdbdoc -d '" + dir / "Livre.pdb" + "' '" + dir / "livre.out" + "' >/dev/null";
    ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
    EXPECT_EQ(commandOutput("iconv -f WINDOWS-1252 -t UTF-8", readFile(dir / "livre.out")), written + "\n");
}

// Long texts are checked in blocks of 1 MiB: a character across a block's
// end is whole, and a fault in the last block still counts.
TEST_P(TextEncodingPaths, LongTextsAreCheckedAcrossBlockEnds)
{
    // The check reads the first 64 KiB from the first non-ASCII byte (here
    // the text's first, an é), then the rest; the stages, a mebibyte at a time.
    for (const std::size_t block : {std::size_t {1} << 16, std::size_t {1} << 20}) {
        for (const std::string& character : {std::string("\xC3\xA9"), std::string("\xE2\x82\xAC"), std::string("\xF0\x9F\x98\x80")}) {
            for (std::size_t before = 1; before <= character.size(); ++before) {
                // The character starts `before` bytes ahead of the block's end.
                std::string text = "\xC3\xA9" + std::string(block - 2 - before, 'a');
                text += character + std::string(block, 'b') + "\n";
                std::string converted = text;
                toHandheldText(converted, SourceEncoding::automatic);
                EXPECT_NE(converted, text) << character.size() << "-byte character, " << before << " before " << block;
                // Each becomes one byte: é, € or "?".
                EXPECT_EQ(converted.size(), text.size() - 1 - (character.size() - 1)) << before << " before " << block;
                // The same text with a stray byte near its end is not UTF-8.
                std::string faulty = text;
                faulty[faulty.size() - 3] = '\xFF';
                const std::string kept = faulty;
                toHandheldText(faulty, SourceEncoding::automatic);
                EXPECT_EQ(faulty, kept) << before << " before " << block;
            }
        }
    }
}

// NFC is looked up only in the ranges that can hold code points with a
// combining class or a decomposition; this utf8proc must agree.
TEST(TextEncoding, NoCodePointOutsideTheNfcRangesCanCompose)
{
    std::size_t outside = 0;
    for (char32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
        bool inRange = false;
        for (const auto& [first, end] : nfcRangesThatMatter)
            inRange = inRange || (codePoint >= first && codePoint < end);
        if (inRange)
            continue;
        ++outside;
        const utf8proc_property_t* property = utf8proc_get_property(static_cast<utf8proc_int32_t>(codePoint));
        ASSERT_EQ(property->combining_class, 0) << std::hex << static_cast<unsigned>(codePoint);
        ASSERT_EQ(property->decomp_seqindex, UINT16_MAX) << std::hex << static_cast<unsigned>(codePoint);
    }
    EXPECT_GT(outside, 0u);
}

// A long run of combining marks is composed a piece of at most 30
// non-starters at a time, where UAX #15's Stream-Safe Text Format would put
// a U+034F: in time linear in the text, and to what Python composes of that
// form once its U+034F are taken out again.
TEST(TextEncoding, LongRunsOfCombiningMarksAreComposedInPieces)
{
    if (!haveCommand("python3") || !haveCommand("iconv"))
        GTEST_SKIP() << "the python3 or iconv command is missing";
    std::string text = "Voil\u00E0 a";
    for (int k = 0; k < 100000; ++k)
        text += "\u0301\u0316";
    text += " e\u0301te\u0301\n";
    TempDir dir;
    writeFile(dir / "safe.py", "import sys, unicodedata\n"
                               "text = sys.stdin.buffer.read().decode('utf-8')\n"
                               "out, run = [], 0\n"
                               "for c in text:\n"
                               "    if unicodedata.combining(c):\n"
                               "        run += 1\n"
                               "        if run > 30:\n"
                               "            out.append('\\u034f')\n"
                               "            run = 1\n"
                               "    else:\n"
                               "        run = 0\n"
                               "    out.append(c)\n"
                               "nfc = unicodedata.normalize('NFC', ''.join(out))\n"
                               "sys.stdout.buffer.write(nfc.replace('\\u034f', '').encode('utf-8'))\n");
    const std::string expected = commandOutput("python3 '" + dir / "safe.py" + "'", text);
    std::string reader = text;
    toReaderUtf8Text(reader, SourceEncoding::utf8);
    EXPECT_TRUE(reader == expected) << "the UTF-8 book differs from the stream-safe NFC";
    std::string handheld = text;
    toHandheldText(handheld, SourceEncoding::utf8);
    EXPECT_TRUE(handheld == withoutCaronZ(iconvTranslit(expected))) << "the Palm book differs";
}
