// Any bytes, taken as one compressed record, decompress exactly as a decoder
// written step by step from the format's rules says: the same text, or, for
// the same records, a refusal that appends nothing. The library's decoder
// moves whole words and reads ahead; this one never does.
#include "palmDocCompression.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// The text of the record, or nullopt when it breaks a rule or passes `limit`.
std::optional<std::string> stepByStep(std::string_view record, std::size_t limit)
{
    std::string text;
    std::size_t at = 0;
    while (at < record.size()) {
        const auto step = static_cast<unsigned char>(record[at++]);
        if (step == 0x00 || (step >= 0x09 && step <= 0x7F)) {
            text += static_cast<char>(step);
        } else if (step <= 0x08) {
            if (record.size() - at < step)
                return std::nullopt;
            text.append(record.substr(at, step));
            at += step;
        } else if (step <= 0xBF) {
            if (at == record.size())
                return std::nullopt;
            const unsigned pair = step << 8 | static_cast<unsigned char>(record[at++]);
            const std::size_t distance = (pair >> 3) & 0x7FF;
            const std::size_t length = (pair & 7) + 3;
            if (distance == 0 || distance > text.size())
                return std::nullopt;
            for (std::size_t k = 0; k < length; ++k)
                text += text[text.size() - distance];
        } else {
            text += ' ';
            text += static_cast<char>(step ^ 0x80);
        }
        if (text.size() > limit)
            return std::nullopt;
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks a limit, from tight to the format's own.
    const std::size_t limit = data[0] == 0xFF ? pdb::textRecordSize : data[0] * 16u;
    const std::string_view record(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::string before = "déjà là";
    std::string out = before;
    bool refused = false;
    try {
        palmDoc::decompressRecord(record, out, limit);
    } catch (const palmDoc::CorruptRecord&) {
        refused = true;
    }
    const std::optional<std::string> expected = stepByStep(record, limit);
    if (refused != !expected.has_value())
        std::abort();
    if (refused ? out != before : out != before + *expected)
        std::abort();
    return 0;
}
