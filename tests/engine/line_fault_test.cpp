// Lines that misbehave: a device that goes away and comes back, one that is not there at the
// start, a line that takes no bytes, and a flood of noise; and a port that has nothing to poll.
// The port thread keeps its footing, uses no processor while it waits, and stops when told.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "core/OnDemandQueue.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/LineHolder.h"
#include "tests/support/PortBench.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void PointLinkAt(const std::filesystem::path& link, const std::string& target) {
    std::filesystem::remove(link);
    std::filesystem::create_symlink(target, link);
}

TEST(ALostDevice, IsReportedOnceAndPolledAgainWhenItComesBackWhileOtherPortsGoOn) {
    test::TempDir dir;
    const auto link = dir / "COM1";
    auto first = std::make_unique<test::PtyPair>();
    auto firstSlave = std::make_unique<test::LibmodbusSlave>(first->masterFd(), 1);
    firstSlave->SetHoldingRegister(0, 11);
    PointLinkAt(link, first->slavePath());
    test::PtyPair other;
    test::LibmodbusSlave otherSlave(other.masterFd(), 1);

    std::string second = test::Item(2, "RegisterType=4\nAddress=1");
    second.replace(second.find("COMPort=1"), 9, "COMPort=2");
    test::PortBench bench(test::Ini(2, test::Item(1, "RegisterType=4\nAddress=1") + second),
                          {{1, link.string()}, {2, other.slavePath()}});
    bench.Start();
    ASSERT_TRUE(bench.WaitFor([&] { return bench.Point(1).RealValue == 11; }));

    firstSlave.reset();
    first.reset();  // the adapter is pulled out, and its by-id link goes with it
    // Pseudo-terminal numbers are the machine's: left in place, the link could lead the
    // port's next try to a pseudo-terminal that another program has just been given.
    std::filesystem::remove(link);
    ASSERT_TRUE(bench.WaitFor([&] { return bench.Errors(kIoError) == 1; }));

    // While it is gone the port waits without using the processor, and the other port polls.
    const int otherAnswered = otherSlave.Answered();
    const double cpuBefore = ProcessCpuSeconds();
    bench.loop.WaitProcessingEvents([] { return false; }, 2500ms);
    EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.5);
    EXPECT_GT(otherSlave.Answered(), otherAnswered);

    test::PtyPair back;
    test::LibmodbusSlave backSlave(back.masterFd(), 1);
    backSlave.SetHoldingRegister(0, 22);
    PointLinkAt(link, back.slavePath());
    ASSERT_TRUE(bench.WaitFor([&] { return bench.Point(1).RealValue == 22; }));
    EXPECT_EQ(bench.Errors(kIoError), 1);
    EXPECT_EQ(bench.Errors(kOpenError), 0);
}

// The qualities of points as they were when a report of a failure came to the main thread.
class QualitiesAtReport {
  public:
    QualitiesAtReport(test::PortBench& bench, std::vector<uint16_t> ids) : bench_(bench) {
        bench_.onReport = [this, ids = std::move(ids)](const test::Report& r) {
            if (!r.flag || byCode_.contains(r.code)) {
                return;
            }
            std::vector<uint16_t>& seen = byCode_[r.code];
            for (const uint16_t id : ids) {
                seen.push_back(bench_.Read(id).Quality);
            }
        };
    }
    ~QualitiesAtReport() { bench_.onReport = nullptr; }  // the bench reports until it ends

    // At the first report of the code.
    std::vector<uint16_t> At(int32_t code) { return byCode_[code]; }

  private:
    test::PortBench& bench_;
    std::map<int32_t, std::vector<uint16_t>> byCode_;
};

