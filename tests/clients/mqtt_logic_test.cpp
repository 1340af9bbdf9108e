// The bridge's logic without a broker or a bus: topic names, payloads, settings, the queues,
// and the bridge over fake connections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "automation/LinkServerMethods.h"
#include "automation/PointsMethods.h"
#include "base/OleDate.h"
#include "clients/lib/Backoff.h"
#include "clients/lib/PointScaling.h"
#include "clients/lib/PointTexts.h"
#include "clients/velkaro-mqtt/Bridge.h"
#include "clients/velkaro-mqtt/ChangeQueue.h"
#include "clients/velkaro-mqtt/Config.h"
#include "clients/velkaro-mqtt/Discovery.h"
#include "clients/velkaro-mqtt/Payload.h"
#include "clients/velkaro-mqtt/Topics.h"
#include "clients/velkaro-mqtt/WriteQueue.h"
#include "core/PointRecord.h"
#include "engine/Decode.h"

namespace velkaro::mqtt {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A point on COM1, slave 1, at an address of its ID unless told otherwise.
PointInfo Point(uint16_t id, std::string name, int32_t type = 4, int32_t address = 0) {
    PointInfo p;
    p.ID = id;
    p.TagName = std::move(name);
    p.RegisterType = type;
    p.COMPort = 1;
    p.ModbusID = 1;
    // An address of 0 stands for "the same as the ID", so Point(2, "Flow") reads holding register
    // 2. A test that needs register 0 itself must set Address afterwards.
    p.Address = address != 0 ? address : id;
    // With a factor of 1 a raw number and its value are the same, so tests that don't care about
    // scaling can compare either one. Tests of scaling overwrite Mult.
    p.Mult = 1.0;
    return p;
}

// A level is the part of a topic between two slashes, so the check has to refuse whatever would
// split a topic, act as a wildcard or be invalid text in MQTT. A prefix may hold several levels
// and is checked by its own function.
TEST(TopicLevel, AcceptsWhatSubscribersCanNameAndNothingElse) {
    struct Case {
        std::string level;
        bool valid;
    };
    // The near misses matter here. "\xC2\x85" is well-formed UTF-8 but a control character, while
    // "\xC2\xA0", a no-break space, is taken. "\xC3" is a sequence cut short and "\xFF\xFE" is no
    // UTF-8 at all. A dollar sign is refused at the start and taken in "a$". Blanks alone are
    // refused, but " a " stays as it is.
    const Case cases[] = {
        {"Pump1", true},     {"Temp in", true}, {"Дaвление", true}, {"a-b_c.d", true},
        {"", false},         {"a/b", false},    {"a+", false},      {"#", false},
        {"$SYS", false},     {"x\ty", false},   {"x\x7F", false},   {"\xC2\x85", false},
        {"\xFF\xFE", false}, {"\xC3", false},   {"a$", true},       {"\xC2\xA0", true},
        {" ", false},        {"   ", false},    {" a ", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidTopicLevel(c.level), c.valid) << c.level;
    }
    // An empty prefix is allowed: topics then start with the point's own level, as in "Pump/set".
    EXPECT_TRUE(IsValidTopicPrefix(""));
    EXPECT_TRUE(IsValidTopicPrefix("site/hall 2/velkaro"));
    // A doubled slash, like a slash at the end, would leave an empty level, and an empty level is
    // not valid.
    EXPECT_FALSE(IsValidTopicPrefix("site//velkaro"));
    EXPECT_FALSE(IsValidTopicPrefix("site/+"));
    EXPECT_FALSE(IsValidTopicPrefix("velkaro/"));
}

TEST(TopicLevels, UseTheNameWhereItIsSoundAndUniqueElseTheRegister) {
    // This point has a blank name and a register away from the defaults, so its fallback has to
    // show the port, the slave, the kind of register and the address: com2-31-coil17.
    PointInfo coil = Point(9, "   ", 0, 17);
    coil.COMPort = 2;
    coil.ModbusID = 31;
    // Each unsound name here fails for its own reason: points 2 and 3 share one, 4 has a slash, 5
    // would land on the bridge's status topic, 7 looks like the key of point 2, and 8 and 9 are
    // blank.
    const TopicLevels levels({Point(1, "Pump"), Point(2, "Flow"), Point(3, "Flow"), Point(4, "a/b"),
                              Point(5, "status"), Point(6, "12"), Point(7, "com1-1-hr2"),
                              Point(8, ""), coil, Point(10, "com1-1-hr10"),
                              Point(11, "Same", 3, 40), Point(12, "Twin", 3, 40)});
    // Point 6 keeps "12", because a name of digits clashes with nothing: fallbacks come from
    // registers, not from IDs. Points 11 and 12 read the same input register 40 but have different
    // names, so their names serve as levels and just their keys need the ID added.
    const std::map<uint16_t, std::string> expected = {
        {1, "Pump"},           {2, "com1-1-hr2"},   {3, "com1-1-hr3"}, {4, "com1-1-hr4"},
        {5, "com1-1-hr5"},     {6, "12"},           {7, "com1-1-hr7"}, {8, "com1-1-hr8"},
        {9, "com2-31-coil17"}, {10, "com1-1-hr10"}, {11, "Same"},      {12, "Twin"}};
    for (const auto& [id, level] : expected) {
        // LevelOf gives a pointer that is null for an ID it does not know, so the test must stop
        // here before the next line follows it.
        ASSERT_NE(levels.LevelOf(id), nullptr);
        EXPECT_EQ(*levels.LevelOf(id), level) << id;
        // The mapping has to work in both directions: the level made from an ID must lead back to
        // that ID and to no other, or a message would reach the wrong point.
        EXPECT_EQ(levels.PointAt(level), id);
    }
    // A name that was turned down is no alias. "Flow" belongs to two points, so it finds neither
    // of them; they are reached through com1-1-hr2 and com1-1-hr3.
    EXPECT_EQ(levels.PointAt("Flow"), std::nullopt);
    EXPECT_EQ(levels.PointAt("   "), std::nullopt);
    // Two points that read one register: their keys name their IDs, the only way apart.
    EXPECT_EQ(*levels.KeyOf(11), "com1-1-ir40-11");
    EXPECT_EQ(*levels.KeyOf(12), "com1-1-ir40-12");
    // The key comes from the register even where the name serves as the level: point 1 is
    // published as "Pump" and still has the key com1-1-hr1.
    EXPECT_EQ(*levels.KeyOf(1), "com1-1-hr1");
    // Every fallback is said, with its reason; point 10's name is its own key.
    ASSERT_EQ(levels.Notes().size(), 7u);
    // Notes follow the order of the points that fell back: 2, 3, 4, 5, 7, 8, 9. Index 0 is
    // therefore point 2, index 2 is point 4, index 4 is point 7 and index 6 is point 9.
    EXPECT_THAT(levels.Notes()[0], HasSubstr("point 2 \"Flow\": the name is repeated (points 2 3)"
                                             "; published under its register as com1-1-hr2"));
    EXPECT_THAT(levels.Notes()[2],
                HasSubstr("point 4 \"a/b\": the name is not a valid topic level"));
    EXPECT_THAT(levels.Notes()[3], HasSubstr("status topic"));
    EXPECT_THAT(levels.Notes()[4], HasSubstr("point 7 \"com1-1-hr2\": the name reads as the key"));
    EXPECT_THAT(levels.Notes()[6], HasSubstr("point 9 \"   \": the name is not a valid"));
}

TEST(TopicLevels, AnItemAddedBeforeTheOthersMovesNoTopicAndNoKey) {
    // The IDs follow the order in readdata.ini: an item at the top gives every other a new one.
    std::vector<PointInfo> before = {Point(1, "Flow", 4, 10), Point(2, "Flow", 4, 11),
                                     Point(3, "Level", 3, 12)};
    std::vector<PointInfo> after = {Point(1, "New", 4, 9)};
    // The loop takes a copy of each point, so raising its ID here leaves the list in "before" with
    // the old IDs for the comparison below.
    for (PointInfo p : before) {
        ++p.ID;
        after.push_back(p);
    }
    const TopicLevels old(before);
    const TopicLevels now(after);
    for (std::size_t i = 0; i < before.size(); ++i) {
        // The new item sits at index 0, so before[i] and after[i + 1] are the same register under
        // two IDs. The two points named "Flow" must stay at com1-1-hr10 and com1-1-hr11 and the
        // third at "Level"; an ID in any of these would shift by one and leave retained messages
        // behind under the old topic.
        EXPECT_EQ(*old.LevelOf(before[i].ID), *now.LevelOf(after[i + 1].ID));
        EXPECT_EQ(*old.KeyOf(before[i].ID), *now.KeyOf(after[i + 1].ID));
    }
}

// The level is what remains between the prefix and "/set". Whether a point of that level exists is
// not decided here: "7" is handed back as it stands.
TEST(SetTopic, GivesThePointLevelOfSetTopicsOnly) {
    EXPECT_EQ(SetTopicLevel("velkaro", "velkaro/Pump/set"), "Pump");
    EXPECT_EQ(SetTopicLevel("a/b", "a/b/7/set"), "7");
    // With an empty prefix there is no leading slash to strip.
    EXPECT_EQ(SetTopicLevel("", "Pump/set"), "Pump");
    EXPECT_EQ(SetTopicLevel("velkaro", "velkaro/Pump"), std::nullopt);
    // The bridge publishes its answers on these result topics. Reading one as a set would make it
    // answer its own answers.
    EXPECT_EQ(SetTopicLevel("velkaro", "velkaro/Pump/set/result"), std::nullopt);
    // The prefix has to end at a slash: "velkaroX" begins with "velkaro" but is a different level.
    EXPECT_EQ(SetTopicLevel("velkaro", "velkaroX/Pump/set"), std::nullopt);
    EXPECT_EQ(SetTopicLevel("velkaro", "velkaro/a/b/set"), std::nullopt);
    // Nothing lies between the prefix and "set", so there is no level to give.
    EXPECT_EQ(SetTopicLevel("velkaro", "velkaro/set"), std::nullopt);
}

// The time zone belongs to the whole process, not to a test, so this fixture remembers the zone it
// finds and puts it back afterwards. Tests that call Use must be built on it, or they would change
// the zone for the tests that run after them.
class InTimeZone : public ::testing::Test {
  protected:
    void Use(const char* zone) {
        setenv("TZ", zone, 1);
        // The C library keeps the zone it has read. Without this call a change to TZ might not
        // reach the conversions that follow.
        tzset();
    }
    // This runs after a failed assertion too, so a test that stops early still gives the zone
    // back.
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            // A TZ that was not set has to be removed again, because a variable that is set but
            // empty does not mean the same as none.
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    // This is read while the fixture is being built, before a test body can call Use. The text is
    // copied into a string because a later setenv may invalidate the pointer that getenv returned.
    std::optional<std::string> saved_ =
        std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

TEST_F(InTimeZone, StampsCarryTheLocalOffsetOfTheirOwnDate) {
    Use("Europe/Berlin");
    // An OLE date is a plain number of days without a zone. The same double can therefore be read
    // in several zones below, and the 125 milliseconds must survive the trip through it.
    const double winter = ToOleDate(CivilTime{2026, 1, 15, 10, 30, 5, 125});
    const double summer = ToOleDate(CivilTime{2026, 7, 15, 10, 30, 5, 0});
    EXPECT_EQ(IsoTimeText(winter), "2026-01-15T10:30:05.125+01:00");
    // The offset comes from the date of the stamp, not from the day the test runs: Berlin is at
    // +01:00 in January and at +02:00 in July.
    EXPECT_EQ(IsoTimeText(summer), "2026-07-15T10:30:05.000+02:00");
    // The civil time stays 10:30:05.125 and just the offset changes. Newfoundland's is negative
    // and not a whole hour, so sign and minutes have to be formed separately from the hours.
    Use("America/St_Johns");
    EXPECT_EQ(IsoTimeText(winter), "2026-01-15T10:30:05.125-03:30");
    Use("UTC");
    // The last millisecond of a year: a rounding error in the double must not carry it into the
    // next day or cut it to .998.
    EXPECT_EQ(IsoTimeText(ToOleDate(CivilTime{2026, 12, 31, 23, 59, 59, 999})),
              "2026-12-31T23:59:59.999+00:00");
    EXPECT_EQ(IsoTimeText(0.0), std::nullopt);  // never read
}

TEST_F(InTimeZone, StampsArePublishedInUtcFromTheZoneOfTheirCivilTime) {
    struct Case {
        const char* zone;
        CivilTime local;
        const char* utc;
    };
    // The cases make the shift cross a boundary. 01:30 in Berlin in July less two hours is 23:30
    // the day before; 22:00 on 31 December in St John's plus 3:30 is 01:30 in the next year; 03:00
    // on 1 March 2028 in Kolkata less 5:30 is 21:30 on the leap day.
    const Case cases[] = {
        {"Europe/Berlin", {2026, 1, 15, 10, 30, 5, 125}, "2026-01-15T09:30:05.125Z"},
        {"Europe/Berlin", {2026, 7, 15, 1, 30, 5, 0}, "2026-07-14T23:30:05.000Z"},
        {"America/St_Johns", {2026, 12, 31, 22, 0, 0, 999}, "2027-01-01T01:30:00.999Z"},
        {"Asia/Kolkata", {2028, 3, 1, 3, 0, 0, 0}, "2028-02-29T21:30:00.000Z"},
        {"UTC", {2026, 12, 31, 23, 59, 59, 999}, "2026-12-31T23:59:59.999Z"},
    };
    for (const Case& c : cases) {
        // The zone has to be in force before UtcTimeText runs, since the double itself does not
        // say which zone its civil time belongs to.
        Use(c.zone);
        EXPECT_EQ(client::UtcTimeText(ToOleDate(c.local)), c.utc) << c.zone;
    }
    EXPECT_EQ(client::UtcTimeText(0.0), std::nullopt);  // never read
}

TEST_F(InTimeZone, StatePayloadHoldsEveryField) {
    // With a zone other than UTC the stamp shows that it was converted: 08:00 on 1 March in Berlin
    // must come out as 07:00Z.
    Use("Europe/Berlin");
    PointReading r{7, 12.5, 125, 0, ToOleDate(CivilTime{2026, 3, 1, 8, 0, 0, 0})};
    // Both sides are parsed, so key order and spacing don't matter, but an extra key would fail.
    // The point's factor is 1 while the value is 12.5 for a raw 125, so the value has to come from
    // the reading and not be worked out again.
    EXPECT_EQ(json::parse(StatePayload(Point(7, "P"), r)),
              json::parse(R"({"id":7,"value":12.5,"raw":125,"quality":0,"good":true,
                              "ts":"2026-03-01T07:00:00.000Z"})"));
    // 0x8100 is 33024 in decimal, as JSON has no hex. Any quality but 0 must give good as false,
    // and a stamp of 0.0 becomes null and not a date. The point has no unit and no description,
    // and the payload must leave those keys out.
    r = PointReading{8, 0.0, 0, 0x8100, 0.0};
    EXPECT_EQ(json::parse(StatePayload(Point(8, "P"), r)),
              json::parse(R"({"id":8,"value":0.0,"raw":0,"quality":33024,"good":false,
                              "ts":null})"));
    // A uint64 keeps all its bits, and the point's unit and description come along.
    PointInfo meter = Point(9, "Meter");
    meter.Format = "uint64";
    meter.Unit = "kWh";
    meter.Description = "Zähler \"Halle 2\"";
    // The largest uint64 has no exact double: the nearest is 18446744073709551616, one too many.
    // That is why raw travels as an integer of its own beside the value.
    r = PointReading{9, 18446744073709551616.0, 0xFFFFFFFFFFFFFFFFu, 0, 0.0};
    // The digits are looked for in the text itself, because a comparison after parsing could hide
    // a number that had passed through a double.
    const std::string text = StatePayload(meter, r);
    EXPECT_NE(text.find("\"raw\":18446744073709551615"), std::string::npos) << text;
    EXPECT_EQ(json::parse(text)["unit"], "kWh");
    EXPECT_EQ(json::parse(text)["description"], "Zähler \"Halle 2\"");
}

TEST(WriteRequestPayload, NumbersAndObjectsAreWritesEverythingElseIsRefused) {
    struct Case {
        std::string payload;
        std::optional<WriteRequest> expected;  // nothing: refused
    };
    // The last raw number taken is 2^64 - 1, and one more is refused. The parser knows no point,
    // so it does not ask whether a number fits the register. 1e999 is refused because it overflows
    // a double, and an object must hold exactly one of "value" and "raw", with a number or, for
    // "value", a boolean.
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
        {R"({"raw": 18446744073709551615})", WriteRequest{true, 0.0, 18446744073709551615u}},
        {"12,5", std::nullopt},
        {"", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1e999", std::nullopt},
        {"ON", std::nullopt},
        {R"({"raw": -1})", std::nullopt},
        {R"({"raw": 1.5})", std::nullopt},
        {R"({"raw": 18446744073709551616})", std::nullopt},
        {R"({"value": "12"})", std::nullopt},
        {R"({"value": 1, "raw": 1})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([1])", std::nullopt},
        {"{\"value\": 1", std::nullopt},
    };
    for (const Case& c : cases) {
        const ParsedWrite parsed = ParseWriteRequest(c.payload);
        // If one side had a request and the other none, the lines below would read an empty
        // optional, so a mismatch ends the test here.
        ASSERT_EQ(parsed.request.has_value(), c.expected.has_value()) << c.payload;
        if (c.expected) {
            // The flag says which of the two numbers counts. The other one stays 0, and the
            // comparisons hold it to that.
            EXPECT_EQ(parsed.request->raw, c.expected->raw) << c.payload;
            EXPECT_EQ(parsed.request->value, c.expected->value) << c.payload;
            EXPECT_EQ(parsed.request->rawValue, c.expected->rawValue) << c.payload;
        } else {
            // A refusal must bring its reason, as the sender gets it back on the result topic.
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
    // The server gives its reason as text, and the start of that text picks the result. A code is
    // read just after "refused with exception code", and the words behind the 11 don't disturb it;
    // the numbers in "slave 3", "70000" and "point 9" are no codes. A reason that fits no known
    // form becomes "failed", so a new wording still gets an answer.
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
    // The answer repeats the request in the form it came in: a raw write shows "raw":5 and has no
    // "value".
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
    // Settings are applied on top of the Config that is passed in, so several texts can be laid
    // over one another.
    ApplyConfigText("[server]\nTimeZone=Europe/Berlin\n", "bridge.ini", config);
    EXPECT_EQ(config.timeZone, "Europe/Berlin");

    // An option may carry its value after an equals sign or as the next argument, as --port=1884
    // and --prefix x do. Switches such as --retain stand alone and take none.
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
    // A message begins with the source's name, the section and the key, so that the user finds the
    // line. "12abc" shows that a number must fill the whole value, and not just begin it. A zone
    // name that is really a path is refused like any other unknown zone.
    const Bad bad[] = {
        {"[mqtt]\nPort=99999\n", "f.ini: [mqtt] Port: \"99999\" is not an integer from 1 to 65535"},
        {"[mqtt]\nPort=12abc\n", "f.ini: [mqtt] Port: \"12abc\""},
        {"[mqtt]\nQoS=3\n", "f.ini: [mqtt] QoS: \"3\" is not an integer from 0 to 2"},
        {"[mqtt]\nRetain=maybe\n", "f.ini: [mqtt] Retain: \"maybe\" is neither yes nor no"},
        {"[mqtt]\nPrefix=a/#\n", "f.ini: [mqtt] Prefix: \"a/#\" is not a topic prefix"},
        {"[server]\nBus=tcp\n", "f.ini: [server] Bus: \"tcp\" is neither session nor system"},
        {"[server]\nTimeZone=Mars/Olympus\n",
         "f.ini: [server] TimeZone: \"Mars/Olympus\" is not a time zone"},
        {"[server]\nTimeZone=../../etc/passwd\n", "is not a time zone"},
    };
    for (const Bad& b : bad) {
        // Each case starts from fresh settings, so a value left by the case before can't change
        // the outcome.
        Config c;
        try {
            ApplyConfigText(b.text, "f.ini", c);
            // This is reached just when the bad text was accepted without an exception.
            ADD_FAILURE() << b.text;
        } catch (const ConfigError& e) {
            EXPECT_THAT(e.what(), HasSubstr(b.message));
        }
    }
    // These fail for different reasons: an option without its value, an unknown option, a switch
    // given a value, a stray word, a number below its range, a settings file that does not exist.
    // In the last one the two numbers contradict each other, since the shortest wait of 5000 is
    // longer than the longest of 1000; that can be seen just when both are known.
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
        // The block closes the stream, and so writes the text out, before the file is read back.
        std::ofstream out(path);
        // Just the first line is the password. Its line end goes, including the carriage return of
        // a file written on Windows, but the blank inside stays.
        out << "s3cret pass\r\nsecond line\n";
    }
    EXPECT_EQ(ReadPasswordFile(path), "s3cret pass");
    Config config;
    config.user = "bridge";
    config.passwordFile = path;
    // The description names the path of the password file but must not hold what stands in it.
    const std::string described = DescribeConfig(config);
    EXPECT_THAT(described, HasSubstr("PasswordFile=" + path));
    EXPECT_THAT(described, ::testing::Not(HasSubstr("s3cret")));
    EXPECT_THROW(ReadPasswordFile(path + ".missing"), ConfigError);
}

TEST(WriteQueue, ServesInOrderOnePerPointAndRefusesBeyondItsBound) {
    // Room for three waiting writes, and two may be in flight at a time.
    WriteQueue queue(3, 2);
    EXPECT_TRUE(queue.Push(1, WriteRequest{false, 1, 0}, "a"));
    EXPECT_TRUE(queue.Push(1, WriteRequest{false, 2, 0}, "a"));
    EXPECT_TRUE(queue.Push(2, WriteRequest{false, 3, 0}, "b"));
    // Three are waiting already, so the fourth is turned away. Push tells the caller, who then has
    // to answer the sender.
    EXPECT_FALSE(queue.Push(3, WriteRequest{false, 4, 0}, "c"));
    const auto first = queue.NextToSend();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->request.value, 1);
    // Point 1's second write waits for its first; point 2's goes past it.
    const auto second = queue.NextToSend();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->request.value, 3);
    // Nothing can go now: two writes are in flight, and the one still waiting is for point 1,
    // which is busy.
    EXPECT_FALSE(queue.NextToSend());
    // Done frees the point as well as the place in flight. Without it point 1's second write would
    // wait for good.
    queue.Done(*first);
    const auto third = queue.NextToSend();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->request.value, 2);
    // Serials rise in the order of the pushes, so two writes to one point can be told apart.
    EXPECT_LT(first->serial, third->serial);
    // The writes for points 2 and 1 are still in flight here. TakeWaiting hands over just the one
    // that has not been sent, and leaves the queue empty of waiting writes.
    EXPECT_TRUE(queue.Push(3, WriteRequest{false, 5, 0}, "c"));
    EXPECT_EQ(queue.TakeWaiting().size(), 1u);
    EXPECT_EQ(queue.Waiting(), 0u);
}

