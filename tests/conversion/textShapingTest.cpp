// Shaping: hard-wrapped paragraphs joined back, the lines that are not part
// of one kept, headings found with their offsets. The wrapped texts come from
// a plain greedy wrapper written here, so that the expected text is simply
// the paragraphs as they were before wrapping.
#include "textEncoding.h"
#include "textShaping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// French prose, one paragraph a line, with words cut by hyphens and
// two-byte letters in UTF-8.
const std::vector<std::string> prose = {
    "Le soir tombait sur la lande quand la voiture s’arrêta devant la grille. Personne ne vint ouvrir ; "
    "le cocher descendit, tira la chaîne rouillée de la cloche, puis attendit en battant des semelles sur "
    "les pavés gelés. Au-dessus du toit, un arc-en-ciel pâle achevait de s’éteindre dans le brouillard.",
    "Hélène regardait la façade par la vitre embuée. Elle avait imaginé cette maison pendant tout le voyage, "
    "c’est-à-dire pendant trois jours de routes défoncées et d’auberges froides, et voici qu’elle la trouvait "
    "plus petite, plus grise, peut-être plus triste que dans ses rêves les plus sombres.",
    "— Vous êtes la nièce de madame Vautrin ? demanda enfin une voix derrière la grille. Entrez donc, elle vous "
    "attend depuis ce matin et elle n’aime guère attendre, vous l’apprendrez bien assez tôt.",
    "La vieille servante portait une lanterne dont la flamme tremblait au moindre souffle. Elle précéda la "
    "jeune fille dans une allée bordée de buis, ouvrit une porte basse, et l’on se trouva aussitôt dans une "
    "cuisine où brûlait un feu énorme, sous une rangée de casseroles de cuivre qui renvoyaient sa lumière.",
    "Madame Vautrin était assise au coin de la cheminée, droite comme un juge dans son fauteuil à oreilles. "
    "Elle ne se leva pas. Elle considéra longuement sa nièce, de la pointe des bottines jusqu’au bord du "
    "chapeau, puis elle dit seulement qu’on souperait à sept heures et qu’il ne fallait pas être en retard.",
    "Le souper fut long et silencieux. On entendait le vent siffler sous les portes, la pluie battre les "
    "volets, et de temps à autre le craquement d’une bûche qui s’effondrait dans l’âtre. Hélène mangeait "
    "peu ; elle sentait peser sur elle le regard de sa tante, attentif, presque inquiet, comme si la vieille "
    "dame avait voulu lire en elle une réponse qu’elle n’osait pas demander tout haut.",
    "Après le repas, la servante la conduisit à sa chambre, tout en haut de l’escalier de pierre. C’était "
    "une pièce étroite, tendue d’une toile à fleurs passées, où flottait une odeur de lavande et de "
    "renfermé. Par la fenêtre, on devinait la mer, ou plutôt on l’entendait, sourde et régulière, au-delà "
    "des dunes que la nuit avait effacées.",
    "Elle resta longtemps éveillée. Elle pensait à Paris, à la petite chambre de la rue du Bac, à sa mère "
    "qui toussait derrière la cloison, aux lettres qu’elle avait écrites et qui n’avaient jamais reçu de "
    "réponse. Elle pensait aussi à cette tante qu’elle ne connaissait pas la veille encore, et qui "
    "désormais tenait entre ses mains maigres tout ce qui lui restait d’avenir.",
};

// Counts characters. In UTF-8, bytes of the form 10xxxxxx continue a character and are skipped;
// otherwise each byte is one character. For example, "é" is the two bytes C3 A9, and A9 & C0 ==
// 0x80, so it counts once.
std::size_t characters(const std::string& text, bool utf8)
{
    std::size_t count = 0;
    for (const char c : text)
        count += !utf8 || (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// Splits on single spaces. A trailing space adds no empty word, because the loop ends when at
// reaches the size. An empty paragraph gives no words, while two spaces in a row give an empty
// word.
std::vector<std::string> words(const std::string& paragraph)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < paragraph.size()) {
        const std::size_t space = std::min(paragraph.find(' ', at), paragraph.size());
        out.push_back(paragraph.substr(at, space - at));
        at = space + 1;
    }
    return out;
}

