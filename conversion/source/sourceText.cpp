#include "sourceText.h"

#include "failure.h"
#include "fileDescriptor.h"
#include "paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <system_error>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

    appendWithoutCR(data, end);
    if (end > 0) {
        const auto* lastLF = static_cast<const char*>(::memrchr(data, '\n', end));
        lineHasBytes_ = lastLF == nullptr ? true : lastLF != data + end - 1;
    }
    offset_ += end;
    if (text_.size() > maxLength_)
        throw ETextTooLong(maxLength_);
}

void SourceTextScanner::appendWithoutCR(const char* data, std::size_t size)
{
    const char* const stop = data + size;
    while (data < stop) {
        const auto* cr = static_cast<const char*>(std::memchr(data, '\r', static_cast<std::size_t>(stop - data)));
        const char* spanEnd = cr == nullptr ? stop : cr;
        text_.append(data, static_cast<std::size_t>(spanEnd - data));
        data = cr == nullptr ? stop : cr + 1;
    }
}

void SourceTextScanner::reserve(std::size_t size)
{
    text_.reserve(size);
    // Filling a large buffer page by page costs one fault per 4 KiB, which
    // on some machines outweighs the rest of the conversion: ask for huge
    // pages. Only advice; nothing changes where they are not available.
    constexpr std::uintptr_t hugePage = 2 << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(text_.data());
    const std::uintptr_t begin = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t end = (start + text_.capacity()) & ~(hugePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);

    // The kernel zeroes each page when it is first written, which for a
    // large book costs about as much as reading it: another core makes the
    // pages ahead of the reading. The contents are not touched, so this may
    // run beside the writes; advice only, as above.
    static constexpr std::size_t prefaultFrom = 8 << 20;
    static constexpr std::uintptr_t prefaultStep = 2 << 20;
    if (text_.capacity() >= prefaultFrom) {
        static const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const std::uintptr_t first = (start + pageSize - 1) & ~(pageSize - 1);
        const std::uintptr_t last = start + text_.capacity();
        try {
            prefaulter_ = std::jthread([first, last](std::stop_token stop) {
                for (std::uintptr_t at = first; at < last && !stop.stop_requested(); at += prefaultStep)
                    ::madvise(reinterpret_cast<void*>(at), std::min<std::uintptr_t>(prefaultStep, last - at),
                              MADV_POPULATE_WRITE);
            });
        } catch (const std::system_error&) {
            // No thread to spare: the reading makes its own pages.
        }
    }
}

std::string SourceTextScanner::take()
{
    if (prefaulter_.joinable()) {
        prefaulter_.request_stop();
        prefaulter_.join();
    }
    // A last line without LF still counts when it held any byte, even a CR.
    if (lineHasBytes_) {
        text_.push_back('\n');
        lineHasBytes_ = false;
        if (text_.size() > maxLength_)
            throw ETextTooLong(maxLength_);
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

} // namespace

std::string readSourceText(const std::string& path, std::size_t maxLength, bool mayBlock)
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

    SourceTextScanner scanner(maxLength);
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        // CR removal only shrinks the text; one LF may be added at the end.
        const auto fileSize = static_cast<unsigned long long>(info.st_size);
        scanner.reserve(static_cast<std::size_t>(std::min<unsigned long long>(fileSize, maxLength) + 1));
    }

    auto chunk = std::make_unique_for_overwrite<char[]>(readChunkSize);
    while (!scanner.finished()) {
        const ssize_t got = ::read(file.get(), chunk.get(), readChunkSize);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwSystemFailure(errno, FileOperation::read, path);
        }
        if (got == 0)
            break;
        scanner.feed(chunk.get(), static_cast<std::size_t>(got));
    }

    if (file.close() != 0)
        throwSystemFailure(errno, FileOperation::close, path);
    return scanner.take();
}
