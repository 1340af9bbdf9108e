// The bridge's logic without a broker or a bus: topic names, payloads, settings, the queues,
// and the bridge over fake connections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "base/OleDate.h"
#include "clients/velkaro-mqtt/Backoff.h"
#include "clients/velkaro-mqtt/Bridge.h"
#include "clients/velkaro-mqtt/ChangeQueue.h"
#include "clients/velkaro-mqtt/Config.h"
#include "clients/velkaro-mqtt/Discovery.h"
#include "clients/velkaro-mqtt/Payload.h"
#include "clients/velkaro-mqtt/Topics.h"
#include "clients/velkaro-mqtt/WriteQueue.h"

namespace velkaro::mqtt {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

PointInfo Point(uint16_t id, std::string name, int32_t type = 4) {
    PointInfo p;
    p.ID = id;
    p.TagName = std::move(name);
    p.RegisterType = type;
    return p;
}

TEST(TopicLevel, AcceptsWhatSubscribersCanNameAndNothingElse) {
    struct Case {
        std::string level;
        bool valid;
    };
    const Case cases[] = {
        {"Pump1", true},     {"Temp in", true}, {"Дaвление", true}, {"a-b_c.d", true},
        {"", false},         {"a/b", false},    {"a+", false},      {"#", false},
        {"$SYS", false},     {"x\ty", false},   {"x\x7F", false},   {"\xC2\x85", false},
        {"\xFF\xFE", false}, {"\xC3", false},   {"a$", true},       {"\xC2\xA0", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidTopicLevel(c.level), c.valid) << c.level;
    }
    EXPECT_TRUE(IsValidTopicPrefix(""));
    EXPECT_TRUE(IsValidTopicPrefix("site/hall 2/velkaro"));
    EXPECT_FALSE(IsValidTopicPrefix("site//velkaro"));
    EXPECT_FALSE(IsValidTopicPrefix("site/+"));
    EXPECT_FALSE(IsValidTopicPrefix("velkaro/"));
}

TEST(TopicLevels, UseTheNameWhereItIsSoundAndUniqueElseTheId) {
    const TopicLevels levels({Point(1, "Pump"), Point(2, "Flow"), Point(3, "Flow"), Point(4, "a/b"),
                              Point(5, "status"), Point(6, "12"), Point(7, "7"), Point(8, "")});
    const std::map<uint16_t, std::string> expected = {{1, "Pump"}, {2, "2"}, {3, "3"}, {4, "4"},
                                                      {5, "5"},    {6, "6"}, {7, "7"}, {8, "8"}};
    for (const auto& [id, level] : expected) {
        ASSERT_NE(levels.LevelOf(id), nullptr);
        EXPECT_EQ(*levels.LevelOf(id), level) << id;
        EXPECT_EQ(levels.PointAt(level), id);
    }
    EXPECT_EQ(levels.PointAt("Flow"), std::nullopt);
    EXPECT_EQ(levels.PointAt("12"), std::nullopt);
    // Every fallback is said, with its reason; point 7's name is its own ID.
    ASSERT_EQ(levels.Notes().size(), 6u);
    EXPECT_THAT(levels.Notes()[0],
                HasSubstr("point 2 \"Flow\": the name is repeated (points 2 3)"));
    EXPECT_THAT(levels.Notes()[2],
                HasSubstr("point 4 \"a/b\": the name is not a valid topic level"));
    EXPECT_THAT(levels.Notes()[3], HasSubstr("status topic"));
    EXPECT_THAT(levels.Notes()[4], HasSubstr("is a number"));
}

TEST(SetTopic, GivesThePointLevelOfSetTopicsOnly) {
    EXPECT_EQ(SetTopicLevel("velkaro", "velkaro/Pump/set"), "Pump");
    EXPECT_EQ(SetTopicLevel("a/b", "a/b/7/set"), "7");
    EXPECT_EQ(SetTopicLevel("", "Pump/set"), "Pump");
    EXPECT_EQ(SetTopicLevel("velkaro", "velkaro/Pump"), std::nullopt);
    EXPECT_EQ(SetTopicLevel("velkaro", "velkaro/Pump/set/result"), std::nullopt);
    EXPECT_EQ(SetTopicLevel("velkaro", "velkaroX/Pump/set"), std::nullopt);
    EXPECT_EQ(SetTopicLevel("velkaro", "velkaro/a/b/set"), std::nullopt);
    EXPECT_EQ(SetTopicLevel("velkaro", "velkaro/set"), std::nullopt);
}

class InTimeZone : public ::testing::Test {
  protected:
    void Use(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> saved_ =
        std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

TEST_F(InTimeZone, StampsCarryTheLocalOffsetOfTheirOwnDate) {
    Use("Europe/Berlin");
    const double winter = ToOleDate(CivilTime{2026, 1, 15, 10, 30, 5, 125});
    const double summer = ToOleDate(CivilTime{2026, 7, 15, 10, 30, 5, 0});
    EXPECT_EQ(IsoTimeText(winter), "2026-01-15T10:30:05.125+01:00");
    EXPECT_EQ(IsoTimeText(summer), "2026-07-15T10:30:05.000+02:00");
    Use("America/St_Johns");
    EXPECT_EQ(IsoTimeText(winter), "2026-01-15T10:30:05.125-03:30");
    Use("UTC");
    EXPECT_EQ(IsoTimeText(ToOleDate(CivilTime{2026, 12, 31, 23, 59, 59, 999})),
              "2026-12-31T23:59:59.999+00:00");
    EXPECT_EQ(IsoTimeText(0.0), std::nullopt);  // never read
}

TEST_F(InTimeZone, StatePayloadHoldsEveryField) {
    Use("UTC");
    PointReading r{7, 12.5, 125, 0, ToOleDate(CivilTime{2026, 3, 1, 8, 0, 0, 0})};
    EXPECT_EQ(json::parse(StatePayload(r)),
              json::parse(R"({"id":7,"value":12.5,"raw":125,"quality":0,"good":true,
                              "ts":"2026-03-01T08:00:00.000+00:00"})"));
    r = PointReading{8, 0.0, 0, 0x8100, 0.0};
    EXPECT_EQ(json::parse(StatePayload(r)),
              json::parse(R"({"id":8,"value":0.0,"raw":0,"quality":33024,"good":false,
                              "ts":null})"));
}

TEST(WriteRequestPayload, NumbersAndObjectsAreWritesEverythingElseIsRefused) {
    struct Case {
        std::string payload;
        std::optional<WriteRequest> expected;  // nothing: refused
    };
    const Case cases[] = {
        {"12.5", WriteRequest{false, 12.5, 0}},
        {" -3\n", WriteRequest{false, -3.0, 0}},
        {"1e3", WriteRequest{false, 1000.0, 0}},
        {"true", WriteRequest{false, 1.0, 0}},
        {"false", WriteRequest{false, 0.0, 0}},
        {R"({"value": 20})", WriteRequest{false, 20.0, 0}},
        {R"({"value": true})", WriteRequest{false, 1.0, 0}},
        {R"({"raw": 65535})", WriteRequest{true, 0.0, 65535}},
        {R"({"raw": 4294967295})", WriteRequest{true, 0.0, 4294967295u}},
        {"12,5", std::nullopt},
        {"", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1e999", std::nullopt},
        {"ON", std::nullopt},
        {R"({"raw": -1})", std::nullopt},
        {R"({"raw": 1.5})", std::nullopt},
        {R"({"raw": 4294967296})", std::nullopt},
        {R"({"value": "12"})", std::nullopt},
        {R"({"value": 1, "raw": 1})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([1])", std::nullopt},
        {"{\"value\": 1", std::nullopt},
    };
    for (const Case& c : cases) {
        const ParsedWrite parsed = ParseWriteRequest(c.payload);
        ASSERT_EQ(parsed.request.has_value(), c.expected.has_value()) << c.payload;
        if (c.expected) {
            EXPECT_EQ(parsed.request->raw, c.expected->raw) << c.payload;
            EXPECT_EQ(parsed.request->value, c.expected->value) << c.payload;
            EXPECT_EQ(parsed.request->rawValue, c.expected->rawValue) << c.payload;
        } else {
            EXPECT_FALSE(parsed.error.empty()) << c.payload;
        }
    }
}

TEST(WriteOutcomes, TheServersReasonsGiveTheResult) {
    struct Case {
        bool ok;
        std::string reason;
        std::string result;
        std::optional<int> code;
    };
    const Case cases[] = {
        {true, "", "confirmed", std::nullopt},
        {false, "refused with exception code 2", "refused", 2},
        {false, "refused with exception code 11 (gateway target)", "refused", 11},
        {false, "no answer from slave 3", "no answer", std::nullopt},
        {false, "out of range: 70000", "out of range", std::nullopt},
        {false, "unknown point 9", "unknown point", std::nullopt},
        {false, "queue full", "queue full", std::nullopt},
        {false, "session ended", "session ended", std::nullopt},
        {false, "something new", "failed", std::nullopt},
    };
    for (const Case& c : cases) {
        const WriteOutcome o = OutcomeOfReply(c.ok, c.reason);
        EXPECT_EQ(o.result, c.result) << c.reason;
        EXPECT_EQ(o.code, c.code) << c.reason;
    }
    EXPECT_EQ(json::parse(ResultPayload(OutcomeOfReply(false, "refused with exception code 2"),
                                        WriteRequest{true, 0, 5})),
              json::parse(R"({"result":"refused","code":2,
                              "reason":"refused with exception code 2","raw":5})"));
}

TEST(Settings, FileThenCommandLineAndEveryBadValueNamesItsPlace) {
    Config config;
    ApplyConfigText(
        "[mqtt]\nHost=broker.local\nPort=8883\nQoS=2\nRetain=no\nPrefix=plant/a\n"
        "[server]\nBus=system\n[bridge]\nWriteQueue=5\n",
        "bridge.ini", config);
    EXPECT_EQ(config.host, "broker.local");
    EXPECT_EQ(config.port, 8883);
    EXPECT_EQ(config.qos, 2);
    EXPECT_FALSE(config.retain);
    EXPECT_EQ(config.prefix, "plant/a");
    EXPECT_TRUE(config.systemBus);
    EXPECT_EQ(config.writeQueue, 5);

    const CommandLine line = ParseCommandLine(
        {"--port=1884", "--retain", "--prefix", "x", "--ha-discovery", "--system"});
    EXPECT_EQ(line.config.port, 1884);
    EXPECT_TRUE(line.config.retain);
    EXPECT_EQ(line.config.prefix, "x");
    EXPECT_TRUE(line.config.haDiscovery);
    EXPECT_TRUE(line.config.systemBus);
    EXPECT_FALSE(ParseCommandLine({"--no-retain"}).config.retain);

    struct Bad {
        std::string text;
        std::string message;
    };
    const Bad bad[] = {
        {"[mqtt]\nPort=99999\n", "f.ini: [mqtt] Port: \"99999\" is not an integer from 1 to 65535"},
        {"[mqtt]\nPort=12abc\n", "f.ini: [mqtt] Port: \"12abc\""},
        {"[mqtt]\nQoS=3\n", "f.ini: [mqtt] QoS: \"3\" is not an integer from 0 to 2"},
        {"[mqtt]\nRetain=maybe\n", "f.ini: [mqtt] Retain: \"maybe\" is neither yes nor no"},
        {"[mqtt]\nPrefix=a/#\n", "f.ini: [mqtt] Prefix: \"a/#\" is not a topic prefix"},
        {"[server]\nBus=tcp\n", "f.ini: [server] Bus: \"tcp\" is neither session nor system"},
    };
    for (const Bad& b : bad) {
        Config c;
        try {
            ApplyConfigText(b.text, "f.ini", c);
            ADD_FAILURE() << b.text;
        } catch (const ConfigError& e) {
            EXPECT_THAT(e.what(), HasSubstr(b.message));
        }
    }
    const std::vector<std::vector<std::string>> badLines = {
        {"--port"},
        {"--colour", "red"},
        {"--retain=1"},
        {"extra"},
        {"--qos", "-1"},
        {"--password-file", "/x"},
        {"--cert", "c.pem", "--key", "k.pem"},
        {"--config", "/nonexistent"},
        {"--reconnect-min", "5000", "--reconnect-max", "1000"}};
    for (const auto& args : badLines) {
        EXPECT_THROW(ParseCommandLine(args), ConfigError) << args[0];
    }
}

TEST(Settings, ThePasswordIsReadFromItsFileAndNeverDescribed) {
    const std::string path = ::testing::TempDir() + "/mqtt-password";
    {
        std::ofstream out(path);
        out << "s3cret pass\r\nsecond line\n";
    }
    EXPECT_EQ(ReadPasswordFile(path), "s3cret pass");
    Config config;
    config.user = "bridge";
    config.passwordFile = path;
    const std::string described = DescribeConfig(config);
    EXPECT_THAT(described, HasSubstr("PasswordFile=" + path));
    EXPECT_THAT(described, ::testing::Not(HasSubstr("s3cret")));
    EXPECT_THROW(ReadPasswordFile(path + ".missing"), ConfigError);
}

TEST(WriteQueue, ServesInOrderOnePerPointAndRefusesBeyondItsBound) {
    WriteQueue queue(3, 2);
    EXPECT_TRUE(queue.Push(1, WriteRequest{false, 1, 0}, "a"));
    EXPECT_TRUE(queue.Push(1, WriteRequest{false, 2, 0}, "a"));
    EXPECT_TRUE(queue.Push(2, WriteRequest{false, 3, 0}, "b"));
    EXPECT_FALSE(queue.Push(3, WriteRequest{false, 4, 0}, "c"));
    const auto first = queue.NextToSend();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->request.value, 1);
    // Point 1's second write waits for its first; point 2's goes past it.
    const auto second = queue.NextToSend();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->request.value, 3);
    EXPECT_FALSE(queue.NextToSend());
    queue.Done(*first);
    const auto third = queue.NextToSend();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->request.value, 2);
    EXPECT_LT(first->serial, third->serial);
    EXPECT_TRUE(queue.Push(3, WriteRequest{false, 5, 0}, "c"));
    EXPECT_EQ(queue.TakeWaiting().size(), 1u);
    EXPECT_EQ(queue.Waiting(), 0u);
}

TEST(ChangeQueue, HoldsEachPointOnceInTheOrderOfItsFirstChange) {
    ChangeQueue q;
    for (uint16_t id : {5, 3, 5, 65535, 3, 0}) {
        q.Mark(id);
    }
    std::vector<uint16_t> order;
    while (!q.Empty()) {
        order.push_back(q.Pop());
    }
    EXPECT_THAT(order, ElementsAre(5, 3, 65535, 0));
}

TEST(Backoff, DoublesUpToTheLongestWithAFifthOfJitterAndStartsAgain) {
    Backoff backoff(std::chrono::milliseconds(100), std::chrono::milliseconds(1000), 42);
    const int64_t bases[] = {100, 200, 400, 800, 1000, 1000};
    for (int64_t base : bases) {
        const auto d = backoff.Next().count();
        EXPECT_LE(d, base);
        EXPECT_GE(d, base - base / 5);
    }
    backoff.Reset();
    EXPECT_LE(backoff.Next().count(), 100);
}

TEST(Discovery, EachKindBecomesItsEntity) {
    PointInfo holding = Point(4, "Setpoint", 4);
    holding.Mult = 0.1;
    holding.Delta = 10;
    holding.Accuracy = 1;
    const DiscoveryMessage number = DiscoveryFor(holding, "Setpoint", "site/a", "homeassistant");
    EXPECT_EQ(number.topic, "homeassistant/number/site_a/point4/config");
    const json n = json::parse(number.payload);
    EXPECT_EQ(n["command_topic"], "site/a/Setpoint/set");
    EXPECT_EQ(n["state_topic"], "site/a/Setpoint");
    EXPECT_EQ(n["availability_topic"], "site/a/status");
    EXPECT_DOUBLE_EQ(n["min"].get<double>(), -10.0);
    EXPECT_DOUBLE_EQ(n["max"].get<double>(), 6543.5);
    EXPECT_DOUBLE_EQ(n["step"].get<double>(), 0.1);
    EXPECT_EQ(DiscoveryFor(Point(1, "C", 0), "C", "v", "ha").topic, "ha/switch/v/point1/config");
    EXPECT_EQ(DiscoveryFor(Point(2, "D", 1), "D", "v", "ha").topic,
              "ha/binary_sensor/v/point2/config");
    EXPECT_FALSE(json::parse(DiscoveryFor(Point(2, "D", 1), "D", "v", "ha").payload)
                     .contains("command_topic"));
    EXPECT_EQ(DiscoveryFor(Point(3, "I", 3), "I", "v", "ha").topic, "ha/sensor/v/point3/config");
}

// The bridge over fake connections.
class FakeBroker : public BrokerLink {
  public:
    bool Publish(const std::string& topic, const std::string& payload, bool retain) override {
        if (!up) {
            return false;
        }
        sent.push_back({topic, payload, retain});
        return true;
    }
    std::size_t Unsent() const override { return unsent; }

