/*
 * Checks how polled points are merged into read requests: which addresses share a block, in what
 * order blocks come, and where size limits cut them. Planned() builds a database for port 1 and
 * runs BuildTopology() and then BuildPollPlan(). BlocksOf() or CutsOf() flattens the resulting
 * requests into plain values that the case tables compare. Expected IDs follow the address sort,
 * which reorders points at equal addresses, so they are not always ascending.
 */
#include "core/PollPlan.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/LineSettings.h"
#include "core/PointDatabase.h"
#include "tests/support/CaseName.h"

namespace velkaro {
namespace {

// The fields are filled by position, so {1, 4, "R", 0, 9} is holding register 1 of slave 9. {1}
// alone is a polled 16-bit holding register of slave 1.
struct P {
    int32_t address;
    int32_t kind = kHoldingRegisters;
    const char* request = "R";
    int32_t swControl = 0;  // another line settings word with the same estimates
    int slave = 1;
    PointFormat format = PointFormat::Uint16;  // of a register: how many it takes
};

// A planned request as a value, with IDs in the order the plan lists them; the defaulted
// comparison makes that order count.
struct Block {
    int32_t kind;
    int32_t start;
    int32_t count;
    std::vector<uint16_t> ids;
    int32_t estimate;
    bool operator==(const Block&) const = default;
};

// GoogleTest finds this overload through the namespace of Block and uses it to print the blocks
// when a comparison fails.
void PrintTo(const Block& b, std::ostream* os) {
    *os << "{kind " << b.kind << ", start " << b.start << ", count " << b.count << ", ids";
    for (const uint16_t id : b.ids) {
        *os << ' ' << id;
    }
    *os << ", estimate " << b.estimate << "}";
}

// Points of port 1, at 9600 baud, 8 data bits, 1 stop bit, no parity; IDs 1, 2, ... in order.
// limits: the registers a read of each slave of port 1 takes, as [ports] gives them.
PointDatabase Planned(const std::vector<P>& points, const std::map<int, int32_t>& limits = {}) {
    PointDatabase db;
    // The limits must be in the database before BuildPollPlan() runs below, since it cuts the
    // blocks by them.
    for (const auto& [slave, limit] : limits) {
        db.RegisterLimits.emplace(PortSlave{1, slave}, limit);
    }
    for (const P& spec : points) {
        auto p = std::make_unique<PointRecord>();
        p->ID = static_cast<uint32_t>(db.PointList.size() + 1);
        p->COMPort = 1;
        p->ModbusID = static_cast<uint8_t>(spec.slave);
        p->Address = spec.address;
        p->RegisterKind = spec.kind;
        p->RegisterType = std::to_string(spec.kind);
        p->RequestToRead = spec.request;
        p->Layout.Format = spec.format;
        p->BaudRate = 9600;
        p->DataBits = 8;
        p->StopBits = 1;
        p->Parity = 0;
        p->SWControl = spec.swControl;
        // The word is encoded from the same figures as the separate fields above, so changing a
        // baud rate or parity there means changing it here too. A different swControl gives a
        // different word and keeps points out of a common block.
        p->LineSettings =
            EncodeLineSettings(9600, 1, 8, 0, static_cast<uint16_t>(spec.swControl), 0);
        db.PointList.push_back(std::move(p));
    }
    db.PointCount = static_cast<int32_t>(db.PointList.size());
    // The order matters: the plan is made from the points filed under the PLCs, which exist only
    // after BuildTopology().
    db.BuildTopology();
    db.BuildPollPlan();
    return db;
}

std::vector<Block> BlocksOf(const PointDatabase& db) {
    std::vector<Block> blocks;
    for (const auto& port : db.PortList) {
        for (const PollRequest& r : port->PollPlan) {
            blocks.push_back({r.RegisterKind, r.StartAddress, r.Count, r.PointIDs, r.TimeEstimate});
        }
    }
    return blocks;
}

struct PlanCase {
    const char* what;
    std::vector<P> points;
    std::vector<Block> expected;
};

class PollPlanOf : public testing::TestWithParam<PlanCase> {};

TEST_P(PollPlanOf, MergesNeighboursAsPriced) {
    EXPECT_EQ(BlocksOf(Planned(GetParam().points)), GetParam().expected) << GetParam().what;
}

// Address and ID both count from 1, so the point at address n has ID n.
std::vector<P> Consecutive(int32_t n, int32_t kind) {
    std::vector<P> points;
    for (int32_t a = 1; a <= n; ++a) {
        points.push_back({a, kind});
    }
    return points;
}

// Two blocks merge when one request costs no more than both. Registers 1 and 8 cost 20 + 20 apart
// and 40 together, so a tie merges. In the first case 1 to 3 cost 26 and register 10 costs 20,
// which equals the 46 for 1 to 10. A merged block may span registers that are not its own: in the
// mixed case 1 to 7 lists only IDs 1, 3 and 7, as 2 and 4 have another settings word and 5 is not
// polled.
INSTANTIATE_TEST_SUITE_P(
    Examples, PollPlanOf,
    testing::Values(
        PlanCase{"holding registers 40 1 3 2 10 200 35",
                 {{40}, {1}, {3}, {2}, {10}, {200}, {35}},
                 {{4, 1, 10, {2, 4, 3, 5}, 46}, {4, 35, 6, {7, 1}, 34}, {4, 200, 1, {6}, 20}}},
        PlanCase{"gap to 9 costs more than a request",
                 {{1}, {9}},
                 {{4, 1, 1, {1}, 20}, {4, 9, 1, {2}, 20}}},
        PlanCase{"gap to 8 does not", {{1}, {8}}, {{4, 1, 8, {1, 2}, 40}}},
        PlanCase{"coils priced with the holding register formula",
                 {{1, kCoils}, {2, kCoils}, {9, kCoils}, {100, kCoils}},
                 {{0, 1, 9, {1, 2, 3}, 19}, {0, 100, 1, {4}, 18}}},
        PlanCase{"mixed kinds, line settings and RequestToRead",
                 {{1}, {2, 4, "R", 1}, {3}, {4, 4, "R", 1}, {5, 4, "N"}, {6, kInputRegisters}, {7}},
                 {{3, 6, 1, {6}, 20}, {4, 1, 7, {1, 3, 7}, 37}, {4, 2, 3, {2, 4}, 26}}},
        PlanCase{"1961 coils",
                 Consecutive(1961, kCoils),
                 {{0, 1, 1960,
                   [] {
                       // Lists the IDs of the full first block. Coil 1961 opens a request of its
                       // own, because a block of coils stops at 1960.
                       std::vector<uint16_t> ids;
                       for (uint16_t id = 1; id <= 1960; ++id) {
                           ids.push_back(id);
                       }
                       return ids;
                   }(),
                   464},
                  {0, 1961, 1, {1961}, 18}}},
        PlanCase{"lower-case r and empty RequestToRead are not polled",
                 {{1, 4, "r"}, {2, 4, ""}, {3, 4, "RR"}},
                 {}},
        PlanCase{"equal addresses share one request", {{5}, {5}}, {{4, 5, 1, {2, 1}, 20}}},
        PlanCase{"address 0 is never merged",
                 {{0}, {0}, {1}},
                 {{4, 0, 1, {2}, -1}, {4, 0, 1, {1}, -1}, {4, 1, 1, {3}, 20}}},
        PlanCase{"kinds in the order 0 1 3 4, within one PLC",
                 {{1, kHoldingRegisters}, {1, kCoils}, {1, kInputRegisters}, {1, kDiscreteInputs}},
                 {{0, 1, 1, {2}, 18}, {1, 1, 1, {4}, 18}, {3, 1, 1, {3}, 20}, {4, 1, 1, {1}, 20}}},
        PlanCase{"PLC by PLC",
                 {{1, 4, "R", 0, 9}, {1, 0, "R", 0, 2}},
                 {{0, 1, 1, {2}, 18}, {4, 1, 1, {1}, 20}}},
        PlanCase{"groups ordered by their first point in address order",
                 {{3, 4, "R", 1}, {2}, {1, 4, "R", 1}},
                 {{4, 1, 3, {3, 1}, 26}, {4, 2, 1, {2}, 20}}},
        PlanCase{"kind 2 is never planned", {{1, 2}}, {}}),
    test::CaseName());

// Price alone would not cut here: in a long block one more register adds about 3 ms, against 20 ms
// for a separate request. The cut after 120 therefore comes from the cap.
TEST(PollPlan, CapsHoldingRegisterBlocksAt120) {
    const std::vector<Block> blocks = BlocksOf(Planned(Consecutive(121, kHoldingRegisters)));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].count, 120);
    EXPECT_EQ(blocks[0].estimate, 354);
    EXPECT_EQ(blocks[1].start, 121);
    EXPECT_EQ(blocks[1].count, 1);
}

