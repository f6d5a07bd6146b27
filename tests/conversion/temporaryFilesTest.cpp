// The clean-up of temporary files that killed runs left: it removes only a
// file that is surely such a leftover, whatever the process numbers say.
#include "safeReplacement.h"
#include "support/outputHooks.h"
#include "support/tempDir.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A process number that is surely gone: a child of ours, reaped.
pid_t goneProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

std::string temporaryName(pid_t maker, const std::string& random)
{
    return ".texte-vers-pdb-" + std::to_string(maker) + "-" + random + ".tmp";
}

// Sets a file's times to an hour ago, the link itself for a symbolic link.
void age(const std::string& path)
{
    timespec times[2] {};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A child process that holds an exclusive lock on `path` until it is let go.
class LockHolder {
public:
    explicit LockHolder(const std::string& path)
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0)
            return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            [[maybe_unused]] const auto told = ::write(ready[1], &held, 1);
            char ignored = 0;
            [[maybe_unused]] const auto waited = ::read(release_[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char held = 'n';
        locked_ = ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }
    ~LockHolder()
    {
        ::close(release_[1]);
        int status = 0;
        if (child_ > 0)
            ::waitpid(child_, &status, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool locked() const { return locked_; }

private:
    pid_t child_ = -1;
    int release_[2] {-1, -1};
    bool locked_ = false;
};

// The clean-up runs once per folder, when a file is first written there.
void writeABookIn(const std::string& directory)
{
    PendingReplacement output(directory + "/book.pdb", {"a book"});
    output.commit();
}

// Whether some process other than this one can lock `path` at once.
bool lockableByAnotherProcess(const std::string& path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(TemporaryFileCleanup, RemovesOnlyOldUnlockedSingleFilesOfItsPattern)
{
    TempDir dir;
    const pid_t gone = goneProcess();
    const std::string leftOver = temporaryName(gone, "0123456789abcdef");
    const std::string young = temporaryName(gone, "1111111111111111");
    const std::string twoLinks = temporaryName(gone, "2222222222222222");
    const std::string symbolicLink = temporaryName(gone, "3333333333333333");
    const std::string locked = temporaryName(gone, "4444444444444444");
    const std::string fifo = temporaryName(gone, "5555555555555555");
    const std::string ofALivingProcess = temporaryName(::getpid(), "6666666666666666");
    const std::string notThePattern = ".texte-vers-pdb-" + std::to_string(gone) + "-notahexnumber!!.tmp";
    const std::string ofAnotherUser = temporaryName(gone, "7777777777777777");
    for (const auto& name : {leftOver, young, twoLinks, locked, ofALivingProcess, notThePattern, ofAnotherUser})
        writeFile(dir / name, "half a book");
    // Only the administrator can give a file away; for others the file stays theirs.
    const bool givenAway = ::chown((dir / ofAnotherUser).c_str(), unprivilegedUid, unprivilegedGid) == 0;
    writeFile(dir / "target.txt", "a user's text");
    ASSERT_EQ(::link((dir / twoLinks).c_str(), (dir / "other-name.txt").c_str()), 0);
    ASSERT_EQ(::symlink("target.txt", (dir / symbolicLink).c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / fifo).c_str(), 0600), 0);
    for (const auto& name : {leftOver, twoLinks, symbolicLink, locked, fifo, ofALivingProcess, notThePattern,
                             ofAnotherUser, std::string("target.txt")})
        age(dir / name);

    const LockHolder holder(dir / locked);
    ASSERT_TRUE(holder.locked());
    writeABookIn(dir.path());

    struct Case {
        std::string name;
        bool kept;
    };
    const Case cases[] = {
        {leftOver, false},
        {young, true},
        {twoLinks, true},
        {"other-name.txt", true},
        {symbolicLink, true},
        {"target.txt", true},
        {locked, true},
        {fifo, true},
        {ofALivingProcess, true},
        {notThePattern, true},
        {ofAnotherUser, givenAway},
    };
    for (const auto& [name, kept] : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / name)), kept) << name;
    EXPECT_EQ(readFile(dir / "target.txt"), "a user's text");
}

// A run in a container or sandbox sees no process of the host's: a host
// run's temporary file must survive its clean-up all the same.
TEST(TemporaryFileCleanup, KeepsALockedFileSeenFromAnotherPidNamespace)
{
    TempDir dir;
    // This process is the host's run: its file is named after it and locked.
    const std::string ofTheHost = temporaryName(::getpid(), "0123456789abcdef");
    const std::string leftOver = temporaryName(goneProcess(), "fedcba9876543210");
    writeFile(dir / ofTheHost, "half a book");
    writeFile(dir / leftOver, "half a book");
    age(dir / ofTheHost);
    age(dir / leftOver);
    const int hostLock = ::open((dir / ofTheHost).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(hostLock, LOCK_EX | LOCK_NB), 0);

    const uid_t uid = ::geteuid();
    const pid_t host = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // A new user namespace, where needed, lets an ordinary user make a
        // PID namespace; this user keeps its number there.
        if (::unshare(CLONE_NEWPID) != 0) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0)
                ::_exit(77);
            std::ofstream map("/proc/self/uid_map");
            if (!(map << uid << " " << uid << " 1\n" << std::flush))
                ::_exit(77);
        }
        const pid_t inside = ::fork();
        if (inside == 0) {
            // The host's run is out of sight here, as it is in a container.
            if (::getpid() != 1 || ::kill(host, 0) == 0 || errno != ESRCH)
                ::_exit(4);
            try {
                writeABookIn(dir.path());
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        if (inside < 0 || ::waitpid(inside, &status, 0) != inside || !WIFEXITED(status))
            ::_exit(5);
        ::_exit(WEXITSTATUS(status));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(hostLock);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "this machine lets no process make a PID namespace";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the run in its own PID namespace failed";

    EXPECT_TRUE(fs::exists(dir / ofTheHost));
    // The clean-up did run there.
    EXPECT_FALSE(fs::exists(dir / leftOver));
    EXPECT_TRUE(fs::exists(dir / "book.pdb"));
}

TEST(TemporaryFileCleanup, ARunHoldsItsNamedTemporaryFileLocked)
{
    TempDir dir;
    allowUnnamedTemporaryFiles(false);
    {
        PendingReplacement output(dir / "book.pdb", {"a book"});
        std::string temporary;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with(".texte-vers-pdb-"))
                temporary = entry.path();
        allowUnnamedTemporaryFiles(true);
        ASSERT_FALSE(temporary.empty());
        EXPECT_FALSE(lockableByAnotherProcess(temporary));
        output.commit();
    }
    EXPECT_EQ(readFile(dir / "book.pdb"), "a book");
    EXPECT_EQ(entryCount(dir.path()), 1u);
}
