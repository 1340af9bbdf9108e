// The Modbus TCP gateway sharing a line with the polling: the real server polls one block of
// a libmodbus slave on a pseudo-terminal, alone first, then while a libmodbus TCP master reads
// through the gateway as fast as it can, registers that go to the line (every request passed
// through) and then registers of the polled block (answered from the server's values). Shows
// the polling's transactions a second in each phase and the TCP master's response times, with
// the goals: the polling keeps at least half its rate (PollingShare=50), and each passed
// request is answered within one cyclic transaction and its own, here two cyclic transactions
// of the polling alone.
//
//   build/bench/gateway_bench [--seconds S] [--rounds R] [--share P] [--delay US]
//
// --delay: the slave answers each request that much later, as the frames of a real line take
// time (a read of 10 registers at 115200 baud: some 3 ms); without it the pseudo-terminal's
// slave answers at once, and a transaction takes as long as the three threads' wake-ups
// between a TCP request's answer and the next one.
//
// The phases take turns, R rounds (3 by default) of S / R seconds each, and each phase's figures
// are those of all its rounds: the load of a shared machine changes by the second.
// It enters a network namespace of its own where it can, for the gateway's port.
#include <modbus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"

namespace velkaro::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr int kPort = 15021;
constexpr int kBlock = 10;  // registers of the polled block, and of each TCP read

std::string Config(const test::PtyPair& pty, int share) {
    std::string ini = "[common]\ncount=" + std::to_string(kBlock) +
                      "\nLogFile=\n[ports]\nCOM1=" + pty.slavePath() +
                      "\nCOM1Pause=0\n[gateway]\nPort=" + std::to_string(kPort) +
                      "\nUnit1=COM1\nPollingShare=" + std::to_string(share) + "\n";
    for (int i = 1; i <= kBlock; ++i) {
        ini += "[Item" + std::to_string(i) +
               "]\nEnabled=1\nCOMPort=1\nModbusID=1\nBaudRate=115200\nDataBits=8\nStopBits=1\n"
               "RegisterType=4\nAddress=" +
               std::to_string(i) + "\n";
    }
    return ini;
}

struct Phase {
    double pollingRate = 0;     // cyclic transactions a second
    std::vector<double> times;  // of the TCP master's requests, microseconds
    int polled = 0;
    int answered = 0;  // of the TCP master's requests, in the same time as polled
    double seconds = 0;
    // Another round of the same phase.
    void Add(const Phase& round) {
        polled += round.polled;
        answered += round.answered;
        seconds += round.seconds;
        pollingRate = polled / seconds;
        times.insert(times.end(), round.times.begin(), round.times.end());
    }
};

double Quantile(std::vector<double> v, double q) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// The polling's rate for the time, while a TCP master reads from start (none: -1).
Phase Run(test::LibmodbusSlave& slave, std::chrono::milliseconds length, int start) {
    Phase phase;
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread master;
    if (start >= 0) {
        master = std::thread([&] {
            modbus_t* ctx = modbus_new_tcp("127.0.0.1", kPort);
            modbus_set_slave(ctx, 1);
            modbus_set_response_timeout(ctx, 5, 0);
            if (modbus_connect(ctx) != 0) {
                std::fprintf(stderr, "gateway_bench: no connection to the gateway\n");
                modbus_free(ctx);
                return;
            }
            uint16_t r[kBlock];
            while (!stop.load()) {
                const auto begun = Clock::now();
                if (modbus_read_registers(ctx, start, kBlock, r) != kBlock) {
                    std::fprintf(stderr, "gateway_bench: a read failed: %s\n",
                                 modbus_strerror(errno));
                    break;
                }
                phase.times.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - begun).count());
                answered.fetch_add(1);
            }
            modbus_close(ctx);
            modbus_free(ctx);
        });
        std::this_thread::sleep_for(100ms);  // the master under way
    }
    const int before = slave.ReceivedOf(0x03, 0);
    const int answeredBefore = answered.load();
    const auto begun = Clock::now();
    std::this_thread::sleep_for(length);
    const int polled = slave.ReceivedOf(0x03, 0) - before;
    phase.answered = answered.load() - answeredBefore;
    const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    stop.store(true);
    if (master.joinable()) {
        master.join();
    }
    phase.polled = polled;
    phase.seconds = seconds;
    phase.pollingRate = polled / seconds;
    return phase;
}

