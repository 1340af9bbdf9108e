/*
 * Checks how a flat PointList becomes ports, PLCs and an ID index, and how points are then found
 * by ID or by name. Database() fills PointList in file order, and BuildTopology() must run before
 * ports or the index are read. It files separate copies of the points under their PLCs.
 * FindPointByID() answers with those copies, while names are also found for points that no PLC
 * holds. BuildPollPlan(), where a test needs it, comes after BuildTopology() because it works on
 * the copies.
 */
#include "core/PointDatabase.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace velkaro {
namespace {

// One point in short form. The fields are filled by position in braces, so {3, 7} is port 3, slave
// 7, and their order must not change without the specs below.
struct PointSpec {
    int32_t port;
    int slave;
    const char* type = "4";
    int32_t address = 1;
    const char* tag = "";
};

// A database whose PointList holds the points in this order, with IDs 1, 2, ...
PointDatabase Database(const std::vector<PointSpec>& specs) {
    PointDatabase db;
    for (const PointSpec& s : specs) {
        auto p = std::make_unique<PointRecord>();
        p->COMPort = s.port;
        // The cast keeps the low 8 bits, so specs must stay within 0 to 255; 256 would arrive as
        // slave 0.
        p->ModbusID = static_cast<uint8_t>(s.slave);
        p->RegisterType = s.type;
        p->Address = s.address;
        p->RequestToRead = "R";
        // The size is read before the push_back below, so size + 1 is this point's own ID: the
        // first spec without a tag becomes "P1".
        p->TagName = *s.tag != '\0' ? s.tag : "P" + std::to_string(db.PointList.size() + 1);
        p->ID = static_cast<uint32_t>(db.PointList.size() + 1);
        db.PointList.push_back(std::move(p));
    }
    // The list was filled directly, so the count has to be brought in line with it by hand.
    db.PointCount = static_cast<int32_t>(db.PointList.size());
    return db;
}

// Gives the IDs in the order in which the PLC holds its points, so a comparison with it checks
// order as well as membership.
std::vector<uint32_t> IDsOf(const PlcRecord& plc) {
    std::vector<uint32_t> ids;
    for (const auto& p : plc.Points) {
        ids.push_back(p->ID);
    }
    return ids;
}

// Slaves 7 and 2 of port 3 come interleaved as IDs 1, 2, 4, 5. They must end as slave 2 with {2,
// 5} and slave 7 with {1, 4}: ports and slaves ascend, but points within a PLC keep file order.
TEST(BuildTopology, GroupsByPortThenSlaveInAscendingOrder) {
    PointDatabase db = Database({{3, 7}, {3, 2}, {1, 5}, {3, 7}, {3, 2}});
    db.BuildTopology();
    // The size checks are ASSERTs because the lines after them index into the lists.
    ASSERT_EQ(db.PortList.size(), 2u);
    EXPECT_EQ(db.PortList[0]->PortNumber, 1);
    EXPECT_EQ(db.PortList[1]->PortNumber, 3);
    ASSERT_EQ(db.PortList[0]->PLCs.size(), 1u);
    EXPECT_EQ(db.PortList[0]->PLCs[0]->ModbusID, 5);
    ASSERT_EQ(db.PortList[1]->PLCs.size(), 2u);
    EXPECT_EQ(db.PortList[1]->PLCs[0]->ModbusID, 2);
    EXPECT_EQ(db.PortList[1]->PLCs[1]->ModbusID, 7);
    EXPECT_EQ(IDsOf(*db.PortList[1]->PLCs[0]), (std::vector<uint32_t>{2, 5}));
    EXPECT_EQ(IDsOf(*db.PortList[1]->PLCs[1]), (std::vector<uint32_t>{1, 4}));
    EXPECT_TRUE(db.PortList[0]->PollPlan.empty());
    EXPECT_TRUE(db.PortList[0]->OnDemandQueue.empty());
}

// Within a port the index ignores the slave: ID 1 of slave 7 stays ahead of ID 2 of slave 2,
// although the PLCs themselves are sorted the other way round.
TEST(BuildTopology, IndexesByPortThenFileOrder) {
    PointDatabase db = Database({{3, 7}, {3, 2}, {1, 5}, {3, 7}});
    db.BuildTopology();
    std::vector<uint32_t> order;
    for (const IDIndexEntry& e : db.IDIndex) {
        order.push_back(e.ID);
        EXPECT_EQ(e.Point->ID, e.ID);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{3, 1, 2, 4}));
}

