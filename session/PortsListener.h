// Who follows the session's ports from beside it (the Modbus TCP gateway): told on the main
// thread when a session's ports have started, with what it may use of them until it is told
// that they stop.
#pragma once

#include <functional>
#include <mutex>
#include <string_view>

#include "base/IniFile.h"
#include "core/LogEntry.h"
#include "core/OnDemandQueue.h"
#include "core/PointDatabase.h"

namespace velkaro {

// Valid from PortsStarted until PortsStopping returns.
struct SessionPorts {
    const PointDatabase& database;
    OnDemandQueues& queues;
    std::mutex& PointValueLock;
    std::function<double()> now;  // the session's local time as an OLE date, any thread
    const IniFile& ini;           // only during PortsStarted
    // One entry of the event log; main thread.
    std::function<void(std::string_view, LogPriority)> log;
};

class PortsListener {
  public:
    virtual ~PortsListener() = default;
    virtual void PortsStarted(const SessionPorts& ports) = 0;
    // Before the port threads are stopped; once it returns, nothing of the session is used.
    virtual void PortsStopping() = 0;
};

}  // namespace velkaro
