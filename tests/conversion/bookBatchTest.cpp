// A batch that its observer stops.
#include "bookBatch.h"
#include "support/palmDocParser.h"
#include "support/tempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

namespace {

// Lets `allowed` books begin and refuses every later one, as a cancel button would.
class StoppingObserver : public BatchObserver {
public:
    explicit StoppingObserver(std::size_t allowed) : allowed_(allowed) {}

    // Records every question, then says yes only while fewer than allowed_ books have begun; the
    // comma expression inserts the source and yields true in that case alone, so a refused book
    // never enters begun. With allowed_ 1, the first call inserts and says yes, and every later
    // call says no.
    bool starting(const std::string& source) override
    {
        // Each callback takes the same mutex, so calls arriving on different threads cannot race
        // on the public containers.
        const std::lock_guard lock(mutex_);
        asked.push_back(source);
        return begun.size() < allowed_ && (begun.insert(source), true);
    }
    void converted(const std::string& source, const ConversionResult&) override
    {
        const std::lock_guard lock(mutex_);
        written.insert(source);
    }
    void failed(const std::string& source, const FailureReport&) override
    {
        const std::lock_guard lock(mutex_);
        failures.insert(source);
    }

    // These are public so the test can compare them once convertBooks has returned; asked keeps
    // call order and repeats, while the sets do not.
    std::vector<std::string> asked;
    std::set<std::string> begun;
    std::set<std::string> written;
    std::set<std::string> failures;

private:
    std::size_t allowed_;
    std::mutex mutex_;
};

std::set<std::string> namesIn(const std::string& directory)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

} // namespace

TEST(BookBatch, AnObserverThatSaysNoStopsTheBatchAfterTheBooksBegun)
{
    struct Case {
        std::size_t allowed;
        bool allWritten;
    };
    // Eight books follow, so 8 or 100 lets every one begin and the batch returns true; 0, 1 and 3
    // stop it early and it returns false.
    const Case cases[] = {{0, false}, {1, false}, {3, false}, {8, true}, {100, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.allowed);
        TempDir dir;
        std::filesystem::create_directory(dir / "livres");
        std::vector<std::string> sources;
        std::map<std::string, std::string> texts; // by book
        for (int i = 0; i < 8; ++i) {
            sources.push_back(dir / ("texte" + std::to_string(i) + ".txt"));
            // Keyed by output name; each text is one byte longer than the one before, so a book
            // written under another's name would not match.
            texts["texte" + std::to_string(i) + ".pdb"] = std::string(20000 + i, 'a') + "\n";
            writeFile(sources.back(), texts["texte" + std::to_string(i) + ".pdb"]);
        }
        StoppingObserver observer(c.allowed);
        EXPECT_EQ(convertBooks(sources, dir / "livres", {}, observer), c.allWritten);

        // Every book begun is whole and in place, and nothing else is there:
        // no temporary file, no book that was never begun.
        const std::size_t begun = std::min(c.allowed, sources.size());
        // With 100 allowed and 8 sources, begun is 8.
        EXPECT_EQ(observer.begun.size(), begun);
        EXPECT_EQ(observer.written, observer.begun);
        EXPECT_TRUE(observer.failures.empty());
        std::set<std::string> expected;
        for (const std::string& source : observer.begun)
            expected.insert(bookNameFor(source) + ".pdb");
        EXPECT_EQ(namesIn(dir / "livres"), expected);
        for (const std::string& book : expected)
            EXPECT_EQ(palmDocText(readFile(dir / ("livres/" + book))), texts[book]) << book;
        // Once it has said no, the observer is not asked again.
        EXPECT_EQ(observer.asked.size(), std::min(c.allowed + 1, sources.size()));
    }
}
