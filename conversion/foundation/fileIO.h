#pragma once

#include "failure.h"

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <unistd.h>

// One read() of up to `size` bytes, retried when a signal interrupts it;
// 0 at the end of the file. Throws SystemFailure naming `path`.
inline std::size_t readSome(int fd, char* buffer, std::size_t size, const std::string& path)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            throwSystemFailure(errno, FileOperation::read, path);
    }
}

// Writes all of `bytes` in order, through short writes and signals.
inline void writeAll(int fd, std::string_view bytes, const std::string& path)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throwSystemFailure(errno, FileOperation::write, path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}
