// One-shot reads and writes that clients queue for a point's port. The port thread serves its
// queue before every cyclic request, marks what it has finished Done, and has the finished
// requests removed on the main thread.
//
// One lock, QueueBusy, guards every queue. It is held only for the list operations themselves,
// never while anybody waits for anything else, so takers block for microseconds at most.
#pragma once

#include <cstdint>
#include <mutex>

#include "main/PointDatabase.h"

namespace velkaro {

class OnDemandQueues {
  public:
    OnDemandQueues(PointDatabase& database, std::mutex& QueueBusy)
        : database_(database), QueueBusy_(QueueBusy) {}

    // A one-shot read of the point, whether it is polled cyclically or not.
    void QueueRead(uint16_t ID);
    // A coil write (function 05; any nonzero value switches the coil on); coils only.
    void QueueCoilWrite(uint16_t ID, uint16_t value);
    // A holding register write (function 06); holding registers only.
    void QueueRegisterWrite(uint16_t ID, uint16_t value);

  private:
    void Queue(uint16_t ID, int32_t kind, uint8_t isWrite, uint16_t value);

    PointDatabase& database_;
    std::mutex& QueueBusy_;
};

// Removes and frees the Done requests of the port's queue, keeping the others in order.
void RemoveDoneRequests(PortRecord& port, std::mutex& QueueBusy);

// The port thread's view of its queue: how many requests it holds, and the i-th of them.
std::size_t QueueLength(const PortRecord& port, std::mutex& QueueBusy);
PollRequest* QueueEntry(PortRecord& port, std::size_t i, std::mutex& QueueBusy);

}  // namespace velkaro
