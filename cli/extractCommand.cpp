#include "extractCommand.h"

#include "bookExtraction.h"
#include "failure.h"
#include "fileDescriptor.h"
#include "fileIO.h"
#include "fileIdentity.h"
#include "messages.h"
#include "safeReplacement.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace {

class ConsoleTextSink : public TextSink {
public:
    explicit ConsoleTextSink(Console& console) : console_(console) {}
    void write(std::string_view bytes) override { console_.write(bytes); }

private:
    Console& console_;
};

// A descriptor written to in order, as a stream: the program's own standard
// output or error under another name, a device, a FIFO.
class StreamTextSink : public TextSink {
public:
    StreamTextSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    void write(std::string_view bytes) override { writeAll(fd_, bytes, path_); }

private:
    int fd_;
    std::string path_;
};

class ReplacementTextSink : public TextSink {
public:
    explicit ReplacementTextSink(PendingReplacement& output) : output_(output) {}
    void write(std::string_view bytes) override
    {
        output_.writeAt(written_, bytes);
        written_ += bytes.size();
    }
    bool restart() override
    {
        output_.truncate(0);
        written_ = 0;
        return true;
    }

private:
    PendingReplacement& output_;
    std::size_t written_ = 0;
};

// The descriptor a /dev/fd/N, /proc/self/fd/N, /dev/stdout or /dev/stderr
// path names, or -1. Opening such a path again would start a new file
// description at offset 0, without the shell's ">>".
int namedDescriptor(const std::string& path)
{
    if (path == "/dev/stdout")
        return STDOUT_FILENO;
    if (path == "/dev/stderr")
        return STDERR_FILENO;
    for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!path.starts_with(folder))
            continue;
        const std::string_view number = std::string_view(path).substr(folder.size());
        int fd = -1;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
        if (error == std::errc() && end == number.data() + number.size() && !number.empty())
            return fd;
    }
    return -1;
}

// Whether the text must be written as a stream rather than replace a file:
// the file `output` names is not a regular file, or is the one open on
// standard output or standard error.
bool isStream(const std::string& output, int& fd)
{
    fd = namedDescriptor(output);
    if (fd >= 0)
        return true;
    struct stat info {};
    if (::stat(output.c_str(), &info) != 0)
        return false; // a new file
    const FileIdentity file {info.st_dev, info.st_ino};
    for (const int standard : {STDOUT_FILENO, STDERR_FILENO}) {
        if (identityOf(standard) == file) {
            fd = standard;
            return true;
        }
    }
    return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

TextReading readingFor(SourceEncoding encoding)
{
    switch (encoding) {
    case SourceEncoding::utf8:
        return TextReading::utf8;
    case SourceEncoding::windows1252:
        return TextReading::storedBytes;
    case SourceEncoding::automatic:
        break;
    }
    return TextReading::automatic;
}

// What -x writes: the text, or with --bookmarks the list of bookmarks.
ExtractionResult writeOut(const Invocation& invocation, TextSink& sink)
{
    const TextReading reading = readingFor(invocation.options.encoding);
    if (!invocation.bookmarksGiven)
        return extractBookText(invocation.bookToExtract, reading, sink);
    std::string listing;
    for (const BookmarkEntry& bookmark : listBookmarks(invocation.bookToExtract, reading))
        listing += std::to_string(bookmark.offset) + "\t" + bookmark.name + "\n";
    sink.write(listing);
    return {};
}

} // namespace

int extractBook(const Invocation& invocation, Console& console)
{
    const std::string& bookPath = invocation.bookToExtract;
    const std::string output = invocation.operands.empty() ? "-" : invocation.operands.front();
    // Reading a book into itself would lose it.
    if (const auto book = identityOf(bookPath); output != "-" && book && book == identityOf(output))
        throw ESameFile(bookPath, output);

    ExtractionResult result;
    int streamFd = -1;
    if (output == "-") {
        ConsoleTextSink sink(console);
        result = writeOut(invocation, sink);
    } else if (isStream(output, streamFd)) {
        if (streamFd == STDOUT_FILENO) {
            ConsoleTextSink sink(console);
            result = writeOut(invocation, sink);
        } else {
            FileDescriptor opened;
            if (streamFd < 0) {
                opened.reset(::open(output.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
                if (!opened)
                    throwSystemFailure(errno, FileOperation::open, output);
                streamFd = opened.get();
            }
            StreamTextSink sink(streamFd, output);
            result = writeOut(invocation, sink);
            if (opened && opened.close() != 0)
                throwSystemFailure(errno, FileOperation::close, output);
        }
    } else {
        PendingReplacement replacement(output);
        replacement.flushWhileWriting();
        ReplacementTextSink sink(replacement);
        result = writeOut(invocation, sink);
        replacement.commit();
    }
    if (result.declaredTextLength && !invocation.quiet)
        console.err(quotedFileName(bookPath) + " : le livre annonce " + std::to_string(*result.declaredTextLength) +
                    " caractères mais en contient " + std::to_string(result.textLength) + ".");
    return 0;
}