// A greedy wrapper at `width` characters: a word goes on the line when it
// fits; otherwise its longest part up to a hyphen does, the rest starting
// the next line; otherwise the word starts the next line.
std::string wrapParagraph(const std::string& paragraph, std::size_t width, bool utf8)
{
    // The wrapper builds one line at a time and appends it to text with its LF.
    std::string text;
    std::string line;
    // An empty line takes any piece, so a word longer than width goes alone on its own line
    // instead of looping.
    auto fits = [&](const std::string& piece) {
        return line.empty() || characters(line, utf8) + 1 + characters(piece, utf8) <= width;
    };
    auto put = [&](const std::string& piece) { line += (line.empty() ? "" : " ") + piece; };
    auto endLine = [&] {
        text += line + '\n';
        line.clear();
    };
    for (std::string word : words(paragraph)) {
        if (!fits(word)) {
            // Tries cut points from the last hyphen back to the first. A hyphen at index 0 is
            // never a cut point. For "arc-en-ciel", "arc-en-" is tried before "arc-"; each keeps
            // its hyphen, and the rest starts the next line.
            for (std::size_t hyphen = word.rfind('-'); hyphen != std::string::npos && hyphen > 0;
                 hyphen = word.rfind('-', hyphen - 1)) {
                if (fits(word.substr(0, hyphen + 1))) {
                    put(word.substr(0, hyphen + 1));
                    word.erase(0, hyphen + 1);
                    break;
                }
            }
            // Reached only with a non-empty line, since fits accepts anything on an empty one, so
            // no blank line is made inside a paragraph.
            endLine();
        }
        put(word);
    }
    // Flushes the last line, so every wrapped paragraph ends with LF.
    endLine();
    return text;
}

// Paragraphs between blank lines, each wrapped or as one line.
std::string book(const std::vector<std::string>& paragraphs, std::size_t width, bool utf8)
{
    // Paragraphs are separated by one blank line; width 0 keeps each paragraph on one line. For
    // example, two paragraphs at width 0 give "p1\n\np2\n".
    std::string text;
    for (const std::string& paragraph : paragraphs)
        text += (text.empty() ? "" : "\n") + (width == 0 ? paragraph + '\n' : wrapParagraph(paragraph, width, utf8));
    return text;
}

// Runs toHandheldText on the UTF-8 input; the resulting bytes are what the Windows-1252 cases work
// on.
std::string windows1252(std::string utf8)
{
    toHandheldText(utf8, SourceEncoding::utf8);
    return utf8;
}

std::vector<std::string> windows1252(const std::vector<std::string>& utf8)
{
    std::vector<std::string> out;
    for (const std::string& line : utf8)
        out.push_back(windows1252(line));
    return out;
}

// Shapes with reflow on and returns only the text, leaving headings unlisted unless a rule is
// given.
std::string reflowed(const std::string& text, bool utf8, const HeadingRule* rule = nullptr)
{
    return shapeText(text, {.reflow = true, .headings = rule, .utf8 = utf8}).text;
}

struct Encoding {
    const char* name;
    bool utf8;
};
// Each test runs once per entry, and utf8 decides whether lengths count characters or bytes.
const Encoding encodings[] = {{"UTF-8", true}, {"Windows-1252", false}};

TEST(ShapingText, WrappedProseComesBackAsParagraphs)
{
    for (const auto& [name, utf8] : encodings) {
        const auto paragraphs = utf8 ? prose : windows1252(prose);
        const std::string expected = book(paragraphs, 0, utf8);
        for (const std::size_t width : {60, 72, 78}) {
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(width) + " columns");
            const std::string wrapped = book(paragraphs, width, utf8);
            // Checks that the wrapping really changed the text, so that getting expected back is
            // not trivial.
            ASSERT_NE(wrapped, expected);
            // The detected width must be the exact width used by the wrapper.
            EXPECT_EQ(wrapWidth(wrapped, utf8), width);
            const std::string shaped = reflowed(wrapped, utf8);
            EXPECT_EQ(shaped, expected);
            // Reflow is idempotent: text that is already one line per paragraph comes back
            // unchanged.
            EXPECT_EQ(reflowed(shaped, utf8), shaped);
        }
    }
}

