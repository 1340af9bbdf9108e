// The poll cycle's time on a slave as slow as a 9600-baud line, against the line's share of
// it: for each request the silent interval before it, the wire time of its 8 characters and
// that of its answer (11 bits a character). The plan has three blocks of three kinds; the
// slave is our simulator, which delays every answer to the wire time of the request and the
// answer. The cycle is timed by the reports that the port hands to the main thread after
// every request. The goal is a cycle within 5% of the line's share.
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

    std::vector<Clock::time_point> reported;
    reported.reserve((cycles + 2) * n);
    bench.onReport = [&](const test::Report&) { reported.push_back(Clock::now()); };
    bench.Start();
    // The first cycle opens the line and reads the points for the first time.
    const std::size_t first = n;
    if (!bench.loop.WaitProcessingEvents([&] { return reported.size() >= first + cycles * n + 1; },
                                         std::chrono::seconds(cycles) + test::kPatience) ||
        !PointsHoldPacedValues(bench)) {
        std::fprintf(stderr, "poll_cycle_bench: the port did not poll the plan\n");
        return 1;
    }
    bench.Stop();
    for (const test::Report& report : bench.reports) {
        if (report.flag) {
            std::fprintf(stderr, "poll_cycle_bench: error report %d\n", report.code);
            return 1;
        }
    }

    // Report k ends request k % n, so the time from report k - 1 to report k is that request's.
    std::printf("%-28s %10s %10s %8s\n", "request", "line us", "median us", "excess");
    for (std::size_t r = 0; r < n; ++r) {
        const PollRequest& request = plan[r];
        const Transaction t = *TransactionFor(request);
        const auto line = LineTimeOfCycle({request}, std::nullopt);
        std::vector<Micros> times;
        for (std::size_t k = first + r; k < reported.size(); k += n) {
            times.push_back(reported[k] - reported[k - 1]);
        }
        const Micros median = Median(times);
        const double excess = median.count() / static_cast<double>(line.count()) - 1;
        const std::string name = std::string(kTransactions[static_cast<std::size_t>(t)].name) +
                                 " x" + std::to_string(request.Count);
        std::printf("%-28s %10lld %10.0f %+7.2f%%\n", name.c_str(),
                    static_cast<long long>(line.count()), median.count(), 100 * excess);
    }
    const auto line = LineTimeOfCycle(plan, std::nullopt);
    const Micros measured = (reported[first + cycles * n] - reported[first]) / cycles;
    const double ratio = measured.count() / static_cast<double>(line.count());
    std::vector<Micros> each;
    for (std::size_t c = 0; c < cycles; ++c) {
        each.push_back(reported[first + (c + 1) * n] - reported[first + c * n]);
    }
    const auto [shortest, longest] = std::minmax_element(each.begin(), each.end());
    std::printf(
        "cycle: line's share %lld us; %zu cycles: mean %.0f us (shortest %.0f, median "
        "%.0f, longest %.0f); ratio %.4f\n",
        static_cast<long long>(line.count()), cycles, measured.count(), shortest->count(),
        Median(each).count(), longest->count(), ratio);
    std::printf("goal within 5%%: %s\n", std::abs(ratio - 1) <= 0.05 ? "met" : "NOT met");
    return 0;
}

}  // namespace
}  // namespace velkaro::bench

int main(int argc, char** argv) {
    return velkaro::bench::Run(argc, argv);
}
