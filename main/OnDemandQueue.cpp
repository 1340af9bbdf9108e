/*
 * Turns a point ID into a one-item request on the queue of the point's port, and gives locked
 * access to those queues. The public entries look the point up and, for writes, check its kind;
 * Queue then builds the request and appends it. An unknown ID or a write to a point of another
 * kind queues nothing, and the caller is not told.
 */
#include "main/OnDemandQueue.h"

#include <algorithm>

#include "main/TimeEstimate.h"

namespace velkaro {

void OnDemandQueues::QueueRead(uint16_t ID) {
    const PointRecord* point = database_.FindPointByID(ID);
    if (point != nullptr) {
        Queue(ID, point->RegisterKind, 0, 0);
    }
}

void OnDemandQueues::QueueCoilWrite(uint16_t ID, uint16_t value) {
    const PointRecord* point = database_.FindPointByID(ID);
    if (point != nullptr && point->RegisterKind == kCoils) {
        Queue(ID, kCoils, 1, value);
    }
}

void OnDemandQueues::QueueRegisterWrite(uint16_t ID, uint16_t value) {
    const PointRecord* point = database_.FindPointByID(ID);
    if (point != nullptr && point->RegisterKind == kHoldingRegisters) {
        Queue(ID, kHoldingRegisters, 1, value);
    }
}

void OnDemandQueues::Queue(uint16_t ID, int32_t kind, uint8_t isWrite, uint16_t value) {
    // Dereferenced unchecked, because each caller has already found this ID.
    const PointRecord& point = *database_.FindPointByID(ID);
    for (auto& port : database_.PortList) {
        if (port->PortNumber != point.COMPort) {
            continue;
        }
        auto request = std::make_unique<PollRequest>();
        request->RegisterKind = kind;
        request->StartAddress = point.Address;
        request->Count = 1;
        request->ModbusID = point.ModbusID;
        request->LineSettings = point.LineSettings;
        request->IsWrite = isWrite;
        request->PointIDs = {ID};
        request->WriteValue = value;
        // With a single item the point is both the first and the last of the block.
        request->TimeEstimate = EstimateTime(kind, point, point);
        const std::lock_guard lock(QueueBusy_);
        port->OnDemandQueue.push_back(std::move(request));
    }
}

void RemoveDoneRequests(PortRecord& port, std::mutex& QueueBusy) {
    const std::lock_guard lock(QueueBusy);
    std::erase_if(port.OnDemandQueue, [](const auto& request) { return request->Done != 0; });
}

std::size_t QueueLength(const PortRecord& port, std::mutex& QueueBusy) {
    const std::lock_guard lock(QueueBusy);
    return port.OnDemandQueue.size();
}

// The lock covers only the lookup. The entry lives on the heap, so the pointer survives later
// additions to the queue, but not the removal of its request. An index past the end gives null.
PollRequest* QueueEntry(PortRecord& port, std::size_t i, std::mutex& QueueBusy) {
    const std::lock_guard lock(QueueBusy);
    return i < port.OnDemandQueue.size() ? port.OnDemandQueue[i].get() : nullptr;
}

}  // namespace velkaro