TEST(ChangeQueue, HoldsEachPointOnceInTheOrderOfItsFirstChange) {
    ChangeQueue q;
    // 5 and 3 are marked twice and keep their first places, which gives 5, 3, 65535, 0. The two
    // ends of the uint16 range are ordinary IDs here: neither serves as a sign for "nothing".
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
    client::Backoff backoff(std::chrono::milliseconds(100), std::chrono::milliseconds(1000), 42);
    // The wait doubles from 100 to 800. The next would be 1600, which is cut to the longest, 1000,
    // and stays there.
    const int64_t bases[] = {100, 200, 400, 800, 1000, 1000};
    for (int64_t base : bases) {
        const auto d = backoff.Next().count();
        EXPECT_LE(d, base);
        // Jitter just shortens a wait: with a base of 800 it lies between 640 and 800. The longest
        // wait is therefore never exceeded.
        EXPECT_GE(d, base - base / 5);
    }
    backoff.Reset();
    EXPECT_LE(backoff.Next().count(), 100);
}

TEST(Discovery, EachKindBecomesItsEntityKnownByItsRegister) {
    PointInfo holding = Point(4, "Setpoint", 4, 40);
    // The value is raw times Mult less Delta, so the range of a 16-bit register runs from 0 * 0.1
    // - 10 = -10 to 65535 * 0.1 - 10 = 6543.5, as checked below.
    holding.Mult = 0.1;
    holding.Delta = 10;
    holding.Accuracy = 1;
    const DiscoveryMessage number =
        DiscoveryFor(holding, "Setpoint", "com1-1-hr40", "site/a", "homeassistant");
    // The slash in the prefix "site/a" becomes an underscore here, because the prefix must fit
    // into a single level of the discovery topic. State and command topics keep the slash.
    EXPECT_EQ(number.topic, "homeassistant/number/site_a/com1-1-hr40/config");
    const json n = json::parse(number.payload);
    // The identity is built from the prefix and the register key, not from the name, so a renamed
    // point stays the same entity.
    EXPECT_EQ(n["unique_id"], "site_a_com1-1-hr40");
    EXPECT_EQ(n["command_topic"], "site/a/Setpoint/set");
    EXPECT_EQ(n["state_topic"], "site/a/Setpoint");
    // Both entries must say online: the first tells whether the bridge and its server are there,
    // the second whether this point's reading is good.
    EXPECT_EQ(n["availability_mode"], "all");
    ASSERT_EQ(n["availability"].size(), 2u);
    EXPECT_EQ(n["availability"][0]["topic"], "site/a/status");
    EXPECT_EQ(n["availability"][1]["topic"], "site/a/Setpoint");
    EXPECT_EQ(n["min"], -10.0);
    EXPECT_EQ(n["max"], 6543.5);
    EXPECT_EQ(n["step"], 0.1);
    // The register type picks the entity: 0 a switch, 1 a binary sensor, 3 a sensor, 4 a number.
    // Types 1 and 3 can't be written and get no command topic.
    EXPECT_EQ(DiscoveryFor(Point(1, "C", 0), "C", "k1", "v", "ha").topic, "ha/switch/v/k1/config");
    EXPECT_EQ(DiscoveryFor(Point(2, "D", 1), "D", "k2", "v", "ha").topic,
              "ha/binary_sensor/v/k2/config");
    EXPECT_FALSE(json::parse(DiscoveryFor(Point(2, "D", 1), "D", "k2", "v", "ha").payload)
                     .contains("command_topic"));
    EXPECT_EQ(DiscoveryFor(Point(3, "I", 3), "I", "k3", "v", "ha").topic, "ha/sensor/v/k3/config");
    // "point3" is not the form of today's keys, yet the topic counts as the bridge's own. That
    // lets the sweep find and clear entities kept under such names.
    EXPECT_TRUE(IsOwnDiscoveryTopic("ha/sensor/v/point3/config", "v", "ha"));
    // The level after the entity kind must be this bridge's prefix; otherwise one bridge would
    // clear the entities of another that shares the broker.
    EXPECT_FALSE(IsOwnDiscoveryTopic("ha/sensor/other/point3/config", "v", "ha"));
    EXPECT_FALSE(IsOwnDiscoveryTopic("ha/sensor/v/point3/state", "v", "ha"));
    EXPECT_FALSE(IsOwnDiscoveryTopic("hax/sensor/v/k/config", "v", "ha"));
}

