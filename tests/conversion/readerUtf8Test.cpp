// The text kept as UTF-8 for today's readers, offsets carried through both
// conversions, and UTF-8 read in pieces. Expected texts come from the
// Windows-1252 code chart, from Python's unicodedata (NFC) and from its
// UTF-8 decoder (U+FFFD for each maximal subpart).
#include "textEncoding.h"
#include "support/hex.h"
#include "support/tempDir.h"
#include "support/utf8Checks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <vector>

namespace {

bool haveCommand(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string commandOutput(const std::string& command, const std::string& input)
{
    TempDir dir;
    writeFile(dir / "in", input);
    const std::string line = command + " <'" + dir / "in" + "' >'" + dir / "out" + "' 2>/dev/null";
    if (std::system(line.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
    return readFile(dir / "out");
}

class ReaderUtf8 : public BothUtf8Checks {};
INSTANTIATE_BOTH_UTF8_CHECKS(ReaderUtf8);

} // namespace

TEST_P(ReaderUtf8, SourcesBecomeTheUtf8ReadersShow)
{
    struct Case {
        const char* name;
        std::string source;
        SourceEncoding encoding;
        std::string expected;
        std::size_t replaced;
    };
    const Case cases[] = {
        {"ASCII", "Bonjour\n\x01\x7F", SourceEncoding::automatic, "Bonjour\n\x01\x7F", 0},
        {"UTF-8 kept, nothing transliterated", "« L’élève » ⑽ 😀 Ž αβ", SourceEncoding::automatic,
         "« L’élève » ⑽ 😀 Ž αβ", 0},
        {"byte-order mark dropped", "\xEF\xBB\xBF" "Été", SourceEncoding::utf8, "Été", 0},
        {"decomposed accents composed", "L'e\u0301le\u0300ve re\u0302ve a\u0300 Noe\u0308l", SourceEncoding::automatic,
         "L'élève rêve à Noël", 0},
        {"combining accent with no composed letter kept", "t\u0301", SourceEncoding::automatic, "t\u0301", 0},
        // Punctuation and the marks for symbols (U+2000 to U+20FF), which
        // the NFC look tells apart by their bytes.
        {"en quad is an en space", "a\u2000b \u2014\u2026\u20AC", SourceEncoding::automatic,
         "a\u2002b \u2014\u2026\u20AC", 0},
        {"accent composed across a mark for symbols", "a\u20D8\u0301", SourceEncoding::automatic, "\u00E1\u20D8", 0},
        {"Windows-1252", "\x93" "Caf\xE9 cr\xE8me\x94 \x80 \x8E\x9E\n", SourceEncoding::automatic,
         "“Café crème” € Žž\n", 0},
        {"Windows-1252's undefined bytes", "a\x81" "b\x8D\x8F\x90\x9D", SourceEncoding::windows1252,
         "a\uFFFD" "b\uFFFD\uFFFD\uFFFD\uFFFD", 5},
        {"UTF-8 taken as Windows-1252 when asked", "é", SourceEncoding::windows1252, "Ã©", 0},
        {"byte-order mark before invalid UTF-8", "\xEF\xBB\xBF" "\xE9", SourceEncoding::automatic, "é", 0},
    };
    for (const auto& c : cases) {
        std::string text = c.source;
        EXPECT_EQ(toReaderUtf8Text(text, c.encoding), c.replaced) << c.name;
        EXPECT_EQ(hex(text), hex(c.expected)) << c.name;
    }

    std::string invalid = "ligne\nd\xE9j\xE0";
    try {
        toReaderUtf8Text(invalid, SourceEncoding::utf8);
        ADD_FAILURE() << "invalid UTF-8 accepted";
    } catch (const InvalidUtf8& error) {
        EXPECT_EQ(error.byte(), 0xE9);
        EXPECT_EQ(error.line(), 2u);
    }
    EXPECT_EQ(invalid, "ligne\nd\xE9j\xE0");
}

// Every code point of the first plane and some beyond, after a letter and
// before combining marks, and between Hangul jamo: composed as Python's
// unicodedata composes them.
TEST_P(ReaderUtf8, TextsAreComposedAsPythonComposesThem)
{
    if (!haveCommand("python3"))
        GTEST_SKIP() << "python3 is missing";
    std::vector<char32_t> codePoints;
    for (char32_t codePoint = 0x80; codePoint < 0x10000; ++codePoint)
        if (codePoint < 0xD800 || codePoint > 0xDFFF)
            codePoints.push_back(codePoint);
    for (const char32_t astral : {0x1109A, 0x110BA, 0x11127, 0x1112E, 0x1D15E, 0x1D1BB, 0x2F800, 0x1F600, 0x10FFFF})
        codePoints.push_back(astral);
    std::string source;
    for (const char32_t codePoint : codePoints) {
        std::string utf8;
        if (codePoint < 0x800)
            utf8 = {static_cast<char>(0xC0 | codePoint >> 6), static_cast<char>(0x80 | (codePoint & 0x3F))};
        else if (codePoint < 0x10000)
            utf8 = {static_cast<char>(0xE0 | codePoint >> 12), static_cast<char>(0x80 | (codePoint >> 6 & 0x3F)),
                    static_cast<char>(0x80 | (codePoint & 0x3F))};
        else
            utf8 = {static_cast<char>(0xF0 | codePoint >> 18), static_cast<char>(0x80 | (codePoint >> 12 & 0x3F)),
                    static_cast<char>(0x80 | (codePoint >> 6 & 0x3F)), static_cast<char>(0x80 | (codePoint & 0x3F))};
        source += "a" + utf8 + "\u0301\n" + utf8 + "\u0323\u0302\n\u1100" + utf8 + "\u11A8 e" + utf8 + "\n";
    }
    // ICU's uconv -x any-nfc composes nothing after a character it has
    // replaced (U+212A then U+0301), so Python's unicodedata is the reference.
    TempDir dir;
    writeFile(dir / "nfc.py", "import sys, unicodedata\n"
                              "text = sys.stdin.buffer.read().decode('utf-8')\n"
                              "sys.stdout.buffer.write(unicodedata.normalize('NFC', text).encode('utf-8'))\n");
    const std::string expected = commandOutput("python3 '" + dir / "nfc.py" + "'", source);
    std::string text = source;
    EXPECT_EQ(toReaderUtf8Text(text, SourceEncoding::utf8), 0u);
    EXPECT_EQ(text.size(), expected.size());
    // Line by line, so that a failure names it.
    std::istringstream ours(text);
    std::istringstream theirs(expected);
    int mismatches = 0;
    for (std::string mine, reference; std::getline(ours, mine) && std::getline(theirs, reference);)
        if (mine != reference && ++mismatches <= 20)
            ADD_FAILURE() << hex(mine) << "instead of " << hex(reference);
    EXPECT_EQ(mismatches, 0);
}

namespace {

// The text cut at `offsets` (line starts), each line converted on its own:
// a conversion never joins two lines, so each offset must land where the
// lines before it end once converted.
std::vector<std::size_t> offsetsLineByLine(const std::string& text, const std::vector<std::size_t>& offsets,
                                           std::size_t (*convert)(std::string&, SourceEncoding,
                                                                  std::vector<std::size_t>*),
                                           SourceEncoding encoding)
{
    std::vector<std::size_t> moved;
    std::size_t converted = 0;
    std::size_t from = 0;
    for (const std::size_t offset : offsets) {
        std::string line = text.substr(from, offset - from);
        // The mark goes whatever the text is.
        if (from == 0 && line.starts_with("\xEF\xBB\xBF"))
            line.erase(0, 3);
        convert(line, encoding, nullptr);
        converted += line.size();
        from = offset;
        moved.push_back(converted);
    }
    return moved;
}

std::vector<std::size_t> lineStarts(const std::string& text)
{
    std::vector<std::size_t> starts = {0};
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos;)
        starts.push_back(++at);
    return starts;
}

} // namespace

TEST_P(ReaderUtf8, OffsetsFollowTheConversions)
{
    // Small cases whose moved offsets are counted by hand.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::size_t> handheld;
        std::vector<std::size_t> reader;
    };
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" "Été\nNoël\n", {0, 4, 9}, {0, 6, 12}},
        {"decomposed accents", "e\u0301\ne\u0301\n", {0, 2, 4}, {0, 3, 6}},
        {"longer transliteration", "⑽\n\n⑽\n", {0, 5, 6, 11}, {0, 4, 5, 9}},
        {"Windows-1252", "caf\xE9\n\x81\n", {0, 5, 7}, {0, 6, 10}},
        // Four multibyte characters for one stray byte: UTF-8 with the stray byte as Windows-1252.
        {"stray byte", "Été été\nd\xE9\n", {0, 8, 11}, {0, 12, 16}},
        {"MacRoman", "\x83t\x8E\n\x8Et\x8E \x8Et\x8E\n", {0, 4, 12}, {0, 6, 18}},
        {"ASCII", "a\nbc\n", {0, 2, 5}, {0, 2, 5}},
    };
    for (const auto& c : cases) {
        std::vector<std::size_t> offsets = lineStarts(c.text);
        std::string text = c.text;
        toHandheldText(text, SourceEncoding::automatic, &offsets);
        EXPECT_EQ(offsets, c.handheld) << c.name;
        offsets = lineStarts(c.text);
        text = c.text;
        toReaderUtf8Text(text, SourceEncoding::automatic, &offsets);
        EXPECT_EQ(offsets, c.reader) << c.name;
    }

