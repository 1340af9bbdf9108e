// The statistics of a port and its slaves: the counting itself, and a port thread's counts
// against what the slave simulator saw.
#include "engine/PortStatistics.h"

#include <gtest/gtest.h>

#include "tests/support/PortBench.h"
#include "tests/support/PtyPair.h"
#include "tools/slavesim/SlaveSimulator.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using test::Ini;
using test::Item;
using test::PortBench;

// Makes the record of one finished request. Without a response time the optional stays empty: the
// request is then counted by its outcome, but adds nothing to the response times.
RequestRecord Request(uint8_t slave, AnswerOutcome outcome,
                      std::optional<std::chrono::microseconds> response = std::nullopt) {
    RequestRecord r;
    r.ModbusID = slave;
    r.Outcome = outcome;
    r.Response = response;
    // A time that a double holds exactly, so that the tests can compare it with EXPECT_EQ.
    r.Now = 46000.5;
    return r;
}

TEST(StatisticsRecorder, CountsEachOutcomeForThePortAndItsSlave) {
    // Slave 7 is named twice and the IDs are out of order: the snapshot must hold one entry per
    // slave, sorted by ModbusID, so two entries, 2 and then 7.
    StatisticsRecorder recorder(3, {7, 2, 7});
    recorder.Record(Request(2, AnswerOutcome::Good, 300us));
    recorder.Record(Request(2, AnswerOutcome::Good, 100us));
    recorder.Record(Request(2, AnswerOutcome::CrcError, 200us));
    RequestRecord exception = Request(7, AnswerOutcome::Exception, 800us);
    exception.ExceptionCode = 0x0B;
    exception.DroppedFrames = 2;
    recorder.Record(exception);
    recorder.Record(Request(7, AnswerOutcome::Missed));
    recorder.Record(Request(7, AnswerOutcome::LineError));
    recorder.RecordPass(5000us);
    recorder.RecordPass(7000us);
    EXPECT_EQ(recorder.Snapshot().Counts.Requests, 0u) << "nothing is seen before Publish";
    recorder.Publish();

    const PortStatistics s = recorder.Snapshot();
    EXPECT_EQ(s.PortNumber, 3);
    ASSERT_EQ(s.Slaves.size(), 2u);
    EXPECT_EQ(s.Slaves[0].ModbusID, 2);
    EXPECT_EQ(s.Slaves[1].ModbusID, 7);
    EXPECT_EQ(s.Counts.Requests, 6u);
    EXPECT_EQ(s.Counts.GoodAnswers, 2u);
    EXPECT_EQ(s.Counts.CrcErrors, 1u);
    EXPECT_EQ(s.Counts.Exceptions, 1u);
    EXPECT_EQ(s.Counts.ExceptionsByCode[0x0B], 1u);
    EXPECT_EQ(s.Counts.MissedAnswers, 1u);
    EXPECT_EQ(s.Counts.LineErrors, 1u);
    EXPECT_EQ(s.Counts.DroppedFrames, 2u);
    // Four of the six requests carried a response time: two good answers, the CRC error and the
    // exception. The missed answer and the line error came without one.
    EXPECT_EQ(s.Counts.Responses, 4u);
    // The two requests recorded after the 800 us exception had no time, so they leave the last
    // response as it was.
    EXPECT_EQ(s.Counts.ResponseLast, 800us);
    EXPECT_EQ(s.Counts.ResponseMin, 100us);
    EXPECT_EQ(s.Counts.ResponseMax, 800us);
    // (300 + 100 + 200 + 800) / 4 = 350; dividing by all six requests would give 233.
    EXPECT_EQ(s.Counts.ResponseMean(), 350us);
    EXPECT_EQ(s.Passes, 2u);
    EXPECT_EQ(s.PassLast, 7000us);
    EXPECT_EQ(s.PassMean(), 6000us);

    const SlaveStatistics& two = *s.Slave(2);
    EXPECT_EQ(two.Counts.Requests, 3u);
    // (300 + 100 + 200) / 3 = 200: the answer with the bad CRC is timed like the good ones.
    EXPECT_EQ(two.Counts.ResponseMean(), 200us);
    EXPECT_EQ(two.LastGoodAnswer, 46000.5);
    const SlaveStatistics& seven = *s.Slave(7);
    EXPECT_EQ(seven.Counts.Requests, 3u);
    EXPECT_EQ(seven.Counts.ExceptionsByCode[0x0B], 1u);
    // An exception is an answer but not a good one, so the time of slave 7 stays at its initial 0.
    EXPECT_EQ(seven.LastGoodAnswer, 0);
}

