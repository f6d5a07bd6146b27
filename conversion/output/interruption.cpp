#include "interruption.h"

#include <cerrno>
#include <csignal>
#include <iterator>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

// Held by the thread that removes the files until the process ends, so
// that no file is made after the removal.
std::mutex listMutex;
std::list<std::string> listedPaths;

constexpr int cleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

[[noreturn]] void removeTemporaryFilesAndDie(int signalNumber)
{
    listMutex.lock();
    for (const auto& path : listedPaths)
        ::unlink(path.c_str());
    // Ends the process as the signal would have: the shell sees the same status.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signalNumber, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signalNumber);
    ::_exit(128 + signalNumber);
}

} // namespace

void installInterruptionCleanup()
{
    sigset_t waited;
    sigemptyset(&waited);
    for (const int signalNumber : cleanedSignals) {
        struct sigaction previous {};
        ::sigaction(signalNumber, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN)
            sigaddset(&waited, signalNumber);
    }
    ::pthread_sigmask(SIG_BLOCK, &waited, nullptr);
    std::thread([waited] {
        int signalNumber = 0;
        while (::sigwait(&waited, &signalNumber) != 0) {
        }
        removeTemporaryFilesAndDie(signalNumber);
    }).detach();

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

TemporaryPathRegistration::TemporaryPathRegistration(TemporaryPathRegistration&& other) noexcept
    : entry_(other.entry_), listed_(other.listed_)
{
    other.listed_ = false;
}

TemporaryPathRegistration& TemporaryPathRegistration::operator=(TemporaryPathRegistration&& other) noexcept
{
    if (this != &other) {
        release();
        entry_ = other.entry_;
        listed_ = other.listed_;
        other.listed_ = false;
    }
    return *this;
}

int TemporaryPathRegistration::create(const std::string& path, const std::function<int()>& make)
{
    release();
    // The list's node is made before the file, so that nothing can fail
    // between making the file and listing it.
    std::list<std::string> node {path};
    const std::lock_guard lock(listMutex);
    const int result = make();
    if (result >= 0) {
        listedPaths.splice(listedPaths.end(), node);
        entry_ = std::prev(listedPaths.end());
        listed_ = true;
    }
    return result;
}

void TemporaryPathRegistration::release() noexcept
{
    if (!listed_)
        return;
    const std::lock_guard lock(listMutex);
    listedPaths.erase(entry_);
    listed_ = false;
}

// Declared for the tests in tests/support/outputHooks.h.
std::size_t registeredTemporaryPathCount() noexcept
{
    const std::lock_guard lock(listMutex);
    return listedPaths.size();
}
