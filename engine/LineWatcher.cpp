#include "engine/LineWatcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "engine/SerialPort.h"

namespace velkaro {

namespace {

constexpr uint64_t kWakeTag = 1;
constexpr uint64_t kLineTag = 2;

bool Watch(int epoll, int fd, uint32_t events, uint64_t tag) {
    epoll_event e{};
    e.events = events;
    e.data.u64 = tag;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e) == 0;
}

// Milliseconds until the deadline, rounded up so that a wait never ends before it.
int TimeoutOf(LineWatcher::Clock::time_point deadline) {
    const auto left = deadline - LineWatcher::Clock::now();
    if (left <= LineWatcher::Clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<int64_t>(ms, 24 * 3600 * 1000));
}

// Waits with the deadline to the nanosecond where the kernel can (Linux 5.11 and later): the
// silence before a request is a wait on the line, and milliseconds would stretch 1.75 ms to 2.
int WaitReady(int epoll, epoll_event* ready, int size, LineWatcher::Clock::time_point deadline) {
    static std::atomic<bool> precise{true};
    if (precise.load(std::memory_order_relaxed)) {
        const auto left =
            std::max(deadline - LineWatcher::Clock::now(), LineWatcher::Clock::duration::zero());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(ns / 1000000000),
                               static_cast<long>(ns % 1000000000)};
        const int n = epoll_pwait2(epoll, ready, size, &timeout, nullptr);
        if (n >= 0 || errno != ENOSYS) {
            return n;
        }
        precise.store(false, std::memory_order_relaxed);
    }
    return epoll_wait(epoll, ready, size, TimeoutOf(deadline));
}

}  // namespace

LineWatcher::LineWatcher(int fd, Events events) : fd_(fd), events_(std::move(events)) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0 || !Watch(epoll_, wake_, EPOLLIN, kWakeTag) ||
        !Watch(epoll_, fd_, EPOLLIN | EPOLLET, kLineTag)) {
        const int error = errno;
        if (wake_ >= 0) {
            close(wake_);
        }
        if (epoll_ >= 0) {
            close(epoll_);
        }
        throw ECommError(std::string("cannot watch the line: ") + std::strerror(error), error);
    }
}

LineWatcher::~LineWatcher() {
    close(wake_);
    close(epoll_);
}

void LineWatcher::Post(uint32_t errors) {
    posted_.fetch_or(errors);
    Wake();
}

void LineWatcher::Wake() {
    const uint64_t one = 1;
    // Only a counter at its maximum refuses the write, and then a wake-up is pending anyway.
    [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
}

void LineWatcher::Wait(Clock::time_point deadline) {
    std::array<epoll_event, 2> ready{};
    int n = 0;
    do {
        n = WaitReady(epoll_, ready.data(), static_cast<int>(ready.size()), deadline);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // The epoll object itself failed: nothing can be watched, and the wait is kept whole so
        // that it never returns early into a caller that would only wait again.
        std::this_thread::sleep_until(deadline);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const epoll_event& e = ready[static_cast<std::size_t>(i)];
        if (e.data.u64 != kWakeTag) {
            Dispatch(e.events);
            continue;
        }
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t r = read(wake_, &count, sizeof count);
        const uint32_t errors = posted_.exchange(0);
        if (errors != 0 && events_.posted) {
            events_.posted(errors);
        }
    }
}

void LineWatcher::Dispatch(uint32_t events) {
    if (!watchingLine_) {
        return;
    }
    bool alive = (events & (EPOLLHUP | EPOLLERR)) == 0;
    if (alive && (events & EPOLLIN) != 0 && events_.readable) {
        alive = events_.readable();
    }
    if (!alive) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd_, nullptr);
        watchingLine_ = false;
        if (events_.gone) {
            events_.gone();
        }
    }
}

}  // namespace velkaro