TEST(ALostDevice, ShowsItsPointsLostAtOnceAndEachGoodAgainOnlyWhenReadAgain) {
    test::TempDir dir;
    const auto link = dir / "COM1";
    auto first = std::make_unique<test::PtyPair>();
    auto firstSlave = std::make_unique<test::LibmodbusSlave>(first->masterFd(), 1);
    firstSlave->SetHoldingRegister(0, 11);
    firstSlave->SetHoldingRegister(9, 12);
    firstSlave->SetCoil(2, true);
    PointLinkAt(link, first->slavePath());
    test::PtyPair other;
    test::LibmodbusSlave otherSlave(other.masterFd(), 1);
    otherSlave.SetHoldingRegister(0, 44);

    std::string onOtherPort = test::Item(4, "RegisterType=4\nAddress=1");
    onOtherPort.replace(onOtherPort.find("COMPort=1"), 9, "COMPort=2");
    test::PortBench bench(
        test::Ini(4, test::Item(1, "RegisterType=4\nAddress=1") +
                         test::Item(2, "RegisterType=4\nAddress=10\nRequestToRead=N") +
                         test::Item(3, "RegisterType=0\nAddress=3") + onOtherPort),
        {{1, link.string()}, {2, other.slavePath()}});
    OnDemandQueues queues(bench.db, bench.queueBusy);
    QualitiesAtReport atReport(bench, {1, 2, 3, 4});
    bench.Start();
    queues.QueueRead(2);
    ASSERT_TRUE(bench.WaitFor([&] {
        return bench.Point(1).Quality == kQualityGood && bench.Point(2).Quality == kQualityGood &&
               bench.Point(3).Quality == kQualityGood && bench.Point(4).Quality == kQualityGood;
    }));

    firstSlave.reset();
    first.reset();  // the adapter is pulled out
    std::filesystem::remove(link);
    ASSERT_TRUE(bench.WaitFor([&] { return bench.Errors(kIoError) == 1; }));
    // Whoever learns of the loss finds the port's points lost, the other port's as they were.
    EXPECT_EQ(atReport.At(kIoError), (std::vector<uint16_t>{kQualityLineLost, kQualityLineLost,
                                                            kQualityLineLost, kQualityGood}));
    // They keep their last values, and stay lost while the port tries again.
    ASSERT_TRUE(bench.WaitFor([&] { return !bench.logged.empty(); }));
    EXPECT_THAT(bench.logged.front(), testing::HasSubstr("cannot open the device"));
    for (const uint16_t id : {1, 2, 3}) {
        EXPECT_EQ(bench.Read(id).Quality, kQualityLineLost) << id;
    }
    EXPECT_EQ(bench.Read(1).RealValue, 11);

    test::PtyPair back;
    test::LibmodbusSlave backSlave(back.masterFd(), 1);
    backSlave.SetHoldingRegister(0, 22);
    backSlave.SetHoldingRegister(9, 23);
    PointLinkAt(link, back.slavePath());
    // Good again with what the slave holds now; the point read on demand only once it is read.
    ASSERT_TRUE(bench.WaitFor([&] {
        return bench.Point(1).Quality == kQualityGood && bench.Point(3).Quality == kQualityGood;
    }));
    EXPECT_EQ(bench.Read(1).RealValue, 22);
    EXPECT_EQ(bench.Read(3).Value, 0.0);
    EXPECT_EQ(bench.Read(2).Quality, kQualityLineLost);
    EXPECT_EQ(bench.Read(2).RealValue, 12);
    queues.QueueRead(2);
    ASSERT_TRUE(bench.WaitFor([&] { return bench.Point(2).Quality == kQualityGood; }));
    EXPECT_EQ(bench.Read(2).RealValue, 23);
    EXPECT_EQ(bench.Errors(kIoError), 1);
    EXPECT_EQ(bench.logged.size(), 1u);  // the retries said why once
}

TEST(ADeviceHeldByAnotherServer, IsNamedInTheLogAndPolledOnceThatServerIsKilled) {
    test::PtyPair pty;
    const std::string path = pty.slavePath();
    auto other = std::make_unique<test::LineHolder>(path, test::LineHolder::How{true, true, {}});
    const pid_t otherPid = other->pid();
    pty.closeSlave();  // the other server alone has the line, as in the field
    test::LibmodbusSlave slave(pty.masterFd(), 1);
    slave.SetHoldingRegister(0, 41);
    test::PortBench bench(test::Ini(1, test::Item(1, "RegisterType=4\nAddress=1")), {{1, path}});
    QualitiesAtReport atReport(bench, {1});
    bench.Start();
    ASSERT_TRUE(bench.WaitFor([&] { return bench.Errors(kOpenError) == 2; }));
    EXPECT_EQ(atReport.At(kOpenError), std::vector<uint16_t>{kQualityLineLost});
    ASSERT_TRUE(bench.WaitFor([&] { return !bench.logged.empty(); }));
    EXPECT_THAT(bench.logged.front(),
                testing::HasSubstr("COM1 (" + path + "): the device is in use by PID " +
                                   std::to_string(otherPid) + " (holder)"));

    // Killed with -9, it leaves its mark of exclusive use on the terminal, which the slave's
    // side keeps open.
    other->Kill();
    ASSERT_TRUE(bench.WaitFor([&] { return bench.Point(1).Quality == kQualityGood; }));
    EXPECT_EQ(bench.Read(1).RealValue, 41);
    EXPECT_EQ(bench.Errors(kOpenError), 2);
    EXPECT_EQ(bench.logged.size(), 1u);
}

