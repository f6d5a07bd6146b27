#include "textEncoding.h"

#include "workerPool.h"

#include <simdjson.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <iconv.h>
#include <limits>
#include <new>
#include <locale.h>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// iconv_open says EINVAL when it cannot even read its list of modules, which
// is what happens when no file descriptor is left: find the real cause, so
// that the user reads "Trop de fichiers ouverts" rather than a riddle.
[[noreturn]] void throwCharacterConversionError(int error)
{
    if (error == EINVAL) {
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (probe < 0)
            error = errno;
        else
            ::close(probe);
    }
    throwSystemFailure(error, FileOperation::open, "");
}

class Iconv {
public:
    Iconv(const char* to, const char* from) : handle_(::iconv_open(to, from))
    {
        if (handle_ == reinterpret_cast<iconv_t>(-1))
            throwCharacterConversionError(errno);
    }
    ~Iconv() { ::iconv_close(handle_); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // Converts the whole of `input` into `output`, growing it as needed.
    // False when iconv refuses the input.
    bool convert(std::string_view input, std::string& output)
    {
        output.resize(std::max<std::size_t>(16, input.size() * 4));
        for (;;) {
            ::iconv(handle_, nullptr, nullptr, nullptr, nullptr);
            char* in = const_cast<char*>(input.data());
            std::size_t inLeft = input.size();
            char* out = output.data();
            std::size_t outLeft = output.size();
            const bool done = ::iconv(handle_, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1) &&
                              ::iconv(handle_, nullptr, nullptr, &out, &outLeft) != static_cast<std::size_t>(-1);
            if (!done && errno == E2BIG) {
                output.resize(output.size() * 4);
                continue;
            }
            output.resize(output.size() - outLeft);
            return done && inLeft == 0;
        }
    }

private:
    iconv_t handle_;
};

std::size_t encodeUtf8(char32_t codePoint, char* out)
{
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 4;
}

// The length of the well-formed UTF-8 sequence (RFC 3629: no overlong form,
// no surrogate, nothing above U+10FFFF) that starts at p with a byte of 0x80
// or more, and its code point; 0 when there is none.
inline std::size_t decodeUtf8(const unsigned char* p, std::size_t left, char32_t& codePoint)
{
    const unsigned lead = p[0];
    if (lead < 0xC2)
        return 0;
    if (lead < 0xE0) {
        if (left < 2 || (p[1] & 0xC0) != 0x80)
            return 0;
        codePoint = ((lead & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (lead < 0xF0) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        if (left < 3 || p[1] < low || p[1] > high || (p[2] & 0xC0) != 0x80)
            return 0;
        codePoint = ((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    if (lead < 0xF5) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        if (left < 4 || p[1] < low || p[1] > high || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
            return 0;
        codePoint = ((lead & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

constexpr std::uint64_t highBits = 0x8080808080808080ULL;

// How many bytes below 0x80 start [p, p + size).
inline std::size_t asciiRun(const unsigned char* p, std::size_t size)
{
    std::size_t at = 0;
    for (std::uint64_t word; at + sizeof word <= size; at += sizeof word) {
        std::memcpy(&word, p + at, sizeof word);
        if ((word & highBits) != 0)
            break;
    }
    while (at < size && p[at] < 0x80)
        ++at;
    return at;
}

// Copies the eight bytes at `from` to `to` as one word and says how many of
// them, from the first, are ASCII: a run of ASCII moves a word at a time,
// and the bytes after it are written over by what comes next. Only where
// the first byte is the word's lowest (little-endian).
inline std::size_t copyAsciiWord(const unsigned char* from, void* to, std::uint64_t& word)
{
    std::memcpy(&word, from, sizeof word);
    std::memcpy(to, &word, sizeof word);
    const std::uint64_t high = word & highBits;
    return high == 0 ? sizeof word : static_cast<std::size_t>(std::countr_zero(high)) / 8;
}

// ™, the highest code point that has a Windows-1252 byte.
constexpr char32_t highestDirect = 0x2122;

// Windows-1252 as the system's iconv knows it, both ways, for the characters
// it has a byte for.
struct Tables {
    std::array<std::uint8_t, highestDirect + 1> byteOf {}; // 0: no byte
    std::array<char32_t, 128> codePointOf {};             // of the bytes 0x80 to 0xFF
};

// Bytes that Windows-1252 gives Ž and ž, which a Palm shows as other signs.
constexpr bool isShownOtherwise(unsigned char byte)
{
    return byte == 0x8E || byte == 0x9E;
}

Tables buildTables()
{
    Tables tables;
    Iconv decoder("UTF-32LE", "WINDOWS-1252");
    std::string decoded;
    for (unsigned byte = 0x80; byte < 0x100; ++byte) {
        const char in = static_cast<char>(byte);
        // A byte that Windows-1252 leaves undefined stands for the C1 control of the same value.
        char32_t codePoint = byte;
        if (decoder.convert({&in, 1}, decoded) && decoded.size() == 4) {
            const auto* unit = reinterpret_cast<const unsigned char*>(decoded.data());
            codePoint = unit[0] | unit[1] << 8 | unit[2] << 16 | static_cast<char32_t>(unit[3]) << 24;
            // A Palm shows 0x8E and 0x9E as other signs: Ž and ž are
            // transliterated (see Transliterator::ask).
            if (codePoint <= highestDirect && !isShownOtherwise(static_cast<unsigned char>(byte)))
                tables.byteOf[codePoint] = static_cast<std::uint8_t>(byte);
        }
        tables.codePointOf[byte - 0x80] = codePoint;
    }
    return tables;
}

const Tables& tables()
{
    static const Tables built = buildTables();
    return built;
}

// The locale whose transliteration every book gets, whatever the user's.
locale_t cUtf8Locale()
{
    static const locale_t locale = [] {
        const locale_t made = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t {});
        if (made == locale_t {})
            throwCharacterConversionError(errno);
        return made;
    }();
    return locale;
}

// glibc transliterates by the thread's LC_CTYPE; this thread only.
class ThreadLocale {
public:
    explicit ThreadLocale(locale_t locale) : previous_(::uselocale(locale)) {}
    ~ThreadLocale() { ::uselocale(previous_); }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

private:
    locale_t previous_;
};

// The Windows-1252 form that iconv's //TRANSLIT gives a character lacking a
// byte of its own. A text repeats few of them, so each is asked once.
class Transliterator {
public:
    Transliterator() : locale_(cUtf8Locale()), converter_(openConverter(locale_)), basicPlane_(0x10000, unknown) {}

    const std::string& operator()(char32_t codePoint)
    {
        if (codePoint < basicPlane_.size()) {
            auto& index = basicPlane_[codePoint];
            if (index == unknown) {
                forms_.push_back(ask(codePoint));
                index = static_cast<std::uint32_t>(forms_.size() - 1);
            }
            return forms_[index];
        }
        auto [entry, added] = astral_.try_emplace(codePoint);
        if (added)
            entry->second = ask(codePoint);
        return entry->second;
    }

private:
    static constexpr std::uint32_t unknown = ~std::uint32_t {0};

    static Iconv openConverter(locale_t locale)
    {
        const ThreadLocale inCUtf8(locale);
        return Iconv("WINDOWS-1252//TRANSLIT", "UTF-8");
    }

    std::string ask(char32_t codePoint)
    {
        char utf8[4];
        const std::size_t length = encodeUtf8(codePoint, utf8);
        const ThreadLocale inCUtf8(locale_);
        std::string form;
        if (!converter_.convert({utf8, length}, form))
            form = "?";
        // Ž, ž and the letters made of them ("DŽ") lose their caron on a Palm.
        for (char& byte : form)
            if (isShownOtherwise(static_cast<unsigned char>(byte)))
                byte = byte == '\x8E' ? 'Z' : 'z';
        return form;
    }

    locale_t locale_;
    Iconv converter_;
    std::vector<std::uint32_t> basicPlane_; // index in forms_
    std::deque<std::string> forms_;
    std::unordered_map<char32_t, std::string> astral_;
};

// Direct Windows-1252 bytes of U+0000 to U+07FF, the one- and two-byte UTF-8
// characters, for the hot loop; noByte where there is none.
constexpr std::uint16_t noByte = 0x100;

std::array<std::uint16_t, 0x800> buildShortTable()
{
    const Tables& table = tables();
    std::array<std::uint16_t, 0x800> shortTable {};
    for (char32_t codePoint = 0; codePoint < 0x800; ++codePoint)
        shortTable[codePoint] = codePoint < 0x80 ? static_cast<std::uint16_t>(codePoint)
                                : table.byteOf[codePoint] != 0 ? table.byteOf[codePoint]
                                                               : noByte;
    return shortTable;
}

const std::array<std::uint16_t, 0x800>& shortTable()
{
    static const auto built = buildShortTable();
    return built;
}

// U+2000 to U+20FF, the punctuation of French prose (’ “ ” … — –, the
// narrow no-break space) and €: the handheld's byte, or a transliteration
// of one byte (punctuationReplaced set), or noByte; for the hot loop, since
// these come every few words and take three bytes each.
constexpr std::uint16_t punctuationReplaced = 0x200;

std::array<std::uint16_t, 0x100> buildPunctuationTable()
{
    const Tables& table = tables();
    Transliterator transliterate;
    std::array<std::uint16_t, 0x100> built {};
    for (char32_t place = 0; place < 0x100; ++place) {
        const char32_t codePoint = 0x2000 + place;
        built[place] = noByte;
        if (codePoint <= highestDirect && table.byteOf[codePoint] != 0) {
            built[place] = table.byteOf[codePoint];
            continue;
        }
        const std::string& form = transliterate(codePoint);
        if (form.size() == 1)
            built[place] = static_cast<std::uint16_t>(static_cast<unsigned char>(form[0]) | punctuationReplaced);
    }
    return built;
}

const std::array<std::uint16_t, 0x100>& punctuationTable()
{
    static const auto built = buildPunctuationTable();
    return built;
}

// Where the first byte that does not belong to well-formed UTF-8 stands in
// [p, p + size), which starts on a character; size when there is none.
std::size_t firstInvalidUtf8(const unsigned char* p, std::size_t size)
{
    std::size_t at = asciiRun(p, size);
    while (at < size) {
        char32_t codePoint;
        const std::size_t length = decodeUtf8(p + at, size - at, codePoint);
        if (length == 0)
            return at;
        at += length;
        at += asciiRun(p + at, size - at);
    }
    return size;
}

// Writes a transliteration at `write` in a text converted in place, the
// next character to read at `read`. One that outgrows all that the text has
// shrunk so far ("⑽" is "(10)") first opens room for itself and, so that
// this stays rare, for some more: `bytes`, `size` and `read` then follow.
// Returns how many bytes were opened.
std::size_t putTransliteration(std::string& text, unsigned char*& bytes, std::size_t& size, std::size_t& read,
                               std::size_t& write, const std::string& form)
{
    std::size_t gap = 0;
    if (write + form.size() > read) {
        gap = std::max(write + form.size() - read, (size - read) / 4 + 64);
        text.reserve(size + gap);
        text.insert(read, gap, '\0');
        bytes = reinterpret_cast<unsigned char*>(text.data());
        size += gap;
        read += gap;
    }
    std::memcpy(bytes + write, form.data(), form.size());
    write += form.size();
    return gap;
}

// Moves sorted offsets into a text to the same points in the text it
// becomes, as a conversion goes along it.
class OffsetMap {
public:
    explicit OffsetMap(std::vector<std::size_t>* offsets)
        : next_(offsets ? offsets->begin() : std::vector<std::size_t>::iterator {}),
          end_(offsets ? offsets->end() : std::vector<std::size_t>::iterator {})
    {
    }

    // The next offset not yet moved; npos when there is none.
    std::size_t next() const { return next_ == end_ ? std::string::npos : *next_; }

    // Moves the offsets up to `before` in the old text, `after` in the new
    // one; those before `firstKept` (inside a change) go to where it began.
    void moveUpTo(std::size_t before, std::size_t after, std::size_t firstKept = 0)
    {
        for (; next_ != end_ && *next_ <= before; ++next_)
            *next_ = after - (before - std::max(*next_, firstKept));
    }

private:
    std::vector<std::size_t>::iterator next_;
    std::vector<std::size_t>::iterator end_;
};

// Where a text may need composing to NFC. A code point is inert when it has
// combining class 0, is its own NFC and is never the second of a
// composition (NFC_Quick_Check Yes): nothing before it can change it or join
// it, so the NFC of a text is that of its pieces cut before each inert code
// point (UAX #15, "Detecting Normalization Forms" and "Stable Code Points").
// utf8proc tells each code point's properties; the inert ones are worked
// out from them once.
class NfcBoundaries {
public:
    NfcBoundaries() : notInert_((maxCodePoint + 1) / 64, 0)
    {
        for (char32_t codePoint = 0; codePoint <= maxCodePoint; ++codePoint) {
            const auto c = static_cast<utf8proc_int32_t>(codePoint);
            const utf8proc_property_t* property = utf8proc_get_property(c);
            if (property->combining_class != 0)
                mark(codePoint);
            const bool hangulSyllable = codePoint >= 0xAC00 && codePoint <= 0xD7A3;
            if (property->decomp_seqindex == UINT16_MAX && !hangulSyllable)
                continue;
            utf8proc_int32_t parts[8];
            int boundClass = 0;
            const auto count = utf8proc_decompose_char(c, parts, 8, UTF8PROC_DECOMPOSE, &boundClass);
            if (count < 1 || count > 8 || (count == 1 && parts[0] == c))
                continue;
            // All but the first part may join what comes before them.
            for (utf8proc_ssize_t k = 1; k < count; ++k)
                mark(static_cast<char32_t>(parts[k]));
            if (utf8proc_normalize_utf32(parts, count, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE)) != 1 ||
                parts[0] != c)
                mark(codePoint);
        }
        for (std::size_t k = 0; k < punctuation_.size(); ++k)
            punctuation_[k] = notInert_[0x2000 / 64 + k];
    }

    bool inert(char32_t codePoint) const { return (notInert_[codePoint / 64] >> (codePoint % 64) & 1) == 0; }

    // U+2000 to U+20FF (E2 80 80 to E2 83 BF): the punctuation, spaces and
    // currency signs of most texts, looked up without decoding them.
    bool inertPunctuation(unsigned second, unsigned third) const
    {
        const unsigned index = (second & 0x3F) << 6 | (third & 0x3F);
        return (punctuation_[index / 64] >> (index % 64) & 1) == 0;
    }

private:
    static constexpr char32_t maxCodePoint = 0x10FFFF;
    void mark(char32_t codePoint) { notInert_[codePoint / 64] |= std::uint64_t {1} << (codePoint % 64); }

    std::vector<std::uint64_t> notInert_;
    std::array<std::uint64_t, 4> punctuation_ {};
};

const NfcBoundaries& nfcBoundaries()
{
    static const NfcBoundaries built;
    return built;
}

// Every code point below U+0300 (the combining accents) is inert, so only
// lead bytes from 0xCC on need a look: where the first of them is in
// [p + at, p + size); size when there is none.
std::size_t nextLeadFromCC(const unsigned char* p, std::size_t at, std::size_t size)
{
#if defined(__SSE2__)
    const __m128i threshold = _mm_set1_epi8(static_cast<char>(0xCC));
    for (; at + 16 <= size; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(block, threshold), block));
        if (found != 0)
            return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(found)));
    }
#endif
    while (at < size && p[at] < 0xCC)
        ++at;
    return at;
}

// Where the character before `at` starts, in well-formed UTF-8.
std::size_t previousCharacter(const unsigned char* p, std::size_t at)
{
    do
        --at;
    while (at > 0 && (p[at] & 0xC0) == 0x80);
    return at;
}

// Texts from this size on are looked at and converted on every core.
std::atomic<std::size_t> parallelFrom {8 << 20};

// [from, size) cut into `count` stretches of about the same length, each of
// whole lines, so that no character is cut: their ends, in order. Fewer
// when the lines are long.
std::vector<std::pair<std::size_t, std::size_t>> wholeLineStretches(const unsigned char* bytes, std::size_t from,
                                                                    std::size_t size, std::size_t count)
{
    std::vector<std::pair<std::size_t, std::size_t>> stretches;
    for (std::size_t k = 0, begin = from; k < count && begin < size; ++k) {
        std::size_t end = k + 1 == count ? size : from + (size - from) * (k + 1) / count;
        if (end < size) {
            const void* lineEnd = std::memchr(bytes + end, '\n', size - end);
            end = lineEnd == nullptr ? size : static_cast<std::size_t>(static_cast<const unsigned char*>(lineEnd) - bytes) + 1;
        }
        if (end > begin)
            stretches.emplace_back(begin, end);
        begin = std::max(begin, end);
    }
    return stretches;
}

// Where the first code point that is not inert for NFC starts in [from,
// size), which starts on a character; `size` when there is none.
std::size_t firstNotInert(const unsigned char* bytes, std::size_t from, std::size_t size)
{
    const NfcBoundaries* boundaries = nullptr;
    std::size_t at = nextLeadFromCC(bytes, from, size);
    while (at < size) {
        // Character after character while they are not ASCII, as in Greek
        // or Russian; the blocks again after that.
        const unsigned lead = bytes[at];
        if (lead < 0x80) {
            at = nextLeadFromCC(bytes, at, size);
            continue;
        }
        if (lead < 0xCC) {
            at += lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            continue;
        }
        if (!boundaries)
            boundaries = &nfcBoundaries();
        if (lead == 0xE2 && bytes[at + 1] < 0x84) {
            if (!boundaries->inertPunctuation(bytes[at + 1], bytes[at + 2]))
                return at;
            at = nextLeadFromCC(bytes, at + 3, size);
            continue;
        }
        // Well-formed, so the continuation bytes are there.
        char32_t codePoint;
        std::size_t length;
        if (lead < 0xE0) {
            codePoint = (lead & 0x1F) << 6 | (bytes[at + 1] & 0x3F);
            length = 2;
        } else if (lead < 0xF0) {
            codePoint = (lead & 0x0F) << 12 | (bytes[at + 1] & 0x3F) << 6 | (bytes[at + 2] & 0x3F);
            length = 3;
        } else {
            codePoint = (lead & 0x07) << 18 | (bytes[at + 1] & 0x3F) << 12 | (bytes[at + 2] & 0x3F) << 6 |
                        (bytes[at + 3] & 0x3F);
            length = 4;
        }
        if (!boundaries->inert(codePoint))
            return at;
        at += length;
    }
    return size;
}

// The same over a large text, a stretch of whole lines per core: most
// texts are in NFC already, and this look is all they need.
std::size_t firstNotInertOnEveryCore(const unsigned char* bytes, std::size_t from, std::size_t size)
{
    WorkerPool& pool = WorkerPool::shared();
    const std::size_t count = pool.threadCount();
    if (count < 2 || size - from < parallelFrom.load(std::memory_order_relaxed))
        return firstNotInert(bytes, from, size);
    const auto stretches = wholeLineStretches(bytes, from, size, count);
    std::vector<std::size_t> found(stretches.size());
    TaskGroup group(pool);
    for (std::size_t k = 0; k < stretches.size(); ++k)
        group.run([&, k] {
            const std::size_t at = firstNotInert(bytes, stretches[k].first, stretches[k].second);
            found[k] = at == stretches[k].second ? size : at;
        });
    group.wait();
    return *std::min_element(found.begin(), found.end());
}

// Composes well-formed UTF-8 to NFC, the text up to `from` being ASCII, and
// moves `offsets` (line starts) along. Only the pieces around code points that
// are not inert are normalised, by utf8proc. Returns whether the text changed.
bool composeToNfc(std::string& text, std::size_t from, std::vector<std::size_t>* offsets, const Utf8Look* look)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    const NfcBoundaries* boundaries = nullptr;
    std::string composed;
    bool changed = false;
    std::size_t copiedUpTo = 0; // of the text, into `composed`
    OffsetMap moved(offsets);
    std::size_t at = look != nullptr ? std::max(from, look->firstNotInert) : firstNotInertOnEveryCore(bytes, from, size);
    while (at < size) {
        if (!boundaries)
            boundaries = &nfcBoundaries();
        char32_t codePoint = 0;
        const std::size_t length = decodeUtf8(bytes + at, size - at, codePoint);
        // The piece starts at the last inert code point before, or after it
        // when it is a line end, which nothing joins: offsets (line starts)
        // then never fall inside a piece.
        std::size_t start = at;
        while (start > copiedUpTo) {
            const std::size_t before = previousCharacter(bytes, start);
            decodeUtf8(bytes + before, size - before, codePoint);
            if (bytes[before] < 0x80)
                codePoint = bytes[before];
            if (boundaries->inert(codePoint)) {
                start = bytes[before] == '\n' ? start : before;
                break;
            }
            start = before;
        }
        std::size_t end = at + length;
        while (end < size) {
            codePoint = bytes[end];
            const std::size_t next = codePoint < 0x80 ? 1 : decodeUtf8(bytes + end, size - end, codePoint);
            if (boundaries->inert(codePoint))
                break;
            end += next;
        }
        utf8proc_uint8_t* normal = nullptr;
        const utf8proc_ssize_t normalSize =
            utf8proc_map(bytes + start, static_cast<utf8proc_ssize_t>(end - start), &normal,
                         static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
        if (normalSize < 0)
            throw std::bad_alloc();
        const std::string_view piece(reinterpret_cast<const char*>(normal), static_cast<std::size_t>(normalSize));
        if (piece != std::string_view(text).substr(start, end - start)) {
            if (!changed)
                composed.reserve(size + size / 64 + 64);
            changed = true;
            composed.append(text, copiedUpTo, start - copiedUpTo);
            moved.moveUpTo(start, composed.size());
            composed.append(piece);
            moved.moveUpTo(end, composed.size(), end);
            copiedUpTo = end;
        }
        std::free(normal);
        at = firstNotInert(bytes, end, size);
    }
    if (!changed)
        return false;
    composed.append(text, copiedUpTo);
    moved.moveUpTo(size, composed.size());
    moved.moveUpTo(std::numeric_limits<std::size_t>::max(), composed.size(), std::numeric_limits<std::size_t>::max());
    text.swap(composed);
    return true;
}

// Converts well-formed UTF-8 in place, from `firstNonAscii` on, moving
// `offsets` along. Returns how many characters were transliterated.
// Converts well-formed UTF-8 in place, a stretch at a time: reads [read,
// stop) and writes from `write` (never after `read`). A character whose
// transliteration is longer than the room the text has made so far stops the
// stretch there (run() then says false, `read` at that character, `pending`
// its form); everything else is done here. One per thread: the
// transliterator holds a converter of the system's.
class Utf8Converter {
public:
    Utf8Converter() : table_(tables()), twoByte_(shortTable()) {}

    bool run(unsigned char* bytes, std::size_t size, std::size_t& readFrom, std::size_t& writeFrom, std::size_t stop)
    {
        // Worked on in locals, kept in registers: through the references,
        // each step would wait on the store of the one before.
        std::size_t read = readFrom;
        std::size_t write = writeFrom;
        const auto leave = [&](bool finished) {
            readFrom = read;
            writeFrom = write;
            return finished;
        };
        while (read < stop) {
            // Runs of ASCII, eight bytes at a time, once the text has shrunk
            // enough that a whole word may be stored behind the reading point.
            if constexpr (std::endian::native == std::endian::little) {
                if (read - write >= sizeof(std::uint64_t) && read + sizeof(std::uint64_t) <= stop) {
                    std::uint64_t word;
                    const std::size_t ascii = copyAsciiWord(bytes + read, bytes + write, word);
                    read += ascii;
                    write += ascii;
                    if (ascii == sizeof word)
                        continue;
                    // The byte that stopped the run most often starts a Latin-1 letter.
                    if (ascii < sizeof word - 1) {
                        const unsigned first = static_cast<unsigned>(word >> (8 * ascii)) & 0xFF;
                        const unsigned second = static_cast<unsigned>(word >> (8 * ascii + 8)) & 0xFF;
                        const std::uint16_t byte = twoByte_[((first & 0x1F) << 6) | (second & 0x3F)];
                        if (first - 0xC2 < 0x1E && (second & 0xC0) == 0x80 && byte != noByte) {
                            bytes[write++] = static_cast<unsigned char>(byte);
                            read += 2;
                            continue;
                        }
                    }
                }
            }
            // ASCII and two-byte characters with as few branches as can be:
            // French text alternates between them all the time. The text is
            // known to be well-formed, so a lead byte of two is followed by its
            // continuation.
            const unsigned first = bytes[read];
            if (first < 0x80) {
                bytes[write++] = static_cast<unsigned char>(first);
                ++read;
                continue;
            }
            if (first < 0xE0) {
                const std::uint16_t byte = twoByte_[((first & 0x1F) << 6) | (bytes[read + 1] & 0x3F)];
                if (byte != noByte) {
                    bytes[write++] = static_cast<unsigned char>(byte);
                    read += 2;
                    continue;
                }
            } else if (first == 0xE2 && bytes[read + 1] < 0x84) {
                // U+2000 to U+20FF: E2 80 to E2 83, then one continuation byte.
                if (punctuation_ == nullptr)
                    punctuation_ = &punctuationTable();
                const std::uint16_t entry =
                    (*punctuation_)[((bytes[read + 1] & 0x3F) << 6) | (bytes[read + 2] & 0x3F)];
                if (entry != noByte) {
                    bytes[write++] = static_cast<unsigned char>(entry);
                    replaced += entry >> 9;
                    read += 3;
                    continue;
                }
            }

            char32_t codePoint = 0;
            const std::size_t length = decodeUtf8(bytes + read, size - read, codePoint);
            if (codePoint <= highestDirect && table_.byteOf[codePoint] != 0) {
                bytes[write++] = table_.byteOf[codePoint];
                read += length;
                continue;
            }
            if (!transliterate_)
                transliterate_.emplace();
            const std::string& form = (*transliterate_)(codePoint);
            if (write + form.size() > read + length) {
                pending = &form;
                pendingLength = length;
                return leave(false);
            }
            std::memcpy(bytes + write, form.data(), form.size());
            write += form.size();
            read += length;
            ++replaced;
        }
        return leave(true);
    }

    std::size_t replaced = 0;
    const std::string* pending = nullptr;
    std::size_t pendingLength = 0;

private:
    const Tables& table_;
    const std::array<std::uint16_t, 0x800>& twoByte_;
    const std::array<std::uint16_t, 0x100>* punctuation_ = nullptr; // made on first use
    std::optional<Transliterator> transliterate_;
};

// Converts well-formed UTF-8 in place, from `firstNonAscii` on, moving
// `offsets` along. Returns how many characters were transliterated.
std::size_t convertWellFormedUtf8(std::string& text, std::size_t firstNonAscii, std::vector<std::size_t>* offsets)
{
    auto* bytes = reinterpret_cast<unsigned char*>(text.data());
    std::size_t size = text.size();
    std::size_t read = firstNonAscii;
    std::size_t write = read;
    if (size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0)
        read = 3, write = 0;
    Utf8Converter converter;
    // Offsets are points of the text as it came: `opened` bytes were put in
    // since. The loop stops at each so that it knows where it went.
    OffsetMap moved(offsets);
    std::size_t opened = 0;
    // A dropped byte-order mark takes those that stood in it to the start.
    moved.moveUpTo(read, write, read - write);

    for (;;) {
        const std::size_t stop = std::min(moved.next() == std::string::npos ? size : moved.next() + opened, size);
        while (!converter.run(bytes, size, read, write, stop)) {
            // A transliteration longer than the room made so far: the text is opened for it.
            read += converter.pendingLength;
            ++converter.replaced;
            opened += putTransliteration(text, bytes, size, read, write, *converter.pending);
            break;
        }
        if (read < stop)
            continue;
        if (read >= size && moved.next() == std::string::npos)
            break;
        moved.moveUpTo(read - opened, write);
        if (read >= size) {
            // Offsets past the end stay at the end.
            moved.moveUpTo(std::numeric_limits<std::size_t>::max(), write, std::numeric_limits<std::size_t>::max());
            break;
        }
    }
    text.resize(write);
    return converter.replaced;
}

// Converts well-formed UTF-8 with no offsets to follow, a stretch per
// thread: each stretch (whole lines) is converted in place where it lies,
// then they are put end to end. A stretch whose text would grow (a
// transliteration longer than the room made so far, which is rare) stops
// there; its rest is converted on its own once the others are done.
std::size_t convertInStretches(std::string& text, std::size_t firstNonAscii, std::vector<std::size_t>* offsets,
                               WorkerPool& pool)
{
    auto* bytes = reinterpret_cast<unsigned char*>(text.data());
    const std::size_t size = text.size();
    const bool byteOrderMark = size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0;
    const std::size_t begin = byteOrderMark ? 0 : firstNonAscii;

    struct Stretch {
        std::size_t from, to;      // what it read
        std::size_t written;       // it wrote [from, written), or from 0 for the first with a byte-order mark
        std::size_t stoppedAt;     // where it stopped reading: `to` unless the text had to grow
        std::size_t replaced = 0;
        // Its offsets (line starts): [firstOffset, lastOffset) of `offsets`;
        // those before `unmoved` were moved to where they are in its output.
        std::size_t firstOffset = 0, lastOffset = 0, unmoved = 0;
    };
    std::vector<Stretch> stretches;
    for (const auto& [from, to] : wholeLineStretches(bytes, begin, size, pool.threadCount()))
        stretches.push_back({from, to, from, from});
    // Offsets before the stretches (in the ASCII that starts the text) stay;
    // those at the end go to the end.
    std::vector<std::size_t> none;
    std::vector<std::size_t>& marks = offsets != nullptr ? *offsets : none;
    {
        std::size_t at = static_cast<std::size_t>(std::lower_bound(marks.begin(), marks.end(), byteOrderMark ? 0 : begin) - marks.begin());
        for (Stretch& stretch : stretches) {
            stretch.firstOffset = stretch.unmoved = at;
            while (at < marks.size() && marks[at] < stretch.to)
                ++at;
            stretch.lastOffset = at;
        }
    }

    TaskGroup group(pool);
    for (Stretch& stretch : stretches) {
        group.run([&stretch, &marks, bytes, byteOrderMark, begin] {
            const bool first = stretch.from == begin;
            std::size_t read = stretch.from;
            std::size_t write = stretch.from;
            if (byteOrderMark && first) // the mark is dropped
                read = 3, write = 0;
            const std::size_t outputStart = write;
            Utf8Converter converter;
            bool whole = true;
            // Stopping at each offset, to know where it goes.
            for (; whole && stretch.unmoved < stretch.lastOffset; ++stretch.unmoved) {
                whole = converter.run(bytes, stretch.to, read, write, marks[stretch.unmoved]);
                if (!whole)
                    break;
                marks[stretch.unmoved] = write - outputStart;
            }
            if (whole)
                converter.run(bytes, stretch.to, read, write, stretch.to);
            stretch.written = write;
            stretch.stoppedAt = read;
            stretch.replaced = converter.replaced;
        });
    }
    group.wait();

    // End to end, in place while no stretch had to stop; from the first that
    // did, the rest is made apart and added. Offsets go with their stretch.
    std::size_t replaced = 0;
    std::size_t end = 0;
    std::string rest;
    bool apart = false;
    for (const Stretch& stretch : stretches) {
        const bool first = &stretch == &stretches.front();
        const std::size_t start = byteOrderMark && first ? 0 : stretch.from;
        const std::size_t length = stretch.written - start;
        // Where its output starts in the text made.
        const std::size_t base = first ? start : end + rest.size();
        replaced += stretch.replaced;
        if (first) {
            end = stretch.written; // where it belongs already
        } else if (!apart) {
            std::memmove(bytes + end, bytes + start, length);
            end += length;
        } else {
            rest.append(reinterpret_cast<const char*>(bytes) + start, length);
        }
        for (std::size_t k = stretch.firstOffset; k < stretch.unmoved; ++k)
            marks[k] += base;
        if (stretch.stoppedAt < stretch.to) {
            std::string unfinished(reinterpret_cast<const char*>(bytes) + stretch.stoppedAt, stretch.to - stretch.stoppedAt);
            std::vector<std::size_t> inside;
            for (std::size_t k = stretch.unmoved; k < stretch.lastOffset; ++k)
                inside.push_back(marks[k] - stretch.stoppedAt);
            replaced += convertWellFormedUtf8(unfinished, 0, &inside);
            const std::size_t unfinishedBase = end + rest.size();
            for (std::size_t k = stretch.unmoved; k < stretch.lastOffset; ++k)
                marks[k] = unfinishedBase + inside[k - stretch.unmoved];
            rest += unfinished;
            apart = true;
        }
    }
    text.resize(end);
    text += rest;
    for (std::size_t k = stretches.empty() ? 0 : stretches.back().lastOffset; k < marks.size(); ++k)
        marks[k] = text.size();
    return replaced;
}

enum class Sequence { wellFormed, illFormed, cut };

// At a byte above 0x7F: the length of the well-formed character there, or
// of the maximal subpart of an ill-formed sequence, which one U+FFFD stands
// for (The Unicode Standard, 3.9, "U+FFFD Substitution of Maximal
// Subparts"), or of a sequence so far well-formed that the end of the text
// cuts; `kind` says which.
std::size_t sequenceAt(const unsigned char* p, std::size_t left, Sequence& kind)
{
    const unsigned lead = p[0];
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        kind = Sequence::illFormed;
        return 1;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (k == left) {
            kind = Sequence::cut;
            return k;
        }
        if (p[k] < (k == 1 ? low : 0x80) || p[k] > (k == 1 ? high : 0xBF)) {
            kind = Sequence::illFormed;
            return k;
        }
    }
    kind = Sequence::wellFormed;
    return length;
}

// How many bytes at the end of [p, p + size) start a character that they
// are too few for: they wait for the next piece.
std::size_t cutTail(const unsigned char* p, std::size_t size)
{
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, size); ++back) {
        const unsigned byte = p[size - back];
        if (byte < 0x80)
            return 0;
        if (byte >= 0xC0) {
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            return length > back ? back : 0;
        }
    }
    return 0;
}

// Joins the bytes kept from the last piece with the first of `piece`, up to
// a whole character: its length there and kind. `taken` is how many bytes of
// the piece it holds.
std::size_t joinCut(unsigned char* pending, std::size_t& pendingSize, std::string_view piece, Sequence& kind,
                    std::size_t& taken)
{
    unsigned char joined[8];
    std::memcpy(joined, pending, pendingSize);
    const std::size_t more = std::min(4 - pendingSize, piece.size());
    std::memcpy(joined + pendingSize, piece.data(), more);
    const std::size_t length = sequenceAt(joined, pendingSize + more, kind);
    if (kind == Sequence::cut) {
        std::memcpy(pending, joined, pendingSize + more);
        pendingSize += more;
        taken = more;
        return length;
    }
    taken = length - pendingSize;
    std::memcpy(pending, joined, length);
    pendingSize = 0;
    return length;
}

// simdjson picks the best of its kernels for this processor at run time;
// TEXTE_VERS_PDB_PLAIN=1 makes it use its plain one, so that the plain
// figures can be measured on any machine.
std::once_flag utf8CheckChosen;

void setUtf8Check(bool plain)
{
    static const simdjson::implementation* const best =
        simdjson::get_available_implementations().detect_best_supported();
    const simdjson::implementation* fallback = simdjson::get_available_implementations()["fallback"];
    simdjson::get_active_implementation() = plain && fallback != nullptr ? fallback : best;
}

void chooseUtf8CheckOnce()
{
    std::call_once(utf8CheckChosen, [] {
        const char* plain = std::getenv("TEXTE_VERS_PDB_PLAIN");
        setUtf8Check(plain != nullptr && std::string_view(plain) == "1");
    });
}

// Where a character starts at or before `at` (within three bytes), so that
// a cut there cuts none.
std::size_t characterStartBefore(std::string_view text, std::size_t at)
{
    for (std::size_t back = 0; back < 3 && at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; ++back)
        --at;
    return at;
}

// In blocks, so that a text that is not UTF-8 (a Windows-1252 one, most
// often) is told at its first bad block rather than after all of it. Blocks
// end before a character's first byte, so that none is cut. `failed` stops
// the work early when another stretch found a fault.
bool isWellFormedUtf8Block(std::string_view text, const std::atomic<bool>& failed)
{
    constexpr std::size_t blockSize = 1 << 20;
    while (text.size() > blockSize) {
        const std::size_t end = characterStartBefore(text, blockSize);
        if (failed.load(std::memory_order_relaxed) || !simdjson::validate_utf8(text.data(), end))
            return false;
        text.remove_prefix(end);
    }
    return simdjson::validate_utf8(text.data(), text.size());
}

// Large texts are checked a stretch per core.
bool isWellFormedUtf8(std::string_view text)
{
    chooseUtf8CheckOnce();
    std::atomic<bool> failed = false;
    WorkerPool& pool = WorkerPool::shared();
    const std::size_t count = pool.threadCount();
    if (count < 2 || text.size() < parallelFrom.load(std::memory_order_relaxed))
        return isWellFormedUtf8Block(text, failed);
    TaskGroup group(pool);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (const auto& [from, to] : wholeLineStretches(bytes, 0, text.size(), count))
        group.run([stretch = text.substr(from, to - from), &failed] {
            if (!isWellFormedUtf8Block(stretch, failed))
                failed = true;
        });
    group.wait();
    return !failed;
}

} // namespace

