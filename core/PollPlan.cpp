#include "core/PollPlan.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>

#include "core/PointLayout.h"
#include "core/SelectionOrder.h"
#include "core/TimeEstimate.h"

namespace velkaro {

namespace {

// The kinds in the order of their blocks in a PLC's part of the plan.
constexpr std::array<int32_t, 4> kKindOrder{kCoils, kDiscreteInputs, kInputRegisters,
                                            kHoldingRegisters};

bool IsEligible(const PointRecord& p) {
    return p.Planned == 0 && p.RequestToRead == "R";
}

// Points of one kind grouped by line settings word: groups in the order of their first point,
// points in list order. Each group is what one pass over the list plans.
class PassGroups {
  public:
    void Add(PointRecord* p) {
        // The next point is usually of the last one's word.
        if (groups_.empty() || groups_[last_].front()->LineSettings != p->LineSettings) {
            // try_emplace makes no node for a word already known (emplace makes one each time).
            const auto [it, added] = groupOfWord_.try_emplace(p->LineSettings, groups_.size());
            if (added) {
                groups_.emplace_back();
            }
            last_ = it->second;
        }
        groups_[last_].push_back(p);
    }
    const std::vector<std::vector<PointRecord*>>& Groups() const { return groups_; }

  private:
    std::vector<std::vector<PointRecord*>> groups_;
    std::unordered_map<uint16_t, std::size_t> groupOfWord_;
    std::size_t last_ = 0;
};

// EstimateSpan of blocks, each form worked out once: an estimate depends only on the kind, on
// how far the last address lies from the first, and on the first point's line fields (the
// sign of its address, its rate, data bits, stop bits and parity). A large plan has thousands
// of blocks but few forms, and asks for the same line's estimates one after the other.
class BlockEstimates {
  public:
    int32_t Of(int32_t kind, const PointRecord& first, int32_t lastAddress) {
        const int64_t span = int64_t{lastAddress} - first.Address;
        const Line line{kind,           first.Address < 1, first.BaudRate,
                        first.DataBits, first.StopBits,    first.Parity};
        if (span < 0 || span >= kSpansInOrder) {
            const auto [known, added] = far_.try_emplace({line, span}, 0);
            if (added) {
                known->second = EstimateSpan(kind, first, lastAddress);
            }
            return known->second;
        }
        int32_t& known = SpansOf(line)[static_cast<std::size_t>(span)];
        if (known == kUnknown) {
            known = EstimateSpan(kind, first, lastAddress);
        }
        return known;
    }

  private:
    // The spans of the longest block (of bits) are kept in order; others are looked up.
    static constexpr int64_t kSpansInOrder = kMaxBitBlock;
    static constexpr int32_t kUnknown = std::numeric_limits<int32_t>::min();

    struct Line {
        int32_t kind;
        bool belowOne;
        int32_t baud, dataBits, stopBits, parity;
        bool operator==(const Line&) const = default;
        auto operator<=>(const Line&) const = default;
    };

    std::vector<int32_t>& SpansOf(const Line& line) {
        if (last_ < lines_.size() && lines_[last_].first == line) {
            return lines_[last_].second;
        }
        const auto found = std::find_if(lines_.begin(), lines_.end(),
                                        [&](const auto& known) { return known.first == line; });
        last_ = static_cast<std::size_t>(found - lines_.begin());
        if (found == lines_.end()) {
            lines_.emplace_back(line, std::vector<int32_t>(kSpansInOrder, kUnknown));
        }
        return lines_[last_].second;
    }

