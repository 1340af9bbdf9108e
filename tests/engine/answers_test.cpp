// Port threads against the libmodbus slave when its answers are not the plain good ones: it
// refuses with exceptions, lacks an address, answers late, or answers for another address.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/OnDemandQueue.h"
#include "engine/ModbusPort.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/PortBench.h"
#include "tests/support/PtyPair.h"
#include "tools/slavesim/SlaveSimulator.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using test::Ini;
using test::Item;
using test::PortBench;

TEST(RefusedWrite, AtAnAddressTheSlaveLacksIsGivenUpAfterItsSecondExceptionAnswer) {
    test::PtyPair pty;
    test::LibmodbusSlave slave(pty.masterFd(), 1, {.holdingRegisters = 10});
    slave.SetHoldingRegister(0, 42);
    PortBench bench(Ini(2, Item(1, "RegisterType=4\nAddress=1") +
                               Item(2, "RegisterType=4\nAddress=50\nRequestToRead=N")),
                    {{1, pty.slavePath()}});
    OnDemandQueues queues(bench.db, bench.queueBusy);
    std::vector<RequestResult> results;
    bench.Start();
    for (uint16_t value = 1; value <= 5; ++value) {
        ASSERT_TRUE(queues.QueueRegisterWrite(
            2, value, [&](const RequestResult& r) { results.push_back(r); }));
    }
    ASSERT_TRUE(bench.WaitFor([&] { return results.size() == 5; }));
    for (const RequestResult& r : results) {
        EXPECT_EQ(r.Outcome, RequestOutcome::Refused);
        EXPECT_EQ(r.ExceptionCode, 2);
    }
    EXPECT_EQ(bench.Read(2).Quality, kQualityException | 2);
    EXPECT_FALSE(queues.WritesQueued(1));
    // Two refusals each, no more; and the polling goes on.
    bench.loop.WaitProcessingEvents([] { return false; }, 200ms);
    EXPECT_EQ(bench.Errors(kPlcException), 10);
    EXPECT_EQ(slave.Exceptions(), 10);
    EXPECT_EQ(bench.Read(1).Quality, kQualityGood);
    EXPECT_EQ(bench.Read(1).RealValue, 42);
    const int answered = slave.Answered();
    ASSERT_TRUE(bench.WaitFor([&] { return slave.Answered() > answered + 20; }));
    EXPECT_EQ(slave.Exceptions(), 10);
}

TEST(ExceptionAnswers, EndTheTransactionAtOnceSoTheLineKeepsItsPace) {
    test::PtyPair pty;
    test::LibmodbusSlave slave(pty.masterFd(), 1, {.holdingRegisters = 10});
    // A slow line: a response time of several hundred milliseconds that an exception answer
    // must not wait for.
    const std::string slow = "BaudRate=1200\nStopBits=1\nDataBits=8";
    PortBench bench(Ini(2, Item(1, "RegisterType=4\nAddress=1", slow) +
                               Item(2, "RegisterType=4\nAddress=80", slow)),
                    {{1, pty.slavePath()}});
    bench.Start();
    // 20 exception answers in a row would take 20 response times if they ended by expiry;
    // taken up at once, they take far less than half of that.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(bench.WaitFor([&] { return bench.Errors(kPlcException) >= 20; }));
    const auto took = std::chrono::steady_clock::now() - started;
    const auto responseTime = PortTransaction::ResponseTime(bench.db.PortList[0]->PollPlan[1]);
    EXPECT_LT(took, responseTime * 10);
    EXPECT_EQ(bench.Read(2).Quality, kQualityException | 2);
    EXPECT_EQ(bench.Read(1).Quality, kQualityGood);
    EXPECT_EQ(bench.Errors(kTimeoutError), 0);
}

