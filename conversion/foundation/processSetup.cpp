/*
 * Prepares the process before any file is opened: closed standard descriptors are filled with
 * /dev/null, and the open-file soft limit is lifted to the hard one.
 */
#include "processSetup.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

bool openStandardDescriptors() noexcept
{
    for (int fd = 0; fd <= 2; ++fd) {
        // Only EBADF means closed; a descriptor that is open, or whose check fails another way, is
        // left alone.
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // open() returns the lowest free number, which is this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (opened != fd) {
            if (opened >= 0)
                ::close(opened);
            return false;
        }
    }
    return true;
}

void raiseOpenFileLimit() noexcept
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}
