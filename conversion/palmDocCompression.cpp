#include "conversion/palmDocCompression.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace palmDoc {

namespace {

// Positions within one record, stored plus one so that zero means "none".
// Tables much larger than a record keep unrelated places apart: fewer false
// candidates, which is faster on text that repeats little.
constexpr unsigned hash4Bits = 15;
constexpr unsigned hash3Bits = 15;
// How many earlier places with the same four bytes are tried; deeper finds
// little more within 2047 bytes and costs time.
constexpr unsigned chainDepth = 16;
constexpr std::size_t lazyMatchUpTo = 6;

struct Matcher {
    std::array<std::uint16_t, std::size_t {1} << hash4Bits> head4;
    std::array<std::uint16_t, std::size_t {1} << hash3Bits> head3;
    std::array<std::uint16_t, maxRecordSize> previous4;
};

std::uint32_t load32(const unsigned char* p)
{
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

unsigned hashOf(std::uint32_t value, unsigned bits)
{
    return (value * 2654435761u) >> (32 - bits);
}

// The first three bytes of a four-byte load, whatever the byte order.
std::uint32_t firstThree(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16);
}

// Bytes that stand for themselves; the others need a raw run.
bool isPlainLiteral(unsigned char byte)
{
    return byte == 0 || (byte >= 0x09 && byte <= 0x7F);
}

std::size_t matchLength(const unsigned char* a, const unsigned char* b, std::size_t limit)
{
    std::size_t length = 0;
    while (length < limit && a[length] == b[length])
        ++length;
    return length;
}

} // namespace

void compressRecord(std::string_view record, std::string& out)
{
    const std::size_t n = record.size();
    if (n > maxRecordSize)
        throw std::invalid_argument("compressRecord: record larger than 4096 bytes");
    const auto* in = reinterpret_cast<const unsigned char*>(record.data());

    thread_local Matcher matcher;
    matcher.head4.fill(0);
    matcher.head3.fill(0);
    auto& head4 = matcher.head4;
    auto& head3 = matcher.head3;
    auto& previous4 = matcher.previous4;

    // Each input byte costs at most two output bytes.
    std::array<unsigned char, 2 * maxRecordSize> buffer;
    buffer[0] = 0; // read through openRun before anything is written
    std::size_t size = 0;
    // The count byte of the last raw run, while only plain literals followed
    // it: a byte that needs escaping then joins that run instead of opening
    // another one, since plain literals read the same inside a run.
    std::size_t openRun = 0;
    bool runIsOpen = false;
    std::size_t plainSinceRun = 0;

    auto insert = [&](std::size_t position) {
        if (position + 4 <= n) {
            const unsigned h = hashOf(load32(in + position), hash4Bits);
            previous4[position] = head4[h];
            head4[h] = static_cast<std::uint16_t>(position + 1);
        }
        if (position + 3 <= n)
            head3[hashOf(firstThree(in + position), hash3Bits)] = static_cast<std::uint16_t>(position + 1);
    };

    // The longest earlier copy of the bytes at `position`, among the places
    // inserted so far; 0 when there is none of at least three bytes.
    auto longestMatch = [&](std::size_t position, std::size_t& distance) -> std::size_t {
        if (position + minMatch > n)
            return 0;
        const std::uint32_t three = firstThree(in + position);
        std::size_t best = 0;
        if (position + 4 <= n) {
            const std::size_t limit = std::min(maxMatch, n - position);
            const std::uint32_t here = load32(in + position);
            unsigned depth = chainDepth;
            for (std::size_t candidate = head4[hashOf(here, hash4Bits)]; candidate != 0 && depth-- > 0;
                 candidate = previous4[candidate - 1]) {
                const std::size_t at = candidate - 1;
                if (position - at > maxDistance)
                    break;
                if (load32(in + at) != here)
                    continue;
                const std::size_t length = 4 + matchLength(in + at + 4, in + position + 4, limit - 4);
                if (length > best) {
                    best = length;
                    distance = position - at;
                    if (length == limit)
                        return best;
                }
            }
            if (best != 0)
                return best;
        }
        const std::size_t candidate = head3[hashOf(three, hash3Bits)];
        if (candidate != 0 && position - (candidate - 1) <= maxDistance && firstThree(in + candidate - 1) == three) {
            distance = position - (candidate - 1);
            return minMatch;
        }
        return 0;
    };

    std::size_t i = 0;
    // A longer match found one place ahead of a shorter one.
    std::size_t deferredLength = 0;
    std::size_t deferredDistance = 0;
    while (i < n) {
        std::size_t bestLength = 0;
        std::size_t bestDistance = 0;
        if (deferredLength != 0) {
            bestLength = deferredLength;
            bestDistance = deferredDistance;
            deferredLength = 0;
            insert(i);
        } else if (i + 4 <= n) {
            // longestMatch written out, so that its hashes serve the insertion.
            const std::size_t limit = std::min(maxMatch, n - i);
            const std::uint32_t here = load32(in + i);
            const unsigned h4 = hashOf(here, hash4Bits);
            // Text that repeats little mostly finds nothing here, at random:
            // the latest place with the same hash is checked without
            // branches, and the chain is walked only when its four bytes are
            // the same.
            const std::size_t first = head4[h4];
            const std::size_t firstAt = first != 0 ? first - 1 : i;
            const bool firstHit = (first != 0) & (i - firstAt <= maxDistance) & (load32(in + firstAt) == here);
            if (firstHit) {
                unsigned depth = chainDepth;
                for (std::size_t candidate = first; candidate != 0 && depth-- > 0;
                     candidate = previous4[candidate - 1]) {
                    const std::size_t at = candidate - 1;
                    if (i - at > maxDistance)
                        break;
                    if (load32(in + at) != here)
                        continue;
                    const std::size_t length = 4 + matchLength(in + at + 4, in + i + 4, limit - 4);
                    if (length > bestLength) {
                        bestLength = length;
                        bestDistance = i - at;
                        if (length == limit)
                            break;
                    }
                }
            }
            const std::uint32_t three = firstThree(in + i);
            const unsigned h3 = hashOf(three, hash3Bits);
            const std::size_t candidate3 = head3[h3];
            const std::size_t at3 = candidate3 != 0 ? candidate3 - 1 : i;
            const bool hit3 = (bestLength == 0) & (candidate3 != 0) & (i - at3 <= maxDistance) &
                              (firstThree(in + at3) == three);
            bestLength = hit3 ? minMatch : bestLength;
            bestDistance = hit3 ? i - at3 : bestDistance;
            previous4[i] = head4[h4];
            head4[h4] = static_cast<std::uint16_t>(i + 1);
            head3[h3] = static_cast<std::uint16_t>(i + 1);
        } else {
            bestLength = longestMatch(i, bestDistance);
            insert(i);
        }

        // Lazy matching: a longer copy from the next byte on is worth one
        // literal byte here. Past six bytes it seldom pays for the search.
        if (bestLength >= minMatch && bestLength <= lazyMatchUpTo && i + 1 < n) {
            deferredLength = longestMatch(i + 1, deferredDistance);
            if (deferredLength <= bestLength)
                deferredLength = 0;
        }

        if (bestLength >= minMatch && deferredLength == 0) {
            const unsigned code = 0x8000u | static_cast<unsigned>(bestDistance << 3) |
                                  static_cast<unsigned>(bestLength - minMatch);
            buffer[size++] = static_cast<unsigned char>(code >> 8);
            buffer[size++] = static_cast<unsigned char>(code & 0xFF);
            runIsOpen = false;
            for (std::size_t k = 1; k < bestLength; ++k)
                insert(i + k);
            i += bestLength;
            continue;
        }

        const unsigned char byte = in[i];
        if (deferredLength == 0 && byte == ' ' && i + 1 < n && in[i + 1] >= 0x40 && in[i + 1] <= 0x7F) {
            buffer[size++] = static_cast<unsigned char>(in[i + 1] ^ 0x80);
            runIsOpen = false;
            insert(i + 1);
            i += 2;
            continue;
        }

        // A plain byte, or one that joins the open run, or one that opens a
        // run; chosen without branches, since text mixes them at random.
        const bool escaped = !isPlainLiteral(byte);
        const bool joins = escaped && runIsOpen && buffer[openRun] + plainSinceRun + 1 <= 8;
        const bool opens = escaped && !joins;
        buffer[openRun] = static_cast<unsigned char>(buffer[openRun] + (joins ? plainSinceRun + 1 : 0));
        buffer[size] = 1;
        buffer[size + opens] = byte;
        openRun = opens ? size : openRun;
        size += 1 + opens;
        runIsOpen = runIsOpen || opens;
        plainSinceRun = escaped ? 0 : plainSinceRun + 1;
        ++i;
    }
    out.append(reinterpret_cast<const char*>(buffer.data()), size);
}