    std::vector<std::pair<Line, std::vector<int32_t>>> lines_;  // few: a plant's line settings
    std::size_t last_ = 0;
    std::map<std::pair<Line, int64_t>, int32_t> far_;
};

// Merging P into the block from F to L is worth it when reading the extended block (e) costs
// no more than the block so far (f) and P alone (g), all priced with the holding register
// formula whatever the kind; invalid estimates (1 or less) never merge. end: the last address
// of the extended block, so that a value of several registers stays whole in one block.
bool WorthMerging(int32_t e, int32_t f, int32_t g, const PointRecord& F, int32_t end,
                  int32_t limit) {
    return int64_t{e} <= int64_t{f} + g && e > 1 && f > 1 && g > 1 &&
           int64_t{end} - F.Address < limit;
}

}  // namespace

int32_t BlockLimit(int32_t kind) {
    return (kind == kCoils || kind == kDiscreteInputs) ? kMaxBitBlock : kMaxRegisterBlock;
}

int32_t BlockLimitOf(int32_t kind, const PlcRecord& plc) {
    const bool registers = kind == kInputRegisters || kind == kHoldingRegisters;
    return registers && plc.MaxRegisters > 0 ? plc.MaxRegisters : BlockLimit(kind);
}

void SortPointsByAddress(std::vector<std::unique_ptr<PointRecord>>& points) {
    std::vector<int32_t> addresses;
    addresses.reserve(points.size());
    for (const auto& p : points) {
        addresses.push_back(p->Address);
    }
    const std::vector<std::size_t> order = SelectionSortOrder(addresses);
    std::vector<std::unique_ptr<PointRecord>> sorted;
    sorted.reserve(points.size());
    for (const std::size_t from : order) {
        sorted.push_back(std::move(points[from]));
    }
    points = std::move(sorted);
}

namespace {

// Appends the blocks of the groups of one kind to plan.
void PlanGroups(int32_t kind, const PassGroups& groups, BlockEstimates& estimates,
                std::vector<PollRequest>& plan, const PlcRecord& plc) {
    const int32_t limit = BlockLimitOf(kind, plc);
    for (const std::vector<PointRecord*>& group : groups.Groups()) {
        const PointRecord* first = nullptr;
        int32_t f = 0;         // EstimateSpan(4, first, blockEnd) of the open block
        int32_t blockEnd = 0;  // the last address of the open block
        for (PointRecord* P : group) {
            P->Planned = 1;
            const int32_t pointEnd = LastAddressOf(*P);
            const int32_t g = estimates.Of(kHoldingRegisters, *P, pointEnd);
            if (first != nullptr) {
                const int32_t end = std::max(blockEnd, pointEnd);
                const int32_t e = estimates.Of(kHoldingRegisters, *first, end);
                if (WorthMerging(e, f, g, *first, end, limit)) {
                    PollRequest& block = plan.back();
                    block.Count = end - first->Address + 1;
                    block.TimeEstimate =
                        kind == kHoldingRegisters ? e : estimates.Of(kind, *first, end);
                    block.PointIDs.push_back(static_cast<uint16_t>(P->ID));
                    f = e;  // the block ends at P's value now, or beyond it
                    blockEnd = end;
                    continue;
                }
            }
            PollRequest block;
            block.RegisterKind = kind;
            block.StartAddress = P->Address;
            block.Count = pointEnd - P->Address + 1;
            block.ModbusID = plc.ModbusID;
            block.LineSettings = P->LineSettings;
            block.PointIDs.push_back(static_cast<uint16_t>(P->ID));
            block.TimeEstimate = kind == kHoldingRegisters ? g : estimates.Of(kind, *P, pointEnd);
            plan.push_back(std::move(block));
            first = P;
            f = g;
            blockEnd = pointEnd;
        }
    }
}

}  // namespace

void PlanKind(int32_t kind, std::vector<std::unique_ptr<PointRecord>>& points,
              std::vector<PollRequest>& plan, const PlcRecord& plc) {
    PassGroups groups;
    for (const auto& p : points) {
        if (p->RegisterKind == kind && IsEligible(*p)) {
            groups.Add(p.get());
        }
    }
    BlockEstimates estimates;
    PlanGroups(kind, groups, estimates, plan, plc);
}

void PlanKinds(std::vector<std::unique_ptr<PointRecord>>& points, std::vector<PollRequest>& plan,
               const PlcRecord& plc) {
    // One look at each point sorts it into the groups of its kind.
    std::array<PassGroups, kKindOrder.size()> groups;
    for (const auto& p : points) {
        const auto kind = std::find(kKindOrder.begin(), kKindOrder.end(), p->RegisterKind);
        if (kind != kKindOrder.end() && IsEligible(*p)) {
            groups[static_cast<std::size_t>(kind - kKindOrder.begin())].Add(p.get());
        }
    }
    BlockEstimates estimates;
    for (std::size_t k = 0; k < kKindOrder.size(); ++k) {
        PlanGroups(kKindOrder[k], groups[k], estimates, plan, plc);
    }
}

}  // namespace velkaro