// IDs 5 and 6 have a type that belongs to none of the four lists, so they must be missing from all
// of them while Points still holds all eight.
TEST(BuildTopology, ListsIDsByTheWholeRegisterType) {
    PointDatabase db = Database({{1, 1, "4"},
                                 {1, 1, "0"},
                                 {1, 1, "1"},
                                 {1, 1, "3"},
                                 {1, 1, "2"},
                                 {1, 1, ""},
                                 {1, 1, "0"},
                                 {1, 1, "4"}});
    db.BuildTopology();
    const PlcRecord& plc = *db.PortList[0]->PLCs[0];
    EXPECT_EQ(plc.DOutputIDs, (std::vector<uint16_t>{2, 7}));
    EXPECT_EQ(plc.DInputIDs, (std::vector<uint16_t>{3}));
    EXPECT_EQ(plc.AInputIDs, (std::vector<uint16_t>{4}));
    EXPECT_EQ(plc.AOutputIDs, (std::vector<uint16_t>{1, 8}));
    EXPECT_EQ(plc.Points.size(), 8u);  // the others are still polled
}

// Usable ports run from 1 to 256 and slaves start at 1, so IDs 1 to 4 fall out and 5, 6 and 7 are
// filed. Port 2 exists because of ID 7 and must not gain a PLC for the slave 0 of ID 4.
TEST(BuildTopology, FilesNoPointOutsideUsablePortsAndSlaves) {
    PointDatabase db = Database({{0, 1}, {257, 1}, {-1, 1}, {2, 0}, {256, 255}, {1, 1}, {2, 3}});
    db.BuildTopology();
    ASSERT_EQ(db.PortList.size(), 3u);
    EXPECT_EQ(db.PortList[0]->PortNumber, 1);
    EXPECT_EQ(db.PortList[1]->PortNumber, 2);
    EXPECT_EQ(db.PortList[2]->PortNumber, 256);
    ASSERT_EQ(db.PortList[1]->PLCs.size(), 1u);
    EXPECT_EQ(db.PortList[1]->PLCs[0]->ModbusID, 3);
    EXPECT_EQ(db.PortList[2]->PLCs[0]->ModbusID, 255);
    EXPECT_EQ(db.IDIndex.size(), 3u);
    for (const uint16_t id : {1, 2, 3, 4}) {
        EXPECT_EQ(db.FindPointByID(id), nullptr) << id;
    }
    EXPECT_EQ(db.FindIDByName("P1"), 1);  // still known by name
    EXPECT_EQ(db.FindIDByName("P4"), 4);
}

// The port is marked by its points' COMPort alone, so a port whose points all have slave 0
// gets a record without PLCs (and polls nothing).
TEST(BuildTopology, PortWhosePointsAllHaveSlaveZeroHasNoPLCs) {
    PointDatabase db = Database({{4, 0}, {4, 0}});
    db.BuildTopology();
    ASSERT_EQ(db.PortList.size(), 1u);
    EXPECT_EQ(db.PortList[0]->PortNumber, 4);
    EXPECT_TRUE(db.PortList[0]->PLCs.empty());
    EXPECT_TRUE(db.IDIndex.empty());
}

