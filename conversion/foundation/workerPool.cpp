/*
 * Runs grouped tasks on a fixed set of helper threads that share one first-in-first-out queue
 * under the pool's mutex. TaskGroup::run counts a task as unfinished and queues it; a helper or a
 * waiting caller pops it and hands it to execute(), which keeps the first exception, sets the stop
 * flag on failure and lowers the count under the group's lock. A waiter never just blocks:
 * waitUntil() first takes its own group's queued tasks, so a group finishes even with no helpers.
 * On destruction, helpers empty the queue before they return and are joined.
 */
#include "workerPool.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace {

std::atomic<unsigned> requestedThreadCount {0};

} // namespace

void WorkerPool::setThreadCount(unsigned count) noexcept
{
    requestedThreadCount.store(count, std::memory_order_relaxed);
}

unsigned WorkerPool::configuredThreadCount() noexcept
{
    const unsigned requested = requestedThreadCount.load(std::memory_order_relaxed);
    // For example, -j 4 gives 4; with nothing set on an 8-core machine it gives 8, and a
    // hardware_concurrency of 0 (unknown) becomes 1.
    return requested != 0 ? requested : std::max(1u, std::thread::hardware_concurrency());
}

WorkerPool& WorkerPool::shared()
{
    // The thread that waits is one of the counted ones, so a count of 4 starts 3 helpers and a
    // count of 1 starts none.
    static WorkerPool pool(configuredThreadCount() - 1);
    return pool;
}

WorkerPool::WorkerPool(unsigned helpers)
{
    for (unsigned i = 0; i < helpers; ++i) {
        try {
            threads_.emplace_back([this] { workerLoop(); });
        } catch (const std::system_error&) {
            break; // fewer threads do the same work
        }
    }
}

WorkerPool::~WorkerPool()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wakeWorkers_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

void WorkerPool::enqueue(Task task)
{
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wakeWorkers_.notify_one();
}

std::optional<WorkerPool::Task> WorkerPool::takeTaskOf(TaskGroup* group)
{
    const std::lock_guard lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->group == group) {
            Task task = std::move(*it);
            queue_.erase(it);
            return task;
        }
    }
    return std::nullopt;
}

void WorkerPool::workerLoop()
{
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wakeWorkers_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Empty here only when stopping, so tasks still queued run before the helper leaves.
            if (queue_.empty())
                return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task.group->execute(task.run);
    }
}

TaskGroup::~TaskGroup()
{
    try {
        wait();
    } catch (...) {
    }
}

void TaskGroup::run(std::function<void()> task)
{
    {
        const std::lock_guard lock(mutex_);
        ++unfinished_;
    }
    pool_.enqueue({this, std::move(task)});
}

void TaskGroup::execute(std::function<void()>& task) noexcept
{
    std::exception_ptr failure;
    try {
        task();
    } catch (...) {
        failure = std::current_exception();
    }
    // Woken under the lock: once the waiter sees the last task end, it may
    // destroy the group, and the condition with it.
    const std::lock_guard lock(mutex_);
    // Later exceptions are dropped, but each still sets the stop flag.
    if (failure && !failure_)
        failure_ = failure;
    if (failure)
        stopped_.store(true, std::memory_order_relaxed);
    --unfinished_;
    changed_.notify_all();
}

void TaskGroup::publish(const std::function<void()>& change)
{
    const std::lock_guard lock(mutex_);
    change();
    changed_.notify_all();
}

void TaskGroup::waitUntil(const std::function<bool()>& ready)
{
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            if (ready())
                return;
        }
        if (auto task = pool_.takeTaskOf(this)) {
            execute(task->run);
            continue;
        }
        // Every task of the group is running elsewhere: sleep until one ends
        // or publishes. A task queued meanwhile wakes nobody here, so look
        // again now and then.
        std::unique_lock lock(mutex_);
        if (ready())
            return;
        changed_.wait_for(lock, std::chrono::milliseconds(20), [&] { return ready(); });
    }
}

void TaskGroup::wait()
{
    // The count is checked under the group's lock; the failure is then taken out, so a second
    // wait() does not rethrow it.
    waitUntil([&] { return unfinished_ == 0; });
    std::exception_ptr failure;
    {
        const std::lock_guard lock(mutex_);
        failure = std::exchange(failure_, nullptr);
    }
    if (failure)
        std::rethrow_exception(failure);
}
