// What a port and each slave on it did since the session start: requests, their outcomes,
// response and pass times, the slave's state. The port thread counts into a copy of its own and
// publishes it after each request; readers on other threads (the main thread's table, the bus)
// take a snapshot of the published copy and never hold up the port thread.
#pragma once

#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace velkaro {

// How one request ended, as the statistics count it.
enum class AnswerOutcome {
    Good,       // a sound answer that fits the request
    Missed,     // no (complete) answer within the response time
    CrcError,   // a complete answer with a wrong CRC
    Exception,  // the slave answered with an exception code
    LineError,  // the driver reported a line error (parity, framing, overrun, break, loss)
};

// The counts of TransactionCounts but the exceptions by code: what changes with every request.
struct RequestCounts {
    using Duration = std::chrono::microseconds;

    uint64_t Requests = 0;
    uint64_t GoodAnswers = 0;
    uint64_t MissedAnswers = 0;
    uint64_t CrcErrors = 0;
    uint64_t Exceptions = 0;
    uint64_t DroppedFrames = 0;  // late answers, frames of another slave, stray bytes
    uint64_t LineErrors = 0;
    // From the hand-over of the request to the line until the last byte of its answer;
    // answered requests only (good, CRC error, exception).
    uint64_t Responses = 0;
    Duration ResponseLast{0};
    Duration ResponseMin{0};
    Duration ResponseMax{0};
    Duration ResponseTotal{0};

    Duration ResponseMean() const {
        return Responses == 0 ? Duration{0} : ResponseTotal / static_cast<int64_t>(Responses);
    }
};

struct TransactionCounts : RequestCounts {
    std::array<uint64_t, 256> ExceptionsByCode{};  // by the answer's exception code
};

struct SlaveStatistics {
    uint8_t ModbusID = 0;
    TransactionCounts Counts;
    bool Online = true;
    double OfflineSince = 0;    // OLE date; meaningful while not Online
    double LastGoodAnswer = 0;  // OLE date; 0: none yet
};

struct PortStatistics {
    using Duration = std::chrono::microseconds;

    int32_t PortNumber = 0;
    TransactionCounts Counts;  // all requests of the port, whichever slave
    // A pass: one run over the whole poll plan, with the on-demand requests served in it.
    uint64_t Passes = 0;
    Duration PassLast{0};
    Duration PassTotal{0};
    std::vector<SlaveStatistics> Slaves;  // ascending ModbusID: those of the port's points

    Duration PassMean() const {
        return Passes == 0 ? Duration{0} : PassTotal / static_cast<int64_t>(Passes);
    }
    const SlaveStatistics* Slave(uint8_t id) const;
};

// What one finished request adds to the statistics.
struct RequestRecord {
    uint8_t ModbusID = 0;
    AnswerOutcome Outcome = AnswerOutcome::Good;
    uint8_t ExceptionCode = 0;                          // for Exception
    std::optional<std::chrono::microseconds> Response;  // when an answer came
    uint64_t DroppedFrames = 0;                         // dropped while it waited
    double Now = 0;                                     // OLE date of its end
};

// The port thread's counts and their published copy.
class StatisticsRecorder {
  public:
    StatisticsRecorder(int32_t portNumber, const std::vector<uint8_t>& slaveIDs);

    // Port thread: counting.
    void Record(const RequestRecord& request);
    void RecordPass(std::chrono::microseconds time);
    // A line error or a dropped frame outside any request: the port's alone.
    void RecordLineError(const RequestRecord& record);
    void SetSlaveOnline(uint8_t id, bool online, double now);
    // Port thread: makes what was counted visible to Snapshot. A reader busy copying is not
    // waited for: what it misses is published with the next request.
    void Publish();

    // Any thread.
    PortStatistics Snapshot() const;

  private:
    SlaveStatistics* SlaveOf(uint8_t id);

    PortStatistics own_;                     // the port thread's
    std::array<int16_t, 256> slaveIndex_{};  // ModbusID -> index in Slaves, -1 for none
    // Slaves counted since the last publication; a publication copies only those.
    std::bitset<256> changed_;
    bool slavesAdded_ = false;
    mutable std::mutex publishedLock_;
    PortStatistics published_;
};

}  // namespace velkaro
