#include "nfc.h"

#include "offsetMap.h"
#include "utf8.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A code point is inert when it has combining class 0, is its own NFC and
// is never the second of a composition (NFC_Quick_Check Yes): nothing before
// it can change it or join it, so the NFC of a text is that of its pieces cut
// before each inert code point (UAX #15, "Detecting Normalization Forms" and
// "Stable Code Points"). utf8proc tells each code point's properties; the
// inert ones are worked out from them once.
class NfcBoundaries {
public:
    NfcBoundaries() : notInert_((maxCodePoint + 1) / 64, 0)
    {
        for (const auto& [first, end] : nfcRangesThatMatter)
            for (char32_t codePoint = first; codePoint < end; ++codePoint)
                look(codePoint);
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

    void look(char32_t codePoint)
    {
        const auto c = static_cast<utf8proc_int32_t>(codePoint);
        const utf8proc_property_t* property = utf8proc_get_property(c);
        if (property->combining_class != 0)
            mark(codePoint);
        const bool hangulSyllable = codePoint >= 0xAC00 && codePoint <= 0xD7A3;
        if (property->decomp_seqindex == UINT16_MAX && !hangulSyllable)
            return;
        utf8proc_int32_t parts[8];
        int boundClass = 0;
        const auto count = utf8proc_decompose_char(c, parts, 8, UTF8PROC_DECOMPOSE, &boundClass);
        if (count < 1 || count > 8 || (count == 1 && parts[0] == c))
            return;
        // All but the first part may join what comes before them.
        for (utf8proc_ssize_t k = 1; k < count; ++k)
            mark(static_cast<char32_t>(parts[k]));
        if (utf8proc_normalize_utf32(parts, count, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE)) != 1 ||
            parts[0] != c)
            mark(codePoint);
    }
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

// Where the first code point that is not inert for NFC starts in [from,
// size) of well-formed UTF-8, which starts on a character; `size` when
// there is none.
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
        const Utf8Step step = decodeUtf8(bytes + at, size - at);
        if (!boundaries->inert(step.codePoint))
            return at;
        at += step.length;
    }
    return size;
}

// UAX #15, Stream-Safe Text Format.
constexpr std::size_t maxNonStarters = 30;

} // namespace

bool composeToNfc(std::string& text, std::size_t from, std::vector<std::size_t>* offsets)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t at = firstNotInert(bytes, from, size);
    if (at == size)
        return false;
    const NfcBoundaries& boundaries = nfcBoundaries();
    std::string composed;
    bool changed = false;
    std::size_t copiedUpTo = 0; // of the text, into `composed`
    std::size_t pieceEnd = 0;   // of the piece before
    OffsetMap moved(offsets);
    while (at < size) {
        // The piece starts at the last inert code point before, or after it
        // when it is a line end, which nothing joins: offsets (line starts)
        // then never fall inside a piece. It never reaches into the piece
        // before, which may have been cut short.
        std::size_t start = at;
        while (start > std::max(copiedUpTo, pieceEnd)) {
            const std::size_t before = utf8CharacterStart(text, start - 1);
            if (boundaries.inert(decodeUtf8(bytes + before, size - before).codePoint)) {
                start = bytes[before] == '\n' ? start : before;
                break;
            }
            start = before;
        }
        // It ends before the next inert code point, or before the non-starter
        // that would make more than maxNonStarters in a row: utf8proc puts
        // them in canonical order by swapping neighbours, which takes the
        // square of their number. UAX #15's Stream-Safe Text Format bounds
        // such runs the same way, by a U+034F it inserts there; the piece is
        // cut instead, so that nothing is added to the text.
        std::size_t end = at;
        for (std::size_t nonStarters = 0; end < size;) {
            const Utf8Step step = decodeUtf8(bytes + end, size - end);
            if (end > at && boundaries.inert(step.codePoint))
                break;
            if (utf8proc_get_property(static_cast<utf8proc_int32_t>(step.codePoint))->combining_class == 0)
                nonStarters = 0;
            else if (++nonStarters > maxNonStarters)
                break;
            end += step.length;
        }
        pieceEnd = end;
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
    moved.moveRestTo(composed.size());
    text.swap(composed);
    return true;
}
