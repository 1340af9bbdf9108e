// The parts of a block read that its slave refuses (exception 02 or 03): where a run of the
// block's points is cut in two, and the read of a part. A refusal of a block says that some
// address in it is one the slave lacks, not which: the cut is at the widest stretch of
// addresses that no point needs, where an unneeded register that the planner merged in most
// likely lies, and halves a run without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/PointDatabase.h"

namespace velkaro {

// The addresses that one point of a block takes, from First to Last.
struct Extent {
    int64_t First = 0;
    int64_t Last = 0;
};

// A point takes the one register or bit at its address.
Extent ExtentOf(const PointRecord& point);

// The extents of the block's points, in the order of its PointIDs (ascending addresses).
std::vector<Extent> ExtentsOf(const PollRequest& block, const PointDatabase& database);

// Where a run of points (extents in address order) is cut: the index of the first point of the
// second part. At the widest gap between neighbours (addresses that no point of the run takes;
// of equally wide ones, the one nearest the middle), and without any gap in the middle, never
// between points that share an address. 0 when the run cannot be cut: all its points take the
// same addresses.
std::size_t CutIndex(std::span<const Extent> run);

// The last address that a run of points takes.
int64_t LastOf(std::span<const Extent> run);

// The read of the addresses from first to last, with the block's points [begin, end) (none
// for a stretch of addresses that no point takes): the block itself when that is all of it.
PollRequest PartRequest(const PollRequest& block, int64_t first, int64_t last, std::size_t begin,
                        std::size_t end, const PointDatabase& database);

}  // namespace velkaro
