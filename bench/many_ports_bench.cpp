// Many ports at once: the real server polling every port of a large line-up at full speed.
//   1. N pseudo-terminal pairs, a libmodbus slave on each, polled by the server (N ports, pause
//      0, one block each) and, taking turns with it, by N libmodbus masters, a thread each in
//      this process: transactions a second of all the ports together, counted by the slaves'
//      answers, and the processor time a transaction (the server's process; the masters' own
//      threads).
//   2. M ports of RTU over TCP (rtuovertcp://127.0.0.1:PORT), each to a simulated slave behind
//      a loopback listener of its own: the transactions a second of all of them, the slowest
//      and fastest port, how many ports polled, the server's processor time a transaction.
// It moves into a network namespace of its own (loopback up) before anything starts.
//
//   build/bench/many_ports_bench [--ports N] [--tcp-ports M] [--registers R] [--seconds S]
//                                [--rounds K]
//
// N 16, M 64, R 1 holding register a block, K rounds of S / K seconds (S 3, K 3) for each side.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/CpuTime.h"
#include "bench/PollingBench.h"
#include "engine/Crc16.h"
#include "tests/support/LibmodbusMaster.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TcpPeer.h"
#include "tests/support/TempDir.h"
#include "tools/slavesim/SlaveModel.h"

namespace velkaro::bench {
namespace {

using namespace std::chrono_literals;

pid_t runningServer = -1;  // ended by a failure, which ends the benchmark at once

[[noreturn]] void Fail(const std::string& text) {
    std::fprintf(stderr, "many_ports_bench: %s\n", text.c_str());
    if (runningServer > 0) {
        kill(runningServer, SIGKILL);
    }
    std::exit(1);
}

// readdata.ini of one block of registers holding registers on slave 1 of each device.
std::string ConfigOf(const std::vector<std::string>& devices, int32_t registers) {
    std::ostringstream ini;
    ini << "[common]\ncount=" << devices.size() * registers << "\nLogFile=\n[ports]\n";
    for (std::size_t port = 1; port <= devices.size(); ++port) {
        ini << "COM" << port << "=" << devices[port - 1] << "\nCOM" << port << "Pause=0\n";
    }
    int item = 0;
    for (std::size_t port = 1; port <= devices.size(); ++port) {
        for (int32_t i = 1; i <= registers; ++i) {
            ini << "[Item" << ++item << "]\nEnabled=1\nCOMPort=" << port
                << "\nModbusID=1\nRegisterType=4\nAddress=" << i
                << "\nRequestToRead=R\nBaudRate=115200\nDataBits=8\nStopBits=1\n";
        }
    }
    return ini.str();
}

class Server {
  public:
    Server(const std::vector<std::string>& devices, int32_t registers) {
        std::ofstream(dir_.path() / "readdata.ini") << ConfigOf(devices, registers);
        std::fflush(stdout);
        pid_ = fork();
        if (pid_ == 0) {
            const std::string config = "--config-dir=" + dir_.path().string();
            std::freopen("/dev/null", "w", stdout);
            execl(VELKARO_EXECUTABLE, VELKARO_EXECUTABLE, "--headless", config.c_str(), nullptr);
            _exit(127);
        }
        runningServer = pid_;
    }
    ~Server() {
        runningServer = -1;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    pid_t pid() const { return pid_; }

  private:
    test::TempDir dir_;
    pid_t pid_ = -1;
};

std::chrono::microseconds ThreadCpuTime() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_nsec / 1000);
}

struct Window {
    long long transactions = 0;
    double seconds = 0;
    double cpuMicros = 0;
    std::vector<long long> perPort;

