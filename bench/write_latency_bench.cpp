// The time from a client's write to its frame on the line while the port polls a busy plan:
// a queued write goes out before the next cyclic request, so it waits at most for the cyclic
// transaction under way. The line is a 9600-baud one (the simulator takes as long as such a
// line to bring its answers), the plan the three blocks of the paced benchmarks. Writes are
// queued at random moments, the way clients call ASyncWriteValue; the frame counts as on the
// line when the slave has taken it.
//
//   build/bench/write_latency_bench [--writes N]     (default 50)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "bench/PollingBench.h"
#include "core/OnDemandQueue.h"
#include "engine/PortTransaction.h"
#include "tests/support/PortBench.h"
#include "tests/support/PtyPair.h"

namespace velkaro::bench {
namespace {

using Micros = std::chrono::duration<double, std::micro>;
constexpr uint8_t kWriteSingleRegister = 0x06;

int Run(int argc, char** argv) {
    const auto writes = static_cast<int>(Option(argc, argv, "--writes", 50));
    test::PtyPair pty;
    sim::SlaveSimulator simulator(pty.masterFd(), {.pacing = kPacing9600});
    FillPacedSlave(simulator);
    test::PortBench bench(PacedPlanIni(), {{1, pty.slavePath()}});
    OnDemandQueues queues(bench.db, bench.queueBusy);
    const std::vector<PollRequest>& plan = bench.db.PortList.at(0)->PollPlan;
    uint16_t target = 0;  // a holding register of the plan
    for (const auto& point : bench.db.PointList) {
        if (point->RegisterKind == kHoldingRegisters) {
            target = static_cast<uint16_t>(point->ID);
        }
    }

    // The moment the slave takes each write frame, by its value.
    std::mutex seenLock;
    std::vector<std::pair<uint16_t, Clock::time_point>> seen;
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
        std::size_t count = 0;
        while (watching) {
            if (!simulator.WaitForRequests(count + 1, std::chrono::milliseconds(100))) {
                continue;
            }
            const auto now = Clock::now();
            const auto requests = simulator.Requests();
            count = simulator.Stats().requests;
            const auto& last = requests.back();
            if (last[1] == kWriteSingleRegister) {
                const std::lock_guard lock(seenLock);
                seen.emplace_back(static_cast<uint16_t>(last[4] << 8 | last[5]), now);
            }
        }
    });

    bench.Start();
    RunHandOversUntil(bench.loop, Clock::now() + std::chrono::seconds(1));  // a cycle or more
    std::mt19937 random(3);
    // Each write is queued once the one before it has had its answer (18 ms of line time at
    // most), at a random moment of the plan's cycle.
    std::uniform_int_distribution<int> pauseUs(30000, 150000);
    std::vector<Micros> latencies;
    for (int i = 0; i < writes; ++i) {
        RunHandOversUntil(bench.loop, Clock::now() + std::chrono::microseconds(pauseUs(random)));
        const auto value = static_cast<uint16_t>(1000 + i);
        const auto queued = Clock::now();
        queues.QueueRegisterWrite(target, value);
        const auto deadline = queued + std::chrono::seconds(5);
        std::optional<Clock::time_point> when;
        while (!when && Clock::now() < deadline) {
            RunHandOversUntil(bench.loop, Clock::now() + std::chrono::milliseconds(1));
            const std::lock_guard lock(seenLock);
            for (const auto& [v, t] : seen) {
                if (v == value) {
                    when = t;
                }
            }
        }
        if (!when) {
            std::fprintf(stderr, "write_latency_bench: write %d never reached the line\n", i);
            return 1;
        }
        latencies.push_back(*when - queued);
    }
    watching = false;
    watcher.join();
    bench.Stop();

    // The longest cyclic transaction on the line: its silence, request and answer.
    Micros longest{0};
    for (const PollRequest& request : plan) {
        longest = std::max(longest, Micros(LineTimeOfCycle({request}, std::nullopt)));
    }
    std::sort(latencies.begin(), latencies.end());
    const Micros median = latencies[latencies.size() / 2];
    const Micros worst = latencies.back();
    // The write's own silence and request frame come on top of the transaction it waits for.
    const uint16_t word = bench.db.FindPointByID(target)->LineSettings;
    const Micros own(SilentInterval(word, std::nullopt) + WireTime(word, kTxFrameLength));
    std::printf("writes %zu: median %.0f us, worst %.0f us\n", latencies.size(), median.count(),
                worst.count());
    std::printf("longest cyclic transaction %.0f us, the write's own silence and frame %.0f us\n",
                longest.count(), own.count());
    const double ratio = worst.count() / (longest + own).count();
    std::printf("worst / (longest cyclic transaction + own frame): %.2f  goal <= 1: %s\n", ratio,
                ratio <= 1.0 ? "met" : "NOT met");
    return 0;
}

}  // namespace
}  // namespace velkaro::bench

int main(int argc, char** argv) {
    return velkaro::bench::Run(argc, argv);
}
