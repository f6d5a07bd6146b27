#include "errors.h"
#include "pdbLayout.h"
#include "sourceText.h"
#include "support/tempDir.h"

#include <gtest/gtest.h>

#include <utility>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <functional>
#include <future>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::string_literals;

namespace {

// The reading rule stated plainly: cut the file before the first end mark
// that starts a line or a 128-byte block, then every line loses its CRs and
// ends in one LF; where what is left holds CRs and no LF at all, each CR
// ends a line.
std::string referenceText(const std::string& file)
{
    std::size_t end = file.size();
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (file[i] == 0x1A && (i % 128 == 0 || file[i - 1] == '\n')) {
            end = i;
            break;
        }
    }
    const std::string_view kept = std::string_view(file).substr(0, end);
    if (kept.find('\n') == std::string_view::npos && kept.find('\r') != std::string_view::npos) {
        std::string text;
        for (const char byte : kept)
            text += byte == '\r' ? '\n' : byte;
        if (kept.back() != '\r')
            text += '\n';
        return text;
    }
    std::string text;
    std::string line;
    bool lineOpen = false;
    for (std::size_t i = 0; i < end; ++i) {
        lineOpen = true;
        if (file[i] == '\n') {
            text += line + '\n';
            line.clear();
            lineOpen = false;
        } else if (file[i] != '\r') {
            line += file[i];
        }
    }
    if (lineOpen)
        text += line + '\n';
    return text;
}

std::string readThroughFile(const std::string& bytes)
{
    TempDir dir;
    writeFile(dir / "source", bytes);
    return readSourceText(dir / "source", pdb::maxTextLength);
}

class SourceTextPaths : public testing::Test {};

} // namespace

TEST_F(SourceTextPaths, ByteCases)
{
    const std::string CR = "\r", LF = "\n", SUB = "\x1A";
    struct Case {
        std::string file;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"abc", "abc" + LF},
        {"abc" + LF, "abc" + LF},
        {"abc" + CR + LF, "abc" + LF},
        {"abc" + CR, "abc" + LF},
        {"a" + CR + LF + "b" + CR + LF, "a" + LF + "b" + LF},
        {"a" + CR + "b" + LF, "ab" + LF},
        {"a" + CR + CR + "b", "a" + LF + LF + "b" + LF}, // no LF at all: each CR ends a line
        {"a" + CR + CR + LF, "a" + LF},
        {LF, LF},
        {LF + LF, LF + LF},
        {CR, LF},
        {CR + CR + CR, LF + LF + LF},
        {"a" + LF + CR, "a" + LF + LF},
        {"a" + LF + CR + LF, "a" + LF + LF},
        {SUB + "abc", ""},
        {"ab" + LF + SUB + "cd" + LF, "ab" + LF},
        {"ab" + CR + LF + SUB, "ab" + LF},
        {"ab" + SUB + "cd" + LF, "ab" + SUB + "cd" + LF},
        {"abc" + SUB, "abc" + SUB + LF},
        {CR + SUB, LF + SUB + LF},
        {"Premi\xE8re" + CR + "Deuxi\xE8me" + CR + CR + "fin", "Premi\xE8re" + LF + "Deuxi\xE8me" + LF + LF + "fin" + LF},
        {"\x00\x7F\x80\xC3\xA9\xFF"s + LF + "\x00"s, "\x00\x7F\x80\xC3\xA9\xFF"s + LF + "\x00"s + LF},
    };
    for (const auto& [file, text] : cases) {
        EXPECT_EQ(readThroughFile(file), text) << testing::PrintToString(file);
        EXPECT_EQ(referenceText(file), text) << "reference: " << testing::PrintToString(file);
    }
}

TEST_F(SourceTextPaths, EndMarkCountsAtBlockStartsOnly)
{
    std::string line(300, 'x');
    line[128] = 0x1A;
    EXPECT_EQ(readThroughFile(line + "\nnext\n"), std::string(128, 'x') + "\n");

    std::string shifted(300, 'x');
    shifted[129] = 0x1A;
    EXPECT_EQ(readThroughFile(shifted + "\nnext\n"), shifted + "\nnext\n");

    // A CR LF split across two blocks ends one line.
    const std::string split = std::string(127, 'y') + "\r\nz";
    EXPECT_EQ(readThroughFile(split), std::string(127, 'y') + "\nz\n");
}

TEST(SourceText, LongLinesComeBackWhole)
{
    for (const std::size_t length : {255u, 256u, 100000u, 3u << 20}) {
        const std::string line(length, 'L');
        EXPECT_EQ(readThroughFile(line + "\r\n" + line), line + "\n" + line + "\n") << length;
    }
}

