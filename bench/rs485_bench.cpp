// What RS-485 costs a port: transactions a second and processor time per transaction of a
// port thread polling one holding register from our simulator on a pseudo-terminal, without a
// pause (a pty has no wire time), on a plain line, on a line whose adapter echoes every
// request (COM1Echo=1), and with RTS switched around each frame by the port (COM1RtsToggle=1:
// two ioctls and a tcdrain a frame; a pty refuses the ioctls, but they are made all the same).
//
//   build/bench/rs485_bench [--seconds S] [--rounds N]
//
// S seconds of each line per round (default 3); the median of N rounds counts (default 3).
// The processor time is the whole process's (the simulator's thread included).
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/PollingBench.h"
#include "engine/LineCalls.h"
#include "tests/support/PortBench.h"
#include "tests/support/PtyPair.h"

namespace velkaro::bench {
namespace {

// The system's calls, but an RTS that a pty cannot switch passes for switched.
class PtyRtsCalls final : public LineCalls {
  public:
    int GetRs485(int fd, serial_rs485& rs485) override {
        return SystemLineCalls().GetRs485(fd, rs485);
    }
    int SetRs485(int fd, serial_rs485& rs485) override {
        return SystemLineCalls().SetRs485(fd, rs485);
    }
    int SetRts(int fd, bool on) override {
        SystemLineCalls().SetRts(fd, on);
        return 0;
    }
    ssize_t Write(int fd, const uint8_t* bytes, std::size_t count) override {
        return SystemLineCalls().Write(fd, bytes, count);
    }
    int Drain(int fd) override { return SystemLineCalls().Drain(fd); }
    void Pause(std::chrono::milliseconds time) override { SystemLineCalls().Pause(time); }
};

struct Line {
    const char* name;
    const char* ports;  // the [ports] keys
    bool echo;          // the simulator echoes
    bool rtsCalls;      // the port's RTS goes through PtyRtsCalls
};

constexpr Line kLines[] = {
    {"plain line", "", false, false},
    {"echo (COM1Echo=1)", "COM1Echo=1\n", true, false},
    {"RTS toggle (COM1RtsToggle=1)", "COM1RtsToggle=1\n", false, true},
};

struct Rate {
    double perSecond = 0;
    double cpuMicrosPerTransaction = 0;
};

Rate Measure(const Line& line, std::chrono::duration<double> length) {
    test::PtyPair pty;
    sim::SimulatorOptions options;
    options.echo = line.echo;
    sim::SlaveSimulator slave(pty.masterFd(), options);
    PtyRtsCalls calls;
    test::PortBench bench(
        test::Ini(1, test::Item(1, "RegisterType=4\nAddress=1")) + "[ports]\n" + line.ports,
        {{1, pty.slavePath()}});
    if (line.rtsCalls) {
        bench.lineCalls = &calls;
    }
    bench.Start(std::chrono::microseconds(0));
    RunHandOversUntil(bench.loop, Clock::now() + std::chrono::milliseconds(300));  // warm up
    const uint64_t before = slave.Stats().answers;
    const auto cpuBefore = ProcessCpuTime();
    const auto start = Clock::now();
    RunHandOversUntil(bench.loop, start + std::chrono::duration_cast<Clock::duration>(length));
    const uint64_t done = slave.Stats().answers - before;
    const auto cpu = ProcessCpuTime() - cpuBefore;
    const std::chrono::duration<double> took = Clock::now() - start;
    bench.Stop();
    if (bench.Errors(kFramingError) + bench.Errors(kCrcError) + bench.Errors(kTimeoutError) > 0) {
        std::fprintf(stderr, "rs485_bench: %s: the port reported failures\n", line.name);
    }
    return {static_cast<double>(done) / took.count(),
            done == 0 ? 0 : static_cast<double>(cpu.count()) / static_cast<double>(done)};
}

}  // namespace
}  // namespace velkaro::bench

int main(int argc, char** argv) {
    using namespace velkaro::bench;
    const double seconds = Option(argc, argv, "--seconds", 3);
    const int rounds = static_cast<int>(Option(argc, argv, "--rounds", 3));
    std::printf("%-30s %14s %18s\n", "line", "transactions/s", "cpu us/transaction");
    for (const Line& line : kLines) {
        std::vector<Rate> rates;
        for (int r = 0; r < rounds; ++r) {
            rates.push_back(Measure(line, std::chrono::duration<double>(seconds)));
        }
        std::sort(rates.begin(), rates.end(),
                  [](const Rate& a, const Rate& b) { return a.perSecond < b.perSecond; });
        const Rate& median = rates[rates.size() / 2];
        std::printf("%-30s %14.0f %18.1f\n", line.name, median.perSecond,
                    median.cpuMicrosPerTransaction);
    }
    return 0;
}
