#include "safeReplacement.h"

#include "failure.h"
#include "fileDescriptor.h"
#include "targetJudgement.h"
#include "temporaryFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// How much of a file is written before the disk is asked to catch up, so
// that the flush at commit has little left: a large book starts on its way
// to the disk while the rest is made. Nothing changes for a book under 8 MB
// (the typical book, the batch's); taken out together with the huge-page
// advice of memoryAdvice.h, the 100 MB Windows-1252 book took 600 to 720 ms
// instead of 170 to 260 (bench/conversion/endToEnd.sh build WORK 7).
constexpr std::size_t writeBackStep = 8 << 20;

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
    std::string path; // as given
    JudgedTarget judged;
    std::optional<TemporaryFile> file;
    dev_t device = 0;
    std::size_t writtenBackTo = 0; // where writeAt() last asked the disk to catch up
    bool finished = false;
    bool committed = false;

    explicit State(const std::string& givenPath) : path(givenPath), judged(judgeTarget(givenPath))
    {
        file.emplace(judged.directory, path);
        struct stat info {};
        if (::fstat(file->fd(), &info) != 0)
            throwSystemFailure(errno, FileOperation::inspect, path);
        device = info.st_dev;
        // Made with the umask's mode, which is most often the old file's already.
        if (judged.exists && (info.st_mode & 07777) != judged.mode && ::fchmod(file->fd(), judged.mode) != 0)
            throwSystemFailure(errno, FileOperation::write, path);
    }

    void flush()
    {
        if (::fsync(file->fd()) != 0)
            throwSystemFailure(errno, FileOperation::flush, path);
    }

    void putInPlace()
    {
        file->putInPlace(judged.target, judged.exists);
        finished = committed = true;
    }

    void discard() noexcept
    {
        file->discard();
        finished = true;
    }
};

PendingReplacement::PendingReplacement(const std::string& path, const std::vector<std::string_view>& parts)
    : PendingReplacement(path)
{
    // A large file goes in steps, each sent on its way to the disk while the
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

PendingReplacement::PendingReplacement(const std::string& path) : state_(std::make_unique<State>(path)) {}

void PendingReplacement::writeAt(std::size_t offset, std::string_view bytes)
{
    State& state = *state_;
    const int fd = state.file->fd();
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t written = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throwSystemFailure(errno, FileOperation::write, state.path);
        }
        done += static_cast<std::size_t>(written);
    }
    // Advice only: the flush at commit reports any failure.
    if (offset + bytes.size() >= state.writtenBackTo + writeBackStep) {
        ::sync_file_range(fd, static_cast<off_t>(state.writtenBackTo),
                          static_cast<off_t>(offset + bytes.size() - state.writtenBackTo), SYNC_FILE_RANGE_WRITE);
        state.writtenBackTo = offset + bytes.size();
    }
}

void PendingReplacement::truncate(std::size_t size)
{
    if (::ftruncate(state_->file->fd(), static_cast<off_t>(size)) != 0)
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
    syncDirectory(state_->judged.directory);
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
            if (::syncfs(state->file->fd()) == 0 && syncfsReportsFailures())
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
            state->putInPlace();
            if (std::find(folders.begin(), folders.end(), state->judged.directory) == folders.end())
                folders.push_back(state->judged.directory);
        } catch (...) {
            errors[index] = std::current_exception();
            state->discard();
        }
    }
    for (const auto& folder : folders)
        syncDirectory(folder);
    return errors;
}

void replaceFileContents(const std::string& path, const std::vector<std::string_view>& parts)
{
    PendingReplacement(path, parts).commit();
}