    double PerSecond() const { return seconds > 0 ? transactions / seconds : 0; }
    double CpuPerTransaction() const { return transactions > 0 ? cpuMicros / transactions : 0; }
    void Add(const Window& w) {
        transactions += w.transactions;
        seconds += w.seconds;
        cpuMicros += w.cpuMicros;
        perPort.resize(std::max(perPort.size(), w.perPort.size()));
        for (std::size_t i = 0; i < w.perPort.size(); ++i) {
            perPort[i] += w.perPort[i];
        }
    }
};

// The server's transactions over a window, counted by answers(i) of each port, once every port
// has answered at least 20 times.
template <typename Answers>
Window ServerWindow(const Server& server, std::size_t ports, Answers answers, double seconds) {
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < ports; ++i) {
        while (answers(i) < 20) {
            if (std::chrono::steady_clock::now() - started > 30s) {
                Fail("port " + std::to_string(i + 1) + " of the server polls nothing");
            }
            std::this_thread::sleep_for(1ms);
        }
    }
    std::vector<long long> before(ports);
    for (std::size_t i = 0; i < ports; ++i) {
        before[i] = answers(i);
    }
    const auto cpu0 = CpuTimeOf(server.pid());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Window w;
    for (std::size_t i = 0; i < ports; ++i) {
        w.perPort.push_back(answers(i) - before[i]);
        w.transactions += w.perPort.back();
    }
    w.cpuMicros = static_cast<double>((CpuTimeOf(server.pid()) - cpu0).count());
    w.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return w;
}

// N libmodbus masters at once, each on its own line, each timing its own thread.
Window MastersWindow(const std::vector<std::string>& devices, int32_t registers, double seconds) {
    std::vector<long long> done(devices.size());
    std::vector<double> cpu(devices.size());
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> masters;
    const auto t0 = std::chrono::steady_clock::now();
    const auto end = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        masters.emplace_back([&, i] {
            const test::ModbusPtr master = test::OpenLibmodbusMaster(devices[i], 1, 500ms);
            uint16_t values[MODBUS_MAX_READ_REGISTERS];
            const auto read = [&] {
                if (modbus_read_registers(master.get(), 0, registers, values) != registers) {
                    Fail("libmodbus: " + std::string(modbus_strerror(errno)));
                }
            };
            for (int k = 0; k < 20; ++k) {
                read();
            }
            ++ready;
            while (!go.load()) {
                std::this_thread::yield();
            }
            const auto cpu0 = ThreadCpuTime();
            long long n = 0;
            while (std::chrono::steady_clock::now() < end) {
                read();
                ++n;
            }
            done[i] = n;
            cpu[i] = static_cast<double>((ThreadCpuTime() - cpu0).count());
        });
    }
    while (ready.load() < static_cast<int>(devices.size())) {
        std::this_thread::sleep_for(1ms);
    }
    const auto started = std::chrono::steady_clock::now();
    go.store(true);
    for (std::thread& t : masters) {
        t.join();
    }
    Window w;
    w.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (std::size_t i = 0; i < devices.size(); ++i) {
        w.perPort.push_back(done[i]);
        w.transactions += done[i];
        w.cpuMicros += cpu[i];
    }
    return w;
}

void PtyPorts(int ports, int32_t registers, double seconds, int rounds) {
    std::vector<std::unique_ptr<test::PtyPair>> ptys;
    std::vector<std::unique_ptr<test::LibmodbusSlave>> slaves;
    std::vector<std::string> devices;
    for (int i = 0; i < ports; ++i) {
        ptys.push_back(std::make_unique<test::PtyPair>());
        slaves.push_back(std::make_unique<test::LibmodbusSlave>(ptys.back()->masterFd(), 1));
        devices.push_back(ptys.back()->slavePath());
    }
    Window ours, theirs;
    std::string each;
    for (int round = 0; round < rounds; ++round) {
        Window a;
        {
            const Server server(devices, registers);
            std::vector<int> base(ports);
            for (int i = 0; i < ports; ++i) {
                base[i] = slaves[i]->Answered();
            }
            a = ServerWindow(
                server, ports, [&](std::size_t i) { return slaves[i]->Answered() - base[i]; },
                seconds / rounds);
        }
        const Window b = MastersWindow(devices, registers, seconds / rounds);
        ours.Add(a);
        theirs.Add(b);
        char text[16];
        std::snprintf(text, sizeof text, " %.2f", a.PerSecond() / b.PerSecond());
        each += text;
    }
    const auto [low, high] = std::minmax_element(ours.perPort.begin(), ours.perPort.end());
    std::printf(
        "%d pty ports, %d register(s) a block: server %.0f tx/s, %d libmodbus masters %.0f tx/s: "
        "%.2f (goal >= 0.9; rounds%s); cpu a transaction: server %.1f us, masters %.1f us "
        "(goal: no more); server's ports from %.0f to %.0f tx/s\n",
        ports, registers, ours.PerSecond(), ports, theirs.PerSecond(),
        ours.PerSecond() / theirs.PerSecond(), each.c_str(), ours.CpuPerTransaction(),
        theirs.CpuPerTransaction(), *low / ours.seconds, *high / ours.seconds);
    std::fflush(stdout);
}

