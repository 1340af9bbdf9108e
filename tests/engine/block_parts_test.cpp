// Where a refused block is cut, and the read of a part.
#include "engine/BlockParts.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/TimeEstimate.h"
#include "tests/support/CaseName.h"
#include "tests/support/PortBench.h"

namespace velkaro {
namespace {

// A run of points and the index that starts its second part: with cut 4, points 0 to 3 form the
// first part. A cut of 0 means the run can't be divided.
struct CutCase {
    const char* what;
    std::vector<int64_t> addresses;  // one point at each
    std::size_t cut;
};

class Cut : public testing::TestWithParam<CutCase> {};

TEST_P(Cut, IsAtTheWidestGapElseInTheMiddle) {
    std::vector<Extent> run;
    for (const int64_t a : GetParam().addresses) {
        // First and Last are both inclusive, so a point of one register has the same address in
        // both.
        run.push_back({a, a});
    }
    EXPECT_EQ(CutIndex(run), GetParam().cut);
}

// The width of a gap decides before its position: in 1, 3, 5, 7, 9, 30 the step of 21 before index
// 5 beats the steps of 2 around the middle. In 1, 2, 2, 2, 3 the address changes only at indexes 1
// and 4, so no other cut is open, and 1 is taken.
INSTANTIATE_TEST_SUITE_P(
    Runs, Cut,
    testing::Values(CutCase{"no point", {}, 0}, CutCase{"one point", {7}, 0},
                    CutCase{"two points at one address", {7, 7}, 0},
                    CutCase{"two neighbours", {7, 8}, 1},
                    CutCase{"contiguous, even", {1, 2, 3, 4, 5, 6}, 3},
                    CutCase{"contiguous, odd: the first of the two middles", {1, 2, 3}, 1},
                    CutCase{"the widest gap, off the middle", {1, 2, 3, 4, 20, 21}, 4},
                    CutCase{"the widest gap, though narrower ones lie nearer the middle",
                            {1, 3, 5, 7, 9, 30},
                            5},
                    CutCase{"equal gaps: the one nearest the middle", {1, 5, 9, 13, 17}, 2},
                    CutCase{"never between points of one address", {1, 2, 2, 2, 3}, 1},
                    CutCase{"a shared address beside the middle", {1, 1, 1, 2}, 3}),
    test::CaseName{});

// A value of two registers is one extent, and the bit fields of one register share theirs: a
// cut falls between them, never inside the value or between two fields of a register.
TEST(ExtentsOf, HoldAWideValueWholeAndTheFieldsOfARegisterTogether) {
    // The float at 10 covers registers 10 and 11, and both bit fields lie in register 12. That
    // leaves index 1 as the only cut, since index 2 would part the two fields.
    test::PortBench bench(
        test::Ini(3, test::Item(1, "Address=10\nFormat=float32") +
                         test::Item(2, "Address=12\nBit=0") + test::Item(3, "Address=12\nBit=1")),
        {});
    const std::vector<PollRequest>& plan = bench.db.PortList.at(0)->PollPlan;
    ASSERT_EQ(plan.size(), 1u);
    const std::vector<Extent> extents = ExtentsOf(plan[0], bench.db);
    ASSERT_EQ(extents.size(), 3u);
    EXPECT_EQ(extents[0].First, 10);
    EXPECT_EQ(extents[0].Last, 11);
    EXPECT_EQ(extents[1].First, 12);
    EXPECT_EQ(extents[2].Last, 12);
    EXPECT_EQ(CutIndex(extents), 1u);
}

TEST(PartRequest, ReadsItsPointsFromTheFirstToTheLastWithTheBlocksSlaveAndLine) {
    test::PortBench bench(test::Ini(4, test::Item(1, "Address=10\nModbusID=3") +
                                           test::Item(2, "Address=12\nModbusID=3") +
                                           test::Item(3, "Address=15\nModbusID=3") +
                                           test::Item(4, "Address=16\nModbusID=3")),
                          {});
    const std::vector<PollRequest>& plan = bench.db.PortList.at(0)->PollPlan;
    // The four points must share one block although no point takes 11, 13 or 14; the parts below
    // are cut from this block.
    ASSERT_EQ(plan.size(), 1u);
    const PollRequest& block = plan[0];

    // The addresses 12 and 15 are inclusive, the point indexes 1 and 3 are half open. Count is
    // therefore 15 - 12 + 1 = 4, with 13 and 14 read along, and the points are those at indexes 1
    // and 2, whose IDs are 2 and 3.
    const PollRequest part = PartRequest(block, 12, 15, 1, 3, bench.db);
    EXPECT_EQ(part.StartAddress, 12);
    EXPECT_EQ(part.Count, 4);
    EXPECT_EQ(part.PointIDs, (std::vector<uint16_t>{2, 3}));
    EXPECT_EQ(part.ModbusID, 3u);
    EXPECT_EQ(part.RegisterKind, kHoldingRegisters);
    EXPECT_EQ(part.LineSettings, block.LineSettings);
    // The estimate is made anew from the part's own first and last point; one copied from the
    // block would be too long for the shorter read.
    EXPECT_EQ(part.TimeEstimate, EstimateTime(kHoldingRegisters, bench.Point(2), bench.Point(3)));
    EXPECT_LT(part.TimeEstimate, block.TimeEstimate);

    // A part that spans the whole block must equal it, which ties PartRequest to the way the poll
    // plan itself was made.
    const PollRequest whole = PartRequest(block, 10, 16, 0, 4, bench.db);
    EXPECT_EQ(whole.StartAddress, block.StartAddress);
    EXPECT_EQ(whole.Count, block.Count);
    EXPECT_EQ(whole.PointIDs, block.PointIDs);
    EXPECT_EQ(whole.TimeEstimate, block.TimeEstimate);

    // Addresses that no point takes: a read without points.
    const PollRequest stretch = PartRequest(block, 13, 14, 2, 2, bench.db);
    // The index range 2 to 2 is empty, so start and count can come from the addresses alone: 14 -
    // 13 + 1 = 2.
    EXPECT_EQ(stretch.StartAddress, 13);
    EXPECT_EQ(stretch.Count, 2);
    EXPECT_TRUE(stretch.PointIDs.empty());
}

}  // namespace
}  // namespace velkaro
