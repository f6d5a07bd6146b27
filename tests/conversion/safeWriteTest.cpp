// Writing a book where the file system is odd or hostile, or the process is
// stopped: real files, real links, real signals.
#include "errors.h"
#include "interruption.h"
#include "safeReplacement.h"
#include "sourceText.h"
#include "transformer.h"
#include "support/fileSizeLimit.h"
#include "support/outputHooks.h"
#include "support/recordingSink.h"
#include "support/tempDir.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <fstream>
#include <map>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

using Messages = std::vector<std::string>;

// Every conversion here dates its book 2024-01-01, so that book sizes and contents are fixed.
const ConversionOptions onNewYear2024 {.today = [] { return sys_days {year {2024} / January / 1}; }};

// Runs a conversion expected to fail with EInOutError and gives its code, or 0.
int failingCode(const std::string& source, const std::string& story, const std::string& destination,
                RecordingSink& sink)
{
    // Other exception types propagate and fail the test. A conversion that succeeds gives 0, which
    // no expected code here equals.
    try {
        transformer(source, story, destination, sink, onNewYear2024);
    } catch (const SystemFailure& error) {
        return inOutErrorCode(error);
    }
    return 0;
}

// Every entry under `root`, with its type and, for links, where they lead:
// two snapshots differ when anything was created, removed or replaced.
std::map<std::string, std::string> snapshot(const std::string& root)
{
    std::map<std::string, std::string> entries;
    // The walk is recursive, so entries created in subfolders count too.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // lstat describes a link itself, not what it leads to.
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        // The inode number makes a file replaced by a new one with the same contents show up as a
        // change.
        std::string what = std::to_string(info.st_mode) + " " + std::to_string(info.st_ino);
        if (entry.is_symlink())
            what += " -> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            what += " " + readFile(entry.path());
        entries[entry.path().string()] = what;
    }
    return entries;
}

bool isTemporaryName(const std::string& name)
{
    // A prefix test: rfind from position 0 can only match at the start.
    return name.rfind(".texte-vers-pdb-", 0) == 0;
}

std::size_t temporaryFilesIn(const std::string& directory)
{
    std::size_t count = 0;
    // Only the folder's own entries are counted, not those of its subfolders.
    for (const auto& entry : fs::directory_iterator(directory))
        count += isTemporaryName(entry.path().filename().string()) ? 1 : 0;
    return count;
}

bool canCreateUnnamedFilesIn(const std::string& directory)
{
    // An O_TMPFILE file has no name and goes away on close, so the probe leaves nothing behind.
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Forces named temporary files for one test, as on a file system without unnamed ones.
class TemporaryFileKind {
public:
    explicit TemporaryFileKind(bool unnamed) { allowUnnamedTemporaryFiles(unnamed); }
    // Puts unnamed temporary files back as allowed on exit, whatever the setting was before.
    ~TemporaryFileKind() { allowUnnamedTemporaryFiles(true); }
};

// A kernel setting turned on for one test and put back afterwards.
class KernelSetting {
public:
    explicit KernelSetting(std::string path) : path_(std::move(path))
    {
        // Keeps the first word of the file. An unreadable file leaves it empty.
        std::ifstream(path_) >> previous_;
    }
    bool enable()
    {
        // Already on: nothing is written, so the destructor leaves the setting alone.
        if (previous_ == "1")
            return true;
        if (!(std::ofstream(path_) << "1\n"))
            return false;
        std::string now;
        std::ifstream(path_) >> now;
        // The setting counts as changed only if reading it back gives 1, so a write the kernel
        // ignored is never undone.
        changed_ = now == "1";
        return changed_;
    }
    ~KernelSetting()
    {
        // Restores the old value only when this object turned it on.
        if (changed_)
            std::ofstream(path_) << previous_ << "\n";
    }

private:
    std::string path_;
    std::string previous_;
    bool changed_ = false;
};

} // namespace

