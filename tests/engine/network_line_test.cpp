// Ports on network lines, against peers we did not write: libmodbus's and pymodbus's Modbus TCP
// slaves, pymodbus's RTU framer over TCP and socat in front of a simulated serial slave, as a
// serial device server passes RTU frames; and the faults of the network: a connection reset,
// a peer that never answers, a connect that hangs, answers with another transaction ID and a
// peer that breaks the framing. The program runs in a network namespace of its own
// (OwnPortsMain), so the ports it picks for other processes stay free.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/OnDemandQueue.h"
#include "engine/MbapFrame.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LibmodbusTcpSlave.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PortBench.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TcpPeer.h"
#include "tests/support/TempDir.h"
#include "tools/slavesim/SlaveSimulator.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;

std::string Tcp(uint16_t port) {
    return "tcp://127.0.0.1:" + std::to_string(port);
}

std::string RtuOverTcp(uint16_t port) {
    return "rtuovertcp://127.0.0.1:" + std::to_string(port);
}

std::string HoldingRegister(int item, int slave, int address) {
    return test::Item(item, "RegisterType=4\nModbusID=" + std::to_string(slave) +
                                "\nAddress=" + std::to_string(address));
}

int Logged(const test::PortBench& bench, const std::string& part) {
    return static_cast<int>(
        std::count_if(bench.logged.begin(), bench.logged.end(),
                      [&](const std::string& e) { return e.find(part) != std::string::npos; }));
}

std::vector<std::string> PymodbusSlave(uint16_t port, const char* framer, int unit,
                                       const std::string& registers) {
    return {"/usr/bin/python3",   VELKARO_PYMODBUS_SLAVE,
            std::to_string(port), framer,
            std::to_string(unit), registers};
}

TEST(AModbusTcpLine, ReadsLibmodbusAndComesBackAfterAResetWithNothingStaleShownGood) {
    test::LibmodbusTcpSlave slave;
    slave.SetHoldingRegister(0, 11);
    slave.SetHoldingRegister(4, 12);
    test::PortBench bench(test::Ini(2, HoldingRegister(1, 1, 1) + HoldingRegister(2, 1, 5)),
                          {{1, Tcp(slave.Port())}});
    std::vector<uint16_t> atLoss;
    bench.onReport = [&](const test::Report& r) {
        if (r.flag && r.code == kIoError && atLoss.empty()) {
            atLoss = {bench.Read(1).Quality, bench.Read(2).Quality};
        }
    };
    bench.Start(0us);
    ASSERT_TRUE(bench.WaitFor([&] {
        return bench.Point(1).RealValue == 11 && bench.Point(2).RealValue == 12 &&
               bench.Point(2).Quality == kQualityGood;
    }));

    slave.SetHoldingRegister(0, 21);
    slave.ResetConnection();
    ASSERT_TRUE(bench.WaitFor([&] { return bench.Errors(kIoError) == 1; }));
    EXPECT_EQ(atLoss, (std::vector<uint16_t>{kQualityLineLost, kQualityLineLost}));
    ASSERT_TRUE(bench.WaitFor(
        [&] { return bench.Point(1).RealValue == 21 && bench.Point(1).Quality == kQualityGood; }));
    EXPECT_EQ(bench.Errors(kIoError), 1);
    EXPECT_EQ(slave.Connections(), 2);
    EXPECT_EQ(Logged(bench, " - Port: COM1: connected again"), 1);
}

// A value of two registers goes out in one request of function 16, whose frame is longer than
// a read's: the line carries it whole, and libmodbus stores both registers.
TEST(AModbusTcpLine, WritesAFloatOfTwoRegistersInOneRequest) {
    test::LibmodbusTcpSlave slave;
    test::PortBench bench(test::Ini(1, test::Item(1, "RegisterType=4\nAddress=1\nFormat=float32")),
                          {{1, Tcp(slave.Port())}});
    OnDemandQueues queues(bench.db, bench.queueBusy);
    bench.Start(0us);
    queues.QueueRegisterWrite(1, 0x41480000);  // 12.5
    ASSERT_TRUE(bench.WaitFor([&] {
        return slave.HoldingRegister(0) == 0x4148 && slave.HoldingRegister(1) == 0x0000 &&
               bench.Point(1).Quality == kQualityGood;
    }));
    EXPECT_EQ(bench.Errors(kIoError), 0);
}