// The blocks of a plan by kind, start, count and points.
struct Cut {
    int32_t kind;
    int32_t start;
    int32_t count;
    std::vector<uint16_t> ids;
    bool operator==(const Cut&) const = default;
};

void PrintTo(const Cut& c, std::ostream* os) {
    *os << "{kind " << c.kind << ", start " << c.start << ", count " << c.count << ", ids";
    for (const uint16_t id : c.ids) {
        *os << ' ' << id;
    }
    *os << "}";
}

// Drops the estimate, so the limit cases compare just where the blocks are cut.
std::vector<Cut> CutsOf(const PointDatabase& db) {
    std::vector<Cut> cuts;
    for (const Block& b : BlocksOf(db)) {
        cuts.push_back({b.kind, b.start, b.count, b.ids});
    }
    return cuts;
}

// The limits apply to port 1, the one port that Planned() uses; a slave without an entry keeps the
// default cap.
struct LimitCase {
    const char* what;
    std::vector<P> points;
    std::map<int, int32_t> limits;  // slave -> registers a read
    std::vector<Cut> expected;
};

class PollPlanWithLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(PollPlanWithLimit, KeepsEveryBlockOfTheSlaveWithinIt) {
    EXPECT_EQ(CutsOf(Planned(GetParam().points, GetParam().limits)), GetParam().expected)
        << GetParam().what;
}