TEST(ExceptionAnswers, OfASlaveThatSwitchesToThemMarkItsPointsUntilItAnswersAgain) {
    test::PtyPair pty;
    test::LibmodbusSlave slave(pty.masterFd(), 1);
    slave.SetHoldingRegister(0, 7);
    slave.SetCoil(3, true);
    PortBench bench(
        Ini(2, Item(1, "RegisterType=4\nAddress=1") + Item(2, "RegisterType=0\nAddress=4")),
        {{1, pty.slavePath()}});
    bench.Start();
    ASSERT_TRUE(bench.WaitFor([&] {
        return bench.Point(1).Quality == kQualityGood && bench.Point(2).Quality == kQualityGood;
    }));
    slave.AnswerWithException(0x0B);  // gateway target failed
    ASSERT_TRUE(bench.WaitFor(
        [&] { return bench.Point(1).Quality == 0x830B && bench.Point(2).Quality == 0x830B; }));
    EXPECT_EQ(bench.Read(1).Value, 7.0);  // the last value stays, marked as not current
    slave.SetHoldingRegister(0, 8);
    slave.AnswerWithException(0);
    ASSERT_TRUE(bench.WaitFor([&] {
        return bench.Point(1).Quality == kQualityGood && bench.Point(2).Quality == kQualityGood;
    }));
    EXPECT_EQ(bench.Read(1).RealValue, 8);
}

// Two single-register reads of the same shape on a slave that answers later than the response
// time: each late answer arrives after its request has been given up. Kept apart by the guard
// interval, no read takes the other one's answer; the reads miss, and say so.
class LateSlave : public testing::TestWithParam<double> {};

TEST_P(LateSlave, NeverGivesARegisterTheOtherOnesValueAsGood) {
    test::PtyPair pty;
    test::LibmodbusSlave slave(pty.masterFd(), 1);
    slave.SetHoldingRegister(0, 111);
    slave.SetHoldingRegister(299, 222);
    const std::string line = "BaudRate=9600\nStopBits=1\nDataBits=8";
    int good = 0, wrong = 0;  // outlive the bench, which reports until it ends
    PortBench bench(Ini(2, Item(1, "RegisterType=4\nAddress=1", line) +
                               Item(2, "RegisterType=4\nAddress=300", line)),
                    {{1, pty.slavePath()}});
    ASSERT_EQ(bench.db.PortList[0]->PollPlan.size(), 2u);
    const auto responseTime = PortTransaction::ResponseTime(bench.db.PortList[0]->PollPlan[0]);
    slave.DelayAnswers(std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::duration<double>(responseTime) * GetParam()));
    bench.onReport = [&](const test::Report&) {
        for (const auto& [id, own] :
             {std::pair{uint16_t{1}, uint64_t{111}}, std::pair{uint16_t{2}, uint64_t{222}}}) {
            const PointRecord p = bench.Read(id);
            if (p.Quality == kQualityGood) {
                ++(p.RealValue == own ? good : wrong);
            }
        }
    };
    // A slave whose every answer is late misses all its requests and would go offline; here
    // every request is to go out.
    bench.offlineSlaves = false;
    bench.Start();
    ASSERT_TRUE(bench.WaitFor([&] { return slave.Answered() >= 12; }));
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(good, 0);
    EXPECT_GE(bench.Errors(kTimeoutError), 4);
    EXPECT_EQ(bench.Read(1).Quality, kQualityReadMissed);
    EXPECT_EQ(bench.Read(2).Quality, kQualityReadMissed);

    // In time again: each register its own value.
    slave.DelayAnswers(std::chrono::microseconds(0));
    ASSERT_TRUE(bench.WaitFor([&] {
        return bench.Point(1).Quality == kQualityGood && bench.Point(2).Quality == kQualityGood;
    }));
    EXPECT_EQ(bench.Read(1).RealValue, 111);
    EXPECT_EQ(bench.Read(2).RealValue, 222);
    EXPECT_EQ(wrong, 0);
}

