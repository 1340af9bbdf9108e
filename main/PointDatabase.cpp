/*
 * Files the loaded points by port and slave, indexes them by ID and builds the poll plan of each
 * port. BuildTopology copies points from PointList into that tree; lookups by ID then reach the
 * copies, while lookups by name search PointList. BuildPollPlan works on the tree and so has to
 * run after BuildTopology. Release empties the lists again.
 */
#include "main/PointDatabase.h"

#include <array>

#include "main/PollPlan.h"

namespace velkaro {

namespace {

constexpr int kSlaveMarks = 256;  // slave addresses 1 to 255; 0 marks nothing

// Keeps the port number a valid index into pointsOfPort, whose slot 0 stays unused. A point
// outside the range, such as one with COMPort 0, remains in PointList but gets no copy and no
// entry in the ID index.
bool IsUsablePort(int32_t port) {
    return port >= 1 && port <= kMaxPortNumber;
}

// The ID list of the PLC in which a point of this RegisterType is listed, or none.
std::vector<uint16_t>* IDListOf(PlcRecord& plc, const std::string& registerType) {
    if (registerType == "0") {
        return &plc.DOutputIDs;
    }
    if (registerType == "1") {
        return &plc.DInputIDs;
    }
    if (registerType == "3") {
        return &plc.AInputIDs;
    }
    if (registerType == "4") {
        return &plc.AOutputIDs;
    }
    return nullptr;
}

// Empties the list and gives its memory back.
template <class List>
void Free(List& list) {
    // Swapping with a temporary hands the old storage to it, whereas clear() may keep the
    // capacity.
    List().swap(list);
}

}  // namespace

void PointDatabase::BuildTopology() {
    // The points of each port, in file order.
    std::array<std::vector<const PointRecord*>, kMaxPortNumber + 1> pointsOfPort;
    for (const auto& p : PointList) {
        if (IsUsablePort(p->COMPort)) {
            pointsOfPort[p->COMPort].push_back(p.get());
        }
    }
    for (int32_t port = 1; port <= kMaxPortNumber; ++port) {
        const std::vector<const PointRecord*>& points = pointsOfPort[port];
        if (points.empty()) {
            continue;
        }
        auto record = std::make_unique<PortRecord>();
        record->PortNumber = port;
        // Marking first creates one PLC per slave in ascending order, whatever the file order:
        // points of slaves 7, 2, 7 give the PLCs 2 and 7.
        std::array<bool, kSlaveMarks> marked{};
        for (const PointRecord* p : points) {
            if (p->ModbusID != 0) {
                marked[p->ModbusID] = true;
            }
        }
        std::array<PlcRecord*, kSlaveMarks> plcOf{};
        for (int slave = 1; slave < kSlaveMarks; ++slave) {
            if (marked[slave]) {
                auto plc = std::make_unique<PlcRecord>();
                plc->ModbusID = static_cast<uint8_t>(slave);
                plcOf[slave] = plc.get();
                record->PLCs.push_back(std::move(plc));
            }
        }
        for (const PointRecord* p : points) {
            PlcRecord* plc = plcOf[p->ModbusID];
            if (plc == nullptr) {
                continue;  // slave 0: filed nowhere
            }
            auto copy = std::make_unique<PointRecord>(*p);
            // Taken before the move below, which leaves copy empty. The record itself stays where
            // it is on the heap, so the pointer remains valid.
            IDIndex.push_back(IDIndexEntry{copy->ID, copy.get()});
            if (std::vector<uint16_t>* ids = IDListOf(*plc, copy->RegisterType)) {
                ids->push_back(static_cast<uint16_t>(copy->ID));
            }
            plc->Points.push_back(std::move(copy));
        }
        PortList.push_back(std::move(record));
    }

    // A table indexed directly by ID, with null where no point was filed: the IDs 1 and 4 give
    // five slots, of which 0, 2 and 3 are null.
    pointByID_.clear();
    for (const IDIndexEntry& entry : IDIndex) {
        if (entry.ID > 0xFFFF) {
            continue;  // no 16-bit ID reaches it
        }
        if (entry.ID >= pointByID_.size()) {
            pointByID_.resize(entry.ID + 1, nullptr);
        }
        pointByID_[entry.ID] = entry.Point;
    }
    for (PointRecord* point : pointByID_) {
        if (point != nullptr) {
            Changes.Mark(*point);  // by ascending ID
        }
    }
}

// Goes through the slaves in ascending order and appends the requests of each kind, in the order
// of kKindOrder, to the one plan of the port. The points are sorted by address before PlanKind
// sees them.
void PointDatabase::BuildPollPlan() {
    static constexpr std::array<int32_t, 4> kKindOrder{kCoils, kDiscreteInputs, kInputRegisters,
                                                       kHoldingRegisters};
    for (const auto& port : PortList) {
        for (const auto& plc : port->PLCs) {
            SortPointsByAddress(plc->Points);
            for (const int32_t kind : kKindOrder) {
                PlanKind(kind, plc->Points, port->PollPlan, *plc);
            }
        }
    }
}

PointRecord* PointDatabase::FindPointByID(uint16_t id) const {
    return id < pointByID_.size() ? pointByID_[id] : nullptr;
}

uint16_t PointDatabase::FindIDByName(std::string_view name) const {
    return FindIDWhere([name](const std::string& TagName) { return TagName == name; });
}

// The search does not stop at the first match, so among several matching names the last in file
// order wins. 0 means no match, which is unambiguous because loaded IDs start at 1.
uint16_t PointDatabase::FindIDWhere(
    const std::function<bool(const std::string& TagName)>& matches) const {
    uint16_t found = 0;
    for (const auto& p : PointList) {
        if (matches(p->TagName)) {
            found = static_cast<uint16_t>(p->ID);
        }
    }
    return found;
}

// The ID table and IDIndex hold bare pointers to records that PortList owns, so both are emptied
// before it. Afterwards FindPointByID returns null for every ID.
void PointDatabase::Release() {
    Free(pointByID_);
    Free(PointList);
    Free(IDIndex);
    Free(PortList);  // each port frees its queue, its plan and its PLCs with their copies
}

}  // namespace velkaro
