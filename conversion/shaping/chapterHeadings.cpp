#include "chapterHeadings.h"

#include "characters.h"
#include "windows1252.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstdint>

using shaping::isBlank;

namespace {

constexpr std::size_t maxHeadingLength = HeadingRule::maxBuiltInLength;

std::string patternMessage(const std::string& reason, std::size_t offset)
{
    return "expression régulière incorrecte : " + reason + " (position " + std::to_string(offset) + ")";
}

// The Latin-1 letters U+00C0 to U+00FF, whose Windows-1252 bytes are the
// same, as the lower-case ASCII letter under their accent; 0 for the others
// (Æ, Ð, ×, Þ, ß…).
constexpr std::array<char, 64> latin1Folded = {
    'a', 'a', 'a', 'a', 'a', 'a', 0,   'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i', // À-Ï
    0,   'n', 'o', 'o', 'o', 'o', 'o', 0,   'o', 'u', 'u', 'u', 'u', 'y', 0,   0,   // Ð-ß
    'a', 'a', 'a', 'a', 'a', 'a', 0,   'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i', // à-ï
    0,   'n', 'o', 'o', 'o', 'o', 'o', 0,   'o', 'u', 'u', 'u', 'u', 'y', 0,   'y', // ð-ÿ
};

// The longest word the rule knows: "quatre-vingt-dix".
constexpr std::size_t maxWordLength = 16;

struct FoldedWord {
    std::array<char, maxWordLength> letters {}; // zeros after the word
    std::size_t size = 0;
    std::size_t end = 0; // where the word stops in the line
};

// A word of the rule as two integers, compared at once with a folded word.
struct PackedWord {
    std::uint64_t low = 0;
    std::uint64_t high = 0;

