// The real server against a libmodbus master, one after the other on the same libmodbus slave
// over a pseudo-terminal: transactions a second of the server's port (its [ports] pause 0, a
// plan of one block) and of the master reading the same block in a loop. With --strace the
// server's system calls of a further run are counted (strace -c -f) and given per transaction.
// Run it in a network namespace of its own (bench/server_vs_libmodbus.sh does).
//
//   build/bench/server_rate_bench [--seconds S] [--rounds R] [--strace 1] [--case N]
//
// The server and the master take turns, R rounds of S / R seconds each (3 by default), and the
// ratio is that of all their transactions: the load of a shared machine changes by the second.
// --case N runs only the Nth block of the table (1 to 4), e.g. to profile the server. The
// fourth holds 60 float32 values: the server decodes each of its points, the master converts
// each pair of registers with modbus_get_float_abcd.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "bench/CpuTime.h"
#include "bench/PollingBench.h"
#include "core/PointRecord.h"
#include "tests/support/LibmodbusMaster.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"

namespace velkaro::bench {
namespace {

using namespace std::chrono_literals;

using Case = RateCase;
constexpr Case kCases[] = {kRateCases[0], kRateCases[1], kRateCases[2], kFloatRateCase};

[[noreturn]] void Fail(const std::string& text) {
    std::fprintf(stderr, "server_rate_bench: %s\n", text.c_str());
    std::exit(1);
}

std::string ConfigOf(const Case& c, const std::string& device) {
    std::ostringstream ini;
    ini << "[common]\ncount=" << (c.float32 ? c.count / 2 : c.count)
        << "\nLogFile=\n[ports]\nCOM1=" << device << "\nCOM1Pause=0\n";
    const int32_t width = c.float32 ? 2 : 1;
    for (int32_t i = 1; i <= c.count / width; ++i) {
        ini << "[Item" << i << "]\nEnabled=1\nCOMPort=1\nModbusID=1\nRegisterType=" << c.kind
            << "\nAddress=" << (i - 1) * width + 1 << "\nRequestToRead=R\nBaudRate=115200"
            << "\nDataBits=8\nStopBits=1\n"
            << (c.float32 ? "Format=float32\n" : "");
    }
    return ini.str();
}

pid_t StartServer(const std::filesystem::path& dir) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string config = "--config-dir=" + dir.string();
        std::freopen("/dev/null", "w", stdout);
        execl(VELKARO_EXECUTABLE, VELKARO_EXECUTABLE, "--headless", config.c_str(), nullptr);
        _exit(127);
    }
    return pid;
}

