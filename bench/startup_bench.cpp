// The start of a large plant: a readdata.ini of 65535 points on four ports, then
//   1. velkaro --print-plan on it: wall time, processor time and peak memory (wait4), with
//      the configuration check's warnings on standard error;
//   2. the real server, headless on a private bus, on pseudo-terminal slaves: the time from its
//      start (the fork) to the first request byte at each slave, and the first full pass of
//      each port's plan against the sum of its requests' times, beside a later pass.
//
//   unshare -n build-rel/bench/startup_bench [--points N] [--ports N] [--runs N] [--baud B]
//                                            [--pause MS] [--velkaro PATH]
//
// The slaves here note when each request's first bytes arrive and when its answer is written;
// a request's time is the span between the two (with --baud B the answer comes after the wire
// time of both frames at B baud, 10 bits a character, else at once). The rest of a pass is the
// server's between an answer and its next request: decoding, the silence (--pause, 0 by
// default), wake-ups. Run it in a network namespace of its own: only one server runs there.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/Crc16.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"
#include "tools/slavesim/AnswerShaping.h"
#include "tools/slavesim/SlaveModel.h"

extern char** environ;

namespace velkaro {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
    int points = 65535;
    int ports = 4;
    int runs = 3;
    int baud = 0;
    int pauseMs = 0;
    std::string velkaro = VELKARO_EXECUTABLE;  // another build's, to set the two side by side
};

[[noreturn]] void Die(const std::string& what) {
    std::cerr << "startup_bench: " << what << std::endl;
    std::exit(1);
}

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; i += 2) {
        const std::string key = argv[i];
        if (i + 1 >= argc) {
            Die("no value after " + key);
        }
        const int value = std::atoi(argv[i + 1]);
        if (key == "--velkaro") {
            o.velkaro = argv[i + 1];
        } else if (key == "--points") {
            o.points = std::clamp(value, 1, 65535);
        } else if (key == "--ports") {
            o.ports = std::clamp(value, 1, 16);
        } else if (key == "--runs") {
            o.runs = std::max(value, 1);
        } else if (key == "--baud") {
            o.baud = std::max(value, 0);
        } else if (key == "--pause") {
            o.pauseMs = std::max(value, 0);
        } else {
            Die("unknown option " + key);
        }
    }
    return o;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}