EInvalidUtf8::EInvalidUtf8(unsigned char byte, std::size_t line)
    : ConversionError([&] {
          char hex[8];
          std::snprintf(hex, sizeof hex, "0x%02X", byte);
          return "Le texte n'est pas en UTF-8 valide : octet " + std::string(hex) + " inattendu à la ligne " +
                 std::to_string(line);
      }()),
      byte_(byte), line_(line)
{
}

namespace {

// Where a text comes in as UTF-8 (from its first byte above 0x7F on, as
// told by `firstNonAscii`): true when it is well-formed; false when it is
// not and the mode keeps its bytes; EInvalidUtf8 when the mode wants UTF-8.
// The whole text is checked before a byte changes, so a text that is not
// UTF-8 is left as it was; only then is the fault looked for.
bool isUtf8Source(const std::string& text, std::size_t firstNonAscii, SourceEncoding encoding, const Utf8Look* look)
{
    if (look != nullptr ? look->wellFormed : isWellFormedUtf8(std::string_view(text).substr(firstNonAscii)))
        return true;
    if (encoding == SourceEncoding::automatic)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t invalidAt = firstNonAscii + firstInvalidUtf8(bytes + firstNonAscii, text.size() - firstNonAscii);
    const auto lineEnds = std::count(bytes, bytes + invalidAt, '\n');
    throw EInvalidUtf8(bytes[invalidAt], static_cast<std::size_t>(lineEnds) + 1);
}

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

} // namespace

