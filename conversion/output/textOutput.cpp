/*
 * Picks how a text reaches `path`: through the caller's own standard output sink, as a stream
 * written in order to a descriptor, or as a PendingReplacement that takes the target's place only
 * at finish(). openTextOutput decides first by the name ("-", /dev/stdout, /dev/fd/N), then by
 * what stat() finds and whether that file is the one open as standard output or error. Only the
 * replacement can restart, by cutting its unfinished content back to nothing.
 */
#include "textOutput.h"

#include "failure.h"
#include "fileDescriptor.h"
#include "fileIO.h"
#include "fileIdentity.h"
#include "safeReplacement.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The caller's standard output, as it is.
class StandardOutput : public TextOutput {
public:
    explicit StandardOutput(TextSink& sink) : sink_(sink) {}
    void write(std::string_view bytes) override { sink_.write(bytes); }
    bool restart() override { return sink_.restart(); }
    void finish() override {}

private:
    TextSink& sink_;
};

// A descriptor written to in order; closed at the end when it was opened here.
class StreamOutput : public TextOutput {
public:
    // `fd` is kept apart from `opened` because a named descriptor (/dev/fd/N, standard error) is
    // borrowed: `opened` is then empty and finish() closes nothing.
    StreamOutput(int fd, FileDescriptor opened, std::string path)
        : fd_(fd), opened_(std::move(opened)), path_(std::move(path))
    {
    }
    void write(std::string_view bytes) override { writeAll(fd_, bytes, path_); }
    void finish() override
    {
        // close() can report a write error that was delayed until now, so it is checked rather
        // than left to the destructor.
        if (opened_ && opened_.close() != 0)
            throwSystemFailure(errno, FileOperation::close, path_);
    }

private:
    int fd_;
    FileDescriptor opened_;
    std::string path_;
};

class ReplacementOutput : public TextOutput {
public:
    // The target is judged here, before a single byte is written, so a refused path fails at once.
    explicit ReplacementOutput(const std::string& path) : file_(path) {}
    void write(std::string_view bytes) override
    {
        // `written_` is the end of the content so far: pieces of 5 and then 3 bytes go at offsets
        // 0 and 5, leaving 8.
        file_.writeAt(written_, bytes);
        written_ += bytes.size();
    }
    bool restart() override
    {
        // Cutting to 0 and resetting the offset together makes the next write start the content
        // afresh at offset 0.
        file_.truncate(0);
        written_ = 0;
        return true;
    }
    void finish() override { file_.commit(); }

private:
    PendingReplacement file_;
    std::size_t written_ = 0;
};

// The descriptor a /dev/fd/N, /proc/self/fd/N, /dev/stdout or /dev/stderr
// path names, or -1.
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
        // The whole rest must be digits: "/dev/fd/1x" and "/dev/fd/" both give -1.
        if (error == std::errc() && end == number.data() + number.size() && !number.empty())
            return fd;
    }
    return -1;
}

} // namespace

std::unique_ptr<TextOutput> openTextOutput(const std::string& path, TextSink& standardOutput)
{
    if (path == "-")
        return std::make_unique<StandardOutput>(standardOutput);
    int fd = namedDescriptor(path);
    if (fd < 0) {
        struct stat info {};
        // Any stat() failure leads to a replacement, whose own judgement either makes a new file
        // or reports the real error.
        if (::stat(path.c_str(), &info) != 0)
            return std::make_unique<ReplacementOutput>(path); // a new file
        const FileIdentity file {info.st_dev, info.st_ino};
        // A file the shell opened as standard output or error under another name is matched by
        // device and inode, so it is written through that descriptor and never replaced.
        for (const int standard : {STDOUT_FILENO, STDERR_FILENO})
            if (identityOf(standard) == file)
                fd = standard;
        // A folder goes here too, so that the replacement's judgement refuses it with EISDIR.
        if (fd < 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
            return std::make_unique<ReplacementOutput>(path);
    }
    if (fd == STDOUT_FILENO)
        return std::make_unique<StandardOutput>(standardOutput);
    if (fd >= 0)
        return std::make_unique<StreamOutput>(fd, FileDescriptor(), path);
    // Devices, FIFOs and sockets are opened for writing as they are, never created or truncated.
    FileDescriptor opened(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!opened)
        throwSystemFailure(errno, FileOperation::open, path);
    const int openedFd = opened.get();
    return std::make_unique<StreamOutput>(openedFd, std::move(opened), path);
}
