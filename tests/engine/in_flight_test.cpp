// A Modbus TCP line with several reads in flight (COMnInFlight), against pymodbus's and
// libmodbus's TCP servers, and against a slave of our own that answers the requests it holds
// last first, drops the answers of one block, or vanishes with requests unanswered. The
// program runs in a network namespace of its own (OwnPortsMain).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/OnDemandQueue.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LibmodbusTcpSlave.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/PortBench.h"
#include "tests/support/TcpPeer.h"
#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;

// Registers far enough apart that each is a request of its own: register 30 * k.
constexpr int kBlocks = 6;
// The line's settings give the estimates, and so the response times (about 100 ms).
constexpr const char* kLine = "BaudRate=9600\nStopBits=1\nDataBits=8";

std::string Blocks(const char* line) {
    std::string items;
    for (int k = 0; k < kBlocks; ++k) {
        items += test::Item(
            k + 1, "RegisterType=4\nModbusID=1\nAddress=" + std::to_string(30 * k + 1), line);
    }
    return test::Ini(kBlocks, items);
}

std::string Tcp(uint16_t port) {
    return "tcp://127.0.0.1:" + std::to_string(port);
}

// The window's bench: a port of kBlocks requests on the line, n of them in flight.
std::unique_ptr<test::PortBench> Bench(uint16_t port, int n, const char* line = kLine) {
    auto bench = std::make_unique<test::PortBench>(Blocks(line), PortDeviceMap{{1, Tcp(port)}});
    bench->networkDelay = 0us;
    bench->inFlight = n;
    return bench;
}

bool AllGood(test::PortBench& bench, const std::function<uint16_t(int)>& value, int except = -1) {
    for (int k = 0; k < kBlocks; ++k) {
        const PointRecord& p = bench.Point(static_cast<uint16_t>(k + 1));
        if (k != except && (p.Quality != kQualityGood || p.RealValue != value(k))) {
            return false;
        }
    }
    return true;
}

std::string Shown(test::PortBench& bench) {
    std::ostringstream out;
    for (int k = 0; k < kBlocks; ++k) {
        const PointRecord p = bench.Read(static_cast<uint16_t>(k + 1));
        out << p.RealValue << "/" << p.Quality << " ";
    }
    return out.str();
}

