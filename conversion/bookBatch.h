#pragma once

#include "errors.h"
#include "transformer.h"

#include <optional>
#include <string>
#include <vector>

// The book a source file becomes in a batch: its file name without its
// last extension ("tome1.txt" gives "tome1", ".profile" stays ".profile").
std::string bookNameFor(const std::string& sourcePath);

// Two sources of a batch that would give the same book.
struct BookNameClash {
    std::string firstSource;
    std::string secondSource;
    std::string outputPath;
};
std::optional<BookNameClash> findBookNameClash(const std::vector<std::string>& sources,
                                               const std::string& outputDirectory);

// Hears how each book of a batch went, from any thread, one call at a time.
class BatchObserver {
public:
    virtual ~BatchObserver() = default;
    // Asked before a book is begun: false stops the batch there. Books begun
    // before are finished and put in place; no later one is begun.
    virtual bool starting(const std::string& /*source*/) { return true; }
    virtual void converted(const std::string& source, const ConversionResult& result) = 0;
    virtual void failed(const std::string& source, const FailureReport& failure) = 0;
};

// Converts every source into `outputDirectory` on the shared worker pool.
// Books are written to temporary files and put in place a group at a time,
// after one flush of the whole group: as safe as one flush per book, and
// far fewer waits on the disk. A failing book does not stop the others; the
// observer may stop the batch before any book (starting()).
// Returns whether every book was written. A missing output folder throws
// SystemFailure before any book.
bool convertBooks(const std::vector<std::string>& sources, const std::string& outputDirectory,
                  const ConversionOptions& options, BatchObserver& observer);
