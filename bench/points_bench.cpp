// Velkaro2.IPoints of the real server on a plant of 65535 points: ReadPoints of every point
// (time and size of the answer), then PointsChanged while every register of the plant changes
// as fast as the ports poll: the changes a second that one subscriber and ten subscribers get,
// the server's processor time, and the delay from a slave's register change to the signal
// that carries it (p50, p99).
//
//   points_bench [--points N] [--ports N] [--seconds N] [--change-ms N]
//
// The server runs on a private bus; the slaves are simulators on pseudo-terminals, whose input
// registers all hold one counter that a thread here moves on every --change-ms milliseconds,
// noting when. A row that carries counter value v was changed at the time v was set. Run it
// in a network namespace of its own (unshare -n): only one server runs on a machine.
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/CpuTime.h"
#include "interface/PointRows.h"
#include "interface/Velkaro2_TLB.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"
#include "tools/slavesim/SlaveSimulator.h"

namespace velkaro {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The defaults are the full run. Points go up to 65535 because a point's ID travels as a 16-bit
// unsigned number, the first q of each row.
struct Options {
    int points = 65535;
    int ports = 4;
    int seconds = 10;
    int changeMs = 20;
};

Options ParseOptions(int argc, char** argv) {
    Options o;
    // Arguments are read in pairs of key and value, so a last key without its value is left out,
    // and an unknown key is skipped together with its value. Text that is not a number gives 0
    // from atoi, which the clamps below raise to 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (key == "--points") {
            o.points = std::clamp(value, 1, 65535);
        } else if (key == "--ports") {
            // At least one port is required: Config divides by this number and Main reads the
            // statistics of slaves[0].
            o.ports = std::clamp(value, 1, 16);
        } else if (key == "--seconds") {
            o.seconds = std::max(value, 1);
        } else if (key == "--change-ms") {
            o.changeMs = std::max(value, 1);
        }
    }
    return o;
}

// Since it never returns, callers such as Connect need no error path after it.
[[noreturn]] void Die(const std::string& what) {
    std::cerr << "points_bench: " << what << std::endl;
    std::exit(1);
}

// Flushing first sends what is still queued on the connection before it is closed and the
// reference given up.
struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// The address and the client role have to be set before sd_bus_start, since the role makes sd-bus
// introduce itself to the daemon when it connects. The raw pointer passes to its owner at the
// return; a failure ends the program before that.
Bus Connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        Die("cannot connect to the private bus");
    }
    return Bus(bus);
}

// The counter value that every register holds, and when each value was set.
class Counter {
  public:
    void Set(uint16_t value) {
        // Any uint16_t is a valid index into the 65536 slots, so no range check is needed. The
        // counter wraps and overwrites old slots: at 20 ms a step a value comes back after about
        // 1311 s, and the slot then holds the later time.
        setAt_[value].store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    }
    Clock::time_point SetAt(uint16_t value) const {
        return Clock::time_point(Clock::duration(setAt_[value].load(std::memory_order_acquire)));
    }

  private:
    // Zero marks a value that has not been set yet; Take relies on it to leave such rows out of
    // the delays.
    std::array<std::atomic<Clock::rep>, 65536> setAt_{};
};

// One subscriber: its own connection, counting the rows that PointsChanged brings and noting
// the delay of every 61st point's rows.
class Subscriber {
  public:
    // The callback and the thread both keep this pointer, so the object must stay where it was
    // built; Changes holds each one through a unique_ptr. The match is added before the thread
    // starts, so the connection is not used by two threads at once.
    Subscriber(const std::string& address, const Counter& counter)
        : bus_(Connect(address)), counter_(counter) {
        const std::string match = std::string("type='signal',interface='") + tlb::kPointsInterface +
                                  "',member='PointsChanged'";
        // With no slot asked for, the match lives as long as the connection does.
        if (sd_bus_add_match(bus_.get(), nullptr, match.c_str(), &Subscriber::OnSignal, this) < 0) {
            Die("cannot subscribe");
        }
        thread_ = std::thread([this] { Run(); });
    }
    // The thread must be joined before the members go, because Run uses bus_ until it ends. Run
    // sees stop_ after its current wait, which is at most 100 ms.
    ~Subscriber() {
        stop_ = true;
        thread_.join();
    }
    void StartCounting() { counting_ = true; }
    void StopCounting() { counting_ = false; }
    uint64_t Rows() const { return rows_; }
    uint64_t Signals() const { return signals_; }
    std::vector<double> Delays() {
        const std::lock_guard lock(mutex_);
        return delays_;
    }

