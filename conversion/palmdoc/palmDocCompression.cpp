#include "palmDocCompression.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace palmDoc {

namespace {

// Earlier places are found through the hash of their first three bytes: the
// latest place of each hash, and from each place the one before it with the
// same hash. These hash chains, searched to a limited depth, and the lazy
// matching below are deflate's (RFC 1951, section 4). 8 K entries (16 KB, cleared for each record) keep unrelated
// places of a 4 K record mostly apart; larger tables were no faster and
// compressed hardly better.
constexpr unsigned hashBits = 13;
// What a cleared table holds: no position reaches it, since the distance to
// it wraps around; yet it is inside the padded record, so reading it is safe.
constexpr std::uint16_t nowhere = pdb::textRecordSize;
// How many earlier places with the same hash are tried when searching deeper;
// more finds little within 2047 bytes and costs time.
constexpr unsigned chainDepth = 16;
constexpr std::size_t lazyMatchUpTo = 6;
// Searching deeper pays where the text repeats. While copies cover less than
// a third of the record so far (plus a head start), as in text that repeats
// little, only the latest place of the hash is tried, when its first three
// bytes are the same: deeper searches find hardly more there, and their
// unpredictable branches cost more than they save.
constexpr std::size_t deeperWhileCoveredOneIn = 3;
constexpr std::size_t deeperHeadStart = 64;

// Eight bytes from `p`, p[0] in the low byte whatever the byte order.
std::uint64_t load64(const unsigned char* p)
{
    std::uint64_t value;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, p, sizeof value);
    } else {
        value = 0;
        for (int k = 7; k >= 0; --k)
            value = value << 8 | p[k];
    }
    return value;
}

// The hash of the first three of these bytes: Fibonacci hashing (Knuth,
// The Art of Computer Programming, vol. 3, section 6.4), the multiplier
// being 2^64 divided by the golden ratio.
unsigned hashOfFirstThree(std::uint64_t bytes)
{
    return static_cast<unsigned>(((bytes << 40) * 0x9E3779B97F4A7C15u) >> (64 - hashBits));
}

// Bytes that stand for themselves; the others need a raw run.
constexpr bool isPlainLiteral(unsigned char byte)
{
    return byte == 0 || (byte >= 0x09 && byte <= 0x7F);
}

constexpr std::array<unsigned char, 256> needsRawRun = [] {
    std::array<unsigned char, 256> table {};
    for (unsigned byte = 0; byte < 256; ++byte)
        table[byte] = !isPlainLiteral(static_cast<unsigned char>(byte));
    return table;
}();

} // namespace

