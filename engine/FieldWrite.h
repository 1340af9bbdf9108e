// A write of a bit field changes part of a register that the device keeps whole: the register
// is read first, in the same on-demand job, and written back with the field changed and its
// other bits as read. Another master may write the register between the two transactions:
// Modbus offers no lock, so its change of the other bits would be lost.
#pragma once

#include <cstdint>

#include "core/PortRecords.h"

namespace velkaro {

inline bool IsFieldWrite(const PollRequest& request) {
    return request.IsWrite != 0 && request.Layout.FieldWidth != 0;
}

// The read of the register that the write changes; a second failure of it ends the write as
// a second failure of the write would.
PollRequest FieldReadOf(const PollRequest& write);

// The register as it came (wire: its two bytes), with the write's field set to its value:
// FieldRegister of the write.
uint16_t WithField(const uint8_t* wire, const PollRequest& write);

// A failed read ends, or is to be retried, as the write it serves.
void TakeReadOutcome(PollRequest& write, const PollRequest& read);

}  // namespace velkaro
