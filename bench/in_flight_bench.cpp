// The passes a second of a Modbus TCP port with one read in flight and with several
// (COMnInFlight), against a slave whose every answer comes a fixed time after its request,
// however many wait (tests/engine/window_tcp_slave.py, "latency:MS"): a slave behind a slow
// network. Eight blocks of one register each.
//
//   build/bench/in_flight_bench [--seconds S] [--latency MS]   (default 10 s each, 20 ms)
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/PollingBench.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PortBench.h"
#include "tests/support/TcpPeer.h"
#include "tests/support/TempDir.h"

namespace velkaro::bench {
namespace {

constexpr int kBlocks = 8;

std::string Plan() {
    std::string items;
    for (int k = 0; k < kBlocks; ++k) {
        items +=
            test::Item(k + 1, "RegisterType=4\nModbusID=1\nAddress=" + std::to_string(30 * k + 1),
                       "BaudRate=9600\nStopBits=1\nDataBits=8");
    }
    return test::Ini(kBlocks, items);
}

struct Rate {
    double passesPerSecond = 0;
    uint64_t missed = 0;
};

Rate Measure(uint16_t port, int inFlight, double seconds) {
    test::PortBench bench(Plan(), {{1, "tcp://127.0.0.1:" + std::to_string(port)}});
    bench.networkDelay = std::chrono::microseconds(0);
    bench.inFlight = inFlight;
    bench.serverReports = true;
    bench.Start(std::chrono::microseconds(0));
    const auto stats = [&] { return bench.threads.at(0)->Statistics(); };
    bench.loop.WaitProcessingEvents([&] { return stats().Passes >= 2; }, test::kPatience);
    const auto [before, after, elapsed] = PollFor(bench, seconds);
    return {static_cast<double>(after.Passes - before.Passes) / elapsed,
            after.Counts.MissedAnswers - before.Counts.MissedAnswers};
}

int Run(int argc, char** argv) {
    const double seconds = Option(argc, argv, "--seconds", 10);
    const int latency = static_cast<int>(Option(argc, argv, "--latency", 20));
    test::TempDir dir;
    const uint16_t port = test::FreeLoopbackPort();
    test::ChildProcess slave({"/usr/bin/python3", VELKARO_WINDOW_SLAVE, std::to_string(port),
                              "latency:" + std::to_string(latency), (dir / "slave.log").string()},
                             test::Environment{}, dir / "slave.out", dir / "slave.err");
    if (!test::PollUntil([&] { return test::ListensOn(port); })) {
        std::fprintf(stderr, "the slave does not listen: %s\n", slave.Err().c_str());
        return 1;
    }
    std::printf("%d blocks, answers %d ms after their requests\n", kBlocks, latency);
    double one = 0;
    for (const int n : {1, 2, 4, 8}) {
        const Rate r = Measure(port, n, seconds);
        one = n == 1 ? r.passesPerSecond : one;
        std::printf("InFlight=%d: %.2f passes/s (x%.2f), %llu missed\n", n, r.passesPerSecond,
                    r.passesPerSecond / one, static_cast<unsigned long long>(r.missed));
    }
    return 0;
}

}  // namespace
}  // namespace velkaro::bench

int main(int argc, char** argv) {
    return velkaro::bench::Run(argc, argv);
}