// The per-point availability's template, as Home Assistant renders it for a state payload.
std::string Availability(const json& entry, const std::string& statePayload) {
    // An entry without a template takes the payload as it is, as the status topic does with its
    // plain "online" and "offline".
    const std::string tpl = entry.value("value_template", "");
    if (tpl.empty()) {
        return statePayload;
    }
    // No template engine runs here. The text is pinned, and the next line does by hand what it
    // says, so whoever changes the template must change both.
    EXPECT_EQ(tpl, "{{ 'online' if value_json.good else 'offline' }}");
    return json::parse(statePayload)["good"].get<bool>() ? "online" : "offline";
}

// What Home Assistant's MQTT integrations take in a discovery message (its documentation of
// MQTT Number, Sensor, Switch and Binary sensor, and of discovery): a unique_id, topics
// without wildcards, availability entries with a topic, a number's step of at least 0.001 and
// min below max, a number written as JSON writes a double without noise.
void ExpectHomeAssistantTakes(const DiscoveryMessage& d, const PointInfo& p) {
    // Failures below then print the whole payload, which shows the case they belong to.
    SCOPED_TRACE(d.payload);
    const json c = json::parse(d.payload);
    // A failed ASSERT leaves this helper but not the test that called it, so the remaining cases
    // still run.
    ASSERT_TRUE(c.is_object());
    const auto topicOk = [](const json& t) {
        return t.is_string() && !t.get<std::string>().empty() &&
               t.get<std::string>().find_first_of("+#") == std::string::npos;
    };
    EXPECT_TRUE(c["unique_id"].is_string());
    for (const char c1 : c["unique_id"].get<std::string>()) {
        // The cast is needed because isalnum is undefined for negative values, and a plain char
        // may hold one when the text is not ASCII.
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c1)) || c1 == '_' || c1 == '-');
    }
    EXPECT_TRUE(c["name"].is_string() && !c["name"].get<std::string>().empty());
    EXPECT_TRUE(topicOk(c["state_topic"]));
    EXPECT_FALSE(c.contains("availability_topic"));  // never beside "availability"
    for (const json& a : c["availability"]) {
        EXPECT_TRUE(topicOk(a["topic"]));
    }
    EXPECT_TRUE(c["availability_mode"] == "all");
    // Coils and holding registers are what a Modbus master can write; the two kinds of input can
    // just be read, so a command topic there would be a promise that can't be kept.
    const bool writable = p.RegisterType == 0 || p.RegisterType == 4;
    EXPECT_EQ(c.contains("command_topic"), writable);
    if (writable) {
        EXPECT_TRUE(topicOk(c["command_topic"]));
    }
    if (p.RegisterType == 4) {
        ASSERT_TRUE(c["min"].is_number() && c["max"].is_number() && c["step"].is_number());
        EXPECT_LT(c["min"].get<double>(), c["max"].get<double>());
        EXPECT_GE(c["step"].get<double>(), 0.001);
        EXPECT_TRUE(c["mode"] == "box" || c["mode"] == "slider" || c["mode"] == "auto");
        // Printed numbers keep at most 15 significant digits: no 6.5535000000000005.
        for (const char* key : {"min", "max", "step"}) {
            // The dump gives the shortest text that reads back as the same double, so noise from
            // binary arithmetic shows up as extra digits: 6.5535000000000005 has 17 and fails.
            const std::string text = c[key].dump();
            std::size_t digits = 0;
            // The digits of an exponent say nothing about precision, so the text is cut before it.
            for (char ch : text.substr(0, text.find_first_of("eE"))) {
                digits += std::isdigit(static_cast<unsigned char>(ch)) != 0;
            }
            EXPECT_LE(digits, 16u) << key << " " << text;  // 15 and a leading 0
        }
    }
    if (p.RegisterType == 3) {
        EXPECT_EQ(c["state_class"], "measurement");
        // An accuracy may be negative, such as the -2 among the cases, but a number of decimals
        // shown may not.
        EXPECT_GE(c["suggested_display_precision"].get<int>(), 0);
    }
    if (p.RegisterType == 0) {
        // The switch compares texts, so these must be JSON strings and not booleans or numbers.
        for (const char* key : {"payload_on", "payload_off", "state_on", "state_off"}) {
            EXPECT_TRUE(c[key].is_string()) << key;
        }
    }
}

