/*
 * Converts many source files into PalmDOC books on a pool of threads, then reports each outcome
 * and returns the exit status. convertMany first refuses any two sources whose bookNameFor names
 * match. It then starts workers that take source indices from a shared atomic counter, prepare
 * each book in memory and queue it in a group owned by that thread. A group is committed with
 * commitAll once it reaches 64 books or 64 MiB, and only then is each of its books counted as
 * saved or failed. Meanwhile the calling thread waits on a condition variable, redrawing the
 * progress line every 200 ms on a terminal until the last worker ends.
 */
#include "cli/batch.h"

#include "conversion/errors.h"
#include "conversion/outputFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <new>
#include <thread>
#include <unistd.h>

namespace {

class SilentSink : public MessageSink {
public:
    void show(const std::string&) override {}
};

// "1,5 Mo" and the like: French decimal comma, powers of 1000 as disks count.
std::string amount(double value, const char* unit)
{
    const char* prefixes[] = {"", "k", "M", "G", "T"};
    std::size_t prefix = 0;
    // The value is divided by 1000 until it is under 1000 or the last prefix is reached: 1 500 000
    // bytes give 1500, then 1.5, printed "1,5 Mo". Past the tera prefix the number just grows.
    while (value >= 1000 && prefix + 1 < std::size(prefixes)) {
        value /= 1000;
        ++prefix;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string result = text;
    std::replace(result.begin(), result.end(), '.', ',');
    return result + " " + prefixes[prefix] + unit;
}

// A group holds one open file per book and its bytes in the page cache until flushed.
constexpr std::size_t maxGroupBooks = 64;
// This is compared with >= after a book is added, so a group may pass 64 MiB by up to the size of
// its last book.
constexpr std::size_t maxGroupBytes = 64 << 20;

struct Progress {
    std::atomic<std::size_t> done = 0;
    std::atomic<std::size_t> bytes = 0;
};

std::string progressLine(const Progress& progress, std::size_t total, std::chrono::steady_clock::duration elapsed)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const auto bytes = static_cast<double>(progress.bytes.load());
    return std::to_string(progress.done.load()) + "/" + std::to_string(total) + " livres, " + amount(bytes, "o") +
           ", " + amount(seconds > 0 ? bytes / seconds : 0, "o/s");
}

} // namespace

