// velkaro-mqtt as users run it: against a real Mosquitto broker of the test's own, with
// mosquitto_sub and mosquitto_pub as the clients, and a stand-in of the server's IPoints on a
// private bus, which the tests stop and start as a server that ends and restarts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/OleDate.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakePointsServer.h"
#include "tests/support/MqttBroker.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempDir.h"

namespace velkaro::test {
namespace {

using mqtt::PointInfo;
using mqtt::PointReading;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// A point's ID doubles as its Modbus address, on COM port 1 and unit 1, and the tests expect
// topics built from these registers. Type 3 gives "ir", 4 gives "hr" and 0 gives "coil", so
// Point(5, "a/b", 3) is expected as com1-1-ir5. Changing how Address is filled breaks the topics
// spelled out below.
PointInfo Point(uint16_t id, std::string name, int32_t type, double mult = 1.0,
                int32_t accuracy = 0) {
    PointInfo p;
    p.ID = id;
    p.TagName = std::move(name);
    p.RegisterType = type;
    p.Mult = mult;
    p.Accuracy = accuracy;
    p.RequestToRead = "R";
    p.COMPort = 1;
    p.ModbusID = 1;
    p.Address = id;
    return p;
}

// OLE dates count days, so a second is 1.0 / 86400. The 250 ms are there to show that fractions of
// a second survive into the published "ts".
const double kStamp = ToOleDate(CivilTime{2026, 12, 22, 10, 15, 30, 250});

// Each entry is a case: Setpoint is scaled by 0.1 with one decimal, the two Flow points share a
// name, "a/b" holds a topic separator, Coil is a coil and Later has no reading yet. IDs run from 1
// without a gap, so the point with ID n sits at index n - 1, and some tests rely on that.
std::vector<PointInfo> Plant() {
    return {Point(1, "Counter", 3), Point(2, "Setpoint", 4, 0.1, 1),
            Point(3, "Flow", 3),    Point(4, "Flow", 3),
            Point(5, "a/b", 3),     Point(6, "Coil", 0),
            Point(7, "Later", 3)};
}

// One reading for each point of Plant(), in the same order, because tests erase or copy entries
// from both lists by one index. The fields are ID, scaled value, raw value, quality and time:
// Setpoint's raw 123 times 0.1 is 12.3. Later has quality 0x8100 and time 0, the form in which the
// tests give a point not read yet.
std::vector<PointReading> Readings() {
    return {{1, 41, 41, 0, kStamp}, {2, 12.3, 123, 0, kStamp}, {3, 3, 3, 0, kStamp},
            {4, 4, 4, 255, kStamp}, {5, 5, 5, 0, kStamp},      {6, 1, 1, 0x8302, kStamp},
            {7, 0, 0, 0x8100, 0}};
}

// The messages on one topic, in the order they came.
std::vector<std::string> PayloadsOn(const Subscriber& sub, const std::string& topic) {
    std::vector<std::string> payloads;
    for (const auto& m : sub.Messages()) {
        if (m.topic == topic) {
            payloads.push_back(m.payload);
        }
    }
    return payloads;
}

// Lets a test compare a message that may not have come. A missing message becomes JSON null, and
// indexing that null with a key gives null again, so the expectation fails without a crash or an
// exception. Text that is not JSON becomes a discarded value instead of a parse exception.
json Json(const std::optional<MqttMessage>& m) {
    return m ? json::parse(m->payload, nullptr, false) : json();
}

// Holds what the tests share: a bus, a broker and a server loaded with Plant() but not started, so
// that each test picks when the server and the bridge come up. A test that needs other points
// calls SetPoints again before server.Start().
class MqttBridgeTest : public ::testing::Test {
  protected:
    MqttBridgeTest() { server.SetPoints(Plant(), Readings()); }
    ~MqttBridgeTest() override {
        // Runs before the members are destroyed, so the bridge gets its SIGTERM while the broker,
        // the server and the bus still exist. A test that never started a bridge, or has reset it,
        // skips this.
        if (bridge) {
            bridge->Signal(SIGTERM);
            bridge->Wait(std::chrono::seconds(10));
        }
    }