constexpr PointFormat kFloat = PointFormat::Float32;
constexpr PointFormat kDouble = PointFormat::Float64;

// A block's count includes the full width of its values. With a limit of 3, registers 1 and 2 plus
// a float at 3 would take 4, so the float starts the next block, which covers 3 to 5. With a limit
// of 2, the double at 2 needs 4 registers and still gets its request, but shares it with nothing.
// The float at the same address comes before it because of the sort.
INSTANTIATE_TEST_SUITE_P(
    Examples, PollPlanWithLimit,
    testing::Values(
        LimitCase{"ten registers in reads of 4",
                  Consecutive(10, kHoldingRegisters),
                  {{1, 4}},
                  {{4, 1, 4, {1, 2, 3, 4}}, {4, 5, 4, {5, 6, 7, 8}}, {4, 9, 2, {9, 10}}}},
        LimitCase{"input registers too",
                  Consecutive(3, kInputRegisters),
                  {{1, 2}},
                  {{3, 1, 2, {1, 2}}, {3, 3, 1, {3}}}},
        LimitCase{
            "coils keep their own limit", Consecutive(3, kCoils), {{1, 2}}, {{0, 1, 3, {1, 2, 3}}}},
        LimitCase{"a float that would pass the limit starts the next block",
                  {{1}, {2}, {3, 4, "R", 0, 1, kFloat}, {5}},
                  {{1, 3}},
                  {{4, 1, 2, {1, 2}}, {4, 3, 3, {3, 4}}}},
        LimitCase{"the bit fields of one register stay in one block",
                  {{1}, {2}, {3}, {3}, {4}},
                  {{1, 3}},
                  {{4, 1, 3, {1, 2, 4, 3}}, {4, 4, 1, {5}}}},
        LimitCase{"a value wider than the limit is read alone",
                  {{1}, {2, 4, "R", 0, 1, kDouble}, {2, 4, "R", 0, 1, kFloat}, {6}},
                  {{1, 2}},
                  {{4, 1, 1, {1}}, {4, 2, 2, {3}}, {4, 2, 4, {2}}, {4, 6, 1, {4}}}},
        LimitCase{"only the slave of the limit",
                  {{1}, {2}, {3}, {1, 4, "R", 0, 2}, {2, 4, "R", 0, 2}, {3, 4, "R", 0, 2}},
                  {{1, 2}},
                  {{4, 1, 2, {1, 2}}, {4, 3, 1, {3}}, {4, 1, 3, {4, 5, 6}}}}),
    test::CaseName());