// A large plant's copies are made in parts: each PLC still holds a copy of each of its points
// in file order, the index runs by port and then file order, and slave 0 and unusable ports
// file nothing, wherever the parts begin and end.
TEST(BuildTopology, ALargePlantIsCopiedInPartsAsAWhole) {
    std::vector<PointSpec> specs;
    // A fixed seed gives the same plant on each run, and the braced list below draws port, slave
    // and address strictly from left to right.
    std::mt19937 random(7);
    const int32_t ports[] = {1, 2, 9, 0, 300};
    for (int i = 0; i < 30000; ++i) {
        specs.push_back({ports[random() % 5], static_cast<int>(random() % 4),
                         i % 3 == 0 ? "0" : "4", static_cast<int32_t>(random() % 500)});
    }
    PointDatabase db = Database(specs);
    db.BuildTopology();
    std::map<std::pair<int32_t, int>, std::vector<uint32_t>> expected;  // port, slave: IDs
    std::vector<uint32_t> index;
    // Going through the usable ports in ascending order and the specs in file order gives the
    // expected index directly, and each PLC's IDs in file order along the way.
    for (const int32_t port : {1, 2, 9}) {
        for (std::size_t i = 0; i < specs.size(); ++i) {
            if (specs[i].port == port && specs[i].slave != 0) {
                expected[{port, specs[i].slave}].push_back(static_cast<uint32_t>(i + 1));
                index.push_back(static_cast<uint32_t>(i + 1));
            }
        }
    }
    std::map<std::pair<int32_t, int>, std::vector<uint32_t>> filed;
    ASSERT_EQ(db.PortList.size(), 3u);
    for (const auto& port : db.PortList) {
        for (const auto& plc : port->PLCs) {
            // An empty or surplus PLC would add a key that expected lacks, so the map comparison
            // catches it too.
            filed[{port->PortNumber, plc->ModbusID}] = IDsOf(*plc);
            for (const auto& copy : plc->Points) {
                // Database() numbers the IDs from 1 in list order, so ID - 1 is the position of
                // the original.
                const PointRecord& original = *db.PointList[copy->ID - 1];
                ASSERT_NE(copy.get(), &original);
                EXPECT_EQ(copy->Address, original.Address);
                EXPECT_EQ(copy->TagName, original.TagName);
                EXPECT_EQ(copy->RegisterType, original.RegisterType);
            }
        }
    }
    EXPECT_EQ(filed, expected);
    std::vector<uint32_t> order;
    for (const IDIndexEntry& e : db.IDIndex) {
        order.push_back(e.ID);
        // Pointers are compared, so the lookup must give the very object that the index refers to.
        // The 30000 IDs fit in uint16_t.
        EXPECT_EQ(db.FindPointByID(static_cast<uint16_t>(e.ID)), e.Point);
    }
    EXPECT_EQ(order, index);
}

// Equal addresses are no reason to merge points: both IDs keep a copy of their own.
TEST(BuildTopology, CopiesAndIndexesPointsAtTheSameAddress) {
    PointDatabase db = Database({{1, 1, "4", 10}, {1, 1, "4", 10}});
    db.BuildTopology();
    EXPECT_EQ(db.PortList[0]->PLCs[0]->Points.size(), 2u);
    ASSERT_NE(db.FindPointByID(1), nullptr);
    ASSERT_NE(db.FindPointByID(2), nullptr);
    EXPECT_NE(db.FindPointByID(1), db.FindPointByID(2));
}

// Sorting by address turns the IDs 1, 2, 3 into 2, 3, 1 within the PLC. A lookup that relied on
// positions from before the sort would give the wrong point.
TEST(FindPointByID, GivesTheCopyInItsPLCAlsoAfterThePlanIsBuilt) {
    PointDatabase db = Database({{1, 1, "4", 30}, {1, 1, "4", 10}, {1, 1, "4", 20}});
    db.BuildTopology();
    db.BuildPollPlan();  // sorts the copies
    for (uint16_t id = 1; id <= 3; ++id) {
        PointRecord* p = db.FindPointByID(id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->ID, id);
        EXPECT_NE(p, db.PointList[id - 1].get());
        EXPECT_EQ(p->Planned, 1);  // the plan works on the copies
    }
    EXPECT_EQ(db.PointList[0]->Planned, 0);
    // The IDs tried here are the one below the first, the one just past the last and the largest
    // that the parameter can hold.
    EXPECT_EQ(db.FindPointByID(0), nullptr);
    EXPECT_EQ(db.FindPointByID(4), nullptr);
    EXPECT_EQ(db.FindPointByID(65535), nullptr);
}