    constexpr explicit PackedWord(std::string_view word)
    {
        for (std::size_t i = 0; i < word.size(); ++i)
            (i < 8 ? low : high) |= std::uint64_t {static_cast<unsigned char>(word[i])} << (8 * (i % 8));
    }
    PackedWord(const char* letters, std::size_t size) noexcept
    {
        for (std::size_t i = 0; i < size; ++i)
            (i < 8 ? low : high) |= std::uint64_t {static_cast<unsigned char>(letters[i])} << (8 * (i % 8));
    }
    constexpr bool operator==(const PackedWord&) const = default;
};

// The letter at `at` in lower-case ASCII without its accent, and where the
// next character starts; 0 for anything but a letter or "-".
char foldedLetter(std::string_view line, std::size_t& at, bool utf8) noexcept
{
    const auto byte = static_cast<unsigned char>(line[at]);
    char letter = 0;
    if ((byte >= 'a' && byte <= 'z') || byte == '-') {
        letter = static_cast<char>(byte);
    } else if (byte >= 'A' && byte <= 'Z') {
        letter = static_cast<char>(byte - 'A' + 'a');
    } else if (!utf8 && byte >= 0xC0) {
        letter = latin1Folded[byte - 0xC0];
    } else if (utf8 && (byte == 0xC3) && at + 1 < line.size()) {
        // U+00C0 to U+00FF: C3 80 to C3 BF.
        const auto next = static_cast<unsigned char>(line[at + 1]);
        if (next >= 0x80 && next <= 0xBF) {
            letter = latin1Folded[next - 0x80];
            if (letter != 0)
                ++at;
        }
    }
    if (letter != 0)
        ++at;
    return letter;
}

// The word at `at`, its letters and "-" up to any other character, in
// lower-case ASCII without accents; false when there is none, or it is
// longer than any word of the rule.
bool foldWord(std::string_view line, std::size_t at, bool utf8, FoldedWord& word) noexcept
{
    word.size = 0;
    word.letters.fill(0);
    while (at < line.size()) {
        std::size_t next = at;
        const char letter = foldedLetter(line, next, utf8);
        if (letter == 0)
            break;
        if (word.size == maxWordLength)
            return false;
        word.letters[word.size++] = letter;
        at = next;
    }
    word.end = at;
    return word.size > 0;
}

// Words that head a numbered part of a book: alone on their line, or
// followed by the part's number.
constexpr PackedWord numberedWords[] = {
    PackedWord("chapitre"), PackedWord("chapter"), PackedWord("partie"), PackedWord("part"),
    PackedWord("livre"),    PackedWord("book"),    PackedWord("tome"),   PackedWord("acte"),
    PackedWord("act"),      PackedWord("scene"),
};
// Words that head a part of their own: alone, or followed by a title.
constexpr PackedWord titledWords[] = {
    PackedWord("prologue"), PackedWord("epilogue"),     PackedWord("preface"),
    PackedWord("avant-propos"), PackedWord("introduction"), PackedWord("conclusion"),
};
constexpr PackedWord ordinals[] = {
    PackedWord("premier"),    PackedWord("premiere"),   PackedWord("second"),     PackedWord("seconde"),
    PackedWord("deuxieme"),   PackedWord("troisieme"),  PackedWord("quatrieme"),  PackedWord("cinquieme"),
    PackedWord("sixieme"),    PackedWord("septieme"),   PackedWord("huitieme"),   PackedWord("neuvieme"),
    PackedWord("dixieme"),    PackedWord("onzieme"),    PackedWord("douzieme"),   PackedWord("treizieme"),
    PackedWord("quatorzieme"), PackedWord("quinzieme"), PackedWord("seizieme"),   PackedWord("vingtieme"),
    PackedWord("trentieme"),  PackedWord("dernier"),    PackedWord("derniere"),
};
// The last part of a compound ordinal: "vingt et unième".
constexpr PackedWord compoundOrdinals[] = {PackedWord("unieme")};
constexpr PackedWord cardinals[] = {
    PackedWord("un"),       PackedWord("deux"),     PackedWord("trois"),     PackedWord("quatre"),
    PackedWord("cinq"),     PackedWord("six"),      PackedWord("sept"),      PackedWord("huit"),
    PackedWord("neuf"),     PackedWord("dix"),      PackedWord("onze"),      PackedWord("douze"),
    PackedWord("treize"),   PackedWord("quatorze"), PackedWord("quinze"),    PackedWord("seize"),
    PackedWord("vingt"),    PackedWord("trente"),   PackedWord("quarante"),  PackedWord("cinquante"),
    PackedWord("soixante"), PackedWord("cent"),     PackedWord("one"),       PackedWord("two"),
    PackedWord("three"),    PackedWord("four"),     PackedWord("five"),      PackedWord("seven"),
    PackedWord("eight"),    PackedWord("nine"),     PackedWord("ten"),       PackedWord("eleven"),
    PackedWord("twelve"),   PackedWord("thirteen"), PackedWord("fourteen"),  PackedWord("fifteen"),
    PackedWord("sixteen"),  PackedWord("seventeen"), PackedWord("eighteen"), PackedWord("nineteen"),
    PackedWord("twenty"),   PackedWord("thirty"),   PackedWord("forty"),     PackedWord("fifty"),
};
constexpr PackedWord orderedWords[] = {PackedWord("partie"), PackedWord("livre"), PackedWord("tome"),
                                       PackedWord("chapitre"), PackedWord("acte")};
// The endings of a number written as an ordinal: 1er, 1re, 2e, 2ème, 2nd, 3rd, 4th.
constexpr PackedWord ordinalEndings[] = {
    PackedWord("er"), PackedWord("re"), PackedWord("ere"), PackedWord("e"), PackedWord("eme"),
    PackedWord("nd"), PackedWord("nde"), PackedWord("st"), PackedWord("rd"), PackedWord("th"),
};

template <std::size_t count>
bool isOneOf(const char* letters, std::size_t size, const PackedWord (&words)[count]) noexcept
{
    const PackedWord packed(letters, size);
    bool found = false;
    for (const PackedWord& candidate : words)
        found |= candidate == packed;
    return found;
}

template <std::size_t count>
bool isOneOf(const FoldedWord& word, const PackedWord (&words)[count]) noexcept
{
    // The rule's words are 3 to 12 letters long: most first words of a line are not.
    return word.size >= 3 && word.size <= 12 && isOneOf(word.letters.data(), word.size, words);
}

// A number or an ordinal in words: "trois", "premier", "vingt-deux",
// "vingt-et-unième", "Twenty-one"; `ordinal` tells which.
bool isNumberWord(const FoldedWord& word, bool& ordinal) noexcept
{
    ordinal = isOneOf(word, ordinals);
    if (ordinal)
        return true;
    std::size_t start = 0;
    for (std::size_t part = 0;; ++part) {
        std::size_t end = start;
        while (end < word.size && word.letters[end] != '-')
            ++end;
        const char* letters = word.letters.data() + start;
        const std::size_t size = end - start;
        const bool last = end == word.size;
        const bool number = isOneOf(letters, size, cardinals) ||
                            (part > 0 && last && (isOneOf(letters, size, ordinals) || isOneOf(letters, size, compoundOrdinals))) ||
                            (part > 0 && !last && size == 2 && letters[0] == 'e' && letters[1] == 't');
        if (!number)
            return false;
        if (last) {
            ordinal = part > 0 && !isOneOf(letters, size, cardinals);
            return true;
        }
        start = end + 1;
    }
}

int romanValue(char c) noexcept
{
    switch (c) {
    case 'I': return 1;
    case 'V': return 5;
    case 'X': return 10;
    case 'L': return 50;
    case 'C': return 100;
    case 'D': return 500;
    case 'M': return 1000;
    default: return 0;
    }
}

// A roman numeral from I to MMM written the one standard way: its value is
// read, then written again and compared, so "IIII", "IC" or "VX" fail.
bool isRomanNumeral(std::string_view digits) noexcept
{
    constexpr std::size_t longest = 15; // MMMDCCCLXXXVIII
    if (digits.empty() || digits.size() > longest)
        return false;
    int value = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const int digit = romanValue(digits[i]);
        if (digit == 0)
            return false;
        const int next = i + 1 < digits.size() ? romanValue(digits[i + 1]) : 0;
        value += next > digit ? -digit : digit;
    }
    if (value < 1 || value > 3000)
        return false;
    static constexpr std::pair<int, std::string_view> steps[] = {
        {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
        {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"},
    };
    std::size_t at = 0;
    for (const auto& [step, written] : steps) {
        for (; value >= step; value -= step) {
            if (digits.substr(at, written.size()) != written)
                return false;
            at += written.size();
        }
    }
    return at == digits.size();
}

bool isNumberLine(std::string_view line) noexcept
{
    if (line.back() == '.' || line.back() == ')')
        line.remove_suffix(1);
    if (line.empty())
        return false;
    if (std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    return isRomanNumeral(line);
}

bool isDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Whether a lower-case letter starts at `at`: a line of prose carried on
// from the one before, not a title.
bool startsLowerCase(std::string_view line, std::size_t at, bool utf8) noexcept
{
    const auto byte = static_cast<unsigned char>(line[at]);
    if (byte >= 'a' && byte <= 'z')
        return true;
    if (!utf8) // ß to ÿ but ÷; š, œ, ž
        return (byte >= 0xDF && byte != 0xF7) || byte == 0x9A || byte == 0x9C || byte == 0x9E;
    if (at + 1 >= line.size())
        return false;
    const auto next = static_cast<unsigned char>(line[at + 1]);
    return (byte == 0xC3 && next >= 0x9F && next <= 0xBF && next != 0xB7) ||
           (byte == 0xC5 && (next == 0xA1 || next == 0x93 || next == 0xBE));
}

// Whether a separator starts at `at`: ".", ":", ")", "-", an en or em dash;
// with `comma`, "," and ";" too.
bool isSeparator(std::string_view line, std::size_t at, bool utf8, bool comma) noexcept
{
    const char c = line[at];
    if (c == '.' || c == ':' || c == ')' || c == '-' || (comma && (c == ',' || c == ';')))
        return true;
    if (!utf8)
        return c == '\x96' || c == '\x97';
    const std::string_view next = line.substr(at, 3);
    return next == "\u2013" || next == "\u2014";
}

// What may follow a heading's word or number: nothing; a separator, then
// anything ("III. Le départ"); or blanks, then anything but a lower-case
// letter ("3 : Le départ", "PRÉFACE DE L’AUTEUR"), which would start a
// line of prose carried on from the one before ("livre de sa mère").
bool titleMayFollow(std::string_view line, std::size_t at, bool utf8, bool comma) noexcept
{
    if (at == line.size() || isSeparator(line, at, utf8, comma))
        return true;
    if (!isBlank(line[at]))
        return false;
    // The line is trimmed: something follows the blanks.
    while (isBlank(line[at]))
        ++at;
    return !startsLowerCase(line, at, utf8);
}

// Moves `at` past the ending of an ordinal in figures ("er", "e", "ème"…)
// and sets `ended`; true when there is one, or no letter at all.
bool skipOrdinalEnding(std::string_view line, std::size_t& at, bool utf8, bool& ended) noexcept
{
    FoldedWord ending;
    if (!foldWord(line, at, utf8, ending))
        return true;
    if (!isOneOf(ending.letters.data(), ending.size, ordinalEndings))
        return false;
    at = ending.end;
    ended = true;
    return true;
}

// Reads the number of a heading at `at` and moves past it: figures or a
// roman numeral in capitals, each possibly with an ordinal ending ("1er",
// "2e", "Ier", "IIe"), or a number or an ordinal in words. With
// `ordinalOnly`, only an ordinal.
bool readNumber(std::string_view line, std::size_t& at, bool utf8, bool ordinalOnly) noexcept
{
    FoldedWord word;
    bool ordinal = false;
    if (foldWord(line, at, utf8, word) && isNumberWord(word, ordinal)) {
        if (ordinalOnly && !ordinal)
            return false;
        at = word.end;
        return true;
    }
    std::size_t end = at;
    while (end < line.size() && isDigit(line[end]))
        ++end;
    if (end > at) {
        if (!skipOrdinalEnding(line, end, utf8, ordinal))
            return false;
    } else {
        while (end < line.size() && romanValue(line[end]) != 0)
            ++end;
        const std::string_view numeral = line.substr(at, end - at);
        if (!isRomanNumeral(numeral))
            return false;
        // An ending in lower case, after I, V and X only: "Le", "De" or "Ce" are words.
        if (end < line.size() && startsLowerCase(line, end, utf8) &&
            (numeral.find_first_not_of("IVX") != std::string_view::npos ||
             !skipOrdinalEnding(line, end, utf8, ordinal) || !ordinal))
            return false;
    }
    if (ordinalOnly && !ordinal)
        return false;
    at = end;
    return true;
}

bool hasHeadingForm(std::string_view line, bool utf8) noexcept
{
    const char first = line.front();
    if ((isDigit(first) || romanValue(first) != 0) && isNumberLine(line))
        return true;
    // An ordinal, then partie, livre, tome, chapitre or acte: "Première partie", "2e livre".
    std::size_t at = 0;
    if (readNumber(line, at, utf8, true)) {
        if (at == line.size() || !isBlank(line[at]))
            return false;
        while (isBlank(line[at]))
            ++at;
        FoldedWord second;
        return foldWord(line, at, utf8, second) && isOneOf(second, orderedWords) &&
               titleMayFollow(line, second.end, utf8, true);
    }
    FoldedWord word;
    if (!foldWord(line, 0, utf8, word))
        return false;
    if (isOneOf(word, titledWords))
        return titleMayFollow(line, word.end, utf8, false);
    if (!isOneOf(word, numberedWords))
        return false;
    // Alone, or followed by its number, then possibly a title.
    at = word.end;
    if (at == line.size())
        return true;
    if (!isBlank(line[at]))
        return false;
    while (isBlank(line[at]))
        ++at;
    return readNumber(line, at, utf8, false) && titleMayFollow(line, at, utf8, true);
}

// `length`: the line's characters without its trailing spaces and tabs,
// when the caller has counted them; npos otherwise. The length is tested
// first: most lines of a book are too long to be headings.
bool builtInHeading(std::string_view line, bool utf8, std::size_t length) noexcept
{
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && isBlank(line[begin]))
        ++begin;
    while (end > begin && isBlank(line[end - 1]))
        --end;
    const std::string_view trimmed = line.substr(begin, end - begin);
    if (trimmed.empty())
        return false;
    if (trimmed.size() > maxHeadingLength) {
        if (!utf8 || trimmed.size() > 4 * maxHeadingLength)
            return false;
        const std::size_t characters = length != std::string_view::npos
                                           ? length - begin
                                           : shaping::characterCount(trimmed.data(), trimmed.size(), true);
        if (characters > maxHeadingLength)
            return false;
    }
    return hasHeadingForm(trimmed, utf8);
}

} // namespace

BadHeadingPattern::BadHeadingPattern(const std::string& reason, std::size_t offset)
    : ConversionError(patternMessage(reason, offset)), reason_(reason), offset_(offset)
{
}

bool isBuiltInHeading(std::string_view line, bool utf8) noexcept
{
    return builtInHeading(line, utf8, std::string_view::npos);
}

struct HeadingRule::Pattern {
    pcre2_code* code = nullptr;
    bool jit = false;