// Read byte by byte, a UTF-8 text's lines look longer than they are: the
// width is then no one width, or breaks are taken for wraps that are not.
TEST(ShapingText, LengthsAreCharacters)
{
    const std::string wrapped = book(prose, 72, true);
    // With utf8 false, each two-byte letter counts twice, so line lengths no longer match the
    // width used by the wrapper.
    EXPECT_NE(wrapWidth(wrapped, false), 72u);
    EXPECT_NE(reflowed(wrapped, false), book(prose, 0, true));
}

TEST(ShapingText, TextsThatAreNotHardWrappedStayAsTheyAre)
{
    const std::string verse = "Demain, dès l’aube, à l’heure où blanchit la campagne,\n"
                              "Je partirai. Vois-tu, je sais que tu m’attends.\n"
                              "J’irai par la forêt, j’irai par la montagne.\n"
                              "Je ne puis demeurer loin de toi plus longtemps.\n"
                              "\n"
                              "Je marcherai les yeux fixés sur mes pensées,\n"
                              "Sans rien voir au dehors, sans entendre aucun bruit,\n"
                              "Seul, inconnu, le dos courbé, les mains croisées,\n"
                              "Triste, et le jour pour moi sera comme la nuit.\n"
                              "\n"
                              "Je ne regarderai ni l’or du soir qui tombe,\n"
                              "Ni les voiles au loin descendant vers Harfleur,\n"
                              "Et quand j’arriverai, je mettrai sur ta tombe\n"
                              "Un bouquet de houx vert et de bruyère en fleur.\n";
    // A fixed seed makes the same ragged text on every run.
    std::mt19937 random(5);
    std::string ragged; // lines of any length from 20 to 100
    for (int i = 0; i < 200; ++i) {
        ragged += std::string(20 + random() % 81, 'a');
        // Puts one space among the last ten characters of the line just added; every line has at
        // least 20, so the index stays inside it.
        ragged[ragged.size() - 1 - random() % 10] = ' ';
        ragged += '\n';
    }
    const std::string cases[] = {
        book(prose, 0, true),                                                        // one line a paragraph
        verse,
        ragged,
        wrapParagraph(prose[2], 72, true),                                           // too few lines to tell
        book({prose[0], prose[1]}, 72, true) + book(prose, 0, true) + book(prose, 0, true), // mostly long lines
        "",
        "\n\n\n",
        std::string(300, 'x') + "\n",
    };
    // None of these has a single wrap width, so each must come back byte for byte, the empty text
    // and lone LFs included.
    for (const std::string& text : cases) {
        EXPECT_EQ(wrapWidth(text, true), std::nullopt) << text;
        EXPECT_EQ(reflowed(text, true), text);
    }
}

// A line of exactly `width` characters ending with `end`: any word after it
// would not have fitted.
std::string fullLine(std::size_t width, const std::string& end = "", bool utf8 = true)
{
    // Takes words of prose[3] while " x" and end still fit after them. It then pads with x up to
    // width minus the length of end and appends end without a space. For width 72 and end "peut-",
    // the line reaches 67 characters, then ends with "xpeut-", for 72 in all.
    std::string line;
    for (const std::string& word : words(prose[3])) {
        // Room left for " x" and the end.
        if (characters(line, utf8) + (line.empty() ? 0 : 1) + characters(word, utf8) + 2 + characters(end, utf8) > width)
            break;
        line += (line.empty() ? "" : " ") + word;
    }
    line += " x";
    while (characters(line, utf8) + characters(end, utf8) < width)
        line += 'x';
    return line + end;
}