  private:
    static int OnSignal(sd_bus_message* m, void* self, sd_bus_error*) {
        static_cast<Subscriber*>(self)->Take(m);
        return 0;
    }
    void Take(sd_bus_message* m) {
        const Clock::time_point now = Clock::now();
        if (sd_bus_message_enter_container(m, 'a', kValueRowSignature) < 0) {
            return;
        }
        uint64_t rows = 0;
        std::vector<double> delays;
        uint16_t ID = 0, quality = 0;
        uint64_t raw = 0;
        double value = 0, stamp = 0;
        while (sd_bus_message_read(m, kValueRowSignature, &ID, &value, &raw, &quality, &stamp) >
               0) {
            ++rows;
            if (ID % 61 == 0 && quality == 0) {
                const Clock::time_point set = counter_.SetAt(static_cast<uint16_t>(raw));
                if (set.time_since_epoch().count() != 0 && set <= now) {
                    delays.push_back(std::chrono::duration<double, std::milli>(now - set).count());
                }
            }
        }
        if (!counting_) {
            return;
        }
        rows_ += rows;
        ++signals_;
        const std::lock_guard lock(mutex_);
        delays_.insert(delays_.end(), delays.begin(), delays.end());
    }
    void Run() {
        while (!stop_) {
            if (sd_bus_process(bus_.get(), nullptr) > 0) {
                continue;
            }
            sd_bus_wait(bus_.get(), 100000);
        }
    }

    Bus bus_;
    const Counter& counter_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> counting_{false};
    std::atomic<uint64_t> rows_{0};
    std::atomic<uint64_t> signals_{0};
    std::mutex mutex_;
    std::vector<double> delays_;
    std::thread thread_;
};

std::chrono::milliseconds CpuTimeOf(pid_t pid) {
    // The namespace must be spelled out here, or the function would call itself. The cast drops
    // fractions of a millisecond.
    return std::chrono::duration_cast<std::chrono::milliseconds>(bench::CpuTimeOf(pid));
}
// The main thread: the task whose id is the process's.
std::chrono::milliseconds MainThreadCpuTimeOf(pid_t pid) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(bench::CpuTimeOf(
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat"));
}

// The bus daemon of the private bus: the process whose command line names its directory.
pid_t DaemonOf(const test::PrivateBus& bus) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        // Entries of /proc that are not processes give 0 here and fail the test below. The
        // arguments in cmdline are separated by NUL bytes, which std::string keeps, so the search
        // reaches past the first argument.
        const pid_t pid = std::atoi(entry.path().filename().c_str());
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string text((std::istreambuf_iterator<char>(cmdline)),
                         std::istreambuf_iterator<char>());
        if (pid > 0 && text.starts_with("/usr/bin/dbus-daemon") &&
            text.find(bus.dir().path().string()) != std::string::npos) {
            return pid;
        }
    }
    return 0;
}

// The values come by copy, so sorting leaves the caller's order alone. With 20 values, p 0.5 takes
// index 10 and p 0.99 takes 19.8 cut to 19, the largest; the min keeps p 1.0 inside the vector. An
// empty set gives 0, as in the run without subscribers.
double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

std::string Config(const Options& o, const std::vector<std::unique_ptr<test::PtyPair>>& ptys,
                   const std::filesystem::path& log) {
    std::ostringstream ini;
    ini << "[common]\ncount=" << o.points << "\nLogFile=" << log.string() << "\n[ports]\n";
    for (int port = 0; port < o.ports; ++port) {
        ini << "COM" << port + 1 << "=" << ptys[port]->slavePath() << "\nCOM" << port + 1
            << "Pause=0\n";
    }
    // Points go round the ports, so each port gets an unbroken run of addresses from 1. With 4
    // ports, i = 5 is Item6 on COM2 at address 2, and the last of 65535 points is at address
    // 16384.
    for (int i = 0; i < o.points; ++i) {
        ini << "[Item" << i + 1 << "]\nEnabled=1\nKT=P" << i + 1 << "\nCOMPort=" << i % o.ports + 1
            << "\nModbusID=1\nBaudRate=115200\nDataBits=8\nStopBits=1"
            << "\nRegisterType=3\nAddress=" << i / o.ports + 1 << "\nMult=1\n";
    }
    return ini.str();
}

