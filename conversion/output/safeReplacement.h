#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Writing a book so that a failure, a full disk or a killed process leaves
// whatever was at the target untouched: the bytes go to a temporary file in
// the target's folder, are flushed to disk, and only then take the target's
// place by rename. Where the file system can create unnamed files (ext4,
// xfs, btrfs, tmpfs) the temporary file has no name until it is complete, so
// even SIGKILL leaves nothing behind; elsewhere it is a hidden named file,
// removed on failure and, once installInterruptionCleanup() is in place
// (interruption.h), on SIGINT, SIGTERM and SIGHUP.
//
// The target is judged before anything is written, as the shell's ">" would
// judge it: a symbolic link the kernel refuses to follow (fs.protected_symlinks
// in a shared sticky folder) or a file it refuses to let the user open for
// writing gives code 5; so does an existing target, or link destination,
// that is not a regular file (device, FIFO, socket, folder), which is never
// opened; so does a read-only file, even for root. (The codes are those of
// the program's error table, from the SystemFailure's errno and operation.) A link to a regular file
// the user may write is followed and that file replaced, keeping its
// permissions. A name longer than its folder allows gives code 3.
// Errors are SystemFailure.

// One book written to its temporary file, not yet flushed, and not yet in
// place. Destroying it before commit() removes the temporary file and leaves
// the target as it was. Each one holds an open file until it is committed
// or destroyed. A moved-from one may only be destroyed or assigned to.
class PendingReplacement {
public:
    // Judges the target `path`, then writes `parts`, one after the other, as
    // the whole new content. Throws SystemFailure; nothing is left behind then.
    PendingReplacement(const std::string& path, const std::vector<std::string_view>& parts);
    // Judges the target `path` and opens an empty new content, for writeAt().
    explicit PendingReplacement(const std::string& path);
    ~PendingReplacement();
    PendingReplacement(PendingReplacement&&) noexcept;
    PendingReplacement& operator=(PendingReplacement&&) noexcept;
    PendingReplacement(const PendingReplacement&) = delete;
    PendingReplacement& operator=(const PendingReplacement&) = delete;

    // Writes `bytes` at `offset` of the new content, before commit(): a book
    // can be written in pieces as it is made. Throws SystemFailure.
    void writeAt(std::size_t offset, std::string_view bytes);
    // Cuts the new content to `size` bytes, to write it again. Throws SystemFailure.
    void truncate(std::size_t size);
    // From now on, once the new content passes 16 MB, what is written is
    // flushed to disk by another thread while the rest is made, so that
    // commit() finds little left to flush. That thread only waits on the
    // disk; it ends at commit(). For one large file at a time, not for
    // groups, which commitAll() flushes together.
    void flushWhileWriting();

    // Flushes the new content, puts it in place of the target and flushes
    // the folder. Throws SystemFailure, leaving the target as it was. Once
    // committed (or failed), it does nothing more.
    void commit();

    // The path it was made for.
    const std::string& path() const noexcept;
    bool committed() const noexcept;

    struct State;

private:
    friend std::vector<std::exception_ptr> commitAll(std::vector<PendingReplacement>& group);
    std::unique_ptr<State> state_;
};

// Commits a whole group at once, cheaper than one by one: one syncfs() per
// file system flushes every book, then each book is checked flushed with its
// own fsync before it replaces its target, and each folder is flushed once
// at the end. Returns one entry per member, in order: empty when that book is
// in place, else its error (std::rethrow_exception gives the SystemFailure). A
// failed book leaves its target as it was and does not stop the others.
std::vector<std::exception_ptr> commitAll(std::vector<PendingReplacement>& group);

// One book: PendingReplacement(path, parts).commit().
void replaceFileContents(const std::string& path, const std::vector<std::string_view>& parts);

// For tests: flushes written data as fdatasync() would, so that a test can
// make a flush while writing fail. Process-wide; nullptr restores fdatasync.
void replaceDataFlushForTests(int (*flushData)(int fd)) noexcept;

// For tests: with false, temporary files are always named ones, as on a file
// system that cannot create unnamed files. Process-wide; true by default.
void allowUnnamedTemporaryFiles(bool allowed) noexcept;