std::size_t toHandheldText(std::string& text, SourceEncoding encoding, std::vector<std::size_t>* offsets,
                           const Utf8Look* look)
{
    if (encoding == SourceEncoding::windows1252)
        return 0;
    if (look != nullptr && look->textSize != text.size())
        look = nullptr; // not this text's: looked at again
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t firstNonAscii = asciiRun(bytes, text.size());
    if (firstNonAscii == text.size() || !isUtf8Source(text, firstNonAscii, encoding, look))
        return 0;
    // A letter then its combining accent, as macOS writes them, is one
    // Windows-1252 letter once composed.
    if (composeToNfc(text, firstNonAscii, offsets, look))
        firstNonAscii = asciiRun(reinterpret_cast<const unsigned char*>(text.data()), firstNonAscii);
    WorkerPool& pool = WorkerPool::shared();
    if (text.size() - firstNonAscii >= parallelFrom.load(std::memory_order_relaxed) && pool.threadCount() > 1)
        return convertInStretches(text, firstNonAscii, offsets, pool);
    return convertWellFormedUtf8(text, firstNonAscii, offsets);
}

std::size_t toReaderUtf8Text(std::string& text, SourceEncoding encoding, std::vector<std::size_t>* offsets,
                             const Utf8Look* look)
{
    if (look != nullptr && look->textSize != text.size())
        look = nullptr; // not this text's: looked at again
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t firstNonAscii = asciiRun(bytes, text.size());
    if (firstNonAscii == text.size())
        return 0;
    if (encoding != SourceEncoding::windows1252 && isUtf8Source(text, firstNonAscii, encoding, look)) {
        std::size_t from = firstNonAscii;
        std::optional<Utf8Look> moved;
        if (text.starts_with(byteOrderMark)) {
            text.erase(0, byteOrderMark.size());
            OffsetMap(offsets).moveUpTo(std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max() - 3, 3);
            from = 0;
            // What the look found is three bytes nearer the start now.
            if (look != nullptr)
                look = &moved.emplace(Utf8Look {text.size(), true,
                                                look->firstNotInert - std::min(look->firstNotInert, byteOrderMark.size())});
        }
        composeToNfc(text, from, offsets, look);
        return 0;
    }

    // Windows-1252: each byte above 0x7F is one character, the five that
    // Windows-1252 leaves undefined U+FFFD.
    const Tables& table = tables();
    std::string utf8;
    utf8.reserve(text.size() + text.size() / 4);
    utf8.append(text, 0, firstNonAscii);
    OffsetMap moved(offsets);
    moved.moveUpTo(firstNonAscii, firstNonAscii);
    std::size_t replaced = 0;
    for (std::size_t at = firstNonAscii; at < text.size();) {
        const std::size_t stop = std::min(moved.next(), text.size());
        while (at < stop) {
            const std::size_t ascii = asciiRun(bytes + at, stop - at);
            utf8.append(text, at, ascii);
            at += ascii;
            if (at == stop)
                break;
            const char32_t codePoint = table.codePointOf[bytes[at] - 0x80];
            // Undefined bytes stand for the C1 control of their value.
            if (codePoint < 0xA0) {
                utf8.append(replacementCharacter);
                ++replaced;
            } else {
                char encoded[4];
                utf8.append(encoded, encodeUtf8(codePoint, encoded));
            }
            ++at;
        }
        moved.moveUpTo(at, utf8.size());
    }
    moved.moveUpTo(std::numeric_limits<std::size_t>::max(), utf8.size(), std::numeric_limits<std::size_t>::max());
    text.swap(utf8);
    return replaced;
}