    // Starts a bridge, or replaces the one before it. The client ID is the same on each start, so
    // the broker sees a returning client and can hand over what it kept for it. Extra options go
    // after the common ones. The broker's port is read here once, so a broker that restarts under
    // a running bridge must come back on the same port.
    void StartBridge(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {VELKARO_MQTT,
                                         "--host",
                                         "127.0.0.1",
                                         "--port",
                                         std::to_string(broker.port()),
                                         "--client-id",
                                         "bridge-under-test",
                                         "--reconnect-min",
                                         "50",
                                         "--reconnect-max",
                                         "400"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        Environment env = bus.environment();
        // With the bridge in UTC, the 10:15:30.250 of kStamp is expected back as the same clock
        // time with a Z, whatever zone the machine is in.
        env["TZ"] = "UTC";
        // Freed memory kept back by AddressSanitizer would look like growth.
        env["ASAN_OPTIONS"] = "quarantine_size_mb=1";
        bridge = std::make_unique<ChildProcess>(argv, env, bus.dir() / "bridge.out",
                                                bus.dir() / "bridge.err");
    }
    // Needs a started bridge: the pointer is dereferenced without a check.
    std::string BridgeLog() const { return bridge->Err(); }

    // The status topic's latest message says online (or offline).
    bool StatusIs(Subscriber& sub, const std::string& status) {
        return sub
            .WaitFor("velkaro/status",
                     [&](const MqttMessage& m) {
                         const auto all = sub.Messages();
                         std::string last;
                         for (const auto& x : all) {
                             if (x.topic == "velkaro/status") {
                                 last = x.payload;
                             }
                         }
                         return m.payload == status && last == status;
                     })
            .has_value();
    }

    // The order of these members matters: the server's initializer takes the address of the bus,
    // so the bus must be built first. Destruction runs in reverse, so the bridge goes first and
    // the bus last.
    PrivateBus bus;
    MqttBroker broker;
    FakePointsServer server{bus.address()};
    std::unique_ptr<ChildProcess> bridge;
};

TEST_F(MqttBridgeTest, PublishesEveryPointRetainedThenEveryChange) {
    server.Start();
    StartBridge();
    Subscriber sub(broker, {"velkaro/#"}, "sub");
    ASSERT_TRUE(StatusIs(sub, "online")) << BridgeLog();
    // Once this subscriber has the message, the broker has it too, so the later subscriber is sure
    // to be given the retained copy. The retained flag could not be checked on this one, since
    // MQTT by default clears it on messages passed to a subscription that already exists.
    ASSERT_TRUE(sub.WaitFor("velkaro/Setpoint")) << BridgeLog();
    // A subscriber that comes later gets them as the broker retained them.
    Subscriber late(broker, {"velkaro/#"}, "late");
    const auto setpoint = late.WaitFor("velkaro/Setpoint");
    ASSERT_TRUE(setpoint) << BridgeLog();
    EXPECT_TRUE(setpoint->retained);
    EXPECT_EQ(Json(setpoint), json::parse(R"({"id":2,"value":12.3,"raw":123,"quality":0,
        "good":true,"ts":"2026-12-22T10:15:30.250Z"})"));
    // Names that cannot be topic levels, or that two points share, give way to the registers.
    for (const char* topic : {"velkaro/Counter", "velkaro/com1-1-ir3", "velkaro/com1-1-ir4",
                              "velkaro/com1-1-ir5", "velkaro/Coil"}) {
        EXPECT_TRUE(sub.WaitFor(topic)) << topic;
    }
    // A reading with a quality other than 0 is published all the same, with its quality as a
    // number and "good" false.
    EXPECT_EQ(Json(sub.WaitFor("velkaro/Coil"))["quality"], 0x8302);
    EXPECT_EQ(Json(sub.WaitFor("velkaro/Coil"))["good"], false);
    EXPECT_THAT(BridgeLog(), HasSubstr("point 3 \"Flow\": the name is repeated (points 3 4)"));
    EXPECT_THAT(BridgeLog(), HasSubstr("point 5 \"a/b\": the name is not a valid topic level"));

    // One second is added to the time as a fraction of a day, so 30.250 becomes 31.250 in the
    // check below.
    server.Change({{1, 42, 42, 0, kStamp + 1.0 / 86400}});
    // The topic already holds a message with 41, so the wait has to look for the new value and not
    // just for the topic.
    const auto changed = sub.WaitFor("velkaro/Counter", [](const MqttMessage& m) {
        return json::parse(m.payload)["value"] == 42.0;
    });
    ASSERT_TRUE(changed);
    EXPECT_EQ(Json(changed)["ts"], "2026-12-22T10:15:31.250Z");

    // A point not read yet has no value to publish; its first reading is.
    sub.Ready(broker);
    EXPECT_TRUE(PayloadsOn(sub, "velkaro/Later").empty());
    server.Change({{7, 70, 70, 0, kStamp}});
    EXPECT_TRUE(sub.WaitFor("velkaro/Later")) << BridgeLog();
    EXPECT_EQ(PayloadsOn(sub, "velkaro/Later").size(), 1u);
}

TEST_F(MqttBridgeTest, WritesReachTheServerAndTheirOutcomesComeBack) {
    // The fake server's answer is a flag and a text. For Coil the text names the exception code,
    // and the result is expected to carry it both as the number 2 and within the reason.
    server.OnWrite([](const FakePointsServer::WriteCall& w) {
        if (w.id == 6) {
            return FakePointsServer::Answer{false, "refused with exception code 2"};
        }
        return FakePointsServer::Answer{true, ""};
    });
    server.Start();
    Subscriber sub(broker, {"velkaro/status", "velkaro/+/set/result"}, "results");
    // The subscription stands before the bridge starts, so no result can be published ahead of it.
    sub.Ready(broker);
    StartBridge();
    ASSERT_TRUE(StatusIs(sub, "online")) << BridgeLog();

    // At a multiplier of 0.1 the value 12.54 is 125.4 raw, which becomes 125 and reads back as
    // 12.5. The server is still given 12.54, as checked at the end: the bridge passes the value on
    // unrounded and reports what was really set.
    PublishMessage(broker, "velkaro/Setpoint/set", "12.54");
    EXPECT_EQ(Json(sub.WaitFor("velkaro/Setpoint/set/result")),
              json::parse(R"({"result":"confirmed","value":12.5,"raw":125})"));
    // A payload with "raw" skips the scaling. Its result then names the raw number and has no
    // "value".
    PublishMessage(broker, "velkaro/Coil/set", R"({"raw": 1})");
    EXPECT_EQ(Json(sub.WaitFor("velkaro/Coil/set/result")),
              json::parse(R"({"result":"refused","code":2,
                              "reason":"refused with exception code 2","raw":1})"));
    PublishMessage(broker, "velkaro/Nothing/set", "1");
    EXPECT_EQ(Json(sub.WaitFor("velkaro/Nothing/set/result"))["result"], "unknown point");
    // Point 3 shares its name, so it is addressed by the register topic that replaces the name. It
    // is an input register, which Modbus cannot write.
    PublishMessage(broker, "velkaro/com1-1-ir3/set", "1");
    EXPECT_EQ(Json(sub.WaitFor("velkaro/com1-1-ir3/set/result"))["result"], "read-only");
    PublishMessage(broker, "velkaro/Setpoint/set", "one");
    // This topic already carried the confirmed result of the first write, so the wait must pick
    // out the new outcome.
    EXPECT_TRUE(sub.WaitFor("velkaro/Setpoint/set/result", [](const MqttMessage& m) {
        return json::parse(m.payload)["result"] == "bad request";
    }));

    // Five messages were sent, but two reach the server: the unknown point, the read-only one and
    // the unreadable payload are answered by the bridge itself. Coil's write counts here, because
    // it was the server that refused it.
    const auto writes = server.Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].id, 2);
    EXPECT_FALSE(writes[0].raw);
    EXPECT_EQ(writes[0].value, 12.54);
    EXPECT_EQ(writes[1].id, 6);
    EXPECT_TRUE(writes[1].raw);
    EXPECT_EQ(writes[1].rawValue, 1u);
}

TEST_F(MqttBridgeTest, WritesWaitInOrderAndAFloodBeyondTheQueueIsRefused) {
    // Writes are held before the bridge exists, so the first one stays in flight for as long as
    // the test wants and the queue behind it fills in a known way.
    server.HoldWrites(true);
    server.Start();
    StartBridge({"--write-queue", "3", "--writes-in-flight", "1"});
    Subscriber sub(broker, {"velkaro/status", "velkaro/Setpoint/set/result"}, "flood");
    ASSERT_TRUE(StatusIs(sub, "online")) << BridgeLog();
    sub.Ready(broker);
    // Published one after another, so the numbers give the order: 1 is in flight, 2, 3 and 4 fill
    // the queue of three, and 5 and 6 find it full.
    for (int i = 1; i <= 6; ++i) {
        PublishMessage(broker, "velkaro/Setpoint/set", std::to_string(i));
    }
    // One in flight, three waiting, two refused.
    ASSERT_TRUE(PollUntil([&] {
        return sub.Messages().size() >= 2 + 2 && server.Writes().size() == 1;
    })) << BridgeLog();
    server.HoldWrites(false);
    ASSERT_TRUE(PollUntil([&] {
        int results = 0;
        for (const auto& m : sub.Messages()) {
            // The comparison adds 1 for a result and 0 for any other message, which keeps the
            // status messages out of the count.
            results += m.topic == "velkaro/Setpoint/set/result";
        }
        return results == 6;
    })) << BridgeLog();
    std::vector<json> results;
    for (const auto& m : sub.Messages()) {
        if (m.topic == "velkaro/Setpoint/set/result") {
            results.push_back(json::parse(m.payload));
        }
    }
    // The refusals come first although 5 and 6 were sent last: they are answered at once, while 1
    // to 4 get their results after the hold is lifted.
    EXPECT_EQ(results[0]["result"], "queue full");
    EXPECT_EQ(results[0]["value"], 5.0);
    EXPECT_EQ(results[1]["result"], "queue full");
    // results[2] to results[5] belong to the values 1 to 4. The server's own list is checked as
    // well, so both the writes and their answers must keep the order of sending.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(results[2 + i]["result"], "confirmed");
        EXPECT_EQ(results[2 + i]["value"], i + 1.0);
        EXPECT_EQ(server.Writes()[i].value, i + 1.0);
    }
}

