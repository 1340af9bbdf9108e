// Turning answers into point values: the raw value, the scaled value, quality and time stamp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "main/PointDatabase.h"

namespace velkaro {

// 10 to the power Accuracy: 1 for 0 and below; Accuracy above 9 keeps 9 decimals, the most
// that a 32-bit factor holds.
int32_t PowerOfTen(int32_t Accuracy);

// raw * Mult - Delta, rounded to Accuracy decimals (ties to even), computed with a 64-bit
// mantissa. A value beyond the 64-bit integer range takes the nearest one that fits.
double ScaleValue(const PointRecord& point, uint32_t raw);

// What the point-updating steps share: where the points are, their lock, and the time.
struct PointUpdate {
    const PointDatabase& database;
    std::mutex& PointValueLock;
    double now;  // OLE date of the update
};

// Takes the value of every point of the read request out of a sound answer of the given
// length. Only points of the answering slave, of the request's kind and inside its range
// change; each point is updated as one step under the point value lock.
void DecodeResponse(const uint8_t* answer, std::size_t length, const PollRequest& request,
                    const PointUpdate& update);

// After a confirmed write: the written point shows the value written, good, stamped now.
void UpdateWrittenPoint(const PollRequest& request, const PointUpdate& update);

}  // namespace velkaro
