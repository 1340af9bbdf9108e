// Processor time of the real server while it polls a slave as slow as a 9600-baud line: three
// blocks of three kinds, cyclically. The server runs headless on a private bus, on its own
// event loop, with a port on a pseudo-terminal; the slave is our simulator in this process,
// its answers paced to the wire time of the request and the answer (8E1, 11 bits a character).
// What is counted is the server's alone, from /proc after the start is over: the whole process
// and each of its threads (the main thread taking the port's reports, the port thread, which
// also waits on the line, and whatever else runs). Goal: under 1% of one core.
//
// The single-instance guard is one per network namespace:
//
//   unshare -n build/bench/poll_cpu_bench [--seconds S]     (default 10)
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "bench/CpuTime.h"
#include "bench/PollingBench.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"

namespace velkaro::bench {
namespace {

// The start (reading, planning, the bus, the first passes) is not what is measured.
constexpr std::chrono::seconds kWarmUp{2};

// readdata.ini of the paced plan for the real server: its log and its port on the device.
std::string ServerIni(const std::string& device, const std::filesystem::path& log) {
    std::string ini = PacedPlanIni();
    const std::size_t items = ini.find("[Item");
    ini.insert(items, "LogFile=" + log.string() + "\n[ports]\nCOM1=" + device + "\n");
    return ini;
}

double Percent(std::chrono::nanoseconds used, std::chrono::duration<double> wall) {
    return 100.0 * std::chrono::duration<double>(used).count() / wall.count();
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

int Run(int argc, char** argv) {
    const std::chrono::duration<double> time(Option(argc, argv, "--seconds", 10));
    test::PrivateBus bus;
    test::TempDir dir;
    test::PtyPair pty;
    sim::SlaveSimulator simulator(pty.masterFd(), {.pacing = kPacing9600});
    FillPacedSlave(simulator);
    dir.Write("readdata.ini", ServerIni(pty.slavePath(), dir / "modbus.log"));
    test::ChildProcess server(
        {VELKARO_EXECUTABLE, "--headless", "--config-dir=" + dir.path().string()},
        bus.environment(), dir / "server.out", dir / "server.err");
    if (!simulator.WaitForRequests(3, std::chrono::seconds(20))) {
        std::fprintf(stderr,
                     "poll_cpu_bench: the server does not poll (another server in this network "
                     "namespace? run it in unshare -n): %s\n",
                     server.Err().c_str());
        return 1;
    }
    std::this_thread::sleep_for(kWarmUp);

    const pid_t pid = server.pid();
    const auto threads0 = ThreadCpuTimesOf(pid);
    const uint64_t requests0 = simulator.Stats().requests;
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(time);
    const auto threads1 = ThreadCpuTimesOf(pid);
    const std::chrono::duration<double> wall = Clock::now() - t0;
    const uint64_t requests = simulator.Stats().requests - requests0;
    const sim::SimulatorStats slave = simulator.Stats();
    std::map<pid_t, std::string> names;
    for (const auto& [tid, ran] : threads1) {
        names[tid] = ThreadName(pid, tid);
    }

    server.Signal(SIGTERM);
    const auto status = server.Wait(std::chrono::seconds(20));
    const std::string log = test::TempDir::ReadAll(dir / "modbus.log");

    std::chrono::nanoseconds whole{0};
    std::chrono::nanoseconds mainThread{0};
    std::multimap<std::chrono::nanoseconds, pid_t, std::greater<>> others;
    for (const auto& [tid, ran] : threads1) {
        const auto before = threads0.find(tid);
        const auto used = before != threads0.end() ? ran - before->second : ran;
        whole += used;
        if (tid == pid) {
            mainThread = used;
        } else if (used.count() > 0) {
            others.emplace(used, tid);
        }
    }
    std::printf(
        "the real server, %zu requests in %.1f s (%.1f a second; the slave answered "
        "%llu of %llu since the start)\n",
        static_cast<std::size_t>(requests), wall.count(), requests / wall.count(),
        static_cast<unsigned long long>(slave.answers),
        static_cast<unsigned long long>(slave.requests));
    std::printf("  whole process                   %7.1f ms  %6.3f%% of one core\n",
                whole.count() / 1e6, Percent(whole, wall));
    std::printf("    main thread                   %7.1f ms  %6.3f%%\n", mainThread.count() / 1e6,
                Percent(mainThread, wall));
    for (const auto& [used, tid] : others) {
        std::printf("    thread %-7d %-15s %7.1f ms  %6.3f%%\n", static_cast<int>(tid),
                    names[tid].c_str(), used.count() / 1e6, Percent(used, wall));
    }
    std::printf("  %zu threads; %zu error entries in the log (\"_ERROR\"); exit status %d\n",
                threads1.size(), Count(log, "_ERROR"), status.value_or(-1));
    const bool goal = Percent(whole, wall) < 1.0;
    std::printf("goal under 1%% of one core: %s\n", goal ? "met" : "NOT met");
    return requests > 0 && status == 0 ? 0 : 1;
}

}  // namespace
}  // namespace velkaro::bench

int main(int argc, char** argv) {
    return velkaro::bench::Run(argc, argv);
}