// Late by a fifth of the response time past it, and by 1.7 times the response time. The slave
// counts from the moment it has read the request, so a delay closer to twice the response time
// can, on a loaded machine, end after the line's guard: the guard guarantees up to twice the
// response time as the port counts it.
INSTANTIATE_TEST_SUITE_P(Delays, LateSlave, testing::Values(1.2, 1.7));

TEST(ForeignAnswer, IsNotTakenForTheAnswerOfTheSlaveAskedAndTheWaitGoesOn) {
    test::PtyPair pty;
    sim::SlaveSimulator simulator(pty.masterFd(), {});
    simulator.Set(1, kHoldingRegisters, 0, 42);
    simulator.Plan(sim::Fault{.fromAddress = 2});
    simulator.Plan(sim::Fault{.fromAddress = 2});
    PortBench bench(Ini(1, Item(1, "RegisterType=4\nAddress=1")), {{1, pty.slavePath()}});
    bench.offlineSlaves = false;  // its two misses would take slave 1 offline for a second
    bench.Start();
    // The point's qualities as they change (the reports reach the main thread later).
    std::vector<uint16_t> qualities;
    ASSERT_TRUE(bench.WaitFor([&] {
        const uint16_t quality = bench.Point(1).Quality;
        if (qualities.empty() || qualities.back() != quality) {
            qualities.push_back(quality);
        }
        // The time-out's report may reach the main thread after the good answer's value.
        return quality == kQualityGood && bench.Errors(kTimeoutError) >= 1;
    }));
    EXPECT_EQ(bench.Read(1).RealValue, 42);
    // Two answers from slave 2 were two missed answers of slave 1: the second a time-out.
    EXPECT_EQ(qualities,
              (std::vector<uint16_t>{kQualityNotReadYet, kQualityReadMissed, kQualityGood}));
    EXPECT_EQ(bench.Errors(kTimeoutError), 1);
}

// A slow slave beside an absent one, on one line: the slow one's late answers arrive while
// the absent one is asked, and must not pass for its answers.
TEST(AbsentSlave, BesideASlowOneIsMarkedAsMissed) {
    test::PtyPair pty;
    // The slave's line runs at 1200 baud while its points are configured at 9600.
    sim::SlaveSimulator simulator(pty.masterFd(), {.pacing = {.baud = 1200}});
    simulator.Set(1, kHoldingRegisters, 0, 42);
    const std::string line = "BaudRate=9600\nStopBits=1\nDataBits=8";
    PortBench bench(Ini(2, Item(1, "RegisterType=4\nAddress=1", line) +
                               Item(2, "RegisterType=4\nAddress=1\nModbusID=2", line)),
                    {{1, pty.slavePath()}});
    bench.Start();
    // A point's quality changes on the port thread within the transaction, the report of the
    // miss reaches the main thread after it: the wait is for both.
    ASSERT_TRUE(bench.WaitFor([&] {
        return bench.Point(2).Quality == kQualityReadMissed &&
               bench.Point(1).Quality == kQualityReadMissed &&
               bench.Errors(kTimeoutError, 1) >= 1 && bench.Errors(kTimeoutError, 2) >= 1;
    }));
    EXPECT_EQ(bench.Read(2).RealValue, 0);  // never took slave 1's 42
}

// Points at every address of a block of the given length, from address 1.
std::string RegistersFromOne(int count = 100) {
    std::string items;
    for (int a = 1; a <= count; ++a) {
        items += Item(a, "RegisterType=4\nAddress=" + std::to_string(a));
    }
    return Ini(count, items);
}

int CountEntries(const std::vector<std::string>& entries, const std::string& piece) {
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
        return e.find(piece) != std::string::npos;
    }));
}

