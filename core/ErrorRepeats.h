// Repeats of one port error. A slave that refuses every request, or a line that fails on every
// one, would fill the event log with a pair of entries per request and push everything else out
// of it. So the first error of a kind (the same code from the same port and slave) is logged and
// opens a window of a minute; further ones within it are only counted, and when the window is
// over they are said in one summary entry. The counts elsewhere (the error total, the status,
// the statistics) take every error. Main thread only.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velkaro {

class ErrorRepeats {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::seconds kWindow{60};

    // What makes two errors the same.
    struct Source {
        std::string DeviceName;  // "COM3"
        uint8_t ModbusID = 0;    // 0: the port's own error, of no slave's request
        int32_t ErrorCode = 0;
        auto operator<=>(const Source&) const = default;
    };
    struct Summary {
        Source source;
        int32_t more = 0;             // the errors after the logged one
        std::chrono::seconds span{};  // from the logged one to the summary, at most kWindow
    };

    // An error of source at now: true when it is to be logged (no window of its source is
    // open); false for a repeat, which is counted. Windows that are over at now must have been
    // taken first.
    bool Admit(const Source& source, TimePoint now);
    // Closes the windows that are over at now, or all of them: the summaries of those with
    // repeats, in the order of their sources.
    std::vector<Summary> TakeEnded(TimePoint now);
    std::vector<Summary> TakeAll(TimePoint now);

  private:
    struct Window {
        TimePoint opened;
        int32_t more = 0;
    };
    std::vector<Summary> Take(TimePoint now, bool all);

    std::map<Source, Window> windows_;
};

}  // namespace velkaro
