#pragma once

#include "fileDescriptor.h"

#include <cstddef>
#include <string_view>

// A regular file mapped for reading, guarded against another process
// shortening it meanwhile. Reading a mapped page past the file's new end
// would end the process with SIGBUS; here the pages from the fault on read
// as zeros instead, and faulted() says so, for the reader to refuse what it
// read. A few mappings are guarded at once; past them, or where the system
// refuses, mapped() is false and the caller reads the file itself.
class FileMapping {
public:
    // Maps the first `size` bytes of `file`, which it keeps open.
    FileMapping(FileDescriptor file, std::size_t size) noexcept;
    ~FileMapping();
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    bool mapped() const noexcept { return address_ != nullptr; }
    std::string_view bytes() const noexcept
    {
        return mapped() ? std::string_view(static_cast<const char*>(address_), size_) : std::string_view();
    }
    // The whole file is to be read, soon: the disk is started on it at once.
    void adviseWholeRead() const noexcept;
    // Given back when nothing was mapped, for reading.
    FileDescriptor& file() noexcept { return file_; }

    // Whether a read of the mapping found a page it could not read (past the
    // file's end then, or one the disk failed to give).
    bool faulted() const noexcept;
    // Whether the file is shorter now than when it was mapped. A system call
    // given mapped bytes past the end fails with EFAULT rather than raising
    // SIGBUS: the caller asks this after a failure too.
    bool shorter() const noexcept;

private:
    FileDescriptor file_;
    void* address_ = nullptr;
    std::size_t size_ = 0;
    int guard_ = -1;
};