// The limit replaces the default of 120 in both directions: 126 registers give 125 and 1, not 120
// and 6.
TEST(PollPlan, ALimitAbove120LetsBlocksGrowToIt) {
    const std::vector<Cut> cuts = CutsOf(Planned(Consecutive(126, kHoldingRegisters), {{1, 125}}));
    ASSERT_EQ(cuts.size(), 2u);
    EXPECT_EQ(cuts[0].count, 125);
    EXPECT_EQ(cuts[1].start, 126);
}

// Registers 1 and 2 are neighbours of the same slave and would merge by price; the differing
// settings word alone keeps them in two requests.
TEST(PollPlan, CarriesTheSlaveAndTheLineSettingsWord) {
    const PointDatabase db = Planned({{1, 4, "R", 0, 17}, {2, 4, "R", 1, 17}});
    const auto& plan = db.PortList[0]->PollPlan;
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].ModbusID, 17u);
    EXPECT_EQ(plan[0].LineSettings, 0x0067);
    EXPECT_EQ(plan[1].LineSettings, 0x0C67);
    EXPECT_EQ(plan[0].IsWrite, 0);
    EXPECT_EQ(plan[0].Done, 0);
}

// ID 8 at address 7 is not polled, yet it is sorted in between addresses 3 and 10 with the rest.
// Its Planned stays 0.
TEST(PollPlan, LeavesThePointsOfEachPLCSortedAndPlanned) {
    const PointDatabase db = Planned({{40}, {1}, {3}, {2}, {10}, {200}, {35}, {7, 4, "N"}});
    std::vector<uint32_t> ids;
    for (const auto& p : db.PortList[0]->PLCs[0]->Points) {
        ids.push_back(p->ID);
        EXPECT_EQ(p->Planned, p->RequestToRead == "R" ? 1 : 0) << p->ID;
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{2, 4, 3, 8, 5, 7, 1, 6}));
}

// The sort swaps the last of the smallest into place: 1 2 3 becomes 3 2 1, and the next step swaps
// 2 and 1 to give 3 1 2. Plans list their IDs in this order, so a stable sort would change them.
TEST(SortPointsByAddress, BringsTheLastOfEqualAddressesForward) {
    std::vector<std::unique_ptr<PointRecord>> points;
    for (uint32_t id = 1; id <= 3; ++id) {
        points.push_back(std::make_unique<PointRecord>());
        points.back()->ID = id;
        points.back()->Address = 5;
    }
    SortPointsByAddress(points);
    EXPECT_EQ(points[0]->ID, 3u);
    EXPECT_EQ(points[1]->ID, 1u);
    EXPECT_EQ(points[2]->ID, 2u);
}

// Planned() has already marked both points, and PlanKind() passes over marked points. A second
// call therefore adds no request.
TEST(PlanKind, PlansNothingTwice) {
    PointDatabase db = Planned({{1}, {2}});
    std::vector<PollRequest> again;
    PlanKind(kHoldingRegisters, db.PortList[0]->PLCs[0]->Points, again, *db.PortList[0]->PLCs[0]);
    EXPECT_TRUE(again.empty());
}

}  // namespace
}  // namespace velkaro