TEST(Discovery, EveryPointGivesAMessageThatHomeAssistantTakes) {
    struct Case {
        int32_t type;
        double mult;
        double delta;
        int32_t accuracy;
        std::string name;
    };
    // These settings strain the range and the step. With a factor of -0.5 the raw maximum gives
    // the smallest value, so the ends have to change places. With a delta of 1e20 the whole range
    // lies so close to -1e20 that 15 digits can't tell its ends apart, and min must still come out
    // below max. Blank and empty names must still give the entity a name.
    const Case cases[] = {
        {4, 1, 0, 0, "Plain"},       {4, 0.0001, 0, 4, "Fine"},   {4, 0.00001, 0, 6, "Finer"},
        {4, 0, 0, 0, "Constant"},    {4, -0.5, 3, 1, "Negative"}, {4, 1e-9, 0, 9, "Tiny"},
        {4, 1, 1e20, 0, "Far away"}, {4, 0.1, 0.3, 2, "Noisy"},   {4, 1000, 0, -1, "Coarse"},
        {3, 0.01, 0, 2, "Input"},    {3, 1, 0, -2, "Odd"},        {0, 1, 0, 0, "Coil"},
        {1, 1, 0, 0, "Discrete"},    {4, 1, 0, 0, "   "},         {3, 1, 0, 0, ""},
    };
    for (const Case& c : cases) {
        PointInfo p = Point(5, c.name, c.type, 100);
        p.Mult = c.mult;
        p.Delta = c.delta;
        p.Accuracy = c.accuracy;
        // Level and key come from the real mapping, so the points with blank names are announced
        // under their register, as the bridge would do it.
        const TopicLevels levels({p});
        ExpectHomeAssistantTakes(
            DiscoveryFor(p, *levels.LevelOf(5), *levels.KeyOf(5), "velkaro", "homeassistant"), p);
    }
    // The cases that once were refused, as they are now.
    PointInfo fine = Point(5, "Fine", 4, 100);
    fine.Mult = 0.0001;
    fine.Accuracy = 4;
    const json f = json::parse(DiscoveryFor(fine, "Fine", "k", "v", "ha").payload);
    EXPECT_EQ(f["max"].dump(), "6.5535");
    // The factor alone would ask for a step of 0.0001. Home Assistant takes none below 0.001, so
    // the step is raised while the maximum keeps its four decimals: 65535 * 0.0001 = 6.5535.
    EXPECT_EQ(f["step"].dump(), "0.001");
    PointInfo constant = fine;
    // With a factor of 0 all raw numbers give the same value, and a value can't be turned back
    // into a raw number. The entity therefore shows and sends the raw register, from 0 to 65535.
    constant.Mult = 0;
    const json k = json::parse(DiscoveryFor(constant, "Fine", "k", "v", "ha").payload);
    EXPECT_EQ(k["min"], 0);
    EXPECT_EQ(k["max"], 65535);
    EXPECT_EQ(k["value_template"], "{{ value_json.raw }}");
    EXPECT_EQ(k["command_template"], "{\"raw\": {{ value | int }}}");
    // A point is unavailable while its reading is not good: a slave that stopped answering.
    const json a = json::parse(DiscoveryFor(fine, "Fine", "k", "v", "ha").payload)["availability"];
    // Entry 1 is the point's own state topic. The two readings differ just in their quality, so
    // nothing else can turn the answer from online to offline.
    EXPECT_EQ(Availability(a[1], StatePayload(fine, {5, 1, 1, 0, 0})), "online");
    EXPECT_EQ(Availability(a[1], StatePayload(fine, {5, 1, 1, kQualityReadMissed, 0})), "offline");
}