TEST_F(MqttBridgeTest, ABrokerRestartGetsTheCurrentStateAgain) {
    server.Start();
    StartBridge();
    {
        // This subscriber lives in a block of its own so that it is gone before the broker stops.
        // The one made after the restart starts with no messages, so an old "online" cannot
        // satisfy it.
        Subscriber sub(broker, {"velkaro/status"}, "before");
        ASSERT_TRUE(StatusIs(sub, "online")) << BridgeLog();
    }
    broker.Stop();
    server.Change({{1, 99, 99, 0, kStamp}});  // while the broker is gone
    broker.Start();  // no persistence: whatever it holds now, the bridge sent after its restart
    Subscriber sub(broker, {"velkaro/#"}, "after");
    ASSERT_TRUE(StatusIs(sub, "online")) << BridgeLog();
    // The broker may deliver more than one state of this point, so the wait is for 99, the value
    // set during the outage. Setpoint did not change meanwhile and must be sent again too.
    const auto counter = sub.WaitFor("velkaro/Counter", [](const MqttMessage& m) {
        return json::parse(m.payload)["value"] == 99.0;
    });
    EXPECT_TRUE(counter) << BridgeLog();
    EXPECT_TRUE(sub.WaitFor("velkaro/Setpoint"));
    EXPECT_THAT(BridgeLog(), HasSubstr("lost the broker"));
}

