// Error codes, their names, the session's error total and the error report. Every failure the
// program notices becomes a code; a report counts it, writes its two log entries (a port's
// repeats of one error within a minute are summed up in one entry instead, ErrorRepeats), and
// shows the outcome in the status text and the tray animation. The report runs on the main
// thread: a port thread hands its report over.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/ErrorRepeats.h"
#include "core/EventLog.h"
#include "core/LogEntry.h"

namespace velkaro {

enum ErrorCodes : int32_t {
    kNoError = 0,
    kTimeoutError = 1,
    kCrcError = 2,
    kOpenError = 3,
    kPlcException = 4,
    kBufferOverrun = 5,
    kFramingError = 6,
    kIoError = 7,
    kParityError = 8,
    kUartOverrun = 9,
    kLineBreak = 10,
    kUnknownError = 11,
    kUnknownMode = 12,
};

// What the log, the status text and clients see, indexed by code.
inline constexpr std::array<std::string_view, 13> kErrorNames{
    "NO_ERROR",       "TIMEOUT_ERROR", "CRC_ERROR",    "OPEN_ERROR",   "PLC_EXCEPTION",
    "BUFFER_OVERRUN", "FRAMING_ERROR", "IO_ERROR",     "PARITY_ERROR", "UART_OVERRUN",
    "LINE_BREAK",     "UNKNOWN_ERROR", "UNKNOWN_MODE",
};

// The journal's priority of each code's entries, indexed by code. Every failure is an error;
// a slave that refuses or misses an answer has failed its request as much as a line has.
inline constexpr std::array<LogPriority, kErrorNames.size()> kErrorPriorities{
    LogPriority::Info,  LogPriority::Error, LogPriority::Error, LogPriority::Error,
    LogPriority::Error, LogPriority::Error, LogPriority::Error, LogPriority::Error,
    LogPriority::Error, LogPriority::Error, LogPriority::Error, LogPriority::Error,
    LogPriority::Error,
};

// The name of a code; a code outside the table is named "UNKNOWN_ERROR".
std::string_view ErrorName(int32_t code);
// What an entry of the code is about, from the port (empty for none) and the slave (0 for none).
LogFields ErrorFields(int32_t code, std::string_view deviceName = {}, uint8_t ModbusID = 0);

// The error total runs from 1 to 30000 and then starts again at 1.
inline constexpr int32_t kTotalErrorsWrap = 30000;
int32_t NextTotalErrors(int32_t total);

// A failure waiting to be reported, kept by the main window and by every port thread.
struct ErrorStatus {
    int32_t ErrorCode = kNoError;
    uint8_t ErrorFlag = 0;
};

// The texts of the reports.
std::string ErrorEntryText(int32_t code, int32_t total);
std::string PortErrorEntryText(std::string_view deviceName, int32_t code, int32_t total);
std::string StatusText(int32_t code, int32_t total);
// "Port: COM3, slave 2,   Code : 4, Description : PLC_EXCEPTION, 57 more in 60 s"; without the
// slave for a port's own errors.
std::string RepeatSummaryText(const ErrorRepeats::Summary& summary);

// Where a report shows its outcome: the status bar text and the tray icon's animation.
class ReportObserver {
  public:
    virtual ~ReportObserver() = default;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetTrayAnimation(bool on) = 0;
};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

class ErrorReporter {
  public:
    // clock times the windows of repeats.
    ErrorReporter(EventLog& log, ReportObserver& observer,
                  SteadyClock clock = std::chrono::steady_clock::now)
        : log_(log), observer_(observer), clock_(std::move(clock)) {}

    // Reports status: with a pending failure the tray animates, the total rises and the two
    // entries are logged, naming the port when a device name ("COM2") is given; without one
    // the animation stops. Either way the status text shows the outcome, and the status is
    // left clear. A port's failure (of the request to slave ModbusID, 0 for none) that repeats
    // one logged within the minute is counted and shown, not logged. First the summaries of
    // the repeats whose minute is over are written.
    void Report(ErrorStatus& status, std::optional<std::string_view> deviceName = std::nullopt,
                uint8_t ModbusID = 0);
    // Writes the summaries of the repeats whose minute is over: called now and then, so that
    // they are written in time when no report comes.
    void SummarizeRepeats();
    // At a session's end: the summaries of all repeats, their minute over or not.
    void SummarizeAllRepeats();

    int32_t TotalErrors() const { return TotalErrors_; }
    void ResetTotalErrors() { TotalErrors_ = 0; }  // at every session start

  private:
    void WriteSummaries(const std::vector<ErrorRepeats::Summary>& summaries);

    EventLog& log_;
    ReportObserver& observer_;
    SteadyClock clock_;
    ErrorRepeats repeats_;
    int32_t TotalErrors_ = 0;
};

}  // namespace velkaro
