// Transactions a second on a pseudo-terminal against the libmodbus slave: a port thread
// polling a plan of one request, with no pause before a request (libmodbus keeps none, and a
// pseudo-terminal has no wire time), against a libmodbus master reading the same blocks in a
// loop. Both run in this process, one after the other, over pseudo-terminal pairs of their own
// with a slave of their own. The goal is a ratio ours / libmodbus of at least 1.0.
//
//   build/bench/poll_rate_bench [--seconds S] [--rounds N]
//
// S seconds of each side per round (default 3); the median of N rounds counts (default 3).
// The processor time is the whole process's (the slave's thread included) per transaction.
#include <modbus.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/PollingBench.h"
#include "core/PointRecord.h"
#include "tests/support/LibmodbusMaster.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/PortBench.h"
#include "tests/support/PtyPair.h"

namespace velkaro::bench {
namespace {

using namespace std::chrono_literals;

using Case = RateCase;
constexpr const auto& kCases = kRateCases;

// The master reads from these start addresses in turn: a late answer to one start would fail
// the value check of the next. Ours polls from the first.
constexpr int32_t kStarts[] = {0, 3, 10, 17, 30};
constexpr int kWarmUp = 50;  // transactions before the clock starts

struct Rate {
    double perSecond = 0;
    double cpuMicrosPerTransaction = 0;
};

// A value that differs from its neighbours' so that a shifted block does not match.
uint16_t ValueAt(int32_t kind, int32_t address) {
    if (kind == kCoils) {
        return static_cast<uint16_t>((static_cast<uint32_t>(address) * 2654435761u >> 13) & 1);
    }
    return static_cast<uint16_t>(address * 31 + 7);
}

void FillSlave(test::LibmodbusSlave& slave, const Case& c) {
    slave.WithMapping([&](modbus_mapping_t& m) {
        for (int32_t a = 0; a < kStarts[std::size(kStarts) - 1] + c.count; ++a) {
            if (c.kind == kCoils) {
                m.tab_bits[a] = static_cast<uint8_t>(ValueAt(c.kind, a));
            } else {
                m.tab_registers[a] = ValueAt(c.kind, a);
            }
        }
    });
}

[[noreturn]] void Fail(const std::string& text) {
    std::fprintf(stderr, "poll_rate_bench: %s\n", text.c_str());
    std::exit(1);
}

// The slave must answer nobody else: a process that opens the line by its name and polls it
// (a server's port thread that opens a vanished device again, say) would feed its answers
// into the count, and its stale answers into libmodbus.
void CheckNobodyElse(const Case& c, const char* who, int answered, int requests) {
    if (answered > requests + 1) {
        Fail(std::string(c.name) + ": the slave answered " + std::to_string(answered - requests) +
             " requests that " + who + " did not send: another process is on the line");
    }
}

// Ours: the port's transactions, counted by its statistics, with the reports going to the
// main thread as in the server.
Rate OursRate(const Case& c, std::chrono::duration<double> time) {
    test::PtyPair pty;
    test::LibmodbusSlave slave(pty.masterFd(), 1);
    FillSlave(slave, c);
    std::string items;
    for (int32_t i = 0; i < c.count; ++i) {
        items += test::Item(i + 1, "RegisterType=" + std::to_string(c.kind) +
                                       "\nAddress=" + std::to_string(kStarts[0] + i + 1));
    }
    test::PortBench bench(test::Ini(c.count, items), {{1, pty.slavePath()}});
    if (bench.db.PortList.size() != 1 || bench.db.PortList[0]->PollPlan.size() != 1) {
        Fail(std::string(c.name) + ": the plan is not one request");
    }
    bench.serverReports = true;
    bench.Start(0us);
    const auto counts = [&] { return bench.threads[0]->Statistics().Counts; };
    if (!bench.loop.WaitProcessingEvents([&] { return counts().Requests >= kWarmUp; },
                                         test::kPatience)) {
        Fail(std::string(c.name) + ": ours got no answers");
    }
    const RequestCounts counts0 = counts();
    const int answered0 = slave.Answered();
    const auto cpu0 = ProcessCpuTime();
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration_cast<Clock::duration>(time);
    bench.loop.WaitProcessingEvents([&] { return Clock::now() >= end; }, 2 * test::kPatience);
    const RequestCounts counts1 = counts();
    const auto done = static_cast<int>(counts1.Requests - counts0.Requests);
    const int answered = slave.Answered() - answered0;
    const auto cpu = ProcessCpuTime() - cpu0;
    const std::chrono::duration<double> elapsed = Clock::now() - t0;
    bench.Stop();
    if (counts1.GoodAnswers - counts0.GoodAnswers != counts1.Requests - counts0.Requests) {
        Fail(std::string(c.name) + ": ours had requests without a good answer");
    }

    CheckNobodyElse(c, "ours", answered, done);
    for (int32_t i = 0; i < c.count; ++i) {
        const PointRecord point = bench.Read(static_cast<uint16_t>(i + 1));
        if (point.Quality != kQualityGood || point.RealValue != ValueAt(c.kind, kStarts[0] + i)) {
            Fail(std::string(c.name) + ": ours read a wrong value");
        }
    }
    for (const test::Report& report : bench.reports) {
        if (report.flag) {
            Fail(std::string(c.name) + ": ours reported error " + std::to_string(report.code));
        }
    }
    return {done / elapsed.count(), static_cast<double>(cpu.count()) / done};
}

// Reads the block at start and compares it with the slave's values; the failure, if any.
std::optional<std::string> ReadAndCheck(modbus_t* master, const Case& c, int32_t start) {
    uint16_t registers[MODBUS_MAX_READ_REGISTERS];
    uint8_t bits[MODBUS_MAX_READ_BITS];
    const bool isBits = c.kind == kCoils;
    const int n = isBits ? modbus_read_bits(master, start, c.count, bits)
                         : modbus_read_registers(master, start, c.count, registers);
    if (n != c.count) {
        return std::string(modbus_strerror(errno));
    }
    for (int32_t i = 0; i < c.count; ++i) {
        const uint16_t got = isBits ? bits[i] : registers[i];
        if (got != ValueAt(c.kind, start + i)) {
            return "value " + std::to_string(got) + " at address " + std::to_string(start + i) +
                   ", not " + std::to_string(ValueAt(c.kind, start + i));
        }
    }
    return std::nullopt;
}

Rate LibmodbusRate(const Case& c, std::chrono::duration<double> time) {
    test::PtyPair pty;
    test::LibmodbusSlave slave(pty.masterFd(), 1);
    FillSlave(slave, c);
    // Our port threads take this lock before they use a line; libmodbus takes none.
    if (flock(pty.slaveFd(), LOCK_EX | LOCK_NB) != 0) {
        Fail("cannot lock the line");
    }
    const test::ModbusPtr master = test::OpenLibmodbusMaster(pty.slavePath(), 1, 500ms);
    std::size_t next = 0;
    const auto transaction = [&] {
        const int32_t start = kStarts[next++ % std::size(kStarts)];
        if (const auto failure = ReadAndCheck(master.get(), c, start)) {
            Fail(std::string(c.name) + ": libmodbus, read " + std::to_string(next) + " from " +
                 std::to_string(start) + ": " + *failure);
        }
    };
    for (int i = 0; i < kWarmUp; ++i) {
        transaction();
    }
    int done = 0;
    const int answered0 = slave.Answered();
    const auto cpu0 = ProcessCpuTime();
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration_cast<Clock::duration>(time);
    while (Clock::now() < end) {
        transaction();
        ++done;
    }
    const auto cpu = ProcessCpuTime() - cpu0;
    const std::chrono::duration<double> elapsed = Clock::now() - t0;
    CheckNobodyElse(c, "libmodbus", slave.Answered() - answered0, done);
    return {done / elapsed.count(), static_cast<double>(cpu.count()) / done};
}

Rate Median(std::vector<Rate> rates) {
    std::sort(rates.begin(), rates.end(),
              [](const Rate& a, const Rate& b) { return a.perSecond < b.perSecond; });
    return rates[rates.size() / 2];
}

int Run(int argc, char** argv) {
    const std::chrono::duration<double> time(Option(argc, argv, "--seconds", 3));
    const int rounds = static_cast<int>(Option(argc, argv, "--rounds", 3));
    std::printf("%-22s %12s %12s %8s   %s\n", "request", "ours tx/s", "libmodbus", "ratio",
                "cpu us/tx ours, libmodbus");
    bool goal = true;
    for (const Case& c : kCases) {
        std::vector<Rate> ours, theirs;
        for (int r = 0; r < rounds; ++r) {
            ours.push_back(OursRate(c, time));
            theirs.push_back(LibmodbusRate(c, time));
        }
        const Rate a = Median(ours);
        const Rate b = Median(theirs);
        const double ratio = a.perSecond / b.perSecond;
        goal = goal && ratio >= 1.0;
        std::printf("%-22s %12.0f %12.0f %8.2f   %.1f, %.1f\n", c.name, a.perSecond, b.perSecond,
                    ratio, a.cpuMicrosPerTransaction, b.cpuMicrosPerTransaction);
    }
    std::printf("goal ours/libmodbus >= 1.0: %s\n", goal ? "met" : "NOT met");
    return 0;
}

}  // namespace
}  // namespace velkaro::bench

int main(int argc, char** argv) {
    return velkaro::bench::Run(argc, argv);
}