    Pattern() = default;
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;
    ~Pattern() { pcre2_code_free(code); }
};

HeadingRule HeadingRule::builtIn(bool utf8)
{
    return HeadingRule(nullptr, utf8);
}

HeadingRule HeadingRule::pattern(const std::string& regex, bool utf8)
{
    // Bytes that are not UTF-8 in a UTF-8 text match nothing rather than
    // being undefined; Windows-1252 lines are matched as UTF-8.
    const std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    auto compiled = std::make_shared<Pattern>();
    compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(regex.data()), regex.size(), options, &error,
                                   &errorOffset, nullptr);
    if (compiled->code == nullptr) {
        std::array<PCRE2_UCHAR, 256> message {};
        const int length = pcre2_get_error_message(error, message.data(), message.size());
        throw BadHeadingPattern(std::string(reinterpret_cast<const char*>(message.data()),
                                             length > 0 ? static_cast<std::size_t>(length) : 0),
                                 errorOffset);
    }
    // Without JIT support (or memory for it), the interpreter matches.
    compiled->jit = pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE) == 0;
    return HeadingRule(std::move(compiled), utf8);
}

// Declared for the tests in tests/support/shapingHooks.h.
bool patternUsesJit(const HeadingRule& rule) noexcept
{
    return rule.pattern_ != nullptr && rule.pattern_->jit;
}