    struct Sent {
        std::string topic;
        std::string payload;
        bool retain;
    };
    std::vector<Sent> TakeSent() { return std::exchange(sent, {}); }
    std::vector<Sent> sent;
    bool up = true;
    std::size_t unsent = 0;
};

class FakeServer : public ServerLink {
  public:
    void StartWrite(const PendingWrite& write) override { started.push_back(write); }
    std::vector<PendingWrite> started;
};

class BridgeTest : public ::testing::Test {
  protected:
    BridgeTest() {
        config.writeQueue = 2;
        config.writesInFlight = 1;
        config.publishWindow = 1000;
    }
    Bridge& Make() {
        bridge = std::make_unique<Bridge>(config, broker, server,
                                          [this](const std::string& l) { log.push_back(l); });
        return *bridge;
    }
    void Up(Bridge& b) {
        b.OnServerUp({Point(1, "A"), Point(2, "B")},
                     {PointReading{1, 1.0, 1, 0, 0}, PointReading{2, 2.0, 2, 0, 0}});
    }
    json ResultOn(const std::string& topic) {
        for (const auto& s : broker.sent) {
            if (s.topic == topic) {
                return json::parse(s.payload);
            }
        }
        return nullptr;
    }

    Config config;
    FakeBroker broker;
    FakeServer server;
    std::vector<std::string> log;
    std::unique_ptr<Bridge> bridge;
};

TEST_F(BridgeTest, PublishesStatusThenEveryPointAndAgainAfterTheBrokerCameBack) {
    Bridge& b = Make();
    b.OnBrokerConnected();
    Up(b);
    auto sent = broker.TakeSent();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0].topic, "velkaro/status");
    EXPECT_EQ(sent.back().topic, "velkaro/B");
    EXPECT_TRUE(sent.back().retain);

    // While the broker is gone, a flood of changes leaves at most one state per point.
    broker.up = false;
    b.OnBrokerLost();
    for (int i = 0; i < 10000; ++i) {
        b.OnPointsChanged({PointReading{1, double(i), uint16_t(i), 0, 0}});
    }
    EXPECT_EQ(b.WaitingChanges(), 0u);
    broker.up = true;
    b.OnBrokerConnected();
    sent = broker.TakeSent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].payload, "online");
    EXPECT_EQ(json::parse(sent[1].payload)["value"], 9999.0);
}