double Mean(const std::vector<double>& v) {
    double sum = 0;
    for (double t : v) {
        sum += t;
    }
    return sum / static_cast<double>(v.size());
}

// The share of the times no longer than the limit.
double Within(const std::vector<double>& v, double limit) {
    return static_cast<double>(
               std::count_if(v.begin(), v.end(), [&](double t) { return t <= limit; })) /
           static_cast<double>(v.size());
}

// The yardstick is the polling's transaction alone: one of them and a passed request's own
// (of the same size) is two.
void Show(const char* what, const Phase& phase, const Phase& alone, bool passedOn = false) {
    const double cyclic = 1e6 / alone.pollingRate;
    std::printf("%-28s polling %8.0f/s (%.2f of alone)\n", what, phase.pollingRate,
                phase.pollingRate / alone.pollingRate);
    if (!phase.times.empty()) {
        const std::vector<double>& t = phase.times;
        std::printf(
            "%-28s TCP %zu requests, us: mean %.0f, median %.0f, p95 %.0f, p99 %.0f, max %.0f;"
            " %.0f%% within 2 cyclic transactions (%.0f us)\n",
            "", t.size(), Mean(t), Quantile(t, 0.5), Quantile(t, 0.95), Quantile(t, 0.99),
            Quantile(t, 1.0), 100 * Within(t, 2 * cyclic), 2 * cyclic);
        if (passedOn && phase.answered > 0) {
            // 1: every request went out right after the cyclic one under way when it came.
            std::printf("%-28s %.2f cyclic transactions to a TCP request\n", "",
                        static_cast<double>(phase.polled) / phase.answered);
        }
    }
}

}  // namespace
}  // namespace velkaro::bench

int main(int argc, char** argv) {
    using namespace velkaro;
    int seconds = 3;
    int share = 50;
    int rounds = 3;
    int delayUs = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--seconds") {
            seconds = std::atoi(argv[i + 1]);
        } else if (arg == "--rounds") {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (arg == "--share") {
            share = std::atoi(argv[i + 1]);
        } else if (arg == "--delay") {
            delayUs = std::max(0, std::atoi(argv[i + 1]));
        }
    }
    if (const std::string own = test::EnterOwnNetworkNamespace(); !own.empty()) {
        std::fprintf(stderr, "note: %s; the machine's ports are shared\n", own.c_str());
    }
    test::TempDir dir;
    test::PtyPair pty;
    test::LibmodbusSlave slave(pty.masterFd(), 1);
    for (int a = 0; a < 100; ++a) {
        slave.SetHoldingRegister(a, static_cast<uint16_t>(a));
    }
    slave.DelayAnswers(std::chrono::microseconds(delayUs));
    dir.Write("readdata.ini", bench::Config(pty, share));
    test::ChildProcess server(
        {VELKARO_EXECUTABLE, "--headless", "--config-dir=" + dir.path().string()},
        {{"XDG_DATA_HOME", (dir / "data").string()}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}},
        dir / "out", dir / "err");
    if (!test::PollUntil([&] { return slave.ReceivedOf(0x03, 0) > 100; },
                         std::chrono::seconds(20))) {
        std::fprintf(stderr, "gateway_bench: the server does not poll\n%s", server.Err().c_str());
        return 1;
    }
    const auto length = std::chrono::milliseconds(seconds * 1000 / rounds);
    bench::Phase alone;
    bench::Phase passed;
    bench::Phase cached;
    for (int round = 0; round < rounds; ++round) {
        alone.Add(bench::Run(slave, length, -1));
        passed.Add(bench::Run(slave, length, 50));
        cached.Add(bench::Run(slave, length, 0));
    }
    std::printf(
        "gateway_bench: %d registers a request, PollingShare=%d, %d s a phase in %d rounds, "
        "answers %d us late\n",
        bench::kBlock, share, seconds, rounds, delayUs);
    std::printf("cyclic transaction alone: %.0f us\n", 1e6 / alone.pollingRate);
    bench::Show("polling alone", alone, alone);
    bench::Show("TCP reads passed to the line", passed, alone, true);
    bench::Show("TCP reads from the values", cached, alone);
    server.Signal(SIGTERM);
    server.Wait(std::chrono::seconds(20));
    return 0;
}