// A simulated RTU slave behind a loopback listener: answers each 8-byte read request from
// tables of its own, with the CRC.
class TcpSlave {
  public:
    TcpSlave()
        : peer_([this](int fd, const std::function<bool()>& stopping) { Serve(fd, stopping); }) {}
    uint16_t Port() const { return peer_.Port(); }
    long long Answered() const { return answered_.load(); }

  private:
    void Serve(int fd, const std::function<bool()>& stopping) {
        uint8_t request[8];
        while (test::TcpPeer::ReadExactly(fd, request, sizeof request, stopping)) {
            sim::Bytes answer = sim::AnswerRequest(tables_, request);
            const uint16_t crc = Crc16(answer.data(), answer.size());
            answer.push_back(CrcLow(crc));
            answer.push_back(CrcHigh(crc));
            if (write(fd, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) {
                return;
            }
            ++answered_;
        }
    }

    sim::SlaveTables tables_;
    std::atomic<long long> answered_{0};
    test::TcpPeer peer_;  // last: its thread ends before the tables go
};

void TcpPorts(int ports, int32_t registers, double seconds) {
    std::vector<std::unique_ptr<TcpSlave>> slaves;
    std::vector<std::string> devices;
    for (int i = 0; i < ports; ++i) {
        slaves.push_back(std::make_unique<TcpSlave>());
        devices.push_back("rtuovertcp://127.0.0.1:" + std::to_string(slaves.back()->Port()));
    }
    const Server server(devices, registers);
    const Window w = ServerWindow(
        server, ports, [&](std::size_t i) { return slaves[i]->Answered(); }, seconds);
    const auto [low, high] = std::minmax_element(w.perPort.begin(), w.perPort.end());
    const auto polling =
        std::count_if(w.perPort.begin(), w.perPort.end(), [](long long n) { return n > 0; });
    std::printf(
        "%d rtuovertcp ports, %d register(s) a block: server %.0f tx/s, %ld of %d ports polling "
        "(each from %.0f to %.0f tx/s); cpu a transaction: server %.1f us\n",
        ports, registers, w.PerSecond(), static_cast<long>(polling), ports, *low / w.seconds,
        *high / w.seconds, w.CpuPerTransaction());
    std::fflush(stdout);
}

int Run(int argc, char** argv) {
    if (const std::string why = test::EnterOwnNetworkNamespace(); !why.empty()) {
        Fail("no network namespace of its own: " + why);
    }
    const int ports = static_cast<int>(Option(argc, argv, "--ports", 16));
    const int tcpPorts = static_cast<int>(Option(argc, argv, "--tcp-ports", 64));
    const auto registers = static_cast<int32_t>(Option(argc, argv, "--registers", 1));
    const double seconds = Option(argc, argv, "--seconds", 3);
    const int rounds = static_cast<int>(Option(argc, argv, "--rounds", 3));
    if (registers > MODBUS_MAX_READ_REGISTERS || ports > 256 || tcpPorts > 256) {
        Fail("at most 125 registers and 256 ports");
    }
    PtyPorts(ports, registers, seconds, rounds);
    TcpPorts(tcpPorts, registers, seconds);
    return 0;
}

}  // namespace
}  // namespace velkaro::bench

int main(int argc, char** argv) {
    return velkaro::bench::Run(argc, argv);
}
