// Calls through the bus to the real server polling a line: SyncReadValue on a LinkServer
// object against Peer.Ping on the same connection, and against a minimal server on the same
// bus library that answers one method with a double (bus_minimal_server), one call at a time
// and with 32 in flight. The server runs headless on a private bus daemon and polls a libmodbus
// slave on a pseudo-terminal; the client is a plain libdbus connection, so that the figures
// are the server's and the daemon's, not a client library's.
//
// Goals: SyncReadValue at least 0.9 of Peer.Ping on the same connection (both modes), at least
// 0.8 of the minimal server's method. The single-instance guard is one per network namespace:
//
//   unshare -n build-rel/bench/bus_bench [--calls N] [--rounds N]
#include <dbus/dbus.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BusClient.h"
#include "bench/CpuTime.h"
#include "interface/Velkaro2_TLB.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"

namespace {

using velkaro::test::ChildProcess;
using velkaro::test::PrivateBus;
using Clock = std::chrono::steady_clock;

constexpr char kMinimalName[] = "Velkaro2.Bench.Minimal";
constexpr int kSlave = 1;
constexpr int kPoints = 8;

using velkaro::bench::Client;
using velkaro::bench::Message;
using velkaro::bench::MethodCall;

std::string Config(const std::string& line, const std::filesystem::path& log) {
    std::string ini = "[common]\ncount=" + std::to_string(kPoints) + "\nLogFile=" + log.string() +
                      "\n[ports]\nCOM1=" + line + "\n";
    for (int i = 1; i <= kPoints; ++i) {
        ini += "[Item" + std::to_string(i) +
               "]\nEnabled=1\nCOMPort=1\nModbusID=" + std::to_string(kSlave) +
               "\nBaudRate=115200\nDataBits=8\nStopBits=1\nRegisterType=4\nAddress=" +
               std::to_string(i) + "\nMult=1\n";
    }
    return ini;
}

int Arg(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            return std::stoi(argv[i + 1]);
        }
    }
    return fallback;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = Arg(argc, argv, "--calls", 2000);
    const int rounds = Arg(argc, argv, "--rounds", 15);
    try {
        PrivateBus bus;
        velkaro::test::TempDir dir;
        velkaro::test::PtyPair pty;
        velkaro::test::LibmodbusSlave slave(pty.masterFd(), kSlave);
        slave.SetHoldingRegister(0, 49);
        dir.Write("readdata.ini", Config(pty.slavePath(), dir / "modbus.log"));
        ChildProcess server(
            {VELKARO_EXECUTABLE, "--headless", "--config-dir=" + dir.path().string()},
            bus.environment(), dir / "server.out", dir / "server.err");
        ChildProcess minimal({VELKARO_MINIMAL_SERVER, kMinimalName}, bus.environment(),
                             dir / "minimal.out", dir / "minimal.err");
        Client client(bus.address());
        if (!velkaro::test::PollUntil([&] {
                return client.HasOwner(velkaro::tlb::kBusName) && client.HasOwner(kMinimalName);
            })) {
            throw std::runtime_error(
                "the servers did not start (another server in this network namespace? run the "
                "benchmark in unshare -n): " +
                server.Err() + minimal.Err());
        }
        const std::string object = velkaro::bench::CreateLinkServer(client);
        const Message read = velkaro::bench::SyncReadValueCall(object, 1);
        // The first poll has answered: the server is what a client meets on a running plant.
        if (!velkaro::test::PollUntil(
                [&] { return velkaro::bench::ReadsGoodValue(client, read.get(), 49.0); })) {
            throw std::runtime_error("the server does not poll its line: " + server.Err());
        }
        const Message ping =
            MethodCall(velkaro::tlb::kBusName, object.c_str(), DBUS_INTERFACE_PEER, "Ping");
        const Message minimalValue = MethodCall(kMinimalName, "/", kMinimalName, "Value");
        const Message minimalPing = MethodCall(kMinimalName, "/", DBUS_INTERFACE_PEER, "Ping");
        struct Kind {
            std::string name;
            DBusMessage* call;
            pid_t serverPid;
        };
        const std::vector<Kind> kinds = {{"server Peer.Ping", ping.get(), server.pid()},
                                         {"server SyncReadValue", read.get(), server.pid()},
                                         {"minimal Value", minimalValue.get(), minimal.pid()},
                                         {"minimal Peer.Ping", minimalPing.get(), minimal.pid()}};

        // The machine's load drifts: the kinds are measured in turns, round after round, and
        // each ratio is taken within a round, then their median.
        std::map<std::pair<std::string, int>, std::vector<double>> rates;
        std::map<std::pair<std::string, int>, std::vector<double>> cpu;  // µs a call
        std::map<std::pair<std::string, int>, std::vector<double>> clientCpu;
        for (int round = 0; round < rounds; ++round) {
            for (const int window : {1, 32}) {
                for (const Kind& kind : kinds) {
                    const auto before = velkaro::bench::MainThreadCpuTime(kind.serverPid);
                    const auto clientBefore = velkaro::bench::ProcessCpuTime();
                    rates[{kind.name, window}].push_back(client.Rate(kind.call, calls, window));
                    const std::chrono::duration<double, std::micro> used =
                        velkaro::bench::MainThreadCpuTime(kind.serverPid) - before;
                    const std::chrono::duration<double, std::micro> clientUsed =
                        velkaro::bench::ProcessCpuTime() - clientBefore;
                    cpu[{kind.name, window}].push_back(used.count() / calls);
                    clientCpu[{kind.name, window}].push_back(clientUsed.count() / calls);
                }
            }
        }
        const auto ratios = [&](const std::string& a, const std::string& b, int window) {
            std::vector<double> r;
            for (int round = 0; round < rounds; ++round) {
                r.push_back(rates[{a, window}][round] / rates[{b, window}][round]);
            }
            std::sort(r.begin(), r.end());
            return r;
        };
        std::printf("%d calls a run, %d rounds\n", calls, rounds);
        for (const int window : {1, 32}) {
            std::printf(
                "\n%s                 calls/s (range)     µs a call: server's main thread, "
                "client\n",
                window == 1 ? "one call at a time" : "32 calls in flight");
            for (const Kind& kind : kinds) {
                const std::vector<double>& r = rates[{kind.name, window}];
                std::printf("  %-22s %8.0f (%.0f-%.0f)  %6.1f  %6.1f\n", kind.name.c_str(),
                            Median(r), *std::min_element(r.begin(), r.end()),
                            *std::max_element(r.begin(), r.end()), Median(cpu[{kind.name, window}]),
                            Median(clientCpu[{kind.name, window}]));
            }
            const std::vector<double> ping =
                ratios("server SyncReadValue", "server Peer.Ping", window);
            const std::vector<double> least =
                ratios("server SyncReadValue", "minimal Value", window);
            std::printf(
                "  SyncReadValue / Peer.Ping on the same connection: %.2f (%.2f-%.2f; goal >= "
                "0.9)\n",
                Median(ping), ping.front(), ping.back());
            std::printf(
                "  SyncReadValue / the minimal server's Value:       %.2f (%.2f-%.2f; goal >= "
                "0.8)\n",
                Median(least), least.front(), least.back());
        }
        server.Signal(SIGTERM);
        server.Wait(std::chrono::seconds(20));
        minimal.Signal(SIGTERM);
        minimal.Wait(std::chrono::seconds(5));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bus_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
