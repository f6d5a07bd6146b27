#include "utf8.h"

#include "utf8Check.h"

#include <algorithm>
#include <cstdio>

namespace {

const unsigned char* bytesOf(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// How many bytes at the end of `piece` start a character that they are too
// few for: they wait for the next piece.
std::size_t cutTail(std::string_view piece)
{
    const std::size_t start = utf8CharacterStart(piece, piece.size() - std::min<std::size_t>(piece.size(), 1));
    if (start >= piece.size() || piece.size() - start > 3)
        return 0;
    const Utf8Step step = decodeUtf8(bytesOf(piece) + start, piece.size() - start);
    return step.kind == Utf8Sequence::cut ? piece.size() - start : 0;
}

// Completes the character that the last piece cut, held in `pending`, with
// the first bytes of `piece`: the step that makes, and in `taken` how many
// bytes of the piece it took. While the character is still cut, `pending`
// holds all of it.
Utf8Step joinPending(std::string& pending, std::string_view piece, std::size_t& taken)
{
    const std::size_t held = pending.size();
    pending.append(piece.substr(0, 4 - held));
    const Utf8Step step = decodeUtf8(bytesOf(pending), pending.size());
    if (step.kind == Utf8Sequence::cut) {
        taken = pending.size() - held;
        return step;
    }
    // The bytes held were a character's start: whatever follows, they are
    // part of the step.
    taken = step.length - held;
    pending.resize(step.length);
    return step;
}

} // namespace

InvalidUtf8::InvalidUtf8(unsigned char byte, std::size_t line)
    : ConversionError([&] {
          char hex[8];
          std::snprintf(hex, sizeof hex, "0x%02X", byte);
          return "Le texte n'est pas en UTF-8 valide : octet " + std::string(hex) + " inattendu à la ligne " +
                 std::to_string(line);
      }()),
      byte_(byte), line_(line)
{
}

void refuseInvalidUtf8(std::string_view text, std::size_t from)
{
    const unsigned char* const bytes = bytesOf(text);
    std::size_t at = from;
    while (at < text.size()) {
        at += asciiRun(bytes + at, text.size() - at);
        if (at == text.size())
            return;
        const Utf8Step step = decodeUtf8(bytes + at, text.size() - at);
        if (step.kind != Utf8Sequence::wellFormed) {
            const auto lineEnds = std::count(bytes, bytes + at, '\n');
            throw InvalidUtf8(bytes[at], static_cast<std::size_t>(lineEnds) + 1);
        }
        at += step.length;
    }
}

void Utf8Stream::feed(std::string_view piece)
{
    if (!sawNonAscii_)
        sawNonAscii_ = asciiRun(bytesOf(piece), piece.size()) != piece.size();
    if (!valid_)
        return;
    if (!pending_.empty()) {
        std::size_t taken = 0;
        const Utf8Step step = joinPending(pending_, piece, taken);
        if (step.kind == Utf8Sequence::cut)
            return;
        pending_.clear();
        if (step.kind == Utf8Sequence::illFormed) {
            valid_ = false;
            return;
        }
        piece.remove_prefix(taken);
    }
    const std::size_t cut = cutTail(piece);
    if (!isWellFormedUtf8(piece.substr(0, piece.size() - cut))) {
        valid_ = false;
        return;
    }
    pending_.assign(piece.substr(piece.size() - cut));
}

bool Utf8Stream::finish()
{
    if (!pending_.empty())
        valid_ = false;
    pending_.clear();
    return valid_;
}

void Utf8Repair::append(std::string_view piece, std::string& utf8)
{
    if (!pending_.empty()) {
        std::size_t taken = 0;
        const Utf8Step step = joinPending(pending_, piece, taken);
        if (step.kind == Utf8Sequence::cut)
            return;
        utf8.append(step.kind == Utf8Sequence::wellFormed ? std::string_view(pending_) : replacementCharacter);
        pending_.clear();
        piece.remove_prefix(taken);
    }
    const std::size_t cut = cutTail(piece);
    std::string_view whole = piece.substr(0, piece.size() - cut);
    // Well-formed text goes as it is, after one check.
    if (isWellFormedUtf8(whole)) {
        utf8.append(whole);
    } else {
        const unsigned char* const bytes = bytesOf(whole);
        for (std::size_t at = 0; at < whole.size();) {
            const std::size_t ascii = asciiRun(bytes + at, whole.size() - at);
            utf8.append(whole.substr(at, ascii));
            at += ascii;
            if (at == whole.size())
                break;
            const Utf8Step step = decodeUtf8(bytes + at, whole.size() - at);
            utf8.append(step.kind == Utf8Sequence::wellFormed ? whole.substr(at, step.length) : replacementCharacter);
            at += step.length;
        }
    }
    pending_.assign(piece.substr(piece.size() - cut));
}

void Utf8Repair::finish(std::string& utf8)
{
    if (!pending_.empty())
        utf8.append(replacementCharacter);
    pending_.clear();
}