TEST_F(SourceTextPaths, MatchesTheRuleOnRandomFilesAndPieces)
{
    std::mt19937 random(20240101);
    const char alphabet[] = {'a', 'b', '\r', '\n', 0x1A, '\0', '\xFF'};
    // End marks are made rarer so that many files run past several blocks.
    std::discrete_distribution<int> pick({30, 20, 8, 8, 1, 2, 2});
    std::uniform_int_distribution<std::size_t> length(0, 700);
    for (int round = 0; round < 400; ++round) {
        std::string file(length(random), ' ');
        for (auto& byte : file)
            byte = alphabet[pick(random)];
        const std::string expected = referenceText(file);

        ASSERT_EQ(readThroughFile(file), expected) << testing::PrintToString(file);

        SourceTextScanner scanner(std::size_t {1} << 40);
        for (std::size_t at = 0; at < file.size();) {
            const std::size_t piece = std::min(file.size() - at, std::uniform_int_distribution<std::size_t>(1, 200)(random));
            scanner.feed(file.data() + at, piece);
            at += piece;
        }
        ASSERT_EQ(scanner.take(), expected) << "in pieces: " << testing::PrintToString(file);
    }
}

TEST(SourceText, TooLongTextIsRefusedWithoutReadingOn)
{
    TempDir dir;
    writeFile(dir / "long", std::string(5000, 'x'));
    EXPECT_THROW(readSourceText(dir / "long", 4999), TextTooLong);
    EXPECT_EQ(readSourceText(dir / "long", 5001).size(), 5001u);
    // The final LF counts too.
    EXPECT_THROW(readSourceText(dir / "long", 5000), TextTooLong);
    // A source without end gives up at the limit.
    EXPECT_THROW(readSourceText("/dev/zero", 1 << 16), TextTooLong);
}

TEST(SourceText, CarriageReturnsDoNotCountTowardsTheLimit)
{
    TempDir dir;
    // Long enough that the text crosses the limit inside a read, with CRs on both sides of it.
    const std::size_t pairs = (3u << 20) / 2 + 12345;
    std::string crlf;
    for (std::size_t k = 0; k < pairs; ++k)
        crlf += "x\r";
    const std::string sourceText(3u << 20, 'y');
    struct Case {
        std::string name;
        std::string bytes;
        std::size_t textLength; // without CRs, final LF included
    };
    const Case cases[] = {
        // No LF at all: each CR ends a line, and counts as its LF.
        {"cr-only", crlf, 2 * pairs},
        {"crlf-ended", crlf + "\r\n", pairs + 1},
        {"plain", sourceText + "\n", sourceText.size() + 1},
    };
    for (const auto& [name, bytes, textLength] : cases) {
        writeFile(dir / name, bytes);
        EXPECT_EQ(readSourceText(dir / name, textLength).size(), textLength) << name;
        EXPECT_EQ(readSourceText(dir / name, textLength + 1).size(), textLength) << name;
        EXPECT_THROW(readSourceText(dir / name, textLength - 1), TextTooLong) << name;
    }
}

namespace {

// Ignores SIGPIPE while it lives, so that writing to a closed pipe fails with EPIPE.
class BrokenPipesFail {
public:
    BrokenPipesFail() : previous_(std::signal(SIGPIPE, SIG_IGN)) {}
    ~BrokenPipesFail() { std::signal(SIGPIPE, previous_); }
    BrokenPipesFail(const BrokenPipesFail&) = delete;
    BrokenPipesFail& operator=(const BrokenPipesFail&) = delete;

private:
    void (*previous_)(int);
};

} // namespace

TEST(SourceText, AnEndlessPipeIsReadNoFurtherThanTheLimit)
{
    TempDir dir;
    const std::string fifo = dir / "tube";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const BrokenPipesFail brokenPipesFail;
    constexpr std::size_t limit = 8u << 20;
    std::size_t written = 0;
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        const std::string block(64 << 10, 'z');
        // Writes until the reader gives up, or far past the limit.
        while (written < 16 * limit) {
            const auto wrote = ::write(fd, block.data(), block.size());
            if (wrote <= 0)
                break;
            written += static_cast<std::size_t>(wrote);
        }
        ::close(fd);
    });
    EXPECT_THROW(readSourceText(fifo, limit), TextTooLong);
    writer.join();
    // What the pipe held and the read that crossed the limit, not more.
    EXPECT_GE(written, limit);
    EXPECT_LE(written, limit + (4u << 20));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool builtWithAddressSanitizer = true;
#else
constexpr bool builtWithAddressSanitizer = false;
#endif

