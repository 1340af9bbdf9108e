// The poll cycle's time on a wire-paced slave against the line's own time. The slave is our
// simulator, which brings every answer as late as the line would: the wire time of the request
// and of the answer at the line's bits a character, counted from the request's arrival. The
// cycle is the port's pass, timed by its statistics.
//
// By default the plan has three blocks of three kinds at 9600 baud (8E1, 11 bits a character);
// the cycle is set against the line's share (for each request the silent interval, its 8
// characters and those of its answer) and against pure line time (the characters alone). Goal:
// within 5% of the line's share.
//
// With --one-register the plan is one holding register at --baud (default 115200, 8N1); the
// pass is set against the line time (request and answer), the silent interval before the
// request, and 100 us for everything else. Goal: a pass within their sum. It also shows where
// the time beyond the line goes: the slave's own lateness (its answer against its deadline),
// the response time that the port measured (the pseudo-terminal both ways and the wake-ups
// included), and the rest of the pass.
//
//   build/bench/poll_cycle_bench [--cycles N]                    (default 100, about 9 s)
//   build/bench/poll_cycle_bench --one-register [--baud B] [--cycles N]   (default 2000)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/PollingBench.h"
#include "engine/PortTransaction.h"
#include "engine/RtuFrame.h"
#include "tests/support/PortBench.h"
#include "tests/support/PtyPair.h"

