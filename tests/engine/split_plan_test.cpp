// The port's own plan against a model slave that lacks some addresses: the passes until every
// other point is read, the requests of each pass, and what is logged.
#include "engine/SplitPlan.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/support/PortBench.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using Clock = SplitPlan::Clock;

// Holding registers of slave 1 at the addresses, at 9600 baud (wide gaps stay apart).
std::string PointsAt(const std::vector<int>& addresses, int kind = kHoldingRegisters) {
    std::string items;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        items += test::Item(
            static_cast<int>(i + 1),
            "RegisterType=" + std::to_string(kind) + "\nAddress=" + std::to_string(addresses[i]),
            "BaudRate=9600\nStopBits=1\nDataBits=8");
    }
    return test::Ini(static_cast<int>(addresses.size()), items);
}

// A slave that refuses (exception 02) every read that takes an address it lacks.
struct Polling {
    Polling(const std::vector<int>& addresses, std::set<int64_t> lacking)
        : bench(PointsAt(addresses), {}),
          plan(bench.db.PortList.at(0)->PollPlan, bench.db, "COM1"),
          lacks(std::move(lacking)) {}

    // One pass at the time now; the requests that went out.
    std::size_t Pass() {
        std::size_t sent = 0;
        for (std::size_t i = 0; i < plan.Requests().size(); ++i) {
            if (!plan.Due(i, now)) {
                continue;
            }
            ++sent;
            const PollRequest& r = plan.Requests()[i];
            bool refused = false;
            for (int64_t a = r.StartAddress; a < r.StartAddress + r.Count; ++a) {
                refused = refused || lacks.contains(a);
            }
            for (const uint16_t id : r.PointIDs) {
                read[id] = !refused;
            }
            plan.Ended(i, refused ? SplitPlan::Outcome::Refused : SplitPlan::Outcome::Answered,
                       0x02, now);
        }
        plan.EndPass(now, logged);
        return sent;
    }

    // Every point whose address the slave has is read, and no other.
    bool AllRead() const {
        for (const auto& p : bench.db.PointList) {
            const auto found = read.find(static_cast<uint16_t>(p->ID));
            if (found == read.end() || found->second == lacks.contains(p->Address)) {
                return false;
            }
        }
        return true;
    }

    // Passes until AllRead, at most limit; the most requests of one of them.
    std::pair<int, std::size_t> PassesUntilAllRead(int limit) {
        std::size_t most = 0;
        for (int pass = 1; pass <= limit; ++pass) {
            most = std::max(most, Pass());
            now += 1s;
            if (AllRead()) {
                return {pass, most};
            }
        }
        return {limit + 1, most};
    }

    test::PortBench bench;
    SplitPlan plan;
    std::set<int64_t> lacks;
    Clock::time_point now{};
    std::map<uint16_t, bool> read;  // by ID: its last read was answered
    std::vector<std::string> logged;
};

std::vector<int> From(int first, int last, int step = 1) {
    std::vector<int> addresses;
    for (int a = first; a <= last; a += step) {
        addresses.push_back(a);
    }
    return addresses;
}

TEST(SplitPlan, FindsAnyLackingRegisterOfAHundredWithinTenPassesAndTwoRequestsMore) {
    for (int lacking = 1; lacking <= 100; ++lacking) {
        Polling polling(From(1, 100), {lacking});
        ASSERT_EQ(polling.plan.Requests().size(), 1u);
        const auto [passes, most] = polling.PassesUntilAllRead(30);
        EXPECT_LE(passes, 10) << "lacking " << lacking;
        EXPECT_LE(most, 3u) << "lacking " << lacking;
        // Then the point alone every retry interval, the rest in one or two parts.
        for (int pass = 0; pass < 5; ++pass) {
            EXPECT_LE(polling.Pass(), lacking == 1 || lacking == 100 ? 1u : 2u);
        }
        ASSERT_EQ(polling.logged.size(), 1u) << "lacking " << lacking;
        EXPECT_NE(polling.logged[0].find("refuses holding register " + std::to_string(lacking) +
                                         " (exception 02)"),
                  std::string::npos)
            << polling.logged[0];
    }
}

struct LayoutCase {
    const char* what;
    std::vector<int> addresses;
    std::set<int64_t> lacking;
    int passes;        // at most, until every other point is read
    std::size_t most;  // requests of a pass, at most
    std::string logged;
};