TEST(SafeWrite, StoryNamesThatLeaveTheFolderAreRefusedAndCreateNothing)
{
    TempDir dir;
    fs::create_directories(dir / "dest/a");
    fs::create_directory(dir / "autre");
    writeFile(dir / "s.txt", "abc\n");
    // Parent and nested paths, an absolute path, a trailing slash, and names with a NUL inside or
    // made of one. dest/a exists, so a/b would resolve to a real folder.
    const std::string names[] = {"../autre/livre", "a/b", "/livre", "livre/", std::string("li\0vre", 6),
                                 std::string("\0", 1)};
    const auto before = snapshot(dir.path());
    for (const auto& name : names) {
        RecordingSink sink;
        // Code 3 for each name, after the source was read, since the sink shows the four
        // characters of "abc\n".
        EXPECT_EQ(failingCode(dir / "s.txt", name, dir / "dest", sink), 3) << testing::PrintToString(name);
        EXPECT_EQ(sink.messages, Messages {"4 caractères lus."}) << testing::PrintToString(name);
    }
    // Nothing anywhere under the folder was created, removed or replaced by any of the attempts.
    EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(SafeWrite, OddButValidStoryNamesAreOrdinaryFiles)
{
    TempDir dir;
    writeFile(dir / "s.txt", "Bonjour\n");
    const std::pair<std::string, std::string> cases[] = {
        {".", "..pdb"}, {"..", "...pdb"}, {".cache", ".cache.pdb"}, {"-n", "-n.pdb"}, {"*", "*.pdb"}, {"a\\b", "a\\b.pdb"},
    };
    for (const auto& [name, file] : cases) {
        RecordingSink sink;
        transformer(dir / "s.txt", name, dir.path(), sink, onNewYear2024);
        EXPECT_TRUE(fs::is_regular_file(dir / file)) << name;
        // "Bonjour\n" gives the same 120-byte image as the worked example.
        EXPECT_EQ(fs::file_size(dir / file), 120u) << name;
    }
    // The source plus one book per name: no name resolved onto another's file.
    EXPECT_EQ(entryCount(dir.path()), 1 + std::size(cases));
}

TEST(SafeWrite, NameTooLongForTheFolderIsRefusedBeforeAnythingIsWritten)
{
    TempDir dir;
    struct statvfs folder {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &folder), 0);
    // The longest name whose book file, with its 4-byte suffix, still fits in a folder entry.
    const std::size_t longest = folder.f_namemax - 4; // room for ".pdb"
    writeFile(dir / "s.txt", std::string(20000, 'w'));

    // A file-size limit below the book's size: had anything been written
    // first, the failure would be EFBIG, not the name.
    RecordingSink sink;
    int code = 0;
    {
        // Scoped, so that the limit is gone for the conversion that must succeed below.
        const FileSizeLimit small(4096);
        // A 20000-byte text makes a book of 96 + 6 × 8 + 20000 bytes, far past 4096. Writing
        // before checking the name would fail with a different code.
        code = failingCode(dir / "s.txt", std::string(longest + 1, 'n'), dir.path(), sink);
    }

    EXPECT_EQ(code, 3);
    EXPECT_EQ(sink.messages, Messages {"20001 caractères lus."});
    // Only the source remains: no temporary file was left.
    EXPECT_EQ(entryCount(dir.path()), 1u);

    RecordingSink fits;
    transformer(dir / "s.txt", std::string(longest, 'n'), dir.path(), fits, onNewYear2024);
    EXPECT_TRUE(fs::is_regular_file(dir / (std::string(longest, 'n') + ".pdb")));
}

TEST(SafeWrite, TargetsThatAreNotRegularFilesAreRefusedUntouched)
{
    TempDir dir;
    writeFile(dir / "s.txt", "abc\n");
    fs::create_directory(dir / "other");
    struct Target {
        std::string story;
        std::function<void(const std::string&)> make;
    };
    // Each target is made before its own snapshot, so earlier targets are part of later snapshots.
    // The links use relative targets, which resolve from the link's own folder.
    const Target targets[] = {
        {"Fifo", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
        {"Socket",
         [](const std::string& at) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address {};
             address.sun_family = AF_UNIX;
             // At most one byte less than the buffer is copied, so sun_path stays NUL-terminated.
             at.copy(address.sun_path, sizeof address.sun_path - 1);
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         }},
        {"LinkToFifo",
         [&dir](const std::string& at) {
             ASSERT_EQ(::mkfifo((dir / "other/fifo").c_str(), 0666), 0);
             fs::create_symlink("other/fifo", at);
         }},
        {"LinkToFolder", [](const std::string& at) { fs::create_symlink("other", at); }},
        {"Folder", [](const std::string& at) { fs::create_directory(at); }},
    };
    // Each story is refused with code 5 and leaves the folder as it was, so neither the target nor
    // what it points to was replaced.
    for (const auto& [story, make] : targets) {
        make(dir / (story + ".pdb"));
        const auto before = snapshot(dir.path());
        RecordingSink sink;
        EXPECT_EQ(failingCode(dir / "s.txt", story, dir.path(), sink), 5) << story;
        EXPECT_EQ(snapshot(dir.path()), before) << story;
    }
}

