// Processor time of a port that polls a slave as slow as a 9600-baud line: three blocks of
// three kinds, cyclically, for a fixed time. The slave (our simulator, its answers delayed to
// the wire time of the request and the answer at 11 bits a character) runs in a child
// process, so that this process's time is the server's side alone: the port thread, which
// also waits on the line, and the main thread that takes the port's reports and hand-overs.
// It is measured twice: with a main thread woken by each hand-over, as the application's
// event loop is (the figure of the goal: under 1% of one core), and with one in
// TaskLoop::WaitProcessingEvents, which also looks at its condition every millisecond.
//
//   build/bench/poll_cpu_bench [--seconds S]     (default 10)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "bench/PollingBench.h"
#include "tests/support/PortBench.h"
#include "tests/support/PtyPair.h"

namespace velkaro::bench {
namespace {

// The simulator on fd in a child process until this object ends. Made before any thread of
// this process starts, since only the forking thread lives on in the child.
class SimulatorProcess {
  public:
    explicit SimulatorProcess(int fd) {
        int ends[2];
        if (pipe(ends) != 0 || (child_ = fork()) < 0) {
            std::perror("poll_cpu_bench: simulator process");
            std::exit(1);
        }
        if (child_ == 0) {
            close(ends[1]);
            {
                sim::SlaveSimulator simulator(fd, {.pacing = kPacing9600});
                FillPacedSlave(simulator);
                char byte;
                while (read(ends[0], &byte, 1) > 0) {  // until the parent closes its end
                }
            }
            _exit(0);
        }
        close(ends[0]);
        stop_ = ends[1];
    }
    ~SimulatorProcess() { End(); }
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // Ends the child and returns the processor time it used.
    std::chrono::microseconds End() {
        if (stop_ >= 0) {
            close(stop_);
            stop_ = -1;
            int status = 0;
            rusage usage{};
            wait4(child_, &status, 0, &usage);
            used_ = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
        }
        return used_;
    }

  private:
    pid_t child_ = -1;
    int stop_ = -1;
    std::chrono::microseconds used_{0};
};

double Percent(std::chrono::nanoseconds used, std::chrono::duration<double> wall) {
    return 100.0 * std::chrono::duration<double>(used).count() / wall.count();
}

struct Usage {
    std::chrono::duration<double> wall{0};
    std::chrono::nanoseconds process{0};
    std::chrono::nanoseconds mainThread{0};
    std::chrono::nanoseconds otherThreads{0};
    std::size_t requests = 0;
};

// The processor time of this process while the main thread runs hand-overs the given way.
Usage Measure(test::PortBench& bench, std::chrono::duration<double> time,
              const std::function<void(Clock::time_point end)>& runMainThread) {
    Usage usage;
    const std::size_t reports0 = bench.reports.size();
    const auto threads0 = ThreadCpuTimes();
    const auto process0 = ProcessCpuTime();
    const auto t0 = Clock::now();
    runMainThread(t0 + std::chrono::duration_cast<Clock::duration>(time));
    usage.wall = Clock::now() - t0;
    usage.process = ProcessCpuTime() - process0;
    for (const auto& [tid, ran] : ThreadCpuTimes()) {
        const auto before = threads0.find(tid);
        const auto used = before != threads0.end() ? ran - before->second : ran;
        (tid == getpid() ? usage.mainThread : usage.otherThreads) += used;
    }
    usage.requests = bench.reports.size() - reports0;
    return usage;
}

void Print(const char* title, const Usage& u) {
    std::printf("%s\n", title);
    std::printf("  %zu requests in %.1f s\n", u.requests, u.wall.count());
    std::printf("  whole process:             %7.1f ms  %6.3f%% of one core\n",
                u.process.count() / 1e6, Percent(u.process, u.wall));
    std::printf("    port thread              %7.1f ms  %6.3f%%\n", u.otherThreads.count() / 1e6,
                Percent(u.otherThreads, u.wall));
    std::printf("    main thread              %7.1f ms  %6.3f%%\n", u.mainThread.count() / 1e6,
                Percent(u.mainThread, u.wall));
}

int Run(int argc, char** argv) {
    const std::chrono::duration<double> time(Option(argc, argv, "--seconds", 10));
    test::PtyPair pty;
    SimulatorProcess simulator(pty.masterFd());

    test::PortBench bench(PacedPlanIni(), {{1, pty.slavePath()}});
    bench.Start();
    if (!bench.loop.WaitProcessingEvents([&] { return PointsHoldPacedValues(bench); },
                                         test::kPatience)) {
        std::fprintf(stderr, "poll_cpu_bench: the points were not read\n");
        return 1;
    }
    const Usage woken =
        Measure(bench, time, [&](Clock::time_point end) { RunHandOversUntil(bench.loop, end); });
    const Usage looking = Measure(bench, time, [&](Clock::time_point end) {
        bench.loop.WaitProcessingEvents([&] { return Clock::now() >= end; }, 2 * test::kPatience);
    });
    const bool read = PointsHoldPacedValues(bench);
    bench.Stop();
    const auto simulatorTime = simulator.End();

    int errors = 0;
    for (const test::Report& report : bench.reports) {
        errors += report.flag ? 1 : 0;
    }
    Print("main thread woken by each hand-over (as the application's event loop):", woken);
    Print("main thread in TaskLoop::WaitProcessingEvents (looks every millisecond):", looking);
    std::printf("simulator process (not counted): %.1f ms; error reports: %d\n",
                simulatorTime.count() / 1000.0, errors);
    const bool goal = Percent(woken.process, woken.wall) < 1.0;
    std::printf("goal under 1%% of one core: %s\n", goal ? "met" : "NOT met");
    return errors == 0 && read ? 0 : 1;
}

}  // namespace
}  // namespace velkaro::bench

int main(int argc, char** argv) {
    return velkaro::bench::Run(argc, argv);
}
