// The watcher of an open serial line: a thread of its own that blocks in epoll on the line's
// descriptor and on an eventfd, so a quiet line costs no processor time. Arrivals are taken
// edge-triggered: each arrival of bytes is announced once, whether or not the bytes are read,
// so bytes left waiting never make the thread spin. A hang-up or error of the descriptor is
// announced once, and the line is not watched again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace velkaro {

class LineWatcher {
  public:
    struct Events {
        // Bytes have arrived; returns false when the line turned out to be gone.
        std::function<bool()> readable;
        // The line hung up or failed; nothing more is watched on it.
        std::function<void()> gone;
        // Errors posted by Post, delivered on the watcher thread.
        std::function<void(uint32_t errors)> posted;
    };

    // Starts watching fd (not owned); raises ECommError when the kernel objects cannot be made.
    LineWatcher(int fd, Events events);
    // Stops the thread and waits for it; never call it from one of the events.
    ~LineWatcher();
    LineWatcher(const LineWatcher&) = delete;
    LineWatcher& operator=(const LineWatcher&) = delete;

    // Has errors delivered through Events::posted on the watcher thread; any thread.
    void Post(uint32_t errors);

  private:
    void Run();
    void Wake();

    int fd_;
    Events events_;
    int epoll_ = -1;
    int wake_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<uint32_t> posted_{0};
    std::thread thread_;
};

}  // namespace velkaro
