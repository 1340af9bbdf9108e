// Polling at full speed beside a busy client: the real server (headless, on a private bus)
// polls one block of holding registers from a libmodbus slave over a pseudo-terminal with its
// port's pause at 0, and a client in this process (a plain libdbus connection) calls it back to
// back: SyncReadValue, then IPoints ReadPoints of every point, one after the other. The polling
// rate is counted by the slave's answers, in windows with the calls and without them, taken in
// turns (the machine's load drifts) and set against each other within each round. Goal: with
// the calls at least 0.95 of the rate without them.
//
// Two more windows a round tell the server's share from the machine's: the same client calls
// a minimal server on the same bus library instead (bus_minimal_server: the same chain of
// processes and wake-ups, without our server), or the bus daemon itself. At the end (unless
// --no-libmodbus) a libmodbus master takes the server's place on the line, in a process of its
// own as the server is, and the same windows show what the calls cost a polling loop that is
// not ours.
//
// The single-instance guard is one per network namespace:
//
//   unshare -n build/bench/bus_polling_bench [--seconds S] [--rounds N] [--points N]
//                                            [--baud B] [--ping] [--no-libmodbus]
//                                            (defaults 2 s a window, 6 rounds, 8 points)
//
// --baud: the slave brings its answers as slowly as a line of B baud (8N1) would, as a real
// device on a real line does (the slave simulator in place of the libmodbus slave), and the
// server's line is set to B; without it the slave answers at the pseudo-terminal's speed.
// --ping: the client calls Peer.Ping of its object instead (the bus alone, no method body).
#include <dbus/dbus.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/BusClient.h"
#include "bench/CpuTime.h"
#include "bench/PollingBench.h"
#include "interface/Velkaro2_TLB.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LibmodbusMaster.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"
#include "tools/slavesim/SlaveSimulator.h"

namespace velkaro::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kSlave = 1;
constexpr uint16_t kFirstValue = 500;

// The slave on the other end of the line: a libmodbus slave at the pseudo-terminal's speed, or
// with a baud rate given, the slave simulator, which brings its answers at that line's pace.
class Slave {
  public:
    Slave(int fd, int32_t baud) {
        if (baud > 0) {
            simulator_.emplace(fd,
                               sim::SimulatorOptions{.addresses = {kSlave},
                                                     .pacing = sim::PacingOfLine(baud, 8, 'N', 1)});
        } else {
            libmodbus_.emplace(fd, kSlave);
        }
    }
    void SetHoldingRegister(uint16_t address, uint16_t value) {
        if (simulator_) {
            simulator_->Set(kSlave, kHoldingRegisters, address, value);
        } else {
            libmodbus_->SetHoldingRegister(address, value);
        }
    }
    // The paced slave's own lateness so far: its answers and their summed lateness (none at
    // the pseudo-terminal's speed).
    std::pair<uint64_t, sim::Micros> Lateness() const {
        if (!simulator_) {
            return {0, sim::Micros{0}};
        }
        const sim::SimulatorStats stats = simulator_->Stats();
        return {stats.pacedAnswers, stats.lateTotal};
    }
    uint64_t Answered() const {
        return simulator_ ? simulator_->Stats().answers
                          : static_cast<uint64_t>(libmodbus_->Answered());
    }

  private:
    std::optional<test::LibmodbusSlave> libmodbus_;
    std::optional<sim::SlaveSimulator> simulator_;
};

std::string Config(int points, int32_t baud, const std::string& line,
                   const std::filesystem::path& log) {
    std::string ini = "[common]\ncount=" + std::to_string(points) + "\nLogFile=" + log.string() +
                      "\n[ports]\nCOM1=" + line + "\nCOM1Pause=0\n";
    for (int i = 1; i <= points; ++i) {
        ini += "[Item" + std::to_string(i) +
               "]\nEnabled=1\nCOMPort=1\nModbusID=" + std::to_string(kSlave) +
               "\nRegisterType=4\nAddress=" + std::to_string(i) +
               "\nRequestToRead=R\nBaudRate=" + std::to_string(baud > 0 ? baud : 115200) +
               "\nDataBits=8\nStopBits=1\nParity=0\n";
    }
    return ini;
}