TEST(ADeviceMissingAtTheStart, IsReportedTwiceAndPolledSoonAfterItArrives) {
    test::TempDir dir;
    const auto link = dir / "COM1";  // the adapter is not plugged in yet
    test::PortBench bench(test::Ini(1, test::Item(1, "RegisterType=4\nAddress=1")),
                          {{1, link.string()}});
    QualitiesAtReport atReport(bench, {1});
    bench.Start();
    ASSERT_TRUE(bench.WaitFor([&] { return bench.Errors(kOpenError) == 2; }));
    EXPECT_EQ(atReport.At(kOpenError), std::vector<uint16_t>{kQualityLineLost});
    // The retries, one every two seconds, are silent, and use no processor.
    const double cpuBefore = ProcessCpuSeconds();
    bench.loop.WaitProcessingEvents([] { return false; }, 2500ms);
    EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.5);
    EXPECT_EQ(bench.reports.size(), 2u);
    EXPECT_FALSE(bench.threads[0]->PollingEnded());

    test::PtyPair pty;
    test::LibmodbusSlave slave(pty.masterFd(), 1);
    slave.SetHoldingRegister(0, 31);
    PointLinkAt(link, pty.slavePath());
    const auto plugged = std::chrono::steady_clock::now();
    ASSERT_TRUE(bench.WaitFor([&] { return bench.Point(1).Quality == kQualityGood; }));
    const auto took = std::chrono::steady_clock::now() - plugged;
    EXPECT_LT(took, TModbusPort::kReopenInterval + 1500ms);  // one retry, with room for load
    EXPECT_EQ(bench.Read(1).RealValue, 31);
    EXPECT_EQ(bench.Errors(kOpenError), 2);
    ASSERT_EQ(bench.logged.size(), 1u);  // why, once
    EXPECT_THAT(bench.logged[0],
                testing::HasSubstr("COM1 (" + link.string() + "): cannot open the device"));
}

TEST(ADeviceMissingAtTheStart, KeepsNoStopWaiting) {
    test::PortBench bench(test::Ini(1, test::Item(1, "RegisterType=4\nAddress=1")),
                          {{1, "/dev/velkaro-no-such-device"}});
    bench.Start();
    ASSERT_TRUE(bench.WaitFor([&] { return bench.Errors(kOpenError) == 2; }));
    bench.stop.Set();
    EXPECT_TRUE(bench.loop.WaitProcessingEvents([&] { return bench.threads[0]->PollingEnded(); },
                                                test::kPatience));
    EXPECT_EQ(bench.reports.size(), 2u);
}

TEST(APortWithOnDemandPointsOnly, ServesItsQueueAndWaitsWithoutTheProcessor) {
    test::PtyPair pty;
    test::LibmodbusSlave slave(pty.masterFd(), 1);
    slave.SetHoldingRegister(99, 4321);
    test::PortBench bench(
        test::Ini(2, test::Item(1, "RegisterType=4\nAddress=100\nRequestToRead=N") +
                         test::Item(2, "RegisterType=0\nAddress=5\nRequestToRead=N")),
        {{1, pty.slavePath()}});
    ASSERT_TRUE(bench.db.PortList.at(0)->PollPlan.empty());
    OnDemandQueues queues(bench.db, bench.queueBusy, {}, [&] { bench.stop.Wake(); });
    std::vector<RequestResult> results;
    const auto record = [&](const RequestResult& r) { results.push_back(r); };
    bench.Start();
    const double cpuBefore = ProcessCpuSeconds();
    bench.loop.WaitProcessingEvents([] { return false; }, 1000ms);
    EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.3);  // a port that spun would take a second
    EXPECT_EQ(slave.Answered(), 0);

    ASSERT_TRUE(queues.QueueRead(1, record));
    ASSERT_TRUE(queues.QueueCoilWrite(2, 1, record));
    ASSERT_TRUE(bench.WaitFor([&] { return results.size() == 2; }));
    EXPECT_EQ(results[0].Outcome, RequestOutcome::Confirmed);
    EXPECT_EQ(results[1].Outcome, RequestOutcome::Confirmed);
    EXPECT_EQ(bench.Read(1).RealValue, 4321);
    EXPECT_TRUE(slave.Coil(4));
    EXPECT_EQ(slave.Answered(), 2);

    // Asleep again, it still wakes for the next request, and stops when told.
    bench.loop.WaitProcessingEvents([] { return false; }, 100ms);
    slave.SetHoldingRegister(99, 1234);
    ASSERT_TRUE(queues.QueueRead(1, record));
    ASSERT_TRUE(bench.WaitFor([&] { return results.size() == 3; }));
    EXPECT_EQ(bench.Read(1).RealValue, 1234);
    bench.stop.Set();
    EXPECT_TRUE(bench.loop.WaitProcessingEvents([&] { return bench.threads[0]->PollingEnded(); },
                                                test::kPatience));
}

