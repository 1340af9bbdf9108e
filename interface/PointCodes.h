// The numbers that travel in the interfaces' answers: the register kinds and the point
// qualities. The server's records use them, and clients read them.
#pragma once

#include <cstdint>

namespace velkaro {

// Register kinds, as used in point records, poll requests and every dispatch by kind.
enum RegisterKindCode : int32_t {
    kCoils = 0,
    kDiscreteInputs = 1,
    kInputRegisters = 3,
    kHoldingRegisters = 4,
};

// Point qualities.
inline constexpr uint16_t kQualityGood = 0;
inline constexpr uint16_t kQualityReadMissed = 255;
inline constexpr uint16_t kQualityUnknownID = 256;  // only ever an answer to a client
inline constexpr uint16_t kQualityNotReadYet = 0x8100;
inline constexpr uint16_t kQualityWriteMissed = 0x8200;
// A request of the point was answered by an exception: the base, or-ed with the exception code
// (0x8302 for exception 02, 0x830B for 0x0B).
inline constexpr uint16_t kQualityException = 0x8300;
// The point's port has lost its line (the device went away) or could not open it; the value
// is the last good one until the point is read again.
inline constexpr uint16_t kQualityLineLost = 0x8400;
// The answer came, but its raw value is no value of the point's format: a float that is NaN
// or infinite, a BCD digit above 9. The value is the last good one; RealValue what came.
inline constexpr uint16_t kQualityNoValue = 0x8500;

}  // namespace velkaro