class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, IsReadWithoutTheLackingAddressesAndSaidOnce) {
    const LayoutCase& c = GetParam();
    Polling polling(c.addresses, c.lacking);
    ASSERT_EQ(polling.plan.Requests().size(), 1u);
    const auto [passes, most] = polling.PassesUntilAllRead(40);
    EXPECT_LE(passes, c.passes);
    EXPECT_LE(most, c.most);
    for (int pass = 0; pass < 5; ++pass) {
        polling.Pass();
    }
    EXPECT_TRUE(polling.AllRead());
    EXPECT_EQ(polling.logged, std::vector<std::string>{" - Port: COM1, slave 1" + c.logged});
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, Layout,
    testing::Values(
        LayoutCase{"a register between two points, left out by the first cut",
                   From(1, 96, 5),
                   {53},
                   7,
                   3,
                   " refused its block of holding registers 1 to 96 (exception 02): it is read "
                   "as 1 to 51 and 56 to 96"},
        LayoutCase{"the first of two points",
                   {1, 2},
                   {1},
                   2,
                   2,
                   " refuses holding register 1 (exception 02): its block of holding "
                   "registers 1 to 2 is read as 2, and 1 alone every 60 s"},
        LayoutCase{"two registers of a hundred",
                   From(1, 100),
                   {20, 70},
                   20,
                   6,
                   " refuses holding registers 20 (exception 02) and 70 (exception 02): its "
                   "block of holding registers 1 to 100 is read as 1 to 19, 21 to 69 and 71 "
                   "to 100, and 20 and 70 alone every 60 s"}),
    test::CaseName{});

TEST(SplitPlan, TriesARefusedPointAloneEveryRetryIntervalAndJoinsItAgainOnceItAnswers) {
    Polling polling(From(1, 100), {37});
    polling.PassesUntilAllRead(10);
    // 1 to 36 and 38 to 100 in every pass; 37 too once every interval.
    std::vector<Clock::time_point> tried;
    for (int pass = 0; pass < 130; ++pass, polling.now += 1s) {
        const std::size_t sent = polling.Pass();
        ASSERT_TRUE(sent == 2 || sent == 3) << sent;
        if (sent == 3) {
            tried.push_back(polling.now);
        }
    }
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_EQ(tried[1] - tried[0], SplitPlan::kDefaultRetry);
    EXPECT_FALSE(polling.read.at(37));

    polling.lacks.clear();  // a new firmware has the register
    polling.now = tried[1] + SplitPlan::kDefaultRetry;
    EXPECT_EQ(polling.Pass(), 3u);
    EXPECT_TRUE(polling.read.at(37));
    EXPECT_EQ(polling.Pass(), 1u);  // the block as planned
    EXPECT_EQ(polling.plan.Requests()[0].StartAddress, 1);
    EXPECT_EQ(polling.plan.Requests()[0].Count, 100);
    ASSERT_EQ(polling.logged.size(), 2u);
    EXPECT_EQ(polling.logged[1],
              " - Port: COM1, slave 1 answers for holding register 37 again: it is read in "
              "every pass");
}

TEST(SplitPlan, ABlockRefusedOnceAndThenAnsweredIsReadAsPlannedWithoutAnEntry) {
    Polling polling(From(1, 100), {37});
    polling.Pass();
    polling.lacks.clear();
    EXPECT_EQ(polling.Pass(), 2u);  // the halves, each answered
    EXPECT_EQ(polling.Pass(), 1u);
    EXPECT_EQ(polling.plan.Requests()[0].Count, 100);
    EXPECT_TRUE(polling.AllRead());
    EXPECT_TRUE(polling.logged.empty());
}

// Refusals that say nothing of addresses, and a block of one address, leave the plan as it
// was planned.
TEST(SplitPlan, KeepsBlocksRefusedForOtherReasonsOrOfOneAddressAsPlanned) {
    Polling polling({1, 2, 3, 50000}, {});
    const std::vector<PollRequest> planned = polling.plan.Requests();
    ASSERT_EQ(planned.size(), 2u);
    std::vector<std::string> logged;
    for (int pass = 0; pass < 3; ++pass) {
        polling.plan.Ended(0, SplitPlan::Outcome::Refused, 0x04, polling.now);  // device failure
        polling.plan.Ended(1, SplitPlan::Outcome::Refused, 0x02, polling.now);  // one address
        polling.plan.Ended(0, SplitPlan::Outcome::Other, 0, polling.now);       // no answer
        EXPECT_FALSE(polling.plan.EndPass(polling.now, logged));
        EXPECT_TRUE(polling.plan.Due(0, polling.now));
        EXPECT_TRUE(polling.plan.Due(1, polling.now));
    }
    EXPECT_EQ(polling.plan.Requests()[1].StartAddress, planned[1].StartAddress);
    EXPECT_TRUE(logged.empty());
}

TEST(SplitPlan, CutsABlockRefusedWithExceptionThree) {
    Polling polling(From(1, 10), {});
    polling.plan.Ended(0, SplitPlan::Outcome::Refused, 0x03, polling.now);
    std::vector<std::string> logged;
    EXPECT_TRUE(polling.plan.EndPass(polling.now, logged));
    EXPECT_EQ(polling.plan.Requests().size(), 2u);
}

}  // namespace
}  // namespace velkaro