// The UTF-8 bytes of each byte from 0x80 to 0xFF as the handheld reads it:
// its length, then up to three bytes.
const std::array<std::array<char, 4>, 128>& handheldUtf8Forms()
{
    static const auto forms = [] {
        std::array<std::array<char, 4>, 128> built {};
        for (unsigned byte = 0x80; byte < 0x100; ++byte) {
            char encoded[4];
            const std::size_t length = encodeUtf8(tables().codePointOf[byte - 0x80], encoded);
            built[byte - 0x80][0] = static_cast<char>(length);
            std::memcpy(built[byte - 0x80].data() + 1, encoded, length);
        }
        return built;
    }();
    return forms;
}

void appendHandheldAsUtf8(std::string_view windows1252, std::string& utf8)
{
    const auto& forms = handheldUtf8Forms();
    const auto* bytes = reinterpret_cast<const unsigned char*>(windows1252.data());
    const std::size_t size = windows1252.size();
    // No byte takes more than three in UTF-8, and each form is copied whole.
    const std::size_t start = utf8.size();
    utf8.resize(start + 3 * size);
    char* out = utf8.data() + start;
    for (std::size_t at = 0; at < size;) {
        // ASCII up to eight bytes at a time, stored whole: each byte has
        // room for three, so a whole word always fits.
        if constexpr (std::endian::native == std::endian::little) {
            if (size - at >= sizeof(std::uint64_t)) {
                std::uint64_t word;
                const std::size_t ascii = copyAsciiWord(bytes + at, out, word);
                out += ascii;
                at += ascii;
                if (ascii == sizeof word)
                    continue;
            }
        }
        const unsigned char byte = bytes[at++];
        if (byte < 0x80) {
            *out++ = static_cast<char>(byte);
            continue;
        }
        const auto& form = forms[byte - 0x80];
        std::memcpy(out, form.data() + 1, 3);
        out += form[0];
    }
    utf8.resize(static_cast<std::size_t>(out - utf8.data()));
}

