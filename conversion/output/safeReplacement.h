#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Writing a file so that a failure, a full disk or a killed process leaves
// whatever was at the target untouched: the bytes go to a temporary file in
// the target's folder (temporaryFiles.h), are flushed to disk, and only then
// take the target's place by rename. The target is judged before anything
// is written, as the shell's ">" would judge it (targetJudgement.h); an
// existing file keeps its permissions. Errors are SystemFailure.

// One new content written to its temporary file, not yet flushed, and not
// yet in place. Destroying it before commit() removes the temporary file and
// leaves the target as it was. Each one holds an open file until it is
// committed or destroyed. A moved-from one may only be destroyed or
// assigned to.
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

// One file: PendingReplacement(path, parts).commit().
void replaceFileContents(const std::string& path, const std::vector<std::string_view>& parts);
