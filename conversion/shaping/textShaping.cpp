#include "textShaping.h"

#include "characters.h"
#include "workerPool.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

using shaping::isBlank;

namespace {

constexpr std::size_t minWidth = 40;
constexpr std::size_t maxWidth = 100;

// One line of the text, without its LF.
struct Line {
    const char* bytes;
    std::size_t size;       // up to the LF or the end of the text
    std::size_t trimmed;    // without the trailing spaces and tabs; 0 for a blank line
    std::size_t characters; // of the trimmed line
};

// Calls `visit(Line)` for each line of [begin, end). The last line may lack
// its LF.
template <class Visit>
void forEachLine(const char* begin, const char* end, bool utf8, Visit&& visit)
{
    while (begin < end) {
        const shaping::LineScan scan = shaping::scanLine(begin, end);
        std::size_t trimmed = scan.size;
        while (trimmed > 0 && isBlank(begin[trimmed - 1]))
            --trimmed;
        // Spaces and tabs are single bytes: the continuation bytes are all in the trimmed line.
        visit(Line {begin, scan.size, trimmed, utf8 ? trimmed - scan.continuation : trimmed});
        begin += scan.size + (begin + scan.size < end);
    }
}

// A space after a list mark or a dash: plain, tab, or no-break (U+00A0,
// and U+202F in UTF-8) as French typography puts after "—".
bool spaceAt(const Line& line, std::size_t at, bool utf8) noexcept
{
    if (at >= line.trimmed)
        return false;
    const auto byte = static_cast<unsigned char>(line.bytes[at]);
    if (isBlank(static_cast<char>(byte)))
        return true;
    if (!utf8)
        return byte == 0xA0;
    const std::string_view rest(line.bytes + at, line.trimmed - at);
    return rest.starts_with("\u00A0") || rest.starts_with("\u202F");
}

// The line starts something of its own, which no wrap made: it is indented,
// or starts with a list mark ("- ", "* ", "• ", "1. ", "2) ") or a dialogue
// dash ("— ", "– ", "-- ").
bool startsApart(const Line& line, bool utf8) noexcept
{
    const auto first = static_cast<unsigned char>(line.bytes[0]);
    if (isBlank(static_cast<char>(first)))
        return true;
    if (first == '-')
        return spaceAt(line, 1, utf8) || (line.trimmed > 1 && line.bytes[1] == '-' && spaceAt(line, 2, utf8));
    if (first == '*')
        return spaceAt(line, 1, utf8);
    if (first >= '0' && first <= '9') {
        // A list's numbers, not a year that starts a sentence.
        std::size_t digits = 1;
        while (digits < line.trimmed && digits <= 3 && line.bytes[digits] >= '0' && line.bytes[digits] <= '9')
            ++digits;
        return digits <= 3 && digits < line.trimmed && (line.bytes[digits] == '.' || line.bytes[digits] == ')') &&
               spaceAt(line, digits + 1, utf8);
    }
    if (!utf8)
        return (first == 0x95 || first == 0x96 || first == 0x97) && spaceAt(line, 1, utf8);
    // • U+2022, – U+2013, — U+2014
    const std::string_view start(line.bytes, line.trimmed);
    return (start.starts_with("\u2022") || start.starts_with("\u2013") || start.starts_with("\u2014")) &&
           spaceAt(line, 3, utf8);
}

// The line reads as prose, whose breaks a wrap may have made: not one long
// run without a blank (a base64 block, an address), nor made of the signs
// of tables and code for one character in ten or more. Other lines keep
// their breaks, even at the wrap width.
bool readsAsProse(const Line& line) noexcept
{
    constexpr std::size_t longestWord = 30;
    const std::string_view text(line.bytes, line.trimmed);
    if (line.characters > longestWord && text.find_first_of(" \t") == std::string_view::npos)
        return false;
    std::size_t signs = 0;
    for (const char byte : text)
        signs += byte != '\0' && std::strchr("|+=_{}<>\\#~^`@$%&*", byte) != nullptr;
    return signs * 10 < text.size();
}

// Characters of the line's first word: up to its first space or tab.
std::size_t firstWordLength(const Line& line, bool utf8) noexcept
{
    return shaping::firstWordLength(line.bytes, line.trimmed, utf8);
}

bool isAsciiLetter(unsigned char byte) noexcept
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

// The line ends with a word cut by a hyphen: a plain "-" after a letter.
bool endsWithCutWord(const Line& line, bool utf8) noexcept
{
    const std::size_t n = line.trimmed;
    if (n < 2 || line.bytes[n - 1] != '-')
        return false;
    const auto before = static_cast<unsigned char>(line.bytes[n - 2]);
    if (isAsciiLetter(before))
        return true;
    if (!utf8) {
        // Windows-1252 letters: À to ÿ but × and ÷, and ƒ Š Œ Ž š œ ž Ÿ.
        return (before >= 0xC0 && before != 0xD7 && before != 0xF7) || before == 0x83 || before == 0x8A ||
               before == 0x8C || before == 0x8E || before == 0x9A || before == 0x9C || before == 0x9E ||
               before == 0x9F;
    }
    // A two-byte character: Latin letters with accents (U+00C0 to U+024F
    // but × and ÷), Greek and Cyrillic (U+0370 to U+04FF).
    if (n < 3 || (before & 0xC0) != 0x80)
        return false;
    const auto lead = static_cast<unsigned char>(line.bytes[n - 3]);
    if ((lead & 0xE0) != 0xC0)
        return false;
    const unsigned codePoint = ((lead & 0x1Fu) << 6) | (before & 0x3Fu);
    return (codePoint >= 0xC0 && codePoint <= 0x24F && codePoint != 0xD7 && codePoint != 0xF7) ||
           (codePoint >= 0x370 && codePoint <= 0x4FF);
}

// A heading's name keeps at most this many bytes of its line: more than a
// bookmark stores (15 bytes) once converted, whatever the encoding, since a
// character takes at most four bytes in UTF-8.
constexpr std::size_t maxHeadingNameBytes = 64;

std::string headingName(const Line& line, bool utf8)
{
    std::size_t begin = 0;
    while (begin < line.trimmed && isBlank(line.bytes[begin]))
        ++begin;
    std::size_t end = line.trimmed;
    if (end - begin > maxHeadingNameBytes) {
        end = begin + maxHeadingNameBytes;
        // Not inside a character: back to where one starts.
        for (int back = 0; utf8 && back < 3 && (static_cast<unsigned char>(line.bytes[end]) & 0xC0) == 0x80; ++back)
            --end;
    }
    return std::string(line.bytes + begin, end - begin);
}

// The headings found, up to a number: those past it are only counted, so
// that a text of a million headings costs no more memory than a book holds.
struct HeadingList {
    explicit HeadingList(std::size_t max) : max(max) {}

