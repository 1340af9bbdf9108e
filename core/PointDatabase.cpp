#include "core/PointDatabase.h"

#include <array>

#include "base/Parallel.h"
#include "core/PollPlan.h"

namespace velkaro {

namespace {

constexpr int kSlaveMarks = 256;  // slave addresses 1 to 255; 0 marks nothing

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
    List().swap(list);
}

}  // namespace

namespace {

// Points copied by one thread; a large plant's copies are made in parts at once.
constexpr std::size_t kCopiesPerPart = 4096;

// The port's record: a PLC for each slave of its points (ascending), each with the copies of
// its points in file order and their ID lists, and its limit of registers a read when limits
// has one; index gets an entry for each copy. A point of slave 0 has no copy (it is filed
// nowhere) but still makes the port.
std::unique_ptr<PortRecord> MakePort(int32_t number,
                                     const std::vector<std::unique_ptr<PointRecord>*>& copies,
                                     const std::map<PortSlave, int32_t>& limits,
                                     std::vector<IDIndexEntry>& index) {
    auto record = std::make_unique<PortRecord>();
    record->PortNumber = number;
    std::array<bool, kSlaveMarks> marked{};
    for (const std::unique_ptr<PointRecord>* p : copies) {
        if (*p) {
            marked[(*p)->ModbusID] = true;
        }
    }
    std::array<PlcRecord*, kSlaveMarks> plcOf{};
    for (int slave = 1; slave < kSlaveMarks; ++slave) {
        if (marked[slave]) {
            auto plc = std::make_unique<PlcRecord>();
            plc->ModbusID = static_cast<uint8_t>(slave);
            if (const auto limit = limits.find(PortSlave{number, slave}); limit != limits.end()) {
                plc->MaxRegisters = limit->second;
            }
            plcOf[slave] = plc.get();
            record->PLCs.push_back(std::move(plc));
        }
    }
    index.reserve(copies.size());
    for (std::unique_ptr<PointRecord>* made : copies) {
        if (!*made) {
            continue;  // slave 0
        }
        std::unique_ptr<PointRecord> copy = std::move(*made);
        PlcRecord* plc = plcOf[copy->ModbusID];
        index.push_back(IDIndexEntry{copy->ID, copy.get()});
        if (std::vector<uint16_t>* ids = IDListOf(*plc, copy->RegisterType)) {
            ids->push_back(static_cast<uint16_t>(copy->ID));
        }
        plc->Points.push_back(std::move(copy));
    }
    return record;
}

// Sorts every PLC's points by address and appends the block reads to the port's PollPlan.
void PlanPort(PortRecord& port) {
    static constexpr std::array<int32_t, 4> kKindOrder{kCoils, kDiscreteInputs, kInputRegisters,
                                                       kHoldingRegisters};
    for (const auto& plc : port.PLCs) {
        SortPointsByAddress(plc->Points);
        for (const int32_t kind : kKindOrder) {
            PlanKind(kind, plc->Points, port.PollPlan, *plc);
        }
    }
}

}  // namespace

void PointDatabase::BuildTopology() {
    // The copies of the points that are filed (a usable port, a slave other than 0), made in
    // parts at once: making them is most of a large plant's topology.
    std::vector<std::unique_ptr<PointRecord>> copies(PointList.size());
    const std::size_t parts = PartsFor(PointList.size(), kCopiesPerPart);
    RunParts(parts, [&](std::size_t k) {
        for (std::size_t i = PointList.size() * k / parts; i < PointList.size() * (k + 1) / parts;
             ++i) {
            const PointRecord& p = *PointList[i];
            if (IsUsablePort(p.COMPort) && p.ModbusID != 0) {
                copies[i] = std::make_unique<PointRecord>(p);
            }
        }
    });
    // The copies of each port, in file order (none for a point of slave 0).
    std::array<std::vector<std::unique_ptr<PointRecord>*>, kMaxPortNumber + 1> pointsOfPort;
    for (std::size_t i = 0; i < PointList.size(); ++i) {
        if (IsUsablePort(PointList[i]->COMPort)) {
            pointsOfPort[PointList[i]->COMPort].push_back(&copies[i]);
        }
    }
    std::vector<int32_t> numbers;  // the ports that have points, ascending
    for (int32_t port = 1; port <= kMaxPortNumber; ++port) {
        if (!pointsOfPort[port].empty()) {
            numbers.push_back(port);
        }
    }
    // The ports are made at once, each with its own part of the ID index.
    std::vector<std::unique_ptr<PortRecord>> ports(numbers.size());
    std::vector<std::vector<IDIndexEntry>> indexes(numbers.size());
    ForEachInParts(numbers.size(), [&](std::size_t i) {
        ports[i] = MakePort(numbers[i], pointsOfPort[numbers[i]], RegisterLimits, indexes[i]);
    });
    for (std::size_t i = 0; i < ports.size(); ++i) {
        PortList.push_back(std::move(ports[i]));
        IDIndex.insert(IDIndex.end(), indexes[i].begin(), indexes[i].end());
    }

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

void PointDatabase::BuildPollPlan() {
    ForEachInParts(PortList.size(), [this](std::size_t i) { PlanPort(*PortList[i]); });
}

PointRecord* PointDatabase::FindPointByID(uint16_t id) const {
    return id < pointByID_.size() ? pointByID_[id] : nullptr;
}

uint16_t PointDatabase::FindIDByName(std::string_view name) const {
    return FindIDWhere([name](const std::string& TagName) { return TagName == name; });
}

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

void PointDatabase::Release() {
    Free(pointByID_);
    Free(PointList);
    Free(IDIndex);
    Free(PortList);  // each port frees its queue, its plan and its PLCs with their copies
}

}  // namespace velkaro
