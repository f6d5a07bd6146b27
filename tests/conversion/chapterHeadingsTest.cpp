// Which lines are chapter headings: the built-in rule in both encodings, and
// a user's PCRE2 pattern.
#include "chapterHeadings.h"
#include "textShaping.h"
#include "support/shapingHooks.h"
#include "textEncoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The Windows-1252 bytes of a UTF-8 line.
std::string windows1252(std::string utf8)
{
    toHandheldText(utf8, SourceEncoding::utf8);
    return utf8;
}

struct HeadingCase {
    std::string line; // UTF-8
    bool heading;
};

const HeadingCase builtInCases[] = {
    // Each word, in any case, with or without its accents.
    {"CHAPITRE PREMIER", true},
    {"Chapitre 3", true},
    {"chapitre", true},
    {"Chapter 12: The Return", true},
    {"PARTIE II", true},
    {"Part One", true},
    {"Livre troisième", true},
    {"BOOK I", true},
    {"Tome 2", true},
    {"ACTE III", true},
    {"Act V", true},
    {"Scène 4", true},
    {"SCÈNE PREMIÈRE", true},
    {"Scene 2", true},
    {"scene", true},
    {"Prologue", true},
    {"ÉPILOGUE", true},
    {"Épilogue", true},
    {"EPILOGUE", true},
    {"épilogue : dix ans plus tard", true},
    {"Préface", true},
    {"PREFACE", true},
    {"PRÉFACE DE L’AUTEUR", true},
    {"Avant-propos", true},
    {"AVANT-PROPOS", true},
    {"Introduction", true},
    {"Conclusion", true},
    // Ordinals before partie, livre, tome, chapitre, acte.
    {"Première partie", true},
    {"PREMIERE PARTIE", true},
    {"DEUXIÈME PARTIE", true},
    {"Troisième livre", true},
    {"quatrième tome", true},
    {"Cinquième acte", true},
    {"Dernier chapitre", true},
    {"DERNIÈRE PARTIE : LE RETOUR", true},
    {"Second livre", true},
    {"Seconde partie", true},
    {"Dixième chapitre", true},
    // Numbers alone.
    {"12", true},
    {"12.", true},
    {"3)", true},
    {"IV", true},
    {"XII.", true},
    {"XL)", true},
    {"MMM", true},
    {"MCMXCIV", true},
    {"MMMDCCCLXXXVIII", false}, // 3888: past MMM
    {"I", true},
    // Spaces and tabs around do not count.
    {"  \tChapitre 1 \t ", true},
    {"\tIX)", true},
    // Near misses.
    {"IIII", false},
    {"IC", false},
    {"VX", false},
    {"IIV", false},
    {"XLX", false},
    {"MMMM", false},
    {"iv", false},
    {"IV..", false},
    {"12a", false},
    {"1.2", false},
    {"(3)", false},
    {"Chapitres", false},
    {"Acteur", false},
    {"Partiellement", false},
    {"Premier jour", false},
    {"Première partiel", false},
    {"Deuxième", false},
    {"Il relut le chapitre trois avant de dormir.", false},
    {"« Chapitre 3 »", false},
    {"Livre de poche, 1954. Réimpression en format de poche, chez l’éditeur.", false},
    {"", false},
    {"   \t", false},
    {".", false},
    // A heading word followed by a number, an ordinal or a roman numeral,
    // then possibly a title.
    {"Chapitre III. Le départ", true},
    {"Chapitre 3 : Le départ", true},
    {"Chapitre 3 Le départ", true},
    {"Chapitre III — Le départ", true},
    {"Chapitre XII.", true},
    {"Livre premier", true},
    {"LIVRE PREMIER — LA CHUTE", true},
    {"Chapitre premier, où l’on voit arriver la nièce de Vautrin", true},
    {"Chapitre Ier", true},
    {"Chapitre 1er", true},
    {"CHAPITRE 2e", true},
    {"Chapitre 2ème", true},
    {"Chapitre IIe", true},
    {"Chapitre un", true},
    {"Chapitre vingt-trois", true},
    {"Chapitre vingt-et-unième", true},
    {"Scène deux", true},
    {"Book Two: The Return", true},
    {"Chapter 3rd", true},
    {"2e partie", true},
    {"1re partie", true},
    {"IIe partie", true},
    {"Vingt-deuxième chapitre", true},
    // A word that stands alone, or before a title after a separator or in capitals.
    {"Introduction : la pomme de terre", true},
    {"Épilogue. Dix ans après", true},
    {"Prologue — Avant la guerre", true},
    // Wrapped prose that starts with a heading word.
    {"livre de sa mère, et", false},
    {"Livre de sa mère, et il la lut toute la nuit", false},
    {"Partie de campagne", false},
    {"Acte de naissance", false},
    {"PARTIE DE CAMPAGNE", false},
    {"Introduction de la pomme de terre en France fut", false},
    {"introduction, sans plus.", false},
    {"conclusion que nous en tirons", false},
    {"Préface de l’auteur", false},
    {"livre Le Rouge et le Noir, de Stendhal", false},
    {"livre De Gaulle", false},
    {"livre C’était", false},
    {"part I think it was", false},
    {"part of the story", false},
    {"Chapitre 3 de la série", false},
    {"livre deux fois plus lourd", false},
    {"livre un peu", false},
    {"livre premier de la série", false},
    {"Première partie de la soirée", false},
    {"Chapitre 12a", false},
    {"Chapitre 3x", false},
    {"Chapitre IIII", false},
    {"Chapitre MIe", false},
    {"Chapitre trois-", false},
    {"Chapitre : Le départ", false},
    {"2e", false},
    {"2e jour", false},
};

