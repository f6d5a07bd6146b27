// Old Western code pages read back through the book: short texts of each
// language, written out by glibc's iconv in each page, become the books of
// their characters, and the user is told which page they were read in.
#include "transformer.h"
#include "support/palmDocParser.h"
#include "support/recordingSink.h"
#include "support/tempDir.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace std::chrono;

namespace {

// `utf8` in the character set `to`, by iconv; none when a character has no byte there.
std::optional<std::string> encoded(const std::string& utf8, const char* to)
{
    // Opening can fail when glibc's iconv does not know the page name; that failure returns no
    // result, just as an unmappable character does.
    const iconv_t encoder = ::iconv_open(to, "UTF-8");
    if (encoder == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // Four bytes of room per input byte, plus four spare, is more than any of the single-byte
    // pages used here can write. The unused tail is cut off below.
    std::string out(4 * utf8.size() + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* at = out.data();
    std::size_t outLeft = out.size();
    // One call converts the whole input. iconv returns (size_t)-1 when a character has no byte in
    // the target page or the input ends inside a character, so the whole text either converts or
    // yields nothing.
    const bool whole = ::iconv(encoder, &in, &inLeft, &at, &outLeft) != static_cast<std::size_t>(-1);
    ::iconv_close(encoder);
    if (!whole)
        return std::nullopt;
    // outLeft is the room iconv left unwritten. With 200 bytes of room and 150 left, the result
    // keeps the first 50 bytes.
    out.resize(out.size() - outLeft);
    return out;
}

// Holds what one conversion produced: the text read back out of the written book, and every
// message the sink recorded.
struct Conversion {
    std::string text;
    std::vector<std::string> messages;
};

// Each call rewrites source.txt and Livre.pdb in the same directory, so one TempDir serves a whole
// test. A book that cannot be parsed reads as "(no book)", which fails any comparison with a
// sample.
Conversion convert(const TempDir& dir, const std::string& source, BookEncoding encoding)
{
    writeFile(dir / "source.txt", source);
    // The clock is pinned to one day so that two conversions of the same source can be compared
    // byte for byte, as the random-bytes test does.
    ConversionOptions options {.today = [] { return sys_days {year {2024} / January / 1}; }};
    options.bookEncoding = encoding;
    RecordingSink sink;
    transformer(dir / "source.txt", "Livre", dir.path(), sink, options);
    return {palmDocText(readFile(dir / "Livre.pdb")).value_or("(no book)"), sink.messages};
}

// Replaces every '\n' byte with lineEnd, so "a\nb\n" with "\r\n" becomes "a\r\nb\r\n". In all
// these single-byte pages the newline is the same byte as in ASCII.
std::string withLineEnds(std::string text, const std::string& lineEnd)
{
    std::string out;
    for (const char c : text)
        out += c == '\n' ? lineEnd : std::string(1, c);
    return out;
}

// Whether the read-count message tells `label`.
bool tells(const std::vector<std::string>& messages, const std::string& label)
{
    // The label must stand on its own line, right after a newline, and end with a period, as in
    // "\nLu comme DOS (CP850)."
    for (const auto& message : messages)
        if (message.find("\nLu comme " + label + ".") != std::string::npos)
            return true;
    return false;
}

// The samples are UTF-8. Each page's bytes are made from them by iconv, and the UTF-8 book must
// give them back unchanged.
const std::string french =
    "L'été dernier, nous sommes allés à la forêt près du château. Les élèves étaient très fiers de leur "
    "journée : ils avaient vu un chêne âgé de trois siècles, une rivière où nageaient des truites, et "
    "même un hérisson caché sous les feuilles.\n"
    "« Où est passé le garçon ? » demanda la maîtresse. Il s'était arrêté devant une fenêtre, à côté de "
    "l'hôtel, pour regarder la fête du village. Ça ne l'empêcha pas de rentrer à l'heure, déçu mais ravi.\n";
// Œ and €, which Latin-9 has and Latin-1 lacks.
const std::string frenchLigatures =
    "Le cœur de l'œuvre est une sœur qui vend des œufs pour 5 € pièce ; ce n'est pas une manœuvre, "
    "c'est un vœu. Elle a été élevée près de la forêt, où l'été dure longtemps.\n"
    "Après le dîner, on évoque les années passées à l'étranger : des souvenirs précieux, très émouvants.\n";
// The punctuation of a typeset text, which neither Latin page nor DOS has.
const std::string frenchTypography =
    "« Déjà ? » — Oui, déjà : l’été s’achève… Elle a payé 12 € ce “cœur” de bœuf – c’est cher.\n"
    "Le garçon s’était arrêté près de l’hôtel ; il n’avait jamais vu de fête aussi gaie, ni d’élèves "
    "aussi fiers de leur école. Après la pluie, la forêt sentait la mousse et le sous-bois mouillé.\n";
const std::string german =
    "Über den Bergen liegt ein schöner Ort, wo die Bäume größer sind als die Häuser. Die Müller "
    "wohnen dort seit fünf Jahren und grüßen jeden Morgen die Nachbarn.\n"
    "Im Frühling blühen die Wiesen, im Sommer läuft man barfuß über die Hügel, und im Herbst "
    "fährt man mit dem Fahrrad zur Mühle. Das Mädchen hört gern Märchen über Bären und Füchse.\n";
const std::string italian =
    "La città è piena di gente perché oggi c'è la festa. Più tardi andremo al caffè dove si può "
    "mangiare un gelato: è già così caldo che nessuno resterà a casa. Però domani sarà diverso, "
    "perché pioverà e la gioventù tornerà all'università.\n"
    "Perciò la libertà e la virtù sono qualità che l'età non cambia; la verità è lì, ma chi la vedrà?\n";
const std::string spanish =
    "El niño se despertó temprano y corrió hacia la estación. ¿Llegará a tiempo? ¡Qué emoción! Su "
    "abuela, que había preparado un café, le esperaba en el andén con una canción de su región.\n"
    "La lección de hoy trataba de la educación y de la información: según el profesor, también la "
    "música y la pasión forman parte de la tradición española, más allá de la razón.\n";
const std::string portuguese =
    "A situação da educação não é fácil, mas as crianças estão contentes com as lições de música. "
    "Amanhã à tarde vão à praia com os irmãos; a mãe já preparou o pão e o limão.\n"
    "Na última reunião, o diretor disse que a atenção e a participação são condições necessárias "
    "para a formação dos alunos, e que a tradição das canções portuguesas também é importante.\n";

} // namespace

// For each page and each of its samples, the source is converted twice. The Windows-1252 book must
// equal the sample's own Windows-1252 bytes, the UTF-8 book must equal the sample, and the page is
// named exactly when its label is set.
TEST(CodePages, EachLanguageInEachPageBecomesTheBookOfItsCharacters)
{
    struct Page {
        const char* iconvName;
        std::string label; // empty: read as the bytes they are, without a word
        std::vector<const std::string*> samples;
    };
    // CP437 text is expected to come back named as CP850, so for the French and German samples the
    // guess cannot tell the two pages apart.
    const Page pages[] = {
        {"MACINTOSH", "MacRoman (Mac OS classique)",
         {&french, &frenchLigatures, &frenchTypography, &german, &italian, &spanish, &portuguese}},
        {"CP850", "DOS (CP850)", {&french, &german, &italian, &spanish, &portuguese}},
        {"CP437", "DOS (CP850)", {&french, &german}},
        {"ISO-8859-15", "ISO-8859-15 (Latin-9)", {&frenchLigatures}},
        // Where the page reads as Windows-1252 does, nothing is said.
        {"ISO-8859-15", "", {&french, &german, &italian, &spanish, &portuguese}},
        {"ISO-8859-1", "", {&french, &german, &italian, &spanish, &portuguese}},
        {"WINDOWS-1252", "", {&french, &frenchLigatures, &frenchTypography, &german, &italian, &spanish, &portuguese}},
    };
    // A single directory for every page and sample; each conversion overwrites the previous files.
    TempDir dir;
    for (const auto& page : pages) {
        for (const std::string* sample : page.samples) {
            const std::string context = std::string(page.iconvName) + ": " + sample->substr(0, 30);
            const auto bytes = encoded(*sample, page.iconvName);
            ASSERT_TRUE(bytes) << context;
            // The expected handheld text comes straight from the UTF-8 sample, whichever page the
            // source was written in.
            const auto handheld = encoded(*sample, "WINDOWS-1252");
            ASSERT_TRUE(handheld) << context;
            // Classic Mac OS ends its lines with CR, DOS and Windows with CR LF.
            const std::string source = withLineEnds(*bytes, page.label.starts_with("Mac") ? "\r" : "\r\n");

            // Each page is read back through both book encodings, and both readings must report
            // the same page.
            const Conversion palm = convert(dir, source, BookEncoding::windows1252);
            EXPECT_EQ(palm.text, *handheld) << context;
            EXPECT_EQ(tells(palm.messages, page.label), !page.label.empty()) << context;
            const Conversion reader = convert(dir, source, BookEncoding::utf8);
            EXPECT_EQ(reader.text, *sample) << context;
            EXPECT_EQ(tells(reader.messages, page.label), !page.label.empty()) << context;
        }
    }
}

TEST(CodePages, CharactersWindows1252LacksAreReadAllTheSame)
{
    // MacRoman's ligatures, ≠ and π have no Windows-1252 byte: the text is
    // read all the same, and such characters are transliterated on the handheld.
    const std::string sample = french + "Les ﬁgures ﬂottent : π ≠ 3, à peu près.\n";
    // MacRoman has bytes for these characters, so the source encodes whole even though
    // Windows-1252 could not hold it.
    const auto bytes = encoded(sample, "MACINTOSH");
    ASSERT_TRUE(bytes);
    TempDir dir;
    const Conversion reader = convert(dir, *bytes, BookEncoding::utf8);
    EXPECT_EQ(reader.text, sample);
    EXPECT_TRUE(tells(reader.messages, "MacRoman (Mac OS classique)"));
    // Such a character far into a long text, as in its first lines.
    std::string longSample;
    while (longSample.size() < 100000)
        longSample += french;
    longSample += "π ≠ 3.\n";
    EXPECT_EQ(convert(dir, *encoded(longSample, "MACINTOSH"), BookEncoding::utf8).text, longSample);
    const Conversion palm = convert(dir, *bytes, BookEncoding::windows1252);
    // Only the French prefix is compared byte for byte, because the rest of the handheld text is
    // transliterated; the ligatures ﬁ and ﬂ come out as "fi" and "fl".
    EXPECT_TRUE(palm.text.starts_with(*encoded(french, "WINDOWS-1252")));
    EXPECT_NE(palm.text.find("Les figures flottent : "), std::string::npos) << palm.text;
    EXPECT_TRUE(tells(palm.messages, "MacRoman (Mac OS classique)"));
}

TEST(CodePages, RandomBytesKeepTheBookOfTheirBytes)
{
    // Bytes that are no text are read as they are, as before any guess.
    TempDir dir;
    // A fixed seed gives the same bytes on every run, so a failure can be reproduced.
    std::mt19937 random(2024);
    for (const std::size_t size : {300u, 5000u, 70000u}) {
        std::string bytes(size, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(random());
        writeFile(dir / "source.txt", bytes);
        ConversionOptions options {.today = [] { return sys_days {year {2024} / January / 1}; }};
        RecordingSink sink;
        transformer(dir / "source.txt", "Livre", dir.path(), sink, options);
        const std::string guessed = readFile(dir / "Livre.pdb");
        // The second run forces Windows-1252. The guessed book must equal it exactly, which means
        // the guess changed nothing.
        options.encoding = SourceEncoding::windows1252;
        transformer(dir / "source.txt", "Livre", dir.path(), sink, options);
        EXPECT_EQ(guessed, readFile(dir / "Livre.pdb")) << size;
        // The sink is shared by both runs of a size, so neither run may name a page.
        for (const auto& message : sink.messages)
            EXPECT_EQ(message.find("Lu comme"), std::string::npos) << message;
    }
}

TEST(CodePages, ShortTextsAreToldByWhatTheirLanguagesWrite)
{
    // A few lines each: Italian's è alone and « », Spanish's -ción, read
    // right; Windows-1252 prose whose only signs are dashes, kept.
    struct Case {
        std::string text;
        const char* iconvName;
        std::string label;
    };
    // Each case is one short line. The first two need the page guessed from a few accented
    // letters; the last three are Windows-1252 whose only non-ASCII bytes are dashes, and they
    // must be read as Windows-1252 with no page named.
    const Case cases[] = {
        {"La citt\u00E0 \u00E8 bella, \u00E8 vero.\n", "CP850", "DOS (CP850)"},
        {"La configuraci\u00F3n de la conexi\u00F3n.\n", "MACINTOSH", "MacRoman (Mac OS classique)"},
        {"Well\u2014I think so. It was\u2014a lie.\n", "WINDOWS-1252", ""},
        {"Il dit\u2014c'est tout. Bon\u2014n'importe.\n", "WINDOWS-1252", ""},
        {"Pages 10\u201320, Paris\u2013Lyon.\n", "WINDOWS-1252", ""},
    };
    TempDir dir;
    for (const auto& [text, iconvName, label] : cases) {
        const auto bytes = encoded(text, iconvName);
        ASSERT_TRUE(bytes) << text;
        const Conversion reader = convert(dir, *bytes, BookEncoding::utf8);
        EXPECT_EQ(reader.text, text);
        bool toldAny = false;
        for (const auto& message : reader.messages)
            toldAny |= message.find("\nLu comme") != std::string::npos;
        EXPECT_EQ(toldAny, !label.empty()) << text;
        // When a page is expected, it must also be the right one, not just some page.
        EXPECT_TRUE(label.empty() || tells(reader.messages, label)) << text;
    }
}
