#include "textEncoding.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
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
#include <locale.h>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <unordered_map>
#include <vector>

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

// ™, the highest code point that has a Windows-1252 byte.
constexpr char32_t highestDirect = 0x2122;

// Windows-1252 as the system's iconv knows it, both ways, for the characters
// it has a byte for.
struct Tables {
    std::array<std::uint8_t, highestDirect + 1> byteOf {}; // 0: no byte
    std::array<char32_t, 128> codePointOf {};             // of the bytes 0x80 to 0xFF
};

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
            if (codePoint <= highestDirect)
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
void putTransliteration(std::string& text, unsigned char*& bytes, std::size_t& size, std::size_t& read,
                        std::size_t& write, const std::string& form)
{
    if (write + form.size() > read) {
        const std::size_t gap = std::max(write + form.size() - read, (size - read) / 4 + 64);
        text.reserve(size + gap);
        text.insert(read, gap, '\0');
        bytes = reinterpret_cast<unsigned char*>(text.data());
        size += gap;
        read += gap;
    }
    std::memcpy(bytes + write, form.data(), form.size());
    write += form.size();
}

// Converts well-formed UTF-8 in place, from `firstNonAscii` on. Returns how
// many characters were transliterated.
std::size_t convertWellFormedUtf8(std::string& text, std::size_t firstNonAscii)
{
    auto* bytes = reinterpret_cast<unsigned char*>(text.data());
    std::size_t size = text.size();
    std::size_t read = firstNonAscii;
    std::size_t write = read;
    if (size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0)
        read = 3, write = 0;
    const Tables& table = tables();
    const auto& twoByte = shortTable();
    std::optional<Transliterator> transliterate;
    std::size_t replaced = 0;

    while (read < size) {
        // Runs of ASCII, eight bytes at a time, once the text has shrunk
        // enough that a whole word may be stored behind the reading point.
        if constexpr (std::endian::native == std::endian::little) {
            if (read - write >= sizeof(std::uint64_t) && read + sizeof(std::uint64_t) <= size) {
                std::uint64_t word;
                std::memcpy(&word, bytes + read, sizeof word);
                std::memcpy(bytes + write, &word, sizeof word);
                const std::uint64_t high = word & highBits;
                const std::size_t ascii = high == 0 ? sizeof word : static_cast<std::size_t>(std::countr_zero(high)) / 8;
                read += ascii;
                write += ascii;
                if (ascii == sizeof word)
                    continue;
                // The byte that stopped the run most often starts a Latin-1 letter.
                if (ascii < sizeof word - 1) {
                    const unsigned first = static_cast<unsigned>(word >> (8 * ascii)) & 0xFF;
                    const unsigned second = static_cast<unsigned>(word >> (8 * ascii + 8)) & 0xFF;
                    const std::uint16_t byte = twoByte[((first & 0x1F) << 6) | (second & 0x3F)];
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
            const std::uint16_t byte = twoByte[((first & 0x1F) << 6) | (bytes[read + 1] & 0x3F)];
            if (byte != noByte) {
                bytes[write++] = static_cast<unsigned char>(byte);
                read += 2;
                continue;
            }
        }

        char32_t codePoint = 0;
        const std::size_t length = decodeUtf8(bytes + read, size - read, codePoint);
        if (codePoint <= highestDirect && table.byteOf[codePoint] != 0) {
            bytes[write++] = table.byteOf[codePoint];
            read += length;
            continue;
        }
        if (!transliterate)
            transliterate.emplace();
        const std::string& form = (*transliterate)(codePoint);
        read += length;
        ++replaced;
        putTransliteration(text, bytes, size, read, write, form);
    }
    text.resize(write);
    return replaced;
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

bool isWellFormedUtf8(std::string_view text)
{
    chooseUtf8CheckOnce();
    return simdjson::validate_utf8(text.data(), text.size());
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

std::size_t toHandheldText(std::string& text, SourceEncoding encoding)
{
    if (encoding == SourceEncoding::windows1252)
        return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t firstNonAscii = asciiRun(bytes, text.size());
    if (firstNonAscii == text.size())
        return 0;
    // The whole text is checked before a byte changes, so a text that is not
    // UTF-8 is left as it was; only then is the fault looked for.
    if (!isWellFormedUtf8(std::string_view(text).substr(firstNonAscii))) {
        if (encoding == SourceEncoding::automatic)
            return 0;
        const std::size_t invalidAt =
            firstNonAscii + firstInvalidUtf8(bytes + firstNonAscii, text.size() - firstNonAscii);
        const auto lineEnds = std::count(bytes, bytes + invalidAt, '\n');
        throw EInvalidUtf8(bytes[invalidAt], static_cast<std::size_t>(lineEnds) + 1);
    }
    return convertWellFormedUtf8(text, firstNonAscii);
}

void appendHandheldAsUtf8(std::string_view windows1252, std::string& utf8)
{
    const Tables& table = tables();
    utf8.reserve(utf8.size() + windows1252.size() + windows1252.size() / 8);
    const auto* bytes = reinterpret_cast<const unsigned char*>(windows1252.data());
    const std::size_t size = windows1252.size();
    for (std::size_t at = 0; at < size;) {
        const std::size_t ascii = asciiRun(bytes + at, size - at);
        utf8.append(windows1252.substr(at, ascii));
        at += ascii;
        if (at == size)
            break;
        char encoded[4];
        utf8.append(encoded, encodeUtf8(table.codePointOf[bytes[at] - 0x80], encoded));
        ++at;
    }
}

std::string handheldToUtf8(std::string_view windows1252)
{
    std::string utf8;
    appendHandheldAsUtf8(windows1252, utf8);
    return utf8;
}

void usePlainUtf8Check(bool plain)
{
    std::call_once(utf8CheckChosen, [] {});
    setUtf8Check(plain);
}
