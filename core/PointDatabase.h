// The session's point database: the loaded points, their grouping by port and slave, the ID
// index, and the poll plans.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "core/ConfigKeys.h"
#include "core/PointChanges.h"
#include "core/PointRecord.h"
#include "core/PortRecords.h"
#include "core/PortsSection.h"

namespace velkaro {

struct IDIndexEntry {
    uint32_t ID = 0;
    PointRecord* Point = nullptr;  // the copy in its PLC; not owned
};

// Whether BuildTopology files the point into a PLC of its port: a port from 1 to 256 and a slave
// that is not 0. Only such points are polled and found by their ID.
inline bool IsFiled(const PointRecord& p) {
    return p.COMPort >= 1 && p.COMPort <= kMaxPortNumber && p.ModbusID != 0;
}

class PointDatabase {
  public:
    std::vector<std::unique_ptr<PointRecord>> PointList;  // file order
    int32_t PointCount = 0;
    std::vector<std::unique_ptr<PortRecord>> PortList;  // ascending PortNumber
    std::vector<IDIndexEntry> IDIndex;                  // by port, then file order
    // The points whose values clients have not been told yet, under the point value lock. The
    // port threads mark them through the const database, as they change the points' values.
    mutable PointChanges Changes;
    // [common] ChangeInterval: the least time in milliseconds between two batches of changes
    // sent to clients.
    int32_t ChangeInterval = kDefaultChangeInterval;
    static constexpr int32_t kDefaultChangeInterval = kChangeIntervalKey.Default;
    // [ports] COMnSlavemMaxRegisters, read by LoadPoints; BuildTopology gives each PLC its own.
    std::map<PortSlave, int32_t> RegisterLimits;

    // Groups PointList into ports and PLCs and fills IDIndex. Every point of the new session is
    // marked changed: clients learn its values afresh, since an ID may name another point now.
    void BuildTopology();
    // Sorts every PLC's points by address and appends the block reads to each PollPlan.
    void BuildPollPlan();

    // The copy in its PLC of the point with this ID, or nullptr; constant time.
    PointRecord* FindPointByID(uint16_t id) const;
    // The ID of the last point in file order whose TagName equals name exactly, or 0.
    uint16_t FindIDByName(std::string_view name) const;
    // The ID of the last point in file order whose TagName matches, or 0.
    uint16_t FindIDWhere(const std::function<bool(const std::string& TagName)>& matches) const;

    // Frees everything, in the order of the teardown; only after every port thread has ended.
    void Release();

  private:
    // pointByID_ from IDIndex.
    void IndexByID();
    // Marks every point found by its ID as changed, by ascending ID.
    void MarkAllChanged();

    // The copy of each point by ID, made from IDIndex by BuildTopology; of equal IDs the last
    // entry counts, as a scan of IDIndex that keeps the last match finds it.
    std::vector<PointRecord*> pointByID_;
};

}  // namespace velkaro