TEST(SafeWrite, LinkToADeviceNodeIsRefusedAndTheDeviceKept)
{
    TempDir dir;
    writeFile(dir / "s.txt", "abc\n");
    // Making a character device needs privileges, so the test skips rather than fails without
    // them.
    if (::mknod((dir / "nul").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here (" << std::strerror(errno) << "); needs root";
    fs::create_symlink("nul", dir / "Livre.pdb");
    const auto before = snapshot(dir.path());
    RecordingSink sink;
    EXPECT_EQ(failingCode(dir / "s.txt", "Livre", dir.path(), sink), 5);
    EXPECT_EQ(snapshot(dir.path()), before);
    // The device node is still there, neither replaced by a regular file nor removed.
    EXPECT_TRUE(fs::is_character_file(dir / "nul"));
}

TEST(SafeWrite, LinkPlantedByAnotherUserInASharedFolderIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the link must belong to another user than the one converting";
    KernelSetting protectedSymlinks("/proc/sys/fs/protected_symlinks");
    if (!protectedSymlinks.enable())
        GTEST_SKIP() << "fs.protected_symlinks is off and cannot be turned on here";

    TempDir dir;
    // The test folder is traversable by others, so that the unprivileged user can reach the shared
    // folder inside it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string shared = dir / "partage";
    fs::create_directory(shared);
    // World-writable with the sticky bit, the kind of folder where protected_symlinks applies.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    fs::create_directory(dir / "victime");
    writeFile(dir / "victime/f.conf", "precieux\n");
    writeFile(dir / "s.txt", "abc\n");

    const std::string victim = dir / "victime/f.conf";
    const std::string planted = shared + "/Livre.pdb";
    // The link belongs to the unprivileged user, not to the folder's owner nor to the user
    // converting, so the kernel refuses to follow it.
    ASSERT_EQ(runAsUnprivilegedUser([&] { return ::symlink(victim.c_str(), planted.c_str()) == 0 ? 0 : 1; }), 0);

    // What the shell's ">" meets on the same path.
    errno = 0;
    // Opening through the planted link fails with EACCES, as a shell redirection would.
    EXPECT_LT(::open(planted.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), 0);
    EXPECT_EQ(errno, EACCES);

    const auto before = snapshot(dir.path());
    RecordingSink sink;
    // The conversion is refused with code 5 after reading its four characters, and neither the
    // link nor the file it targets changes.
    EXPECT_EQ(failingCode(dir / "s.txt", "Livre", shared, sink), 5);
    EXPECT_EQ(sink.messages, Messages {"4 caractères lus."});
    EXPECT_EQ(snapshot(dir.path()), before);

    // The same link made by the user converting is followed as anywhere else.
    writeFile(dir / "victime/propre.pdb", "old");
    // Made by the user converting, who also owns the shared folder, so the kernel lets this link
    // be followed.
    fs::create_symlink(dir / "victime/propre.pdb", shared + "/Propre.pdb");
    RecordingSink own;
    transformer(dir / "s.txt", "Propre", shared, own, onNewYear2024);
    // "abc\n" makes a 96 + 16 + 4 = 116-byte book, written into the link's target while the link
    // stays in place.
    EXPECT_EQ(fs::file_size(dir / "victime/propre.pdb"), 116u);
    EXPECT_TRUE(fs::is_symlink(shared + "/Propre.pdb"));
}

TEST(SafeWrite, UnwritableTargetIsRefusedForAnOrdinaryUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the conversion as another user than the file's owner";
    TempDir dir;
    // The folder is writable by everyone, so the refusal must come from the book's own
    // permissions, not from the folder.
    fs::permissions(dir.path(), fs::perms::all);
    writeFile(dir / "s.txt", "abc\n");
    writeFile(dir / "Livre.pdb", "not yours");
    // Mode 0644 under the root user: the unprivileged user may read the book but not write it.
    fs::permissions(dir / "Livre.pdb", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                           fs::perms::others_read);
    const int code = runAsUnprivilegedUser([&] {
        RecordingSink sink;
        try {
            transformer(dir / "s.txt", "Livre", dir.path(), sink);
        } catch (const SystemFailure& error) {
            return inOutErrorCode(error);
        }
        return 0;
    });
    EXPECT_EQ(code, 5);
    EXPECT_EQ(readFile(dir / "Livre.pdb"), "not yours");
    // The source and the old book only: no temporary file is left behind.
    EXPECT_EQ(entryCount(dir.path()), 2u);
}

namespace {

// The source: a sparse file of NUL bytes, quick to read, ~100 MB to write.
constexpr std::size_t largeSourceSize = 100 << 20;

// Whether `child` holds a file of `directory` that has no name.
bool holdsUnnamedFileIn(pid_t child, const std::string& directory)
{
    std::error_code error;
    // The error_code overloads give an empty walk once the child has gone, so the answer is then
    // false.
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        // The kernel shows a file with no name as a path under its folder followed by "
        // (deleted)".
        if (target.rfind(directory + "/", 0) == 0 && target.find(" (deleted)") != std::string::npos)
            return true;
    }
    return false;
}

struct Outcome {
    int status = 0;
    std::string book;
    std::size_t leftovers = 0;
    std::size_t entries = 0;
};

// Converts the large source over an old book in a child process that
// installed the clean-up, stops it with `signal` while its temporary file
// is being written, and says how it ended.
Outcome interruptConversion(const TempDir& dir, bool unnamed, int signal)
{
    // Resizing an empty file makes it sparse, so the large source costs no disk writes to create.
    writeFile(dir / "big.txt", "");
    fs::resize_file(dir / "big.txt", largeSourceSize);
    writeFile(dir / "Livre.pdb", "previous book");

    const pid_t child = ::fork();
    // The child ends with _exit, so that it never runs the parent's test framework teardown.
    if (child == 0) {
        installInterruptionCleanup();
        allowUnnamedTemporaryFiles(unnamed);
        RecordingSink sink;
        try {
            transformer(dir / "big.txt", "Livre", dir.path(), sink);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    // A failed fork gives an empty outcome, whose book and status fail the checks.
    if (child < 0)
        return {};
    // The signal is aimed at the write: a named file shows as a leftover in the folder, and an
    // unnamed one only among the child's descriptors.
    const auto writing = [&] {
        return unnamed ? holdsUnnamedFileIn(child, dir.path()) : temporaryFilesIn(dir.path()) > 0;
    };
    // Polls for up to 50000 × 100 µs = 5 s. If writing is never seen, the signal is still sent,
    // and the status check in expectStoppedCleanly reports it.
    for (int tries = 0; tries < 50000 && !writing(); ++tries)
        std::this_thread::sleep_for(microseconds(100));
    ::kill(child, signal);

    Outcome outcome;
    ::waitpid(child, &outcome.status, 0);
    const auto size = fs::file_size(dir / "Livre.pdb");
    // A small file is read back so it can be compared with "previous book". A large one is given
    // by its size, rather than loading a whole new book.
    outcome.book = size < 100 ? readFile(dir / "Livre.pdb") : std::to_string(size);
    outcome.leftovers = temporaryFilesIn(dir.path());
    outcome.entries = entryCount(dir.path());
    return outcome;
}

void expectStoppedCleanly(const TempDir& dir, bool unnamed, int signal)
{
    const Outcome outcome = interruptConversion(dir, unnamed, signal);
    EXPECT_TRUE(WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == signal)
        << "status " << outcome.status << " (not stopped while writing?)";
    EXPECT_EQ(outcome.book, "previous book");
    EXPECT_EQ(outcome.leftovers, 0u);
    // Two entries: the source and the book.
    EXPECT_EQ(outcome.entries, 2u);
}

} // namespace

// As on file systems without unnamed files (vfat, NFS): the clean-up must remove the named one.
TEST(SafeWrite, StoppedConversionWithANamedTemporaryFileLeavesNothing)
{
    // These signals can be caught, so the installed clean-up gets to remove the named temporary
    // file before the process dies.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        expectStoppedCleanly(dir, false, signal);
    }
}

TEST(SafeWrite, StoppedConversionWithAnUnnamedTemporaryFileLeavesNothing)
{
    TempDir dir;
    if (!canCreateUnnamedFilesIn(dir.path()))
        GTEST_SKIP() << dir.path() << " is on a file system without unnamed files (O_TMPFILE)";
    // SIGKILL cannot be caught. Nothing is left only because an unnamed file goes away with the
    // process's last descriptor.
    for (const int signal : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir each;
        expectStoppedCleanly(each, true, signal);
    }
}

TEST(SafeWrite, FileSizeLimitFailsTheWriteInsteadOfKillingTheProgram)
{
    for (const bool unnamed : {false, true}) {
        SCOPED_TRACE(unnamed ? "unnamed temporary file" : "named temporary file");
        TempDir dir;
        writeFile(dir / "Livre.pdb", "previous book");
        const std::string book(20000, 'b');
        const pid_t child = ::fork();
        if (child == 0) {
            installInterruptionCleanup();
            allowUnnamedTemporaryFiles(unnamed);
            // The soft file-size limit is lowered. Writing past it would otherwise end the process
            // with SIGXFSZ instead of failing the write.
            const rlimit small {4096, RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &small);
            try {
                // A 20000-byte book cannot fit under a 4096-byte limit.
                replaceFileContents(dir / "Livre.pdb", {book});
            } catch (const SystemFailure& error) {
                ::_exit(withFullStop(inOutErrorMessage(inOutErrorCode(error))) == "Erreur E/S " + std::to_string(1000 + EFBIG) + "." ? 0 : 2);
            }
            ::_exit(1);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Exit 0 means the failure was reported as an EFBIG I/O error. 2 means another error
        // message, 1 means no failure at all.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(readFile(dir / "Livre.pdb"), "previous book");
        // The old book is intact and no temporary file is left.
        EXPECT_EQ(entryCount(dir.path()), 1u);
    }
}

TEST(SafeWrite, NamedPipeSourceWithoutWriterDoesNotHangTheWindow)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "tube").c_str(), 0666), 0);
    ConversionOptions neverWait = onNewYear2024;
    // Opening a FIFO with no writer blocks by default. With this option the conversion must give
    // up at once.
    neverWait.sourceMayBlock = false;
    RecordingSink sink;
    auto conversion = std::async(std::launch::async, [&] {
        return transformer(dir / "tube", "Tube", dir.path(), sink, neverWait);
    });
    // Ten seconds is far past what a conversion that does not wait needs.
    if (conversion.wait_for(seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the conversion waits for a writer";
        // Lets it go, so that the test can end.
        ::close(::open((dir / "tube").c_str(), O_WRONLY | O_NONBLOCK));
    }
    // Refused with a reason, rather than an empty book.
    EXPECT_THROW(conversion.get(), SourceNotRegular);
    EXPECT_TRUE(sink.messages.empty());
    // Only the FIFO is in the folder: no book was made.
    EXPECT_EQ(entryCount(dir.path()), 1u);
}

