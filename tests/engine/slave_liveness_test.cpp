// Slaves that stop answering: offline after two whole passes of misses, asked once every retry
// interval then, back at their first answer.
#include "engine/SlaveLiveness.h"

#include <gtest/gtest.h>

#include "engine/ModbusPort.h"
#include "tests/support/PortBench.h"
#include "tests/support/PtyPair.h"
#include "tools/slavesim/SlaveSimulator.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using Clock = SlaveLiveness::Clock;

// One pass of a plan with one request of slave 1 and one of slave 2; true: answered.
std::vector<uint8_t> Pass(SlaveLiveness& l, Clock::time_point now, bool one, bool two) {
    if (l.ShouldSend(1, now)) {
        l.RequestEnded(1, true, one, now);
    }
    if (l.ShouldSend(2, now)) {
        l.RequestEnded(2, true, two, now);
    }
    return l.EndPass(now);
}

TEST(SlaveLiveness, TwoWholePassesOfMissesTakeASlaveOfflineAndOneAnswerBringsItBack) {
    SlaveLiveness l(true);
    const Clock::time_point t0{};
    EXPECT_TRUE(Pass(l, t0, true, false).empty());
    EXPECT_EQ(Pass(l, t0 + 10ms, true, false), std::vector<uint8_t>{2});
    EXPECT_TRUE(l.Offline(2));
    EXPECT_FALSE(l.Offline(1));
    // Before the first retry its request is skipped; the other slave goes on.
    EXPECT_FALSE(l.ShouldSend(2, t0 + 500ms));
    EXPECT_TRUE(l.ShouldSend(1, t0 + 500ms));
    // The retry intervals double: 1 s, 2 s, 4 s ... up to 60 s.
    Clock::time_point now = t0 + 10ms;
    for (const auto interval : {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s}) {
        EXPECT_FALSE(l.ShouldSend(2, now + interval - 1ms));
        now += interval;
        ASSERT_TRUE(l.ShouldSend(2, now));
        EXPECT_FALSE(l.ShouldSend(2, now)) << "one retry a pass";
        EXPECT_EQ(l.RequestEnded(2, true, false, now), SlaveLiveness::Change::None);
        l.EndPass(now);
    }
    now += 60s;
    ASSERT_TRUE(l.ShouldSend(2, now));
    EXPECT_EQ(l.RequestEnded(2, true, true, now), SlaveLiveness::Change::Online);
    EXPECT_FALSE(l.Offline(2));
    EXPECT_TRUE(l.ShouldSend(2, now));
}

TEST(SlaveLiveness, OneAnswerInAPassOrAnOnDemandAnswerKeepsItOnline) {
    SlaveLiveness l(true);
    const Clock::time_point t{};
    for (int pass = 0; pass < 5; ++pass) {
        l.RequestEnded(2, true, false, t);
        l.RequestEnded(2, true, pass % 2 == 0, t);  // one of its two requests answers
        EXPECT_TRUE(l.EndPass(t).empty());
    }
    l.RequestEnded(2, true, false, t);
    l.EndPass(t);
    l.RequestEnded(2, true, false, t);
    l.RequestEnded(2, false, true, t);  // an on-demand read answered
    EXPECT_TRUE(l.EndPass(t).empty());
    // A slave of on-demand requests only never goes offline.
    for (int pass = 0; pass < 3; ++pass) {
        l.RequestEnded(9, false, false, t);
        EXPECT_TRUE(l.EndPass(t).empty());
    }
    // An on-demand answer brings an offline slave back too.
    Pass(l, t, true, false);
    Pass(l, t, true, false);
    Pass(l, t, true, false);
    ASSERT_TRUE(l.Offline(2));
    EXPECT_EQ(l.RequestEnded(2, false, true, t), SlaveLiveness::Change::Online);
}