    void add(std::size_t offset, const Line& line, bool utf8)
    {
        if (items.size() < max)
            items.push_back({offset, headingName(line, utf8)});
        else
            ++uncollected;
    }
    void add(Heading heading)
    {
        if (items.size() < max)
            items.push_back(std::move(heading));
        else
            ++uncollected;
    }

    std::vector<Heading> items;
    std::size_t max;
    std::size_t uncollected = 0;
};

// What the width is judged on: the non-blank lines by length, and for each
// break that a join could take out, the line's length and how far the next
// line's first word would have reached on it.
struct WidthEvidence {
    static constexpr std::size_t longest = 256; // longer lines count here
    std::array<std::size_t, longest + 1> lines {};
    std::size_t lineCount = 0;
    struct Break {
        std::uint16_t length;
        std::uint16_t reach;
    };
    std::vector<Break> breaks;

    void gather(const char* begin, const char* end, bool utf8)
    {
        bool previousCounts = false;
        std::size_t previousLength = 0;
        bool previousCut = false;
        forEachLine(begin, end, utf8, [&](const Line& line) {
            if (line.trimmed == 0) {
                previousCounts = false;
                return;
            }
            const std::size_t length = line.characters;
            ++lineCount;
            ++lines[std::min(length, longest)];
            if (previousCounts && !startsApart(line, utf8)) {
                const std::size_t reach = previousLength + (previousCut ? 0 : 1) + firstWordLength(line, utf8);
                breaks.push_back({static_cast<std::uint16_t>(previousLength),
                                  static_cast<std::uint16_t>(std::min<std::size_t>(reach, UINT16_MAX))});
            }
            previousCounts = length <= maxWidth;
            previousLength = length;
            previousCut = endsWithCutWord(line, utf8);
        });
    }