TEST(Discovery, AWideNumberTakesItsFormatsRangeAndItsUnit) {
    struct Case {
        const char* format;
        double mult;
        double min;
        double max;
    };
    // The ends are those of the format after scaling: int32 runs to 2147483647, and half of that
    // is 1073741823.5. Four BCD digits end at 9999 and not at 65535. The float limits pass through
    // PlainNumber, which leaves them as the message prints them.
    const Case cases[] = {
        {"float32", 1, PlainNumber(-FLT_MAX), PlainNumber(FLT_MAX)},
        {"int32", 0.5, -1073741824, 1073741823.5},
        {"uint32", 1, 0, 4294967295},
        {"bcd16", 1, 0, 9999},
        {"int16", 1, -32768, 32767},
    };
    for (const Case& c : cases) {
        PointInfo p = Point(5, "Power");
        p.Format = c.format;
        p.Mult = c.mult;
        p.Unit = "kW";
        const json d = json::parse(DiscoveryFor(p, "Power", "k", "v", "ha").payload);
        EXPECT_EQ(d["min"].get<double>(), c.min) << c.format;
        EXPECT_EQ(d["max"].get<double>(), c.max) << c.format;
        EXPECT_EQ(d["unit_of_measurement"], "kW") << c.format;
    }
    PointInfo field = Point(6, "Mode");
    // A field of three bits holds 0 to 2^3 - 1 = 7. Its place at bit 4 does not enlarge the range,
    // because the value is the field's own number and not that of the register around it.
    field.Bit = 4;
    field.BitWidth = 3;
    EXPECT_EQ(json::parse(DiscoveryFor(field, "Mode", "k", "v", "ha").payload)["max"], 7);
    // A sensor shows its unit too; a switch takes none, nor a point without one.
    PointInfo input = Point(7, "Flow", 3);
    input.Unit = "m³/h";
    EXPECT_EQ(
        json::parse(DiscoveryFor(input, "Flow", "k", "v", "ha").payload)["unit_of_measurement"],
        "m³/h");
    PointInfo coil = Point(8, "Pump", 0);
    // The unit is set on purpose, to show that a switch leaves it out even when the point has one.
    coil.Unit = "on";
    EXPECT_FALSE(json::parse(DiscoveryFor(coil, "Pump", "k", "v", "ha").payload)
                     .contains("unit_of_measurement"));
    EXPECT_FALSE(json::parse(DiscoveryFor(Point(9, "P"), "P", "k", "v", "ha").payload)
                     .contains("unit_of_measurement"));
}

TEST(Scaling, TheClientSaysWhatTheServerWrites) {
    struct Case {
        int32_t kind;
        double mult;
        double delta;
        int32_t accuracy;
    };
    // Client and server each have their own code for this arithmetic, and a difference would make
    // the bridge report a raw number the device never got. Hence the awkward settings: a factor of
    // 0, a negative one, a coil, and an accuracy of 12 decimals.
    const Case points[] = {{4, 1, 0, 0},    {4, 0.01, 0, 2}, {4, 0.1, -20, 1},
                           {4, -0.5, 3, 1}, {4, 0, 0, 0},    {0, 1, 0, 0},
                           {4, 1e-4, 0, 4}, {4, 3, 0.5, 12}, {4, 0.3, 0.1, 3}};
    // Most of these sit close to a decision: 0.5 and 0.5000001 around a half, 65535.4 and 65535.5
    // at the upper end of a 16-bit register, and negative numbers and 1e9 well outside for most of
    // the points.
    const double values[] = {0,     1.234,   0.3,     0.5, 0.5000001, 12.5,   -0.4,  -0.6,
                             65535, 65535.4, 65535.5, 1e9, -20,       6.5535, 1e-300};
    for (const Case& c : points) {
        PointRecord record;
        record.RegisterKind = c.kind;
        record.Mult = c.mult;
        record.Delta = c.delta;
        record.Accuracy = c.accuracy;
        PointInfo info = Point(1, "P", c.kind);
        info.Mult = c.mult;
        info.Delta = c.delta;
        info.Accuracy = c.accuracy;
        for (double v : values) {
            // No expected numbers are written down. What counts is that both sides agree, also
            // where a value can't be written.
            EXPECT_EQ(client::RawToWrite(info, v), RawValueToWrite(record, v))
                << c.mult << " " << c.delta << " " << v;
        }
        // The way back, from a raw number to a value, has to agree as well, or the confirmed value
        // would differ from the one the server shows.
        for (uint32_t raw : {0u, 1u, 2u, 123u, 12345u, 65535u}) {
            EXPECT_EQ(client::ScaledValue(info, raw), ScaleValue(record, raw))
                << c.mult << " " << raw;
        }
    }
}

// The row that ListPoints gives tells the client the point's layout: its writes and values are
// the server's for every format, order and bit field.
TEST(Scaling, TheClientSaysWhatTheServerWritesForEveryLayout) {
    std::vector<ValueLayout> layouts;
    for (const FormatInfo& f : kFormats) {
        for (const bool words : {false, true}) {
            for (const bool bytes : {false, true}) {
                // A format of a single register has no word order, so that flag is set just for
                // formats of more than one.
                layouts.push_back({f.Format, words && f.Registers > 1, bytes, 0, 0});
            }
        }
    }
    // Two bit fields: three bits from bit 4, and the topmost bit alone in a register with its
    // bytes swapped.
    layouts.push_back({PointFormat::Uint16, false, false, 4, 3});
    layouts.push_back({PointFormat::Int16, false, true, 15, 1});
    const double values[] = {0,     1.5,        2.5,          -1,   -32768.4, 9999, 10000,  65535,
                             65536, 2147483647, 4294967296.0, 1e19, 3.4e38,   1e39, -2.5e-3};
    for (const ValueLayout& layout : layouts) {
        PointRecord record;
        record.RegisterKind = kHoldingRegisters;
        record.Layout = layout;
        // With a factor of 0.5 and a delta of 1 a value of 1.5 becomes raw (1.5 + 1) / 0.5 = 5, so
        // a side that forgot either one would be noticed.
        record.Mult = 0.5;
        record.Delta = 1;
        record.Accuracy = 1;
        // The client's row is made by the server's own function and not filled in by hand. The
        // test thus also shows that the layout survives as the texts for format, word order and
        // byte order.
        const PointInfo info = ConfigRowOf(1, record);
        const std::string what = info.Format + " " + info.WordOrder + " " + info.ByteOrder;
        for (double v : values) {
            EXPECT_EQ(client::RawToWrite(info, v), RawValueToWrite(record, v)) << what << " " << v;
        }
        for (uint64_t raw : {uint64_t{0}, uint64_t{5}, uint64_t{0x1234}, uint64_t{0x7FC00000},
                             uint64_t{0x41A40000}, uint64_t{0xFFFFFFFFFFFFFFFF}}) {
            // This compares just whether a raw number is accepted for the layout, not which number
            // is written.
            EXPECT_EQ(client::RawWritten(info, raw).has_value(),
                      TakesRawValue(raw, record.Layout, false))
                << what << " " << raw;
        }
    }
}

