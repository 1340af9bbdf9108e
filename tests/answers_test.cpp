// Port threads against the libmodbus slave when its answers are not the plain good ones: it
// refuses with exceptions, lacks an address, answers late, or answers for another address.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "main/OnDemandQueue.h"
#include "main/engine/ModbusPort.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/PortBench.h"
#include "tests/support/PtyPair.h"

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

}  // namespace
}  // namespace velkaro