// Named and unnamed temporary files, each its own test, so that a file
// system without unnamed files skips only that half, and says so.
class SafeWriteWithBothKinds : public testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(, SafeWriteWithBothKinds, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             // Gives readable test names instead of the default index suffix.
                             return info.param ? "UnnamedTemporaryFiles" : "NamedTemporaryFiles";
                         });

TEST_P(SafeWriteWithBothKinds, AGroupOfBooksIsCommittedTogether)
{
    const bool unnamed = GetParam();
    {
        TempDir dir;
        if (unnamed && !canCreateUnnamedFilesIn(dir.path()))
            GTEST_SKIP() << dir.path() << " is on a file system without unnamed files (O_TMPFILE)";
        const TemporaryFileKind kind(unnamed);
        fs::create_directory(dir / "a");
        fs::create_directory(dir / "b");
        writeFile(dir / "a/old.pdb", "old");
        ASSERT_EQ(::chmod((dir / "a/old.pdb").c_str(), 0640), 0);

        // Counts the open descriptors through /proc so that the commit can be checked not to leave
        // any open.
        const std::size_t descriptorsBefore = entryCount("/proc/self/fd");
        std::vector<PendingReplacement> group;
        // A book may be given in several pieces, which are written one after the other.
        group.emplace_back(dir / "a/old.pdb", std::vector<std::string_view> {"new ", "one"});
        group.emplace_back(dir / "a/fresh.pdb", std::vector<std::string_view> {"fresh"});
        group.emplace_back(dir / "b/other.pdb", std::vector<std::string_view> {"other"});
        // Nothing is in place before the commit.
        EXPECT_EQ(readFile(dir / "a/old.pdb"), "old");
        EXPECT_FALSE(fs::exists(dir / "a/fresh.pdb"));
        // Named temporary files are created per book before the commit: two in a and one in b, all
        // registered for clean-up. Unnamed ones show in neither count.
        EXPECT_EQ(temporaryFilesIn(dir / "a"), unnamed ? 0u : 2u);
        EXPECT_EQ(registeredTemporaryPathCount(), unnamed ? 0u : 3u);

        // commitAll gives one exception pointer per book, in order, and a null pointer means that
        // book was committed.
        const auto errors = commitAll(group);
        ASSERT_EQ(errors.size(), 3u);
        for (const auto& error : errors)
            EXPECT_FALSE(error);
        // Committed books hold nothing open, not even the books they replaced:
        // a batch counts on it to stay within its descriptors.
        EXPECT_EQ(entryCount("/proc/self/fd"), descriptorsBefore);
        EXPECT_EQ(readFile(dir / "a/old.pdb"), "new one");
        // The new book keeps the 0640 mode of the book it replaced instead of a default mode.
        EXPECT_EQ(fs::status(dir / "a/old.pdb").permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(readFile(dir / "a/fresh.pdb"), "fresh");
        EXPECT_EQ(readFile(dir / "b/other.pdb"), "other");
        EXPECT_TRUE(group[0].committed() && group[1].committed() && group[2].committed());
        EXPECT_EQ(entryCount(dir / "a") + entryCount(dir / "b"), 3u);
        // Committed books leave no temporary path registered for clean-up.
        EXPECT_EQ(registeredTemporaryPathCount(), 0u);
    }
}

TEST_P(SafeWriteWithBothKinds, OneFailedBookOfAGroupLeavesTheOthersInPlace)
{
    const bool unnamed = GetParam();
    {
        TempDir dir;
        if (unnamed && !canCreateUnnamedFilesIn(dir.path()))
            GTEST_SKIP() << dir.path() << " is on a file system without unnamed files (O_TMPFILE)";
        const TemporaryFileKind kind(unnamed);
        writeFile(dir / "un.pdb", "old one");
        writeFile(dir / "trois.pdb", "old three");

        std::vector<PendingReplacement> group;
        // Three books are prepared: un and trois replace old files, while deux is new.
        for (const char* name : {"un", "deux", "trois"})
            group.emplace_back(dir / (std::string(name) + ".pdb"), std::vector<std::string_view> {name});
        // Something else takes the second book's place before the commit.
        fs::create_directory(dir / "deux.pdb");

        const auto errors = commitAll(group);
        ASSERT_EQ(errors.size(), 3u);
        EXPECT_FALSE(errors[0]);
        EXPECT_FALSE(errors[2]);
        // Only the second book fails, with code 5, because a folder now stands where its file
        // would go. The others are still committed.
        ASSERT_TRUE(errors[1]);
        try {
            std::rethrow_exception(errors[1]);
        } catch (const SystemFailure& error) {
            EXPECT_EQ(inOutErrorCode(error), 5);
        }
        EXPECT_EQ(readFile(dir / "un.pdb"), "un");
        EXPECT_EQ(readFile(dir / "trois.pdb"), "trois");
        // The folder in the way is left as it was.
        EXPECT_TRUE(fs::is_directory(dir / "deux.pdb"));
        EXPECT_FALSE(group[1].committed());
        EXPECT_EQ(entryCount(dir.path()), 3u);
        // The failed book's temporary file is dropped too, so nothing stays registered.
        EXPECT_EQ(registeredTemporaryPathCount(), 0u);
    }
}

TEST(SafeWrite, AnAbandonedReplacementLeavesNothing)
{
    for (const bool unnamed : {false, true}) {
        TempDir dir;
        const TemporaryFileKind kind(unnamed);
        writeFile(dir / "Livre.pdb", "old");
        {
            // Destroyed without a commit.
            PendingReplacement pending(dir / "Livre.pdb", {"new"});
        }
        EXPECT_EQ(readFile(dir / "Livre.pdb"), "old");
        EXPECT_EQ(entryCount(dir.path()), 1u);
        // For both kinds, abandoning the replacement keeps the old book and leaves neither a file
        // nor a registered path.
        EXPECT_EQ(registeredTemporaryPathCount(), 0u);
    }
}

TEST(SafeWrite, BooksWrittenFromSeveralThreadsAtOnceAreAllRight)
{
    for (const bool unnamed : {false, true}) {
        SCOPED_TRACE(unnamed ? "unnamed temporary files" : "named temporary files");
        TempDir dir;
        const TemporaryFileKind kind(unnamed);
        constexpr int threads = 8;
        constexpr int booksEach = 20;
        std::vector<std::thread> writers;
        for (int thread = 0; thread < threads; ++thread)
            writers.emplace_back([&dir, thread] {
                try {
                    for (int book = 0; book < booksEach; ++book) {
                        // Every thread writes the same shared book too, over and over.
                        const std::string own = std::to_string(thread) + "-" + std::to_string(book);
                        replaceFileContents(dir / (own + ".pdb"), {own});
                        // All threads replace shared.pdb concurrently, so each write must replace
                        // the whole file at once, never mixing writers.
                        replaceFileContents(dir / "shared.pdb", {"thread ", std::to_string(thread)});
                    }
                } catch (const std::exception& error) {
                    // A failure is recorded rather than left to escape, since an exception leaving
                    // a thread would end the whole process.
                    ADD_FAILURE() << "thread " << thread << ": " << error.what();
                }
            });
        for (auto& writer : writers)
            writer.join();
        for (int thread = 0; thread < threads; ++thread)
            for (int book = 0; book < booksEach; ++book) {
                const std::string own = std::to_string(thread) + "-" + std::to_string(book);
                EXPECT_EQ(readFile(dir / (own + ".pdb")), own);
            }
        EXPECT_EQ(readFile(dir / "shared.pdb").substr(0, 7), "thread ");
        // "thread " plus one digit: one whole write won, with no bytes from another.
        EXPECT_EQ(readFile(dir / "shared.pdb").size(), 8u);
        // One book per thread and round, plus the shared one, and no temporary file left.
        EXPECT_EQ(entryCount(dir.path()), static_cast<std::size_t>(threads * booksEach + 1));
        EXPECT_EQ(registeredTemporaryPathCount(), 0u);
    }
}

TEST(SafeWrite, StoppedBatchOfBooksLeavesEveryOldBookAndNoTemporaryFile)
{
    TempDir dir;
    constexpr int books = 4;
    // 30 MiB per book keeps each write long enough for all four to be caught in flight.
    const std::string big(30 << 20, 'x');
    for (int book = 0; book < books; ++book)
        writeFile(dir / ("livre" + std::to_string(book) + ".pdb"), "old " + std::to_string(book));

    const pid_t child = ::fork();
    if (child == 0) {
        installInterruptionCleanup();
        // Named temporary files, so that the parent can count the writes in flight in the folder.
        allowUnnamedTemporaryFiles(false);
        std::vector<std::thread> writers;
        for (int book = 0; book < books; ++book)
            writers.emplace_back([&, book] {
                try {
                    // Written and rewritten, so that all are in flight when the signal comes.
                    for (;;)
                        replaceFileContents(dir / ("livre" + std::to_string(book) + ".pdb"), {big});
                } catch (...) {
                    ::_exit(1);
                }
            });
        for (auto& writer : writers)
            writer.join();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    // Polls for up to 5 s until all four books have a temporary file.
    for (int tries = 0; tries < 50000 && temporaryFilesIn(dir.path()) < books; ++tries)
        std::this_thread::sleep_for(microseconds(100));
    const std::size_t inFlight = temporaryFilesIn(dir.path());
    ::kill(child, SIGINT);
    int status = 0;
    ::waitpid(child, &status, 0);

    EXPECT_EQ(inFlight, static_cast<std::size_t>(books));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    for (int book = 0; book < books; ++book) {
        const std::string name = "livre" + std::to_string(book) + ".pdb";
        const auto size = fs::file_size(dir / name);
        // Each book is either the whole new book or its old contents, never a partial file.
        EXPECT_TRUE(size == big.size() || readFile(dir / name) == "old " + std::to_string(book)) << name;
    }
    EXPECT_EQ(temporaryFilesIn(dir.path()), 0u);
    // Only the four books remain: every temporary file was removed by the clean-up.
    EXPECT_EQ(entryCount(dir.path()), static_cast<std::size_t>(books));
}