TEST(StatisticsRecorder, ASlaveOfNoPolledPointIsAddedInOrderAndKeepsTheOthersCounts) {
    StatisticsRecorder recorder(1, {5});
    recorder.Record(Request(5, AnswerOutcome::Good));
    // Published before slave 1 turns up, so the count of slave 5 has to survive both the insertion
    // in front of it and the second Publish.
    recorder.Publish();
    recorder.Record(Request(1, AnswerOutcome::Missed));  // an on-demand request elsewhere
    recorder.SetSlaveOnline(1, false, 46001.25);
    recorder.Publish();
    const PortStatistics s = recorder.Snapshot();
    ASSERT_EQ(s.Slaves.size(), 2u);
    EXPECT_EQ(s.Slaves[0].ModbusID, 1);
    EXPECT_FALSE(s.Slaves[0].Online);
    EXPECT_EQ(s.Slaves[0].OfflineSince, 46001.25);
    EXPECT_EQ(s.Slave(5)->Counts.GoodAnswers, 1u);
    EXPECT_TRUE(s.Slave(5)->Online);
    // An ID that the port has not met gives a null pointer, so a caller must check before using
    // it.
    EXPECT_EQ(s.Slave(9), nullptr);
}

TEST(PortStatistics, APortThreadCountsWhatTheSlaveDidAndTheAbsentSlaveMisses) {
    test::PtyPair pty;
    sim::SlaveSimulator simulator(pty.masterFd(), {});  // slave 1 only; slave 2 is absent
    // The planned faults are used up in order, one per request: exception 2 first, then a bad CRC,
    // then the trailing bytes. Later requests are answered normally.
    simulator.Plan(sim::Fault{.exception = uint8_t{0x02}});
    simulator.Plan(sim::Fault{.wrongCrc = true});
    // Bytes after a complete answer belong to no request and are dropped.
    simulator.Plan(sim::Fault{.extraBytes = 3});
    PortBench bench(Ini(2, Item(1, "RegisterType=4\nAddress=1\nModbusID=1") +
                               Item(2, "RegisterType=4\nAddress=1\nModbusID=2")),
                    {{1, pty.slavePath()}});
    bench.Start();
    const auto stats = [&] { return bench.threads.at(0)->Statistics(); };
    // The size is checked first because the lambda then indexes both entries. Three good answers
    // mean that the faults planned for slave 1 are behind it.
    ASSERT_TRUE(bench.WaitFor([&] {
        const PortStatistics s = stats();
        return s.Slaves.size() == 2 && s.Slaves[0].Counts.GoodAnswers >= 3 &&
               s.Slaves[1].Counts.MissedAnswers >= 2;
    }));
    // Polling has to end before the comparison: with requests still going out, the simulator's
    // count and the port's could differ by the one on its way.
    bench.stop.Set();
    ASSERT_TRUE(bench.loop.WaitProcessingEvents([&] { return bench.threads[0]->PollingEnded(); },
                                                test::kPatience));
    const PortStatistics s = stats();
    const SlaveStatistics& one = *s.Slave(1);
    const SlaveStatistics& two = *s.Slave(2);
    EXPECT_EQ(one.Counts.Requests, simulator.Stats().requests);
    EXPECT_EQ(one.Counts.ExceptionsByCode[2], 1u);
    EXPECT_EQ(one.Counts.Exceptions, 1u);
    EXPECT_EQ(one.Counts.CrcErrors, 1u);
    // A request ends in exactly one outcome, so the outcomes add up to the requests.
    EXPECT_EQ(one.Counts.Requests, one.Counts.GoodAnswers + one.Counts.Exceptions +
                                       one.Counts.CrcErrors + one.Counts.MissedAnswers +
                                       one.Counts.LineErrors);
    EXPECT_GT(one.LastGoodAnswer, 0);
    // The exception and the damaged answer were heard too and have a response time; a missed
    // answer has none.
    EXPECT_EQ(one.Counts.Responses, one.Counts.Requests - one.Counts.MissedAnswers);
    EXPECT_LE(one.Counts.ResponseMin, one.Counts.ResponseMean());
    EXPECT_LE(one.Counts.ResponseMean(), one.Counts.ResponseMax);
    EXPECT_GT(one.Counts.ResponseMax, 0us);
    EXPECT_EQ(two.Counts.GoodAnswers, 0u);
    EXPECT_EQ(two.Counts.Requests, two.Counts.MissedAnswers);
    EXPECT_EQ(two.Counts.Responses, 0u);
    EXPECT_EQ(s.Counts.Requests, one.Counts.Requests + two.Counts.Requests);
    EXPECT_GE(s.Counts.DroppedFrames, 1u);
    EXPECT_GE(s.Passes, 1u);
    EXPECT_GT(s.PassMean(), 0us);
}

}  // namespace
}  // namespace velkaro
