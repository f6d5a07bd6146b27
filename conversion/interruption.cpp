#include "conversion/interruption.h"

#include "conversion/errors.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

// The handler may run at any moment on any thread, so the list is a fixed
// array of slots whose state changes only by atomic exchange: a slot is
// claimed (filling), published (ready), and either freed by its owner or
// taken by the handler (removing), never both.
enum SlotState : int { freeSlot, filling, ready, removing };

struct Slot {
    std::atomic<int> state {freeSlot};
    std::atomic<const char*> path {nullptr};
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<const char*>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

constexpr std::size_t slotCount = 1024;
Slot slots[slotCount];

constexpr int cleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeTemporaryFilesAndDie(int signalNumber)
{
    const int savedErrno = errno;
    for (auto& slot : slots) {
        int expected = ready;
        if (slot.state.compare_exchange_strong(expected, removing, std::memory_order_acq_rel))
            ::unlink(slot.path.load(std::memory_order_relaxed));
    }
    // Ends the process as the signal would have: the shell sees the same status.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signalNumber, &byDefault, nullptr);
    ::raise(signalNumber); // delivered as soon as this handler returns
    errno = savedErrno;
}

} // namespace

void installInterruptionCleanup()
{
    struct sigaction cleanup {};
    cleanup.sa_handler = removeTemporaryFilesAndDie;
    cleanup.sa_flags = SA_RESTART;
    sigemptyset(&cleanup.sa_mask);
    for (const int signalNumber : cleanedSignals)
        sigaddset(&cleanup.sa_mask, signalNumber);

    for (const int signalNumber : cleanedSignals) {
        struct sigaction previous {};
        ::sigaction(signalNumber, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN)
            ::sigaction(signalNumber, &cleanup, nullptr);
    }

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

TemporaryPathRegistration::TemporaryPathRegistration(const std::string& path)
{
    // The copy is made before the slot is published and lives until the slot is freed.
    path_ = new char[path.size() + 1];
    std::memcpy(path_, path.c_str(), path.size() + 1);
    for (std::size_t index = 0; index < slotCount; ++index) {
        int expected = freeSlot;
        if (slots[index].state.compare_exchange_strong(expected, filling, std::memory_order_acquire)) {
            slots[index].path.store(path_, std::memory_order_relaxed);
            slots[index].state.store(ready, std::memory_order_release);
            slot_ = static_cast<int>(index);
            return;
        }
    }
    delete[] path_;
    path_ = nullptr;
    throw EInOutError(inOutErrorCode(EMFILE, path));
}

TemporaryPathRegistration::TemporaryPathRegistration(TemporaryPathRegistration&& other) noexcept
    : slot_(other.slot_), path_(other.path_)
{
    other.slot_ = -1;
    other.path_ = nullptr;
}

TemporaryPathRegistration& TemporaryPathRegistration::operator=(TemporaryPathRegistration&& other) noexcept
{
    if (this != &other) {
        release();
        slot_ = other.slot_;
        path_ = other.path_;
        other.slot_ = -1;
        other.path_ = nullptr;
    }
    return *this;
}

void TemporaryPathRegistration::release() noexcept
{
    if (slot_ < 0)
        return;
    int expected = ready;
    if (slots[slot_].state.compare_exchange_strong(expected, freeSlot, std::memory_order_acq_rel))
        delete[] path_;
    // Otherwise the handler is removing the file and reads the path: the
    // process is ending, so the copy is left to it.
    slot_ = -1;
    path_ = nullptr;
}

std::size_t registeredTemporaryPathCount() noexcept
{
    std::size_t count = 0;
    for (const auto& slot : slots)
        count += slot.state.load(std::memory_order_relaxed) == ready ? 1 : 0;
    return count;
}