    // Long texts of every kind of line, with offsets at some line starts:
    // ASCII runs long enough for the word-at-a-time path, transliterations
    // that open room in the text, decomposed accents, a byte-order mark.
    const std::string lines[] = {"Le chapitre commence ici, sans accent aucun.\n", "« L’élève »\n", "⑽ ⑽ ⑽ ㏂\n",
                                 "e\u0301te\u0301\n", "\n", "Žluť 😀\n", "Œ\u202F€ —\n", "a\u0323\u0302\n"};
    std::mt19937 random(17);
    for (int round = 0; round < 30; ++round) {
        std::string text = round % 3 == 0 ? "\xEF\xBB\xBF" : "";
        for (int i = 0, count = 1 + static_cast<int>(random() % 400); i < count; ++i)
            text += lines[random() % std::size(lines)];
        // Not UTF-8, with too many stray bytes to be read as such: Windows-1252.
        if (round % 5 == 4)
            text += std::string(text.size() / 2 + 1, '\xE9') + " fin\n";
        std::vector<std::size_t> offsets;
        for (const std::size_t start : lineStarts(text))
            if (random() % 3 == 0 || start == 0)
                offsets.push_back(start);
        const bool utf8 = round % 5 != 4;
        for (const auto convert : {&toHandheldText, &toReaderUtf8Text}) {
            // The whole text decides how every line is read.
            const SourceEncoding lineEncoding = utf8 ? SourceEncoding::utf8 : SourceEncoding::windows1252;
            std::vector<std::size_t> expected = offsetsLineByLine(text, offsets, convert, lineEncoding);
            std::vector<std::size_t> moved = offsets;
            std::string converted = text;
            convert(converted, SourceEncoding::automatic, &moved);
            EXPECT_EQ(moved, expected) << "round " << round;
        }
    }
}

