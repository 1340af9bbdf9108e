// The poll plan: the cyclic block reads of a port. Neighbouring points of one PLC with the
// same register kind and line settings share a block read as long as reading the gap between
// them is estimated to cost no more than a transaction of its own, and the block stays within
// the size limit of its kind.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/PortRecords.h"

namespace velkaro {

// The most coils or registers one block read may take; below the protocol's own limits (2000
// bits, 125 registers), so that an answer carries at most 245 data bytes.
inline constexpr int32_t kMaxBitBlock = 1960;
inline constexpr int32_t kMaxRegisterBlock = 120;
int32_t BlockLimit(int32_t kind);
// The same for a block of the PLC: of registers, the slave's own limit when it has one. A
// value wider than the limit is still read, in a block of its own.
int32_t BlockLimitOf(int32_t kind, const PlcRecord& plc);

// Sorts by Address in place, leaving the order of a selection sort that brings of several
// equal addresses the last one forward (see SelectionOrder.h).
void SortPointsByAddress(std::vector<std::unique_ptr<PointRecord>>& points);

// Appends the blocks of one register kind of one PLC to plan and marks their points Planned.
// Only points with RequestToRead exactly "R" are polled. The blocks come in one group per
// line settings word, groups in the order of their first point, blocks in address order.
void PlanKind(int32_t kind, std::vector<std::unique_ptr<PointRecord>>& points,
              std::vector<PollRequest>& plan, const PlcRecord& plc);
// PlanKind of coils, discrete inputs, input registers and holding registers, in this order.
void PlanKinds(std::vector<std::unique_ptr<PointRecord>>& points, std::vector<PollRequest>& plan,
               const PlcRecord& plc);

}  // namespace velkaro