TEST(ALineThatTakesNoBytes, CountsAsMissedAnswersAndStillStops) {
    test::PtyPair pty;
    // Fill the line toward the far end, which nobody reads, until it takes nothing more.
    fcntl(pty.slaveFd(), F_SETFL, fcntl(pty.slaveFd(), F_GETFL) | O_NONBLOCK);
    const std::vector<uint8_t> block(4096, 0x55);
    while (write(pty.slaveFd(), block.data(), block.size()) > 0) {
    }
    test::PortBench bench(test::Ini(1, test::Item(1, "RegisterType=4\nAddress=1")),
                          {{1, pty.slavePath()}});
    bench.Start();
    ASSERT_TRUE(bench.WaitFor([&] { return bench.Errors(kTimeoutError) >= 1; }));
    bench.stop.Set();
    EXPECT_TRUE(bench.loop.WaitProcessingEvents([&] { return bench.threads[0]->PollingEnded(); },
                                                test::kPatience));
}

TEST(AStoppingPort, EndsSoonEvenInTheMiddleOfALongTransaction) {
    test::PtyPair pty;  // nobody answers
    // A BaudRate of 1 runs the line at 110 baud but is estimated at 1 baud: the response time
    // is some ten minutes.
    test::PortBench bench(test::Ini(1, test::Item(1, "RegisterType=4\nAddress=1",
                                                  "BaudRate=1\nDataBits=8\nStopBits=1")),
                          {{1, pty.slavePath()}});
    ASSERT_GT(bench.db.PortList.at(0)->PollPlan.at(0).TimeEstimate, 100000);
    bench.Start();
    ASSERT_EQ(pty.readMaster(8, test::kPatience).size(), 8u);  // the request is out
    bench.stop.Set();
    EXPECT_TRUE(bench.loop.WaitProcessingEvents([&] { return bench.threads[0]->PollingEnded(); },
                                                test::kPatience));
}

TEST(AFloodOfNoise, NeitherStopsThePollingNorKeepsItFromStopping) {
    test::PtyPair pty;
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        std::mt19937 random(7);
        std::vector<uint8_t> noise(512);
        fcntl(pty.masterFd(), F_SETFL, fcntl(pty.masterFd(), F_GETFL) | O_NONBLOCK);
        const auto end = std::chrono::steady_clock::now() + 1500ms;
        while (flooding && std::chrono::steady_clock::now() < end) {
            for (auto& b : noise) {
                b = static_cast<uint8_t>(random());
            }
            if (write(pty.masterFd(), noise.data(), noise.size()) <= 0) {
                std::this_thread::sleep_for(100us);
            }
        }
    });
    test::PortBench bench(test::Ini(1, test::Item(1, "RegisterType=4\nAddress=1")),
                          {{1, pty.slavePath()}});
    bench.Start();
    EXPECT_TRUE(bench.WaitFor([&] { return bench.reports.size() >= 20; }));
    flooding = false;
    flood.join();
    bench.stop.Set();
    EXPECT_TRUE(bench.loop.WaitProcessingEvents([&] { return bench.threads[0]->PollingEnded(); },
                                                test::kPatience));
}

}  // namespace
}  // namespace velkaro
