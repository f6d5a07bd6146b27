#pragma once

#include "fileDescriptor.h"
#include "interruption.h"

#include <string>

// Inside the output stage: the file a new content is written to, in its
// target's folder, until it takes the target's place. Where the file system
// can create unnamed files (ext4, xfs, btrfs, tmpfs) it has no name until it
// is complete, so even SIGKILL leaves nothing behind; elsewhere it is a
// hidden named file, .texte-vers-pdb-PID-RANDOM.tmp, listed for the
// interruption clean-up (interruption.h), and removed on failure; a later
// run removes those that killed runs left. A named file is held under an
// exclusive flock() for as long as it has its name (an unnamed one too, once
// it takes a temporary name): the later run removes only a file it can lock,
// of its own user, with one link, untouched for ten minutes.
class TemporaryFile {
public:
    // Creates it in `directory`. Failures name `forPath`. Throws SystemFailure.
    TemporaryFile(const std::string& directory, const std::string& forPath);
    ~TemporaryFile() { discard(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const noexcept { return fd_.get(); }

    // Puts the written and flushed file at `target` (which exists or not) and
    // closes it. Throws SystemFailure, leaving the target as it was.
    void putInPlace(const std::string& target, bool targetExists);
    // Closes and removes it, unless it is in place.
    void discard() noexcept;

private:
    int linkUnnamedAs(const std::string& name) const;
    void holdLock() noexcept;

    std::string directory_;
    std::string forPath_;
    FileDescriptor fd_;
    bool unnamed_ = false;
    std::string path_; // the named file, while it exists
    FileDescriptor lock_; // holds the file's flock() while it has a temporary name
    TemporaryPathRegistration registration_;
};