// Who the client calls in a window: nobody, the server, the minimal server (the same chain of
// processes, client, daemon, a server, daemon, client, without ours), or the daemon itself.
enum Target { kAlone, kServer, kMinimal, kDaemon, kTargets };
constexpr const char* kMinimalName = "Velkaro2.Bench.Minimal";

// Two calls, one after the other, on a connection (and a LinkServer object) of its own, over
// and over while switched to a target.
class BusyClient {
  public:
    // ping: Peer.Ping of its object in place of the server's two calls (the bus path alone).
    BusyClient(const std::string& address, bool ping) : client_(address) {
        const std::string object = CreateLinkServer(client_);
        if (ping) {
            for (Message& call : calls_[kServer]) {
                call = MethodCall(tlb::kBusName, object.c_str(), DBUS_INTERFACE_PEER, "Ping");
            }
        } else {
            calls_[kServer][0] = SyncReadValueCall(object, 1);
            calls_[kServer][1] = MethodCall(tlb::kBusName, tlb::kPointsObjectPath,
                                            tlb::kPointsInterface, "ReadPoints");
            DBusMessageIter args;
            DBusMessageIter ids;
            dbus_message_iter_init_append(calls_[kServer][1].get(), &args);
            dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_UINT16_AS_STRING,
                                             &ids);
            dbus_message_iter_close_container(&args, &ids);  // empty: every point
        }
        for (Message& call : calls_[kMinimal]) {
            call = MethodCall(kMinimalName, "/", kMinimalName, "Value");
        }
        calls_[kDaemon][0] =
            MethodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetId");
        calls_[kDaemon][1] =
            MethodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "ListNames");
        thread_ = std::thread([this] { Run(); });
    }
    ~BusyClient() {
        {
            const std::lock_guard lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    BusyClient(const BusyClient&) = delete;
    BusyClient& operator=(const BusyClient&) = delete;

    void Switch(Target target) {
        {
            const std::lock_guard lock(mutex_);
            target_ = target;
        }
        changed_.notify_all();
    }
    uint64_t Calls() const { return made_.load(); }
    std::string Failure() {
        const std::lock_guard lock(mutex_);
        return failure_;
    }

  private:
    void Run() {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [&] { return target_ != kAlone || ended_; });
            if (ended_) {
                return;
            }
            const Target target = target_;
            lock.unlock();
            try {
                for (const Message& call : calls_[target]) {
                    client_.Call(call.get());
                }
                made_ += 2;
            } catch (const std::exception& e) {
                lock.lock();
                failure_ = e.what();
                return;
            }
            lock.lock();
        }
    }

    Client client_;
    Message calls_[kTargets][2];
    std::mutex mutex_;  // the three below
    std::condition_variable changed_;
    Target target_ = kAlone;
    bool ended_ = false;
    std::string failure_;
    std::atomic<uint64_t> made_{0};
    std::thread thread_;
};

struct Window {
    double rate = 0;        // transactions a second, by the slave's answers
    double calls = 0;       // calls a second
    double serverCpu = 0;   // share of one core, the whole server
    double mainThread = 0;  // share of one core, its main thread
    double slaveLate = 0;   // us, the paced slave's mean lateness
};