TEST(ShapingHeadings, BuiltInRuleInBothEncodings)
{
    const HeadingRule utf8 = HeadingRule::builtIn(true);
    const HeadingRule singleByte = HeadingRule::builtIn(false);
    for (const auto& [line, heading] : builtInCases) {
        EXPECT_EQ(utf8.isHeading(line), heading) << line;
        EXPECT_EQ(singleByte.isHeading(windows1252(line)), heading) << line << " (Windows-1252)";
        EXPECT_EQ(isBuiltInHeading(line, true), heading) << line;
    }
}

// At most 60 characters once trimmed, however many bytes they take.
TEST(ShapingHeadings, BuiltInLengthCountsCharacters)
{
    struct Case {
        std::string line;
        bool heading;
    };
    // A title in capitals: in lower case it would be prose.
    const std::string e = "É"; // two bytes in UTF-8, one in Windows-1252
    auto repeat = [](const std::string& piece, int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += piece;
        return out;
    };
    const Case cases[] = {
        {"Épilogue " + repeat(e, 51), true},  // 60 characters, 112 bytes
        {"Épilogue " + repeat(e, 52), false}, // 61
        {"Chapitre 1 " + repeat("X", 49), true},
        {"Chapitre 1 " + repeat("X", 50), false},
        {"   Chapitre 1 " + repeat("X", 49) + "   ", true},
        {repeat("1", 60), true},
        {repeat("1", 61), false},
    };
    for (const auto& [line, heading] : cases) {
        EXPECT_EQ(HeadingRule::builtIn(true).isHeading(line), heading) << line;
        EXPECT_EQ(HeadingRule::builtIn(false).isHeading(windows1252(line)), heading) << line << " (Windows-1252)";
    }
    // Read as single bytes, the UTF-8 line is 91 characters long.
    EXPECT_TRUE(HeadingRule::builtIn(true).isHeading("Chapitre 1 " + repeat(e, 40)));
    EXPECT_FALSE(HeadingRule::builtIn(false).isHeading("Chapitre 1 " + repeat(e, 40)));
}

TEST(ShapingHeadings, PatternMatchesTheLineAsStored)
{
    const HeadingRule rule = HeadingRule::pattern("^Chapitre [0-9]+$", true);
    EXPECT_TRUE(rule.isPattern());
    struct Case {
        std::string line;
        bool heading;
    };
    const Case cases[] = {
        {"Chapitre 12", true},
        {"Chapitre 12 ", false}, // the trailing space is part of the line
        {" Chapitre 12", false},
        {"CHAPITRE 12", false},  // case-sensitive
        {"Chapitre douze", false},
        {"", false},
    };
    for (const auto& [line, heading] : cases)
        EXPECT_EQ(rule.isHeading(line), heading) << line;

    // Anywhere in the line, whatever its length.
    const HeadingRule section = HeadingRule::pattern("§ ?[0-9]", true);
    EXPECT_TRUE(section.isHeading(std::string(200, 'x') + " § 4"));
    EXPECT_FALSE(section.isHeading(std::string(200, 'x')));
}