TEST(SlaveLiveness, SwitchedOffEverySlaveStaysOnline) {
    SlaveLiveness l(false);
    for (int pass = 0; pass < 4; ++pass) {
        EXPECT_TRUE(Pass(l, Clock::time_point{} + pass * 1ms, true, false).empty());
    }
    EXPECT_FALSE(l.Offline(2));
}

TEST(DeadSlave, GoesOfflineOnceLoggedWhileTheGoodSlaveKeepsItsCycleAndComesBack) {
    test::PtyPair pty;
    auto simulator = std::make_unique<sim::SlaveSimulator>(pty.masterFd(), sim::SimulatorOptions{});
    test::PortBench bench(test::Ini(2, test::Item(1, "RegisterType=4\nAddress=1\nModbusID=1") +
                                           test::Item(2, "RegisterType=4\nAddress=1\nModbusID=2")),
                          {{1, pty.slavePath()}});
    bench.Start();
    const auto slaveTwo = [&] { return *bench.threads[0]->Statistics().Slave(2); };
    ASSERT_TRUE(bench.WaitFor([&] { return !slaveTwo().Online; }));
    ASSERT_EQ(bench.logged.size(), 1u);
    EXPECT_NE(bench.logged[0].find("COM1"), std::string::npos);
    EXPECT_NE(bench.logged[0].find("slave 2"), std::string::npos);
    EXPECT_EQ(bench.Read(2).Quality, kQualityReadMissed);
    const int timeouts = bench.Errors(kTimeoutError);
    EXPECT_GE(timeouts, 1);  // its second missed pass, before it went offline

    // Offline: within 1.5 s it is asked at most twice, while slave 1 is polled all the time.
    const auto before = slaveTwo().Counts.Requests;
    const auto goodBefore = bench.threads[0]->Statistics().Slave(1)->Counts.GoodAnswers;
    bench.loop.WaitProcessingEvents([] { return false; }, 1500ms);
    EXPECT_LE(slaveTwo().Counts.Requests - before, 2u);
    EXPECT_GT(bench.threads[0]->Statistics().Slave(1)->Counts.GoodAnswers - goodBefore, 100u);
    EXPECT_EQ(bench.Errors(kTimeoutError), timeouts) << "no entries for its misses offline";
    EXPECT_EQ(bench.logged.size(), 1u);

    // It comes back: the first answer brings it online at once.
    simulator.reset();
    sim::SimulatorOptions both;
    both.addresses = {1, 2};
    sim::SlaveSimulator back(pty.masterFd(), both);
    back.Set(2, kHoldingRegisters, 0, 77);
    // The port thread stores the value before it queues the log entry for the main thread.
    ASSERT_TRUE(
        bench.WaitFor([&] { return bench.Point(2).RealValue == 77 && bench.logged.size() >= 2; }));
    EXPECT_TRUE(slaveTwo().Online);
    ASSERT_EQ(bench.logged.size(), 2u);
    EXPECT_NE(bench.logged[1].find("slave 2"), std::string::npos);
    EXPECT_NE(bench.logged[1].find("again"), std::string::npos);
}

TEST(DeadSlave, SwitchedOffForThePortItIsAskedInEveryPass) {
    test::PtyPair pty;
    sim::SlaveSimulator simulator(pty.masterFd(), sim::SimulatorOptions{});
    test::PortBench bench(test::Ini(2, test::Item(1, "RegisterType=4\nAddress=1\nModbusID=1") +
                                           test::Item(2, "RegisterType=4\nAddress=1\nModbusID=2")),
                          {{1, pty.slavePath()}});
    bench.offlineSlaves = false;
    bench.Start();
    const auto stats = [&] { return bench.threads[0]->Statistics(); };
    ASSERT_TRUE(bench.WaitFor([&] { return stats().Passes >= 4; }));
    const PortStatistics s = stats();
    EXPECT_TRUE(s.Slave(2)->Online);
    EXPECT_GE(s.Slave(2)->Counts.Requests, 4u);
    EXPECT_TRUE(bench.logged.empty());
}

}  // namespace
}  // namespace velkaro