// Lines that a wrap did not end, each after a full line or before one, in a
// text that is otherwise wrapped at 72 (or 60) columns.
TEST(ShapingText, RealBreaksAreKept)
{
    // width is the width the book before lines is wrapped at; lines follow that book as a new
    // paragraph.
    struct Case {
        const char* name;
        std::size_t width;
        std::string lines;    // UTF-8
        std::string expected; // their shape
    };
    const std::string full = fullLine(72);
    const std::string full60 = fullLine(60);
    // A break is joined only if the next word would not have fitted on the line before it.
    // fullLine(60) plus " onze" makes 65 of 72, so the break is real. fullLine(66) plus " cinq."
    // makes exactly 72, so it is kept. " cinq,," would make 73, so it is joined. A line ending in
    // a hyphen joins without a space, unless the whole word would have fitted. A 74-character line
    // is longer than the width, so it was not wrapped.
    const Case cases[] = {
        {"wrap", 72, full + "\nsuite\n", full + " suite\n"},
        {"trailing spaces", 72, full + "  \t\nsuite\n", full + " suite\n"},
        {"word that fits", 72, fullLine(60) + "\nonze\n", fullLine(60) + "\nonze\n"},
        {"word that just fits", 72, fullLine(66) + "\ncinq.\n", fullLine(66) + "\ncinq.\n"},
        {"word that just does not fit", 72, fullLine(66) + "\ncinq,,\n", fullLine(66) + " cinq,,\n"},
        {"cut word", 72, fullLine(72, "peut-") + "\nêtre là\n", fullLine(72, "peut-") + "être là\n"},
        {"cut word with an accent", 72, fullLine(72, "lui-même, là-") + "\nhaut\n", fullLine(72, "lui-même, là-") + "haut\n"},
        {"cut word that would have fitted", 72, fullLine(60, "peut-") + "\nêtre\n", fullLine(60, "peut-") + "\nêtre\n"},
        {"hyphen after a digit", 72, fullLine(72, "12-") + "\nsuite\n", fullLine(72, "12-") + " suite\n"},
        {"dash at the end", 72, fullLine(72, "—") + "\nsuite\n", fullLine(72, "—") + " suite\n"},
        {"longer line", 72, fullLine(74) + "\nsuite\n", fullLine(74) + "\nsuite\n"},
        {"blank line", 72, full + "\n\nsuite\n", full + "\n\nsuite\n"},
        {"line of spaces", 72, full + "\n  \t\nsuite\n", full + "\n  \t\nsuite\n"},
        {"indented", 72, full + "\n    suite\n", full + "\n    suite\n"},
        {"tab", 72, full + "\n\tsuite\n", full + "\n\tsuite\n"},
        {"list dash", 72, full + "\n- premier point\n", full + "\n- premier point\n"},
        {"list star", 72, full + "\n* premier point\n", full + "\n* premier point\n"},
        {"bullet", 72, full + "\n• premier point\n", full + "\n• premier point\n"},
        {"numbered", 72, full + "\n1. premier point\n", full + "\n1. premier point\n"},
        {"numbered with a parenthesis", 72, full + "\n2) second point\n", full + "\n2) second point\n"},
        {"year", 72, full + "\n1954. Il revint\n", full + " 1954. Il revint\n"},
        {"em dash", 72, full + "\n— Oui, dit-il.\n", full + "\n— Oui, dit-il.\n"},
        {"en dash", 72, full + "\n– Oui, dit-il.\n", full + "\n– Oui, dit-il.\n"},
        {"double hyphen", 72, full + "\n-- Oui, dit-il.\n", full + "\n-- Oui, dit-il.\n"},
        {"dash and no-break space", 72, full + "\n—\u00A0Oui.\n", full + "\n—\u00A0Oui.\n"},
        {"dash without a space", 72, full + "\n—Oui.\n", full + " —Oui.\n"},
        {"heading after", 72, full + "\nCHAPITRE II\n", full + "\nCHAPITRE II\n"},
        {"prose that starts with a heading word", 72, full + "\nlivre de sa mère, et\n", full + " livre de sa mère, et\n"},
        {"prose that starts with a capital heading word", 72, full + "\nActe de naissance.\n",
         full + " Acte de naissance.\n"},
        {"heading before", 60, "Chapitre premier, où l’on voit arriver la nièce de Vautrin\n" + full60 + "\n",
         "Chapitre premier, où l’on voit arriver la nièce de Vautrin\n" + full60 + "\n"},
        {"verse", 72,
         "Je marcherai les yeux fixés sur mes pensées,\nSans rien voir au dehors, sans entendre aucun bruit,\n",
         "Je marcherai les yeux fixés sur mes pensées,\nSans rien voir au dehors, sans entendre aucun bruit,\n"},
        {"indented quotation", 72,
         "    " + fullLine(68) + "\n    " + fullLine(68) + "\n    " + fullLine(40) + "\n",
         "    " + fullLine(68) + "\n    " + fullLine(68) + "\n    " + fullLine(40) + "\n"},
        {"paragraph after a quotation", 72, "    " + fullLine(68) + "\n" + full + "\nsuite\n",
         "    " + fullLine(68) + " " + full + " suite\n"},
        {"last line without its LF", 72, full + "\nsuite", full + " suite"},
        // Lines that are no prose keep their breaks, even at the wrap width.
        {"table row", 72, full + "\n| Nom | Âge | Ville |\n", full + "\n| Nom | Âge | Ville |\n"},
        {"table of the wrap width", 72, full + "\n+" + std::string(70, '-') + "+\n| a | b |\n",
         full + "\n+" + std::string(70, '-') + "+\n| a | b |\n"},
        {"base64", 72,
         full + "\n" + std::string(36, 'Q') + std::string(36, 'k') + "\n" + std::string(72, 'Z') + "\nAbCd==\n",
         full + "\n" + std::string(36, 'Q') + std::string(36, 'k') + "\n" + std::string(72, 'Z') + "\nAbCd==\n"},
        {"code", 72, full + "\nif (a < b) { x = y; }\n", full + "\nif (a < b) { x = y; }\n"},
    };
    for (const auto& [encodingName, utf8] : encodings) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + encodingName);
            const auto paragraphs = utf8 ? prose : windows1252(prose);
            // before is the prose wrapped at the case's width plus a blank line; after is the same
            // prose one line per paragraph, which is what reflow must give for that part.
            const std::string before = book(paragraphs, c.width, utf8) + "\n";
            const std::string after = book(paragraphs, 0, utf8) + "\n";
            const std::string lines = utf8 ? c.lines : windows1252(c.lines);
            const std::string expected = utf8 ? c.expected : windows1252(c.expected);
            // The added lines must not change the detected width, or the expected shape would not
            // apply.
            ASSERT_EQ(wrapWidth(before + lines, utf8), c.width);
            const std::string shaped = reflowed(before + lines, utf8);
            EXPECT_EQ(shaped, after + expected);
            EXPECT_EQ(reflowed(shaped, utf8), shaped);
        }
    }
}