// A text past the limit is refused as too long, never as lack of memory: the
// bytes that would cross it are not copied, and the text's room, known or
// grown, never goes beyond the limit.
TEST(SourceText, ATextPastTheLimitIsRefusedWithinTheLimitsMemory)
{
    if (builtWithAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves far more address space than any limit this test could set";
    TempDir dir;
    constexpr std::size_t limit = 33u << 20;
    writeFile(dir / "sparse", "");
    std::filesystem::resize_file(dir / "sparse", limit + (100u << 20));
    struct Case {
        std::string path;
        std::size_t room; // beyond the text: a copy while the room grows, and one read
    };
    const Case cases[] = {
        {dir / "sparse", 16u << 20},
        // A stream's room grows as it is read: its old room is held while the new one is filled.
        {"/dev/zero", limit + (16u << 20)},
    };
    for (const auto& [path, room] : cases) {
        rlimit previousLimit {};
        ::getrlimit(RLIMIT_AS, &previousLimit);
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit tight = previousLimit;
        tight.rlim_cur = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + limit + room;
        ::setrlimit(RLIMIT_AS, &tight);
        std::string refusal;
        try {
            readSourceText(path, limit);
        } catch (...) {
            refusal = describeFailure(std::current_exception()).message;
        }
        ::setrlimit(RLIMIT_AS, &previousLimit);
        EXPECT_EQ(withFullStop(refusal), "Texte trop long pour un fichier PDB : " + std::to_string(limit) +
                                             " caractères au plus.") << path;
    }
}

TEST(SourceText, FileSystemFailuresCarryTheirCodes)
{
    TempDir dir;
    struct Case {
        std::string path;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {dir / "missing.txt", 2, "Fichier introuvable"},
        {dir / "missing-folder/file.txt", 3, "Nom de fichier incorrect"},
        {dir.path(), 5, "Accès au fichier refusé"},
    };
    for (const auto& [path, code, message] : cases) {
        try {
            readSourceText(path, pdb::maxTextLength);
            ADD_FAILURE() << path << " was read";
        } catch (const SystemFailure& error) {
            EXPECT_EQ(inOutErrorCode(error), code) << path;
            EXPECT_EQ(inOutErrorMessage(inOutErrorCode(error)), message) << path;
        }
    }
}

namespace {

// Reads with a deadline: a read still waiting after it is set free by
// `release`, so that a hanging read fails the test instead of stopping it.
std::string readWithin(const std::string& fifo, bool mayBlock, const std::function<void()>& release, bool& waited)
{
    auto reading = std::async(std::launch::async, [&] { return readSourceText(fifo, pdb::maxTextLength, mayBlock); });
    waited = reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
    if (waited)
        release();
    return reading.get();
}

} // namespace

// Whoever may not wait (the window) reads no pipe and no device: each is
// refused at once with a reason, never an empty book or "Erreur E/S".
TEST(SourceText, PipesAndDevicesAreRefusedWithoutWaitingWhenAskedTo)
{
    TempDir dir;
    const std::string fifo = dir / "tube";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    bool waited = false;
    int silentWriter = -1;
    const auto release = [&] {
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (silentWriter >= 0)
            ::close(std::exchange(silentWriter, -1));
    };
    // No writer at all; a writer that holds the pipe open and says nothing;
    // a device.
    for (const int step : {0, 1, 2}) {
        if (step == 1) {
            silentWriter = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(silentWriter, 0);
        }
        try {
            readWithin(step == 2 ? "/dev/zero" : fifo, false, release, waited);
            ADD_FAILURE() << "step " << step << ": read";
        } catch (const SourceNotRegular& error) {
            EXPECT_STREQ(error.what(), "Le fichier source est un tube ou un périphérique : seule la ligne de commande "
                                       "(texte-vers-pdb-cli) le lit");
        }
        EXPECT_FALSE(waited) << step;
    }
    if (silentWriter >= 0)
        ::close(silentWriter);
}

TEST(SourceText, NamedPipeWithAWriterIsReadToItsEndWhenWaitingIsAllowed)
{
    TempDir dir;
    const std::string fifo = dir / "tube";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        [[maybe_unused]] const auto written = ::write(fd, "un\r\ndeux", 8);
        ::close(fd);
    });
    EXPECT_EQ(readSourceText(fifo, pdb::maxTextLength, true), "un\ndeux\n");
    writer.join();
}

TEST(SourceText, PathWithANulByteIsABadName)
{
    TempDir dir;
    writeFile(dir / "a", "text");
    try {
        readSourceText(dir / "a" + std::string("\0b", 2), pdb::maxTextLength);
        ADD_FAILURE() << "a path cut short by a NUL was read";
    } catch (const SystemFailure& error) {
        EXPECT_EQ(inOutErrorCode(error), 3);
    }
}
