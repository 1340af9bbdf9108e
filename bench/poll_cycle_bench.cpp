// The poll cycle's time on a slave as slow as a 9600-baud line, against the line's share of
// it: for each request the silent interval before it, the wire time of its 8 characters and
// that of its answer (11 bits a character). The plan has three blocks of three kinds; the
// slave is our simulator, which delays every answer to the wire time of the request and the
// answer. The cycle is the port's pass, timed by its statistics; it is also set against pure
// line time (the characters alone, no silence). The goal is a cycle within 5% of the line's
// share.
//
//   build/bench/poll_cycle_bench [--cycles N]     (default 100, about 9 s)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/PollingBench.h"
#include "main/engine/PortTransaction.h"
#include "main/engine/RtuFrame.h"
#include "tests/support/PortBench.h"
#include "tests/support/PtyPair.h"

namespace velkaro::bench {
namespace {

using Micros = std::chrono::duration<double, std::micro>;

Micros Median(std::vector<Micros> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int Run(int argc, char** argv) {
    const auto cycles = static_cast<std::size_t>(Option(argc, argv, "--cycles", 100));
    test::PtyPair pty;
    sim::SlaveSimulator simulator(pty.masterFd(), {.pacing = kPacing9600});
    FillPacedSlave(simulator);
    test::PortBench bench(PacedPlanIni(), {{1, pty.slavePath()}});
    const std::vector<PollRequest>& plan = bench.db.PortList.at(0)->PollPlan;
    const std::size_t n = plan.size();

    bench.serverReports = true;  // as in the server
    bench.Start();
    // The cycles are the port's passes, timed by the port thread itself (its statistics). The
    // first pass opens the line and reads the points for the first time.
    const auto stats = [&] { return bench.threads.at(0)->Statistics(); };
    std::vector<Micros> each;
    uint64_t seen = 0;
    const bool polled = bench.loop.WaitProcessingEvents(
        [&] {
            const PortStatistics s = stats();
            if (s.Passes > seen) {
                if (seen >= 1 && s.Passes == seen + 1) {
                    each.push_back(Micros(s.PassLast));
                }
                seen = s.Passes;
            }
            return each.size() >= cycles;
        },
        std::chrono::seconds(cycles) + test::kPatience);
    const PortStatistics s = stats();
    bench.Stop();
    if (!polled || !PointsHoldPacedValues(bench)) {
        std::fprintf(stderr, "poll_cycle_bench: the port did not poll the plan\n");
        return 1;
    }
    if (s.Counts.GoodAnswers != s.Counts.Requests) {
        std::fprintf(stderr, "poll_cycle_bench: %llu requests without a good answer\n",
                     static_cast<unsigned long long>(s.Counts.Requests - s.Counts.GoodAnswers));
        return 1;
    }

    const auto line = LineTimeOfCycle(plan, std::nullopt);
    const auto wire = LineTimeOfCycle(plan, std::chrono::microseconds(0));  // no silence
    Micros total{0};
    for (const Micros& c : each) {
        total += c;
    }
    const Micros measured = total / static_cast<double>(each.size());
    const double ratio = measured.count() / static_cast<double>(line.count());
    const auto [shortest, longest] = std::minmax_element(each.begin(), each.end());
    std::printf(
        "cycle of %zu requests: line's share %lld us (pure line time %lld us, silences %lld "
        "us); %zu cycles: mean %.0f us (shortest %.0f, median %.0f, longest %.0f); ratio %.4f "
        "to the line's share, %.4f to pure line time\n",
        n, static_cast<long long>(line.count()), static_cast<long long>(wire.count()),
        static_cast<long long>((line - wire).count()), each.size(), measured.count(),
        shortest->count(), Median(each).count(), longest->count(), ratio,
        measured.count() / static_cast<double>(wire.count()));
    std::printf("goal within 5%% of the line's share: %s\n",
                std::abs(ratio - 1) <= 0.05 ? "met" : "NOT met");
    return 0;
}

}  // namespace
}  // namespace velkaro::bench

int main(int argc, char** argv) {
    return velkaro::bench::Run(argc, argv);
}