// ReadPoints of every point: the time of one call, and the size of the answer's body.
void ReadAll(sd_bus* bus, int points) {
    std::vector<double> times;
    std::size_t rows = 0;
    for (int i = 0; i < 20; ++i) {
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const auto start = Clock::now();
        const int r =
            sd_bus_call_method(bus, tlb::kBusName, tlb::kPointsObjectPath, tlb::kPointsInterface,
                               "ReadPoints", &error, &reply, "aq", 0);
        Message owned(reply);
        if (r >= 0) {
            rows = 0;
            sd_bus_message_enter_container(reply, 'a', kValueRowSignature);
            uint16_t ID = 0, quality = 0;
            uint64_t raw = 0;
            double value = 0, stamp = 0;
            while (sd_bus_message_read(reply, kValueRowSignature, &ID, &value, &raw, &quality,
                                       &stamp) > 0) {
                ++rows;
            }
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        sd_bus_error_free(&error);
        if (r < 0) {
            Die("ReadPoints failed");
        }
    }
    // a(qdtqd): the array's length and padding to 8, then 40 bytes a row (q, 6 bytes of
    // padding, d, t, q, 6 bytes of padding, d).
    const std::size_t body = 8 + 40 * rows;
    std::printf(
        "ReadPoints of %d points: %zu rows, body %zu bytes (%.2f MiB); median %.1f ms, "
        "best %.1f ms over %zu calls (parsing the answer included)\n",
        points, rows, body, body / 1048576.0, Percentile(times, 0.5),
        *std::min_element(times.begin(), times.end()), times.size());
}

// One round with the given number of subscribers: it takes the processor times, opens the counting
// window for the given seconds, closes it and prints the averages. Rows and signals are divided by
// the number of subscribers, while the delays of all of them go into one set for the percentiles.
// The subscribers are destroyed on return, so the next round starts with new ones.
void Changes(const std::string& address, pid_t server, pid_t daemon, const Counter& counter,
             int count, int seconds) {
    std::vector<std::unique_ptr<Subscriber>> subscribers;
    for (int i = 0; i < count; ++i) {
        subscribers.push_back(std::make_unique<Subscriber>(address, counter));
    }
    std::this_thread::sleep_for(1s);  // subscribed, and the first batches past
    const auto cpuBefore = CpuTimeOf(server);
    const auto mainBefore = MainThreadCpuTimeOf(server);
    const auto daemonBefore = CpuTimeOf(daemon);
    const long rssBefore = test::ResidentKb(server).value_or(0);
    const auto start = Clock::now();
    for (auto& s : subscribers) {
        s->StartCounting();
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (auto& s : subscribers) {
        s->StopCounting();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // Processor time as a percentage of one core: 500 ms over 10 s is 5%. A process with several
    // busy threads can exceed 100%.
    const auto share = [wall](std::chrono::milliseconds cpu) {
        return 100.0 * std::chrono::duration<double>(cpu).count() / wall;
    };
    uint64_t rows = 0, signals = 0;
    std::vector<double> delays;
    for (auto& s : subscribers) {
        rows += s->Rows();
        signals += s->Signals();
        const std::vector<double> own = s->Delays();
        delays.insert(delays.end(), own.begin(), own.end());
    }
    std::printf(
        "%2d subscriber(s): %.0f changes/s each (%.1f signals/s); server CPU %.0f%% of "
        "one core (main thread %.0f%%), bus daemon %.0f%%; server memory %ld -> %ld kB; "
        "delay register change -> signal p50 %.1f ms, p99 %.1f ms (%zu samples)\n",
        count, count == 0 ? 0.0 : rows / wall / count, count == 0 ? 0.0 : signals / wall / count,
        share(CpuTimeOf(server) - cpuBefore), share(MainThreadCpuTimeOf(server) - mainBefore),
        share(CpuTimeOf(daemon) - daemonBefore), rssBefore, test::ResidentKb(server).value_or(0),
        Percentile(delays, 0.5), Percentile(delays, 0.99), delays.size());
}

int Main(int argc, char** argv) {
    const Options o = ParseOptions(argc, argv);
    test::PrivateBus bus;
    test::TempDir dir;
    // The simulators work on the terminals' descriptors, so the terminals are declared first and
    // outlive them.
    std::vector<std::unique_ptr<test::PtyPair>> ptys;
    std::vector<std::unique_ptr<sim::SlaveSimulator>> slaves;
    for (int port = 0; port < o.ports; ++port) {
        ptys.push_back(std::make_unique<test::PtyPair>());
        slaves.push_back(std::make_unique<sim::SlaveSimulator>(ptys.back()->masterFd(),
                                                               sim::SimulatorOptions{}));
    }
    dir.Write("readdata.ini", Config(o, ptys, dir / "modbus.log"));

    Counter counter;
    std::atomic<bool> animating{true};
    std::atomic<uint16_t> value{0};
    // One step of the plant: every input register of every slave gets the next value, then its
    // time is noted. The sum is an int and is cut back to 16 bits, so 65535 is followed by 0. The
    // main thread calls this once before the animator exists, and after that the animator alone
    // does, so two steps never overlap.
    auto animate = [&] {
        const auto next = static_cast<uint16_t>(value + 1);
        for (auto& slave : slaves) {
            slave->Update(1, [next](sim::SlaveTables& tables) {
                std::fill(tables.inputRegisters.begin(), tables.inputRegisters.end(), next);
            });
        }
        // Stamped after the last slave is filled, so the time spent filling is not counted as
        // delay.
        counter.Set(next);
        value = next;
    };
    // The registers hold 1, with its time noted, before the server makes its first poll.
    animate();

    test::ChildProcess server(
        {VELKARO_EXECUTABLE, "--headless", "--config-dir=" + dir.path().string()},
        bus.environment(), dir / "server.out", dir / "server.err");
    const Bus client = Connect(bus.address());
    // One point is asked for until the call succeeds. The wait also ends when the server has
    // exited, so a failed start does not take the whole minute; the check below tells the two
    // cases apart.
    const bool serving = test::PollUntil(
        [&] {
            sd_bus_message* reply = nullptr;
            const int r = sd_bus_call_method(client.get(), tlb::kBusName, tlb::kPointsObjectPath,
                                             tlb::kPointsInterface, "ReadPoints", nullptr, &reply,
                                             "aq", 1, uint16_t{1});
            Message owned(reply);
            return r >= 0 || !server.Running();
        },
        60s);
    if (!serving || !server.Running()) {
        Die("the server does not serve IPoints: " + server.Err());
    }
    // Every point read once before the figures.
    test::PollUntil([&] { return slaves[0]->Stats().requests > 2000; }, 60s);

    // Measured before the animator starts, while the registers stand still, so the calls do not
    // compete with a stream of changes.
    ReadAll(client.get(), o.points);
    std::thread animator([&] {
        while (animating) {
            animate();
            // The pause comes on top of the time animate takes, so a step lasts somewhat longer
            // than changeMs.
            std::this_thread::sleep_for(std::chrono::milliseconds(o.changeMs));
        }
    });
    const auto requestsBefore = slaves[0]->Stats().requests;
    const auto pollStart = Clock::now();
    const pid_t daemon = DaemonOf(bus);
    // The round with 0 subscribers is the baseline for the two that follow.
    for (const int count : {0, 1, 10}) {
        Changes(bus.address(), server.pid(), daemon, counter, count, o.seconds);
    }
    // The span covers all three rounds with their one-second settling times, and the request count
    // covers the same span.
    const double pollWall = std::chrono::duration<double>(Clock::now() - pollStart).count();
    std::printf("polling: %.0f requests/s on port 1 (registers change every %d ms)\n",
                (slaves[0]->Stats().requests - requestsBefore) / pollWall, o.changeMs);
    // The animator uses locals of this function by reference and must be joined before they go;
    // destroying a thread that is still joinable would end the program.
    animating = false;
    animator.join();
    server.Signal(SIGTERM);
    server.Wait(30s);
    return 0;
}

}  // namespace
}  // namespace velkaro

int main(int argc, char** argv) {
    return velkaro::Main(argc, argv);
}