TEST_F(BridgeTest, ASlowBrokerCoalescesChangesInsteadOfQueueingThem) {
    Bridge& b = Make();
    b.OnBrokerConnected();
    Up(b);
    broker.TakeSent();
    broker.unsent = config.publishWindow;  // the window is full
    for (int i = 0; i < 1000; ++i) {
        b.OnPointsChanged(
            {PointReading{1, double(i), 0, 0, 0}, PointReading{2, double(i), 0, 0, 0}});
    }
    EXPECT_EQ(b.WaitingChanges(), 2u);
    broker.unsent = 0;
    b.Pump();
    const auto sent = broker.TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(json::parse(sent[0].payload)["value"], 999.0);
}

TEST_F(BridgeTest, WritesAreQueuedBoundedAndEveryOneIsAnswered) {
    Bridge& b = Make();
    b.OnBrokerConnected();
    Up(b);
    broker.TakeSent();
    b.OnMessage("velkaro/A/set", "1", false);  // in flight
    b.OnMessage("velkaro/A/set", "2", false);  // waits
    b.OnMessage("velkaro/B/set", "3", false);  // waits
    b.OnMessage("velkaro/B/set", "4", false);  // the queue is full
    b.OnMessage("velkaro/C/set", "5", false);
    b.OnMessage("velkaro/A/set", "five", false);
    b.OnMessage("velkaro/A/set", "6", true);
    ASSERT_EQ(server.started.size(), 1u);
    EXPECT_EQ(ResultOn("velkaro/B/set/result")["result"], "queue full");
    EXPECT_EQ(ResultOn("velkaro/C/set/result")["result"], "unknown point");
    EXPECT_EQ(broker.sent.size(), 4u);
    EXPECT_EQ(json::parse(broker.sent[2].payload)["result"], "bad request");
    EXPECT_EQ(json::parse(broker.sent[3].payload)["result"], "ignored");
    broker.TakeSent();

    b.OnWriteAnswer(server.started[0], false, "refused with exception code 2");
    EXPECT_EQ(ResultOn("velkaro/A/set/result"), json::parse(R"({"result":"refused","code":2,
                              "reason":"refused with exception code 2","value":1.0})"));
    ASSERT_EQ(server.started.size(), 2u);
    EXPECT_EQ(server.started[1].request.value, 2.0);

    // The server goes: what waits is answered at once, what is in flight when its call ends.
    b.OnServerGone();
    EXPECT_EQ(ResultOn("velkaro/B/set/result")["result"], "server unavailable");
    b.OnWriteFailed(server.started[1], "the bus connection was lost");
    EXPECT_EQ(broker.sent.back().topic, "velkaro/A/set/result");
    EXPECT_EQ(broker.sent.back().payload.find("server unavailable") != std::string::npos, true);
    b.OnMessage("velkaro/A/set", "7", false);
    EXPECT_EQ(json::parse(broker.sent.back().payload)["result"], "server unavailable");
    EXPECT_EQ(server.started.size(), 2u);
}

