// The serial line's own costs, on a pseudo-terminal: the processor time that an open port
// uses while its line is quiet (the goal is close to zero), and the delay from the write of an
// answer's last byte on the slave side to the OnRxChar that completes the answer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/CpuTime.h"
#include "engine/SerialPort.h"
#include "tests/support/PtyPair.h"

namespace velkaro {
namespace {

using Clock = std::chrono::steady_clock;

using bench::ProcessCpuTime;

std::unique_ptr<SerialPort> OpenPort(const test::PtyPair& pty) {
    auto port = MakeSerialPort({{1, pty.slavePath()}});
    port->SetDeviceName("COM1");
    return port;
}

void BM_QuietOpenPort10s(benchmark::State& state) {
    for (auto _ : state) {
        test::PtyPair pty;
        auto port = OpenPort(pty);
        port->SetOnRxChar([](int) {});
        port->SetOnError([](uint32_t) {});
        port->OpenPort();
        const auto before = ProcessCpuTime();
        // A port thread waits for the line as it does for a slow answer.
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < end) {
            port->WaitForEvents(end);
        }
        const auto used = ProcessCpuTime() - before;
        state.counters["cpu_us_per_10s"] = static_cast<double>(used.count());
    }
}
BENCHMARK(BM_QuietOpenPort10s)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A 25-byte answer (ten registers) written at once; the handler reads what is waiting and
// notes the time when the last byte is in.
void BM_AnswerToRxChar(benchmark::State& state) {
    constexpr std::size_t kAnswer = 25;
    test::PtyPair pty;
    auto port = OpenPort(pty);
    std::size_t received = 0;  // only the handler touches it
    std::atomic<int64_t> completedAt{0};
    port->SetOnRxChar([&](int count) {
        uint8_t buffer[256];
        const int n = port->ReceiveBytes(buffer, std::min<std::size_t>(count, sizeof buffer));
        received += n > 0 ? static_cast<std::size_t>(n) : 0;
        if (received >= kAnswer) {
            received = 0;
            completedAt.store(Clock::now().time_since_epoch().count());
            completedAt.notify_one();
        }
    });
    port->OpenPort();
    const std::vector<uint8_t> answer(kAnswer, 0x42);
    // The waiting thread, as a port thread waits for an answer.
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        while (!done.load()) {
            port->WaitForEvents(Clock::now() + std::chrono::milliseconds(100));
        }
    });

    std::vector<double> delays;
    for (auto _ : state) {
        completedAt.store(0);
        const int64_t writtenAt = Clock::now().time_since_epoch().count();
        if (write(pty.masterFd(), answer.data(), answer.size()) !=
            static_cast<ssize_t>(answer.size())) {
            state.SkipWithError("write failed");
            break;
        }
        completedAt.wait(0);
        const auto delay = Clock::duration(completedAt.load() - writtenAt);
        delays.push_back(std::chrono::duration<double, std::micro>(delay).count());
        state.SetIterationTime(std::chrono::duration<double>(delay).count());
    }
    done.store(true);
    waiter.join();
    if (delays.empty()) {
        return;
    }
    std::sort(delays.begin(), delays.end());
    const auto at = [&](double q) {
        return delays[std::min(delays.size() - 1, static_cast<std::size_t>(q * delays.size()))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = delays.back();
}
BENCHMARK(BM_AnswerToRxChar)->Iterations(5000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velkaro