    // The estimate, from what was gathered. A greedy wrapper at width W
    // leaves its lines at most W long, many of them exactly W and most
    // within a word's length under it, and breaks a line only where the
    // next word would not have fitted. So W is the greatest length from 40
    // to 100 that a clear share of the lines reach (two lines, and 1 % of
    // them in a long text: a few longer lines, such as an address, are
    // stragglers); and the text counts as wrapped at W only when at most
    // 5 % of its lines are longer, a fifth of them or more lie in the 12
    // columns under W, and at least 3 in 4 of the breaks after those lines
    // (4 at the least) are ones that the next word forced. One-line
    // paragraphs fail the first test; verse, lists and short lines of any
    // length the others.
    std::optional<std::size_t> width() const
    {
        const std::size_t share = std::max<std::size_t>(2, lineCount / 100);
        std::size_t width = maxWidth;
        while (width >= minWidth && lines[width] < share)
            --width;
        if (width < minWidth)
            return std::nullopt;
        std::size_t longer = 0;
        for (std::size_t length = width + 1; length <= longest; ++length)
            longer += lines[length];
        if (longer * 20 > lineCount)
            return std::nullopt;
        constexpr std::size_t band = 12;
        std::size_t near = 0;
        for (std::size_t length = width + 1 - band; length <= width; ++length)
            near += lines[length];
        if (near * 5 < lineCount)
            return std::nullopt;
        std::size_t forced = 0;
        std::size_t free = 0;
        for (const Break& b : breaks) {
            if (b.length + band > width && b.length <= width)
                ++(b.reach > width ? forced : free);
        }
        if (forced < 4 || forced < 3 * free)
            return std::nullopt;
        return width;
    }
};

// Texts up to this size are judged whole; larger ones on `samples` pieces
// of `sampleSize` bytes spread evenly (each from a line start to a line end).
constexpr std::size_t wholeLimit = std::size_t {2} << 20;
constexpr std::size_t samples = 32;
constexpr std::size_t sampleSize = std::size_t {64} << 10;

// The line before a break, as the break needs it.
struct LineBefore {
    bool joins = false; // not blank, not a heading, not longer than the width
    std::size_t length = 0;
    bool cut = false; // ends with a word cut by a hyphen
};

// Reflows one piece of the text, lines [begin, end), in place from `begin`:
// pieces are done side by side, each by one thread, then put end to end.
struct Piece {
    std::size_t begin = 0;
    std::size_t end = 0;
    LineBefore before; // the last line of the piece before, as it was read

    // Results.
    std::size_t written = 0;       // the piece's new end
    std::size_t lastLineEnd = 0;   // where its last line's trailing spaces start
    bool joinsBefore = false;      // its first line goes onto the piece before's last
    bool changed = false;
    HeadingList headings {0};     // offsets as written in place
    std::size_t firstLine = 1;    // the number of its first line in the text
    std::size_t gaveUpAtLine = 0; // the first line the pattern could not tell; 0: none