namespace velkaro::bench {
namespace {

using Micros = std::chrono::duration<double, std::micro>;

constexpr Micros kOneRegisterAllowance{100};

Micros Median(std::vector<Micros> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Micros Mean(const std::vector<Micros>& values) {
    Micros total{0};
    for (const Micros& v : values) {
        total += v;
    }
    return total / static_cast<double>(values.size());
}

struct Plan {
    std::string ini;
    sim::LinePacing pacing;
};

Plan OneRegister(int32_t baud) {
    const std::string line =
        "BaudRate=" + std::to_string(baud) + "\nStopBits=1\nDataBits=8\nParity=0";
    return {test::Ini(1, test::Item(1, "RegisterType=4\nAddress=1", line)),
            sim::PacingOfLine(baud, 8, 'N', 1)};
}

struct Measured {
    std::vector<Micros> passes;
    PortStatistics before;  // after the first pass, which opens the line
    PortStatistics after;
    sim::SimulatorStats slaveBefore;
    sim::SimulatorStats slaveAfter;
};

// The passes after the first, each timed by the port thread itself (its statistics).
bool Measure(test::PortBench& bench, sim::SlaveSimulator& simulator, std::size_t cycles,
             Measured& m) {
    const auto stats = [&] { return bench.threads.at(0)->Statistics(); };
    uint64_t seen = 0;
    const bool polled = bench.loop.WaitProcessingEvents(
        [&] {
            const PortStatistics s = stats();
            if (s.Passes > seen) {
                if (seen >= 1 && s.Passes == seen + 1) {
                    m.passes.push_back(Micros(s.PassLast));
                } else if (seen == 0) {
                    m.before = s;
                    m.slaveBefore = simulator.Stats();
                }
                seen = s.Passes;
            }
            return m.passes.size() >= cycles;
        },
        std::chrono::seconds(cycles / 10 + 1) + test::kPatience);
    m.after = stats();
    m.slaveAfter = simulator.Stats();
    return polled;
}

bool AllGood(const PortStatistics& s) {
    if (s.Counts.GoodAnswers != s.Counts.Requests) {
        std::fprintf(stderr, "poll_cycle_bench: %llu requests without a good answer\n",
                     static_cast<unsigned long long>(s.Counts.Requests - s.Counts.GoodAnswers));
        return false;
    }
    return true;
}

void PrintThreeBlocks(const std::vector<PollRequest>& plan, const Measured& m) {
    const auto line = LineTimeOfCycle(plan, std::nullopt);
    const auto wire = LineTimeOfCycle(plan, std::chrono::microseconds(0));  // no silence
    const Micros measured = Mean(m.passes);
    const double ratio = measured.count() / static_cast<double>(line.count());
    const auto [shortest, longest] = std::minmax_element(m.passes.begin(), m.passes.end());
    std::printf(
        "cycle of %zu requests: line's share %lld us (pure line time %lld us, silences %lld "
        "us); %zu cycles: mean %.0f us (shortest %.0f, median %.0f, longest %.0f); ratio %.4f "
        "to the line's share, %.4f to pure line time\n",
        plan.size(), static_cast<long long>(line.count()), static_cast<long long>(wire.count()),
        static_cast<long long>((line - wire).count()), m.passes.size(), measured.count(),
        shortest->count(), Median(m.passes).count(), longest->count(), ratio,
        measured.count() / static_cast<double>(wire.count()));
    std::printf("goal within 5%% of the line's share: %s\n",
                std::abs(ratio - 1) <= 0.05 ? "met" : "NOT met");
}

void PrintOneRegister(const PollRequest& request, const Measured& m) {
    const Micros wire = LineTimeOfCycle({request}, std::chrono::microseconds(0));
    const Micros silence = SilentInterval(request.LineSettings, std::nullopt);
    const Micros goal = wire + silence + kOneRegisterAllowance;
    const Micros mean = Mean(m.passes);
    const Micros median = Median(m.passes);

    const auto& a = m.after.Counts;
    const auto& b = m.before.Counts;
    const auto responses = static_cast<double>(a.Responses - b.Responses);
    const Micros response = Micros(a.ResponseTotal - b.ResponseTotal) / responses;
    const auto answers =
        static_cast<double>(m.slaveAfter.pacedAnswers - m.slaveBefore.pacedAnswers);
    const Micros slaveLate = Micros(m.slaveAfter.lateTotal - m.slaveBefore.lateTotal) / answers;

    std::printf("one holding register, %zu passes\n", m.passes.size());
    std::printf("  line time (8 + %d characters)   %7.0f us\n",
                ExpectedAnswerLength(*TransactionFor(request), request.Count), wire.count());
    std::printf("  silent interval                %7.0f us\n", silence.count());
    std::printf("  goal: their sum + %3.0f us       %7.0f us\n", kOneRegisterAllowance.count(),
                goal.count());
    std::printf("  pass: mean %.0f us, median %.0f us (shortest %.0f, longest %.0f)\n",
                mean.count(), median.count(),
                std::min_element(m.passes.begin(), m.passes.end())->count(),
                std::max_element(m.passes.begin(), m.passes.end())->count());
    std::printf("  beyond the line and the silence: %.0f us (mean), %.0f us (median)\n",
                (mean - wire - silence).count(), (median - wire - silence).count());
    std::printf("    the slave's own lateness: mean %.1f us, longest %lld us\n", slaveLate.count(),
                static_cast<long long>(m.slaveAfter.lateMax.count()));
    std::printf("    response time at the port: mean %.0f us, %.0f us beyond the line time\n",
                response.count(), (response - wire).count());
    std::printf(
        "    the rest of the pass (answer's end to the next request, beyond the "
        "silence): %.0f us\n",
        (mean - response - silence).count());
    std::printf("goal: a pass within %.0f us: %s (mean), %s (median)\n", goal.count(),
                mean <= goal ? "met" : "NOT met", median <= goal ? "met" : "NOT met");
}

int Run(int argc, char** argv) {
    const bool oneRegister = Flag(argc, argv, "--one-register");
    const auto cycles =
        static_cast<std::size_t>(Option(argc, argv, "--cycles", oneRegister ? 2000 : 100));
    const auto baud = static_cast<int32_t>(Option(argc, argv, "--baud", 115200));
    const Plan planned = oneRegister ? OneRegister(baud) : Plan{PacedPlanIni(), kPacing9600};

    test::PtyPair pty;
    sim::SlaveSimulator simulator(pty.masterFd(), {.pacing = planned.pacing});
    if (oneRegister) {
        simulator.Set(1, kHoldingRegisters, 0, 42);
    } else {
        FillPacedSlave(simulator);
    }
    test::PortBench bench(planned.ini, {{1, pty.slavePath()}});
    const std::vector<PollRequest>& plan = bench.db.PortList.at(0)->PollPlan;

    bench.serverReports = true;  // as in the server
    bench.Start();
    Measured m;
    const bool polled = Measure(bench, simulator, cycles, m);
    bench.Stop();
    const bool read = oneRegister ? bench.Read(1).RealValue == 42 : PointsHoldPacedValues(bench);
    if (!polled || !read) {
        std::fprintf(stderr, "poll_cycle_bench: the port did not poll the plan\n");
        return 1;
    }
    if (!AllGood(m.after)) {
        return 1;
    }
    if (oneRegister) {
        PrintOneRegister(plan.at(0), m);
    } else {
        PrintThreeBlocks(plan, m);
    }
    return 0;
}

}  // namespace
}  // namespace velkaro::bench

int main(int argc, char** argv) {
    return velkaro::bench::Run(argc, argv);
}
