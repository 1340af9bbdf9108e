// What an entry of the event log is about, beside its text. The journal files every entry with
// its priority and the port, slave and error code it concerns, so that a reader can pick them
// out (journalctl -p warning, journalctl VELKARO_SLAVE=3); the file log keeps the text alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velkaro {

// The syslog priorities that the entries use, by their numbers (LOG_ERR is 3, LOG_INFO 6), as
// the journal's PRIORITY field takes them.
enum class LogPriority : int {
    Error = 3,
    Warning = 4,
    Notice = 5,
    Info = 6,
};

struct LogFields {
    LogFields() = default;
    // Not explicit: {LogPriority::Warning} reads as what it is.
    LogFields(LogPriority priority, std::string port = {}, uint8_t slave = 0,
              std::optional<int32_t> code = std::nullopt)
        : priority(priority), port(std::move(port)), slave(slave), code(code) {}

    LogPriority priority = LogPriority::Info;
    std::string port;             // "COM1"; empty: the entry is no port's
    uint8_t slave = 0;            // the slave address; 0: no slave's
    std::optional<int32_t> code;  // an error code (ErrorCodes)
};

// Writes one entry of the event log with what it is about (main thread).
using LogWriter = std::function<void(const std::string& text, const LogFields& fields)>;

// Where the entries go beside the file. The text comes without the date and time that begin a
// stamped file entry, and without its leading blanks: the receiver stamps its own.
class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void Send(std::string_view text, const LogFields& fields) = 0;
};

}  // namespace velkaro