TEST(ShapingHeadings, PatternUtf8ModeFollowsTheText)
{
    // One character after "Chapitre ": "é" is one in UTF-8, two bytes when read byte by byte.
    const std::string pattern = "^Chapitre .$";
    EXPECT_TRUE(HeadingRule::pattern(pattern, true).isHeading("Chapitre é"));
    EXPECT_FALSE(HeadingRule::pattern(pattern, false).isHeading("Chapitre é"));
    EXPECT_TRUE(HeadingRule::pattern(pattern, false).isHeading(windows1252("Chapitre é")));

    // A pattern is UTF-8 whatever the text: a Windows-1252 line is matched as
    // its UTF-8 form, so that one pattern serves every text of a batch.
    EXPECT_TRUE(HeadingRule::pattern("^Scène", false).isHeading(windows1252("Scène 2")));
    EXPECT_TRUE(HeadingRule::pattern("^Scène", true).isHeading("Scène 2"));
    EXPECT_TRUE(HeadingRule::pattern("^\\x{2014} ", false).isHeading(windows1252("— Oui")));

    // Bytes that are not UTF-8 match nothing, and nothing breaks on them.
    const HeadingRule anyLine = HeadingRule::pattern("^.+$", true);
    EXPECT_TRUE(anyLine.isHeading("Noël"));
    EXPECT_FALSE(anyLine.isHeading("No\xEBl"));
    EXPECT_TRUE(HeadingRule::pattern("^No", true).isHeading("No\xEBl"));
}

TEST(ShapingHeadings, InvalidPatternIsToldInFrench)
{
    struct Case {
        std::string pattern;
        bool utf8;
        std::string message;
        std::size_t offset;
    };
    const Case cases[] = {
        {"(abc", true, "expression régulière incorrecte : missing closing parenthesis (position 4)", 4},
        {"^Chapitre [0-9", false,
         "expression régulière incorrecte : missing terminating ] for character class (position 14)", 14},
        {"a{2,1}", true, "expression régulière incorrecte : numbers out of order in {} quantifier (position 5)", 5},
        // A pattern is UTF-8, for a text in either encoding.
        {"Sc\xE8ne", true, "expression régulière incorrecte : UTF-8 error: byte 2 top bits not 0x80 (position 2)", 2},
        {"Sc\xE8ne", false, "expression régulière incorrecte : UTF-8 error: byte 2 top bits not 0x80 (position 2)", 2},
    };
    for (const auto& c : cases) {
        try {
            HeadingRule::pattern(c.pattern, c.utf8);
            ADD_FAILURE() << c.pattern << " was accepted";
        } catch (const BadHeadingPattern& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
            EXPECT_EQ(error.offset(), c.offset) << c.pattern;
            const ConversionError& general = error;
            EXPECT_EQ(std::string(general.what()), c.message);
        }
    }
}

TEST(ShapingHeadings, PatternUsesJitWhenThereIsOne)
{
    if (!headingPatternsHaveJit())
        GTEST_SKIP() << "this PCRE2 was built without JIT: the interpreter matches";
    EXPECT_TRUE(patternUsesJit(HeadingRule::pattern("^Chapitre", true)));
    EXPECT_FALSE(patternUsesJit(HeadingRule::builtIn(true)));
}

// One matcher, many lines: its scratch area carries nothing from a line to the next.
TEST(ShapingHeadings, MatcherGivesTheSameAnswersAsTheRule)
{
    const HeadingRule rules[] = {HeadingRule::builtIn(true), HeadingRule::pattern("^(Chapitre|Livre) ([0-9]+)", true)};
    for (const HeadingRule& rule : rules) {
        HeadingRule::Matcher matcher(rule);
        for (const auto& c : builtInCases)
            EXPECT_EQ(matcher.isHeading(c.line), rule.isHeading(c.line)) << c.line;
    }
}

} // namespace

// A pattern that backtracks without end gives up on a line at PCRE2's
// limits, set low: the line counts as no heading and shaping says which line
// was the first; past the search's time budget, no line is matched.
TEST(ShapingHeadings, APatternPastItsLimitsGivesUpAndSaysWhere)
{
    const HeadingRule rule = HeadingRule::pattern("^(a+)+$", true);
    std::string text = "Chapitre\n\naaaa\n";
    text += std::string(40, 'a') + "b\n" + std::string(40, 'a') + "\n";
    const ShapedText shaped = shapeText(text, {.reflow = false, .headings = &rule, .utf8 = true});
    EXPECT_EQ(shaped.patternGaveUpAtLine, 4u);
    ASSERT_EQ(shaped.headings.size(), 2u);
    EXPECT_EQ(shaped.headings[0].name, "aaaa");

    const HeadingRule simple = HeadingRule::pattern("^Chapitre", true);
    EXPECT_EQ(shapeText(text, {.reflow = false, .headings = &simple, .utf8 = true}).patternGaveUpAtLine, 0u);

    HeadingRule::Budget spent(std::chrono::seconds(0));
    HeadingRule::Matcher matcher(simple, &spent);
    bool gaveUp = false;
    for (int line = 0; line < 200 && !gaveUp; ++line) {
        EXPECT_FALSE(matcher.isHeading("Chapitre 1") && gaveUp);
        gaveUp = matcher.gaveUp();
    }
    EXPECT_TRUE(gaveUp) << "a spent budget stopped nothing";
}
