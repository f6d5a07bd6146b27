#include "temporaryFiles.h"

#include "failure.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <random>
#include <set>
#include <signal.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/statfs.h>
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

// The process that made a temporary name, or 0 when the name is no such name.
pid_t makerOf(std::string_view name)
{
    if (!name.starts_with(temporaryPrefix) || !name.ends_with(temporarySuffix))
        return 0;
    name.remove_prefix(temporaryPrefix.size());
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0)
        return 0;
    long pid = 0;
    for (const char digit : name.substr(0, dash)) {
        if (digit < '0' || digit > '9' || pid > 4194304)
            return 0;
        pid = pid * 10 + (digit - '0');
    }
    return static_cast<pid_t>(pid);
}

// Removes the temporary files that runs killed before they could clean up
// (SIGKILL, a power cut) left in `directory`: this user's own, whose process
// is gone. Only on local file systems, where a process number means the same
// machine. Once per folder and run.
void removeAbandonedTemporaryFiles(const std::string& directory)
{
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    {
        const std::lock_guard lock(mutex);
        if (!cleaned.insert(directory).second)
            return;
    }
    struct statfs fileSystem {};
    if (::statfs(directory.c_str(), &fileSystem) != 0 || fileSystem.f_type == NFS_SUPER_MAGIC ||
        fileSystem.f_type == SMB_SUPER_MAGIC || fileSystem.f_type == static_cast<decltype(fileSystem.f_type)>(0xFF534D42) /* CIFS */)
        return;
    DIR* folder = ::opendir(directory.c_str());
    if (folder == nullptr)
        return;
    const int folderFd = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        const pid_t maker = makerOf(entry->d_name);
        if (maker <= 0 || maker == ::getpid() || ::kill(maker, 0) == 0 || errno != ESRCH)
            continue;
        struct stat info {};
        if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::geteuid())
            ::unlinkat(folderFd, entry->d_name, 0);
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
}

void TemporaryFile::discard() noexcept
{
    fd_.reset();
    if (!path_.empty())
        ::unlink(path_.c_str());
    path_.clear();
    registration_.release();
}
