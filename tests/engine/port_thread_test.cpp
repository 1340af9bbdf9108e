// Port threads polling real peers on pseudo-terminals: the libmodbus slave for the values,
// our simulator for the faults that a real slave shows only by accident.
#include "engine/ModbusPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/OnDemandQueue.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/PortBench.h"
#include "tests/support/PtyPair.h"
#include "tools/slavesim/SlaveSimulator.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using test::Ini;
using test::Item;
using test::kPatience;
using test::PortBench;
using test::Report;

TEST(PortThread, PollsAllFourKindsOfALibmodbusSlaveAndScalesThem) {
    test::PtyPair pty;
    test::LibmodbusSlave slave(pty.masterFd(), 1);
    slave.SetCoil(0, true);
    slave.SetCoil(2, false);
    slave.SetDiscreteInput(1, true);
    slave.SetInputRegister(4, 1234);
    slave.SetHoldingRegister(9, 12345);
    slave.SetHoldingRegister(6, 25);
    slave.SetHoldingRegister(7, 0xFFFF);
    PortBench bench(
        Ini(7, Item(1, "RegisterType=0\nAddress=1") + Item(2, "RegisterType=0\nAddress=3") +
                   Item(3, "RegisterType=1\nAddress=2") +
                   Item(4, "RegisterType=3\nAddress=5\nMult=0.1\nAccuracy=1") +
                   Item(5, "RegisterType=4\nAddress=10\nMult=0.01\nAccuracy=2") +
                   Item(6, "RegisterType=4\nAddress=7\nMult=0.01\nAccuracy=1") +
                   Item(7, "RegisterType=4\nAddress=8\nDelta=10")),
        {{1, pty.slavePath()}});
    bench.Start();
    ASSERT_TRUE(bench.WaitFor([&] {
        for (uint16_t id = 1; id <= 7; ++id) {
            if (bench.Point(id).Quality != kQualityGood) {
                return false;
            }
        }
        return true;
    }));
    EXPECT_EQ(bench.Read(1).Value, 1.0);
    EXPECT_EQ(bench.Read(2).Value, 0.0);
    EXPECT_EQ(bench.Read(3).Value, 1.0);
    EXPECT_EQ(bench.Read(4).Value, 123.4);
    EXPECT_EQ(bench.Read(5).Value, 123.45);
    EXPECT_EQ(bench.Read(6).Value, 0.3);  // 25 * 0.01 with a 64-bit mantissa is above 0.25
    EXPECT_EQ(bench.Read(7).RealValue, 65535);
    EXPECT_EQ(bench.Read(7).Value, 65525.0);
    EXPECT_EQ(bench.Read(7).TimeStamp, 46001.5);
    EXPECT_EQ(bench.Errors(kTimeoutError), 0);
}

TEST(PortThread, OnDemandReadsAndWritesReachTheSlave) {
    test::PtyPair pty;
    test::LibmodbusSlave slave(pty.masterFd(), 1);
    slave.SetHoldingRegister(99, 4321);
    PortBench bench(Ini(4, Item(1, "RegisterType=4\nAddress=1") +
                               Item(2, "RegisterType=4\nAddress=100\nRequestToRead=N") +
                               Item(3, "RegisterType=0\nAddress=5\nRequestToRead=N") +
                               Item(4,
                                    "RegisterType=4\nAddress=50\nMult=0.1\nAccuracy=1\n"
                                    "RequestToRead=N")),
                    {{1, pty.slavePath()}});
    OnDemandQueues queues(bench.db, bench.queueBusy);
    bench.Start();
    queues.QueueRead(2);
    queues.QueueCoilWrite(3, 7);
    queues.QueueRegisterWrite(4, 1000);
    ASSERT_TRUE(bench.WaitFor([&] {
        return bench.Point(2).Quality == kQualityGood && bench.Point(3).Quality == kQualityGood &&
               bench.Point(4).Quality == kQualityGood;
    }));
    EXPECT_EQ(bench.Read(2).RealValue, 4321);
    EXPECT_TRUE(slave.Coil(4));
    EXPECT_EQ(slave.HoldingRegister(49), 1000);
    EXPECT_EQ(bench.Read(3).Value, 1.0);
    EXPECT_EQ(bench.Read(4).Value, 100.0);
    // Served requests are removed from the queue.
    ASSERT_TRUE(bench.WaitFor([&] { return bench.db.PortList[0]->OnDemandQueue.empty(); }));
}

// A cyclic block's values are stored while the next request is on its way; a write of one of
// its points that comes next must still show the value written, not the one read before it.
TEST(PortThread, AWriteBetweenReadsOfItsPointShowsTheValueWrittenWhenItIsConfirmed) {
    test::PtyPair pty;
    test::LibmodbusSlave slave(pty.masterFd(), 1);
    PortBench bench(Ini(3, Item(1, "RegisterType=4\nAddress=1") +
                               Item(2, "RegisterType=4\nAddress=2\nMult=0.5\nAccuracy=1") +
                               Item(3, "RegisterType=4\nAddress=3")),
                    {{1, pty.slavePath()}});
    OnDemandQueues queues(bench.db, bench.queueBusy);
    bench.Start(0us);  // as fast as the line goes
    ASSERT_TRUE(bench.WaitFor([&] { return bench.Point(2).Quality == kQualityGood; }));
    for (uint16_t v = 1; v <= 20; ++v) {
        std::optional<double> shown;
        RequestOutcome outcome = RequestOutcome::Pending;
        const uint16_t id = v % 2 == 0 ? 1 : 2;
        queues.QueueRegisterWrite(id, static_cast<uint16_t>(100 + v), [&](const RequestResult& r) {
            outcome = r.Outcome;
            shown = bench.Read(id).Value;
        });
        ASSERT_TRUE(bench.WaitFor([&] { return shown.has_value(); })) << v;
        EXPECT_EQ(outcome, RequestOutcome::Confirmed);
        EXPECT_EQ(*shown, id == 1 ? 100.0 + v : (100.0 + v) / 2) << "write " << v;
    }
    // The slave took every write, and the polling shows what it holds.
    ASSERT_TRUE(bench.WaitFor([&] { return bench.Point(1).RealValue == 120; }));
    EXPECT_EQ(bench.Read(2).Value, 119 / 2.0);
}

