#include "safeReplacement.h"

#include "failure.h"
#include "fileDescriptor.h"
#include "interruption.h"
#include "paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <dirent.h>
#include <linux/magic.h>
#include <mutex>
#include <set>
#include <signal.h>
#include <string_view>
#include <system_error>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <thread>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> unnamedTemporaryFilesAllowed {true};

// How much of a book is written before the disk is asked to catch up.
constexpr std::size_t writeBackStep = 8 << 20;
// How much of a book is written before another thread flushes it as it goes.
constexpr std::size_t flushWhileWritingFrom = 2 * writeBackStep;

std::atomic<int (*)(int)> flushData {&::fdatasync};

// Flushes a file to disk on its own thread each time it is asked to, while
// the file is still being written. On a disk whose flush takes time in
// proportion to the data (a virtual disk's cache), the flush at commit then
// has only the last steps left, instead of the whole book. The thread
// computes nothing: it waits on the disk while the workers make the rest.
class BackgroundFlush {
public:
    explicit BackgroundFlush(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~BackgroundFlush() { finish(); }
    BackgroundFlush(const BackgroundFlush&) = delete;
    BackgroundFlush& operator=(const BackgroundFlush&) = delete;

    // Flushes again once the flush under way has ended: asks made meanwhile
    // are served together.
    void ask()
    {
        {
            const std::lock_guard lock(mutex_);
            ++asked_;
        }
        changed_.notify_one();
    }

    // Waits for the flush under way, without starting another; returns the
    // errno of the first one that failed, or 0. A flush that failed may have
    // taken the error with it, so a later fsync() cannot be trusted to tell.
    int finish()
    {
        {
            const std::lock_guard lock(mutex_);
            finishing_ = true;
        }
        changed_.notify_one();
        if (thread_.joinable())
            thread_.join();
        return failure_;
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return finishing_ || asked_ != served_; });
            if (finishing_)
                return;
            const std::uint64_t serving = asked_;
            lock.unlock();
            const int error = flushData.load(std::memory_order_relaxed)(fd_) == 0 ? 0 : errno;
            lock.lock();
            if (failure_ == 0)
                failure_ = error;
            served_ = serving;
        }
    }

    const int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t asked_ = 0;
    std::uint64_t served_ = 0;
    bool finishing_ = false;
    int failure_ = 0;
    std::thread thread_; // last: starts once the rest is ready
};

// The file a chain of symbolic links ends at, which may not exist yet.
// `last`, when given, gets what lstat() said of the file it ends at, or
// st_nlink 0 when that said nothing.
std::string followLinks(std::string path, struct stat* last = nullptr)
{
    for (int hops = 0;; ++hops) {
        struct stat info {};
        const bool found = ::lstat(path.c_str(), &info) == 0;
        if (!found || !S_ISLNK(info.st_mode)) {
            if (last != nullptr) {
                *last = {};
                if (found)
                    *last = info;
            }
            return path;
        }
        if (hops == 40)
            throwSystemFailure(ELOOP, FileOperation::open, path);
        // A link's text may be longer than PATH_MAX: grow until it fits.
        std::string target(PATH_MAX, '\0');
        for (;;) {
            const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
            if (length < 0)
                throwSystemFailure(errno, FileOperation::inspect, path);
            if (static_cast<std::size_t>(length) < target.size()) {
                target.resize(static_cast<std::size_t>(length));
                break;
            }
            target.resize(target.size() * 2);
        }
        path = target.front() == '/' ? target : directoryOf(path) + "/" + target;
    }
}

// Only regular files are replaced; anything else keeps its place and is never opened.
[[noreturn]] void refuseNotRegular(const struct stat& info, const std::string& path)
{
    throwSystemFailure(S_ISDIR(info.st_mode) ? EISDIR : EACCES, FileOperation::open, path);
}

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

// Whether the file system of `fd` keeps its files on a local disk, where
// freeing a file may wait on the disk (mounted with discard). A network
// file system renames a file still open under a hidden name instead.
bool onLocalDisk(int fd)
{
    struct statfs fileSystem {};
    if (::fstatfs(fd, &fileSystem) != 0)
        return false;
    switch (static_cast<unsigned long>(fileSystem.f_type)) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// Whether syncfs() returns the failures of writing back, as Linux does
// from 5.8 on; before, it always said 0.
bool syncfsReportsFailures()
{
    static const bool reports = [] {
        struct utsname system {};
        unsigned major = 0;
        unsigned minor = 0;
        return ::uname(&system) == 0 && std::sscanf(system.release, "%u.%u", &major, &minor) == 2 &&
               (major > 5 || (major == 5 && minor >= 8));
    }();
    return reports;
}

void syncDirectory(const std::string& directory)
{
    const FileDescriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return; // the new content is in place; only the rename's durability is at stake
    ::fsync(folder.get());
}

} // namespace