    void reflow(char* data, std::size_t width, HeadingRule::Matcher& matcher, bool utf8, bool listHeadings)
    {
        std::size_t write = begin;
        LineBefore previous = before;
        std::size_t previousEnd = begin; // in the output, where the line before's trailing spaces start
        std::size_t lineNumber = firstLine;
        forEachLine(data + begin, data + end, utf8, [&](const Line& line) {
            LineBefore current;
            if (line.trimmed != 0) {
                const std::size_t length = line.characters;
                const bool heading = matcher.isHeading({line.bytes, line.size}, length);
                if (matcher.gaveUp() && gaveUpAtLine == 0)
                    gaveUpAtLine = lineNumber;
                if (heading) {
                    if (listHeadings)
                        headings.add(write, line, utf8);
                } else {
                    const bool prose = readsAsProse(line);
                    if (previous.joins && prose && !startsApart(line, utf8) &&
                        previous.length + (previous.cut ? 0 : 1) + firstWordLength(line, utf8) > width) {
                        changed = true;
                        if (write == begin) {
                            joinsBefore = true; // the line is in the piece before: put end to end later
                        } else {
                            write = previousEnd;
                            if (!previous.cut)
                                data[write++] = ' ';
                        }
                    }
                    current.joins = prose && length <= width;
                    current.length = length;
                    current.cut = current.joins && endsWithCutWord(line, utf8);
                }
            }
            const std::size_t read = static_cast<std::size_t>(line.bytes - data);
            const std::size_t bytes = std::min(line.size + 1, end - read); // with its LF
            if (write != read)
                std::memmove(data + write, line.bytes, bytes);
            previous = current;
            previousEnd = write + line.trimmed;
            write += bytes;
        });
        written = write;
        lastLineEnd = previousEnd;
    }
};

// The facts of the line that ends just before `at` (a line start), as
// Piece::reflow would find them.
LineBefore lineBefore(const std::string& text, std::size_t at, std::size_t width, HeadingRule::Matcher& matcher,
                      bool utf8)
{
    LineBefore facts;
    if (at == 0)
        return facts;
    const auto* lineFeed = static_cast<const char*>(::memrchr(text.data(), '\n', at - 1));
    const std::size_t begin = lineFeed ? static_cast<std::size_t>(lineFeed + 1 - text.data()) : 0;
    forEachLine(text.data() + begin, text.data() + at - 1, utf8, [&](const Line& line) {
        if (line.trimmed == 0)
            return;
        const std::size_t length = line.characters;
        if (matcher.isHeading({line.bytes, line.size}, length))
            return;
        facts.joins = readsAsProse(line) && length <= width;
        facts.length = length;
        facts.cut = facts.joins && endsWithCutWord(line, utf8);
    });
    return facts;
}

// A text is reflowed in pieces of at least this size, one per thread.
constexpr std::size_t minPieceSize = std::size_t {4} << 20;

// Takes out the breaks that wrapping at `width` made, in place, and lists
// the headings when `headings` is given. True when the text changed.
bool reflow(std::string& text, std::size_t width, const HeadingRule& rule, bool utf8, HeadingList* headings,
            HeadingRule::Budget& budget, std::size_t& gaveUpAtLine)
{
    WorkerPool& pool = WorkerPool::shared();
    const std::size_t pieceCount =
        std::clamp<std::size_t>(text.size() / minPieceSize, 1, pool.threadCount());
    HeadingRule::Matcher matcher(rule, &budget);
    std::vector<Piece> pieces;
    pieces.reserve(pieceCount);
    std::size_t begin = 0;
    for (std::size_t i = 1; i <= pieceCount && begin < text.size(); ++i) {
        std::size_t end = text.size();
        if (i < pieceCount) {
            const auto* lineFeed = static_cast<const char*>(
                std::memchr(text.data() + text.size() / pieceCount * i, '\n', text.size() - text.size() / pieceCount * i));
            end = lineFeed ? static_cast<std::size_t>(lineFeed + 1 - text.data()) : text.size();
        }
        if (end <= begin)
            continue;
        Piece& piece = pieces.emplace_back();
        piece.headings.max = headings != nullptr ? headings->max : 0;
        piece.begin = begin;
        piece.end = end;
        piece.before = lineBefore(text, begin, width, matcher, utf8);
        // Line numbers, for a pattern that gives up: counted only then.
        if (rule.isPattern() && pieces.size() > 1) {
            const Piece& previous = pieces[pieces.size() - 2];
            piece.firstLine = previous.firstLine + static_cast<std::size_t>(std::count(
                text.data() + previous.begin, text.data() + previous.end, '\n'));
        }
        begin = end;
    }

    if (pieces.size() == 1) {
        pieces[0].reflow(text.data(), width, matcher, utf8, headings != nullptr);
    } else {
        TaskGroup group(pool);
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            group.run([&, i] {
                HeadingRule::Matcher own(rule, &budget);
                pieces[i].reflow(text.data(), width, own, utf8, headings != nullptr);
            });
        }
        pieces[0].reflow(text.data(), width, matcher, utf8, headings != nullptr);
        group.wait();
    }

