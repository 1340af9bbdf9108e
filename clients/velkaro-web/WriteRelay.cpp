/*
 * Passes writes from worker threads to one loop through a list, with an eventfd as its bell. Ask
 * queues a promise under the mutex and rings; StartWaiting takes the whole list and starts each
 * write. The count falls only when an outcome arrives, so started writes keep their places.
 */
#include "clients/velkaro-web/WriteRelay.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>

namespace velkaro::web {

WriteRelay::WriteRelay(std::size_t maxWrites)
    : maxWrites_(maxWrites), fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WriteRelay::~WriteRelay() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::optional<std::future<client::WriteOutcome>> WriteRelay::Ask(const WriteAsk& ask) {
    std::lock_guard lock(mutex_);
    if (underWay_ >= maxWrites_) {
        return std::nullopt;
    }
    ++underWay_;
    waiting_.push_back({ask, {}});
    auto future = waiting_.back().outcome.get_future();
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(fd_, &one, sizeof one);
    return future;
}

void WriteRelay::StartWaiting(const Start& start) {
    uint64_t count = 0;
    // The counter is cleared before the list is taken: a write queued in between rings again and
    // is not left waiting.
    [[maybe_unused]] const ssize_t n = read(fd_, &count, sizeof count);
    std::vector<Waiting> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(waiting_);
    }
    for (Waiting& w : taken) {
        auto outcome = std::make_shared<std::promise<client::WriteOutcome>>(std::move(w.outcome));
        start(w.ask, [this, outcome](const client::WriteOutcome& o) {
            // The place is freed first, so the woken worker can ask again without being refused
            // because of this write.
            Finished();
            outcome->set_value(o);
        });
    }
}

void WriteRelay::Finished() {
    std::lock_guard lock(mutex_);
    --underWay_;
}

}  // namespace velkaro::web
