#include "targetJudgement.h"

#include "failure.h"
#include "fileDescriptor.h"
#include "paths.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

} // namespace

JudgedTarget judgeTarget(const std::string& path)
{
    // A NUL would silently cut the name short: a name no file can have.
    if (path.find('\0') != std::string::npos)
        throwSystemFailure(EINVAL, FileOperation::name, path);

    JudgedTarget judged;
    // Another writer may replace the target between the kernel's judgement
    // and the look at where its links lead: then judge again.
    for (int attempt = 0;; ++attempt) {
        struct stat found {};
        if (::stat(path.c_str(), &found) != 0) {
            if (errno != ENOENT)
                throwSystemFailure(errno, FileOperation::inspect, path);
            // Nothing there yet, or a link to nothing: the book is made where it leads.
            judged.target = followLinks(path);
            break;
        }
        if (!S_ISREG(found.st_mode))
            refuseNotRegular(found, path);
        // Let the kernel judge as it would for the shell's ">": links it will
        // not follow in shared folders, files the user may not write. Without
        // creating or truncating, and without waiting on anything that
        // slipped in since; a file gone meanwhile is judged again.
        const FileDescriptor opened(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!opened && errno == ENOENT && attempt < 100)
            continue;
        if (!opened)
            throwSystemFailure(errno, FileOperation::open, path);
        if (::fstat(opened.get(), &found) != 0)
            throwSystemFailure(errno, FileOperation::inspect, path);
        if (!S_ISREG(found.st_mode))
            refuseNotRegular(found, path);
        // Write bits count even for root, as a read-only attribute would.
        if ((found.st_mode & 0222) == 0)
            throwSystemFailure(EACCES, FileOperation::open, path);
        // The file replaced must be the one just judged.
        struct stat resolved {};
        judged.target = followLinks(path, &resolved);
        if (resolved.st_nlink != 0 && resolved.st_dev == found.st_dev && resolved.st_ino == found.st_ino) {
            judged.exists = true;
            judged.mode = found.st_mode & 07777;
            break;
        }
        if (attempt == 100)
            throwSystemFailure(EAGAIN, FileOperation::open, path);
    }

    judged.directory = directoryOf(judged.target);
    const std::string name = judged.target.substr(judged.target.find_last_of('/') + 1);
    errno = 0;
    const long nameMax = ::pathconf(judged.directory.c_str(), _PC_NAME_MAX);
    if (nameMax < 0 && errno != 0)
        throwSystemFailure(errno, FileOperation::openFolder, path);
    // Found now rather than by the final rename, after the whole book was written.
    if (nameMax >= 0 && name.size() > static_cast<std::size_t>(nameMax))
        throwSystemFailure(ENAMETOOLONG, FileOperation::name, path);
    return judged;
}