std::string handheldToUtf8(std::string_view windows1252)
{
    std::string utf8;
    appendHandheldAsUtf8(windows1252, utf8);
    return utf8;
}

void Utf8Stream::feed(std::string_view piece)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
    if (!sawNonAscii_)
        sawNonAscii_ = asciiRun(bytes, piece.size()) != piece.size();
    if (!valid_)
        return;
    std::size_t at = 0;
    if (pendingSize_ > 0) {
        Sequence kind;
        joinCut(pending_, pendingSize_, piece, kind, at);
        if (kind == Sequence::cut)
            return;
        if (kind == Sequence::illFormed) {
            valid_ = false;
            return;
        }
    }
    const std::size_t cut = cutTail(bytes + at, piece.size() - at);
    const std::size_t end = piece.size() - cut;
    if (!isWellFormedUtf8(piece.substr(at, end - at))) {
        valid_ = false;
        return;
    }
    std::memcpy(pending_, bytes + end, cut);
    pendingSize_ = cut;
}

bool Utf8Stream::finish()
{
    if (pendingSize_ > 0)
        valid_ = false;
    pendingSize_ = 0;
    return valid_;
}

void Utf8Repair::append(std::string_view piece, std::string& utf8)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
    std::size_t at = 0;
    if (pendingSize_ > 0) {
        Sequence kind;
        const std::size_t length = joinCut(pending_, pendingSize_, piece, kind, at);
        if (kind == Sequence::cut)
            return;
        if (kind == Sequence::wellFormed)
            utf8.append(reinterpret_cast<const char*>(pending_), length);
        else
            utf8.append(replacementCharacter);
    }
    // Well-formed text goes as it is, after one check.
    const std::size_t cut = cutTail(bytes + at, piece.size() - at);
    if (isWellFormedUtf8(piece.substr(at, piece.size() - cut - at))) {
        utf8.append(piece.substr(at, piece.size() - cut - at));
        at = piece.size() - cut;
    }
    while (at < piece.size()) {
        const std::size_t ascii = asciiRun(bytes + at, piece.size() - at);
        utf8.append(piece.substr(at, ascii));
        at += ascii;
        if (at == piece.size())
            break;
        Sequence kind;
        const std::size_t length = sequenceAt(bytes + at, piece.size() - at, kind);
        if (kind == Sequence::cut) {
            std::memcpy(pending_, bytes + at, length);
            pendingSize_ = length;
            break;
        }
        if (kind == Sequence::wellFormed)
            utf8.append(piece.substr(at, length));
        else
            utf8.append(replacementCharacter);
        at += length;
    }
}

