#pragma once

#include <functional>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

// The user and group that cases needing an ordinary user run as ("nobody").
inline constexpr uid_t unprivilegedUid = 65534;
inline constexpr gid_t unprivilegedGid = 65534;

// Runs `body` in a child process as an ordinary user and returns its result
// (0 to 255), or -1 when the child could not drop its privileges or died.
// The child shares nothing with the test but the file system, so it only
// touches files; it must not use the test framework.
inline int runAsUnprivilegedUser(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(unprivilegedGid) != 0 || ::setuid(unprivilegedUid) != 0))
            ::_exit(255);
        ::_exit(body() & 0xFF);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}
