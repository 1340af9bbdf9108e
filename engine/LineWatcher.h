// The watcher of an open serial line: the thread that waits for the line blocks in epoll on the
// line's descriptor and on an eventfd, so a quiet line costs no processor time, and the line's
// events are raised on that thread as soon as they come. Arrivals are taken edge-triggered:
// each arrival of bytes is announced once, whether or not the bytes are read, so bytes left
// waiting never make a wait return at once. A hang-up or error of the descriptor is announced
// once, and the line is not watched again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace velkaro {

class LineWatcher {
  public:
    using Clock = std::chrono::steady_clock;

    struct Events {
        // Bytes have arrived; returns false when the line turned out to be gone.
        std::function<bool()> readable;
        // The line hung up or failed; nothing more is watched on it.
        std::function<void()> gone;
        // Errors posted by Post, delivered on the waiting thread.
        std::function<void(uint32_t errors)> posted;
    };

    // Watches fd (not owned); raises ECommError when the kernel objects cannot be made.
    LineWatcher(int fd, Events events);
    ~LineWatcher();
    LineWatcher(const LineWatcher&) = delete;
    LineWatcher& operator=(const LineWatcher&) = delete;

    // Waits until the line has something to say, errors were posted or the deadline has
    // passed, and raises the events on the calling thread; one thread waits at a time. A
    // deadline in the past only takes what is there already.
    void Wait(Clock::time_point deadline);
    // Has errors delivered through Events::posted by the next wait, and wakes a waiting one;
    // any thread.
    void Post(uint32_t errors);

  private:
    void Wake();
    void Dispatch(uint32_t events);

    int fd_;
    Events events_;
    int epoll_ = -1;
    int wake_ = -1;
    bool watchingLine_ = true;
    std::atomic<uint32_t> posted_{0};
};

}  // namespace velkaro
