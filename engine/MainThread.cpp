/*
 * Queues steps from other threads and runs them on the thread that calls RunPending or
 * WaitProcessingEvents. Post and Synchronize both go through Enqueue; a synchronized caller then
 * sleeps on finished_ until its done flag is set, by RunPending after the step or by Close. The
 * mutex guards the queue and the flags but is free while a step runs, so a step may post further
 * ones.
 */
#include "engine/MainThread.h"

#include <algorithm>

namespace velkaro {

namespace {
constexpr std::chrono::milliseconds kRecheck{1};
}  // namespace

void TaskLoop::Enqueue(Entry entry) {
    std::function<void()> wakeUp;
    {
        std::unique_lock lock(mutex_);
        if (closed_) {
            // No notification is needed: the waiter is the calling thread itself, which checks
            // done before it sleeps.
            if (entry.waiter != nullptr) {
                entry.waiter->done = true;
            }
            return;
        }
        // A main thread that has steps waiting is woken already.
        if (queue_.empty()) {
            wakeUp = wakeUp_;
        }
        queue_.push_back(std::move(entry));
    }
    queued_.notify_all();
    if (wakeUp) {
        wakeUp();
    }
}

void TaskLoop::Post(Step step) {
    Enqueue(Entry{nullptr, std::move(step)});
}

void TaskLoop::Synchronize(Step step) {
    // Lives on this stack while the queue holds a pointer to it, so the method may not return
    // before done is set.
    Pending pending;
    pending.step = std::move(step);
    Enqueue(Entry{&pending, {}});
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return pending.done; });
    if (pending.error) {
        std::rethrow_exception(pending.error);
    }
}

int TaskLoop::RunPending() {
    int ran = 0;
    for (;;) {
        Entry entry;
        {
            const std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                return ran;
            }
            entry = std::move(queue_.front());
            queue_.pop_front();
        }
        Pending* pending = entry.waiter;
        if (pending == nullptr) {
            try {
                entry.posted();
            } catch (...) {
                // Nobody waits for a posted step to hear of its failure.
            }
            ++ran;
            continue;
        }
        try {
            pending->step();
        } catch (...) {
            pending->error = std::current_exception();
        }
        {
            // Once done is set and the lock released, the waiter may return and destroy its
            // Pending; the error is therefore stored before, and nothing touches pending after.
            const std::lock_guard lock(mutex_);
            pending->done = true;
        }
        finished_.notify_all();
        ++ran;
    }
}

bool TaskLoop::WaitProcessingEvents(const std::function<bool()>& done,
                                    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        RunPending();
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // done() may turn true on another thread without a step being queued, so look again
        // after at most a millisecond.
        std::unique_lock lock(mutex_);
        queued_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + kRecheck),
                           [&] { return !queue_.empty(); });
    }
}

void TaskLoop::Close() {
    std::deque<Entry> abandoned;
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        // A step that RunPending has already taken is no longer here; its caller is released when
        // the step ends.
        abandoned.swap(queue_);
        for (Entry& entry : abandoned) {
            if (entry.waiter != nullptr) {
                entry.waiter->done = true;
            }
        }
    }
    finished_.notify_all();
}

// Enqueue calls a copy outside the lock, so a replaced callable may still run on another thread
// after this returns.
void TaskLoop::SetWakeUp(std::function<void()> wakeUp) {
    const std::lock_guard lock(mutex_);
    wakeUp_ = std::move(wakeUp);
}

}  // namespace velkaro
