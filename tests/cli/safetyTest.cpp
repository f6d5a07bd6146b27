// The command line under the faults a careful user's scripts meet: closed
// standard streams, outputs that are streams, the same file on both sides,
// sources that block, few descriptors, killed runs, unusual names.
#include "cliRun.h"
#include "support/bigEndian.h"
#include "support/tempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs a shell command in `dir`; gives its exit status.
int shell(const TempDir& dir, const std::string& command)
{
    const int status = std::system(("cd '" + dir.path() + "' && " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the command line with `arguments` (no shell) in `dir`, its outputs
// in files there; gives its process id.
pid_t startCli(const TempDir& dir, const std::vector<std::string>& arguments)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(dir.path().c_str()) != 0)
            ::_exit(126);
        ::close(0);
        ::open("/dev/null", O_RDONLY);
        ::dup2(::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        ::dup2(::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        std::vector<char*> argv {const_cast<char*>(TVP_CLI_PATH)};
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(TVP_CLI_PATH, argv.data());
        ::_exit(127);
    }
    return child;
}

int waitFor(pid_t child)
{
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(CliSafety, ClosedStandardStreamsNeverEndUpInABook)
{
    TempDir dir;
    fs::create_directory(dir / "src");
    for (int i = 0; i < 400; ++i)
        writeFile(dir / ("src/b" + std::to_string(1000 + i) + ".txt"), "livre " + std::to_string(i) + "\n");
    // What the shell closes, and whether the run can still succeed: a closed
    // standard output makes its messages fail, never a book.
    const std::pair<std::string, int> cases[] = {{">&-", 1}, {"2>&-", 0}, {">&- 2>&-", 1}, {"<&-", 0}};
    for (const auto& [closing, status] : cases) {
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        EXPECT_EQ(shell(dir, std::string("'") + TVP_CLI_PATH + "' -j 8 -o out src/*.txt " + closing), status)
            << closing;
        EXPECT_EQ(entryCount(dir / "out"), 400u) << closing;
        for (int i = 0; i < 400; ++i) {
            const std::string name = "b" + std::to_string(1000 + i);
            ASSERT_EQ(storedText(readFile(dir / ("out/" + name + ".pdb"))), "livre " + std::to_string(i) + "\n")
                << closing << ": " << name;
        }
    }
}

TEST(CliSafety, ReadingBackIntoTheProgramsOwnOutputsAppends)
{
    TempDir dir;
    const std::string text = "L'\xC3\xA9t\xC3\xA9 revient.\n";
    writeFile(dir / "a.txt", text);
    ASSERT_EQ(runCli(dir, "-q a.txt A .").status, 0);
    const std::string cli = std::string("'") + TVP_CLI_PATH + "'";
    // The shell opened the file for appending: the earlier lines stay.
    const std::pair<std::string, std::string> cases[] = {
        {"-x A.pdb /dev/stdout >> all.txt", "all.txt"},
        {"-x A.pdb /dev/fd/1 >> all.txt", "all.txt"},
        {"-x A.pdb /proc/self/fd/1 >> all.txt", "all.txt"},
        {"-x A.pdb /dev/stderr 2>> all.txt", "all.txt"},
        {"-x A.pdb /dev/fd/3 3>> all.txt", "all.txt"},
        {"-x A.pdb all.txt >> all.txt", "all.txt"},
    };
    for (const auto& [arguments, file] : cases) {
        writeFile(dir / file, "avant\n");
        EXPECT_EQ(shell(dir, cli + " " + arguments), 0) << arguments;
        EXPECT_EQ(readFile(dir / file), "avant\n" + text) << arguments;
    }
    EXPECT_EQ(shell(dir, cli + " -x A.pdb /dev/null"), 0);

    // A FIFO is written to as it is, in order.
    ASSERT_EQ(::mkfifo((dir / "tube").c_str(), 0600), 0);
    EXPECT_EQ(shell(dir, "(cat tube > lu.txt & " + cli + " -x A.pdb tube; wait)"), 0);
    EXPECT_EQ(readFile(dir / "lu.txt"), text);
    EXPECT_TRUE(fs::is_fifo(dir / "tube"));
}

TEST(CliSafety, TheSameFileOnBothSidesIsRefused)
{
    TempDir dir;
    writeFile(dir / "a.txt", "texte\n");
    ASSERT_EQ(runCli(dir, "-q a.txt A .").status, 0);
    const std::string book = readFile(dir / "A.pdb");
    fs::create_symlink("A.pdb", dir / "lien.pdb");
    const std::pair<std::string, std::string> cases[] = {
        {"-x A.pdb A.pdb", "A.pdb et A.pdb"},
        {"-x A.pdb lien.pdb", "A.pdb et lien.pdb"},
        {"-x lien.pdb ./A.pdb", "lien.pdb et ./A.pdb"},
        {"A.pdb A .", "A.pdb et ./A.pdb"},
        {"-o . A.pdb", "A.pdb et ./A.pdb"},
    };
    for (const auto& [arguments, names] : cases) {
        const CliRun run = runCli(dir, arguments);
        EXPECT_EQ(run.status, 1) << arguments;
        EXPECT_EQ(run.err, "texte-vers-pdb-cli : " + names + " sont le même fichier.\n") << arguments;
        EXPECT_EQ(readFile(dir / "A.pdb"), book) << arguments;
        EXPECT_TRUE(fs::is_symlink(dir / "lien.pdb")) << arguments;
    }
    // In a batch that book alone fails.
    writeFile(dir / "b.txt", "autre\n");
    const CliRun batch = runCli(dir, "-q -o . A.pdb b.txt");
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(readFile(dir / "A.pdb"), book);
    EXPECT_EQ(storedText(readFile(dir / "b.pdb")), "autre\n");
}

TEST(CliSafety, ABlockedSourceHoldsNoFinishedBookBack)
{
    TempDir dir;
    fs::create_directory(dir / "out");
    const std::vector<std::string> books = {"b0", "b1", "b2", "b4", "b5"};
    for (const auto& name : books)
        writeFile(dir / (name + ".txt"), name + "\n");
    ASSERT_EQ(::mkfifo((dir / "tube.txt").c_str(), 0600), 0);

    const pid_t cli = startCli(dir, {"-j", "2", "-o", "out", "b0.txt", "b1.txt", "b2.txt", "tube.txt", "b4.txt", "b5.txt"});
    ASSERT_GT(cli, 0);
    // Every other book is put in place while the FIFO still has no writer.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    auto allInPlace = [&] {
        for (const auto& name : books)
            if (!fs::exists(dir / ("out/" + name + ".pdb")) || storedText(readFile(dir / ("out/" + name + ".pdb"))) != name + "\n")
                return false;
        return true;
    };
    while (!allInPlace() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    int status = 0;
    EXPECT_EQ(::waitpid(cli, &status, WNOHANG), 0) << "the run ended without waiting for the FIFO";
    EXPECT_TRUE(allInPlace()) << "books converted before the FIFO were held back";

    // Its writer comes at last.
    {
        std::ofstream writer(dir / "tube.txt");
        writer << "tube\n";
    }
    EXPECT_EQ(waitFor(cli), 0) << readFile(dir / "stderr");
    EXPECT_EQ(storedText(readFile(dir / "out/tube.pdb")), "tube\n");
}

TEST(CliSafety, ThousandsOfBooksConvertWithFewDescriptors)
{
    TempDir dir;
    fs::create_directory(dir / "src");
    for (int i = 0; i < 2000; ++i)
        writeFile(dir / ("src/" + std::to_string(10000 + i) + ".txt"), "n\xB0 " + std::to_string(i) + "\n");
    const std::string cli = std::string("'") + TVP_CLI_PATH + "'";
    const std::pair<std::string, std::string> cases[] = {
        {"ulimit -n 32", "-q -o out"},
        {"ulimit -n 1024", "-q -j 24 -o out"},
    };
    for (const auto& [limit, options] : cases) {
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        // In a child shell: the limit must not reach the test itself.
        EXPECT_EQ(shell(dir, "(" + limit + " && " + cli + " " + options + " src/*.txt) 2>errors.txt"), 0)
            << limit << "\n" << readFile(dir / "errors.txt").substr(0, 2000);
        EXPECT_EQ(entryCount(dir / "out"), 2000u) << limit;
        EXPECT_EQ(storedText(readFile(dir / "out/11999.pdb")), "n\xB0 1999\n") << limit;
    }
}

TEST(CliSafety, TheLengthLimitCountsTheTextAsStored)
{
    TempDir dir;
    // 150 MB of "é": more bytes than a book may hold, but 75 million
    // characters on the handheld, which fit.
    {
        std::ofstream source(dir / "e.txt", std::ios::binary);
        std::string accents;
        for (int i = 0; i < (1 << 19); ++i)
            accents += "\xC3\xA9";
        for (int i = 0; i < 150; ++i)
            source << accents;
        source << "\n";
    }
    const CliRun run = runCli(dir, "-q e.txt E .");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string book = readFile(dir / "E.pdb");
    const std::size_t textLength = 150u * (1u << 19) + 1;
    ASSERT_GT(book.size(), textLength);
    // Record 0 declares the text's length as stored.
    EXPECT_EQ(longAt(book, longAt(book, 78) + 4), textLength);
    EXPECT_EQ(book[book.size() - 2], '\xE9');
}

TEST(CliSafety, TemporaryFilesOfAKilledRunAreCleanedByTheNext)
{
    TempDir dir;
    writeFile(dir / "a.txt", "texte\n");
    fs::create_directory(dir / "out");
    // A process that is gone for sure: a child of ours, reaped.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    waitFor(gone);
    const std::string leftOver = ".texte-vers-pdb-" + std::to_string(gone) + "-0123456789abcdef.tmp";
    const std::string ofALivingRun = ".texte-vers-pdb-" + std::to_string(::getpid()) + "-fedcba9876543210.tmp";
    const std::string notOurs = ".texte-vers-pdb-0123456789abcdef.tmp";
    // Left an hour ago: the clean-up spares files touched in the last minutes.
    for (const auto& name : {leftOver, ofALivingRun, notOurs}) {
        writeFile(dir / ("out/" + name), "half a book");
        fs::last_write_time(dir / ("out/" + name), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }

    EXPECT_EQ(runCli(dir, "-q a.txt A out").status, 0);
    EXPECT_FALSE(fs::exists(dir / ("out/" + leftOver)));
    EXPECT_TRUE(fs::exists(dir / ("out/" + ofALivingRun)));
    EXPECT_TRUE(fs::exists(dir / ("out/" + notOurs)));
    EXPECT_EQ(storedText(readFile(dir / "out/A.pdb")), "texte\n");
}

TEST(CliSafety, UnusualNamesAreQuotedInMessages)
{
    TempDir dir;
    const std::pair<std::string, std::string> cases[] = {
        {"simple.txt", "simple.txt"},
        {"deux mots.txt", "'deux mots.txt'"},
        {"l'\xC3\xA9t\xC3\xA9.txt", "'l'\\''\xC3\xA9t\xC3\xA9.txt'"},
        {"a\nb.txt", "'a'$'\\n''b.txt'"},
        {"\tfin\x1B", "$'\\t''fin'$'\\033'"},
    };
    for (const auto& [name, shown] : cases) {
        EXPECT_EQ(waitFor(startCli(dir, {name, "Livre", "."})), 1) << name;
        EXPECT_EQ(readFile(dir / "stderr"), "texte-vers-pdb-cli : " + shown + " : Fichier introuvable.\n") << name;
    }
}

TEST(CliSafety, AMissingOutputFolderStopsTheBatchOnce)
{
    TempDir dir;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        writeFile(dir / name, "x\n");
    writeFile(dir / "fichier", "");
    const std::pair<std::string, std::string> cases[] = {
        {"-o absent a.txt b.txt c.txt", "texte-vers-pdb-cli : absent : Nom de fichier incorrect.\n"},
        {"-o fichier a.txt b.txt c.txt", "texte-vers-pdb-cli : fichier : Nom de fichier incorrect.\n"},
    };
    for (const auto& [arguments, err] : cases) {
        const CliRun run = runCli(dir, arguments);
        EXPECT_EQ(run.status, 1) << arguments;
        EXPECT_EQ(run.err, err) << arguments;
        EXPECT_EQ(run.out, "") << arguments;
    }
}

TEST(CliSafety, ABatchOfCompressedBooksRunsNoMoreThreadsThanJobs)
{
    TempDir dir;
    std::string text;
    for (int line = 0; text.size() < (12 << 20); ++line)
        text += "Ligne " + std::to_string(line) + " : le chat dort pr\xC3\xA8s du feu, la pluie tombe.\n";
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        writeFile(dir / name, text);
    for (const int jobs : {1, 2}) {
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        const pid_t cli = startCli(dir, {"-q", "-c", "-j", std::to_string(jobs), "-o", "out", "a.txt", "b.txt", "c.txt"});
        ASSERT_GT(cli, 0);
        // The threads of the process, counted while it runs.
        int most = 0;
        int status = 0;
        while (::waitpid(cli, &status, WNOHANG) == 0) {
            std::ifstream task("/proc/" + std::to_string(cli) + "/status");
            for (std::string line; std::getline(task, line);)
                if (line.starts_with("Threads:"))
                    most = std::max(most, std::stoi(line.substr(8)));
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(dir / "stderr");
        EXPECT_EQ(entryCount(dir / "out"), 3u);
        // The workers, the main thread among them, and the one that waits for signals.
        EXPECT_LE(most, jobs + 1) << jobs << " jobs";
        EXPECT_GE(most, jobs) << "the count was taken too late to mean anything";
    }
}

// A book that another program cuts while -x writes its text out is refused
// with a reason and exit status 1, once the text read before the cut is out:
// the program is not ended by a signal.
TEST(CliSafety, ABookCutWhileReadBackIsRefusedWithAReason)
{
    TempDir dir;
    std::string text;
    for (std::size_t line = 0; text.size() < (8u << 20); ++line)
        text += "ligne " + std::to_string(line) + "\n";
    writeFile(dir / "livre.txt", text);
    ASSERT_EQ(runCli(dir, "livre.txt Livre .", "", "/dev/null").status, 0);
    ASSERT_EQ(::mkfifo((dir / "tube").c_str(), 0600), 0);

    // The stored bytes are written as they are read: the pipe fills at once.
    const pid_t cli = startCli(dir, {"-x", "Livre.pdb", "-e", "windows-1252", "tube"});
    const int fd = ::open((dir / "tube").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string read(65536, '\0');
    std::size_t got = 0;
    while (got < read.size()) {
        const ssize_t some = ::read(fd, read.data() + got, read.size() - got);
        ASSERT_GT(some, 0);
        got += static_cast<std::size_t>(some);
    }
    ASSERT_EQ(::truncate((dir / "Livre.pdb").c_str(), 100000), 0);
    char buffer[65536];
    for (ssize_t some; (some = ::read(fd, buffer, sizeof buffer)) > 0;)
        read.append(buffer, static_cast<std::size_t>(some));
    ::close(fd);

    EXPECT_EQ(waitFor(cli), 1);
    EXPECT_EQ(readFile(dir / "stderr"), "texte-vers-pdb-cli : Livre.pdb : le livre a raccourci pendant sa lecture.\n");
    EXPECT_LT(read.size(), text.size());
    EXPECT_EQ(read, text.substr(0, read.size()));
}
