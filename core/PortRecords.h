// The port, PLC and poll request records that group the points of a session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/PointRecord.h"

namespace velkaro {

// A point's COMPort names port n of "COMn" for n from 1 to this.
inline constexpr int32_t kMaxPortNumber = 256;
// The slaves that a port polls: ModbusID 1 to this (its low 8 bits, 0 not).
inline constexpr int32_t kMaxSlaveNumber = 255;
// The most registers that one read request of the protocol takes.
inline constexpr int32_t kMaxReadRegisters = 125;

// How an on-demand request ended. Every queued request ends with exactly one of these: served
// (a read answered, a write confirmed by its echo), refused by the slave with an exception
// answer (at the second one), unanswered (at the second miss), or ended by the end of the
// session: dropped unsent, or sent and not yet confirmed. A write that a restart carries to the
// new session ends there; one that the new session's point cannot take ends out of range.
enum class RequestOutcome : uint8_t {
    Pending,  // still queued
    Confirmed,
    Refused,
    NoAnswer,
    Dropped,
    Unconfirmed,  // on the line when the session ended, its echo not yet in
    OutOfRange,   // carried to a session whose point gives the value no raw value
};

// What the main thread is told when an on-demand request has ended.
struct RequestResult {
    uint64_t Ticket = 0;  // the number the queueing gave it
    uint16_t ID = 0;      // the point
    int32_t PortNumber = 0;
    uint8_t IsWrite = 0;
    uint64_t WriteValue = 0;  // the raw value; of a bit field, the field's value
    RequestOutcome Outcome = RequestOutcome::Pending;
    uint8_t ExceptionCode = 0;  // of a refusal
};

// Run on the main thread, once, when the request has left its queue.
using ResultHandler = std::function<void(const RequestResult&)>;
// The raw value that a write gives a point, worked out from what the client asked for: a
// scaled value is converted for the point's own scaling. None when the point takes no such
// value. Main thread.
using RawValueRule = std::function<std::optional<uint64_t>(const PointRecord& point)>;

// One Modbus transaction's worth of work: a cyclic block read, or an on-demand read or write.
struct PollRequest {
    int32_t RegisterKind = 0;
    int32_t StartAddress = 0;
    int32_t Count = 0;
    uint32_t ModbusID = 0;  // frames carry its low 8 bits
    uint16_t LineSettings = 0;
    uint8_t IsWrite = 0;
    uint8_t Retried = 0;
    std::vector<uint16_t> PointIDs;
    int32_t TimeEstimate = 0;  // ms; the response timer runs five times as long
    uint8_t Done = 0;
    uint64_t WriteValue = 0;  // the raw value; of a bit field, the field's value
    // Of a write: how the value lies in the registers (a bit field is read, changed and written
    // back), and whether the device takes 15 and 16 only.
    ValueLayout Layout;
    uint8_t WriteMultiple = 0;
    // Of a bit-field write, once its register has been read: the register with the field
    // changed, before its byte order.
    uint16_t FieldRegister = 0;
    // On-demand requests only. Outcome and ExceptionCode are set by the port thread when it
    // marks the request Done; Taken (under QueueBusy) once the port thread has taken it up, so
    // that a read queued later is not merged into one already sent; Sent by the port thread
    // once any of the request has gone out on the line, read by the main thread only after
    // the thread has ended (a write sent once is never sent again by a later session); the
    // handlers and RawValueFor are the main thread's alone.
    uint64_t Ticket = 0;
    RequestOutcome Outcome = RequestOutcome::Pending;
    uint8_t ExceptionCode = 0;
    uint8_t Taken = 0;
    uint8_t Sent = 0;
    std::vector<ResultHandler> OnResult;
    // A write's raw value for another session's point; empty: WriteValue as it stands.
    RawValueRule RawValueFor;
    // A request passed through from a client as it came (a PDU: function code and data), sent
    // to ModbusID once, whatever its function; empty for every other request. The port thread
    // puts the slave's answer PDU (a normal answer or an exception) into RawAnswer, empty when
    // none came, and calls RawDone, from its own thread, as the request ends.
    std::vector<uint8_t> RawPdu;
    std::vector<uint8_t> RawAnswer;
    std::function<void(const PollRequest&)> RawDone;
};

struct PlcRecord {
    // The copies of this slave's points that polling updates; owned here, referred to by the ID
    // index, so they stay put when the list is sorted.
    std::vector<std::unique_ptr<PointRecord>> Points;
    uint8_t ModbusID = 0;
    // [ports] COMnSlavemMaxRegisters: the most registers that one read of the slave takes (1 to
    // kMaxReadRegisters); 0 when the slave has no limit of its own.
    int32_t MaxRegisters = 0;
    std::vector<uint16_t> AInputIDs;   // RegisterType "3"
    std::vector<uint16_t> AOutputIDs;  // RegisterType "4"
    std::vector<uint16_t> DInputIDs;   // RegisterType "1"
    std::vector<uint16_t> DOutputIDs;  // RegisterType "0"
};

struct PortRecord {
    std::vector<std::unique_ptr<PlcRecord>> PLCs;  // ascending ModbusID
    int32_t PortNumber = 0;                        // n of "COMn"
    std::vector<std::unique_ptr<PollRequest>> OnDemandQueue;
    // Requests that the port thread has taken out of the queue as Done and whose handlers the
    // main thread has not run yet; under QueueBusy like the queue.
    std::vector<std::unique_ptr<PollRequest>> Ended;
    std::vector<PollRequest> PollPlan;
};

}  // namespace velkaro
