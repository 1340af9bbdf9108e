// Points whose latest state waits to be published, each at most once, oldest change first. A
// point that changes again while it waits keeps its place and is published with its newest
// state, so the queue never holds more than the plant's points however long the broker is
// gone or slow.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace velkaro::mqtt {

class ChangeQueue {
  public:
    ChangeQueue() : queued_(65536, false) {}

    void Mark(uint16_t id) {
        if (!queued_[id]) {
            queued_[id] = true;
            order_.push_back(id);
        }
    }
    bool Empty() const { return order_.empty(); }
    std::size_t Size() const { return order_.size(); }
    uint16_t Pop() {
        const uint16_t id = order_.front();
        order_.pop_front();
        queued_[id] = false;
        return id;
    }
    void Clear() {
        for (uint16_t id : order_) {
            queued_[id] = false;
        }
        order_.clear();
    }

  private:
    std::vector<bool> queued_;
    std::deque<uint16_t> order_;
};

}  // namespace velkaro::mqtt
