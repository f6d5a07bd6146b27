#include "bookBatch.h"

#include "safeReplacement.h"
#include "workerPool.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>

std::string bookNameFor(const std::string& sourcePath)
{
    std::string name = sourcePath;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    name = name.substr(name.find_last_of('/') + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::optional<BookNameClash> findBookNameClash(const std::vector<std::string>& sources,
                                               const std::string& outputDirectory)
{
    std::map<std::string, const std::string*> books;
    for (const auto& source : sources) {
        const auto [found, added] = books.emplace(bookNameFor(source), &source);
        if (!added)
            return BookNameClash {*found->second, source, outputPathFor(outputDirectory, found->first)};
    }
    return std::nullopt;
}

namespace {

// A group holds one open file per book and its bytes in the page cache until flushed.
constexpr std::size_t maxGroupBooks = 512;
constexpr std::size_t maxGroupBytes = 64 << 20;

// Books written to their temporary files, waiting for one flush together.
class CommitQueue {
public:
    CommitQueue(std::size_t maxBooks, unsigned maxCommits, BatchObserver& observer, bool& anyFailed)
        : maxBooks_(maxBooks), maxCommits_(maxCommits), observer_(observer), anyFailed_(anyFailed)
    {
    }

    void add(const std::string& source, PendingReplacement book, const ConversionResult& result)
    {
        std::unique_lock lock(mutex_);
        // At most maxCommits groups are being committed and one is filling:
        // each book waiting holds a descriptor.
        changed_.wait(lock, [&] { return books_.size() < maxBooks_; });
        books_.push_back(std::move(book));
        written_.push_back({&source, result});
        bytes_ += result.bookSize;
        // While a source keeps a worker waiting, the batch may never end:
        // nothing finished waits for it.
        if (books_.size() >= maxBooks_ || bytes_ >= maxGroupBytes || waitingReaders_ > 0)
            commit(lock);
    }

    // A worker is about to read a source that may keep it waiting (a FIFO,
    // a terminal): every book written so far goes in place first, and later
    // ones at once, until endWait().
    void beginWait()
    {
        std::unique_lock lock(mutex_);
        ++waitingReaders_;
        commit(lock);
    }
    void endWait()
    {
        const std::lock_guard lock(mutex_);
        --waitingReaders_;
    }

    // Puts every book written so far in place.
    void commitNow()
    {
        std::unique_lock lock(mutex_);
        commit(lock);
    }

    // Whether the observer lets `source` begin; once it says no, nothing more begins.
    bool mayStart(const std::string& source)
    {
        const std::lock_guard lock(reportMutex_);
        stopped_ = stopped_ || !observer_.starting(source);
        return !stopped_;
    }
    bool stopped()
    {
        const std::lock_guard lock(reportMutex_);
        return stopped_;
    }

    void fail(const std::string& source, std::exception_ptr failure)
    {
        const std::lock_guard lock(reportMutex_);
        anyFailed_ = true;
        observer_.failed(source, describeFailure(failure));
    }

private:
    struct Written {
        const std::string* source;
        ConversionResult result;
    };

    void commit(std::unique_lock<std::mutex>& lock)
    {
        // A few groups are committed at once (a rename waits on the disk
        // too); the next one fills meanwhile.
        changed_.wait(lock, [&] { return committing_ < maxCommits_; });
        if (books_.empty())
            return;
        std::vector<PendingReplacement> books = std::move(books_);
        std::vector<Written> written = std::move(written_);
        books_.clear();
        written_.clear();
        bytes_ = 0;
        ++committing_;
        lock.unlock();
        const std::vector<std::exception_ptr> failures = commitAll(books);
        books.clear(); // their descriptors are closed before more books come
        for (std::size_t i = 0; i < written.size(); ++i) {
            if (failures[i]) {
                fail(*written[i].source, failures[i]);
            } else {
                const std::lock_guard reportLock(reportMutex_);
                observer_.converted(*written[i].source, written[i].result);
            }
        }
        lock.lock();
        --committing_;
        changed_.notify_all();
    }

    std::size_t maxBooks_;
    unsigned maxCommits_;
    BatchObserver& observer_;
    bool& anyFailed_;
    std::mutex mutex_;
    std::vector<PendingReplacement> books_;
    std::vector<Written> written_;
    std::size_t bytes_ = 0;
    int waitingReaders_ = 0;
    unsigned committing_ = 0;
    std::condition_variable changed_;
    std::mutex reportMutex_;
    bool stopped_ = false;
};

// How many groups may be committed at once: as many as there are workers.
unsigned concurrentCommits(unsigned threads)
{
    return std::max(1u, threads);
}

// How many books may wait open for their group's flush: a share of what the
// descriptor limit leaves once every worker has its source, its book and a
// few more, one share for each group being committed and one for the group
// that fills meanwhile.
std::size_t groupSizeForDescriptors(unsigned threads)
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return maxGroupBooks;
    const std::size_t reserved = 16 + 4 * static_cast<std::size_t>(threads);
    const auto available = static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t shares = concurrentCommits(threads) + 1;
    return std::clamp<std::size_t>(available > reserved ? (available - reserved) / shares : 1, 1, maxGroupBooks);
}

bool isTooManyFiles(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SystemFailure& error) {
        return error.errorNumber() == EMFILE || error.errorNumber() == ENFILE;
    } catch (...) {
        return false;
    }
}

// Whether reading `path` could wait for a writer (a FIFO, a terminal).
bool mayBlock(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

} // namespace

bool convertBooks(const std::vector<std::string>& sources, const std::string& outputDirectory,
                  const ConversionOptions& options, BatchObserver& observer)
{
    // A folder that is missing fails every book the same way: say it once, before the first.
    struct stat folder {};
    if (::stat(outputDirectory.c_str(), &folder) != 0)
        throwSystemFailure(errno, FileOperation::openFolder, outputDirectory);
    if (!S_ISDIR(folder.st_mode))
        throwSystemFailure(ENOTDIR, FileOperation::openFolder, outputDirectory);

    WorkerPool& pool = WorkerPool::shared();
    bool anyFailed = false;
    CommitQueue queue(groupSizeForDescriptors(pool.threadCount()), concurrentCommits(pool.threadCount()), observer,
                      anyFailed);

    auto convert = [&](const std::string& source) {
        const std::string name = bookNameFor(source);
        if (name.empty()) // the source names no file, so no book either
            throwSystemFailure(EINVAL, FileOperation::name, source);
        SilentSink silent;
        BookText text;
        // Books already written never wait behind a source that may block.
        if (mayBlock(source)) {
            queue.beginWait();
            try {
                text = readSourceForBook(source, name, outputDirectory, silent, options);
            } catch (...) {
                queue.endWait();
                throw;
            }
            queue.endWait();
        } else {
            text = readSourceForBook(source, name, outputDirectory, silent, options);
        }
        PendingReplacement output(text.outputPath);
        const ConversionResult result = writeBookText(std::move(text), output, options);
        queue.add(source, std::move(output), result);
    };

    {
        TaskGroup group(pool);
        for (const std::string& source : sources) {
            group.run([&] {
                if (!queue.mayStart(source))
                    return;
                try {
                    convert(source);
                } catch (...) {
                    std::exception_ptr failure = std::current_exception();
                    if (isTooManyFiles(failure)) {
                        // The books waiting for their flush hold descriptors: free them, once.
                        queue.commitNow();
                        try {
                            convert(source);
                            return;
                        } catch (...) {
                            failure = std::current_exception();
                        }
                    }
                    queue.fail(source, failure);
                }
            });
        }
        group.wait();
    }
    queue.commitNow();
    return !anyFailed && !queue.stopped();
}