// Each heading's line, found again in the shaped text at its offset.
void expectHeadingsAtTheirLines(const ShapedText& shaped, const HeadingRule& rule)
{
    // Walks the shaped text line by line. For each line the rule calls a heading, it records the
    // line's start offset and the line trimmed of spaces and tabs. The listed headings must equal
    // this list, in order, and no more.
    std::vector<Heading> found;
    std::size_t at = 0;
    while (at < shaped.text.size()) {
        const std::size_t end = std::min(shaped.text.find('\n', at), shaped.text.size());
        const std::string line = shaped.text.substr(at, end - at);
        if (rule.isHeading(line)) {
            const std::size_t first = line.find_first_not_of(" \t");
            const std::size_t last = line.find_last_not_of(" \t");
            found.push_back({at, line.substr(first, last + 1 - first)});
        }
        at = end + 1;
    }
    EXPECT_EQ(shaped.headings, found);
}

std::vector<std::string> names(const std::vector<Heading>& headings)
{
    std::vector<std::string> out;
    for (const Heading& heading : headings)
        out.push_back(heading.name);
    return out;
}

TEST(ShapingText, HeadingsWithTheirOffsetsInTheShapedText)
{
    for (const auto& [encodingName, utf8] : encodings) {
        SCOPED_TRACE(encodingName);
        auto local = [&](const std::string& text) { return utf8 ? text : windows1252(text); };
        const auto paragraphs = utf8 ? prose : windows1252(prose);
        const std::vector<std::string> part1(paragraphs.begin(), paragraphs.begin() + 4);
        const std::vector<std::string> part2(paragraphs.begin() + 4, paragraphs.end());
        // "  Chapitre premier  " has blanks around it, so its listed name shows the trimming;
        // "II." has no letter that changes between encodings, so it is not converted.
        const std::string text = local("PREMIÈRE PARTIE\n\n  Chapitre premier  \n\n") + book(part1, 72, utf8) +
                                 local("II.\n") + book(part2, 72, utf8) + local("\nÉpilogue\n");
        const std::vector<std::string> expectedNames = {local("PREMIÈRE PARTIE"), local("Chapitre premier"),
                                                        "II.", local("Épilogue")};

        const HeadingRule builtIn = HeadingRule::builtIn(utf8);
        // A pattern is UTF-8 whatever the text's encoding.
        const HeadingRule pattern = HeadingRule::pattern("^(PREMIÈRE|  Chapitre|II\\.|Épilogue)", utf8);
        for (const HeadingRule* rule : {&builtIn, &pattern}) {
            for (const bool reflow : {false, true}) {
                SCOPED_TRACE(std::string(rule->isPattern() ? "pattern" : "built-in") + (reflow ? ", reflowed" : ""));
                const ShapedText shaped = shapeText(text, {.reflow = reflow, .headings = rule, .utf8 = utf8});
                EXPECT_EQ(names(shaped.headings), expectedNames);
                expectHeadingsAtTheirLines(shaped, *rule);
                // Reflow joins wrapped lines, so the text must lose LFs; without reflow, the text
                // must be untouched even though headings are listed.
                if (reflow)
                    EXPECT_LT(std::count(shaped.text.begin(), shaped.text.end(), '\n'),
                              std::count(text.begin(), text.end(), '\n'));
                else
                    EXPECT_EQ(shaped.text, text);
            }
        }
    }
}

