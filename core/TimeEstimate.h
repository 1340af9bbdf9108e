// Transmission time estimates: how many milliseconds a block read is expected to take on the
// line (request frame, the device's work, answer frame).
#pragma once

#include <cstdint>

#include "core/PointRecord.h"

namespace velkaro {

inline constexpr int32_t kNoEstimate = -1;

// The estimate for reading the addresses first.Address to last.Address of one register kind,
// with the serial settings of the first point; kNoEstimate for an unknown kind, an empty
// range, a first address below 1 or a BaudRate that is not positive.
int32_t EstimateTime(int32_t RegisterKind, const PointRecord& first, const PointRecord& last);
// The same for the addresses first.Address to lastAddress.
int32_t EstimateSpan(int32_t RegisterKind, const PointRecord& first, int32_t lastAddress);

}  // namespace velkaro
