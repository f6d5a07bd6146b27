/*
 * Wraps glibc's iconv and derives from it the Windows-1252 knowledge the encoding stage needs.
 * buildTables runs a decoder over the bytes 0x80 to 0xFF once per process and fills both
 * directions; shortTable and punctuationTable are built from those tables on first use.
 * Transliterator asks a //TRANSLIT converter about each character lacking a byte, with the calling
 * thread switched to C.UTF-8 only while it asks, and keeps every answer. punctuationTable builds
 * its own Transliterator, so it relies on the locale and converter being openable.
 */
#include "windows1252Tables.h"

#include "failure.h"
#include "utf8.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// iconv_open says EINVAL when it cannot even read its list of modules, which
// is what happens when no file descriptor is left: find the real cause, so
// that the user reads "Trop de fichiers ouverts" rather than a riddle.
[[noreturn]] void throwCharacterConversionError(int error)
{
    // If opening /dev/null fails too, its errno (EMFILE, ENFILE) replaces EINVAL; if it succeeds,
    // EINVAL stands.
    if (error == EINVAL) {
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (probe < 0)
            error = errno;
        else
            ::close(probe);
    }
    // No path: the failure is the converter's, not a file's.
    throwSystemFailure(error, FileOperation::open, "");
}

Iconv::Iconv(const char* to, const char* from) : handle_(::iconv_open(to, from))
{
    // iconv_open reports failure as (iconv_t)-1, not as a null handle.
    if (handle_ == reinterpret_cast<iconv_t>(-1))
        throwCharacterConversionError(errno);
}

bool Iconv::convert(std::string_view input, std::string& output)
{
    // Four output bytes per input byte to start, never under 16: one input byte gets 16.
    output.resize(std::max<std::size_t>(16, input.size() * 4));
    for (;;) {
        ::iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        char* out = output.data();
        std::size_t outLeft = output.size();
        // The second call flushes any pending shift sequence into the output; both must succeed.
        const bool done = ::iconv(handle_, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1) &&
                          ::iconv(handle_, nullptr, nullptr, &out, &outLeft) != static_cast<std::size_t>(-1);
        // E2BIG means only that the output was too small: it grows fourfold and the whole input is
        // converted again.
        if (!done && errno == E2BIG) {
            output.resize(output.size() * 4);
            continue;
        }
        // Trims the buffer to what was written, also after a refusal.
        output.resize(output.size() - outLeft);
        // False for a refusal (EILSEQ, EINVAL) or input left over.
        return done && inLeft == 0;
    }
}

namespace {

Windows1252Tables buildTables()
{
    Windows1252Tables tables;
    Iconv decoder("UTF-32LE", "WINDOWS-1252");
    std::string decoded;
    for (unsigned byte = 0x80; byte < 0x100; ++byte) {
        const char in = static_cast<char>(byte);
        // A byte that Windows-1252 leaves undefined stands for the C1 control of the same value.
        char32_t codePoint = byte;
        // Exactly four UTF-32 bytes means one code point; a byte iconv refuses keeps its own value
        // as code point.
        if (decoder.convert({&in, 1}, decoded) && decoded.size() == 4) {
            const auto* unit = reinterpret_cast<const unsigned char*>(decoded.data());
            // Little-endian assembly; the top byte is widened first so that shifting it by 24
            // cannot overflow a signed int.
            codePoint = unit[0] | unit[1] << 8 | unit[2] << 16 | static_cast<char32_t>(unit[3]) << 24;
            // A Palm shows 0x8E and 0x9E as other signs: Ž and ž are
            // transliterated (see Transliterator::ask).
            if (codePoint <= highestDirect && !isShownOtherwise(static_cast<unsigned char>(byte)))
                tables.byteOf[codePoint] = static_cast<std::uint8_t>(byte);
        }
        // codePointOf keeps the real character even for 0x8E and 0x9E, so reading a book back
        // still gives Ž and ž.
        tables.codePointOf[byte - 0x80] = codePoint;
    }
    return tables;
}

// The locale whose transliteration every book gets, whatever the user's.
locale_t cUtf8Locale()
{
    // Made once, on first use, and kept for the life of the process.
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
    // uselocale returns the thread's previous locale, which the destructor puts back even when an
    // exception passes.
    explicit ThreadLocale(locale_t locale) : previous_(::uselocale(locale)) {}
    ~ThreadLocale() { ::uselocale(previous_); }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

private:
    locale_t previous_;
};

Iconv openTransliteration(locale_t locale)
{
    // The converter is opened under C.UTF-8; ask switches to it again for each conversion.
    const ThreadLocale inCUtf8(locale);
    return Iconv("WINDOWS-1252//TRANSLIT", "UTF-8");
}

} // namespace