// The libmodbus slave's map ends one register short of the block: it refuses the block, and
// the port reads the rest of it without that register.
TEST(RefusedBlock, IsReadWithoutTheRegisterTheSlaveLacksAndTheRefusalIsLoggedOnce) {
    test::PtyPair pty;
    test::LibmodbusSlave slave(pty.masterFd(), 1, {.holdingRegisters = 99});
    for (int a = 0; a < 99; ++a) {
        slave.SetHoldingRegister(a, static_cast<uint16_t>(1000 + a));
    }
    PortBench bench(RegistersFromOne(), {{1, pty.slavePath()}});
    ASSERT_EQ(bench.db.PortList[0]->PollPlan.size(), 1u);
    bench.Start();
    const auto others = [&] {
        for (uint16_t id = 1; id <= 99; ++id) {
            if (bench.Point(id).Quality != kQualityGood) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(bench.WaitFor([&] {
        return others() && bench.Point(100).Quality == (kQualityException | 2) &&
               !bench.logged.empty();
    }));
    EXPECT_EQ(bench.Read(37).RealValue, 1036);
    EXPECT_EQ(bench.Read(99).RealValue, 1098);
    // Many passes later: still one entry, and the others read in every pass.
    const int answered = slave.Answered();
    ASSERT_TRUE(bench.WaitFor([&] { return slave.Answered() > answered + 50; }));
    EXPECT_TRUE(bench.WaitFor(others));
    EXPECT_EQ(bench.Read(100).Quality, kQualityException | 2);
    EXPECT_EQ(bench.logged,
              std::vector<std::string>{
                  " - Port: COM1, slave 1 refuses holding register 100 (exception 02): its block "
                  "of holding registers 1 to 100 is read as 1 to 99, and 100 alone every 60 s"});
    EXPECT_GE(bench.Errors(kPlcException), 1);
}

// A register in the middle, on our simulator; the device gains it later (a new firmware) and
// is read again at the next retry, without a restart. The retry's clock is the test's.
TEST(RefusedBlock, ARegisterTheSlaveGainsIsReadAgainAtItsNextRetry) {
    test::PtyPair pty;
    sim::SlaveSimulator simulator(pty.masterFd(), {});
    simulator.Update(1, [](sim::SlaveTables& t) {
        for (uint16_t a = 0; a < 100; ++a) {
            t.holdingRegisters[a] = static_cast<uint16_t>(500 + a);
        }
        t.lacking.insert({kHoldingRegisters, 36});  // Address 37
    });
    PortBench bench(RegistersFromOne(), {{1, pty.slavePath()}});
    std::atomic<int64_t> seconds{0};
    bench.retryClock = [&] {
        return std::chrono::steady_clock::time_point{} + 1h + std::chrono::seconds(seconds.load());
    };
    bench.Start();
    ASSERT_TRUE(bench.WaitFor([&] {
        for (uint16_t id = 1; id <= 100; ++id) {
            if (id != 37 && bench.Point(id).Quality != kQualityGood) {
                return false;
            }
        }
        return bench.Point(37).Quality == (kQualityException | 2) && !bench.logged.empty();
    }));
    EXPECT_EQ(CountEntries(bench.logged, "refuses holding register 37 (exception 02)"), 1);
    const uint64_t requests = simulator.Stats().requests;
    ASSERT_TRUE(simulator.WaitForRequests(requests + 20, 20s));
    EXPECT_EQ(bench.Read(37).Quality, kQualityException | 2);  // not tried before its retry

    simulator.Update(1, [](sim::SlaveTables& t) { t.lacking.clear(); });
    seconds = 60;
    ASSERT_TRUE(bench.WaitFor([&] { return bench.Point(37).Quality == kQualityGood; }));
    EXPECT_EQ(bench.Read(37).RealValue, 536);
    ASSERT_TRUE(bench.WaitFor(
        [&] { return CountEntries(bench.logged, "answers for holding register 37 again") == 1; }));
    EXPECT_EQ(CountEntries(bench.logged, "refuses"), 1);
}

}  // namespace
}  // namespace velkaro
