// A port's reports on their way to the main thread. After each request the port thread takes
// its own error flag and code and queues them here without waiting; the main thread counts and
// logs each port's reports in the order they were made. The tellings of the port's ended
// on-demand requests travel in the same order. The queue is bounded: a port far ahead of the
// main thread waits for room.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/LogEntry.h"
#include "engine/MainThread.h"
#include "engine/StopFlag.h"

namespace velkaro {

// The port's error report, run on the main thread: whether a failure is pending, its code, the
// port's device name ("COM3"), and the slave of the request it follows (0 for none: the line's
// opening or loss).
using PortReport = std::function<void(bool ErrorFlag, int32_t ErrorCode,
                                      const std::string& DeviceName, uint8_t ModbusID)>;

class PortReports : public std::enable_shared_from_this<PortReports> {
  public:
    // Reports waiting for the main thread beyond this make the port thread wait.
    static constexpr std::size_t kLimit = 256;

    // lastReportClean, when given, is kept by the report itself: true while the last report
    // that the main thread made (of any port) was one without a failure. A report without a
    // failure after that changes nothing the main thread shows, so it is not queued.
    // log writes one entry of the event log (main thread); may be empty.
    PortReports(MainThread& mainThread, PortReport report, std::string deviceName,
                std::function<void()> tellEnded, const StopFlag& stop,
                const std::atomic<bool>* lastReportClean, LogWriter log = {});

    // Port thread.
    void QueueReport(bool ErrorFlag, int32_t ErrorCode, uint8_t ModbusID = 0);
    void QueueTellEnded();
    // An entry of the event log, in order with the reports.
    void QueueLog(std::string text, LogFields fields);

    // Main thread: carries out what is queued, in order.
    void Drain();
    // Main thread, once the port thread has ended: carries out what is left; later drains
    // that were already handed to the main thread do nothing.
    void Close();

  private:
    struct Item {
        bool tell = false;  // the ended requests' handlers, not a report
        bool flag = false;
        int32_t code = 0;
        uint8_t slave = 0;
        std::string log;  // a log entry, not a report
        LogFields fields;
    };
    void Queue(Item item);

    MainThread& mainThread_;
    PortReport report_;
    const std::string deviceName_;
    std::function<void()> tellEnded_;
    const StopFlag& stop_;
    const std::atomic<bool>* lastReportClean_;
    LogWriter log_;

    std::mutex lock_;  // everything below
    std::condition_variable room_;
    std::deque<Item> items_;
    bool drainPosted_ = false;
    bool closed_ = false;
};

}  // namespace velkaro
