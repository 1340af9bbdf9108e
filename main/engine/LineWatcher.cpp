#include "main/engine/LineWatcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "main/engine/SerialPort.h"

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
        n = epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()), TimeoutOf(deadline));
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