double Us(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The plant: input registers, each port's points at consecutive addresses of slave 1 (so the
// plan reads them 120 a request), every key an item of a real file has. Two settings draw the
// check's warnings: an enabled item past count, and a name given twice.
std::string Config(const Options& o, const std::vector<std::string>& devices,
                   const std::filesystem::path& log) {
    std::ostringstream ini;
    ini << "[common]\ncount=" << o.points << "\nLogFile=" << log.string() << "\n[ports]\n";
    for (int port = 0; port < o.ports; ++port) {
        ini << "COM" << port + 1 << "=" << devices[port] << "\nCOM" << port + 1
            << "Pause=" << o.pauseMs << "\n";
    }
    for (int i = 0; i <= o.points; ++i) {
        const int name = i + 1 == o.points ? 1 : i + 1;
        ini << "[Item" << i + 1 << "]\nEnabled=1\nKT=P" << name << "\nModbusID=1\nRegisterType=3"
            << "\nAddress=" << i / o.ports + 1 << "\nMult=0.1\nDelta=0\nRequestToRead=R"
            << "\nAccuracy=1\nCOMPort=" << i % o.ports + 1 << "\nBaudRate=115200\nStopBits=1"
            << "\nDataBits=8\nParity=0\nSWControl=0\nHWControl=0\n";
    }
    return ini.str();
}

// readdata.ini in dir, with a pseudo-terminal for each port.
struct Plant {
    Plant(const Options& o, const test::TempDir& dir) {
        std::vector<std::string> devices;
        for (int port = 0; port < o.ports; ++port) {
            ptys.push_back(std::make_unique<test::PtyPair>());
            devices.push_back(ptys.back()->slavePath());
        }
        dir.Write("readdata.ini", Config(o, devices, dir / "modbus.log"));
    }
    std::vector<std::unique_ptr<test::PtyPair>> ptys;
};

struct Exited {
    int status = -1;
    double wallMs = 0;
    double cpuMs = 0;
    long peakKb = 0;
};

// Runs the program with its output in files, timed from the spawn to its end.
Exited RunTimed(const std::vector<std::string>& argv, const std::filesystem::path& out,
                const std::filesystem::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        Die("cannot start " + argv[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        Die("wait4 failed");
    }
    const auto seconds = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    Exited e;
    e.wallMs = Ms(Clock::now() - start);
    e.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    e.cpuMs = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    e.peakKb = usage.ru_maxrss;
    return e;
}

// One request of a plan, as the slave sees it.
struct Request {
    int function = 0;
    int address = 0;  // 0-based, as in the frame
    int count = 0;
    bool operator==(const Request&) const = default;
};

struct Transaction {
    Request request;
    Clock::time_point arrived;   // the request's first bytes could be read
    Clock::time_point answered;  // its answer is written
};

// A slave that answers every request to any address from its tables, noting the times.
class TimedSlave {
  public:
    TimedSlave(int fd, int baud) : fd_(fd), pacing_{baud, 10}, stop_(eventfd(0, EFD_CLOEXEC)) {
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { Run(); });
    }
    ~TimedSlave() {
        const uint64_t one = 1;
        (void)!write(stop_, &one, sizeof one);
        thread_.join();
        close(stop_);
    }
    std::vector<Transaction> Transactions() const {
        const std::lock_guard lock(mutex_);
        return transactions_;
    }
    std::size_t Count() const {
        const std::lock_guard lock(mutex_);
        return transactions_.size();
    }

  private:
    void Run() {
        constexpr std::size_t kRequestLength = 8;
        std::vector<uint8_t> pending;
        Clock::time_point arrived;
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
                return;
            }
            const Clock::time_point now = Clock::now();
            uint8_t bytes[256];
            const ssize_t n = read(fd_, bytes, sizeof bytes);
            if (n <= 0) {
                continue;
            }
            if (pending.empty()) {
                arrived = now;
            }
            pending.insert(pending.end(), bytes, bytes + n);
            while (pending.size() >= kRequestLength) {
                const uint16_t crc = Crc16(pending.data(), kRequestLength - 2);
                if (pending[6] != CrcLow(crc) || pending[7] != CrcHigh(crc)) {
                    pending.erase(pending.begin());  // no frame starts here
                    continue;
                }
                Answer(pending.data(), arrived);
                pending.erase(pending.begin(), pending.begin() + kRequestLength);
                arrived = Clock::now();
            }
        }
    }
    void Answer(const uint8_t* request, Clock::time_point arrived) {
        sim::Bytes answer = sim::AnswerRequest(tables_, request);
        const uint16_t crc = Crc16(answer.data(), answer.size());
        answer.push_back(CrcLow(crc));
        answer.push_back(CrcHigh(crc));
        if (pacing_.baud > 0) {
            std::this_thread::sleep_until(arrived + sim::WireTime(8 + answer.size(), pacing_));
        }
        std::size_t written = 0;
        while (written < answer.size()) {
            const ssize_t n = write(fd_, answer.data() + written, answer.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            } else if (errno == EAGAIN) {
                pollfd out{fd_, POLLOUT, 0};
                poll(&out, 1, 100);
            } else {
                return;
            }
        }
        const Request r{request[1], request[2] << 8 | request[3], request[4] << 8 | request[5]};
        const std::lock_guard lock(mutex_);
        transactions_.push_back({r, arrived, Clock::now()});
    }

    const int fd_;
    const sim::LinePacing pacing_;
    const int stop_;
    sim::SlaveTables tables_;
    mutable std::mutex mutex_;
    std::vector<Transaction> transactions_;
    std::thread thread_;
};

// Each port's poll plan as --print-plan gives it, in port order.
std::vector<std::vector<Request>> PlansOf(const std::filesystem::path& document) {
    static constexpr int kFunctionOfKind[] = {1, 2, 0, 4, 3};  // kinds 0, 1, 3, 4
    std::ifstream in(document);
    const nlohmann::json plan = nlohmann::json::parse(in);
    std::vector<std::vector<Request>> plans;
    for (const auto& port : plan["Ports"]) {
        std::vector<Request>& requests = plans.emplace_back();
        for (const auto& r : port["PollPlan"]) {
            requests.push_back({kFunctionOfKind[r["RegisterKind"].get<int>()],
                                r["StartAddress"].get<int>() - 1, r["Count"].get<int>()});
        }
    }
    return plans;
}

// One pass at the slave: from the first request's arrival to the last answer, against the sum
// of its requests' times; the rest is the server's between an answer and its next request.
struct Pass {
    double ms = 0;
    double requestsMs = 0;
    double meanGapUs = 0;
    double maxGapUs = 0;
};

Pass PassOf(const std::vector<Transaction>& t, std::size_t begin, std::size_t end) {
    Pass p;
    p.ms = Ms(t[end - 1].answered - t[begin].arrived);
    for (std::size_t i = begin; i < end; ++i) {
        p.requestsMs += Ms(t[i].answered - t[i].arrived);
        if (i > begin) {
            p.maxGapUs = std::max(p.maxGapUs, Us(t[i].arrived - t[i - 1].answered));
        }
    }
    p.meanGapUs = end - begin > 1 ? (p.ms - p.requestsMs) * 1e3 / (end - begin - 1) : 0;
    return p;
}

