/*
 * Runs the -o batch through the shared book-batch code and reports on the console. A name clash
 * stops everything with status 2. Otherwise convertBooks drives the conversions and calls
 * BatchReport back once per book. BatchReport prints the warnings and the saved file, or the
 * failure, and counts books and text bytes for a progress line. finish prints the final line once
 * convertBooks has returned.
 */
#include "batchCommand.h"

#include "bookBatch.h"
#include "messages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

// "1,5 Mo" and the like: French decimal comma, powers of 1000 as disks count.
std::string amount(double value, const char* unit)
{
    const char* prefixes[] = {"", "k", "M", "G", "T"};
    std::size_t prefix = 0;
    // The prefix is chosen before rounding, so 999.96 stays unscaled and prints as "1000,0 o".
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

// Tells how each book went, and on a terminal how far the batch is.
class BatchReport : public BatchObserver {
public:
    BatchReport(Console& console, bool quiet, std::size_t total, const ConversionOptions& options)
        : console_(console), quiet_(quiet), total_(total), showProgress_(!quiet && ::isatty(STDERR_FILENO) == 1),
          options_(options)
    {
    }

    void converted(const std::string& source, const ConversionResult& result) override
    {
        if (!quiet_) {
            for (const std::string& warning : conversionWarnings(result, options_))
                console_.err(failureLine(source, warning));
            console_.out("Fichier " + quotedFileName(result.outputPath) + " sauvegardé");
        }
        bytes_ += result.textLength;
        oneMore();
    }

    void failed(const std::string& source, const FailureReport& failure) override
    {
        console_.err(failureLine(failure, source));
        oneMore();
    }

    // The last count stays on screen.
    void finish()
    {
        if (showProgress_)
            console_.err(progressLine());
    }

private:
    void oneMore()
    {
        ++done_;
        const auto now = std::chrono::steady_clock::now();
        // Progress is redrawn at most every 200 ms. lastShown_ starts at the clock's epoch, so the
        // first finished book normally shows it at once.
        if (showProgress_ && now - lastShown_ >= std::chrono::milliseconds(200)) {
            lastShown_ = now;
            console_.status(progressLine());
        }
    }

    std::string progressLine() const
    {
        // The rate is taken over the time since the report was built, and it is 0 while no time
        // has passed.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const auto bytes = static_cast<double>(bytes_);
        return std::to_string(done_) + "/" + std::to_string(total_) + " livres, " + amount(bytes, "o") + ", " +
               amount(seconds > 0 ? bytes / seconds : 0, "o/s");
    }

    Console& console_;
    bool quiet_;
    std::size_t total_;
    bool showProgress_;
    // This is held by reference, so the options must outlive the report, as the invocation does in
    // convertMany.
    const ConversionOptions& options_;
    std::size_t done_ = 0;
    std::size_t bytes_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastShown_ {};
};

} // namespace

int convertMany(const Invocation& invocation, Console& console)
{
    if (const auto clash = findBookNameClash(invocation.operands, invocation.outputDirectory)) {
        console.err(std::string(programName) + " : " + quotedFileName(clash->firstSource) + " et " +
                    quotedFileName(clash->secondSource) + " donneraient le même livre " +
                    quotedFileName(clash->outputPath));
        return 2;
    }
    BatchReport report(console, invocation.quiet, invocation.operands.size(), invocation.options);
    // This is false when any book failed; each failure has already been told through report.
    const bool allWritten = convertBooks(invocation.operands, invocation.outputDirectory, invocation.options, report);
    report.finish();
    return allWritten ? 0 : 1;
}
