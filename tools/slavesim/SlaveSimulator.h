// A Modbus RTU slave simulator for one line: several slave addresses, values that its user
// sets, and the faults that a real peer shows only by accident (no answer, a wrong CRC, an
// exception answer, an answer in pieces, from another address, with extra bytes, late).
// It frames requests of functions 01 to 06 (eight bytes with a sound CRC) and answers them on
// a thread of its own; addresses are the 0-based protocol addresses of the frames. It may play
// an RS-485 line that echoes each request to the master, sound or damaged.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "tools/slavesim/AnswerShaping.h"
#include "tools/slavesim/Export.h"
#include "tools/slavesim/SlaveModel.h"

namespace velkaro::sim {

// Chances from 0 to 1 that a request gets each fault; together at most 1.
struct FaultRates {
    double noAnswer = 0;
    double wrongCrc = 0;
    double exception = 0;
    double split = 0;
    double otherAddress = 0;
    double extraBytes = 0;
    double garbledEcho = 0;  // on a line that echoes
};

struct SimulatorOptions {
    std::vector<uint8_t> addresses{1};
    LinePacing pacing{};
    FaultRates rates{};
    uint32_t seed = 1;
    Micros splitPause{5000};  // between the pieces of a split answer drawn by the rates
    // The line echoes: every request that the simulator takes comes back to the master at
    // once, as an RS-485 adapter that hears its own frames gives it back, before its answer.
    bool echo = false;
};

struct SimulatorStats {
    uint64_t requests = 0;  // sound requests to a served address
    uint64_t answers = 0;   // answers written (faulty ones included)
    uint64_t faults = 0;    // requests that got a fault
    uint64_t ignored = 0;   // sound requests to other addresses, broadcasts
    uint64_t garbage = 0;   // bytes dropped while looking for a frame
    // Paced answers, and how late their last writes came against the line time counted from
    // the request's arrival (the thread's wake-up; the simulator's own share of a late answer).
    uint64_t pacedAnswers = 0;
    Micros lateTotal{0};
    Micros lateMax{0};
};

class VELKARO_SLAVESIM_API SlaveSimulator {
  public:
    // Serves on fd (a serial device or one end of a pseudo-terminal pair; not owned, and made
    // non-blocking) until destroyed.
    SlaveSimulator(int fd, SimulatorOptions options);
    ~SlaveSimulator();
    SlaveSimulator(const SlaveSimulator&) = delete;
    SlaveSimulator& operator=(const SlaveSimulator&) = delete;

    // Values by register kind (0, 1, 3, 4); bits are 0 or 1. A slave not served is ignored.
    void Set(uint8_t slave, int32_t kind, uint16_t address, uint16_t value);
    uint16_t Get(uint8_t slave, int32_t kind, uint16_t address) const;
    // Runs change on the tables of a served slave while no request is answered.
    void Update(uint8_t slave, const std::function<void(SlaveTables&)>& change);

    // The next request to a served address gets this fault (in the order planned), before any
    // fault that the rates would draw.
    void Plan(Fault fault);

    SimulatorStats Stats() const;
    // The last sound requests seen, to any address, oldest first.
    std::vector<Bytes> Requests() const;
    // Waits until at least count sound requests have come; false when the time ran out.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

  private:
    using Clock = std::chrono::steady_clock;

    void Run();
    // arrived: when the request's last byte was seen, the start of its answer's pacing.
    void Handle(const uint8_t* request, Clock::time_point arrived);
    Fault NextFault(uint8_t address);  // with lock_ held
    bool Sleep(Micros time);           // false when stopped meanwhile
    bool SleepUntil(Clock::time_point deadline);
    bool Write(const Bytes& bytes);

    const int fd_;
    const SimulatorOptions options_;
    int stop_ = -1;  // eventfd

    mutable std::mutex lock_;  // everything below
    mutable std::condition_variable requestSeen_;
    std::map<uint8_t, SlaveTables> slaves_;
    std::deque<Fault> planned_;
    std::deque<Bytes> requests_;
    uint64_t requestsSeen_ = 0;
    SimulatorStats stats_;
    std::mt19937 random_;

    std::thread thread_;
};

}  // namespace velkaro::sim