TEST_F(MqttBridgeTest, WhileTheBrokerIsGoneOnlyEachPointsLatestStateWaits) {
    constexpr int kPoints = 2000;
    std::vector<PointInfo> points;
    std::vector<PointReading> readings;
    for (int id = 1; id <= kPoints; ++id) {
        points.push_back(Point(uint16_t(id), "P" + std::to_string(id), 3));
        readings.push_back({uint16_t(id), 0, 0, 0, kStamp});
    }
    // Replaces the fixture's points. This has to come before the server starts, as the bridge is
    // to list these 2000 from the beginning.
    server.SetPoints(points, readings);
    server.Start();
    StartBridge();
    {
        Subscriber sub(broker, {"velkaro/status", "velkaro/P2000"}, "before");
        ASSERT_TRUE(sub.WaitFor("velkaro/P2000")) << BridgeLog();
    }
    broker.Stop();
    // The memory is measured from the moment the bridge itself has noticed the loss; before that
    // it could still be handing messages to a dying connection.
    ASSERT_TRUE(
        PollUntil([&] { return BridgeLog().find("lost the broker") != std::string::npos; }));
    const auto before = ResidentKb(bridge->pid());
    // 100 000 changes while nobody can take them; kept one by one they would be some 15 MB.
    for (int round = 1; round <= 50; ++round) {
        for (auto& r : readings) {
            r.Value = round;
            r.RealValue = uint16_t(round);
        }
        server.Change(readings);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last batch taken in
    const auto after = ResidentKb(bridge->pid());
    // Both sizes are optional and are dereferenced in the next check, so a failed measurement has
    // to end the test here.
    ASSERT_TRUE(before && after);
    // The limit of 4096 kB lies well under the 15 MB or so that a backlog of all changes would
    // take, and leaves room for one pending state for each point and for ordinary allocator noise.
    EXPECT_LT(*after - *before, 4096)
        << "grown from " << *before << " kB while the broker was gone";

    broker.Start();
    Subscriber sub(broker, {"velkaro/#"}, "after");
    ASSERT_TRUE(sub.WaitFor("velkaro/P2000", [](const MqttMessage& m) {
        return json::parse(m.payload)["value"] == 50.0;
    })) << BridgeLog();
    sub.Ready(broker);
    // The count is of messages, not of distinct topics. Together with the check for 50 it rules
    // out both a replay of older values and a second copy of the newest: 2000 points must give
    // 2000 messages.
    int latest = 0;
    for (const auto& m : sub.Messages()) {
        if (m.topic.rfind("velkaro/P", 0) == 0) {
            EXPECT_EQ(json::parse(m.payload)["value"], 50.0) << m.topic << " is stale";
            ++latest;
        }
    }
    EXPECT_EQ(latest, kPoints) << "every point once, with its latest value";
}

TEST_F(MqttBridgeTest, AServerThatGoesSaysOfflineAndOneThatComesBackGivesItsNewPoints) {
    server.HoldWrites(true);
    server.Start();
    StartBridge();
    Subscriber sub(broker, {"velkaro/status", "velkaro/+/set/result"}, "server");
    ASSERT_TRUE(StatusIs(sub, "online")) << BridgeLog();
    sub.Ready(broker);
    PublishMessage(broker, "velkaro/Setpoint/set", "1");
    // The write must have reached the server before it stops. Otherwise the test would cover a
    // write still waiting in the bridge, not one that was sent and lost its answer.
    ASSERT_TRUE(PollUntil([&] { return server.Writes().size() == 1; }));

    server.Stop();  // with the write unanswered
    EXPECT_TRUE(StatusIs(sub, "offline")) << BridgeLog();
    EXPECT_EQ(Json(sub.WaitFor("velkaro/Setpoint/set/result"))["result"], "server unavailable");
    // Counter is an input register, so with the server up this would be answered "read-only". With
    // no server the answer is "server unavailable", whatever the kind of point.
    PublishMessage(broker, "velkaro/Counter/set", "1");
    EXPECT_EQ(Json(sub.WaitFor("velkaro/Counter/set/result"))["result"], "server unavailable");

    // It comes back with another configuration: Coil is gone, Level is new.
    auto points = Plant();
    auto readings = Readings();
    // Index 5 is the point with ID 6. The reading goes with the point so that both lists stay
    // aligned, and the assertion after them checks that the index still means Coil should Plant()
    // be reordered.
    points.erase(points.begin() + 5);
    readings.erase(readings.begin() + 5);
    ASSERT_EQ(Plant()[5].TagName, "Coil");
    points.push_back(Point(8, "Level", 3));
    readings.push_back({8, 70, 70, 0, kStamp});
    server.SetPoints(points, readings);
    server.HoldWrites(false);
    server.Start();
    // The last status seen was "offline", so this waits for a new "online" and cannot be met by
    // the one from the start.
    EXPECT_TRUE(StatusIs(sub, "online")) << BridgeLog();
    // A new subscriber is given what the broker retains. An MQTT topic cleared with an empty
    // retained message has nothing to deliver, so Coil must not appear here at all.
    Subscriber fresh(broker, {"velkaro/#"}, "fresh");
    ASSERT_TRUE(fresh.WaitFor("velkaro/Level")) << BridgeLog();
    fresh.Ready(broker);  // every retained message has come
    for (const auto& m : fresh.Messages()) {
        EXPECT_NE(m.topic, "velkaro/Coil") << "the removed point's state is still retained";
    }
}

TEST_F(MqttBridgeTest, ANewSessionOfTheSameServerIsListedAgain) {
    server.Start();
    StartBridge();
    Subscriber sub(broker, {"velkaro/#"}, "session");
    ASSERT_TRUE(sub.WaitFor("velkaro/Counter")) << BridgeLog();
    // A restart from an edited file: the same IDs, other names; every point comes not read yet.
    auto points = Plant();
    points[0].TagName = "Pulses";
    std::vector<PointReading> fresh;
    for (const auto& p : points) {
        fresh.push_back({p.ID, 0, 0, 0x8100, 0});
    }
    // The new list is in place before the change is sent, so a bridge that lists again on seeing
    // it finds the new name.
    server.SetPoints(points, fresh);
    server.Change(fresh);
    // The first call was made at the start and the second must follow from the points falling back
    // to not read yet. Waiting for it here means that the reading sent next meets the new list.
    EXPECT_TRUE(PollUntil([&] { return server.ListCalls() == 2; }));
    server.Change({{1, 5, 5, 0, kStamp}});  // its first reading in the new session
    const auto renamed = sub.WaitFor("velkaro/Pulses");
    ASSERT_TRUE(renamed) << BridgeLog();
    EXPECT_EQ(Json(renamed)["id"], 1);
    EXPECT_EQ(Json(renamed)["value"], 5);
    // An empty payload on a retained topic is how MQTT deletes the retained message, and a
    // subscriber that was there before sees it arrive as an empty message.
    EXPECT_TRUE(sub.WaitFor("velkaro/Counter", [](const MqttMessage& m) {
        return m.payload.empty();
    })) << "the old name's retained state is cleared";
    // Still two: an ordinary first reading must not be taken for another new session and set off a
    // third listing.
    EXPECT_EQ(server.ListCalls(), 2);
}

TEST_F(MqttBridgeTest, TheBrokerSaysOfflineForABridgeThatDied) {
    server.Start();
    StartBridge();
    Subscriber sub(broker, {"velkaro/status"}, "will");
    ASSERT_TRUE(StatusIs(sub, "online")) << BridgeLog();
    // SIGKILL leaves the process no chance to send anything, so the "offline" must be the will
    // that it left with the broker when it connected.
    bridge->Signal(SIGKILL);
    bridge->Wait(std::chrono::seconds(5));
    EXPECT_TRUE(StatusIs(sub, "offline"));
}

TEST_F(MqttBridgeTest, AStoppedBridgeSaysOfflineItself) {
    server.Start();
    StartBridge();
    Subscriber sub(broker, {"velkaro/status"}, "stop");
    ASSERT_TRUE(StatusIs(sub, "online")) << BridgeLog();
    bridge->Signal(SIGTERM);
    // An orderly MQTT disconnect makes the broker drop the will, so a bridge that ends cleanly has
    // to publish "offline" before it leaves. Status 0 shows that it ended by itself and not by the
    // signal.
    EXPECT_EQ(bridge->Wait(std::chrono::seconds(10)), 0);
    EXPECT_TRUE(StatusIs(sub, "offline"));
    // The process has already ended, so the fixture's destructor is left nothing to signal.
    bridge.reset();
}

TEST_F(MqttBridgeTest, HomeAssistantDiscoveryDescribesEachPointByItsKind) {
    server.Start();
    StartBridge({"--ha-discovery"});
    Subscriber sub(broker, {"homeassistant/#"}, "ha");
    // The later subscriber checks the retained flag of point 2, which holds if that config is at
    // the broker before it subscribes. Waiting for point 5 first relies on the configs being sent
    // in the order of the points.
    ASSERT_TRUE(sub.WaitFor("homeassistant/sensor/velkaro/com1-1-ir5/config")) << BridgeLog();
    Subscriber late(broker, {"homeassistant/#"}, "ha-late");
    const auto number = late.WaitFor("homeassistant/number/velkaro/com1-1-hr2/config");
    ASSERT_TRUE(number) << BridgeLog();
    EXPECT_TRUE(number->retained);
    // The identity is made from the registers, not from the name or the ID, so that it outlasts a
    // rename or a renumbering. The topics still use the name. The second availability topic is the
    // point's own state, which lets one bad point be unavailable while the bridge is online.
    EXPECT_EQ(Json(number)["unique_id"], "velkaro_com1-1-hr2");
    EXPECT_EQ(Json(number)["command_topic"], "velkaro/Setpoint/set");
    EXPECT_EQ(Json(number)["availability"][0]["topic"], "velkaro/status");
    EXPECT_EQ(Json(number)["availability"][1]["topic"], "velkaro/Setpoint");
    EXPECT_TRUE(sub.WaitFor("homeassistant/switch/velkaro/com1-1-coil6/config"));
    EXPECT_TRUE(sub.WaitFor("homeassistant/sensor/velkaro/com1-1-ir3/config"));
}

TEST_F(MqttBridgeTest, TheStatusSaysOnlineAtTheStartWithoutOfflineBeforeIt) {
    server.Start();
    Subscriber sub(broker, {"velkaro/status"}, "start");
    // Being subscribed before the bridge exists, this subscriber sees its whole status history. A
    // brief "offline" ahead of "online" would be lost on a later one, which gets just the retained
    // last message.
    sub.Ready(broker);
    StartBridge();
    ASSERT_TRUE(StatusIs(sub, "online")) << BridgeLog();
    sub.Ready(broker);
    EXPECT_THAT(PayloadsOn(sub, "velkaro/status"), ::testing::ElementsAre("online"));
}

// Ten clients publish 1000 set messages each, as fast as the broker takes them, while the
// server holds every write: what goes beyond the queue is refused at once, then the writes
// are released; every set message gets exactly one result, every write done its own.
TEST_F(MqttBridgeTest, AFloodOfSetsFromTenClientsGetsOneResultEach) {
    constexpr int kClients = 10;
    constexpr int kSets = 1000;
    std::vector<PointInfo> points = {Point(1, "S0", 4), Point(2, "S1", 4), Point(3, "S2", 4)};
    server.SetPoints(points, {{1, 0, 0, 0, kStamp}, {2, 0, 0, 0, kStamp}, {3, 0, 0, 0, kStamp}});
    server.HoldWrites(true);
    server.Start();
    StartBridge();
    Subscriber sub(broker, {"velkaro/status", "velkaro/+/set/result"}, "results");
    ASSERT_TRUE(StatusIs(sub, "online")) << BridgeLog();
    sub.Ready(broker);
    TempDir files;
    // First one write for each point, held at the server: the flood then meets a queue that
    // only the flood fills, whatever order its sets arrive in.
    for (std::size_t p = 0; p < points.size(); ++p) {
        // The first writes carry -1, -2 and -3, values the flood does not use, so that each set in
        // the test has a value of its own by which its result can be told.
        const auto file = files.Write("first" + std::to_string(p), std::to_string(-1 - int(p)));
        auto first = StartPublishingLines(broker, "velkaro/S" + std::to_string(p) + "/set", file,
                                          "first" + std::to_string(p));
        EXPECT_EQ(first->Wait(std::chrono::seconds(120)), 0) << first->Err();
        // The wait is for p + 1 writes, so each point has its one write in flight before the next
        // is sent.
        ASSERT_TRUE(
            PollUntil([&] { return server.Writes().size() == p + 1; }, std::chrono::seconds(120)))
            << BridgeLog();
    }
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (int c = 0; c < kClients; ++c) {
        std::string lines;
        for (int i = 0; i < kSets; ++i) {
            // Client c sends c * 1000 to c * 1000 + 999 to point c % 3: client 4 sends 4000 to
            // 4999 to S1. No number is sent twice, whichever point it goes to.
            lines += std::to_string(c * kSets + i) + "\n";
        }
        const auto file = files.Write("sets" + std::to_string(c), lines);
        clients.push_back(StartPublishingLines(broker, "velkaro/S" + std::to_string(c % 3) + "/set",
                                               file, "flood" + std::to_string(c)));
    }
    for (auto& client : clients) {
        EXPECT_EQ(client->Wait(std::chrono::seconds(120)), 0) << client->Err();
    }
    // Reads the subscriber's messages afresh on each call, so it can be polled. The status
    // messages are not results and are left out.
    const auto results = [&] {
        std::vector<json> all;
        for (const auto& m : sub.Messages()) {
            if (m.topic.find("/set/result") != std::string::npos) {
                all.push_back(json::parse(m.payload));
            }
        }
        return all;
    };
    // One write in flight for each point, WriteQueue waiting: the rest refused, before any
    // write has ended.
    const std::size_t taken = points.size() + 1000;
    const std::size_t refused = kClients * kSets - 1000;
    const std::size_t sets = kClients * kSets + points.size();
    ASSERT_TRUE(PollUntil([&] { return results().size() >= refused; }, std::chrono::seconds(120)))
        << results().size() << " results\n"
        << BridgeLog();
    // The server still has just the three first writes, so none of the refusals seen so far waited
    // for a write to end.
    EXPECT_EQ(server.Writes().size(), points.size());
    for (const json& r : results()) {
        EXPECT_EQ(r["result"], "queue full");
    }
    server.HoldWrites(false);
    ASSERT_TRUE(PollUntil([&] { return results().size() >= sets; }, std::chrono::seconds(120)))
        << results().size() << " results\n"
        << BridgeLog();
    // Gives a surplus result time to arrive; a duplicate that came after the count was reached
    // would otherwise go unnoticed.
    sub.Ready(broker);
    // Keyed by the value that was set, which refused and confirmed results both carry. The values
    // are whole numbers, so they are exact as doubles and can serve as keys.
    std::map<double, int> answers;
    std::set<double> confirmed;
    for (const json& r : results()) {
        ++answers[r["value"].get<double>()];
        if (r["result"] == "confirmed") {
            confirmed.insert(r["value"].get<double>());
        }
    }
    EXPECT_EQ(answers.size(), sets);
    for (const auto& [value, times] : answers) {
        ASSERT_EQ(times, 1) << value << " answered " << times << " times";
    }
    std::set<double> written;
    for (const auto& w : server.Writes()) {
        written.insert(w.value);
    }
    // The sets compared next would hide a write done twice, so the plain number of writes is
    // checked as well.
    EXPECT_EQ(server.Writes().size(), taken);
    EXPECT_EQ(confirmed, written) << "every write done has its result, and only those";
    EXPECT_THAT(BridgeLog(), Not(HasSubstr("lost")));
}

TEST_F(MqttBridgeTest, SetsThatComeWhileTheBridgeIsAwayAreWrittenWhenItIsBack) {
    server.Start();
    StartBridge();
    Subscriber sub(broker, {"velkaro/status", "velkaro/+/set/result"}, "away");
    ASSERT_TRUE(StatusIs(sub, "online")) << BridgeLog();
    bridge->Signal(SIGTERM);
    ASSERT_EQ(bridge->Wait(std::chrono::seconds(10)), 0);
    // Waiting for "offline" keeps the old "online" from passing for the second bridge's, and makes
    // sure that the set below is published while no bridge is connected.
    ASSERT_TRUE(StatusIs(sub, "offline"));
    PublishMessage(broker, "velkaro/Setpoint/set", "7.5");  // QoS 1: the broker keeps it
    // The broker keeps QoS 1 messages for a client with a persistent session, and knows it by its
    // client ID. The same ID in each StartBridge is what lets this bridge receive the set; one
    // write at the server shows that it came once.
    StartBridge();
    EXPECT_EQ(Json(sub.WaitFor("velkaro/Setpoint/set/result"))["result"], "confirmed")
        << BridgeLog();
    ASSERT_EQ(server.Writes().size(), 1u);
    EXPECT_EQ(server.Writes()[0].value, 7.5);
}

TEST_F(MqttBridgeTest, ARetainedSetIsNeverWrittenOnlyAnsweredAndCleared) {
    server.Start();
    // One left before the bridge came, one published while it is connected.
    PublishMessage(broker, "velkaro/Counter/set", "7", true);
    StartBridge();
    Subscriber sub(broker, {"velkaro/status", "velkaro/+/set/result"}, "retained");
    ASSERT_TRUE(StatusIs(sub, "online")) << BridgeLog();
    EXPECT_EQ(Json(sub.WaitFor("velkaro/Counter/set/result"))["result"], "ignored");
    sub.Ready(broker);
    // By default MQTT clears the retain flag on a message passed to a subscriber already
    // connected, so this case can look different to the bridge from the one before.
    PublishMessage(broker, "velkaro/Setpoint/set", "5", true);
    EXPECT_EQ(Json(sub.WaitFor("velkaro/Setpoint/set/result"))["result"], "ignored") << BridgeLog();
    // Both are cleared: a bridge that connects again finds none.
    Subscriber sets(broker, {"velkaro/+/set"}, "sets");
    sets.Ready(broker);
    for (const auto& m : sets.Messages()) {
        // A live message that passes through while the bridge clears the topic is harmless. What
        // counts is a retained message with content, which would reach the next bridge that
        // subscribes.
        EXPECT_FALSE(m.retained && !m.payload.empty()) << m.topic << " is still retained";
    }
    bridge->Signal(SIGTERM);
    ASSERT_EQ(bridge->Wait(std::chrono::seconds(10)), 0);
    StartBridge();  // subscribes again: no retained set is left for it
    // StatusIs could be met by the first bridge's "online" if the "offline" had not arrived yet.
    // Counting two of them, with "online" last, proves that the second bridge is up. The count is
    // tested first, so back() is not called on an empty list.
    ASSERT_TRUE(PollUntil([&] {
        const auto statuses = PayloadsOn(sub, "velkaro/status");
        return std::count(statuses.begin(), statuses.end(), "online") == 2 &&
               statuses.back() == "online";
    })) << BridgeLog();
    sub.Ready(broker);
    // This subscriber spans both bridges, so still one result for each topic means that the second
    // bridge was given no retained set.
    EXPECT_EQ(PayloadsOn(sub, "velkaro/Counter/set/result").size(), 1u);
    EXPECT_EQ(PayloadsOn(sub, "velkaro/Setpoint/set/result").size(), 1u);
    EXPECT_TRUE(server.Writes().empty());
}

TEST_F(MqttBridgeTest, ABridgeStartedOnAChangedPlantClearsWhatItsPredecessorLeft) {
    server.Start();
    StartBridge({"--ha-discovery"});
    {
        Subscriber sub(broker, {"homeassistant/#"}, "first");
        // Both configs must be out before the bridge is stopped, or it might leave nothing behind
        // for its successor to clear.
        ASSERT_TRUE(sub.WaitFor("homeassistant/switch/velkaro/com1-1-coil6/config")) << BridgeLog();
        ASSERT_TRUE(sub.WaitFor("homeassistant/sensor/velkaro/com1-1-ir7/config"));
    }
    bridge->Signal(SIGTERM);
    ASSERT_EQ(bridge->Wait(std::chrono::seconds(10)), 0);
    bridge.reset();
    // The plant is edited meanwhile: an item at the top moves every ID, Coil is gone.
    std::vector<PointInfo> points = {Point(1, "New", 3)};
    // Without this, New would have address 1, the register that Counter keeps, and the two would
    // claim the same entity.
    points[0].Address = 100;
    std::vector<PointReading> readings = {{1, 1, 1, 0, kStamp}};
    const auto old = Plant();
    const auto oldReadings = Readings();
    for (std::size_t i = 0; i < old.size(); ++i) {
        if (old[i].TagName == "Coil") {
            continue;
        }
        PointInfo p = old[i];
        // IDs are handed out by position: New has 1, Counter moves from 1 to 2 and Setpoint from 2
        // to 3. The address stays as copied, so the registers, and the entity IDs made from them,
        // do not move.
        p.ID = static_cast<uint16_t>(points.size() + 1);
        PointReading r = oldReadings[i];
        r.ID = p.ID;
        points.push_back(p);
        readings.push_back(r);
    }
    server.Stop();
    server.SetPoints(points, readings);
    server.Start();
    // Subscribed before the second bridge starts, so it sees the clearing as it happens. It is
    // first given the old retained contents, which is why the waits below ask for an empty
    // payload.
    Subscriber watch(broker, {"velkaro/Coil", "homeassistant/switch/velkaro/com1-1-coil6/config"},
                     "watch");
    StartBridge({"--ha-discovery"});
    ASSERT_TRUE(watch.WaitFor("homeassistant/switch/velkaro/com1-1-coil6/config",
                              [](const MqttMessage& m) { return m.payload.empty(); }))
        << BridgeLog();
    ASSERT_TRUE(watch.WaitFor("velkaro/Coil", [](const MqttMessage& m) {
        return m.payload.empty();
    })) << BridgeLog();
    Subscriber fresh(broker, {"velkaro/#", "homeassistant/#"}, "fresh");
    ASSERT_TRUE(fresh.WaitFor("homeassistant/sensor/velkaro/com1-1-ir100/config")) << BridgeLog();
    fresh.Ready(broker);
    std::set<std::string> states;
    std::set<std::string> entities;
    for (const auto& m : fresh.Messages()) {
        // Keeps what the broker really stores. Messages passed on live lack the retained flag, and
        // empty ones are deletions.
        if (!m.retained || m.payload.empty()) {
            continue;
        }
        if (m.topic.rfind("homeassistant/", 0) == 0) {
            entities.insert(m.topic);
        } else if (m.topic != "velkaro/status") {
            states.insert(m.topic);
        }
    }
    // Every point with a value, and an entity for every point: no more.
    EXPECT_EQ(states.size(), points.size() - 1) << "Later is not read yet";
    EXPECT_EQ(entities.size(), points.size());
    // The setpoint kept its entity though its ID moved.
    const auto number = fresh.WaitFor("homeassistant/number/velkaro/com1-1-hr2/config");
    ASSERT_TRUE(number);
    EXPECT_EQ(Json(number)["unique_id"], "velkaro_com1-1-hr2");
    EXPECT_EQ(Json(number)["command_topic"], "velkaro/Setpoint/set");
}

class MqttBridgeLoginTest : public ::testing::Test {
  protected:
    // Static because it runs while the members are still being initialized. Its result is extra
    // broker configuration that names the password file, so the directory must outlive the broker.
    static std::string PasswordConfig(const TempDir& dir) {
        const std::string file = (dir / "passwd").string();
        // Qualified because inside a class derived from testing::Test a plain Run would name that
        // class's own member.
        const RunResult r =
            test::Run({"/usr/bin/mosquitto_passwd", "-c", "-b", file, "bridge", "Tr1cky pass"},
                      Environment{}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        // A broker started by root drops to its own user, which must still read the file.
        std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_exec);
        std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write |
                                               std::filesystem::perms::others_read);
        return "allow_anonymous false\npassword_file " + file + "\n";
    }
    // Must stay ahead of the broker, whose initializer writes the password file into this
    // directory.
    TempDir files;
    PrivateBus bus;
    MqttBroker broker{PasswordConfig(files)};
};