// The bridge over fake connections.
class FakeBroker : public BrokerLink {
  public:
    bool Publish(const std::string& topic, const std::string& payload, bool retain) override {
        // Without a connection nothing is recorded and the bridge is told so; it has to keep what
        // it wanted to send.
        if (!up) {
            return false;
        }
        sent.push_back({topic, payload, retain});
        // The count goes up with each message and never down by itself. A test plays the broker's
        // acknowledgements by setting it.
        ++unsent;
        return true;
    }
    std::size_t Unsent() const override { return unsent; }
    void EndSweep() override { ++sweepsEnded; }

    struct Sent {
        std::string topic;
        std::string payload;
        bool retain;
    };
    // Hands over what was sent and starts an empty list. The count of unsent messages stays as it
    // is.
    std::vector<Sent> TakeSent() { return std::exchange(sent, {}); }
    std::vector<Sent> sent;
    bool up = true;
    std::size_t unsent = 0;  // what the test has not acknowledged
    int sweepsEnded = 0;
};

// Writes are just noted here and never answered. A test gives the answer itself through
// OnWriteAnswer or OnWriteFailed, and so decides when and in which order they end.
class FakeServer : public ServerLink {
  public:
    void StartWrite(const PendingWrite& write) override { started.push_back(write); }
    std::vector<PendingWrite> started;
};

// Holds a bridge together with the broker, the server, the log and the clock it works with. A test
// changes config first, then calls Make, then plays the outside world by calling the bridge's
// On... methods and looks at what the fakes recorded.
class BridgeTest : public ::testing::Test {
  protected:
    BridgeTest() {
        config.clientId = "bridge";
        // Small limits keep the tests short: one write is in flight, two may wait, and the fourth
        // is refused.
        config.writeQueue = 2;
        config.writesInFlight = 1;
        // Large enough that the window stays out of the way. Tests about a slow broker fill it by
        // hand.
        config.publishWindow = 1000;
    }
    // A second call destroys the bridge made before, so references to that one must not be used
    // any more. Broker, server, log and clock stay, with whatever they hold.
    Bridge& Make() {
        // The bridge asks this lambda for the time, so time passes just when a test moves now.
        bridge = std::make_unique<Bridge>(
            config, broker, server, [this](const std::string& l) { log.push_back(l); },
            [this] { return now; });
        return *bridge;
    }
    // Connects and, unless told otherwise, ends the sweep as the broker would: the retained
    // messages first, then the probe back.
    void Connect(Bridge& b, const std::vector<FakeBroker::Sent>& retained = {}) {
        broker.up = true;
        b.OnBrokerConnected();
        // ProbeSent returns the first probe on record. Before connecting again a test must call
        // TakeSent, or it would get the probe of an earlier connection, which need not end the new
        // sweep.
        const auto probe = ProbeSent();
        ASSERT_TRUE(probe);
        for (const auto& r : retained) {
            // The broker marks messages it had stored with the retained flag; that flag is how the
            // bridge tells them from live ones.
            b.OnMessage(r.topic, r.payload, true);
        }
        // The probe comes back as a live message. A broker delivers the retained ones before it,
        // so its return means that nothing more is to come.
        b.OnMessage(probe->topic, probe->payload, false);
        EXPECT_FALSE(b.Sweeping());
    }
    std::optional<FakeBroker::Sent> ProbeSent() {
        for (const auto& s : broker.sent) {
            if (s.topic == "velkaro/status/set") {
                return s;
            }
        }
        return std::nullopt;
    }
    void Up(Bridge& b) {
        // Three points with good readings whose value equals their raw number; the stamps of 0
        // mean no time is known.
        PointInfo coil = Point(3, "Coil", 0);
        b.OnServerUp({Point(1, "A"), Point(2, "B"), coil},
                     {PointReading{1, 1.0, 1, 0, 0}, PointReading{2, 2.0, 2, 0, 0},
                      PointReading{3, 0, 0, 0, 0}});
    }
    json ResultOn(const std::string& topic) {
        for (const auto& s : broker.sent) {
            if (s.topic == topic) {
                return json::parse(s.payload);
            }
        }
        // A JSON null when nothing was published there. Asking it for "result" gives null again,
        // so the comparison fails instead of the test crashing.
        return nullptr;
    }
    std::vector<json> ResultsOn(const std::string& topic) {
        std::vector<json> results;
        for (const auto& s : broker.sent) {
            if (s.topic == topic) {
                results.push_back(json::parse(s.payload));
            }
        }
        return results;
    }
    bool Cleared(const std::vector<FakeBroker::Sent>& sent, const std::string& topic) {
        return std::any_of(sent.begin(), sent.end(), [&](const FakeBroker::Sent& s) {
            // In MQTT an empty payload sent with the retained flag deletes the stored message.
            // Without the flag it would leave it in place.
            return s.topic == topic && s.payload.empty() && s.retain;
        });
    }
    int Count(const std::vector<FakeBroker::Sent>& sent, const std::string& topic) {
        return static_cast<int>(std::count_if(sent.begin(), sent.end(),
                                              [&](const auto& s) { return s.topic == topic; }));
    }

    Config config;
    FakeBroker broker;
    FakeServer server;
    std::vector<std::string> log;
    Clock::time_point now{};
    // Declared last and so destroyed first, while the broker, the server and the log that the
    // bridge uses still exist.
    std::unique_ptr<Bridge> bridge;
};

TEST_F(BridgeTest, PublishesStatusThenEveryPointAndAgainAfterTheBrokerCameBack) {
    Bridge& b = Make();
    Connect(b);
    Up(b);
    auto sent = broker.TakeSent();
    ASSERT_GE(sent.size(), 4u);
    // Index 0 is the probe, sent on connecting. The status comes after it because the server was
    // not known until Up.
    EXPECT_EQ(sent[1].topic, "velkaro/status");
    EXPECT_EQ(sent[1].payload, "online");
    EXPECT_EQ(sent.back().topic, "velkaro/Coil");
    EXPECT_TRUE(sent.back().retain);

    // While the broker is gone, a flood of changes leaves at most one state per point.
    broker.up = false;
    b.OnBrokerLost();
    for (int i = 0; i < 10000; ++i) {
        // The bridge replaces its stored reading each time. With no broker there is nothing to
        // queue, so the count of waiting changes stays at 0 after 10000 of them.
        b.OnPointsChanged({PointReading{1, double(i), uint16_t(i), 0, 0}});
    }
    EXPECT_EQ(b.WaitingChanges(), 0u);
    Connect(b);
    sent = broker.TakeSent();
    ASSERT_EQ(sent.size(), 5u);  // the status, the probe, three points
    // This time the server is known already, so the status goes out ahead of the probe. The points
    // follow once the sweep has ended, hence index 2 for point 1, with the last value of the loop.
    EXPECT_EQ(sent[0].payload, "online");
    EXPECT_EQ(json::parse(sent[2].payload)["value"], 9999.0);
}

TEST_F(BridgeTest, TheStatusWaitsUntilTheServerIsKnownAndNeverSaysOfflineFirst) {
    Bridge& b = Make();
    Connect(b);
    // Connecting and sweeping are over, yet nothing is said about the server. An "offline" here
    // would make subscribers see the points drop out for a moment at each start.
    EXPECT_EQ(Count(broker.sent, "velkaro/status"), 0);
    Up(b);
    std::vector<std::string> statuses;
    for (const auto& s : broker.sent) {
        if (s.topic == "velkaro/status") {
            statuses.push_back(s.payload);
        }
    }
    EXPECT_THAT(statuses, ElementsAre("online"));
    // A server that is not there at all is said to be so.
    Bridge& other = Make();
    // Clears the first bridge's probe from the record, so that Connect finds the one of the new
    // bridge.
    broker.TakeSent();
    Connect(other);
    other.OnServerGone();
    EXPECT_EQ(broker.sent.back().topic, "velkaro/status");
    EXPECT_EQ(broker.sent.back().payload, "offline");
}

TEST_F(BridgeTest, ASlowBrokerCoalescesChangesInsteadOfQueueingThem) {
    Bridge& b = Make();
    Connect(b);
    Up(b);
    broker.TakeSent();
    broker.unsent = config.publishWindow;  // the window is full
    for (int i = 0; i < 1000; ++i) {
        b.OnPointsChanged(
            {PointReading{1, double(i), 0, 0, 0}, PointReading{2, double(i), 0, 0, 0}});
    }
    // 2000 readings leave two marks, one for each point, because a point that is marked already
    // keeps its place and just its reading is replaced.
    EXPECT_EQ(b.WaitingChanges(), 2u);
    broker.unsent = 0;
    // The fake broker does not report that it has room again, so the test has to call Pump itself.
    b.Pump();
    const auto sent = broker.TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(json::parse(sent[0].payload)["value"], 999.0);
}