void compressRecord(std::string_view record, std::string& out)
{
    const std::size_t n = record.size();
    if (n > pdb::textRecordSize)
        throw std::invalid_argument("compressRecord: record larger than 4096 bytes");

    // The record followed by zeros: eight-byte loads past its end, and at
    // `nowhere`, stay inside.
    std::array<unsigned char, pdb::textRecordSize + 16> text;
    std::memcpy(text.data(), record.data(), n);
    std::memset(text.data() + n, 0, text.size() - n);
    const unsigned char* const in = text.data();

    // Okular's Mobipocket reader (Debian 12) drops a record's last step when
    // it is a copy or a raw run, whatever its length. So the copies and runs
    // stop short of the last byte, or of the last two when they make a space
    // pair, and that byte or pair is written on its own: a plain byte or a
    // pair, which that reader keeps; or, for a byte that needs escaping, a
    // run of that one byte, so that the reader loses it alone.
    std::size_t end = n;
    if (n >= 2 && in[n - 2] == ' ' && (in[n - 1] & 0xC0) == 0x40)
        end = n - 2;
    else if (n >= 1)
        end = n - 1;

    std::array<std::uint16_t, std::size_t {1} << hashBits> head;
    head.fill(nowhere);
    // Written for each place when it is inserted, before any chain reaches it.
    std::array<std::uint16_t, pdb::textRecordSize> previous;

    // Each input byte costs at most two output bytes. buffer[0] is scratch:
    // the count written for a byte that needs no run lands there.
    std::array<unsigned char, 2 * pdb::textRecordSize + 8> buffer;
    std::size_t size = 1;
    // Bytes written since the count byte of the last raw run. A byte that
    // needs escaping joins that run while it holds fewer than 8, since plain
    // bytes read the same inside a run; else it opens another one. 8 or more
    // when there is no run to join: none yet, or a copy or a pair came after.
    std::size_t runLength = 8;
    std::size_t copiedBytes = 0;

    auto insert = [&](std::size_t position) {
        const unsigned h = hashOfFirstThree(load64(in + position));
        previous[position] = head[h];
        head[h] = static_cast<std::uint16_t>(position);
    };

    // How many bytes from `at` repeat those from `position`, at most `limit`.
    auto matchLength = [&](std::size_t at, std::size_t position, std::size_t limit) {
        const std::uint64_t diff = load64(in + at) ^ load64(in + position);
        std::size_t length = static_cast<std::size_t>(std::countr_zero(diff)) / 8;
        if (diff == 0)
            while (length < limit && in[at + length] == in[position + length])
                ++length;
        return std::min(length, limit);
    };

    // Raises `best` to the longest copy of the bytes at `position` among the
    // places along the chain from `candidate`, at least three bytes long.
    // No copy is longer than its distance: LibreOffice's reader (libe-book)
    // misreads a copy that overlaps what it writes, though the format allows it.
    auto longestAlongChain = [&](std::size_t position, std::size_t candidate, std::size_t& best,
                                 std::size_t& bestDistance) {
        const std::size_t limit = std::min(maxMatch, end - position);
        for (unsigned depth = chainDepth; depth > 0 && best < limit; --depth) {
            const std::size_t distance = position - candidate;
            // Chains go back in order: the rest is farther still.
            if (distance > maxDistance)
                break;
            const std::size_t length = matchLength(candidate, position, std::min(limit, distance));
            if (length > best && length >= minMatch) {
                best = length;
                bestDistance = distance;
            }
            candidate = previous[candidate];
        }
    };

    // A plain byte, or one that joins the open run, or one that opens a run;
    // chosen without branches, since text mixes them at random.
    auto writeLiteral = [&](unsigned char byte) {
        const std::size_t escaped = needsRawRun[byte];
        const std::size_t opens = escaped & (runLength >= 8);
        // 1 when a run opens, else one more; written with masks, since the
        // compiler turns a conditional into a branch here.
        runLength = ((runLength + 1) & (opens - 1)) | opens;
        buffer[size] = 1;
        buffer[size + opens] = byte;
        size += 1 + opens;
        // The run's count byte when this byte is in a run, else the scratch byte.
        buffer[(size - runLength - 1) & (0 - escaped)] = static_cast<unsigned char>(runLength);
    };

    // Whether `bytes` start with a space and a byte 0x40-0x7F, written as one
    // byte: both are tested at once, so that this is one branch, not two.
    auto startsWithPair = [](std::uint64_t bytes) { return (bytes & 0xC0FF) == 0x4020; };
    auto writePair = [&](std::uint64_t bytes) {
        buffer[size++] = static_cast<unsigned char>(((bytes >> 8) & 0xFF) ^ 0x80);
        runLength = 8;
    };

    std::size_t i = 0;
    // The search is deeper up to this position (see deeperWhileCoveredOneIn).
    std::size_t deeperUpTo = deeperWhileCoveredOneIn * deeperHeadStart;
    while (i + minMatch <= end) {
        const std::uint64_t here = load64(in + i);
        const unsigned h = hashOfFirstThree(here);
        const std::size_t candidate = head[h];
        previous[i] = static_cast<std::uint16_t>(candidate);
        head[h] = static_cast<std::uint16_t>(i);
        const std::size_t candidateDistance = i - candidate;
        const bool deeper = i <= deeperUpTo;
        // One branch, taken where an earlier copy may start: the candidate is
        // in reach and, unless searching deeper, has the same first three
        // bytes. Places are inserted in order, each once, so the candidate is
        // before i, or nowhere.
        const std::uint64_t firstThreeDiffer = (load64(in + candidate) ^ here) & 0xFFFFFF;
        if (((candidateDistance >> 11) | (deeper ? 0 : firstThreeDiffer)) == 0) {
            std::size_t length = 0;
            std::size_t distance = 0;
            if (deeper) {
                longestAlongChain(i, candidate, length, distance);
                // Lazy matching: a longer copy from the next byte on is worth
                // one literal byte here.
                if (length >= minMatch && length <= lazyMatchUpTo && i + 1 + minMatch <= end) {
                    std::size_t nextLength = length;
                    std::size_t nextDistance = 0;
                    longestAlongChain(i + 1, head[hashOfFirstThree(here >> 8)], nextLength, nextDistance);
                    if (nextLength > length) {
                        writeLiteral(in[i]);
                        ++i;
                        insert(i);
                        length = nextLength;
                        distance = nextDistance;
                    }
                }
            } else {
                length = matchLength(candidate, i, std::min({maxMatch, end - i, candidateDistance}));
                distance = candidateDistance;
            }
            if (length >= minMatch) {
                const unsigned code = 0x8000u | static_cast<unsigned>(distance << 3) |
                                      static_cast<unsigned>(length - minMatch);
                buffer[size] = static_cast<unsigned char>(code >> 8);
                buffer[size + 1] = static_cast<unsigned char>(code & 0xFF);
                size += 2;
                runLength = 8;
                copiedBytes += length;
                deeperUpTo = deeperWhileCoveredOneIn * (copiedBytes + deeperHeadStart);
                for (std::size_t k = 1; k < length && i + k + minMatch <= end; ++k)
                    insert(i + k);
                i += length;
                continue;
            }
        }
        if (startsWithPair(here)) {
            writePair(here);
            if (i + 1 + minMatch <= end)
                insert(i + 1);
            i += 2;
            continue;
        }
        writeLiteral(static_cast<unsigned char>(here));
        ++i;
    }
    // The last two bytes before the end start no copy.
    while (i < end) {
        const std::uint64_t here = load64(in + i);
        if (i + 2 <= end && startsWithPair(here)) {
            writePair(here);
            i += 2;
        } else {
            writeLiteral(static_cast<unsigned char>(here));
            ++i;
        }
    }
    if (end + 2 == n)
        writePair(load64(in + end));
    else if (end + 1 == n && isPlainLiteral(in[end]))
        buffer[size++] = in[end];
    else if (end + 1 == n) {
        buffer[size++] = 1;
        buffer[size++] = in[end];
    }
    out.append(reinterpret_cast<const char*>(buffer.data() + 1), size - 1);
}