// Without a rule no heading is listed, yet headings still keep their lines.
TEST(ShapingText, ReflowWithoutBookmarksKeepsHeadingsApart)
{
    const std::string full = fullLine(72);
    // CHAPITRE III follows a full line, so a wrapped line would have joined it; it stays apart
    // anyway. "suite" after the second full line is joined.
    const std::string text = book(prose, 72, true) + "\n" + full + "\nCHAPITRE III\n" + full + "\nsuite\n";
    const ShapedText shaped = shapeText(text, {.reflow = true, .utf8 = true});
    EXPECT_TRUE(shaped.headings.empty());
    EXPECT_EQ(shaped.text, book(prose, 0, true) + "\n" + full + "\nCHAPITRE III\n" + full + " suite\n");

    // A pattern's headings, which the built-in rule does not know, likewise.
    const HeadingRule pattern = HeadingRule::pattern("^§", true);
    const std::string marked = book(prose, 72, true) + "\n" + full + "\n§ suite\n";
    // Without the pattern, "§ suite" is ordinary prose and joins the full line; with the pattern,
    // it is a heading and keeps its own line.
    EXPECT_EQ(reflowed(marked, true), book(prose, 0, true) + "\n" + full + " § suite\n");
    EXPECT_EQ(reflowed(marked, true, &pattern), book(prose, 0, true) + "\n" + full + "\n§ suite\n");
}

// A book long enough to be reflowed in pieces on several threads: the joins
// across the pieces' ends and the headings' offsets come out as in one piece.
TEST(ShapingText, LongBookInPieces)
{
    std::mt19937 random(3);
    std::vector<std::string> paragraphs;
    std::string expected;
    std::string wrapped;
    std::vector<std::string> expectedNames;
    // Adds chapters of 40 paragraphs until the wrapped text reaches 12 MiB. Wrapped paragraphs end
    // in LF, so the added "\n" makes the blank line that expected has as "\n\n".
    for (int chapter = 1; wrapped.size() < (std::size_t {12} << 20); ++chapter) {
        const std::string heading = "CHAPITRE " + std::to_string(chapter);
        expectedNames.push_back(heading);
        expected += heading + "\n\n";
        wrapped += heading + "\n\n";
        for (int i = 0; i < 40; ++i) {
            // Paragraphs of one to three of the prose's, so that the lines do not repeat.
            std::string paragraph = prose[random() % prose.size()];
            for (int more = static_cast<int>(random() % 3); more > 0; --more)
                paragraph += " " + prose[random() % prose.size()];
            expected += paragraph + "\n\n";
            wrapped += wrapParagraph(paragraph, 72, true) + "\n";
        }
    }
    const HeadingRule rule = HeadingRule::builtIn(true);
    const ShapedText shaped = shapeText(wrapped, {.reflow = true, .headings = &rule, .utf8 = true});
    // EXPECT_TRUE reports only the message on failure, not two texts of more than 12 MiB.
    EXPECT_TRUE(shaped.text == expected) << "the shaped text differs from the paragraphs";
    EXPECT_EQ(names(shaped.headings), expectedNames);
    expectHeadingsAtTheirLines(shaped, rule);
}

} // namespace
