/*
 * Queues one-shot reads, writes and raw requests for each port and reports their ends to the
 * handlers that came with them. A request waits in the port's OnDemandQueue, is handed out by
 * QueueEntry, moves to Ended once its Done is set, and is then told and freed. QueueBusy guards
 * both lists, and handlers are called only after it is released. Unsent writes can also be taken
 * out of one database and queued again in another, keeping their ticket and handlers.
 */
#include "core/OnDemandQueue.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "core/PointLayout.h"
#include "core/TimeEstimate.h"

namespace velkaro {

namespace {

// Tickets are unique in the process, across sessions, so that a caller that waits for one
// never mistakes a request of a later session for its own.
uint64_t NextTicket() {
    // Adding 1 makes the first ticket 1, so 0 stays free for the refusals, which carry it in place
    // of a ticket.
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

PortRecord* PortOf(PointDatabase& database, const PointRecord& point) {
    for (auto& port : database.PortList) {
        if (port->PortNumber == point.COMPort) {
            return port.get();
        }
    }
    return nullptr;
}

RequestResult ResultOf(const PollRequest& request, int32_t PortNumber) {
    // A raw request may name no point; its result then carries ID 0 instead of reading the front
    // of an empty list.
    return {request.Ticket,       request.PointIDs.empty() ? uint16_t{0} : request.PointIDs.front(),
            PortNumber,           request.IsWrite,
            request.WriteValue,   request.Outcome,
            request.ExceptionCode};
}

// A write queued or ended but not yet told.
bool HoldsWrite(const PortRecord& port) {
    // Ended counts as well, because a finished write stays there until its handlers are told.
    const auto isWrite = [](const auto& request) { return request->IsWrite != 0; };
    return std::ranges::any_of(port.OnDemandQueue, isWrite) ||
           std::ranges::any_of(port.Ended, isWrite);
}

void Tell(const PollRequest& request, int32_t PortNumber) {
    const RequestResult result = ResultOf(request, PortNumber);
    // One request can have several handlers, since later reads of the same point join it. Queue
    // stores a caller's handler even when it is empty, hence the test before the call.
    for (const ResultHandler& handler : request.OnResult) {
        if (handler) {
            handler(result);
        }
    }
}

void Tell(std::vector<std::unique_ptr<PollRequest>>& ended, int32_t PortNumber) {
    for (const auto& request : ended) {
        Tell(*request, PortNumber);
    }
}

// A one-shot request for the point, without its ticket and handlers.
std::unique_ptr<PollRequest> RequestFor(const PointRecord& point, int32_t kind, uint8_t isWrite,
                                        uint64_t value) {
    auto request = std::make_unique<PollRequest>();
    request->RegisterKind = kind;
    request->StartAddress = point.Address;
    request->Count = RegistersOf(point);
    request->ModbusID = point.ModbusID;
    request->LineSettings = point.LineSettings;
    request->IsWrite = isWrite;
    request->PointIDs = {static_cast<uint16_t>(point.ID)};
    request->WriteValue = value;
    request->Layout = point.Layout;
    request->WriteMultiple = point.WriteMultiple;
    request->TimeEstimate = EstimateSpan(kind, point, LastAddressOf(point));
    return request;
}

// A write with Sent set may already have reached the slave, so it is excluded here: sending it
// again could apply it twice.
bool Unsent(const PollRequest& request) {
    return request.IsWrite != 0 && request.Outcome == RequestOutcome::Pending && request.Sent == 0;
}

// The point that a write of another session addressed: same port, slave, kind and address; of
// several, the one of the write's own ID, else the first in file order.
const PointRecord* SamePlace(const PointDatabase& database, int32_t PortNumber,
                             const PollRequest& write) {
    const PointRecord* found = nullptr;
    for (const IDIndexEntry& entry : database.IDIndex) {
        const PointRecord& p = *entry.Point;
        if (p.COMPort != PortNumber || p.ModbusID != static_cast<uint8_t>(write.ModbusID) ||
            p.RegisterKind != write.RegisterKind || p.Address != write.StartAddress) {
            continue;
        }
        // With points 4 and 9 at the same place, a write carrying ID 9 gets point 9, while one
        // carrying ID 12 gets whichever of the two the index lists first.
        if (p.ID == write.PointIDs.front()) {
            return &p;
        }
        found = found != nullptr ? found : &p;
    }
    return found;
}

}  // namespace

Queued OnDemandQueues::QueueRead(uint16_t ID, ResultHandler onResult) {
    const PointRecord* point = database_.FindPointByID(ID);
    if (point == nullptr) {
        return {0, QueueRefusal::UnknownPoint};
    }
    return Queue(*point, point->RegisterKind, 0, 0, std::move(onResult));
}

Queued OnDemandQueues::QueueCoilWrite(uint16_t ID, uint16_t value, ResultHandler onResult,
                                      RawValueRule rawFor) {
    const PointRecord* point = database_.FindPointByID(ID);
    if (point == nullptr) {
        return {0, QueueRefusal::UnknownPoint};
    }
    if (point->RegisterKind != kCoils) {
        return {0, QueueRefusal::WrongKind};
    }
    return Queue(*point, kCoils, 1, value, std::move(onResult), std::move(rawFor));
}

Queued OnDemandQueues::QueueRegisterWrite(uint16_t ID, uint64_t value, ResultHandler onResult,
                                          RawValueRule rawFor) {
    const PointRecord* point = database_.FindPointByID(ID);
    if (point == nullptr) {
        return {0, QueueRefusal::UnknownPoint};
    }
    if (point->RegisterKind != kHoldingRegisters) {
        return {0, QueueRefusal::WrongKind};
    }
    return Queue(*point, kHoldingRegisters, 1, value, std::move(onResult), std::move(rawFor));
}

// The caller must hold QueueBusy_. On success onResult has been moved into the waiting request and
// queued carries that request's ticket, so both callers get the same result from one read.
bool OnDemandQueues::JoinQueuedRead(PortRecord& port, uint16_t ID, ResultHandler& onResult,
                                    Queued& queued) {
    for (const auto& request : port.OnDemandQueue) {
        // A read already taken by the port thread is not joined, as it may be on the line or
        // finished by now. The RawPdu test comes before PointIDs.front() because a raw request may
        // have no point IDs.
        if (request->IsWrite == 0 && request->Taken == 0 && request->RawPdu.empty() &&
            request->PointIDs.front() == ID) {
            request->OnResult.push_back(std::move(onResult));
            queued = {request->Ticket, QueueRefusal::None};
            return true;
        }
    }
    return false;
}

// The request is built before the lock is taken, which keeps the locked part short. When a read
// joins an earlier one, the new request and its ticket are simply discarded.
Queued OnDemandQueues::Queue(const PointRecord& point, int32_t kind, uint8_t isWrite,
                             uint64_t value, ResultHandler onResult, RawValueRule rawFor) {
    PortRecord* port = PortOf(database_, point);
    if (port == nullptr) {
        return {0, QueueRefusal::NoPort};
    }
    const auto ID = static_cast<uint16_t>(point.ID);
    auto request = RequestFor(point, kind, isWrite, value);
    request->Ticket = NextTicket();
    request->OnResult.push_back(std::move(onResult));
    request->RawValueFor = std::move(rawFor);
    // The ticket is copied now because the push below moves the request away.
    Queued queued{request->Ticket, QueueRefusal::None};
    {
        const std::lock_guard lock(QueueBusy_);
        // Joining comes before the limit test, so a read of a point that is already waiting is
        // accepted even when the queue is full. It adds no entry, so the port thread needs no
        // wake.
        if (isWrite == 0 && JoinQueuedRead(*port, ID, request->OnResult.front(), queued)) {
            return queued;
        }
        if (port->OnDemandQueue.size() >= kQueueLimit) {
            queued = {0, QueueRefusal::QueueFull};
        } else {
            port->OnDemandQueue.push_back(std::move(request));
        }
    }
    if (!queued) {
        // The flag keeps a client that goes on asking from filling the log: once it is set,
        // further refusals are returned without an entry.
        if (!fullLogged_ && log_) {
            fullLogged_ = true;
            const std::string device = "COM" + std::to_string(port->PortNumber);
            log_(" : On-demand queue of " + device + " is full (" + std::to_string(kQueueLimit) +
                     " requests); further requests are refused",
                 {LogPriority::Warning, device});
        }
        return queued;
    }
    // Waking comes after the push and outside the lock, so a woken thread finds the request and
    // does not block on QueueBusy_.
    if (wake_) {
        wake_();
    }
    return queued;
}

bool OnDemandQueues::QueueRaw(int32_t PortNumber, std::unique_ptr<PollRequest> request) {
    PortRecord* port = nullptr;
    for (auto& candidate : database_.PortList) {
        if (candidate->PortNumber == PortNumber) {
            port = candidate.get();
        }
    }
    // An empty RawPdu is refused because the rest of the queue code tells raw requests from point
    // requests by that field. When false is returned the request is freed without its handlers
    // being called.
    if (port == nullptr || request->RawPdu.empty()) {
        return false;
    }
    request->Ticket = NextTicket();
    {
        const std::lock_guard lock(QueueBusy_);
        if (port->OnDemandQueue.size() >= kQueueLimit) {
            return false;
        }
        port->OnDemandQueue.push_back(std::move(request));
    }
    if (wake_) {
        wake_();
    }
    return true;
}

bool OnDemandQueues::WritesQueued(int32_t PortNumber) const {
    const std::lock_guard lock(QueueBusy_);
    for (const auto& port : database_.PortList) {
        if (port->PortNumber == PortNumber) {
            return HoldsWrite(*port);
        }
    }
    return false;
}

bool OnDemandQueues::AnyWritesQueued() const {
    const std::lock_guard lock(QueueBusy_);
    return std::ranges::any_of(database_.PortList,
                               [](const auto& port) { return HoldsWrite(*port); });
}

// Ends whatever is still queued on every port and tells the handlers. The requests are freed here,
// so no thread may still be using a pointer it got from QueueEntry.
void OnDemandQueues::DropAll() {
    for (auto& port : database_.PortList) {
        TellEndedRequests(*port, QueueBusy_);  // those the port thread finished come first
        std::vector<std::unique_ptr<PollRequest>> ended;
        {
            const std::lock_guard lock(QueueBusy_);
            // The swap empties the queue under the lock, so that the handlers can run without it
            // and may themselves call into the queues.
            ended.swap(port->OnDemandQueue);
        }
        for (auto& request : ended) {
            // An outcome that was already reached is kept. A pending request becomes Unconfirmed
            // if it was sent, since its effect is unknown, and Dropped if it was not.
            if (request->Outcome == RequestOutcome::Pending) {
                request->Outcome =
                    request->Sent != 0 ? RequestOutcome::Unconfirmed : RequestOutcome::Dropped;
            }
        }
        Tell(ended, port->PortNumber);
    }
}

// Moves the unsent writes out, port by port and in queue order; reads and writes already sent stay
// behind for DropAll to end. It must therefore run before DropAll, which would otherwise end these
// writes as Dropped.
std::vector<CarriedWrite> OnDemandQueues::TakeUnsentWrites() {
    std::vector<CarriedWrite> carried;
    const std::lock_guard lock(QueueBusy_);
    for (auto& port : database_.PortList) {
        auto& queue = port->OnDemandQueue;
        // The stable partition keeps the order of both groups, so two writes to one register are
        // later sent in the order they were given.
        const auto firstUnsent = std::stable_partition(
            queue.begin(), queue.end(), [](const auto& request) { return !Unsent(*request); });
        for (auto it = firstUnsent; it != queue.end(); ++it) {
            const PointRecord* point = database_.FindPointByID((*it)->PointIDs.front());
            carried.push_back(
                {port->PortNumber, point != nullptr ? point->TagName : "", std::move(*it)});
        }
        queue.erase(firstUnsent, queue.end());
    }
    return carried;
}

// Looks the point up by its place on the line, since IDs are positions in the file and shift when
// an item is inserted or disabled. Pending means the write is queued and its handlers will hear
// later; with another outcome they have been told before the return.
RequestOutcome OnDemandQueues::QueueCarried(CarriedWrite write) {
    PollRequest& old = *write.request;
    const PointRecord* point = SamePlace(database_, write.PortNumber, old);
    PortRecord* port = point != nullptr ? PortOf(database_, *point) : nullptr;
    if (port == nullptr) {
        EndCarried(write, RequestOutcome::Dropped);
        return RequestOutcome::Dropped;
    }
    // The rule computes the raw value afresh for the point found, whose scaling may differ from
    // the earlier one. Without a rule the old raw value is used; a rule that returns nothing ends
    // the write as OutOfRange.
    const std::optional<uint64_t> raw = old.RawValueFor ? old.RawValueFor(*point) : old.WriteValue;
    if (!raw) {
        EndCarried(write, RequestOutcome::OutOfRange);
        return RequestOutcome::OutOfRange;
    }
    auto request = RequestFor(*point, old.RegisterKind, 1, *raw);
    // The old ticket is kept so that a caller waiting for it still recognises the result.
    request->Ticket = old.Ticket;
    request->OnResult = std::move(old.OnResult);
    request->RawValueFor = std::move(old.RawValueFor);
    bool queued = false;
    {
        const std::lock_guard lock(QueueBusy_);
        if (port->OnDemandQueue.size() < kQueueLimit) {
            port->OnDemandQueue.push_back(std::move(request));
            queued = true;
        }
    }
    if (!queued) {
        // The handlers were moved into the new request, so it must replace the old one before
        // EndCarried, or nobody would be told. The assignment frees the old request, and old must
        // not be used after it.
        write.request = std::move(request);
        EndCarried(write, RequestOutcome::Dropped);
        return RequestOutcome::Dropped;
    }
    if (wake_) {
        wake_();
    }
    return RequestOutcome::Pending;
}

void EndCarried(CarriedWrite& write, RequestOutcome outcome) {
    write.request->Outcome = outcome;
    Tell(*write.request, write.PortNumber);
}

// Returns whether requests were added to Ended, which then need TellEndedRequests. No handler runs
// here, so a port thread can call it and leave the telling to the main thread.
bool TakeDoneRequests(PortRecord& port, std::mutex& QueueBusy) {
    // A request passed through without handlers has told its end already (RawDone): it is
    // freed here, and the main thread is not woken for it.
    std::vector<std::unique_ptr<PollRequest>> told;
    bool ended = false;
    {
        const std::lock_guard lock(QueueBusy);
        auto& queue = port.OnDemandQueue;
        // Unfinished requests keep their order at the front, and finished ones reach Ended in the
        // order they were queued.
        const auto firstDone = std::stable_partition(
            queue.begin(), queue.end(), [](const auto& request) { return request->Done == 0; });
        for (auto it = firstDone; it != queue.end(); ++it) {
            const bool silent = !(*it)->RawPdu.empty() && (*it)->OnResult.empty();
            (silent ? told : port.Ended).push_back(std::move(*it));
            ended = ended || !silent;
        }
        queue.erase(firstDone, queue.end());
    }
    return ended;
}

void TellEndedRequests(PortRecord& port, std::mutex& QueueBusy) {
    std::vector<std::unique_ptr<PollRequest>> ended;
    {
        const std::lock_guard lock(QueueBusy);
        ended.swap(port.Ended);
    }
    // Outside the lock: a handler may queue the next request.
    Tell(ended, port.PortNumber);
}

// Taking comes first, so that requests just done are told in the same call.
void RemoveDoneRequests(PortRecord& port, std::mutex& QueueBusy) {
    TakeDoneRequests(port, QueueBusy);
    TellEndedRequests(port, QueueBusy);
}

std::size_t QueueLength(const PortRecord& port, std::mutex& QueueBusy) {
    const std::lock_guard lock(QueueBusy);
    return port.OnDemandQueue.size();
}

// Gives null when i is past the end, for instance after the queue has shrunk since QueueLength was
// asked. The pointer survives later pushes, because the vector moves only the owning pointers, and
// stays valid until the request is removed.
PollRequest* QueueEntry(PortRecord& port, std::size_t i, std::mutex& QueueBusy) {
    const std::lock_guard lock(QueueBusy);
    if (i >= port.OnDemandQueue.size()) {
        return nullptr;
    }
    PollRequest* request = port.OnDemandQueue[i].get();
    // Set under the same lock that JoinQueuedRead runs under, so no handler is added to the
    // request while the port thread works on it.
    request->Taken = 1;
    return request;
}

}  // namespace velkaro
