#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class TaskGroup;

// The one pool of worker threads of the process. Work is handed to it in
// task groups; a thread that waits for its group runs that group's queued
// tasks itself, so nested work (a batch whose books are compressed on the
// same pool) never deadlocks and never runs more threads than the pool
// holds plus the thread that started the work.
class WorkerPool {
public:
    // The process's pool; made on first use with the count last set.
    static WorkerPool& shared();
    // How many threads may work at once, the waiting caller included
    // (-j). Takes effect only before the shared pool is first used.
    static void setThreadCount(unsigned count) noexcept;
    // The count the shared pool has or will have: the set one, else one per core.
    static unsigned configuredThreadCount() noexcept;

    // `helpers` threads beside the caller; none when 0 (everything runs on
    // the waiting thread). Threads that cannot be started are done without.
    explicit WorkerPool(unsigned helpers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Worker threads plus the caller.
    unsigned threadCount() const noexcept { return static_cast<unsigned>(threads_.size()) + 1; }

private:
    friend class TaskGroup;
    struct Task {
        TaskGroup* group;
        std::function<void()> run;
    };

    void workerLoop();
    void enqueue(Task task);
    // Takes the oldest queued task of `group`, if any.
    std::optional<Task> takeTaskOf(TaskGroup* group);

    std::mutex mutex_;
    std::condition_variable wakeWorkers_;
    std::deque<Task> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Tasks that belong together. The first exception a task throws is kept and
// rethrown by wait(); tasks queued after it still run (they may check
// failed() to stop early). The destructor waits but throws nothing.
class TaskGroup {
public:
    explicit TaskGroup(WorkerPool& pool = WorkerPool::shared()) : pool_(pool) {}
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void run(std::function<void()> task);

    // Until `ready()` holds: runs this group's queued tasks, or sleeps until
    // one of them ends. `ready` is called under the group's lock; it may
    // read what tasks publish through publish().
    void waitUntil(const std::function<bool()>& ready);
    // Runs `change` under the group's lock and wakes the waiter.
    void publish(const std::function<void()>& change);

    // Waits for every task; rethrows the first failure.
    void wait();
    // A task failed, or cancel() was called: tasks not yet begun may stop early.
    bool failed() const noexcept { return stopped_.load(std::memory_order_relaxed); }
    void cancel() noexcept { stopped_.store(true, std::memory_order_relaxed); }

private:
    friend class WorkerPool;
    void execute(std::function<void()>& task) noexcept;

    WorkerPool& pool_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t unfinished_ = 0;
    std::exception_ptr failure_;
    std::atomic<bool> stopped_ {false};
};

// Makes the items 0 to count-1 on the pool, at most `ahead` of the one being
// taken, and gives them to `take` in order on the calling thread: a book's
// records are compressed on every core while the finished ones are written.
// A failure of `make` or `take` ends the work and is rethrown once every
// started item has ended.
template <class Item, class Make, class Take>
void makeInOrder(std::size_t count, std::size_t ahead, Make make, Take take, WorkerPool& pool = WorkerPool::shared())
{
    if (count == 0)
        return;
    ahead = std::max<std::size_t>(1, std::min(ahead, count));
    std::vector<std::optional<Item>> slots(ahead);
    TaskGroup group(pool);
    std::size_t started = 0;
    auto start = [&] {
        const std::size_t index = started++;
        group.run([&, index] {
            if (group.failed())
                return;
            Item item = make(index);
            group.publish([&] { slots[index % ahead] = std::move(item); });
        });
    };
    while (started < ahead)
        start();
    for (std::size_t next = 0; next < count; ++next) {
        auto& slot = slots[next % ahead];
        group.waitUntil([&] { return slot.has_value() || group.failed(); });
        if (!slot.has_value())
            break; // a task failed: wait() below says how
        Item item = std::move(*slot);
        group.publish([&] { slot.reset(); });
        try {
            take(next, std::move(item));
        } catch (...) {
            // The started items end first; a failure of theirs matters less.
            group.cancel();
            try {
                group.wait();
            } catch (...) {
            }
            throw;
        }
        if (started < count)
            start();
    }
    group.wait();
}
