// Helpers of the polling benchmarks: the main thread's loop, the command line, and the
// 9600-baud line with a plan of three blocks that the paced benchmarks poll.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/CpuTime.h"
#include "core/PointRecord.h"
#include "core/PortRecords.h"
#include "engine/MainThread.h"
#include "tests/support/PortBench.h"
#include "tools/slavesim/SlaveSimulator.h"

namespace velkaro::bench {

using Clock = std::chrono::steady_clock;

// Runs the loop's hand-overs until the time, as the application's event loop runs them: woken
// by each hand-over, asleep in between. (TaskLoop::WaitProcessingEvents also looks at its
// condition every millisecond, which costs a waiting main thread processor time of its own.)
void RunHandOversUntil(TaskLoop& loop, Clock::time_point end);

// The first port's statistics before and after polling for the seconds (the loop's hand-overs
// running meanwhile), and the time that really passed; the bench is stopped after.
struct PollingWindow {
    PortStatistics before;
    PortStatistics after;
    double seconds = 0;
};
PollingWindow PollFor(test::PortBench& bench, double seconds);

// The blocks that the rate benchmarks poll, ours against libmodbus's: one register, the most
// registers a plan merges, and the most coils.
struct RateCase {
    const char* name;
    int32_t kind;
    int32_t count;         // registers or bits of the block
    bool float32 = false;  // a float32 (Format=float32, big-endian words) in every two registers
};
inline constexpr RateCase kRateCases[] = {
    {"1 holding register", kHoldingRegisters, 1},
    {"120 holding registers", kHoldingRegisters, 120},
    {"1960 coils", kCoils, 1960},
};
// Wide values decoded: 60 floats in one block of 120 registers (the server's own benchmark
// against a libmodbus master converting each with modbus_get_float_abcd).
inline constexpr RateCase kFloatRateCase{"60 float32, 120 regs", kHoldingRegisters, 120, true};

// The number after --name on the command line, or fallback; exits with a message when it is
// no positive number.
double Option(int argc, char** argv, std::string_view name, double fallback);
// Whether the switch name is on the command line.
bool Flag(int argc, char** argv, std::string_view name);

// The line of the paced benchmarks: 9600 baud, 8 data bits, even parity, one stop bit, so 11
// bits a character, and a slave that takes as long as such a line to bring its answers.
inline constexpr const char* kLine9600 = "BaudRate=9600\nStopBits=1\nDataBits=8\nParity=1";
inline constexpr sim::LinePacing kPacing9600{9600, 11};

// readdata.ini of the paced plan: three blocks of three kinds on slave 1 (10 holding
// registers, 16 coils, 4 input registers), and more items (their keys) on the same line.
std::string PacedPlanIni(const std::vector<std::string>& moreItems = {});
// The value that the slave holds at a 0-based address of a kind: a bit for coils.
uint16_t PacedValue(int32_t kind, int32_t address);
// Puts the values of the paced plan's addresses into the simulator's tables.
void FillPacedSlave(sim::SlaveSimulator& simulator);
// Whether every point of the bench is good and holds its value of the slave.
bool PointsHoldPacedValues(test::PortBench& bench);

// The line's share of one cycle of the plan: for every request the silence before it, the
// 8 characters of the request and the characters of its answer, at its line settings.
std::chrono::microseconds LineTimeOfCycle(const std::vector<PollRequest>& plan,
                                          std::optional<std::chrono::microseconds> pause);

}  // namespace velkaro::bench
