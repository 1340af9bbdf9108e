// Writes asked for over HTTP, passed to the main thread, which alone speaks on the bus: a worker
// queues one and waits for its outcome; the main loop, woken through Fd(), starts the calls.
// At most a bounded number wait or run at once; beyond that a write is refused at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "clients/lib/PointsBus.h"

namespace velkaro::web {

struct WriteAsk {
    uint16_t ID = 0;
    bool raw = false;
    double value = 0;
    uint64_t rawValue = 0;
};

class WriteRelay {
  public:
    explicit WriteRelay(std::size_t maxWrites = 16);
    ~WriteRelay();
    WriteRelay(const WriteRelay&) = delete;
    WriteRelay& operator=(const WriteRelay&) = delete;

    // Any thread: the outcome to wait for, or nothing when too many writes are under way.
    std::optional<std::future<client::WriteOutcome>> Ask(const WriteAsk& ask);

    // The main thread: the descriptor that is readable while writes wait, and the writes,
    // each started by start(ask, done).
    int Fd() const { return fd_; }
    using Start = std::function<void(const WriteAsk&, client::WriteDone)>;
    void StartWaiting(const Start& start);

  private:
    struct Waiting {
        WriteAsk ask;
        std::promise<client::WriteOutcome> outcome;
    };
    void Finished();

    const std::size_t maxWrites_;
    int fd_ = -1;
    std::mutex mutex_;
    std::vector<Waiting> waiting_;
    std::size_t underWay_ = 0;  // waiting or started, not yet answered
};

}  // namespace velkaro::web