void Utf8Repair::finish(std::string& utf8)
{
    if (pendingSize_ > 0)
        utf8.append(replacementCharacter);
    pendingSize_ = 0;
}

struct EarlyUtf8Look::State {
    // Blocks handed to the pool, and the offset where the next one starts.
    std::optional<TaskGroup> blocks;
    std::size_t handedOutUpTo = 0;
    // Set by the blocks: a fault, a look that failed (finish() looks at
    // everything again), the first code point not inert found so far.
    std::atomic<bool> notUtf8 {false};
    std::atomic<bool> lookFailed {false};
    std::atomic<std::size_t> firstNotInert {std::numeric_limits<std::size_t>::max()};

    void look(const unsigned char* bytes, std::size_t from, std::size_t to) noexcept
    {
        if (notUtf8.load(std::memory_order_relaxed))
            return;
        try {
            if (!simdjson::validate_utf8(reinterpret_cast<const char*>(bytes) + from, to - from)) {
                notUtf8 = true;
                return;
            }
            // Only the first one found counts: a block after it needs no NFC look.
            if (firstNotInert.load(std::memory_order_relaxed) < from)
                return;
            const std::size_t at = ::firstNotInert(bytes, from, to);
            std::size_t found = firstNotInert.load(std::memory_order_relaxed);
            while (at < to && at < found && !firstNotInert.compare_exchange_weak(found, at)) {
            }
        } catch (...) {
            lookFailed = true;
        }
    }
};