// Our own slave (window_tcp_slave.py): register A holds 1000 + A.
struct WindowSlave {
    explicit WindowSlave(const std::string& mode)
        : port(test::FreeLoopbackPort()),
          log(dir / "slave.log"),
          peer(test::StartPeer(
              {"/usr/bin/python3", VELKARO_WINDOW_SLAVE, std::to_string(port), mode, log.string()},
              port, dir)) {}
    // The lines of its log that start with word.
    std::vector<std::string> Logged(const std::string& word) const {
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(word, 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    int MostHeld() const {
        const auto lines = Logged("held ");
        return lines.empty() ? 0 : std::stoi(lines.back().substr(5));
    }

    test::TempDir dir;
    uint16_t port;
    std::filesystem::path log;
    std::unique_ptr<test::ChildProcess> peer;
};

int SlaveValue(int k) {
    return 1000 + 30 * k;
}

TEST(AWindowOfReads, ReadsPymodbusWithFourInFlight) {
    test::TempDir dir;
    const uint16_t port = test::FreeLoopbackPort();
    std::vector<std::string> argv{"/usr/bin/python3", VELKARO_PYMODBUS_SLAVE, std::to_string(port),
                                  "socket", "1"};
    for (int k = 0; k < kBlocks; ++k) {
        argv.push_back(std::to_string(30 * k) + "=" + std::to_string(500 + k));
    }
    const auto peer = test::StartPeer(argv, port, dir);
    auto bench = Bench(port, 4);
    bench->Start(0us);
    ASSERT_TRUE(bench->WaitFor([&] { return AllGood(*bench, [](int k) { return 500 + k; }); }));
    bench->Stop();
    ASSERT_EQ(bench->db.PortList.front()->PollPlan.size(), std::size_t{kBlocks});
    EXPECT_EQ(bench->Errors(kTimeoutError), 0);
    EXPECT_EQ(bench->Errors(kIoError), 0);
}

// libmodbus answers one request at a time, in order, and its connection holds a small answer
// back until the one before is acknowledged (Nagle's rule): on a fast line, whose response
// times are a few milliseconds, an answer held for the master's delayed ACK would be missed.
TEST(AWindowOfReads, ReadsLibmodbusThatAnswersOneAtATimeWithoutAMiss) {
    test::LibmodbusTcpSlave slave;
    for (int k = 0; k < kBlocks; ++k) {
        slave.SetHoldingRegister(30 * k, static_cast<uint16_t>(700 + k));
    }
    auto bench = Bench(slave.Port(), 4, test::kFastLine);
    bench->Start(0us);
    ASSERT_TRUE(bench->WaitFor([&] {
        return AllGood(*bench, [](int k) { return 700 + k; }) &&
               bench->threads.front()->Statistics().Passes >= 20;
    })) << Shown(*bench);
    const PortStatistics stats = bench->threads.front()->Statistics();
    bench->Stop();
    EXPECT_EQ(stats.Counts.MissedAnswers, 0u);
    EXPECT_EQ(bench->Errors(kTimeoutError), 0);
    EXPECT_EQ(bench->Errors(kIoError), 0);
    EXPECT_EQ(slave.Connections(), 1);
}

// A write waits until the reads on their way are answered, then goes alone: the read after it
// shows the value written, never one read before it.
TEST(AWindowOfReads, LetsAWriteThroughAloneAfterTheReadsOnTheirWay) {
    test::LibmodbusTcpSlave slave;
    auto bench = Bench(slave.Port(), 4, test::kFastLine);
    OnDemandQueues queues(bench->db, bench->queueBusy);
    bench->Start(0us);
    ASSERT_TRUE(bench->WaitFor([&] { return AllGood(*bench, [](int) { return 0; }); }));
    for (uint16_t value = 1; value <= 5; ++value) {
        queues.QueueRegisterWrite(3, value);
        ASSERT_TRUE(bench->WaitFor([&] {
            return slave.HoldingRegister(60) == value && bench->Point(3).RealValue == value &&
                   bench->Point(3).Quality == kQualityGood;
        })) << value;
    }
    const PortStatistics stats = bench->threads.front()->Statistics();
    bench->Stop();
    EXPECT_EQ(stats.Counts.MissedAnswers, 0u);
    EXPECT_EQ(bench->Errors(kIoError), 0);
}

TEST(AWindowOfReads, TakesAnswersThatComeLastFirst) {
    WindowSlave slave("reverse");
    auto bench = Bench(slave.port, 4);
    bench->Start(0us);
    ASSERT_TRUE(bench->WaitFor([&] {
        return AllGood(*bench, SlaveValue) && slave.MostHeld() >= 4;
    })) << slave.MostHeld();
    const PortStatistics stats = bench->threads.front()->Statistics();
    bench->Stop();
    EXPECT_LE(slave.MostHeld(), 4);  // never more in flight than the window
    EXPECT_EQ(stats.Counts.MissedAnswers, 0u);
    EXPECT_EQ(bench->Errors(kTimeoutError), 0);
}

// The answers of one block never come: each of its requests is one miss, and the blocks
// in flight with it are read all the same.
TEST(AWindowOfReads, CountsADroppedAnswerAsAMissOfItsRequestAlone) {
    WindowSlave slave("drop:60");  // block 2
    auto bench = Bench(slave.port, 4);
    bool othersStayedGood = true;
    bool seenAllGood = false;
    bench->onReport = [&](const test::Report&) {
        const std::lock_guard lock(bench->values);
        seenAllGood = seenAllGood || AllGood(*bench, SlaveValue, 2);
        if (seenAllGood && !AllGood(*bench, SlaveValue, 2)) {
            othersStayedGood = false;
        }
    };
    bench->Start(0us);
    ASSERT_TRUE(bench->WaitFor([&] {
        return AllGood(*bench, SlaveValue, 2) && bench->Point(3).Quality == kQualityReadMissed &&
               slave.MostHeld() >= 2;
    }));
    bench->Stop();
    EXPECT_TRUE(othersStayedGood);
    EXPECT_GE(bench->Errors(kTimeoutError, 1), 1);
    const auto dropped = slave.Logged("dropped ");
    EXPECT_GE(dropped.size(), 2u);
    for (const std::string& line : dropped) {
        EXPECT_EQ(line, "dropped 60");
    }
}

TEST(AWindowOfReads, ComesBackAfterTheSlaveVanishesWithRequestsInFlight) {
    WindowSlave slave("vanish:3");
    auto bench = Bench(slave.port, 4);
    bench->Start(0us);
    ASSERT_TRUE(bench->WaitFor(
        [&] { return bench->Errors(kIoError) == 1 && AllGood(*bench, SlaveValue); }));
    bench->Stop();
    EXPECT_EQ(bench->Errors(kIoError), 1);
    EXPECT_EQ(bench->Errors(kTimeoutError), 0);
}

}  // namespace
}  // namespace velkaro