TEST(AModbusTcpLine, TakesTheUnitIdFromModbusIdAndMissesTheUnitPymodbusDoesNotServe) {
    test::TempDir dir;
    const uint16_t port = test::FreeLoopbackPort();
    const auto peer = test::StartPeer(PymodbusSlave(port, "socket", 3, "0=1234"), port, dir);
    test::PortBench bench(test::Ini(2, HoldingRegister(1, 3, 1) + HoldingRegister(2, 4, 1)),
                          {{1, Tcp(port)}});
    bench.networkDelay = 0us;
    bench.Start(0us);
    ASSERT_TRUE(bench.WaitFor([&] {
        return bench.Point(1).RealValue == 1234 && bench.Point(1).Quality == kQualityGood &&
               bench.Point(2).Quality == kQualityReadMissed && bench.Errors(kTimeoutError, 4) >= 1;
    }));
    EXPECT_EQ(bench.Point(2).RealValue, 0);  // never unit 3's value
    EXPECT_EQ(bench.Errors(kTimeoutError, 3), 0);
    EXPECT_EQ(bench.Errors(kIoError), 0);
}

TEST(AnRtuOverTcpLine, ReadsPymodbusRtuFramerAsASerialDeviceServer) {
    test::TempDir dir;
    const uint16_t port = test::FreeLoopbackPort();
    const auto peer = test::StartPeer(PymodbusSlave(port, "rtu", 1, "6=4321"), port, dir);
    test::PortBench bench(test::Ini(1, HoldingRegister(1, 1, 7)), {{1, RtuOverTcp(port)}});
    bench.Start();
    ASSERT_TRUE(bench.WaitFor([&] {
        return bench.Point(1).RealValue == 4321 && bench.Point(1).Quality == kQualityGood;
    }));
}

TEST(AnRtuOverTcpLine, PollsTwoSimulatedSerialSlavesBehindSocat) {
    test::TempDir dir;
    test::PtyPair line;
    sim::SimulatorOptions options;
    options.addresses = {1, 2};
    sim::SlaveSimulator slaves(line.masterFd(), options);
    slaves.Set(1, 4, 0, 101);
    slaves.Set(2, 4, 0, 202);
    const uint16_t port = test::FreeLoopbackPort();
    const auto socat = test::StartPeer(
        {"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
         "FILE:" + line.slavePath() + ",rawer"},
        port, dir);
    test::PortBench bench(test::Ini(3, HoldingRegister(1, 1, 1) + HoldingRegister(2, 2, 1) +
                                           HoldingRegister(3, 5, 1)),
                          {{1, RtuOverTcp(port)}});
    bench.Start();
    ASSERT_TRUE(bench.WaitFor([&] {
        return bench.Point(1).RealValue == 101 && bench.Point(2).RealValue == 202 &&
               bench.Point(1).Quality == kQualityGood && bench.Point(2).Quality == kQualityGood &&
               bench.Point(3).Quality == kQualityReadMissed;
    })) << bench.Read(1).RealValue
        << "/" << bench.Read(1).Quality << " " << bench.Read(2).RealValue << "/"
        << bench.Read(2).Quality << " " << bench.Read(3).Quality << " " << socat->Err();
    const PortStatistics stats = bench.threads.front()->Statistics();
    EXPECT_GT(stats.Counts.GoodAnswers, 0u);
    EXPECT_GT(stats.Counts.MissedAnswers, 0u);  // slave 5, whom nobody answers for
}

TEST(ANetworkLine, ToAPeerThatNeverAnswersMissesTakesTheSlaveOfflineAndStops) {
    // Accepted and never read: the requests go into the connection and nothing comes back.
    test::TcpPeer blackHole([](int, const std::function<bool()>& stopping) {
        while (!stopping()) {
            std::this_thread::sleep_for(10ms);
        }
    });
    test::PortBench bench(test::Ini(1, HoldingRegister(1, 1, 1)), {{1, Tcp(blackHole.Port())}});
    bench.networkDelay = 0us;
    bench.Start(0us);
    ASSERT_TRUE(bench.WaitFor([&] {
        return bench.Point(1).Quality == kQualityReadMissed &&
               Logged(bench, "slave 1 does not answer: offline") == 1;
    }));
    bench.Stop();
    EXPECT_EQ(bench.Errors(kIoError), 0);
    EXPECT_EQ(blackHole.Connections(), 1);
}

