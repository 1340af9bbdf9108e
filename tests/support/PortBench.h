// One session's worth of structures around port threads, built from the text of a readdata.ini,
// with the calling thread as the main thread: the bench of the port thread tests and of the
// polling benchmarks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/PointDatabase.h"
#include "engine/LineCalls.h"
#include "engine/MainThread.h"
#include "engine/ModbusPort.h"
#include "engine/SerialPort.h"
#include "engine/StopFlag.h"

namespace velkaro::test {

// Waits of the bench end as soon as their condition holds; this only bounds a hung one.
inline constexpr std::chrono::seconds kPatience{20};

// Line settings keys of an item section.
inline constexpr const char* kFastLine = "BaudRate=115200\nStopBits=1\nDataBits=8";

// An item section of readdata.ini on COM1: Item<n> with the line and the keys given.
std::string Item(int n, const std::string& keys, const std::string& line = kFastLine);
// readdata.ini with count items.
std::string Ini(int count, const std::string& items);

struct Report {
    bool flag;
    int32_t code;
    std::string device;
    uint8_t slave = 0;
};

class PortBench {
  public:
    // Loads the points of ini and plans their polls; raises std::runtime_error when a value
    // does not load.
    PortBench(const std::string& ini, PortDeviceMap devices);
    ~PortBench() { Stop(); }
    PortBench(const PortBench&) = delete;
    PortBench& operator=(const PortBench&) = delete;

    // Starts one port thread per port.
    void Start(std::optional<std::chrono::microseconds> pause = std::nullopt);
    // Sets the stop flag and waits, taking hand-overs, until every thread has ended.
    void Stop();
    // Takes hand-overs until done() holds under the point value lock; false after kPatience.
    bool WaitFor(const std::function<bool()>& done);

    // Inside WaitFor's condition, which holds the point value lock.
    PointRecord& Point(uint16_t id) { return *db.FindPointByID(id); }
    // A copy of the point as clients see it, taken under the point value lock.
    PointRecord Read(uint16_t id);
    // Reports of a pending failure with this code (after a request to this slave).
    int Errors(int32_t code) const;
    int Errors(int32_t code, uint8_t slave) const;

    PointDatabase db;
    std::mutex values;
    std::mutex queueBusy;
    StopFlag stop;
    TaskLoop loop;
    std::vector<Report> reports;  // in the order the main thread took them
    // Called on the main thread with every report, after it has been stored.
    std::function<void(const Report&)> onReport;
    std::vector<std::unique_ptr<TModbusPort>> threads;
    // As the server does: reports without a failure after one without are not sent (set
    // before Start). The tests see every report otherwise.
    bool serverReports = false;
    std::atomic<bool> lastReportClean{false};
    bool offlineSlaves = true;  // set before Start
    // The retry of refused points, and its clock (empty: the steady clock); set before Start.
    std::chrono::steady_clock::duration refusedRetry = SplitPlan::kDefaultRetry;
    std::function<std::chrono::steady_clock::time_point()> retryClock;
    // What a port on a network line ([ports] tcp://, rtuovertcp://) adds to its response times.
    std::chrono::microseconds networkDelay{std::chrono::milliseconds(100)};
    // The reads that a Modbus TCP line may have on their way at once; set before Start.
    int inFlight = 1;
    std::vector<std::string> logged;  // the ports' own log entries, in order
    // The calls under the serial lines (engine/LineCalls.h); nullptr: the system's. Set
    // before Start.
    LineCalls* lineCalls = nullptr;

  private:
    PortDeviceMap devices_;
    std::map<int32_t, PortRs485> rs485_;  // the [ports] keys of the ini
};

}  // namespace velkaro::test