// Declared for the tests in tests/support/shapingHooks.h.
bool headingPatternsHaveJit() noexcept
{
    std::uint32_t jit = 0;
    return pcre2_config(PCRE2_CONFIG_JIT, &jit) >= 0 && jit != 0;
}

bool HeadingRule::isHeading(std::string_view line) const
{
    return Matcher(*this).isHeading(line);
}

// How far PCRE2 may go on one line: far past what a chapter pattern needs
// (thousands of steps), well short of its defaults (ten million), so that a
// pattern such as ^(a+)+$ gives up on a line in about a millisecond.
constexpr std::uint32_t matchLimit = 200000;
constexpr std::uint32_t depthLimit = 10000;
// Large enough for any sane pattern's JIT recursion.
constexpr std::size_t jitStackSize = std::size_t {1} << 20;

struct HeadingRule::Matcher::Scratch {
    pcre2_match_data* matchData = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* jitStack = nullptr;
    std::string utf8Line; // a Windows-1252 line as UTF-8

    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    explicit Scratch(const Pattern& pattern)
        : matchData(pcre2_match_data_create_from_pattern(pattern.code, nullptr)),
          context(pcre2_match_context_create(nullptr)),
          jitStack(pattern.jit ? pcre2_jit_stack_create(32 * 1024, jitStackSize, nullptr) : nullptr)
    {
        if (matchData == nullptr || context == nullptr || (pattern.jit && jitStack == nullptr)) {
            free();
            throw std::bad_alloc();
        }
        pcre2_set_match_limit(context, matchLimit);
        pcre2_set_depth_limit(context, depthLimit);
        if (jitStack != nullptr)
            pcre2_jit_stack_assign(context, nullptr, jitStack);
    }
    ~Scratch() { free(); }
    void free() noexcept
    {
        pcre2_match_data_free(matchData);
        pcre2_match_context_free(context);
        pcre2_jit_stack_free(jitStack);
    }
};

