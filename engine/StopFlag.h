// The session's stop flag: set by the main thread, read afresh by every port thread at every
// test. Port threads that pause (before a request, or before opening a lost device again) wait
// on it, so that setting it ends their pause at once; a port without cyclic requests waits on
// it for its queue, and the queueing wakes it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velkaro {

class StopFlag {
  public:
    bool IsSet() const { return set_.load(std::memory_order_acquire); }

    void Set() {
        {
            const std::lock_guard lock(mutex_);
            set_.store(true, std::memory_order_release);
        }
        changed_.notify_all();
    }

    void Clear() {
        const std::lock_guard lock(mutex_);
        set_.store(false, std::memory_order_release);
    }

    // Waits until the time has come or the flag is set; returns whether it is set.
    bool WaitUntil(std::chrono::steady_clock::time_point when) {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, when, [&] { return IsSet(); });
    }

    // Wakes the threads that wait for news, without setting the flag: a request was queued.
    void Wake() {
        // Under the lock, so that a waiter that has just looked at its news is already waiting.
        const std::lock_guard lock(mutex_);
        changed_.notify_all();
    }
    // Waits until the flag is set or news() holds; news is looked at under the flag's lock
    // whenever the thread is woken, so a Wake after the news is never missed. Returns whether
    // the flag is set.
    template <typename News>
    bool WaitForNews(News news) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return IsSet() || news(); });
        return IsSet();
    }
    // ... or until the time has come.
    template <typename News>
    bool WaitForNewsUntil(News news, std::chrono::steady_clock::time_point when) {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, when, [&] { return IsSet() || news(); });
        return IsSet();
    }

  private:
    std::atomic<bool> set_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace velkaro