TEST_F(BridgeTest, OutcomesWaitForTheBrokerAndComeFirst) {
    Bridge& b = Make();
    b.OnBrokerConnected();
    Up(b);
    b.OnMessage("velkaro/A/set", "1", false);
    broker.up = false;
    b.OnBrokerLost();
    b.OnWriteAnswer(server.started[0], true, "");
    broker.TakeSent();
    broker.up = true;
    b.OnBrokerConnected();
    const auto sent = broker.TakeSent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].topic, "velkaro/status");
    EXPECT_EQ(sent[1].topic, "velkaro/A/set/result");
    EXPECT_EQ(json::parse(sent[1].payload)["result"], "confirmed");
}

TEST_F(BridgeTest, PointsThatTheServerNoLongerHasAreClearedAndUnknownIdsAskForAListing) {
    config.haDiscovery = true;
    Bridge& b = Make();
    b.OnBrokerConnected();
    Up(b);
    EXPECT_FALSE(b.OnPointsChanged({PointReading{9, 0, 0, 0, 0}}));
    EXPECT_TRUE(b.OnPointsChanged({PointReading{1, 0, 0, 255, 0}}));
    EXPECT_FALSE(b.OnPointsChanged({PointReading{1, 0, 0, 0x8100, 0}}));  // a new session
    EXPECT_TRUE(b.OnPointsChanged({PointReading{1, 0, 0, 0x8100, 0}}));
    broker.TakeSent();
    b.OnServerUp({Point(1, "A"), Point(3, "C", 0)}, {});
    const auto sent = broker.TakeSent();
    const auto cleared = [&](const std::string& topic) {
        return std::any_of(sent.begin(), sent.end(), [&](const FakeBroker::Sent& s) {
            return s.topic == topic && s.payload.empty() && s.retain;
        });
    };
    EXPECT_TRUE(cleared("velkaro/B"));
    EXPECT_TRUE(cleared("homeassistant/number/velkaro/point2/config"));
    EXPECT_FALSE(cleared("velkaro/A"));
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const FakeBroker::Sent& s) {
        return s.topic == "homeassistant/switch/velkaro/point3/config";
    }));
}

}  // namespace
}  // namespace velkaro::mqtt
