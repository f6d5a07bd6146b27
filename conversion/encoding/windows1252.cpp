#include "windows1252.h"

#include "offsetMap.h"
#include "textEncoding.h"
#include "utf8.h"
#include "windows1252Tables.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

// Converts well-formed UTF-8 in place: reads [read, stop) and writes from
// `write` (never after `read`). A character whose transliteration is longer
// than the room the text has made so far stops the run there (run() then
// says false, `read` at that character, `pending` its form); everything else
// is done here.
class Utf8Converter {
public:
    Utf8Converter() : table_(windows1252Tables()), twoByte_(shortTable()) {}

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

            const Utf8Step step = decodeUtf8(bytes + read, size - read);
            if (step.codePoint <= highestDirect && table_.byteOf[step.codePoint] != 0) {
                bytes[write++] = table_.byteOf[step.codePoint];
                read += step.length;
                continue;
            }
            if (!transliterate_)
                transliterate_.emplace();
            const std::string& form = (*transliterate_)(step.codePoint);
            if (write + form.size() > read + step.length) {
                pending = &form;
                pendingLength = step.length;
                return leave(false);
            }
            std::memcpy(bytes + write, form.data(), form.size());
            write += form.size();
            read += step.length;
            ++replaced;
        }
        return leave(true);
    }

    std::size_t replaced = 0;
    const std::string* pending = nullptr;
    std::size_t pendingLength = 0;

private:
    const Windows1252Tables& table_;
    const std::array<std::uint16_t, 0x800>& twoByte_;
    const std::array<std::uint16_t, 0x100>* punctuation_ = nullptr; // made on first use
    std::optional<Transliterator> transliterate_;
};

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

// The UTF-8 bytes of each byte from 0x80 to 0xFF as the handheld reads it:
// its length, then up to three bytes.
const std::array<std::array<char, 4>, 128>& handheldUtf8Forms()
{
    static const auto forms = [] {
        std::array<std::array<char, 4>, 128> built {};
        for (unsigned byte = 0x80; byte < 0x100; ++byte) {
            char encoded[4];
            const std::size_t length = encodeUtf8(windows1252Tables().codePointOf[byte - 0x80], encoded);
            built[byte - 0x80][0] = static_cast<char>(length);
            std::memcpy(built[byte - 0x80].data() + 1, encoded, length);
        }
        return built;
    }();
    return forms;
}

} // namespace

std::size_t utf8ToHandheld(std::string& text, std::size_t firstNonAscii, std::vector<std::size_t>* offsets)
{
    auto* bytes = reinterpret_cast<unsigned char*>(text.data());
    std::size_t size = text.size();
    std::size_t read = firstNonAscii;
    std::size_t write = read;
    Utf8Converter converter;
    // Offsets are points of the text as it came: `opened` bytes were put in
    // since. The loop stops at each so that it knows where it went.
    OffsetMap moved(offsets);
    moved.moveUpTo(read, write);
    std::size_t opened = 0;
    for (;;) {
        const std::size_t stop = std::min(moved.next() == std::string::npos ? size : moved.next() + opened, size);
        if (!converter.run(bytes, size, read, write, stop)) {
            // A transliteration longer than the room made so far: the text is opened for it.
            read += converter.pendingLength;
            ++converter.replaced;
            opened += putTransliteration(text, bytes, size, read, write, *converter.pending);
            continue;
        }
        if (read >= size && moved.next() == std::string::npos)
            break;
        moved.moveUpTo(read - opened, write);
        if (read >= size) {
            moved.moveRestTo(write); // offsets past the end stay at the end
            break;
        }
    }
    text.resize(write);
    return converter.replaced;
}

std::size_t windows1252ToReaderUtf8(std::string& text, std::size_t firstNonAscii, std::vector<std::size_t>* offsets)
{
    const Windows1252Tables& table = windows1252Tables();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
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
    moved.moveRestTo(utf8.size());
    text.swap(utf8);
    return replaced;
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

std::string toWindows1252(std::string_view utf8)
{
    // The same rule as for a book's text, so that a name reads as the text does.
    std::string name(utf8);
    toHandheldText(name, SourceEncoding::automatic);
    return name;
}
