#pragma once

#include <mutex>
#include <string>
#include <string_view>

// Standard output and standard error for several threads at once. A failed
// write to standard output is remembered rather than thrown, so that the
// books are still written; it decides the exit status at the end.
class Console {
public:
    void out(const std::string& line);
    // Bytes as they are, no line end added.
    void write(std::string_view bytes);
    void err(const std::string& line);
    // Rewrites the last line of a terminal in place; `text` empty clears it.
    void status(const std::string& text);

    // Flushes standard output; on failure says so on standard error and
    // returns 1, else returns `status`.
    int finish(int status);

private:
    std::mutex mutex_;
    int outputErrno_ = 0;
    bool statusShown_ = false;
};