namespace {

// Python's strict and replacing UTF-8 decoders on each text: whether it is
// UTF-8, and its UTF-8 with U+FFFD for each maximal subpart.
std::vector<std::pair<bool, std::string>> decodedByPython(const std::vector<std::string>& texts)
{
    std::string input;
    for (const auto& text : texts)
        input += hex(text) + "\n";
    const std::string script =
        "import sys\n"
        "for line in sys.stdin:\n"
        "    b = bytes.fromhex(line)\n"
        "    try:\n"
        "        b.decode('utf-8'); ok = '1'\n"
        "    except UnicodeDecodeError:\n"
        "        ok = '0'\n"
        "    print(ok, b.decode('utf-8', 'replace').encode('utf-8').hex())\n";
    TempDir dir;
    writeFile(dir / "decode.py", script);
    std::istringstream output(commandOutput("python3 '" + dir / "decode.py" + "'", input));
    std::vector<std::pair<bool, std::string>> decoded;
    std::string ok;
    std::string hexText;
    while (output >> ok) {
        std::getline(output, hexText);
        std::string bytes;
        // After the space that follows the verdict.
        for (std::size_t at = 1; at + 2 <= hexText.size(); at += 2)
            bytes += static_cast<char>(std::stoi(hexText.substr(at, 2), nullptr, 16));
        decoded.emplace_back(ok == "1", bytes);
    }
    return decoded;
}

// The text in pieces cut at `cuts` (sorted), fed to both readers.
std::pair<Utf8Stream, std::string> readInPieces(const std::string& text, const std::vector<std::size_t>& cuts)
{
    Utf8Stream stream;
    Utf8Repair repair;
    std::string repaired;
    std::size_t from = 0;
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
        const std::size_t to = k < cuts.size() ? cuts[k] : text.size();
        const std::string piece = text.substr(from, to - from);
        stream.feed(piece);
        repair.append(piece, repaired);
        from = to;
    }
    repair.finish(repaired);
    return {stream, repaired};
}

} // namespace