// The table answers as a scan of IDIndex that keeps the last match.
TEST(FindPointByID, AnswersAsTheScanOfTheIndex) {
    std::mt19937 random(7);
    std::vector<PointSpec> specs;
    for (int i = 0; i < 3000; ++i) {
        // Port 0 and slave 0 occur among the random values, so some IDs in the middle of the range
        // have no indexed point.
        specs.push_back({static_cast<int32_t>(random() % 6), static_cast<int>(random() % 4)});
    }
    PointDatabase db = Database(specs);
    db.BuildTopology();
    // The range takes in ID 0 and two IDs past the last point; for these scanned stays null, and
    // the lookup must agree.
    for (uint32_t id = 0; id <= 3002; ++id) {
        PointRecord* scanned = nullptr;
        for (const IDIndexEntry& e : db.IDIndex) {
            if (e.ID == id) {
                scanned = e.Point;
            }
        }
        EXPECT_EQ(db.FindPointByID(static_cast<uint16_t>(id)), scanned) << id;
    }
}

// "Pump" is the tag of IDs 1 and 3 and must give 3. "Spare" sits on unusable port 0 and is still
// found as 4. A result of 0 means that no tag matched, which works because IDs start at 1.
TEST(FindIDByName, MatchesExactlyAndKeepsTheLastMatch) {
    PointDatabase db = Database({{1, 1, "4", 1, "Pump"},
                                 {1, 1, "4", 1, "Valve"},
                                 {1, 1, "4", 1, "Pump"},
                                 {0, 1, "4", 1, "Spare"}});
    db.BuildTopology();
    EXPECT_EQ(db.FindIDByName("Pump"), 3);
    EXPECT_EQ(db.FindIDByName("Valve"), 2);
    EXPECT_EQ(db.FindIDByName("Spare"), 4);
    EXPECT_EQ(db.FindIDByName("pump"), 0);
    EXPECT_EQ(db.FindIDByName("Pump "), 0);
    EXPECT_EQ(db.FindIDByName(""), 0);
    EXPECT_EQ(db.FindIDByName("Nothing"), 0);
}

TEST(Release, FreesEverythingAndLetsTheNextSessionBuildAgain) {
    PointDatabase db = Database({{1, 1}, {2, 3}});
    db.BuildTopology();
    db.BuildPollPlan();
    // Leaves a request in the queue, so that Release() also has a port with pending work to clear.
    db.PortList[0]->OnDemandQueue.push_back(std::make_unique<PollRequest>());
    db.Release();
    EXPECT_TRUE(db.PointList.empty());
    EXPECT_TRUE(db.PortList.empty());
    EXPECT_TRUE(db.IDIndex.empty());
    EXPECT_EQ(db.FindPointByID(1), nullptr);
    EXPECT_EQ(db.FindIDByName("P1"), 0);

    PointDatabase next = Database({{5, 9}});
    // ID 1 now belongs to another point. The lookup has to give port 5 rather than the earlier
    // port 1, and ID 2, which the first session had, must be gone.
    db.PointList = std::move(next.PointList);
    db.BuildTopology();
    ASSERT_NE(db.FindPointByID(1), nullptr);
    EXPECT_EQ(db.FindPointByID(1)->COMPort, 5);
    EXPECT_EQ(db.FindPointByID(2), nullptr);
}

}  // namespace
}  // namespace velkaro
