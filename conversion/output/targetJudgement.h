#pragma once

#include <string>
#include <sys/types.h>

// Inside the output stage: the file a new content will replace, judged
// before anything is written, as the shell's ">" would judge it. A symbolic
// link the kernel refuses to follow (fs.protected_symlinks in a shared
// sticky folder) or a file it refuses to let the user open for writing is
// refused (EACCES, or what open() said); so is an existing target, or link
// destination, that is not a regular file (device, FIFO, socket: EACCES;
// folder: EISDIR), which is never opened; so is a read-only file, even for
// root. A link to a regular file the user may write is followed. A name
// longer than its folder allows is ENAMETOOLONG. Throws SystemFailure.
struct JudgedTarget {
    std::string target;    // the file replaced, after links
    std::string directory; // its folder, where the temporary file lives
    bool exists = false;
    mode_t mode = 0;       // of the existing file, kept by its replacement
};
JudgedTarget judgeTarget(const std::string& path);
