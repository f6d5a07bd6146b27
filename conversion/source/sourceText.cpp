#include "sourceText.h"

#include "failure.h"
#include "fileDescriptor.h"
#include "fileIO.h"
#include "memoryAdvice.h"
#include "paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* nextCarriageReturn(const char* from, const char* stop)
{
    return static_cast<const char*>(std::memchr(from, '\r', static_cast<std::size_t>(stop - from)));
}

} // namespace

void SourceTextScanner::feed(const char* data, std::size_t size)
{
    if (endMarkSeen_ || size == 0)
        return;

    std::size_t end = size;
    for (std::size_t at = 0; at < size;) {
        const auto* found = static_cast<const char*>(std::memchr(data + at, endMark, size - at));
        if (found == nullptr)
            break;
        const auto position = static_cast<std::size_t>(found - data);
        const bool atLineStart = position == 0 ? !lineHasBytes_ : data[position - 1] == '\n';
        if (atLineStart || (offset_ + position) % endMarkBlockSize == 0) {
            end = position;
            endMarkSeen_ = true;
            break;
        }
        at = position + 1;
    }

    if (!lineFeedSeen_) {
        if (std::memchr(data, '\n', end) == nullptr) {
            appendKeepingCR(data, end);
        } else {
            // The CRs kept so far (each standing as an LF, the text having
            // had none) were no line ends after all.
            lineFeedSeen_ = true;
            std::erase(text_, '\n');
            keptCarriageReturns_ = 0;
            appendWithoutCR(data, end);
        }
    } else {
        appendWithoutCR(data, end);
    }
    if (end > 0) {
        const auto* lastLF = static_cast<const char*>(::memrchr(data, '\n', end));
        lineHasBytes_ = lastLF == nullptr ? true : lastLF != data + end - 1;
    }
    offset_ += end;
}

void SourceTextScanner::appendWithoutCR(const char* data, std::size_t size)
{
    const char* const stop = data + size;
    while (data < stop) {
        const auto* cr = static_cast<const char*>(std::memchr(data, '\r', static_cast<std::size_t>(stop - data)));
        const char* spanEnd = cr == nullptr ? stop : cr;
        const auto span = static_cast<std::size_t>(spanEnd - data);
        makeRoom(span);
        text_.append(data, span);
        data = cr == nullptr ? stop : cr + 1;
    }
}

void SourceTextScanner::appendKeepingCR(const char* data, std::size_t size)
{
    // The CRs count towards the text only if no LF comes: counted before the
    // copy only where the text nears its limit.
    std::size_t carriageReturns = 0;
    if (size > maxLength_ - (text_.size() - keptCarriageReturns_)) {
        for (const char* at = data; (at = nextCarriageReturn(at, data + size)) != nullptr; ++at)
            ++carriageReturns;
    }
    makeRoom(size - carriageReturns, carriageReturns);
    const std::size_t start = text_.size();
    text_.append(data, size);
    // Each stands as the LF it is if no LF comes: until then, every LF of
    // the text is one of them.
    char* const stop = text_.data() + text_.size();
    std::size_t turned = 0;
    for (char* at = text_.data() + start; (at = const_cast<char*>(nextCarriageReturn(at, stop))) != nullptr; ++at) {
        *at = '\n';
        ++turned;
    }
    keptCarriageReturns_ += turned;
}

void SourceTextScanner::makeRoom(std::size_t more, std::size_t carriageReturns)
{
    // Refused before the copy: the text, without the CRs it keeps until it
    // knows whether they end lines, never holds a byte past the limit.
    const std::size_t length = text_.size() - keptCarriageReturns_;
    if (more > maxLength_ - length)
        throw TextTooLong(maxLength_);
    const std::size_t needed = text_.size() + more + carriageReturns;
    if (needed <= text_.capacity())
        return;
    // The string would double its room, past the limit when the text nears it;
    // it grows here instead, never beyond the limit and the final LF (and
    // the CRs kept).
    const std::size_t ceiling = largestRoom() + keptCarriageReturns_ + carriageReturns;
    const std::size_t doubled = text_.capacity() > ceiling / 2 ? ceiling : 2 * text_.capacity();
    growTo(std::max(needed, doubled));
}

void SourceTextScanner::growTo(std::size_t capacity)
{
    // A string's reserve() may round its room up to twice what it had
    // (libstdc++ does); a new one takes what is asked.
    std::string larger;
    larger.reserve(capacity);
    adviseLargePages(larger.data(), larger.capacity());
    larger.append(text_);
    text_ = std::move(larger);
}

void SourceTextScanner::reserve(std::size_t size)
{
    if (size > text_.capacity())
        growTo(std::min(size, largestRoom()));
}