TEST(ANetworkLine, GivesUpAConnectThatHangsAndSaysSo) {
    // A listener whose queue of connections is full drops further SYNs: the connect hangs.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t size = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
    const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    test::PortBench bench(test::Ini(1, HoldingRegister(1, 1, 1)), {{1, Tcp(ntohs(a.sin_port))}});
    bench.Start(0us);
    ASSERT_TRUE(bench.WaitFor([&] { return Logged(bench, "no answer within 3000 ms") == 1; }));
    EXPECT_EQ(bench.Errors(kOpenError), 2);
    EXPECT_EQ(bench.Point(1).Quality, kQualityLineLost);
    EXPECT_EQ(bench.logged.front(),
              " - Port: COM1 (tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
                  "): cannot connect to 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
                  ": no answer within 3000 ms");
    bench.Stop();
    close(filler);
    close(listener);
}

// A Modbus TCP peer that answers each request to holding register 0 twice: first under the ID
// before the request's with 99 (a late answer), then under the request's own with 42.
void AnswerLateThenRight(int fd, const std::function<bool()>& stopping) {
    std::array<uint8_t, kMbapRequestLength> request{};
    while (test::TcpPeer::ReadExactly(fd, request.data(), request.size(), stopping)) {
        const uint8_t late = static_cast<uint8_t>(request[1] - 1);
        const std::array<uint8_t, 11> stale{request[0], late, 0, 0, 0, 5, request[6], 3, 2, 0, 99};
        const std::array<uint8_t, 11> own{request[0], request[1], 0, 0, 0, 5,
                                          request[6], 3,          2, 0, 42};
        std::vector<uint8_t> both(stale.begin(), stale.end());
        both.insert(both.end(), own.begin(), own.end());
        if (write(fd, both.data(), both.size()) != static_cast<ssize_t>(both.size())) {
            return;
        }
    }
}

TEST(AModbusTcpLine, DropsAnAnswerWithAnotherTransactionIdAsLate) {
    test::TcpPeer peer(AnswerLateThenRight);
    test::PortBench bench(test::Ini(1, HoldingRegister(1, 1, 1)), {{1, Tcp(peer.Port())}});
    bench.Start(0us);
    // The late answers count as dropped frames, as on a serial line.
    ASSERT_TRUE(bench.WaitFor([&] {
        return bench.Point(1).RealValue == 42 && bench.Point(1).Quality == kQualityGood &&
               bench.threads.front()->Statistics().Counts.DroppedFrames >= 2;
    }));
    EXPECT_EQ(bench.Errors(kTimeoutError), 0);
    EXPECT_EQ(bench.Errors(kIoError), 0);
}

TEST(AModbusTcpLine, DisconnectsFromAPeerWhoseHeaderPromisesMoreThanTheRequestCanGet) {
    // On its first connection, a header of 0xFFFF bytes: read on trust, it would have the port
    // wait for 64 KB. On the next one it answers as it should.
    std::atomic<int> connection{0};
    test::TcpPeer peer([&](int fd, const std::function<bool()>& stopping) {
        if (++connection > 1) {
            AnswerLateThenRight(fd, stopping);
            return;
        }
        std::array<uint8_t, kMbapRequestLength> request{};
        if (test::TcpPeer::ReadExactly(fd, request.data(), request.size(), stopping)) {
            const std::array<uint8_t, 9> answer{request[0], request[1], 0, 0, 0xFF,
                                                0xFF,       request[6], 3, 2};
            [[maybe_unused]] const ssize_t n = write(fd, answer.data(), answer.size());
            uint8_t more = 0;
            test::TcpPeer::ReadExactly(fd, &more, 1, stopping);  // until the port hangs up
        }
    });
    test::PortBench bench(test::Ini(1, HoldingRegister(1, 1, 1)), {{1, Tcp(peer.Port())}});
    std::optional<uint16_t> atLoss;
    bench.onReport = [&](const test::Report& r) {
        if (r.flag && r.code == kIoError && !atLoss) {
            atLoss = bench.Read(1).Quality;
        }
    };
    bench.Start(0us);
    ASSERT_TRUE(bench.WaitFor(
        [&] { return bench.Point(1).RealValue == 42 && bench.Point(1).Quality == kQualityGood; }));
    EXPECT_EQ(atLoss, kQualityLineLost);
    EXPECT_EQ(bench.Errors(kIoError), 1);
    EXPECT_EQ(bench.Errors(kTimeoutError), 0);
    EXPECT_EQ(peer.Connections(), 2);
}

}  // namespace
}  // namespace velkaro