TEST(PortThread, SilentSlaveIsForgivenOnceThenTimesOutAndDropsOnDemandRequests) {
    test::PtyPair pty;  // nobody answers on the other end
    PortBench bench(Ini(2, Item(1, "RegisterType=4\nAddress=1") +
                               Item(2, "RegisterType=4\nAddress=9\nRequestToRead=N")),
                    {{1, pty.slavePath()}});
    OnDemandQueues queues(bench.db, bench.queueBusy);
    queues.QueueRead(2);
    bench.Start();
    // The report of the miss reaches the main thread after the quality has changed.
    ASSERT_TRUE(bench.WaitFor([&] {
        return bench.Point(1).Quality == kQualityReadMissed && bench.Errors(kTimeoutError) >= 1;
    }));
    // The first report of the port was a silent one: the first miss is forgiven.
    ASSERT_FALSE(bench.reports.empty());
    EXPECT_FALSE(bench.reports.front().flag);
    ASSERT_TRUE(bench.WaitFor([&] {
        const std::lock_guard lock(bench.queueBusy);
        return bench.db.PortList[0]->OnDemandQueue.empty();
    }));
    EXPECT_EQ(bench.Read(2).Quality, kQualityReadMissed);
}

// A port whose slaves have all gone offline has nothing to send until the first retry is due:
// its thread sleeps till then instead of going round its plan (it went round it millions of
// times a minute, a core at full load).
TEST(PortThread, WhoseSlavesAreAllOfflineSleepsUntilTheFirstRetry) {
    test::PtyPair pty;  // nobody answers on the other end
    PortBench bench(Ini(2, Item(1, "RegisterType=4\nAddress=1\nModbusID=1") +
                               Item(2, "RegisterType=4\nAddress=1\nModbusID=2")),
                    {{1, pty.slavePath()}});
    bench.Start();
    ASSERT_TRUE(bench.WaitFor([&] {
        return std::count_if(bench.logged.begin(), bench.logged.end(), [](const std::string& e) {
                   return e.find("offline") != std::string::npos;
               }) == 2;
    }));
    const uint64_t before = bench.threads[0]->Statistics().Passes;
    // A window in which the retry interval (a second at first) holds at most one retry.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LE(bench.threads[0]->Statistics().Passes - before, 4u);
}

TEST(PortThread, ExceptionAndCrcFaultsAreReportedAndPollingGoesOn) {
    test::PtyPair pty;
    sim::SlaveSimulator simulator(pty.masterFd(), {});
    simulator.Set(1, kHoldingRegisters, 0, 42);
    simulator.Plan(sim::Fault{.exception = sim::kIllegalDataAddress});
    simulator.Plan(sim::Fault{.wrongCrc = true});
    simulator.Plan(sim::Fault{.pieces = 3, .pause = std::chrono::microseconds(3000)});
    PortBench bench(Ini(1, Item(1, "RegisterType=4\nAddress=1")), {{1, pty.slavePath()}});
    bench.Start();
    ASSERT_TRUE(bench.WaitFor([&] {
        return bench.Errors(kPlcException) == 1 && bench.Errors(kCrcError) == 1 &&
               bench.Point(1).Quality == kQualityGood;
    }));
    EXPECT_EQ(bench.Read(1).RealValue, 42);
    for (const Report& r : bench.reports) {
        EXPECT_EQ(r.device, "COM1");
    }
}

TEST(PortThread, TwoPortsPollAtOnce) {
    test::PtyPair first, second;
    test::LibmodbusSlave a(first.masterFd(), 1), b(second.masterFd(), 3);
    a.SetHoldingRegister(0, 111);
    b.SetHoldingRegister(0, 333);
    std::string items = Item(1, "RegisterType=4\nAddress=1");
    std::string other = Item(2, "RegisterType=4\nAddress=1\nModbusID=3");
    other.replace(other.find("COMPort=1"), 9, "COMPort=2");
    PortBench bench(Ini(2, items + other), {{1, first.slavePath()}, {2, second.slavePath()}});
    bench.Start();
    ASSERT_TRUE(bench.WaitFor([&] {
        return bench.Point(1).Quality == kQualityGood && bench.Point(2).Quality == kQualityGood;
    }));
    EXPECT_EQ(bench.Read(1).RealValue, 111);
    EXPECT_EQ(bench.Read(2).RealValue, 333);
}

TEST(PortThread, StopFlagEndsThePollingOfAWaitingPort) {
    test::PtyPair pty;
    PortBench bench(Ini(1, Item(1, "RegisterType=4\nAddress=1")), {{1, pty.slavePath()}});
    bench.Start();
    ASSERT_TRUE(bench.WaitFor([&] { return !bench.reports.empty(); }));
    bench.stop.Set();
    EXPECT_TRUE(bench.loop.WaitProcessingEvents([&] { return bench.threads[0]->PollingEnded(); },
                                                kPatience));
}

}  // namespace
}  // namespace velkaro