const Windows1252Tables& windows1252Tables()
{
    static const Windows1252Tables built = buildTables();
    return built;
}

// locale_ is declared before converter_, so it exists when the converter is opened; all 65536
// slots start unknown.
Transliterator::Transliterator()
    : locale_(cUtf8Locale()), converter_(openTransliteration(locale_)), basicPlane_(0x10000, unknown)
{
}

const std::string& Transliterator::operator()(char32_t codePoint)
{
    // forms_ is a deque, so references already returned stay valid as it grows.
    if (codePoint < basicPlane_.size()) {
        auto& index = basicPlane_[codePoint];
        if (index == unknown) {
            forms_.push_back(ask(codePoint));
            index = static_cast<std::uint32_t>(forms_.size() - 1);
        }
        return forms_[index];
    }
    // Characters above U+FFFF go to a map, whose elements stay in place when it rehashes.
    auto [entry, added] = astral_.try_emplace(codePoint);
    if (added)
        entry->second = ask(codePoint);
    return entry->second;
}

std::string Transliterator::ask(char32_t codePoint)
{
    char utf8[4];
    const std::size_t length = encodeUtf8(codePoint, utf8);
    const ThreadLocale inCUtf8(locale_);
    std::string form;
    // A refused character becomes a lone "?".
    if (!converter_.convert({utf8, length}, form))
        form.assign(1, '?');
    // Ž, ž and the letters made of them ("DŽ") lose their caron on a Palm.
    for (char& byte : form)
        if (isShownOtherwise(static_cast<unsigned char>(byte)))
            byte = byte == '\x8E' ? 'Z' : 'z';
    // A form can be several bytes (a letter like "DŽ" gives two).
    return form;
}

const std::array<std::uint16_t, 0x800>& shortTable()
{
    static const auto built = [] {
        const Windows1252Tables& table = windows1252Tables();
        std::array<std::uint16_t, 0x800> shortTable {};
        // Below 0x80 a code point is its own byte; 0 in byteOf becomes noByte, which no byte can
        // equal.
        for (char32_t codePoint = 0; codePoint < 0x800; ++codePoint)
            shortTable[codePoint] = codePoint < 0x80 ? static_cast<std::uint16_t>(codePoint)
                                    : table.byteOf[codePoint] != 0 ? table.byteOf[codePoint]
                                                                   : noByte;
        return shortTable;
    }();
    return built;
}

const std::array<std::uint16_t, 0x100>& punctuationTable()
{
    static const auto built = [] {
        const Windows1252Tables& table = windows1252Tables();
        Transliterator transliterate;
        std::array<std::uint16_t, 0x100> punctuation {};
        for (char32_t place = 0; place < 0x100; ++place) {
            // The right quote U+2019, a Windows-1252 character, takes its direct byte; the others
            // are transliterated.
            const char32_t codePoint = 0x2000 + place;
            punctuation[place] = noByte;
            if (codePoint <= highestDirect && table.byteOf[codePoint] != 0) {
                punctuation[place] = table.byteOf[codePoint];
                continue;
            }
            const std::string& form = transliterate(codePoint);
            // Only a one-byte form is kept, flagged so the caller knows it was replaced; longer
            // forms stay noByte, for the slow path.
            if (form.size() == 1)
                punctuation[place] = static_cast<std::uint16_t>(static_cast<unsigned char>(form[0]) | punctuationReplaced);
        }
        return punctuation;
    }();
    return built;
}