struct PendingReplacement::State {
    std::string path;      // as given
    std::string target;    // the file replaced, after links
    std::string directory; // the target's folder, where the temporary file lives
    bool targetExists = false;
    mode_t targetMode = 0;
    bool holdReplacedTarget = false; // see putInPlace()

    FileDescriptor fd;
    bool unnamed = false;
    std::string temporaryPath; // the named temporary file, while it exists
    TemporaryPathRegistration registration;
    dev_t device = 0;
    std::size_t writtenBackTo = 0; // where writeAt() last asked the disk to catch up
    bool flushWhileWriting = false;
    // The file replaced, held from just before the rename until after the
    // folder is flushed: see putInPlace().
    FileDescriptor replacedTarget;
    std::unique_ptr<BackgroundFlush> backgroundFlush;
    bool finished = false;
    bool committed = false;

    explicit State(const std::string& givenPath) : path(givenPath) {}
    ~State() { discard(); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void judgeTarget();
    void createTemporaryFile();
    void flush();
    void flushAsWritten();
    void finishBackgroundFlush();
    void putInPlace();
    int linkUnnamedAs(const std::string& name) const;
    void discard() noexcept;
};

void PendingReplacement::State::judgeTarget()
{
    // A NUL would silently cut the name short: a name no file can have.
    if (path.find('\0') != std::string::npos)
        throwSystemFailure(EINVAL, FileOperation::name, path);

    // Another writer may replace the target between the kernel's judgement
    // and the look at where its links lead: then judge again.
    for (int attempt = 0;; ++attempt) {
        struct stat found {};
        if (::stat(path.c_str(), &found) != 0) {
            if (errno != ENOENT)
                throwSystemFailure(errno, FileOperation::inspect, path);
            // Nothing there yet, or a link to nothing: the book is made where it leads.
            target = followLinks(path);
            break;
        }
        if (!S_ISREG(found.st_mode))
            refuseNotRegular(found, path);
        // Let the kernel judge as it would for the shell's ">": links it will
        // not follow in shared folders, files the user may not write. Without
        // creating or truncating, and without waiting on anything that
        // slipped in since; a file gone meanwhile is judged again.
        const FileDescriptor judged(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!judged && errno == ENOENT && attempt < 100)
            continue;
        if (!judged)
            throwSystemFailure(errno, FileOperation::open, path);
        if (::fstat(judged.get(), &found) != 0)
            throwSystemFailure(errno, FileOperation::inspect, path);
        if (!S_ISREG(found.st_mode))
            refuseNotRegular(found, path);
        // Write bits count even for root, as a read-only attribute would.
        if ((found.st_mode & 0222) == 0)
            throwSystemFailure(EACCES, FileOperation::open, path);
        // The file replaced must be the one just judged.
        struct stat resolved {};
        target = followLinks(path, &resolved);
        if (resolved.st_nlink != 0 && resolved.st_dev == found.st_dev && resolved.st_ino == found.st_ino) {
            targetExists = true;
            targetMode = found.st_mode & 07777;
            break;
        }
        if (attempt == 100)
            throwSystemFailure(EAGAIN, FileOperation::open, path);
    }

    directory = directoryOf(target);
    const std::string name = target.substr(target.find_last_of('/') + 1);
    errno = 0;
    const long nameMax = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    if (nameMax < 0 && errno != 0)
        throwSystemFailure(errno, FileOperation::openFolder, path);
    // Found now rather than by the final rename, after the whole book was written.
    if (nameMax >= 0 && name.size() > static_cast<std::size_t>(nameMax))
        throwSystemFailure(ENAMETOOLONG, FileOperation::name, path);
}

void PendingReplacement::State::createTemporaryFile()
{
    removeAbandonedTemporaryFiles(directory);
    if (unnamedTemporaryFilesAllowed.load(std::memory_order_relaxed)) {
        fd.reset(::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (fd)
            unnamed = true;
        else if (errno != EOPNOTSUPP && errno != EISDIR)
            throwSystemFailure(errno, FileOperation::createTemporary, path);
    }
    for (int attempt = 0; !fd; ++attempt) {
        // Made and listed in one step, so that no interruption finds it unlisted.
        const std::string candidate = temporaryNameIn(directory);
        fd.reset(registration.create(candidate, [&] {
            return ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        }));
        if (fd) {
            temporaryPath = candidate;
            break;
        }
        if (errno != EEXIST || attempt == 100)
            throwSystemFailure(errno, FileOperation::createTemporary, path);
    }

    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throwSystemFailure(errno, FileOperation::inspect, path);
    device = info.st_dev;
    // Made with the umask's mode, which is most often the old book's already.
    if (targetExists && (info.st_mode & 07777) != targetMode && ::fchmod(fd.get(), targetMode) != 0)
        throwSystemFailure(errno, FileOperation::write, path);
    holdReplacedTarget = targetExists && onLocalDisk(fd.get());
}

void PendingReplacement::State::flush()
{
    finishBackgroundFlush();
    if (::fsync(fd.get()) != 0)
        throwSystemFailure(errno, FileOperation::flush, path);
}

// Called at each write-back step: past the threshold, the thread that
// flushes is started, or asked to go on.
void PendingReplacement::State::flushAsWritten()
{
    if (!flushWhileWriting || writtenBackTo < flushWhileWritingFrom)
        return;
    if (!backgroundFlush) {
        try {
            backgroundFlush = std::make_unique<BackgroundFlush>(fd.get());
        } catch (const std::system_error&) {
            // No thread to spare: commit() flushes it all, as for a small book.
            flushWhileWriting = false;
            return;
        }
    }
    backgroundFlush->ask();
}

void PendingReplacement::State::finishBackgroundFlush()
{
    if (!backgroundFlush)
        return;
    const int error = backgroundFlush->finish();
    backgroundFlush.reset();
    if (error != 0)
        throwSystemFailure(error, FileOperation::flush, path);
}

// Gives the unnamed file a name; returns 0 or an errno.
int PendingReplacement::State::linkUnnamedAs(const std::string& name) const
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0)
        return errno;
    // Without /proc, only a privileged process may link a file by its descriptor.
    return ::linkat(fd.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

void PendingReplacement::State::putInPlace()
{
    if (unnamed) {
        // A new book can take its name at once, with no temporary name at all.
        int linkErrno = targetExists ? EEXIST : linkUnnamedAs(target);
        if (linkErrno == 0) {
            fd.reset();
            return;
        }
        for (int attempt = 0; linkErrno == EEXIST && attempt <= 100; ++attempt) {
            const std::string candidate = temporaryNameIn(directory);
            linkErrno = 0;
            registration.create(candidate, [&] {
                linkErrno = linkUnnamedAs(candidate);
                return linkErrno == 0 ? 0 : -1;
            });
            if (linkErrno == 0)
                temporaryPath = candidate;
        }
        if (linkErrno != 0)
            throwSystemFailure(linkErrno, FileOperation::link, path);
        // The data is flushed; closing an unnamed file's descriptor reports nothing more.
        fd.reset();
    } else {
        if (fd.close() != 0)
            throwSystemFailure(errno, FileOperation::close, path);
    }
    // Held open, the replaced file is freed when it is closed, not inside
    // the rename. Where a local file system is mounted with discard,
    // freeing a file waits on the disk, and inside the rename that wait
    // holds the folder locked against every other rename into it. (O_PATH:
    // whatever the file has become, nothing is opened for reading or writing.)
    replacedTarget.reset(holdReplacedTarget ? ::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1);
    if (::rename(temporaryPath.c_str(), target.c_str()) != 0)
        throwSystemFailure(errno, FileOperation::rename, path);
    temporaryPath.clear();
    registration.release();
}

void PendingReplacement::State::discard() noexcept
{
    // Its thread uses the descriptor until it has ended.
    backgroundFlush.reset();
    fd.reset();
    replacedTarget.reset();
    if (!temporaryPath.empty())
        ::unlink(temporaryPath.c_str());
    temporaryPath.clear();
    registration.release();
    finished = true;
}

PendingReplacement::PendingReplacement(const std::string& path, const std::vector<std::string_view>& parts)
    : PendingReplacement(path)
{
    // A large book goes in steps, each sent on its way to the disk while the
    // next is copied: see writeAt().
    std::size_t offset = 0;
    for (std::string_view part : parts) {
        while (!part.empty()) {
            const std::size_t step = std::min(part.size(), writeBackStep);
            writeAt(offset, part.substr(0, step));
            offset += step;
            part.remove_prefix(step);
        }
    }
}

PendingReplacement::PendingReplacement(const std::string& path) : state_(std::make_unique<State>(path))
{
    state_->judgeTarget();
    state_->createTemporaryFile();
}

void PendingReplacement::writeAt(std::size_t offset, std::string_view bytes)
{
    State& state = *state_;
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t written = ::pwrite(state.fd.get(), bytes.data() + done, bytes.size() - done,
                                         static_cast<off_t>(offset + done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throwSystemFailure(errno, FileOperation::write, state.path);
        }
        done += static_cast<std::size_t>(written);
    }
    // A large book starts on its way to the disk while the rest is made or
    // copied, so that the flush at commit() has little left to do. Advice
    // only: the flush reports any failure.
    if (offset + bytes.size() >= state.writtenBackTo + writeBackStep) {
        ::sync_file_range(state.fd.get(), static_cast<off_t>(state.writtenBackTo),
                          static_cast<off_t>(offset + bytes.size() - state.writtenBackTo), SYNC_FILE_RANGE_WRITE);
        state.writtenBackTo = offset + bytes.size();
        state.flushAsWritten();
    }
}

void PendingReplacement::flushWhileWriting()
{
    state_->flushWhileWriting = true;
}

void PendingReplacement::truncate(std::size_t size)
{
    if (::ftruncate(state_->fd.get(), static_cast<off_t>(size)) != 0)
        throwSystemFailure(errno, FileOperation::write, state_->path);
    state_->writtenBackTo = std::min(state_->writtenBackTo, size);
}

PendingReplacement::~PendingReplacement() = default;
PendingReplacement::PendingReplacement(PendingReplacement&&) noexcept = default;
PendingReplacement& PendingReplacement::operator=(PendingReplacement&&) noexcept = default;

const std::string& PendingReplacement::path() const noexcept
{
    return state_->path;
}

bool PendingReplacement::committed() const noexcept
{
    return state_ && state_->committed;
}

void PendingReplacement::commit()
{
    if (!state_ || state_->finished)
        return;
    try {
        state_->flush();
        state_->putInPlace();
    } catch (...) {
        state_->discard();
        throw;
    }
    state_->finished = state_->committed = true;
    syncDirectory(state_->directory);
    state_->replacedTarget.reset();
}

std::vector<std::exception_ptr> commitAll(std::vector<PendingReplacement>& group)
{
    std::vector<std::exception_ptr> errors(group.size());

    // One flush per file system does the work. Where the kernel reports a
    // failed write back to syncfs (Linux 5.8 on), a flush that succeeded
    // vouches for every book written since their files were opened; else
    // each book's own fsync confirms it, and tells which one failed.
    std::vector<dev_t> flushed;
    std::vector<dev_t> vouched;
    if (group.size() > 1) {
        for (auto& member : group) {
            const auto* state = member.state_.get();
            if (state == nullptr || state->finished ||
                std::find(flushed.begin(), flushed.end(), state->device) != flushed.end())
                continue;
            if (::syncfs(state->fd.get()) == 0 && syncfsReportsFailures())
                vouched.push_back(state->device);
            flushed.push_back(state->device);
        }
    }

    std::vector<std::string> folders;
    for (std::size_t index = 0; index < group.size(); ++index) {
        auto* state = group[index].state_.get();
        if (state == nullptr || state->finished)
            continue;
        try {
            if (std::find(vouched.begin(), vouched.end(), state->device) == vouched.end())
                state->flush();
            else
                state->finishBackgroundFlush();
            state->putInPlace();
            state->finished = state->committed = true;
            if (std::find(folders.begin(), folders.end(), state->directory) == folders.end())
                folders.push_back(state->directory);
        } catch (...) {
            errors[index] = std::current_exception();
            state->discard();
        }
    }
    for (const auto& folder : folders)
        syncDirectory(folder);
    // The replaced books are freed last, after the renames.
    for (auto& member : group)
        if (member.state_)
            member.state_->replacedTarget.reset();
    return errors;
}

void replaceFileContents(const std::string& path, const std::vector<std::string_view>& parts)
{
    PendingReplacement(path, parts).commit();
}

void replaceDataFlushForTests(int (*replacement)(int fd)) noexcept
{
    flushData.store(replacement != nullptr ? replacement : &::fdatasync, std::memory_order_relaxed);
}

void allowUnnamedTemporaryFiles(bool allowed) noexcept
{
    unnamedTemporaryFilesAllowed.store(allowed, std::memory_order_relaxed);
}
