#include "fileMapping.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace {

// What the SIGBUS handler knows of a guarded mapping. A signal handler may
// touch nothing but lock-free atomics.
struct Guard {
    std::atomic<bool> taken {false};
    std::atomic<std::uintptr_t> start {0};
    std::atomic<std::size_t> size {0};
    std::atomic<bool> faulted {false};
};
std::array<Guard, 8> guards;
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

std::uintptr_t pageSize = 4096;
struct sigaction previousBusAction {};

void onBusError(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    // Only a fault says which address was read; a signal sent by a process does not.
    if (info->si_code > 0) {
        const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        for (Guard& guard : guards) {
            const std::uintptr_t start = guard.start.load(std::memory_order_acquire);
            const std::size_t size = guard.size.load(std::memory_order_acquire);
            // A slot given to another mapping between the two loads is passed over.
            if (start == 0 || address < start || address - start >= size ||
                guard.start.load(std::memory_order_acquire) != start)
                continue;
            // Zeros from the faulting page to the mapping's end; the read is
            // then made again, and goes on.
            const std::uintptr_t page = address & ~(pageSize - 1);
            if (::mmap(reinterpret_cast<void*>(page), start + size - page, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
                guard.faulted.store(true, std::memory_order_relaxed);
                errno = savedErrno;
                return;
            }
            break;
        }
    }
    // Not a guarded mapping, or no zeros to put there: what would have
    // happened without this handler.
    if ((previousBusAction.sa_flags & SA_SIGINFO) != 0) {
        if (previousBusAction.sa_sigaction != nullptr) {
            errno = savedErrno;
            previousBusAction.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previousBusAction.sa_handler == SIG_IGN && info->si_code <= 0) {
        errno = savedErrno;
        return;
    } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
        errno = savedErrno;
        previousBusAction.sa_handler(signal);
        return;
    }
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGBUS, &byDefault, nullptr); // a read made again ends the process
    if (info->si_code <= 0)                   // sent by a process: sent again
        ::raise(signal);
    errno = savedErrno;
}

bool installHandler()
{
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0)
        pageSize = static_cast<std::uintptr_t>(page);
    // What was there is known before the handler can run.
    if (::sigaction(SIGBUS, nullptr, &previousBusAction) != 0)
        return false;
    struct sigaction action {};
    action.sa_sigaction = &onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, nullptr) == 0;
}

int takeGuard()
{
    static const bool installed = installHandler();
    if (!installed)
        return -1;
    for (std::size_t k = 0; k < guards.size(); ++k) {
        bool expected = false;
        if (guards[k].taken.compare_exchange_strong(expected, true))
            return static_cast<int>(k);
    }
    return -1;
}

} // namespace

FileMapping::FileMapping(FileDescriptor file, std::size_t size) noexcept : file_(std::move(file)), size_(size)
{
    if (size == 0)
        return;
    guard_ = takeGuard();
    if (guard_ < 0)
        return;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file_.get(), 0);
    if (mapped == MAP_FAILED) {
        guards[static_cast<std::size_t>(guard_)].taken.store(false);
        guard_ = -1;
        return;
    }
    Guard& guard = guards[static_cast<std::size_t>(guard_)];
    guard.faulted.store(false, std::memory_order_relaxed);
    guard.size.store(size, std::memory_order_relaxed);
    guard.start.store(reinterpret_cast<std::uintptr_t>(mapped), std::memory_order_release);
    address_ = mapped;
}

FileMapping::~FileMapping()
{
    if (address_ == nullptr)
        return;
    Guard& guard = guards[static_cast<std::size_t>(guard_)];
    guard.start.store(0, std::memory_order_release);
    ::munmap(address_, size_);
    guard.taken.store(false, std::memory_order_release);
}

void FileMapping::adviseWholeRead() const noexcept
{
    if (address_ != nullptr)
        ::madvise(address_, size_, MADV_WILLNEED);
}

bool FileMapping::faulted() const noexcept
{
    return address_ != nullptr && guards[static_cast<std::size_t>(guard_)].faulted.load(std::memory_order_relaxed);
}

bool FileMapping::shorter() const noexcept
{
    struct stat info {};
    return address_ != nullptr && ::fstat(file_.get(), &info) == 0 &&
           static_cast<unsigned long long>(info.st_size) < size_;
}
