/*
 * Works out how to divide a block read without sending anything or changing the block. ExtentsOf
 * lists the address ranges under the same indexes as PointIDs, so an index from CutIndex over the
 * whole list can serve PartRequest as the end of one part and the beginning of the next.
 */
#include "engine/BlockParts.h"

#include <algorithm>
#include <cstdlib>

#include "core/PointLayout.h"
#include "core/TimeEstimate.h"

namespace velkaro {

int64_t LastOf(std::span<const Extent> run) {
    // The run must not be empty.
    int64_t last = run.front().Last;
    for (const Extent& e : run) {
        last = std::max(last, e.Last);
    }
    return last;
}

Extent ExtentOf(const PointRecord& point) {
    // A value of several registers is one point: a part never cuts it.
    return {point.Address, LastAddressOf(point)};
}

std::vector<Extent> ExtentsOf(const PollRequest& block, const PointDatabase& database) {
    std::vector<Extent> extents;
    extents.reserve(block.PointIDs.size());
    for (const uint16_t id : block.PointIDs) {
        const PointRecord* point = database.FindPointByID(id);
        // An unknown ID still gets an entry, 0 to 0, which keeps the indexes in step with
        // PointIDs.
        extents.push_back(point != nullptr ? ExtentOf(*point) : Extent{});
    }
    return extents;
}

// Extents 10-11, 12-12 and 20-20 give a gap of 0 at index 1 and of 7 at index 2, so the result is
// 2.
std::size_t CutIndex(std::span<const Extent> run) {
    std::size_t best = 0;
    int64_t bestGap = -1;
    int64_t bestOffCentre = 0;
    if (run.empty()) {
        return 0;
    }
    const auto n = static_cast<int64_t>(run.size());
    int64_t last = run.front().Last;  // of the points before i
    for (std::size_t i = 1; i < run.size(); ++i) {
        if (run[i].First > last) {
            const int64_t gap = run[i].First - last - 1;
            // Twice the distance from the middle, which stays whole for odd counts: of three
            // points, indexes 1 and 2 both give 1, and the earlier is kept.
            const int64_t offCentre = std::llabs(2 * static_cast<int64_t>(i) - n);
            if (gap > bestGap || (gap == bestGap && offCentre < bestOffCentre)) {
                best = i;
                bestGap = gap;
                bestOffCentre = offCentre;
            }
        }
        // The maximum, since an earlier point may reach further: after 10-13 and 11-11 the last
        // address is still 13, and no cut is made before a point at 12.
        last = std::max(last, run[i].Last);
    }
    return best;
}

PollRequest PartRequest(const PollRequest& block, int64_t first, int64_t last, std::size_t begin,
                        std::size_t end, const PointDatabase& database) {
    if (first == block.StartAddress && last == int64_t{block.StartAddress} + block.Count - 1 &&
        begin == 0 && end == block.PointIDs.size()) {
        return block;
    }
    PollRequest part;
    part.RegisterKind = block.RegisterKind;
    part.ModbusID = block.ModbusID;
    part.LineSettings = block.LineSettings;
    part.StartAddress = static_cast<int32_t>(first);
    // Both ends count: 12 to 20 is 9 addresses.
    part.Count = static_cast<int32_t>(last - first + 1);
    part.PointIDs.assign(block.PointIDs.begin() + static_cast<std::ptrdiff_t>(begin),
                         block.PointIDs.begin() + static_cast<std::ptrdiff_t>(end));
    // Remains only when the block has no points or its first ID is unknown.
    part.TimeEstimate = block.TimeEstimate;
    // Estimated as the planner does a block of the same span, with its first point's line.
    if (const PointRecord* point =
            block.PointIDs.empty() ? nullptr : database.FindPointByID(block.PointIDs.front())) {
        PointRecord from = *point;
        PointRecord to = *point;
        from.Address = part.StartAddress;
        to.Address = static_cast<int32_t>(last);
        part.TimeEstimate = EstimateTime(part.RegisterKind, from, to);
    }
    return part;
}

}  // namespace velkaro
