// Waits between reconnection attempts (to the bus, to a broker): from the first delay doubling
// up to the longest, each shortened by up to a fifth at random so that many clients that lost
// one peer do not all come back in the same instant. A success starts it again from the first
// delay.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>

namespace velkaro::client {

class Backoff {
  public:
    Backoff(std::chrono::milliseconds first, std::chrono::milliseconds longest,
            uint32_t seed = std::random_device{}())
        : first_(first), longest_(std::max(first, longest)), next_(first), random_(seed) {}

    std::chrono::milliseconds Next() {
        const std::chrono::milliseconds base = next_;
        next_ = std::min(next_ * 2, longest_);
        std::uniform_int_distribution<int64_t> cut(0, base.count() / 5);
        return base - std::chrono::milliseconds(cut(random_));
    }
    void Reset() { next_ = first_; }

  private:
    std::chrono::milliseconds first_;
    std::chrono::milliseconds longest_;
    std::chrono::milliseconds next_;
    std::minstd_rand random_;
};

}  // namespace velkaro::client
