/*
 * Holds writes from arrival to answer: Push queues them, NextToSend moves one into flight and
 * marks its point busy, and Done frees the point. Each write handed out needs its Done, or its
 * point stays blocked and takes up one of the maxInFlight places.
 */
#include "clients/velkaro-mqtt/WriteQueue.h"

#include <algorithm>

namespace velkaro::mqtt {

WriteQueue::WriteQueue(std::size_t maxWaiting, std::size_t maxInFlight)
    : maxWaiting_(maxWaiting), maxInFlight_(std::max<std::size_t>(maxInFlight, 1)) {}

bool WriteQueue::Push(uint16_t id, const WriteRequest& request, std::string replyTo,
                      std::optional<WrittenValue> expected) {
    if (waiting_.size() >= maxWaiting_) {
        return false;
    }
    waiting_.push_back(PendingWrite{nextSerial_++, id, request, std::move(replyTo), expected});
    return true;
}

std::optional<PendingWrite> WriteQueue::NextToSend() {
    if (busy_.size() >= maxInFlight_) {
        return std::nullopt;
    }
    const auto free = std::find_if(waiting_.begin(), waiting_.end(),
                                   [&](const PendingWrite& w) { return !busy_.contains(w.ID); });
    if (free == waiting_.end()) {
        return std::nullopt;
    }
    PendingWrite write = *free;
    waiting_.erase(free);
    busy_.insert(write.ID);
    return write;
}

void WriteQueue::Done(const PendingWrite& write) {
    // The ID is enough, as a point has at most one write in flight.
    busy_.erase(write.ID);
}

std::vector<PendingWrite> WriteQueue::TakeWaiting() {
    std::vector<PendingWrite> taken(waiting_.begin(), waiting_.end());
    waiting_.clear();
    return taken;
}

}  // namespace velkaro::mqtt