EarlyUtf8Look::EarlyUtf8Look() : state_(std::make_unique<State>()) {}

EarlyUtf8Look::~EarlyUtf8Look()
{
    pause();
}

void EarlyUtf8Look::textSoFar(std::string_view text)
{
    State& state = *state_;
    const std::size_t from = parallelFrom.load(std::memory_order_relaxed);
    if (text.size() < from || state.notUtf8.load(std::memory_order_relaxed))
        return;
    chooseUtf8CheckOnce();
    // Blocks of about a megabyte (smaller when tests ask for stretches on
    // small texts), each ending where a character starts: in UTF-8 the
    // blocks are well-formed exactly when the whole is. Where bytes that
    // continue a character go on past three, the text is not UTF-8 and the
    // block after says so.
    const std::size_t blockSize = std::clamp<std::size_t>(from / 8, 1, 1 << 20);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    while (text.size() - state.handedOutUpTo > blockSize) {
        const std::size_t begin = state.handedOutUpTo;
        std::size_t end = begin + blockSize;
        for (int continuing = 0; continuing < 3 && end < text.size() && (bytes[end] & 0xC0) == 0x80; ++continuing)
            ++end;
        if (end >= text.size())
            break;
        if (!state.blocks)
            state.blocks.emplace(WorkerPool::shared());
        state.blocks->run([&state, bytes, begin, end] { state.look(bytes, begin, end); });
        state.handedOutUpTo = end;
    }
}