void StopServer(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

struct Rate {
    int transactions = 0;
    double seconds = 0;
    double cpuMicros = 0;       // in all: the server's, or the master's and the slave's
    double slaveCpuMicros = 0;  // in all, the slave's alone (this process while the server runs)

    double PerSecond() const { return seconds > 0 ? transactions / seconds : 0; }
    double CpuPerTransaction() const { return transactions > 0 ? cpuMicros / transactions : 0; }
    double SlaveCpuPerTransaction() const {
        return transactions > 0 ? slaveCpuMicros / transactions : 0;
    }
    Rate& operator+=(const Rate& other) {
        transactions += other.transactions;
        seconds += other.seconds;
        cpuMicros += other.cpuMicros;
        slaveCpuMicros += other.slaveCpuMicros;
        return *this;
    }
};

Rate Server(const Case& c, test::LibmodbusSlave& slave, const std::string& device, double seconds,
            bool strace) {
    test::TempDir dir;
    std::ofstream(dir.path() / "readdata.ini") << ConfigOf(c, device);
    const pid_t pid = StartServer(dir.path());
    const auto started = std::chrono::steady_clock::now();
    const int a0 = slave.Answered();
    while (slave.Answered() < a0 + 50) {
        if (std::chrono::steady_clock::now() - started > 20s) {
            StopServer(pid);
            Fail(std::string(c.name) + ": the server polls nothing");
        }
        std::this_thread::sleep_for(1ms);
    }
    Rate rate;
    if (!strace) {
        const int answered0 = slave.Answered();
        const auto cpu0 = CpuTimeOf(pid);
        const auto slaveCpu0 = ProcessCpuTime();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const int done = slave.Answered() - answered0;
        const auto cpu = CpuTimeOf(pid) - cpu0;
        const auto slaveCpu = ProcessCpuTime() - slaveCpu0;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - t0;
        rate = {done, elapsed.count(), static_cast<double>(cpu.count()),
                static_cast<double>(slaveCpu.count())};
    } else {
        const std::string out = (dir.path() / "strace").string();
        const std::string command = "timeout -s INT " + std::to_string(seconds) +
                                    " strace -c -f -o " + out + " -p " + std::to_string(pid) +
                                    " 2>/dev/null";
        const int answered0 = slave.Answered();
        [[maybe_unused]] const int status = std::system(command.c_str());
        const int done = slave.Answered() - answered0;
        std::ifstream table(out);
        std::string line, total;
        while (std::getline(table, line)) {
            if (line.find("total") != std::string::npos) {
                total = line;
            }
            std::printf("    %s\n", line.c_str());
        }
        std::istringstream fields(total);
        double percent = 0, secondsIn = 0;
        long long perCall = 0, calls = 0;
        fields >> percent >> secondsIn >> perCall >> calls;
        std::printf("  %s: %d transactions under strace, %lld system calls: %.2f a transaction\n",
                    c.name, done, calls, done > 0 ? static_cast<double>(calls) / done : 0.0);
    }
    StopServer(pid);
    return rate;
}

Rate Libmodbus(const Case& c, test::LibmodbusSlave& slave, const std::string& device,
               double seconds) {
    const test::ModbusPtr master = test::OpenLibmodbusMaster(device, 1, 500ms);
    uint16_t registers[MODBUS_MAX_READ_REGISTERS];
    uint8_t bits[MODBUS_MAX_READ_BITS];
    float values[MODBUS_MAX_READ_REGISTERS / 2];
    const auto read = [&] {
        const int n = c.kind == kCoils ? modbus_read_bits(master.get(), 0, c.count, bits)
                                       : modbus_read_registers(master.get(), 0, c.count, registers);
        if (n != c.count) {
            Fail(std::string(c.name) + ": libmodbus: " + modbus_strerror(errno));
        }
        if (c.float32) {
            for (int i = 0; i < c.count / 2; ++i) {
                values[i] = modbus_get_float_abcd(registers + 2 * i);
            }
            // Kept, so that the conversion is not left out as unused.
            asm volatile("" : : "r"(values) : "memory");
        }
    };
    for (int i = 0; i < 50; ++i) {
        read();
    }
    const int answered0 = slave.Answered();
    const auto cpu0 = ProcessCpuTime();
    const auto t0 = std::chrono::steady_clock::now();
    const auto end = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    int done = 0;
    while (std::chrono::steady_clock::now() < end) {
        read();
        ++done;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - t0;
    // The slave runs in this process too: the master's share is the process's less nothing
    // else, so its figure includes the slave's processor time, which the server's excludes.
    const auto cpu = ProcessCpuTime() - cpu0;
    if (slave.Answered() - answered0 > done + 1) {
        Fail("another process is on the line");
    }
    return {done, elapsed.count(), static_cast<double>(cpu.count()), 0};
}

int Run(int argc, char** argv) {
    const double seconds = Option(argc, argv, "--seconds", 3);
    const bool strace = Option(argc, argv, "--strace", 0) >= 1;
    const auto only = static_cast<std::size_t>(Option(argc, argv, "--case", 0));
    const int rounds = static_cast<int>(Option(argc, argv, "--rounds", 3));
    // Processor time a transaction: the server's; the libmodbus master's, which is its process's
    // less the slave's share as measured while the server ran; the slave's.
    std::printf("%-22s %12s %12s %8s %10s %10s %10s   %s\n", "request", "server tx/s", "libmodbus",
                "ratio", "server", "libmodbus", "slave", "ratio of each round");
    std::printf("%-22s %12s %12s %8s %10s %10s %10s\n", "", "", "", "", "cpu us/tx", "cpu us/tx",
                "cpu us/tx");
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        if (only != 0 && only != i + 1) {
            continue;
        }
        test::PtyPair pty;
        test::LibmodbusSlave slave(pty.masterFd(), 1);
        if (c.float32) {
            slave.WithMapping([&](modbus_mapping_t& m) {
                for (int32_t i = 0; i < c.count / 2; ++i) {
                    modbus_set_float_abcd(1.5f * static_cast<float>(i) - 20.25f,
                                          m.tab_registers + 2 * i);
                }
            });
        }
        // The two take turns, so that both meet the same load of the machine.
        Rate ours, theirs;
        std::string each;
        for (int round = 0; round < rounds; ++round) {
            const Rate a = Server(c, slave, pty.slavePath(), seconds / rounds, false);
            const Rate b = Libmodbus(c, slave, pty.slavePath(), seconds / rounds);
            ours += a;
            theirs += b;
            char text[16];
            std::snprintf(text, sizeof text, " %.2f", a.PerSecond() / b.PerSecond());
            each += text;
        }
        const double slaveCpu = ours.SlaveCpuPerTransaction();
        std::printf("%-22s %12.0f %12.0f %8.2f %10.1f %10.1f %10.1f  %s\n", c.name,
                    ours.PerSecond(), theirs.PerSecond(), ours.PerSecond() / theirs.PerSecond(),
                    ours.CpuPerTransaction(), theirs.CpuPerTransaction() - slaveCpu, slaveCpu,
                    each.c_str());
        std::fflush(stdout);
        if (strace) {
            Server(c, slave, pty.slavePath(), seconds, true);
        }
    }
    return 0;
}

}  // namespace
}  // namespace velkaro::bench

int main(int argc, char** argv) {
    return velkaro::bench::Run(argc, argv);
}
