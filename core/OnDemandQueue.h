// One-shot reads and writes that clients queue for a point's port. The port thread serves its
// queue before every cyclic request, marks what it has finished Done, and has the finished
// requests removed on the main thread, which then tells each request's handlers how it ended.
//
// One lock, QueueBusy, guards every queue. It is held only for the list operations themselves,
// never while anybody waits for anything else, so takers block for microseconds at most.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/LogEntry.h"
#include "core/PointDatabase.h"

namespace velkaro {

// Why a queueing method queued nothing.
enum class QueueRefusal : uint8_t {
    None,
    UnknownPoint,
    WrongKind,  // a coil write for no coil, a register write for no holding register
    NoPort,     // the point's COMPort has no port record
    QueueFull,
};

// A write that its session ended before any of it went out, on its way to the next session.
struct CarriedWrite {
    int32_t PortNumber = 0;
    std::string TagName;  // of the point as the session that took the write had it
    std::unique_ptr<PollRequest> request;
};

struct Queued {
    uint64_t Ticket = 0;  // of the request queued, or of the queued read that will serve it
    QueueRefusal Refusal = QueueRefusal::None;
    explicit operator bool() const { return Refusal == QueueRefusal::None; }
};

class OnDemandQueues {
  public:
    // A port's queue holds at most this many requests; more are refused.
    static constexpr std::size_t kQueueLimit = 1024;

    // log writes one entry of the event log (main thread); wake tells the port threads that a
    // request is queued (a port without cyclic requests waits for it).
    OnDemandQueues(PointDatabase& database, std::mutex& QueueBusy, LogWriter log = {},
                   std::function<void()> wake = {})
        : database_(database),
          QueueBusy_(QueueBusy),
          log_(std::move(log)),
          wake_(std::move(wake)) {}

    // Each queueing method runs onResult on the main thread once the request has ended (not
    // when nothing was queued).
    //
    // A one-shot read of the point, whether it is polled cyclically or not. A read of the
    // point that is queued and not yet sent serves this one too.
    Queued QueueRead(uint16_t ID, ResultHandler onResult = {});
    // A coil write (function 05; any nonzero value switches the coil on); coils only. rawFor
    // gives the raw value for another session's point, should a restart carry the write there.
    Queued QueueCoilWrite(uint16_t ID, uint16_t value, ResultHandler onResult = {},
                          RawValueRule rawFor = {});
    // A holding register write of the point's raw value, in one request: function 06 for one
    // register, 16 for a wide value or a point that writes by 16 only; of a bit field, the
    // field's value, which the port thread puts into the register it reads first. Holding
    // registers only.
    Queued QueueRegisterWrite(uint16_t ID, uint64_t value, ResultHandler onResult = {},
                              RawValueRule rawFor = {});

    // A request passed through as it came (PollRequest::RawPdu), from any thread: its end is
    // told by its RawDone on the port thread, and by nothing else. False when the port has no
    // record or its queue is full (then nothing is queued).
    bool QueueRaw(int32_t PortNumber, std::unique_ptr<PollRequest> request);

    // Whether a write is still queued on the port (its outcome not yet told).
    bool WritesQueued(int32_t PortNumber) const;
    bool AnyWritesQueued() const;
    // After the port threads have ended: empties every queue; requests that were not finished
    // end as dropped (a write that went out on the line as unconfirmed), and every handler is
    // told.
    void DropAll();

    // After the port threads have ended, before DropAll: takes out the writes that no port has
    // finished or sent any of, in their order, for a restart to carry to the next session.
    std::vector<CarriedWrite> TakeUnsentWrites();
    // Queues a write that the session before took, on this session's point of the same port,
    // slave, kind and address (of several, the one of the same ID, else the first in file
    // order), its raw value worked out anew for that point; its ticket and handlers stay. Pending
    // when it was queued; else the write has ended and its handlers were told: Dropped (no such
    // point, or a full queue) or OutOfRange (the point takes no such value).
    RequestOutcome QueueCarried(CarriedWrite write);

  private:
    Queued Queue(const PointRecord& point, int32_t kind, uint8_t isWrite, uint64_t value,
                 ResultHandler onResult, RawValueRule rawFor = {});
    // Merges a read into one queued for the point and not yet taken up; false when none is.
    static bool JoinQueuedRead(PortRecord& port, uint16_t ID, ResultHandler& onResult,
                               Queued& queued);

    PointDatabase& database_;
    std::mutex& QueueBusy_;
    LogWriter log_;
    std::function<void()> wake_;
    bool fullLogged_ = false;  // the first refusal of a full queue is logged, once a session
};

// Ends a write that is not queued (carried, and not taken by the next session) with the outcome,
// and tells its handlers. Main thread.
void EndCarried(CarriedWrite& write, RequestOutcome outcome);

// Moves the Done requests of the port's queue to its Ended list, keeping the others in order;
// false when there were none. Requests passed through without handlers are freed instead.
// The port thread's clean-up: the request it serves is its own.
bool TakeDoneRequests(PortRecord& port, std::mutex& QueueBusy);
// Runs the handlers of the port's Ended requests and frees them. Main thread.
void TellEndedRequests(PortRecord& port, std::mutex& QueueBusy);
// Both at once. Main thread.
void RemoveDoneRequests(PortRecord& port, std::mutex& QueueBusy);

// The port thread's view of its queue: how many requests it holds, and the i-th of them, which
// is marked as taken up.
std::size_t QueueLength(const PortRecord& port, std::mutex& QueueBusy);
PollRequest* QueueEntry(PortRecord& port, std::size_t i, std::mutex& QueueBusy);

}  // namespace velkaro