void EarlyUtf8Look::pause() noexcept
{
    // The blocks throw nothing: what fails is marked in the state.
    state_->blocks.reset();
}

Utf8Look EarlyUtf8Look::finish(std::string_view text)
{
    pause();
    State& state = *state_;
    if (state.lookFailed) {
        state.lookFailed = false;
        state.handedOutUpTo = 0;
        state.firstNotInert = std::numeric_limits<std::size_t>::max();
    }
    if (state.notUtf8)
        return {text.size(), false, 0};
    const std::size_t lookedUpTo = std::min(state.handedOutUpTo, text.size());
    if (!isWellFormedUtf8(text.substr(lookedUpTo)))
        return {text.size(), false, 0};
    const std::size_t found = state.firstNotInert;
    if (found < lookedUpTo)
        return {text.size(), true, found};
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    return {text.size(), true, firstNotInertOnEveryCore(bytes, lookedUpTo, text.size())};
}

bool isTakenAsUtf8(const std::string& text, SourceEncoding encoding)
{
    if (encoding == SourceEncoding::windows1252)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t firstNonAscii = asciiRun(bytes, text.size());
    if (isWellFormedUtf8(std::string_view(text).substr(firstNonAscii)))
        return true;
    if (encoding == SourceEncoding::utf8) {
        const std::size_t invalidAt =
            firstNonAscii + firstInvalidUtf8(bytes + firstNonAscii, text.size() - firstNonAscii);
        const auto lineEnds = std::count(bytes, bytes + invalidAt, '\n');
        throw EInvalidUtf8(bytes[invalidAt], static_cast<std::size_t>(lineEnds) + 1);
    }
    return false;
}

void convertInStretchesFrom(std::size_t bytes) noexcept
{
    parallelFrom.store(bytes, std::memory_order_relaxed);
}

void usePlainUtf8Check(bool plain)
{
    std::call_once(utf8CheckChosen, [] {});
    setUtf8Check(plain);
}