TEST_F(BridgeTest, PointsNotReadYetArePublishedOnlyOnceTheyHaveAValue) {
    Bridge& b = Make();
    Connect(b);
    // Two kinds of bad reading: point 1 has never had a value, so there is nothing to show, while
    // point 2 has a last value and a quality that says it is out of date.
    b.OnServerUp({Point(1, "A"), Point(2, "B")}, {PointReading{1, 0, 0, kQualityNotReadYet, 0},
                                                  PointReading{2, 2.0, 2, kQualityReadMissed, 0}});
    auto sent = broker.TakeSent();
    EXPECT_EQ(Count(sent, "velkaro/A"), 0);
    ASSERT_EQ(Count(sent, "velkaro/B"), 1);  // a dead slave's point: its quality says so
    // The first real reading publishes the point through the ordinary path for changes; no new
    // listing is needed.
    b.OnPointsChanged({PointReading{1, 5.0, 5, 0, 0}});
    sent = broker.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(json::parse(sent[0].payload)["value"], 5.0);
}

TEST_F(BridgeTest, WritesAreQueuedBoundedAndEveryOneIsAnswered) {
    Bridge& b = Make();
    Connect(b);
    Up(b);
    broker.TakeSent();
    b.OnMessage("velkaro/A/set", "1", false);  // in flight
    b.OnMessage("velkaro/A/set", "2", false);  // waits
    b.OnMessage("velkaro/B/set", "3", false);  // waits
    b.OnMessage("velkaro/B/set", "4", false);  // the queue is full
    // Up gives the names A, B and Coil, so no point has the level C.
    b.OnMessage("velkaro/C/set", "5", false);
    b.OnMessage("velkaro/A/set", "five", false);
    ASSERT_EQ(server.started.size(), 1u);
    EXPECT_EQ(ResultOn("velkaro/B/set/result")["result"], "queue full");
    EXPECT_EQ(ResultOn("velkaro/C/set/result")["result"], "unknown point");
    // Just the three refused sets have an answer so far, in the order they came in. The one in
    // flight and the two that wait get theirs later.
    EXPECT_EQ(broker.sent.size(), 3u);
    EXPECT_EQ(json::parse(broker.sent[2].payload)["result"], "bad request");
    broker.TakeSent();

    // The answer both publishes a result and frees the place in flight, so the next write starts
    // within this call. It is the 2 for A, which has waited longer than the 3 for B.
    b.OnWriteAnswer(server.started[0], false, "refused with exception code 2");
    EXPECT_EQ(ResultOn("velkaro/A/set/result"), json::parse(R"({"result":"refused","code":2,
                              "reason":"refused with exception code 2","value":1.0})"));
    ASSERT_EQ(server.started.size(), 2u);
    EXPECT_EQ(server.started[1].request.value, 2.0);

    // The server goes: what waits is answered at once, what is in flight when its call ends.
    b.OnServerGone();
    EXPECT_EQ(ResultOn("velkaro/B/set/result")["result"], "server unavailable");
    // The write in flight outlives the loss of the server until its call fails. Just then is it
    // answered, so it gets one result and not two.
    b.OnWriteFailed(server.started[1], "the bus connection was lost");
    EXPECT_EQ(broker.sent.back().topic, "velkaro/A/set/result");
    EXPECT_EQ(broker.sent.back().payload.find("server unavailable") != std::string::npos, true);
    // While the server is known to be gone a new set is answered at once and not kept, unlike a
    // set that comes before the server is known.
    b.OnMessage("velkaro/A/set", "7", false);
    EXPECT_EQ(json::parse(broker.sent.back().payload)["result"], "server unavailable");
    EXPECT_EQ(server.started.size(), 2u);
}

TEST_F(BridgeTest, AFloodOfSetsGetsOneResultEachWhileTheWindowIsFull) {
    config.writeQueue = 50;
    config.writesInFlight = 4;
    config.publishWindow = 10;
    Bridge& b = Make();
    Connect(b);
    b.OnServerUp({Point(1, "A"), Point(2, "B"), Point(3, "C")}, {});
    broker.TakeSent();
    // The window is full from the start and stays so. States are held back by it, but results must
    // go out all the same, or they would pile up behind states.
    broker.unsent = config.publishWindow;  // acknowledgements come only later
    constexpr int kSets = 10000;
    for (int i = 0; i < kSets; ++i) {
        // The payload is the loop's own number, so each set has a different value and its result
        // can be matched to it afterwards.
        b.OnMessage(std::string("velkaro/") + "ABC"[i % 3] + "/set", std::to_string(i), false);
        // The server answers now and then, while the flood goes on.
        if (i % 7 == 0 && !server.started.empty()) {
            // Answering a write makes the bridge start the next, which adds to server.started.
            // Taking the list out first keeps this loop from walking a vector that grows under it.
            for (const PendingWrite& w : std::exchange(server.started, {})) {
                b.OnWriteAnswer(w, true, "");
            }
        }
    }
    // Answers whatever is left. A point has at most one write in flight, so in the worst case the
    // 50 waiting ones take about 50 rounds; the limit of 100 just stops a test that would never
    // end.
    for (int round = 0; round < 100 && !server.started.empty(); ++round) {
        for (const PendingWrite& w : std::exchange(server.started, {})) {
            b.OnWriteAnswer(w, true, "");
        }
    }
    std::map<double, int> answered;
    int confirmed = 0;
    for (const auto& s : broker.sent) {
        const json r = json::parse(s.payload);
        ++answered[r["value"].get<double>()];
        confirmed += r["result"] == "confirmed";
        EXPECT_TRUE(r["result"] == "confirmed" || r["result"] == "queue full") << s.payload;
    }
    // As many different values as sets, and one result for each: together this means that no set
    // was dropped and none answered twice.
    EXPECT_EQ(answered.size(), std::size_t(kSets));
    for (const auto& [value, times] : answered) {
        EXPECT_EQ(times, 1) << value;
    }
    EXPECT_GT(confirmed, 0);
    EXPECT_THAT(log, ::testing::Each(::testing::Not(HasSubstr("lost"))));
}

TEST_F(BridgeTest, SetsBeforeTheServerIsKnownWaitForIt) {
    Bridge& b = Make();
    Connect(b);  // the sets a persistent session kept come at once
    b.OnMessage("velkaro/A/set", "1", false);
    b.OnMessage("velkaro/B/set", "2", false);
    // The limit holds before the server is known as well: 1 and 2 wait, and the third is answered
    // straight away.
    b.OnMessage("velkaro/B/set", "3", false);  // beyond WriteQueue
    EXPECT_TRUE(server.started.empty());
    EXPECT_EQ(ResultOn("velkaro/B/set/result")["result"], "queue full");
    Up(b);
    // Knowing the server starts the waiting writes in their order, and the limit of one in flight
    // applies from the first.
    ASSERT_EQ(server.started.size(), 1u);
    EXPECT_EQ(server.started[0].request.value, 1.0);
    // Found gone instead: they are told so.
    Bridge& other = Make();
    broker.TakeSent();
    Connect(other);
    other.OnMessage("velkaro/A/set", "1", false);
    other.OnServerGone();
    EXPECT_EQ(ResultOn("velkaro/A/set/result")["result"], "server unavailable");
}

TEST_F(BridgeTest, ConfirmedWritesSayWhatTheDeviceGot) {
    Bridge& b = Make();
    Connect(b);
    PointInfo fine = Point(1, "Fine", 4);
    fine.Mult = 0.01;
    fine.Accuracy = 2;
    b.OnServerUp({fine, Point(2, "Coil", 0), Point(3, "In", 3), Point(4, "Di", 1)}, {});
    struct Case {
        std::string topic;
        std::string payload;
        json result;
    };
    // The result reports what was written, not what was asked for. 1.234 at a factor of 0.01
    // rounds to raw 123, which reads back as 1.23. A coil takes just 0 and 1, so 0.3 becomes 0 and
    // a raw 7 becomes 1.
    const Case cases[] = {
        {"velkaro/Fine/set", "1.234",
         json::parse(R"({"result":"confirmed","value":1.23,"raw":123})")},
        {"velkaro/Coil/set", "0.3", json::parse(R"({"result":"confirmed","value":0.0,"raw":0})")},
        {"velkaro/Coil/set", R"({"raw": 7})",
         json::parse(R"({"result":"confirmed","value":1.0,"raw":1})")},
        {"velkaro/Fine/set", R"({"raw": 5})",
         json::parse(R"({"result":"confirmed","value":0.05,"raw":5})")},
    };
    for (const Case& c : cases) {
        // ResultOn returns the first match, so the results of the case before have to go.
        broker.TakeSent();
        b.OnMessage(c.topic, c.payload, false);
        ASSERT_FALSE(server.started.empty()) << c.payload;
        b.OnWriteAnswer(server.started.back(), true, "");
        EXPECT_EQ(ResultOn(c.topic + "/result"), c.result) << c.payload;
    }
    // Inputs take no writes: said so, and nothing is sent to the server.
    const std::size_t calls = server.started.size();
    for (const char* topic : {"velkaro/In/set", "velkaro/Di/set"}) {
        b.OnMessage(topic, "1", false);
        const json r = ResultOn(std::string(topic) + "/result");
        EXPECT_EQ(r["result"], "read-only");
        EXPECT_THAT(r["reason"].get<std::string>(), HasSubstr("only coils and holding registers"));
    }
    EXPECT_EQ(server.started.size(), calls);
}