// Texts cut into two and three pieces at every place, and into single bytes:
// the same answers as for the whole text, those of Python's decoders.
TEST_P(ReaderUtf8, PiecesAreReadAsTheWholeText)
{
    if (!haveCommand("python3"))
        GTEST_SKIP() << "python3 is missing";
    const std::vector<std::string> texts = {
        "",
        "ascii only",
        "Élève à Noël",
        "€😀⑽ «\u202F»",
        "\xEF\xBB\xBF" "a",
        "é\xE9",
        "\xE2\x82" "A",
        "\xE2\x82",
        "\xF0\x9F\x98",
        "a\xF0\x9F\x98\x80\xF0\x9F",
        "\xC0\xAF\xE0\x80\xAF",
        "\xED\xA0\x80\xED\x9F\xBF",
        "\xF4\x90\x80\x80\xF4\x8F\xBF\xBF",
        "\xF0\x80\x80\xF8\x88\x80\x80\x80",
        "\x80\xBF\xC2",
        "caf\xE9 cr\xE8me\n",
        "\xC3\xA9\xFF\xC3",
        "\xE1\x80\xE2\x82\xAC\xE3",
    };
    const auto expected = decodedByPython(texts);
    ASSERT_EQ(expected.size(), texts.size());
    for (std::size_t t = 0; t < texts.size(); ++t) {
        const std::string& text = texts[t];
        const auto& [wellFormed, replaced] = expected[t];
        bool nonAscii = false;
        for (const char byte : text)
            nonAscii |= static_cast<unsigned char>(byte) >= 0x80;
        auto check = [&](const std::vector<std::size_t>& cuts) {
            auto [stream, repaired] = readInPieces(text, cuts);
            EXPECT_EQ(stream.sawNonAscii(), nonAscii) << hex(text);
            if (wellFormed) {
                EXPECT_TRUE(stream.valid()) << hex(text) << testing::PrintToString(cuts);
            }
            EXPECT_EQ(stream.finish(), wellFormed) << hex(text) << testing::PrintToString(cuts);
            EXPECT_EQ(hex(repaired), hex(replaced)) << hex(text) << testing::PrintToString(cuts);
        };
        check({});
        for (std::size_t i = 0; i <= text.size(); ++i)
            for (std::size_t j = i; j <= text.size(); ++j)
                check({i, j});
        std::vector<std::size_t> everyByte;
        for (std::size_t i = 1; i < text.size(); ++i)
            everyByte.push_back(i);
        check(everyByte);
    }
}

// A fault is told as soon as its bytes are all in, before the end.
TEST(Utf8Stream, AFaultIsToldAsSoonAsItIsSeen)
{
    Utf8Stream stream;
    stream.feed("ab\xE2\x82");
    EXPECT_TRUE(stream.valid());
    stream.feed("A");
    EXPECT_FALSE(stream.valid());
    stream.feed("plus rien n'y change");
    EXPECT_FALSE(stream.finish());
}