    // End to end, each piece after the one before.
    char* const data = text.data();
    std::size_t write = 0;
    std::size_t lastLineEnd = 0;
    bool changed = false;
    for (Piece& piece : pieces) {
        if (piece.joinsBefore) {
            const bool cut = piece.before.cut;
            write = lastLineEnd;
            if (!cut)
                data[write++] = ' ';
        }
        const std::size_t size = piece.written - piece.begin;
        if (write != piece.begin)
            std::memmove(data + write, data + piece.begin, size);
        const std::size_t shift = piece.begin - write;
        if (headings != nullptr) {
            for (Heading& heading : piece.headings.items)
                headings->add({heading.offset - shift, std::move(heading.name)});
            headings->uncollected += piece.headings.uncollected;
        }
        lastLineEnd = piece.lastLineEnd - shift;
        write += size;
        changed = changed || piece.changed;
    }
    text.resize(write);
    for (const Piece& piece : pieces) {
        if (piece.gaveUpAtLine != 0) {
            if (gaveUpAtLine == 0) // a pass before numbered the lines as they were read
                gaveUpAtLine = piece.gaveUpAtLine;
            break;
        }
    }
    return changed;
}

void findHeadings(const std::string& text, const HeadingRule& rule, HeadingList& headings, HeadingRule::Budget& budget,
                  std::size_t& gaveUpAtLine)
{
    HeadingRule::Matcher matcher(rule, &budget);
    const char* const data = text.data();
    std::size_t lineNumber = 0;
    forEachLine(data, data + text.size(), rule.utf8(), [&](const Line& line) {
        ++lineNumber;
        if (line.trimmed == 0)
            return;
        if (matcher.isHeading({line.bytes, line.size}, line.characters))
            headings.add(static_cast<std::size_t>(line.bytes - data), line, rule.utf8());
        else if (matcher.gaveUp() && gaveUpAtLine == 0)
            gaveUpAtLine = lineNumber;
    });
}

} // namespace

std::optional<std::size_t> wrapWidth(std::string_view text, bool utf8)
{
    WidthEvidence evidence;
    const char* const data = text.data();
    if (text.size() <= wholeLimit) {
        evidence.gather(data, data + text.size(), utf8);
        return evidence.width();
    }
    for (std::size_t i = 0; i < samples; ++i) {
        std::size_t begin = (text.size() - sampleSize) / (samples - 1) * i;
        if (begin > 0) {
            const auto* lineFeed = static_cast<const char*>(std::memchr(data + begin - 1, '\n', text.size() - begin + 1));
            if (lineFeed == nullptr)
                break;
            begin = static_cast<std::size_t>(lineFeed + 1 - data);
        }
        std::size_t end = std::min(begin + sampleSize, text.size());
        if (end > begin) {
            const auto* lineFeed = static_cast<const char*>(std::memchr(data + end - 1, '\n', text.size() - end + 1));
            end = lineFeed ? static_cast<std::size_t>(lineFeed + 1 - data) : text.size();
        }
        evidence.gather(data + begin, data + end, utf8);
    }
    return evidence.width();
}

ShapedText shapeText(std::string text, const ShapingOptions& options)
{
    ShapedText shaped;
    // A pattern that backtracks on every line must not hold the conversion
    // for long: past this, no more lines are matched.
    HeadingRule::Budget budget(std::chrono::seconds(5) + std::chrono::nanoseconds(20) * text.size());
    HeadingList found(options.maxHeadings);
    HeadingList* const headings = options.headings ? &found : nullptr;
    bool headingsFound = false;
    if (options.reflow) {
        // Headings stay lines of their own even when the user asked for no bookmarks.
        const HeadingRule builtIn = HeadingRule::builtIn(options.utf8);
        const HeadingRule& rule = options.headings ? *options.headings : builtIn;
        // Until the text no longer looks wrapped, or a pass changes nothing:
        // then shaping the result again finds it as it is. One pass almost
        // always, the joined paragraphs being far longer than any width.
        while (const auto width = wrapWidth(text, options.utf8)) {
            found = HeadingList(options.maxHeadings);
            headingsFound = true;
            if (!reflow(text, *width, rule, options.utf8, headings, budget, shaped.patternGaveUpAtLine))
                break;
        }
    }
    if (headings != nullptr && !headingsFound)
        findHeadings(text, *options.headings, found, budget, shaped.patternGaveUpAtLine);
    shaped.headings = std::move(found.items);
    shaped.uncollectedHeadings = found.uncollected;
    shaped.text = std::move(text);
    return shaped;
}
