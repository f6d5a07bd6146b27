#include "temporaryFiles.h"

#include "failure.h"
#include "fileDescriptor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <random>
#include <set>
#include <signal.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

namespace {

// Off only in tests, to try the named files of file systems that have no unnamed ones.
std::atomic<bool> unnamedTemporaryFilesAllowed {true};

// A temporary name says which process made it, so that a later run can
// tell the names a killed run left behind: .texte-vers-pdb-PID-RANDOM.tmp.
constexpr std::string_view temporaryPrefix = ".texte-vers-pdb-";
constexpr std::string_view temporarySuffix = ".tmp";

std::string temporaryNameIn(const std::string& directory)
{
    std::random_device entropy;
    const unsigned long long value = (static_cast<unsigned long long>(entropy()) << 32) | entropy();
    char name[64];
    std::snprintf(name, sizeof name, "/%.*s%ld-%016llx%.*s", static_cast<int>(temporaryPrefix.size()),
                  temporaryPrefix.data(), static_cast<long>(::getpid()), value,
                  static_cast<int>(temporarySuffix.size()), temporarySuffix.data());
    return directory + name;
}

// The process that made a temporary name, or 0 when the name is no such
// name: the prefix, a process number, a dash, 16 hexadecimal digits, the suffix.
pid_t makerOf(std::string_view name)
{
    if (!name.starts_with(temporaryPrefix) || !name.ends_with(temporarySuffix))
        return 0;
    name.remove_prefix(temporaryPrefix.size());
    name.remove_suffix(temporarySuffix.size());
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || name.size() - dash - 1 != 16)
        return 0;
    for (const char digit : name.substr(dash + 1))
        if (!((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f')))
            return 0;
    long pid = 0;
    for (const char digit : name.substr(0, dash)) {
        if (digit < '0' || digit > '9' || pid > 4194304)
            return 0;
        pid = pid * 10 + (digit - '0');
    }
    return static_cast<pid_t>(pid);
}

// File systems that other machines, or programs of their own, may share:
// neither a process number nor a lock taken here says who uses a file there.
bool sharedFileSystem(std::uint32_t type)
{
    constexpr std::uint32_t shared[] = {
        NFS_SUPER_MAGIC, SMB_SUPER_MAGIC, 0xFF534D42 /* CIFS */, 0xFE534D42 /* SMB2 */,
        0x65735546 /* FUSE: sshfs, virtiofs, rclone... */, 0x01021997 /* 9p */, 0x00C36400 /* Ceph */,
        0x5346414F /* OpenAFS */, 0x6B414653 /* kAFS */, 0x73757245 /* Coda */, 0x0000564C /* NCP */,
        0x7461636F /* OCFS2 */, 0x01161970 /* GFS2 */, 0x0BD00BD0 /* Lustre */, 0x47504653 /* GPFS */,
        0x13661366 /* OrangeFS */,
    };
    return std::find(std::begin(shared), std::end(shared), type) != std::end(shared);
}

// A living run holds its named temporary file locked; the age spares what
// the lock cannot tell: a file in the instant between its making and its
// locking, and a user's file of such a name copied or made lately. Ten
// minutes is far beyond the first and long enough for the second to be
// noticed, yet a killed run's file goes on one of the next runs.
constexpr time_t abandonedAfterSeconds = 10 * 60;

// Removes `name` in `folder` when it is surely a temporary file a killed run
// left: a regular file of this user, with one link, untouched for ten minutes
// and that no one holds locked.
void removeIfAbandoned(int folder, const char* name, unsigned char type)
{
    if (type != DT_REG && type != DT_UNKNOWN)
        return;
    struct stat byName {};
    // Nothing but a regular file is opened: opening a FIFO would wake its writer.
    if (type == DT_UNKNOWN && (::fstatat(folder, name, &byName, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(byName.st_mode)))
        return;
    const FileDescriptor file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid() ||
        opened.st_nlink != 1)
        return;
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (opened.st_mtim.tv_sec > now.tv_sec - abandonedAfterSeconds)
        return;
    // A living run holds the lock; it is held here too until the name is gone.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    // The name may have been given to another file since it was opened.
    // Between this check and the removal another program could still swap
    // them: no call removes a name only if it leads to a given file, so the
    // check comes last to keep that moment short.
    if (::fstatat(folder, name, &byName, AT_SYMLINK_NOFOLLOW) != 0 || byName.st_dev != opened.st_dev ||
        byName.st_ino != opened.st_ino)
        return;
    ::unlinkat(folder, name, 0);
}

// Removes the temporary files that runs killed before they could clean up
// (SIGKILL, a power cut) left in `directory`; removeIfAbandoned says which.
// Names are only read, and only those of the pattern looked at further.
// Only on file systems of this machine. Once per folder and run.
void removeAbandonedTemporaryFiles(const std::string& directory)
{
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    {
        const std::lock_guard lock(mutex);
        if (!cleaned.insert(directory).second)
            return;
    }
    const int folderFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    struct statfs fileSystem {};
    if (::fstatfs(folderFd, &fileSystem) != 0 || sharedFileSystem(static_cast<std::uint32_t>(fileSystem.f_type))) {
        ::close(folderFd);
        return;
    }
    DIR* folder = ::fdopendir(folderFd);
    if (folder == nullptr) {
        ::close(folderFd);
        return;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const pid_t maker = makerOf(entry->d_name);
        // A process of that number that still runs here may be the maker:
        // its file is kept whatever the lock says. A number seen as gone
        // proves nothing (it may be another PID namespace's): the lock decides.
        if (maker <= 0 || maker == ::getpid() || ::kill(maker, 0) == 0 || errno != ESRCH)
            continue;
        removeIfAbandoned(folderFd, entry->d_name, entry->d_type);
    }
    ::closedir(folder);
}

} // namespace

// Declared for the tests in tests/support/outputHooks.h.
void allowUnnamedTemporaryFiles(bool allowed) noexcept
{
    unnamedTemporaryFilesAllowed.store(allowed, std::memory_order_relaxed);
}

TemporaryFile::TemporaryFile(const std::string& directory, const std::string& forPath)
    : directory_(directory), forPath_(forPath)
{
    removeAbandonedTemporaryFiles(directory);
    if (unnamedTemporaryFilesAllowed.load(std::memory_order_relaxed)) {
        fd_.reset(::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (fd_)
            unnamed_ = true;
        else if (errno != EOPNOTSUPP && errno != EISDIR)
            throwSystemFailure(errno, FileOperation::createTemporary, forPath);
    }
    for (int attempt = 0; !fd_; ++attempt) {
        // Made and listed in one step, so that no interruption finds it unlisted.
        const std::string candidate = temporaryNameIn(directory);
        fd_.reset(registration_.create(candidate, [&] {
            return ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        }));
        if (fd_) {
            path_ = candidate;
            holdLock();
            break;
        }
        if (errno != EEXIST || attempt == 100)
            throwSystemFailure(errno, FileOperation::createTemporary, forPath);
    }
}

// Gives the unnamed file a name; returns 0 or an errno.
int TemporaryFile::linkUnnamedAs(const std::string& name) const
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0)
        return errno;
    // Without /proc, only a privileged process may link a file by its descriptor.
    return ::linkat(fd_.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

void TemporaryFile::putInPlace(const std::string& target, bool targetExists)
{
    if (unnamed_) {
        // A new book can take its name at once, with no temporary name at all.
        int linkErrno = targetExists ? EEXIST : linkUnnamedAs(target);
        if (linkErrno == 0) {
            fd_.reset();
            return;
        }
        // Locked before it has a name, so that no clean-up takes it for a killed run's.
        holdLock();
        for (int attempt = 0; linkErrno == EEXIST && attempt <= 100; ++attempt) {
            const std::string candidate = temporaryNameIn(directory_);
            linkErrno = 0;
            registration_.create(candidate, [&] {
                linkErrno = linkUnnamedAs(candidate);
                return linkErrno == 0 ? 0 : -1;
            });
            if (linkErrno == 0)
                path_ = candidate;
        }
        if (linkErrno != 0)
            throwSystemFailure(linkErrno, FileOperation::link, forPath_);
        // The data is flushed; closing an unnamed file's descriptor reports nothing more.
        fd_.reset();
    } else if (fd_.close() != 0) {
        throwSystemFailure(errno, FileOperation::close, forPath_);
    }
    if (::rename(path_.c_str(), target.c_str()) != 0)
        throwSystemFailure(errno, FileOperation::rename, forPath_);
    path_.clear();
    registration_.release();
    lock_.reset();
}

void TemporaryFile::discard() noexcept
{
    fd_.reset();
    if (!path_.empty())
        ::unlink(path_.c_str());
    path_.clear();
    registration_.release();
    lock_.reset();
}

void TemporaryFile::holdLock() noexcept
{
    if (lock_)
        return;
    // A descriptor of its own, so that closing the written one (which reports
    // the last write errors) keeps the lock until the name is gone. A file
    // system without locks leaves the file to the clean-up's other tests.
    // No one else locks a file this young: nothing to wait for.
    lock_.reset(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (lock_)
        ::flock(lock_.get(), LOCK_EX | LOCK_NB);
}