Window Measure(const Slave& slave, BusyClient& client, pid_t server,
               std::chrono::duration<double> time) {
    const auto sum = [](const std::map<pid_t, std::chrono::nanoseconds>& threads) {
        std::chrono::nanoseconds total{0};
        for (const auto& [tid, ran] : threads) {
            total += ran;
        }
        return total;
    };
    const auto threads0 = ThreadCpuTimesOf(server);
    const auto main0 = MainThreadCpuTime(server);
    const uint64_t answered0 = slave.Answered();
    const auto late0 = slave.Lateness();
    const uint64_t calls0 = client.Calls();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(time);
    const std::chrono::duration<double> wall = Clock::now() - t0;
    const std::chrono::duration<double> cpu = sum(ThreadCpuTimesOf(server)) - sum(threads0);
    const std::chrono::duration<double> mainCpu = MainThreadCpuTime(server) - main0;
    const auto late1 = slave.Lateness();
    const uint64_t paced = late1.first - late0.first;
    const double late =
        paced == 0
            ? 0
            : std::chrono::duration<double, std::micro>(late1.second - late0.second).count() /
                  static_cast<double>(paced);
    return {static_cast<double>(slave.Answered() - answered0) / wall.count(),
            static_cast<double>(client.Calls() - calls0) / wall.count(), cpu / wall, mainCpu / wall,
            late};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// --libmodbus-master DEVICE POINTS: this program as a libmodbus master in a process of its
// own, as our server is, polling the block as fast as it goes until SIGTERM; it then prints
// how many reads failed.
std::atomic<bool> masterStop{false};

int LibmodbusMasterProcess(const std::string& device, int points) {
    signal(SIGTERM, [](int) { masterStop = true; });
    const test::ModbusPtr m = test::OpenLibmodbusMaster(device, kSlave, 500ms);
    std::vector<uint16_t> registers(static_cast<std::size_t>(points));
    long failed = 0;
    while (!masterStop.load()) {
        failed += modbus_read_registers(m.get(), 0, points, registers.data()) == points ? 0 : 1;
    }
    std::printf("%ld\n", failed);
    return 0;
}

// The same windows with a libmodbus master in place of our server, polling the same block
// as fast as it goes on the same slave: what the calls cost a polling loop that is not ours.
void LibmodbusBeside(const Slave& slave, BusyClient& busy, const std::string& device, int points,
                     std::chrono::duration<double> time, int rounds, const test::TempDir& dir) {
    test::ChildProcess master({std::filesystem::read_symlink("/proc/self/exe").string(),
                               "--libmodbus-master", device, std::to_string(points)},
                              test::Environment{}, dir / "master.out", dir / "master.err");
    if (!test::PollUntil([&] { return slave.Answered() > 100 || !master.Running(); }) ||
        !master.Running()) {
        throw std::runtime_error("the libmodbus master does not poll: " + master.Err());
    }
    std::vector<double> ratios[kTargets];
    std::printf("\na libmodbus master in place of the server, polling the same block:\n");
    std::printf("round  alone     minimal server calls    daemon calls\n");
    for (int round = 0; round < rounds; ++round) {
        Window w[kTargets];
        for (const Target target : round % 2 == 0 ? std::vector{kAlone, kMinimal, kDaemon}
                                                  : std::vector{kDaemon, kMinimal, kAlone}) {
            busy.Switch(target);
            w[target] = Measure(slave, busy, master.pid(), time);
        }
        busy.Switch(kAlone);
        if (!busy.Failure().empty()) {
            throw std::runtime_error("a call failed: " + busy.Failure());
        }
        std::printf("%5d  %6.0f", round + 1, w[kAlone].rate);
        for (const Target t : {kMinimal, kDaemon}) {
            ratios[t].push_back(w[t].rate / w[kAlone].rate);
            std::printf("  %6.0f (%.3f), %5.0f", w[t].rate, ratios[t].back(), w[t].calls);
        }
        std::printf("\n");
    }
    master.Signal(SIGTERM);
    master.Wait(std::chrono::seconds(10));
    std::string failed = master.Out();
    failed.erase(failed.find_last_not_of('\n') + 1);
    std::printf(
        "libmodbus: calls to the minimal server / alone: median %.3f; to the daemon: "
        "%.3f; %s failed reads\n",
        Median(ratios[kMinimal]), Median(ratios[kDaemon]), failed.c_str());
}

int Run(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--libmodbus-master") {
        return LibmodbusMasterProcess(argv[2], std::atoi(argv[3]));
    }
    const std::chrono::duration<double> time(Option(argc, argv, "--seconds", 2));
    const auto rounds = static_cast<int>(Option(argc, argv, "--rounds", 6));
    const auto points = static_cast<int>(Option(argc, argv, "--points", 8));
    test::PrivateBus bus;
    test::TempDir dir;
    test::PtyPair pty;
    const auto baud = static_cast<int32_t>(Option(argc, argv, "--baud", 0));
    Slave slave(pty.masterFd(), baud);
    slave.SetHoldingRegister(0, kFirstValue);
    dir.Write("readdata.ini", Config(points, baud, pty.slavePath(), dir / "modbus.log"));
    test::ChildProcess server(
        {VELKARO_EXECUTABLE, "--headless", "--config-dir=" + dir.path().string()},
        bus.environment(), dir / "server.out", dir / "server.err");
    test::ChildProcess minimal({VELKARO_MINIMAL_SERVER, kMinimalName}, bus.environment(),
                               dir / "minimal.out", dir / "minimal.err");
    Client client(bus.address());
    if (!test::PollUntil(
            [&] { return client.HasOwner(tlb::kBusName) && client.HasOwner(kMinimalName); })) {
        throw std::runtime_error(
            "the servers did not start (another server in this network namespace? run the "
            "benchmark in unshare -n): " +
            server.Err() + minimal.Err());
    }
    const std::string object = CreateLinkServer(client);
    const Message read = SyncReadValueCall(object, 1);
    if (!test::PollUntil([&] { return ReadsGoodValue(client, read.get(), kFirstValue); })) {
        throw std::runtime_error("the server does not poll its line: " + server.Err());
    }
    BusyClient busy(bus.address(), Flag(argc, argv, "--ping"));

    std::vector<double> ratios[kTargets];
    std::printf(
        "%d points in one request, pause 0, %s; windows of %.1f s; polls/s (ratio to alone), "
        "calls/s\n",
        points, baud > 0 ? (std::to_string(baud) + " baud").c_str() : "pseudo-terminal speed",
        time.count());
    std::printf(
        "round  alone     server calls            minimal server calls    daemon calls    "
        "        server CPU alone, with calls (main thread)\n");
    for (int round = 0; round < rounds; ++round) {
        Window w[kTargets];
        // In turns, so that a drift of the load falls on all alike.
        for (int i = 0; i < kTargets; ++i) {
            const auto target = static_cast<Target>((round + i) % kTargets);
            busy.Switch(target);
            w[target] = Measure(slave, busy, server.pid(), time);
        }
        busy.Switch(kAlone);
        if (!busy.Failure().empty()) {
            throw std::runtime_error("a call failed: " + busy.Failure());
        }
        std::printf("%5d  %6.0f", round + 1, w[kAlone].rate);
        for (const Target t : {kServer, kMinimal, kDaemon}) {
            ratios[t].push_back(w[t].rate / w[kAlone].rate);
            std::printf("  %6.0f (%.3f), %5.0f", w[t].rate, ratios[t].back(), w[t].calls);
        }
        std::printf("  %3.0f%% (%2.0f%%), %3.0f%% (%2.0f%%)", 100 * w[kAlone].serverCpu,
                    100 * w[kAlone].mainThread, 100 * w[kServer].serverCpu,
                    100 * w[kServer].mainThread);
        if (baud > 0) {
            std::printf("  slave late %.1f / %.1f / %.1f / %.1f us", w[kAlone].slaveLate,
                        w[kServer].slaveLate, w[kMinimal].slaveLate, w[kDaemon].slaveLate);
        }
        std::printf("\n");
    }
    const auto summary = [&](Target t, const char* what) {
        const std::vector<double>& r = ratios[t];
        std::printf("%-40s median %.3f (%.3f-%.3f)", what, Median(r),
                    *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()));
    };
    summary(kDaemon, "calls to the bus daemon / alone:");
    std::printf("\n");
    summary(kMinimal, "calls to the minimal server / alone:");
    std::printf("\n");
    std::vector<double> own;
    for (int round = 0; round < rounds; ++round) {
        own.push_back(ratios[kServer][round] / ratios[kMinimal][round]);
    }
    std::printf("%-40s median %.3f\n", "calls to the server / to the minimal one:", Median(own));
    summary(kServer, "calls to the server / alone:");
    std::printf("; goal >= 0.95: %s\n", Median(ratios[kServer]) >= 0.95 ? "met" : "NOT met");
    server.Signal(SIGTERM);
    server.Wait(std::chrono::seconds(20));
    if (!Flag(argc, argv, "--no-libmodbus")) {
        LibmodbusBeside(slave, busy, pty.slavePath(), points, time, rounds, dir);
    }
    minimal.Signal(SIGTERM);
    return 0;
}

}  // namespace
}  // namespace velkaro::bench

int main(int argc, char** argv) {
    try {
        return velkaro::bench::Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bus_polling_bench: %s\n", e.what());
        return 1;
    }
}