bool HeadingRule::Budget::spent() noexcept
{
    if (!spent_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() >= deadline_)
        spent_.store(true, std::memory_order_relaxed);
    return spent_.load(std::memory_order_relaxed);
}

HeadingRule::Matcher::Matcher(const HeadingRule& rule, Budget* budget)
    : rule_(rule), budget_(budget), scratch_(rule.pattern_ ? std::make_unique<Scratch>(*rule.pattern_) : nullptr)
{
}

HeadingRule::Matcher::~Matcher() = default;
HeadingRule::Matcher::Matcher(Matcher&&) noexcept = default;

bool HeadingRule::Matcher::match(std::string_view line, std::size_t length)
{
    gaveUp_ = false;
    if (!scratch_)
        return builtInHeading(line, rule_.utf8_, length);
    // The clock is read every few lines: most take far less than its call.
    if (budget_ != nullptr && (++linesSinceClock_ % 64 == 0 ? budget_->spent() : false)) {
        gaveUp_ = true;
        return false;
    }
    if (!rule_.utf8_) {
        scratch_->utf8Line.clear();
        appendHandheldAsUtf8(line, scratch_->utf8Line);
        line = scratch_->utf8Line;
    }
    static constexpr char nothing = 0;
    const auto subject = reinterpret_cast<PCRE2_SPTR>(line.data() != nullptr ? line.data() : &nothing);
    // pcre2_match runs the JIT code when there is some; with
    // PCRE2_MATCH_INVALID_UTF it does not check the line's UTF-8 first.
    const int result = pcre2_match(rule_.pattern_->code, subject, line.size(), 0, 0, scratch_->matchData,
                                   scratch_->context);
    // Past a limit (match, depth, heap, JIT stack), the line is not told.
    gaveUp_ = result < 0 && result != PCRE2_ERROR_NOMATCH;
    return result >= 0;
}
