#pragma once

#include <cstddef>
#include <string>

// A conversion stopped by a signal must not leave its temporary file behind.
// Unnamed temporary files vanish by themselves; named ones are listed here
// while they exist, and the handlers below remove them.

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove every listed
// temporary file and then end the process by the same signal, and ignores
// SIGXFSZ so that a file-size limit makes the write fail (EFBIG, reported
// like any failed write) instead of killing the program silently. A signal
// that was already ignored when the program started (nohup, background
// jobs) stays ignored. Call it once, early in main(), before any thread.
void installInterruptionCleanup();

// Lists one temporary path for as long as it lives (or until release()).
// Thread-safe: any thread may hold any number of them. Register a path
// before the file is created, so that no moment is left uncovered.
class TemporaryPathRegistration {
public:
    TemporaryPathRegistration() noexcept = default;
    // Throws EInOutError (4, too many files) when the list is full.
    explicit TemporaryPathRegistration(const std::string& path);
    ~TemporaryPathRegistration() { release(); }
    TemporaryPathRegistration(TemporaryPathRegistration&& other) noexcept;
    TemporaryPathRegistration& operator=(TemporaryPathRegistration&& other) noexcept;
    TemporaryPathRegistration(const TemporaryPathRegistration&) = delete;
    TemporaryPathRegistration& operator=(const TemporaryPathRegistration&) = delete;

    // Takes the path off the list; the file is no longer this program's to remove.
    void release() noexcept;

private:
    int slot_ = -1;
    char* path_ = nullptr;
};

// How many temporary paths are listed now.
std::size_t registeredTemporaryPathCount() noexcept;