namespace {

constexpr std::uint64_t eachByte = 0x0101010101010101u;

// The high bit of each of these eight bytes (byte k in bits 8k to 8k+7) that
// is not a plain literal: above 0x7F, or from 0x01 to 0x08. The range test is
// "hasbetween" from Sean Eron Anderson's Bit Twiddling Hacks; it is exact for
// each byte, since its sums never carry into the next one.
std::uint64_t notPlainLiterals(std::uint64_t bytes)
{
    const std::uint64_t low7 = bytes & (eachByte * 0x7F);
    const std::uint64_t oneToEight = (eachByte * (127 + 9) - low7) & ~bytes & (low7 + eachByte * 127);
    return (bytes | oneToEight) & (eachByte * 0x80);
}

} // namespace

void decompressRecord(std::string_view compressed, std::string& out, std::size_t limit)
{
    const auto* in = reinterpret_cast<const unsigned char*>(compressed.data());
    const std::size_t n = compressed.size();
    const std::size_t start = out.size();
    // No step gives more than five times its bytes (a copy of ten from two),
    // and none may pass the limit. Past that, copies move whole words and
    // may write up to decompressionSlack bytes they do not keep.
    out.resize(start + std::min(5 * n, limit) + decompressionSlack);
    auto* const text = reinterpret_cast<unsigned char*>(out.data() + start);
    std::size_t written = 0;
    const auto fail = [&](const std::string& reason) {
        out.resize(start);
        throw CorruptRecord(reason);
    };
    const auto makeRoom = [&](std::size_t count) {
        if (written + count > limit)
            fail("plus de " + std::to_string(limit) + " octets une fois décompressé");
    };

    std::size_t i = 0;
    while (i < n) {
        // Plain literals, up to eight at a time: in text, a run of them
        // between other steps is a byte or two long, too short to guess a
        // branch on each byte.
        if (n - i >= 8) {
            const std::uint64_t marks = notPlainLiterals(load64(in + i));
            const std::size_t plain = marks == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(marks)) / 8;
            if (plain > 0) {
                makeRoom(plain);
                std::memcpy(text + written, in + i, 8);
                written += plain;
                i += plain;
                continue;
            }
        }
        const unsigned char byte = in[i++];
        if (isPlainLiteral(byte)) {
            makeRoom(1);
            text[written++] = byte;
        } else if (byte <= 0x08) {
            if (byte > n - i)
                fail("suite d'octets bruts tronquée");
            makeRoom(byte);
            if (n - i >= 8)
                std::memcpy(text + written, in + i, 8);
            else
                std::memcpy(text + written, in + i, byte);
            written += byte;
            i += byte;
        } else if (byte <= 0xBF) {
            if (i == n)
                fail("référence arrière tronquée");
            const unsigned code = (static_cast<unsigned>(byte) << 8) | in[i++];
            const std::size_t distance = (code >> 3) & 0x7FF;
            const std::size_t length = (code & 0x7) + minMatch;
            if (distance == 0 || distance > written)
                fail("référence avant le début de l'enregistrement");
            makeRoom(length);
            unsigned char* const to = text + written;
            const unsigned char* const from = to - distance;
            if (distance >= 8) {
                // Each word is read before it is written over: the second
                // one may take what the first has just written.
                std::memcpy(to, from, 8);
                std::memcpy(to + 8, from + 8, 8);
            } else {
                // Byte by byte: the copy repeats what it writes (a distance
                // of 1 repeats a byte).
                for (std::size_t k = 0; k < length; ++k)
                    to[k] = from[k];
            }
            written += length;
        } else {
            makeRoom(2);
            text[written] = ' ';
            text[written + 1] = static_cast<unsigned char>(byte ^ 0x80);
            written += 2;
        }
    }
    out.resize(start + written);
}

} // namespace palmDoc