TEST_F(BridgeTest, RetainedSetsAreNeverWrittenButAnsweredAndCleared) {
    Bridge& b = Make();
    Connect(b);
    Up(b);
    broker.TakeSent();
    // A broker delivers a retained message again to each new subscription. Carrying it out would
    // repeat an old write whenever the bridge connects, so it is answered as ignored and deleted
    // from the broker.
    b.OnMessage("velkaro/A/set", "6", true);
    EXPECT_TRUE(server.started.empty());
    EXPECT_EQ(ResultOn("velkaro/A/set/result")["result"], "ignored");
    EXPECT_TRUE(Cleared(broker.sent, "velkaro/A/set"));
    // The clearing comes back: an empty set message is no write and gets no result.
    broker.TakeSent();
    // The echo may arrive with or without the retained flag. Answering it, or clearing again,
    // would start an endless exchange with the broker.
    b.OnMessage("velkaro/A/set", "", true);
    b.OnMessage("velkaro/A/set", "", false);
    EXPECT_TRUE(broker.sent.empty());
    EXPECT_TRUE(server.started.empty());
}

TEST_F(BridgeTest, OutcomesWaitForTheBrokerAndComeFirst) {
    Bridge& b = Make();
    Connect(b);
    Up(b);
    b.OnMessage("velkaro/A/set", "1", false);
    broker.up = false;
    b.OnBrokerLost();
    // The write ends while nobody can be told. The bridge has to keep the result until the broker
    // is back.
    b.OnWriteAnswer(server.started[0], true, "");
    broker.TakeSent();
    Connect(b);
    const auto sent = broker.TakeSent();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0].topic, "velkaro/status");
    EXPECT_EQ(sent[1].topic, "velkaro/status/set");  // the probe
    // The result comes ahead of the states of the points, so whoever sent the write does not wait
    // behind the whole plant.
    EXPECT_EQ(sent[2].topic, "velkaro/A/set/result");
    EXPECT_EQ(json::parse(sent[2].payload)["result"], "confirmed");
}

TEST_F(BridgeTest, TheSweepClearsWhatThePlantNoLongerHasAndNothingElse) {
    // Has to be set before Make, so that the bridge announces entities and also looks after their
    // topics in the sweep.
    config.haDiscovery = true;
    Bridge& b = Make();
    const std::string state = R"({"id":9,"value":1,"raw":1,"quality":0,"good":true,"ts":null})";
    broker.up = true;
    b.OnBrokerConnected();
    // Nothing but the probe and outcomes before the sweep ends.
    Up(b);
    // States wait until the sweep is over, even though broker and server are both there.
    EXPECT_EQ(Count(broker.sent, "velkaro/A"), 0);
    const auto probe = ProbeSent();
    ASSERT_TRUE(probe);
    const std::vector<FakeBroker::Sent> retained = {
        {"velkaro/Gone", state, true},                               // a point of the plant before
        {"velkaro/A", state, true},                                  // a point still there
        {"velkaro/notes", "hello", true},                            // not a state of this bridge's
        {"homeassistant/number/velkaro/point4/config", "{}", true},  // an old entity
        {"homeassistant/number/velkaro/com1-1-hr1/config", "{}", true},
        {"homeassistant/number/other/x/config", "{}", true},
    };
    for (const auto& r : retained) {
        b.OnMessage(r.topic, r.payload, true);
    }
    b.OnMessage("velkaro/Live", state, false);  // published while connected: no retained one
    // Probes carry the connection they belong to. One from an earlier connection must not end this
    // sweep, as retained messages may still be on their way.
    b.OnMessage(probe->topic, "velkaro-mqtt sweep bridge 0", false);  // an old connection's
    EXPECT_TRUE(b.Sweeping());
    b.OnMessage(probe->topic, probe->payload, false);
    EXPECT_FALSE(b.Sweeping());
    EXPECT_EQ(broker.sweepsEnded, 1);
    auto sent = broker.TakeSent();
    EXPECT_TRUE(Cleared(sent, "velkaro/Gone"));
    EXPECT_TRUE(Cleared(sent, "homeassistant/number/velkaro/point4/config"));
    EXPECT_FALSE(Cleared(sent, "velkaro/A"));
    // A topic under the prefix is not enough to be cleared: the payload must look like a state of
    // this bridge, and "hello" does not.
    EXPECT_FALSE(Cleared(sent, "velkaro/notes"));
    EXPECT_FALSE(Cleared(sent, "velkaro/Live"));
    EXPECT_FALSE(Cleared(sent, "homeassistant/number/velkaro/com1-1-hr1/config"));
    // The third level names another bridge's prefix, so the entity is not this one's to remove.
    EXPECT_FALSE(Cleared(sent, "homeassistant/number/other/x/config"));
    EXPECT_EQ(Count(sent, "velkaro/A"), 1);
    // The probe's topic has the form of a set for a point called "status". Without an exception it
    // would be answered as a write to an unknown point.
    EXPECT_EQ(Count(sent, "velkaro/status/set/result"), 0);  // probes get no answer

    // The server changes its plant while the bridge runs: B goes, its topics are cleared.
    b.OnServerUp({Point(1, "A"), Point(3, "Coil", 0)}, {});
    sent = broker.TakeSent();
    EXPECT_TRUE(Cleared(sent, "velkaro/B"));
    EXPECT_TRUE(Cleared(sent, "homeassistant/number/velkaro/com1-1-hr2/config"));
    EXPECT_FALSE(Cleared(sent, "velkaro/A"));
    EXPECT_FALSE(Cleared(sent, "homeassistant/switch/velkaro/com1-1-coil3/config"));
}

TEST_F(BridgeTest, ASweepWhoseProbeNeverComesEndsAfterItsTime) {
    Bridge& b = Make();
    broker.up = true;
    b.OnBrokerConnected();
    Up(b);
    EXPECT_EQ(Count(broker.sent, "velkaro/A"), 0);
    // The deadline is a point in time, not a duration, so the caller can sleep until then and call
    // OnTime.
    EXPECT_EQ(b.Deadline(), now + kSweepTimeout);
    // One millisecond early must change nothing; the sweep ends exactly when its time is reached.
    now += kSweepTimeout - std::chrono::milliseconds(1);
    b.OnTime();
    EXPECT_TRUE(b.Sweeping());
    now += std::chrono::milliseconds(1);
    b.OnTime();
    EXPECT_FALSE(b.Sweeping());
    // The states go out although the probe never returned: a broker that swallows it delays them
    // but can't stop them.
    EXPECT_EQ(Count(broker.sent, "velkaro/A"), 1);
    EXPECT_THAT(log.back(), HasSubstr("topics of removed points may stay"));
}

TEST_F(BridgeTest, UnknownIdsAndANewSessionAskForAListing) {
    Bridge& b = Make();
    Connect(b);
    Up(b);
    // False tells the caller that the bridge can't place these readings and that the points have
    // to be listed again. ID 9 is not in the last listing.
    EXPECT_FALSE(b.OnPointsChanged({PointReading{9, 0, 0, 0, 0}}));
    EXPECT_TRUE(b.OnPointsChanged({PointReading{1, 0, 0, 255, 0}}));
    EXPECT_FALSE(b.OnPointsChanged({PointReading{1, 0, 0, 0x8100, 0}}));  // a new session
    // The same quality is reported just once: after the first false the bridge has noted it, and
    // repeating it asks for no further listing.
    EXPECT_TRUE(b.OnPointsChanged({PointReading{1, 0, 0, 0x8100, 0}}));
}

}  // namespace
}  // namespace velkaro::mqtt