void PrintPlanRuns(const Options& o, const test::TempDir& dir) {
    std::vector<double> walls, peaks;
    for (int run = 0; run < o.runs; ++run) {
        const Exited e =
            RunTimed({o.velkaro, "--print-plan", "--config-dir=" + dir.path().string()},
                     dir / "plan.json", dir / "plan.err");
        const std::string err = test::TempDir::ReadAll(dir / "plan.err");
        const auto warnings = std::count(err.begin(), err.end(), '\n');
        if (e.status != 0 || warnings < 2) {
            Die("--print-plan ended with " + std::to_string(e.status) + ": " + err);
        }
        std::printf(
            "--print-plan, %d points: wall %.0f ms, processor %.0f ms, peak memory %.1f MB; "
            "%zu bytes of plan, %ld warning lines\n",
            o.points, e.wallMs, e.cpuMs, e.peakKb / 1024.0,
            static_cast<std::size_t>(std::filesystem::file_size(dir / "plan.json")), warnings);
        walls.push_back(e.wallMs);
        peaks.push_back(e.peakKb / 1024.0);
    }
    std::printf("--print-plan: median wall %.0f ms (goal < 150), median peak %.1f MB (goal < 64)\n",
                Median(walls), Median(peaks));
}

// One start of the real server: the first request at each port, each port's first pass and a
// later one. The requests of pass k of a port are its plan's, the k-th time round.
void ServerRun(const Options& o, const test::PrivateBus& bus,
               const std::vector<std::vector<Request>>& plans, std::vector<double>& firsts,
               std::vector<double>& ratios) {
    test::TempDir dir;
    const Plant plant(o, dir);
    std::vector<std::unique_ptr<TimedSlave>> slaves;
    for (const auto& pty : plant.ptys) {
        slaves.push_back(std::make_unique<TimedSlave>(pty->masterFd(), o.baud));
    }
    constexpr std::size_t kPasses = 4;  // the first, and three more to compare it with
    const Clock::time_point start = Clock::now();
    test::ChildProcess server({o.velkaro, "--headless", "--config-dir=" + dir.path().string()},
                              bus.environment(), dir / "server.out", dir / "server.err");
    const bool polled = test::PollUntil(
        [&] {
            for (int port = 0; port < o.ports; ++port) {
                if (slaves[port]->Count() < kPasses * plans[port].size()) {
                    return !server.Running();
                }
            }
            return true;
        },
        120s);
    if (!polled || !server.Running()) {
        Die("the server did not poll its passes: " + server.Err());
    }
    server.Signal(SIGTERM);
    server.Wait(30s);
    double latest = 0;
    for (int port = 0; port < o.ports; ++port) {
        const std::vector<Transaction> t = slaves[port]->Transactions();
        const std::size_t n = plans[port].size();
        std::size_t strange = 0;
        for (std::size_t i = 0; i < kPasses * n; ++i) {
            strange += t[i].request == plans[port][i % n] ? 0 : 1;
        }
        const Pass first = PassOf(t, 0, n);
        const Pass later = PassOf(t, (kPasses - 1) * n, kPasses * n);
        const double firstMs = Ms(t[0].arrived - start);
        latest = std::max(latest, firstMs);
        std::printf(
            "  COM%d: first request %.1f ms after the start; first pass of %zu requests %.1f ms "
            "against its requests' %.1f ms (%.2f), server between requests mean %.0f us, max "
            "%.0f us; pass %zu: %.1f ms against %.1f ms, mean %.0f us, max %.0f us%s\n",
            port + 1, firstMs, n, first.ms, first.requestsMs, first.ms / first.requestsMs,
            first.meanGapUs, first.maxGapUs, kPasses, later.ms, later.requestsMs, later.meanGapUs,
            later.maxGapUs,
            strange == 0 ? ""
                         : ("; " + std::to_string(strange) + " requests not the plan's").c_str());
        ratios.push_back(first.ms / later.ms);
    }
    firsts.push_back(latest);
    std::printf("  every port's first request within %.1f ms of the start\n", latest);
}

int Main(int argc, char** argv) {
    const Options o = ParseOptions(argc, argv);
    test::TempDir dir;
    {
        const Plant plant(o, dir);  // devices that the check finds openable
        std::printf("readdata.ini: %d points on %d ports, %zu bytes\n", o.points, o.ports,
                    static_cast<std::size_t>(std::filesystem::file_size(dir / "readdata.ini")));
        PrintPlanRuns(o, dir);
    }
    const std::vector<std::vector<Request>> plans = PlansOf(dir / "plan.json");
    if (static_cast<int>(plans.size()) != o.ports) {
        Die("the plan has " + std::to_string(plans.size()) + " ports");
    }
    test::PrivateBus bus;
    std::vector<double> firsts, ratios;
    for (int run = 0; run < o.runs; ++run) {
        std::printf("server start %d (slaves %s):\n", run + 1,
                    o.baud > 0 ? (std::to_string(o.baud) + " baud").c_str() : "at once");
        ServerRun(o, bus, plans, firsts, ratios);
    }
    std::printf(
        "server: median first request at every port %.1f ms after the start (goal <= 50); "
        "first pass / pass %d, median %.2f (goal 1.0)\n",
        Median(firsts), 4, Median(ratios));
    return 0;
}

}  // namespace
}  // namespace velkaro

int main(int argc, char** argv) {
    return velkaro::Main(argc, argv);
}
