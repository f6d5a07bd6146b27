/*
 * Serializes the program's writes to standard output and standard error under one mutex, so that
 * lines from several threads never interleave. A failed write to standard output records its errno
 * instead of throwing, and all later output is dropped. finish() flushes once more and turns a
 * recorded failure into an error line and exit status 1.
 */
#include "console.h"

#include "errors.h"

#include <cerrno>
#include <cstdio>

namespace {

// Carriage return, then the terminal escape that erases from the cursor to the end of the line.
constexpr const char* clearLine = "\r\033[K";

} // namespace

void Console::out(const std::string& line)
{
    const std::lock_guard lock(mutex_);
    // Only the first failure is kept, so the errno reported at the end is that of the first write
    // that failed.
    if (outputErrno_ != 0)
        return;
    // Each line is flushed, so that a script reading the messages sees them as they come.
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fputc('\n', stdout) == EOF ||
        std::fflush(stdout) != 0)
        outputErrno_ = errno != 0 ? errno : EIO;
}

void Console::write(std::string_view bytes)
{
    const std::lock_guard lock(mutex_);
    if (outputErrno_ == 0 && (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0))
        outputErrno_ = errno != 0 ? errno : EIO;
}

void Console::err(const std::string& line)
{
    const std::lock_guard lock(mutex_);
    // A status line is still on screen: it is erased first, so that the error line starts at
    // column zero and is not mixed with it.
    if (statusShown_) {
        std::fputs(clearLine, stderr);
        statusShown_ = false;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

void Console::status(const std::string& text)
{
    const std::lock_guard lock(mutex_);
    std::fprintf(stderr, "%s%s", clearLine, text.c_str());
    std::fflush(stderr);
    statusShown_ = !text.empty();
}

int Console::finish(int status)
{
    {
        const std::lock_guard lock(mutex_);
        if (outputErrno_ == 0 && std::fflush(stdout) != 0)
            outputErrno_ = errno != 0 ? errno : EIO;
    }
    if (outputErrno_ == 0)
        return status;
    // Reached only after a failed write; the status the caller passed, even 2, gives way to 1.
    err("Impossible d'écrire sur la sortie standard : " + withFullStop(inOutErrorMessage(
                                                               inOutErrorCode(SystemFailure(outputErrno_, FileOperation::write, {})))));
    return 1;
}
