/*
 * Supports changing a bit field in two transactions: FieldReadOf derives a one-register read from
 * the write, WithField merges the new value into the word that came back, and TakeReadOutcome
 * carries a failed read's result over to the write.
 */
#include "engine/FieldWrite.h"

namespace velkaro {

PollRequest FieldReadOf(const PollRequest& write) {
    PollRequest read;
    read.RegisterKind = write.RegisterKind;
    read.StartAddress = write.StartAddress;
    read.Count = 1;
    read.ModbusID = write.ModbusID;
    read.LineSettings = write.LineSettings;
    read.PointIDs = write.PointIDs;
    read.TimeEstimate = write.TimeEstimate;
    read.Retried = write.Retried;
    return read;
}

uint16_t WithField(const uint8_t* wire, const PollRequest& write) {
    ValueLayout whole = write.Layout;
    whole.FieldWidth = 0;
    whole.FieldShift = 0;
    const auto word = static_cast<uint16_t>(RawFromWire(wire, whole));
    // With width 4 and shift 8 the mask is 0x0F00; writing 5 into 0x1234 gives 0x1534. Masking the
    // field too keeps a value wider than the field out of its neighbours.
    const auto mask =
        static_cast<uint16_t>(((1u << write.Layout.FieldWidth) - 1) << write.Layout.FieldShift);
    const auto field = static_cast<uint16_t>(write.WriteValue << write.Layout.FieldShift);
    return static_cast<uint16_t>((word & ~mask) | (field & mask));
}

void TakeReadOutcome(PollRequest& write, const PollRequest& read) {
    write.Retried = read.Retried;
    write.Done = read.Done;
    write.Outcome = read.Outcome;
    write.ExceptionCode = read.ExceptionCode;
}

}  // namespace velkaro
