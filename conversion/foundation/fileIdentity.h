#pragma once

#include "failure.h"

#include <optional>
#include <string>
#include <sys/stat.h>

// Which file a path leads to, through any links: two paths name the same
// file when their device and inode are the same.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity&) const = default;
};

// None when nothing is there (or it cannot be looked at).
inline std::optional<FileIdentity> identityOf(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity {info.st_dev, info.st_ino};
}

inline std::optional<FileIdentity> identityOf(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    return FileIdentity {info.st_dev, info.st_ino};
}

// Refuses, before anything is written, to replace the file `read` by what
// is read from it: `written` naming the same file would lose it.
inline void refuseSameFile(const std::string& read, const std::string& written)
{
    if (const auto identity = identityOf(read); identity && identity == identityOf(written))
        throw SameFile(read, written);
}
