// Writes that came from the broker and wait for the server: served in the order they came,
// at most one at a time for each point (so that a point's writes reach its slave in order),
// and a few points at a time, so that a slave that never answers holds up only its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "clients/velkaro-mqtt/Payload.h"

namespace velkaro::mqtt {

struct PendingWrite {
    uint64_t serial = 0;  // the order of arrival; answers are matched by it
    uint16_t ID = 0;
    WriteRequest request;
    std::string replyTo;                   // the topic of its outcome
    std::optional<WrittenValue> expected;  // what the device gets if the write is confirmed
};

class WriteQueue {
  public:
    WriteQueue(std::size_t maxWaiting, std::size_t maxInFlight);

    // False when maxWaiting writes already wait: the caller refuses this one.
    bool Push(uint16_t id, const WriteRequest& request, std::string replyTo,
              std::optional<WrittenValue> expected = std::nullopt);
    // The oldest waiting write whose point has none in flight, now in flight; nothing when
    // maxInFlight are under way or every waiting write's point is busy.
    std::optional<PendingWrite> NextToSend();
    // The write of that serial is answered; its point may take the next.
    void Done(const PendingWrite& write);
    // Every waiting write, oldest first, and the queue empty (the server is gone). Those in
    // flight stay until their calls end.
    std::vector<PendingWrite> TakeWaiting();

    std::size_t Waiting() const { return waiting_.size(); }
    std::size_t InFlight() const { return busy_.size(); }

  private:
    std::size_t maxWaiting_;
    std::size_t maxInFlight_;
    uint64_t nextSerial_ = 1;
    std::deque<PendingWrite> waiting_;
    std::unordered_set<uint16_t> busy_;  // points with a write in flight
};

}  // namespace velkaro::mqtt