std::string SourceTextScanner::take()
{
    if (keptCarriageReturns_ > 0) {
        // No LF at all: each CR ended a line, and counts as its LF.
        if (text_.size() > maxLength_)
            throw TextTooLong(maxLength_);
        lineHasBytes_ = text_.back() != '\n';
        keptCarriageReturns_ = 0;
    }
    // A last line without LF still counts when it held any byte, even a CR.
    if (lineHasBytes_) {
        makeRoom(1);
        text_.push_back('\n');
        lineHasBytes_ = false;
    }
    return std::move(text_);
}

namespace {

// The scanner counts absolute offsets, so reads may be of any size.
constexpr std::size_t readChunkSize = 1 << 20;

// A file that is missing may be missing with its folder: that is a wrong
// path rather than a missing file.
[[noreturn]] void throwOpenFailure(int errorNumber, const std::string& path)
{
    if (errorNumber == ENOENT) {
        const FileDescriptor folder(::open(directoryOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder)
            throwSystemFailure(errno, FileOperation::openFolder, path);
    }
    throwSystemFailure(errorNumber, FileOperation::open, path);
}

// Feeds the scanner the text that `decode` makes of the file's bytes,
// `held` of which are already in `chunk`; a character cut short at a read's
// end waits there for the next read.
void feedDecoded(int file, char* chunk, std::size_t held, const SourceDecoding::Decode& decode,
                 SourceTextScanner& scanner, const std::string& path)
{
    std::string text;
    for (bool last = false; !scanner.finished();) {
        text.clear();
        const std::size_t taken = decode({chunk, held}, last, text);
        scanner.feed(text.data(), text.size());
        if (last)
            break;
        held -= taken;
        std::memmove(chunk, chunk + taken, held);
        const std::size_t more = readSome(file, chunk + held, readChunkSize - held, path);
        last = more == 0;
        held += more;
    }
}

} // namespace

std::string readSourceText(const std::string& path, std::size_t maxLength, bool mayBlock, const SourceDecoding* decoding)
{
    // A NUL would silently cut the name short: a name no file can have.
    if (path.find('\0') != std::string::npos)
        throwSystemFailure(EINVAL, FileOperation::name, path);
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (mayBlock ? 0 : O_NONBLOCK)));
    if (!file)
        throwOpenFailure(errno, path);

    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        throwSystemFailure(errno, FileOperation::inspect, path);
    if (S_ISDIR(info.st_mode))
        throwSystemFailure(EISDIR, FileOperation::open, path);
    // Whoever may not wait reads only regular files: a pipe or a terminal
    // would give an empty text or nothing yet, a device never ends.
    if (!mayBlock && !S_ISREG(info.st_mode))
        throw SourceNotRegular();

    const bool regular = S_ISREG(info.st_mode);
    const auto freshScanner = [&] {
        SourceTextScanner scanner(maxLength);
        if (regular && info.st_size > 0) {
            // CR removal only shrinks the text; one LF may be added at the end.
            // (A decoded text's room is only reserved, not used, where it is shorter.)
            const auto fileSize = static_cast<unsigned long long>(info.st_size);
            scanner.reserve(static_cast<std::size_t>(std::min<unsigned long long>(fileSize, maxLength) + 1));
        }
        return scanner;
    };
    SourceTextScanner scanner = freshScanner();

    auto chunk = std::make_unique_for_overwrite<char[]>(readChunkSize);
    // The first bytes; a pipe may give less than the four that tell UTF-32's mark.
    const auto readStart = [&] {
        std::size_t got = readSome(file.get(), chunk.get(), readChunkSize, path);
        for (std::size_t more = got; decoding != nullptr && more > 0 && got < 4; got += more)
            more = readSome(file.get(), chunk.get() + got, readChunkSize - got, path);
        return got;
    };
    std::size_t got = readStart();
    if (got > 0 && decoding != nullptr && decoding->recognises({chunk.get(), std::min<std::size_t>(got, 4)})) {
        bool done = false;
        if (regular && decoding->quickDecode) {
            try {
                feedDecoded(file.get(), chunk.get(), got, decoding->quickDecode, scanner, path);
                done = true;
            } catch (const QuickDecodingFailed&) {
                if (::lseek(file.get(), 0, SEEK_SET) != 0)
                    throwSystemFailure(errno, FileOperation::read, path);
                scanner = freshScanner();
                got = readStart();
            }
        }
        if (!done)
            feedDecoded(file.get(), chunk.get(), got, decoding->decode, scanner, path);
    } else {
        for (; got > 0 && !scanner.finished(); got = readSome(file.get(), chunk.get(), readChunkSize, path))
            scanner.feed(chunk.get(), got);
    }

    if (file.close() != 0)
        throwSystemFailure(errno, FileOperation::close, path);
    return scanner.take();
}