std::string bookNameFor(const std::string& sourcePath)
{
    std::string name = sourcePath;
    // Trailing slashes are dropped so that "livres/tome1.txt/" still names tome1.txt. A lone "/"
    // is kept and then yields an empty name, which the worker refuses.
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole name is kept:
    // "tome1" stays "tome1".
    name = name.substr(name.find_last_of('/') + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

int convertMany(const Invocation& invocation, Console& console)
{
    const std::vector<std::string>& sources = invocation.operands;

    // Two sources must never race for one book: refuse before writing anything.
    std::map<std::string, const std::string*> books;
    // The map is keyed on the book name and points to the first source that claimed it; that
    // source is the one named first in the clash message.
    for (const auto& source : sources) {
        const auto [found, added] = books.emplace(bookNameFor(source), &source);
        if (!added) {
            console.err("texte-vers-pdb-cli : " + *found->second + " et " + source + " donneraient le même livre " +
                        outputPathFor(invocation.outputDirectory, found->first));
            return 2;
        }
    }

    const bool showProgress = !invocation.quiet && ::isatty(STDERR_FILENO) == 1;
    // An explicit -j wins; otherwise one thread per hardware thread, with at least 1 when
    // hardware_concurrency returns 0. Either way there are never more threads than sources.
    const unsigned jobs = std::min<std::size_t>(
        invocation.jobs != 0 ? invocation.jobs : std::max(1u, std::thread::hardware_concurrency()), sources.size());
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> anyFailed = false;
    Progress progress;
    std::mutex finishedMutex;
    std::condition_variable finished;
    unsigned running = jobs;

    auto fail = [&](const std::string& source, const std::string& message) {
        anyFailed = true;
        console.err(source + " : " + withFullStop(message));
        ++progress.done;
    };
    auto succeed = [&](const std::string& source, const ConversionResult& result) {
        if (!invocation.quiet) {
            if (result.replacedCharacters > 0)
                console.err(source + " : " + std::to_string(result.replacedCharacters) +
                            " caractères sans équivalent Windows-1252 remplacés.");
            console.out("Fichier " + result.outputPath + " sauvegardé");
        }
        progress.bytes += result.textLength;
        ++progress.done;
    };

    // Each thread writes its books to temporary files and puts them in place
    // a group at a time, after one flush of the whole group: as safe as one
    // flush per book, and far fewer waits on the disk.
    struct Written {
        const std::string* source;
        ConversionResult result;
    };
    // commitAll returns one entry per replacement, in group order. group and written are only ever
    // appended together, and a book that fails to prepare goes into neither, so failures[i]
    // belongs to written[i]. Rethrowing inside the try lets one catch handle both a commit failure
    // and one thrown by succeed.
    auto commitGroup = [&](std::vector<PendingReplacement>& group, std::vector<Written>& written) {
        const std::vector<std::exception_ptr> failures = commitAll(group);
        for (std::size_t i = 0; i < written.size(); ++i) {
            try {
                if (failures[i])
                    std::rethrow_exception(failures[i]);
                succeed(*written[i].source, written[i].result);
            } catch (const std::exception& error) {
                fail(*written[i].source, error.what());
            }
        }
        group.clear();
        written.clear();
    };

    auto work = [&] {
        std::vector<PendingReplacement> group;
        std::vector<Written> written;
        std::size_t groupBytes = 0;
        // The atomic post-increment hands each index to exactly one worker. A worker stops at its
        // first index past the end.
        for (std::size_t index; (index = next++) < sources.size();) {
            const std::string& source = sources[index];
            try {
                const std::string name = bookNameFor(source);
                if (name.empty())
                    throw EInOutError(badFileNameCode); // the source names no file, so no book either
                SilentSink sink;
                PreparedBook book = prepareBook(source, name, invocation.outputDirectory, sink, invocation.options);
                group.emplace_back(book.result.outputPath, std::vector<std::string_view> {book.image.header, book.image.records});
                written.push_back({&source, std::move(book.result)});
                groupBytes += written.back().result.bookSize;
            } catch (const std::bad_alloc&) {
                fail(source, EOutOfMemory().what());
            } catch (const std::exception& error) {
                fail(source, error.what());
            }
            if (group.size() == maxGroupBooks || groupBytes >= maxGroupBytes) {
                commitGroup(group, written);
                groupBytes = 0;
            }
        }
        commitGroup(group, written);
        const std::lock_guard lock(finishedMutex);
        // The last worker to finish wakes the waiting thread. The lock keeps this decrement from
        // falling between the predicate's check and the wait.
        if (--running == 0)
            finished.notify_all();
    };

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::jthread> workers;
    for (unsigned i = 0; i < jobs; ++i)
        workers.emplace_back(work);
    {
        std::unique_lock lock(finishedMutex);
        // wait_for returns the predicate's value, so the loop ends as soon as running reaches 0.
        // Otherwise it redraws the status line after each 200 ms timeout.
        while (!finished.wait_for(lock, std::chrono::milliseconds(200), [&] { return running == 0; }))
            if (showProgress)
                console.status(progressLine(progress, sources.size(), std::chrono::steady_clock::now() - start));
    }
    // Destroying the jthreads joins them, so every worker has returned before the final count is
    // printed.
    workers.clear();
    if (showProgress) // the last count stays on screen
        console.err(progressLine(progress, sources.size(), std::chrono::steady_clock::now() - start));
    return anyFailed ? 1 : 0;
}
