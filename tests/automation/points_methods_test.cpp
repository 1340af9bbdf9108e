// The IPoints functions without a bus: whole plants in one call, and the changes that the
// port threads leave for clients, taken while a thread keeps changing points.
#include "automation/PointsMethods.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "base/BusText.h"
#include "tests/support/BusPlant.h"
#include "tests/support/LinkServerBench.h"

namespace velkaro {
namespace {

using test::BenchSession;

// Gives a test its own running plant whose change list is already drained, so what it takes later
// stems from its own SetRaw calls.
class APlant : public testing::Test {
  protected:
    APlant() {
        test::StartBusPlant(session);
        TakeChangedPoints(session);  // the start's batch: every point once
    }
    // The value is twice the raw number, so a test can tell the two fields apart: SetRaw(8, 2)
    // gives RealValue 2 and Value 4.0.
    void SetRaw(uint16_t ID, uint16_t raw) { session.Update(ID, raw, raw * 2.0); }
    BenchSession session;
};

TEST(PointsMethods, AnswerAsForAnEmptySessionWhileNoneRuns) {
    BenchSession none;
    EXPECT_TRUE(ReadPoints(none, {}).empty());
    EXPECT_TRUE(ListPoints(none).empty());
    EXPECT_TRUE(TakeChangedPoints(none).empty());
    // An ID that is asked for gets a row even without a session, marked as unknown; the assertion
    // on the size guards the index after it.
    const std::vector<PointValueRow> unknown = ReadPoints(none, {1});
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].Quality, kQualityUnknownID);
}

TEST(PointsMethods, ANewSessionHandsOutEveryPointOnceByAscendingID) {
    BenchSession session;
    test::StartBusPlant(session);
    std::vector<uint16_t> IDs;
    for (const PointValueRow& row : TakeChangedPoints(session)) {
        IDs.push_back(row.ID);
    }
    // The plant has no point 5. Comparing whole vectors checks both the order and that no ID comes
    // twice.
    EXPECT_EQ(IDs, (std::vector<uint16_t>{1, 2, 3, 4, 6, 7, 8}));
    EXPECT_TRUE(TakeChangedPoints(session).empty());
}

TEST_F(APlant, ReadsOneRowPerIDAskedWithTheValueFields) {
    // Asks out of order, with the missing ID 5 in the middle: rows follow the request, and an
    // unknown ID keeps its place instead of being dropped.
    const std::vector<PointValueRow> rows = ReadPoints(session, {3, 5, 1});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].ID, 3);
    EXPECT_EQ(rows[0].Quality, kQualityReadMissed);
    EXPECT_EQ(rows[0].TimeStamp, test::kLevelTimeStamp);
    EXPECT_EQ(rows[1].Quality, kQualityUnknownID);
    EXPECT_EQ(rows[1].TimeStamp, BenchSession::kNow);
    EXPECT_EQ(rows[2].Value, 49.0);
    EXPECT_EQ(rows[2].RealValue, 25);
}

TEST(PointsMethods, ListPortsGivesEachPortsLineByNumberInUtf8) {
    BenchSession session;
    // The byte C1 cannot occur in valid UTF-8, so this path cannot go out unchanged as text.
    session.Devices = {{3, "tcp://plc:502"}, {1, "/dev/serial/by-id/usb-\xC1\x80"}};
    EXPECT_TRUE(ListPorts(session).empty());  // no session: no ports
    test::StartBusPlant(session);
    session.Devices = {{3, "tcp://plc:502"}, {1, "/dev/serial/by-id/usb-\xC1\x80"}};
    const std::vector<PortDeviceRow> rows = ListPorts(session);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].PortNumber, 1);
    EXPECT_EQ(rows[0].Device, ValidUtf8("/dev/serial/by-id/usb-\xC1\x80"));
    // Without this check, a ValidUtf8 that changed nothing would pass as well.
    EXPECT_NE(rows[0].Device, "/dev/serial/by-id/usb-\xC1\x80");  // a path is bytes
    EXPECT_EQ(rows[1].PortNumber, 3);
    EXPECT_EQ(rows[1].Device, "tcp://plc:502");
}

TEST_F(APlant, ListsTheConfigurationAsRead) {
    const std::vector<PointConfigRow> rows = ListPoints(session);
    ASSERT_EQ(rows.size(), 7u);
    const PointConfigRow& pump = rows[0];
    EXPECT_EQ(pump.TagName, "Pump");
    EXPECT_EQ(pump.COMPort, 3);
    EXPECT_EQ(pump.RegisterType, kHoldingRegisters);
    EXPECT_EQ(pump.Address, 100);
    EXPECT_EQ(pump.Mult, 2.0);
    EXPECT_EQ(pump.BaudRate, 19200);
    EXPECT_EQ(rows[5].TagName, "T\xEF\xBF\xBD\xEF\xBF\xBD");  // bytes that are not UTF-8
}

TEST_F(APlant, TakesEachChangedPointOnceWithItsLatestValues) {
    SetRaw(8, 1);
    SetRaw(2, 1);
    SetRaw(8, 2);
    const std::vector<PointValueRow> rows = TakeChangedPoints(session);
    // Rows come in the order of first change: 8 was set to 1, then 2 to 1, then 8 to 2, and 8
    // still leads, with a single row holding 2.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].ID, 8);
    EXPECT_EQ(rows[0].RealValue, 2);
    EXPECT_EQ(rows[0].Value, 4.0);
    EXPECT_EQ(rows[1].ID, 2);
    EXPECT_TRUE(TakeChangedPoints(session).empty());
}

// The last value of every point reaches the taker, whatever the interleaving with a thread
// that changes them; and no point's values go back from one batch to the next.
TEST_F(APlant, LosesNoChangeMadeWhileTheChangesAreTaken) {
    // Must fit uint16_t: a count that wrapped in the cast would go backwards and fail the check in
    // take.
    constexpr int kCounts = 5000;
    const std::vector<uint16_t> IDs = {1, 2, 3, 4, 6, 7, 8};
    std::atomic<bool> done{false};
    std::thread port([&] {
        for (int n = 1; n <= kCounts; ++n) {
            for (const uint16_t ID : IDs) {
                SetRaw(ID, static_cast<uint16_t>(n));
            }
        }
        done = true;
    });
    // A missing entry starts at 0, below the first count of 1, so a point's first row passes; a
    // point that never arrives stays at 0 and fails at the end.
    std::map<uint16_t, int> last;
    auto take = [&] {
        for (const PointValueRow& row : TakeChangedPoints(session)) {
            EXPECT_GE(row.RealValue, last[row.ID]);
            last[row.ID] = row.RealValue;
        }
    };
    while (!done) {
        take();
    }
    port.join();
    // Picks up changes made between the loop's last take and the end of the thread; if the thread
    // is done before the loop starts, this call gets them all.
    take();
    for (const uint16_t ID : IDs) {
        EXPECT_EQ(last[ID], kCounts) << "point " << ID;
    }
}

}  // namespace
}  // namespace velkaro
