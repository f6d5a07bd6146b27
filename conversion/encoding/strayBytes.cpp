#include "strayBytes.h"

#include "offsetMap.h"
#include "utf8.h"
#include "windows1252Tables.h"

std::optional<StrayBytes> fewStrayBytes(std::string_view text, std::size_t from)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t multibyte = 0;
    StrayBytes stray;
    for (std::size_t at = from; at < size;) {
        at += asciiRun(bytes + at, size - at);
        if (at == size)
            break;
        const Utf8Step step = decodeUtf8(bytes + at, size - at);
        if (step.kind == Utf8Sequence::wellFormed) {
            ++multibyte;
        } else {
            if (stray.count == 0)
                stray.first = at;
            stray.count += step.length;
            // Even if every byte left made a two-byte character, too many.
            if (multibytePerStrayByte * stray.count > multibyte + (size - at) / 2)
                return std::nullopt;
            // Far more stray bytes than characters among the first 65,536:
            // an old code page, told in its first pages rather than at its
            // end (a 100 MB Windows-1252 text took 100 ms more otherwise).
            if (multibyte + stray.count >= 65'536 && stray.count > multibyte)
                return std::nullopt;
        }
        at += step.length;
    }
    if (stray.count == 0 || multibytePerStrayByte * stray.count > multibyte)
        return std::nullopt;
    return stray;
}

void repairStrayBytes(std::string& text, std::size_t from, std::vector<std::size_t>* offsets)
{
    const auto& windows1252 = windows1252Tables();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::string utf8;
    utf8.reserve(size + size / 16);
    utf8.append(text, 0, from);
    OffsetMap moved(offsets);
    moved.moveUpTo(from, from);
    for (std::size_t at = from; at < size;) {
        const std::size_t stop = std::min(moved.next(), size);
        while (at < stop) {
            const std::size_t ascii = asciiRun(bytes + at, stop - at);
            utf8.append(text, at, ascii);
            at += ascii;
            if (at == stop)
                break;
            const Utf8Step step = decodeUtf8(bytes + at, size - at);
            if (step.kind == Utf8Sequence::wellFormed) {
                utf8.append(text, at, step.length);
                at += step.length;
                continue;
            }
            // Each byte of the faulty sequence on its own, as Windows-1252.
            for (std::size_t k = 0; k < step.length; ++k) {
                const char32_t codePoint = windows1252.codePointOf[bytes[at + k] - 0x80];
                char encoded[4];
                utf8.append(encoded, encodeUtf8(codePoint < 0xA0 ? 0xFFFD : codePoint, encoded));
            }
            at += step.length;
        }
        moved.moveUpTo(at, utf8.size());
    }
    moved.moveRestTo(utf8.size());
    text.swap(utf8);
}