void decompressRecord(std::string_view compressed, std::string& out, std::size_t limit)
{
    const auto* in = reinterpret_cast<const unsigned char*>(compressed.data());
    const std::size_t n = compressed.size();
    const std::size_t start = out.size();
    auto makeRoom = [&](std::size_t count) {
        if (out.size() - start + count > limit)
            throw ECorruptRecord("plus de " + std::to_string(limit) + " octets une fois décompressé");
    };

    std::size_t i = 0;
    while (i < n) {
        const unsigned char byte = in[i++];
        if (isPlainLiteral(byte)) {
            makeRoom(1);
            out.push_back(static_cast<char>(byte));
        } else if (byte <= 0x08) {
            if (byte > n - i)
                throw ECorruptRecord("suite d'octets bruts tronquée");
            makeRoom(byte);
            out.append(compressed.substr(i, byte));
            i += byte;
        } else if (byte <= 0xBF) {
            if (i == n)
                throw ECorruptRecord("référence arrière tronquée");
            const unsigned code = (static_cast<unsigned>(byte) << 8) | in[i++];
            const std::size_t distance = (code >> 3) & 0x7FF;
            const std::size_t length = (code & 0x7) + minMatch;
            if (distance == 0 || distance > out.size() - start)
                throw ECorruptRecord("référence avant le début de l'enregistrement");
            makeRoom(length);
            for (std::size_t k = 0; k < length; ++k)
                out.push_back(out[out.size() - distance]);
        } else {
            makeRoom(2);
            out.push_back(' ');
            out.push_back(static_cast<char>(byte ^ 0x80));
        }
    }
}

} // namespace palmDoc
