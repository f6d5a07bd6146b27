#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <string>

// A conversion stopped by a signal must not leave its temporary file behind.
// Unnamed temporary files vanish by themselves; named ones are listed here
// while they exist, and an interruption removes them.

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, and so in every
// thread it starts later, and has one thread of its own wait for them: it
// then removes every listed temporary file, with no new one made meanwhile,
// and ends the process by the same signal. A signal that was already
// ignored when the program started (nohup, background jobs) stays ignored.
// Also ignores SIGXFSZ, so that a file-size limit makes the write fail
// (EFBIG, reported like any failed write) instead of killing the program
// silently. Call it once, early in main(), before any other thread starts.
void installInterruptionCleanup();

// One listed temporary path. Thread-safe: any thread may hold any number.
class TemporaryPathRegistration {
public:
    TemporaryPathRegistration() noexcept = default;
    ~TemporaryPathRegistration() { release(); }
    TemporaryPathRegistration(TemporaryPathRegistration&& other) noexcept;
    TemporaryPathRegistration& operator=(TemporaryPathRegistration&& other) noexcept;
    TemporaryPathRegistration(const TemporaryPathRegistration&) = delete;
    TemporaryPathRegistration& operator=(const TemporaryPathRegistration&) = delete;

    // Runs `make`, which creates the file at `path` and returns a value of 0
    // or more, or -1 with errno set; lists the path when it was made. An
    // interruption comes either before or after both, never between.
    // Returns what `make` returned, errno kept.
    int create(const std::string& path, const std::function<int()>& make);

    // Takes the path off the list; the file is no longer this program's to remove.
    void release() noexcept;

private:
    std::list<std::string>::iterator entry_;
    bool listed_ = false;
};