TEST_F(MqttBridgeLoginTest, ThePasswordComesFromItsFileAndIsNeverShown) {
    FakePointsServer server(bus.address());
    server.SetPoints(Plant(), Readings());
    server.Start();
    // The file ends in a newline that is not part of the password, so the bridge has to strip it
    // for the login to succeed.
    const auto good = files.Write("good", "Tr1cky pass\n");
    const auto bad = files.Write("bad", "wrong pass\n");
    const std::vector<std::string> common = {
        VELKARO_MQTT, "--port",          std::to_string(broker.port()),
        "--host",     "127.0.0.1",       "--user",
        "bridge",     "--reconnect-min", "50"};
    auto with = [&](std::vector<std::string> extra) {
        auto argv = common;
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    };
    const RunResult shown = test::Run(with({"--password-file", good.string(), "--print-config"}),
                                      bus.environment(), files.path());
    EXPECT_EQ(shown.status, 0);
    // The printed configuration names the file and does not show what is in it. Output and errors
    // are searched together, so the password may turn up in neither.
    EXPECT_THAT(shown.out, HasSubstr("PasswordFile=" + good.string()));
    EXPECT_THAT(shown.out + shown.err, Not(HasSubstr("Tr1cky")));

    {
        ChildProcess refused(with({"--password-file", bad.string()}), bus.environment(),
                             files / "bad.out", files / "bad.err");
        // The wrong password is looked for in the log once the refusal is there, because an error
        // message is where it would most easily slip in.
        EXPECT_TRUE(PollUntil([&] {
            return refused.Err().find("not authorised") != std::string::npos;
        })) << refused.Err();
        EXPECT_THAT(refused.Err(), Not(HasSubstr("wrong pass")));
    }
    ChildProcess bridge(with({"--password-file", good.string()}), bus.environment(),
                        files / "good.out", files / "good.err");
    EXPECT_TRUE(PollUntil([&] {
        return bridge.Err().find("connected to the broker") != std::string::npos;
    })) << bridge.Err();
    EXPECT_THAT(bridge.Err(), Not(HasSubstr("Tr1cky")));
    bridge.Signal(SIGTERM);
    EXPECT_EQ(bridge.Wait(std::chrono::seconds(10)), 0);
}

