// A port's reports reach the main thread in the order they were made, without the port thread
// waiting for them, and a port far ahead of the main thread waits for room.
#include "engine/PortReports.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace velkaro {
namespace {

using namespace std::chrono_literals;

struct Made {
    bool flag;
    int32_t code;
    uint8_t slave = 0;
};

class PortReportsTest : public testing::Test {
  protected:
    std::shared_ptr<PortReports> Make(const std::atomic<bool>* lastClean = nullptr) {
        return std::make_shared<PortReports>(
            loop_,
            [this](bool flag, int32_t code, const std::string& device, uint8_t slave) {
                EXPECT_EQ(device, "COM4");
                made_.push_back({flag, code, slave});
            },
            "COM4",
            [this] {
                made_.push_back({false, -1});
            },
            stop_, lastClean);
    }

    TaskLoop loop_;
    StopFlag stop_;
    std::vector<Made> made_;  // tellings as code -1
};

TEST_F(PortReportsTest, AreMadeOnTheMainThreadInOrderWithoutTheCallerWaiting) {
    auto reports = Make();
    reports->QueueReport(true, 1, 7);
    reports->QueueReport(false, 0);
    reports->QueueTellEnded();
    reports->QueueReport(true, 2);
    EXPECT_TRUE(made_.empty());  // nothing ran yet: the main thread has not looked
    loop_.RunPending();
    ASSERT_EQ(made_.size(), 4u);
    EXPECT_EQ(made_[0].code, 1);
    EXPECT_EQ(made_[0].slave, 7);  // the slave of the request, for the log's repeats
    EXPECT_FALSE(made_[1].flag);
    EXPECT_EQ(made_[2].code, -1);
    EXPECT_EQ(made_[3].code, 2);
    EXPECT_EQ(made_[3].slave, 0);
}

TEST_F(PortReportsTest, ReportsWithoutAFailureInARowCountOnce) {
    auto reports = Make();
    for (int i = 0; i < 5; ++i) {
        reports->QueueReport(false, 0);
    }
    reports->QueueReport(true, 4);
    reports->QueueReport(false, 0);
    reports->QueueReport(false, 0);
    loop_.RunPending();
    ASSERT_EQ(made_.size(), 3u);
    EXPECT_FALSE(made_[0].flag);
    EXPECT_EQ(made_[1].code, 4);
    EXPECT_FALSE(made_[2].flag);
}

TEST_F(PortReportsTest, AReportThatWouldChangeNothingShownIsNotSent) {
    std::atomic<bool> lastClean{true};
    auto reports = Make(&lastClean);
    reports->QueueReport(false, 0);
    EXPECT_EQ(loop_.RunPending(), 0);  // not even a wake-up
    lastClean = false;                 // another port's failure is shown
    reports->QueueReport(false, 0);
    reports->QueueReport(true, 8);
    loop_.RunPending();
    ASSERT_EQ(made_.size(), 2u);
    EXPECT_EQ(made_[1].code, 8);
}

TEST_F(PortReportsTest, APortFarAheadWaitsForRoomAndLosesNothing) {
    auto reports = Make();
    const int total = static_cast<int>(PortReports::kLimit) * 3;
    std::atomic<int> queued{0};
    std::thread port([&] {
        for (int i = 1; i <= total; ++i) {
            reports->QueueReport(true, i);
            queued = i;
        }
    });
    // The port thread fills the queue and then waits until the main thread takes some.
    while (queued < static_cast<int>(PortReports::kLimit)) {
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(queued.load(), static_cast<int>(PortReports::kLimit));
    while (made_.size() < static_cast<std::size_t>(total)) {
        loop_.WaitProcessingEvents([] { return false; }, 5ms);
    }
    port.join();
    for (int i = 0; i < total; ++i) {
        ASSERT_EQ(made_[static_cast<std::size_t>(i)].code, i + 1);
    }
}

TEST_F(PortReportsTest, CloseMakesWhatIsLeftAndLaterDrainsDoNothing) {
    auto reports = Make();
    reports->QueueReport(true, 3);
    reports->Close();
    ASSERT_EQ(made_.size(), 1u);
    reports->QueueReport(true, 5);  // after the end: dropped
    loop_.RunPending();             // the drain handed over before Close finds nothing
    EXPECT_EQ(made_.size(), 1u);
}

TEST_F(PortReportsTest, AStoppingPortIsNotHeldUpByAFullQueue) {
    auto reports = Make();
    stop_.Set();
    for (std::size_t i = 0; i < PortReports::kLimit + 10; ++i) {
        reports->QueueReport(true, 1);  // returns although nobody takes them
    }
    loop_.RunPending();
    EXPECT_EQ(made_.size(), PortReports::kLimit + 10);
}

}  // namespace
}  // namespace velkaro
