// A port with a good slave and an absent one, against the same port without the absent one:
// the cycle of the good slave's requests (its three blocks on a slave as slow as a 9600-baud
// line), measured by the good answers it gets a second once the absent slave is offline. The
// goal is a cycle within 10% of the one without the absent slave.
//
//   build/bench/dead_slave_bench [--seconds S]     (default 20 for each port)
#include <cstdio>
#include <string>
#include <vector>

#include "bench/PollingBench.h"
#include "tests/support/PortBench.h"
#include "tests/support/PtyPair.h"

namespace velkaro::bench {
namespace {

struct Cycle {
    double goodPerSecond = 0;
    uint64_t absentRequests = 0;  // requests to the absent slave in the measured time
};

Cycle Measure(bool withAbsent, double seconds) {
    test::PtyPair pty;
    sim::SlaveSimulator simulator(pty.masterFd(), {.pacing = kPacing9600});
    FillPacedSlave(simulator);
    std::vector<std::string> more;
    if (withAbsent) {
        more = {"RegisterType=4\nAddress=1\nModbusID=2", "RegisterType=3\nAddress=1\nModbusID=2"};
    }
    test::PortBench bench(PacedPlanIni(more), {{1, pty.slavePath()}});
    bench.serverReports = true;
    bench.Start();
    const auto stats = [&] { return bench.threads.at(0)->Statistics(); };
    // Until the absent slave is offline (two whole passes of misses), or a few passes.
    bench.loop.WaitProcessingEvents(
        [&] {
            const PortStatistics s = stats();
            const SlaveStatistics* absent = s.Slave(2);
            return s.Passes >= 3 && (absent == nullptr || !absent->Online);
        },
        test::kPatience);
    const auto [before, after, elapsed] = PollFor(bench, seconds);
    Cycle c;
    c.goodPerSecond = static_cast<double>(after.Slave(1)->Counts.GoodAnswers -
                                          before.Slave(1)->Counts.GoodAnswers) /
                      elapsed;
    if (withAbsent) {
        c.absentRequests = after.Slave(2)->Counts.Requests - before.Slave(2)->Counts.Requests;
    }
    return c;
}

int Run(int argc, char** argv) {
    const double seconds = Option(argc, argv, "--seconds", 20);
    const Cycle alone = Measure(false, seconds);
    const Cycle with = Measure(true, seconds);
    // Three requests a cycle: the cycle time is 3 / (good answers a second).
    const double cycleAlone = 3e6 / alone.goodPerSecond;
    const double cycleWith = 3e6 / with.goodPerSecond;
    const double ratio = cycleWith / cycleAlone;
    std::printf(
        "good slave alone: cycle %.0f us; beside an absent slave: cycle %.0f us (%llu "
        "requests to the absent one in %.0f s); ratio %.4f\n",
        cycleAlone, cycleWith, static_cast<unsigned long long>(with.absentRequests), seconds,
        ratio);
    std::printf("goal within 10%%: %s\n", ratio <= 1.10 ? "met" : "NOT met");
    return 0;
}

}  // namespace
}  // namespace velkaro::bench

int main(int argc, char** argv) {
    return velkaro::bench::Run(argc, argv);
}