// A certificate for 127.0.0.1 that is its own CA, made by openssl; a broker started by root
// drops to its own user, which must still read the files.
std::filesystem::path SelfSignedCertificate(const TempDir& dir, const std::string& name) {
    const std::string key = (dir / (name + ".key")).string();
    const std::string cert = (dir / (name + ".pem")).string();
    const RunResult r = test::Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048",
                                   "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj",
                                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                                  Environment{}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // Others may pass through the directory but not list it, which is enough to open a file whose
    // full path is known.
    std::filesystem::permissions(
        dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    for (const std::string& f : {key, cert}) {
        std::filesystem::permissions(f, std::filesystem::perms::owner_read |
                                            std::filesystem::perms::owner_write |
                                            std::filesystem::perms::others_read);
    }
    return cert;
}

TEST(MqttBridgeTls, ConnectsToABrokerItsCaVouchesForAndToNoOther) {
    TempDir certs;
    const auto cert = SelfSignedCertificate(certs, "broker");
    // Made for the same address and subject as the broker's but with a key of its own, so the only
    // thing wrong with it as a CA is that it did not sign the broker's certificate.
    const auto other = SelfSignedCertificate(certs, "other");
    PrivateBus bus;
    MqttBroker broker("allow_anonymous true\ncertfile " + cert.string() + "\nkeyfile " +
                      (certs / "broker.key").string() + "\n");
    // Each bridge gets output files under its own name, so the log of the refused one cannot
    // satisfy the checks on the other.
    const auto start = [&](const std::filesystem::path& ca, const std::string& name) {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{VELKARO_MQTT, "--host", "127.0.0.1", "--port",
                                     std::to_string(broker.port()), "--cafile", ca.string(),
                                     "--reconnect-min", "50"},
            bus.environment(), certs / (name + ".out"), certs / (name + ".err"));
    };
    {
        auto stranger = start(other, "stranger");
        EXPECT_TRUE(PollUntil([&] { return stranger->Err().find("TLS") != std::string::npos; }))
            << stranger->Err();
        // Checked after the TLS error has been logged, when the bridge has made at least one
        // attempt.
        EXPECT_THAT(stranger->Err(), Not(HasSubstr("connected to the broker")));
    }
    auto bridge = start(cert, "trusted");
    EXPECT_TRUE(PollUntil([&] {
        return bridge->Err().find("connected to the broker") != std::string::npos;
    })) << bridge->Err()
        << broker.Log();
    bridge->Signal(SIGTERM);
    EXPECT_EQ(bridge->Wait(std::chrono::seconds(10)), 0);
}

TEST(MqttBridgeCommandLine, BadSettingsEndWithTheirPlaceAndStatus2) {
    TempDir dir;
    // 70000 is above 65535, the highest TCP port. The message is expected to lead to the mistake
    // by file, section, key and value.
    const auto ini = dir.Write("bridge.ini", "[mqtt]\nPort=70000\n");
    const RunResult r =
        test::Run({VELKARO_MQTT, "--config", ini.string()}, Environment{}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr(ini.string() + ": [mqtt] Port: \"70000\" is not an integer"));
    // A password file that does not exist ends the program with the same status as a bad setting,
    // rather than letting it try to connect without a password. No broker or bus is needed in this
    // test.
    const RunResult missing =
        test::Run({VELKARO_MQTT, "--user", "u", "--password-file", (dir / "none").string()},
                  Environment{}, dir.path());
    EXPECT_EQ(missing.status, 2);
    EXPECT_THAT(missing.err, HasSubstr("the password file cannot be read"));
    const RunResult help = test::Run({VELKARO_MQTT, "--help"}, Environment{}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("--password-file VALUE"));
}

}  // namespace
}  // namespace velkaro::test
