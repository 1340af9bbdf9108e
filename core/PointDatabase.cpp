#include "core/PointDatabase.h"

#include <algorithm>
#include <array>

#include "base/Parallel.h"
#include "core/PollPlan.h"

namespace velkaro {

namespace {

constexpr int kSlaveMarks = 256;  // slave addresses 1 to 255; 0 marks nothing

bool IsUsablePort(int32_t port) {
    return port >= 1 && port <= kMaxPortNumber;
}

// The ID list of a PLC in which a point of a RegisterType is listed.
using IDList = std::vector<uint16_t> PlcRecord::*;

// The list of a point of this RegisterType, or none.
IDList IDListOf(const std::string& registerType) {
    if (registerType == "0") {
        return &PlcRecord::DOutputIDs;
    }
    if (registerType == "1") {
        return &PlcRecord::DInputIDs;
    }
    if (registerType == "3") {
        return &PlcRecord::AInputIDs;
    }
    if (registerType == "4") {
        return &PlcRecord::AOutputIDs;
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

// A point's copy, with what the making of its port needs of it: noted where the copy is made,
// since in a large plant a look at each copy afterwards is a miss of the caches.
struct FiledCopy {
    std::unique_ptr<PointRecord> copy;  // nullptr: slave 0, or no port
    int32_t port = 0;                   // 0: no usable port
    uint32_t ID = 0;
    uint8_t slave = 0;
    IDList list = nullptr;
};

// The port's record: a PLC for each slave of its points (ascending), each with the copies of
// its points in file order and their ID lists, and its limit of registers a read when limits
// has one; index gets an entry for each copy. A point of slave 0 has no copy (it is filed
// nowhere) but still makes the port.
std::unique_ptr<PortRecord> MakePort(int32_t number, const std::vector<FiledCopy*>& copies,
                                     const std::map<PortSlave, int32_t>& limits,
                                     std::vector<IDIndexEntry>& index) {
    auto record = std::make_unique<PortRecord>();
    record->PortNumber = number;
    std::array<std::size_t, kSlaveMarks> pointsOf{};
    for (const FiledCopy* p : copies) {
        if (p->copy) {
            ++pointsOf[p->slave];
        }
    }
    std::array<PlcRecord*, kSlaveMarks> plcOf{};
    for (int slave = 1; slave < kSlaveMarks; ++slave) {
        if (pointsOf[slave] > 0) {
            auto plc = std::make_unique<PlcRecord>();
            plc->ModbusID = static_cast<uint8_t>(slave);
            plc->Points.reserve(pointsOf[slave]);
            if (const auto limit = limits.find(PortSlave{number, slave}); limit != limits.end()) {
                plc->MaxRegisters = limit->second;
            }
            plcOf[slave] = plc.get();
            record->PLCs.push_back(std::move(plc));
        }
    }
    index.reserve(copies.size());
    for (FiledCopy* made : copies) {
        if (!made->copy) {
            continue;  // slave 0
        }
        PlcRecord* plc = plcOf[made->slave];
        index.push_back(IDIndexEntry{made->ID, made->copy.get()});
        if (made->list != nullptr) {
            (plc->*made->list).push_back(static_cast<uint16_t>(made->ID));
        }
        plc->Points.push_back(std::move(made->copy));
    }
    return record;
}

// Sorts every PLC's points by address and appends the block reads to the port's PollPlan.
void PlanPort(PortRecord& port) {
    for (const auto& plc : port.PLCs) {
        SortPointsByAddress(plc->Points);
        PlanKinds(plc->Points, port.PollPlan, *plc);
    }
}

}  // namespace

void PointDatabase::BuildTopology() {
    // The copies of the points that are filed (a usable port, a slave other than 0), made in
    // parts at once: making them is most of a large plant's topology.
    std::vector<FiledCopy> copies(PointList.size());
    const std::size_t parts = PartsFor(PointList.size(), kCopiesPerPart);
    RunParts(parts, [&](std::size_t k) {
        const auto [begin, end] = PartOf(PointList.size(), parts, k);
        for (std::size_t i = begin; i < end; ++i) {
            const PointRecord& p = *PointList[i];
            if (!IsUsablePort(p.COMPort)) {
                continue;
            }
            copies[i].port = p.COMPort;
            if (p.ModbusID != 0) {
                copies[i] = {std::make_unique<PointRecord>(p), p.COMPort, p.ID,
                             static_cast<uint8_t>(p.ModbusID), IDListOf(p.RegisterType)};
            }
        }
    });
    // The copies of each port, in file order (none for a point of slave 0).
    std::array<std::vector<FiledCopy*>, kMaxPortNumber + 1> pointsOfPort;
    for (FiledCopy& copy : copies) {
        if (copy.port != 0) {
            pointsOfPort[copy.port].push_back(&copy);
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
    IndexByID();
    MarkAllChanged();
}

void PointDatabase::IndexByID() {
    uint32_t highest = 0;
    bool any = false;
    for (const IDIndexEntry& entry : IDIndex) {
        if (entry.ID <= 0xFFFF) {  // no 16-bit ID reaches a higher one
            highest = std::max(highest, entry.ID);
            any = true;
        }
    }
    pointByID_.assign(any ? highest + 1 : 0, nullptr);
    for (const IDIndexEntry& entry : IDIndex) {
        if (entry.ID <= 0xFFFF) {
            pointByID_[entry.ID] = entry.Point;
        }
    }
}

void PointDatabase::MarkAllChanged() {
    // The marks are set in parts at once, and listed by ascending ID afterwards.
    std::vector<uint8_t> marked(pointByID_.size(), 0);
    const std::size_t parts = PartsFor(pointByID_.size(), kCopiesPerPart);
    RunParts(parts, [&](std::size_t k) {
        const auto [begin, end] = PartOf(pointByID_.size(), parts, k);
        for (std::size_t id = begin; id < end; ++id) {
            PointRecord* point = pointByID_[id];
            marked[id] = point != nullptr && PointChanges::MarkAlone(*point);
        }
    });
    for (std::size_t id = 0; id < marked.size(); ++id) {
        if (marked[id] != 0) {
            Changes.List(static_cast<uint16_t>(id));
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
