// Velkaro2.IPoints on a private bus, called by clients we did not write: busctl for the
// methods and the signal, gdbus for the introspection. The object runs in this process on the
// test plant, on an sd-bus connection that this thread's event loop dispatches; a thread of the
// test changes points as the port threads do, under the point value lock.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <thread>

#include "automation/TypeLibrary.h"
#include "bus/PointsObject.h"
#include "core/LogEntry.h"
#include "interface/Velkaro2_TLB.h"
#include "tests/support/BusPlant.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ServeLoop.h"
#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

using nlohmann::json;
using test::RunResult;

// A value row as busctl shows it: [ID, Value, RealValue, Quality, TimeStamp].
struct Row {
    int ID;
    double Value;
    // Unsigned and 64 bits wide, because a raw value may use every bit; a double would round large
    // ones.
    uint64_t RealValue;
    int Quality;
    double TimeStamp;
};
// Fields are taken by position. get throws when an element has the wrong type, such as a string in
// place of a number, and that fails the test.
Row RowOf(const json& j) {
    return {j[0].get<int>(), j[1].get<double>(), j[2].get<uint64_t>(), j[3].get<int>(),
            j[4].get<double>()};
}

// points holds references to the connection and the session, so it is declared last and destroyed
// first.
class PointsOnAPrivateBus : public testing::Test {
  protected:
    // The plant is filled and the name owned before the object starts. No client is answered until
    // a test runs the event loop, so none sees a half-built server.
    void SetUp() override {
        test::StartBusPlant(session);
        std::string error;
        ASSERT_TRUE(connection->RequestName(tlb::kBusName, &error)) << error;
        ASSERT_TRUE(points.Start(&error)) << error;
    }

    RunResult Client(std::vector<std::string> argv) {
        return test::ServeClient(argv, bus.environment(), dir.path());
    }
    // busctl call on /Velkaro2/Points; the answer's data as JSON.
    json Busctl(const std::vector<std::string>& method) {
        // The method list is member, signature, then arguments as busctl takes them; an array is
        // given as its length followed by its elements. The "data" of the reply is the list of
        // output arguments, so callers take [0] for the first one.
        std::vector<std::string> argv = {
            "/usr/bin/busctl", "--address=" + bus.address(), "--json=short",       "call",
            tlb::kBusName,     tlb::kPointsObjectPath,       tlb::kPointsInterface};
        argv.insert(argv.end(), method.begin(), method.end());
        const RunResult run = Client(argv);
        EXPECT_EQ(run.status, 0) << run.err;
        return run.status == 0 ? json::parse(run.out)["data"] : json();
    }

    // The raw number is passed as the value too, without the point's scaling, so tests that use
    // this look at RealValue and Quality.
    void SetRaw(uint16_t ID, uint64_t raw, uint16_t quality = kQualityGood) {
        session.Update(ID, raw, raw, quality);
    }

    test::PrivateBus bus;
    test::TempDir dir;
    test::BenchSession session;
    std::unique_ptr<BusConnection> connection = BusConnection::OpenAddress(bus.address());
    PointsObject points{*connection, session};
};

TEST_F(PointsOnAPrivateBus, ReadsEveryPointInOneCallByAscendingID) {
    // An array of length 0 asks for every point, not for none.
    const json rows = Busctl({"ReadPoints", "aq", "0"})[0];
    std::vector<int> IDs;
    for (const json& row : rows) {
        IDs.push_back(row[0]);
    }
    EXPECT_EQ(IDs, (std::vector<int>{1, 2, 3, 4, 6, 7, 8}));  // 5 lies on no port
    const Row pump = RowOf(rows[0]);
    // Value is the converted number and RealValue the raw one: 25 in the register reads as 49.0.
    EXPECT_EQ(pump.Value, 49.0);
    EXPECT_EQ(pump.RealValue, 25);
    EXPECT_EQ(pump.Quality, 0);
    EXPECT_EQ(pump.TimeStamp, test::kPumpTimeStamp);
    EXPECT_EQ(RowOf(rows[1]).Quality, kQualityNotReadYet);
    EXPECT_EQ(RowOf(rows[2]).Quality, kQualityReadMissed);
}

TEST_F(PointsOnAPrivateBus, ReadsTheAskedPointsInTheOrderAskedAndAnswersUnknownIDsWith256) {
    // The first "4" is the array's length; the IDs asked for are 4, 5, 65535 and 1. The answer
    // keeps that order and has a row for each, so a client can match rows by index.
    const json rows = Busctl({"ReadPoints", "aq", "4", "4", "5", "65535", "1"})[0];
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(RowOf(rows[0]).ID, 4);
    EXPECT_EQ(RowOf(rows[0]).RealValue, 0x8000);
    // Rows 1 and 2 are IDs 5 and 65535. An unknown ID does not fail the call: its row has value 0
    // and the session's present time.
    for (int i : {1, 2}) {
        EXPECT_EQ(RowOf(rows[i]).Quality, kQualityUnknownID);
        EXPECT_EQ(RowOf(rows[i]).Value, 0.0);
        EXPECT_EQ(RowOf(rows[i]).TimeStamp, test::BenchSession::kNow);
    }
    EXPECT_EQ(RowOf(rows[3]).ID, 1);
}

TEST_F(PointsOnAPrivateBus, CarriesTheWholeRawValueOfAWidePoint) {
    // Sign bit 1, exponent 0x89 = 137, so 2^(137 - 127) = 1024, and fraction 0x1A5000 / 2^23,
    // which adds 210.5: together -(1024 + 210.5) = -1234.5.
    session.Update(6, 0xC49A5000, -1234.5);  // the float32 -1234.5
    EXPECT_EQ(RowOf(Busctl({"ReadPoints", "aq", "1", "6"})[0][0]).RealValue, 0xC49A5000u);
    // This is -2 in two's complement. It is far above 2^53, so a reply that carried it as a double
    // would come back rounded and fail the check.
    session.Update(6, 0xFFFFFFFFFFFFFFFE, -2.0);  // all 64 bits travel
    const Row row = RowOf(Busctl({"ReadPoints", "aq", "1", "6"})[0][0]);
    EXPECT_EQ(row.RealValue, 0xFFFFFFFFFFFFFFFEu);
    EXPECT_EQ(row.Value, -2.0);
}

TEST_F(PointsOnAPrivateBus, ListsEachPointsConfiguration) {
    const json rows = Busctl({"ListPoints"})[0];
    // Seven rows, as in ReadPoints: point 5 is missing, so from there on the index and the ID part
    // ways, and rows[4] is point 6.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], json::parse(R"([1, "Pump", 3, 2, 4, 100, 2.0, 1.0, 2, "", 19200, 2, 7, 2,
                                       1, 2, "uint16", "big", "big", 0, 0, "", "", "auto"])"));
    EXPECT_EQ(rows[1][4], kCoils);
    EXPECT_EQ(rows[1][16], "");  // a coil takes no format
    // How the value lies in its registers, its unit and description, as configured.
    const json nasos(rows[4].begin() + 16, rows[4].end());
    EXPECT_EQ(nasos, json::parse(R"(["float32", "little", "big", 0, 0, "m³/h",
                                     "Förderpumpe \"Halle 2\"", "multiple"])"));
    // The address is above 65535, so this field must be wider than 16 bits.
    EXPECT_EQ(rows[2][5], 70000);
    EXPECT_EQ(rows[4][1], "Насос");
    EXPECT_EQ(rows[5][1], "T\uFFFD\uFFFD");  // not UTF-8 in the file: the bus carries only UTF-8
    EXPECT_EQ(rows[4][3], 200);  // a slave address, not the signed 8 bits of ILinkServer
}

TEST_F(PointsOnAPrivateBus, RestartsAndAnswersOnceTheNewSessionRuns) {
    EXPECT_EQ(Busctl({"Restart"}), json::parse("[true]"));
    // The answer comes after the restart, so the count can be checked at once; one call must cause
    // one restart.
    EXPECT_EQ(session.Restarts, 1);
}

TEST_F(PointsOnAPrivateBus, RefusesAWrongSignatureWithTheBusError) {
    // dbus-send types the argument as written, so this sends a string where ReadPoints takes an
    // array of uint16. busctl and gdbus would need a matching signature to show the same thing
    // less directly.
    const RunResult run = Client({"/usr/bin/dbus-send", "--bus=" + bus.address(), "--print-reply",
                                  std::string("--dest=") + tlb::kBusName, tlb::kPointsObjectPath,
                                  std::string(tlb::kPointsInterface) + ".ReadPoints", "string:1"});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("InvalidArgs"), std::string::npos) << run.err;
}

TEST_F(PointsOnAPrivateBus, IntrospectsWithTheHelpTextsOfTheInterfaceDefinition) {
    const RunResult run =
        Client({"/usr/bin/gdbus", "introspect", "--address", bus.address(), "--dest", tlb::kBusName,
                "--object-path", tlb::kPointsObjectPath, "--xml"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Position 0 means that the output begins with the definition's text exactly, so the object
    // serves that text and not one of its own making.
    EXPECT_EQ(run.out.find(PointsIntrospection()), 0u);
    EXPECT_NE(run.out.find("Velkaro2.HelpString"), std::string::npos);
    const RunResult tree = Client({"/usr/bin/busctl", "--address=" + bus.address(), "introspect",
                                   tlb::kBusName, tlb::kPointsObjectPath});
    ASSERT_EQ(tree.status, 0) << tree.err;
    EXPECT_NE(tree.out.find(".PointsChanged"), std::string::npos) << tree.out;
}

// gdbus types the arguments by the object's introspection: each call goes through only when
// the interface definition and the object agree on the member's signature.
TEST_F(PointsOnAPrivateBus, AnswersGdbusWhichTypesItsArgumentsByTheDefinition) {
    // args are written in gdbus's own text form. Only the start of the answer is compared, so
    // fields that follow it may vary.
    struct Case {
        const char* member;
        std::vector<std::string> args;
        const char* answer;  // the start of what gdbus prints
    };
    // 18446744073709551615 is 2^64 - 1, too wide for a 32-bit point. 2143289344 is 0x7FC00000:
    // exponent bits all ones and a fraction other than 0, which is a NaN in float32. With no
    // statistics set, gdbus prints the empty array with its full type, so that case checks the
    // signature as well.
    for (const Case& c :
         {Case{"ReadPoints", {"[4]"}, "([(uint16 4, 32768.0, uint64 32768, uint16 0,"},
          Case{"ListPoints", {}, "([(uint16 1, 'Pump', 3, 2, 4, 100,"},
          Case{"GetStatistics", {}, "(@a(i(ttttttttxxxxa(yt))txx) [],"},
          Case{"Write", {"3", "1.0"}, "(false, 'unknown point"},
          Case{"WriteRaw", {"99", "1"}, "(false, 'unknown point"},
          // 64 bits, and for a float32 no value (a NaN): refused before anything is queued.
          Case{"WriteRaw", {"6", "18446744073709551615"}, "(false, 'out of range"},
          Case{"WriteRaw", {"6", "2143289344"}, "(false, 'out of range"},
          Case{"Restart", {}, "(true,)"},
          Case{"ListPorts", {}, "([(1, '/dev/ttyUSB0'), (3, 'tcp://plc-hall2:502')],)"}}) {
        std::vector<std::string> argv = {
            "/usr/bin/gdbus", "call",
            "--address",      bus.address(),
            "--dest",         tlb::kBusName,
            "--object-path",  tlb::kPointsObjectPath,
            "--method",       std::string(tlb::kPointsInterface) + "." + c.member};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult run = Client(argv);
        // A refused write is still a successful call: the refusal is in the answer as false and a
        // reason, so gdbus ends with status 0.
        EXPECT_EQ(run.status, 0) << c.member << ": " << run.err;
        EXPECT_EQ(run.out.rfind(c.answer, 0), 0u) << c.member << ": " << run.out;
    }
}

// busctl monitor, started before the changes: every signal of the member that it saw.
class SignalWatch {
  public:
    // The monitor starts with the object and writes to fixed file names in dir, so two watches in
    // one directory would share their output files.
    explicit SignalWatch(const test::PrivateBus& bus, const test::TempDir& dir,
                         const std::string& member = "PointsChanged")
        : member_(member),
          child_({"/usr/bin/busctl", "--address=" + bus.address(), "--json=short", "monitor",
                  "--match=type='signal',interface='Velkaro2.IPoints',member='" + member + "'"},
                 bus.environment(), dir / "monitor.out", dir / "monitor.err") {}

    // The first argument of each signal, as busctl shows it.
    std::vector<json> Payloads() {
        // The whole output is parsed again on each call, so the result holds every signal since
        // the monitor started, not just the new ones.
        std::vector<json> payloads;
        std::istringstream lines(child_.Out());
        for (std::string line; std::getline(lines, line);) {
            // The monitor may be in the middle of a line when its output is read. Parsing without
            // exceptions marks such a line as discarded, and a later call finds it complete.
            const json message = json::parse(line, nullptr, false);
            if (!message.is_discarded() && message.value("member", "") == member_) {
                payloads.push_back(message["payload"]["data"][0]);
            }
        }
        return payloads;
    }
    // Every PointsChanged, as lists of rows.
    std::vector<std::vector<Row>> Signals() {
        // Fits only a watch on PointsChanged, since RowOf expects rows of five fields; for
        // EntriesLogged use Payloads.
        std::vector<std::vector<Row>> batches;
        for (const json& payload : Payloads()) {
            std::vector<Row> rows;
            for (const json& row : payload) {
                rows.push_back(RowOf(row));
            }
            batches.push_back(rows);
        }
        return batches;
    }
    // Waits, serving, until the monitor has seen count signals.
    bool WaitFor(std::size_t count) {
        // The count is a total since the monitor started, and more signals also satisfy it. A test
        // that wants an exact number serves a little longer and then checks the size.
        return test::Serve([&] { return Payloads().size() >= count; }, std::chrono::seconds(10));
    }
    // Waits, serving, until busctl has subscribed: it says so before the first message.
    bool Started() {
        return test::Serve([&] { return !child_.Err().empty() || !child_.Out().empty(); },
                           std::chrono::seconds(10));
    }

  private:
    std::string member_;
    test::ChildProcess child_;
};

TEST_F(PointsOnAPrivateBus, SignalsTheChangedPointsAndNothingWhileNothingChanges) {
    // The condition never holds, so this serves for the full 300 ms. The batch goes out before the
    // monitor exists and cannot be taken for a change.
    test::Serve([] { return false; }, std::chrono::milliseconds(300));  // the start's batch
    SignalWatch watch(bus, dir);
    ASSERT_TRUE(watch.Started());
    test::Serve([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_TRUE(watch.Signals().empty()) << "a signal while nothing changed";

    // The loop does not run between these three calls, and it is the loop that sends, so all three
    // changes fall into one batch.
    SetRaw(2, 1);
    SetRaw(8, 300);
    SetRaw(8, 301);  // superseded in the same batch: sent once, with its latest value
    ASSERT_TRUE(watch.WaitFor(1));
    const std::vector<Row> batch = watch.Signals().at(0);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0].ID, 2);
    EXPECT_EQ(batch[0].RealValue, 1);
    EXPECT_EQ(batch[1].ID, 8);
    EXPECT_EQ(batch[1].RealValue, 301);

    // The same values again are no change; a quality alone is one.
    SetRaw(2, 1);
    SetRaw(8, 301, kQualityReadMissed);
    ASSERT_TRUE(watch.WaitFor(2));
    // Time for a surplus signal to arrive; without it, the size check below could pass too early.
    test::Serve([] { return false; }, std::chrono::milliseconds(300));
    const auto seen = watch.Signals();
    // Two signals in all, and the second has one row: point 2 was set to the value it had, so only
    // point 8 is sent, with the same raw 301 but another quality.
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_EQ(seen[1].size(), 1u);
    EXPECT_EQ(seen[1][0].ID, 8);
    EXPECT_EQ(seen[1][0].Quality, kQualityReadMissed);
}

TEST_F(PointsOnAPrivateBus, LosesNoChangeInABurstFromAnotherThread) {
    test::Serve([] { return false; }, std::chrono::milliseconds(300));
    SignalWatch watch(bus, dir);
    ASSERT_TRUE(watch.Started());
    // Each point counts up, faster than the batches go out; every batch must show a count that
    // does not go back, and the last one the last count of each point.
    constexpr int kCounts = 3000;
    const std::vector<uint16_t> IDs = {1, 2, 3, 4, 6, 7, 8};
    std::atomic<bool> done{false};
    // 3000 counts for 7 points make 21000 updates. The pause of 10 ms after each 100 counts
    // happens 30 times, so the burst lasts at least 300 ms and spans several batches.
    std::thread burst([&] {
        for (int n = 1; n <= kCounts; ++n) {
            for (const uint16_t ID : IDs) {
                SetRaw(ID, static_cast<uint16_t>(n));
            }
            if (n % 100 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        done = true;
    });
    // The loop must run during the burst, or the changes would pile up into one batch. Joining
    // comes after done is set, so it does not hold up the loop.
    test::Serve([&] { return done.load(); });
    burst.join();
    std::map<int, int> last;
    ASSERT_TRUE(test::Serve(
        [&] {
            // Each try replays all signals from the first one. Without clearing, the early counts
            // would be compared with the last ones of the try before and seem to go back.
            last.clear();
            for (const auto& batch : watch.Signals()) {
                for (const Row& row : batch) {
                    EXPECT_GE(row.RealValue, last[row.ID]) << "point " << row.ID << " went back";
                    last[row.ID] = row.RealValue;
                }
            }
            // The size is checked as well, since all_of is true for an empty map and says nothing
            // about a point that never showed up.
            return last.size() == IDs.size() &&
                   std::all_of(last.begin(), last.end(),
                               [](const auto& entry) { return entry.second == kCounts; });
        },
        std::chrono::seconds(10)));
    // More than two signals show that batches went out while the counting was still under way,
    // which is the case this test is about.
    EXPECT_GT(watch.Signals().size(), 2u) << "the burst went out in one batch";
}

TEST_F(PointsOnAPrivateBus, SendsEveryPointOfANewSessionOnce) {
    test::Serve([] { return false; }, std::chrono::milliseconds(300));
    SignalWatch watch(bus, dir);
    ASSERT_TRUE(watch.Started());
    // The new session holds the same plant, so no value need differ; its points must still all be
    // sent, since clients cannot know that they stayed the same.
    session.Stop();
    test::StartBusPlant(session);
    ASSERT_TRUE(watch.WaitFor(1));
    EXPECT_EQ(watch.Signals().at(0).size(), 7u);
}

// velkaroctl reads the points in one call, and watches them through the signal.
TEST_F(PointsOnAPrivateBus, VelkaroctlShowsThePointsWithTimeStampsInIso8601AndTheirOffset) {
    test::Environment env = bus.environment();
    // Set in a copy of the environment, so only the client sees this zone. Berlin in January is
    // one hour ahead of UTC, hence the +01:00 below.
    env["TZ"] = "Europe/Berlin";
    const RunResult run = test::ServeClient({VELKAROCTL, "--json", "points"}, env, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const json points = json::parse(run.out);
    ASSERT_EQ(points.size(), 7u);
    EXPECT_EQ(points[0]["name"], "Pump");
    EXPECT_EQ(points[0]["value"], 49.0);
    EXPECT_EQ(points[0]["timestamp"], "2024-01-01T12:00:00.000+01:00");
    // Point 2 has not been read yet, so it has no value to show and gives null, not 0.
    EXPECT_EQ(points[1]["value"], nullptr);
    EXPECT_EQ(points[2]["address"], 70000);
}

TEST_F(PointsOnAPrivateBus, VelkaroctlWatchShowsATableAfterEachChange) {
    test::Serve([] { return false; }, std::chrono::milliseconds(300));
    test::ChildProcess watch({VELKAROCTL, "--json", "watch", "--count=2", "Pump", "8"},
                             bus.environment(), dir / "watch.out", dir / "watch.err");
    // The first table comes without any change. Waiting for its line makes sure that the changes
    // below happen while the client is watching.
    ASSERT_TRUE(test::Serve([&] { return watch.Out().find('\n') != std::string::npos; }));
    SetRaw(2, 5);  // not shown: no table
    test::Serve([] { return false; }, std::chrono::milliseconds(300));
    SetRaw(8, 42);
    // The client ends by itself after its second table. Had the change of point 2 caused one, that
    // table would still show raw 0 for point 8 and the check for 42 would fail.
    ASSERT_TRUE(test::Serve([&] { return !watch.Running(); })) << watch.Err();
    EXPECT_EQ(watch.Wait(std::chrono::seconds(1)), 0) << watch.Err();
    std::istringstream lines(watch.Out());
    std::vector<json> tables;
    for (std::string line; std::getline(lines, line);) {
        tables.push_back(json::parse(line));
    }
    ASSERT_EQ(tables.size(), 2u);
    // The tables keep the order of the command line: index 0 is Pump, index 1 is point 8.
    EXPECT_EQ(tables[0][1]["raw"], 0);
    EXPECT_EQ(tables[1][1]["raw"], 42);
    EXPECT_EQ(tables[1][0]["name"], "Pump");
}

// COM3 with slave 2 answering and slave 7 gone, as the port thread would have counted them.
std::vector<PortStatistics> SomeStatistics() {
    // The numbers agree with each other: 6 good + 3 missed + 1 exception = 10 requests, and 6 + 1
    // = 7 responses. The slaves add up to the port: 7 + 3 requests, 6 + 0 good, 1 + 0 exceptions,
    // 0 + 3 missed. Keep this when changing one.
    PortStatistics port;
    port.PortNumber = 3;
    port.Counts.Requests = 10;
    port.Counts.GoodAnswers = 6;
    port.Counts.MissedAnswers = 3;
    port.Counts.Exceptions = 1;
    port.Counts.ExceptionsByCode[0x0B] = 1;
    port.Counts.Responses = 7;
    port.Counts.ResponseMin = std::chrono::microseconds(1500);
    port.Counts.ResponseMax = std::chrono::microseconds(4000);
    // Chosen for whole means: 14000 / 7 responses = 2000 microseconds, and below 1000000 / 4
    // passes = 250000.
    port.Counts.ResponseTotal = std::chrono::microseconds(14000);
    port.Passes = 4;
    port.PassLast = std::chrono::microseconds(250000);
    port.PassTotal = std::chrono::microseconds(1000000);
    SlaveStatistics two;
    two.ModbusID = 2;
    two.Counts.Requests = 7;
    two.Counts.GoodAnswers = 6;
    two.Counts.Exceptions = 1;
    two.Counts.ExceptionsByCode[0x0B] = 1;
    two.LastGoodAnswer = test::kPumpTimeStamp;
    SlaveStatistics seven;
    seven.ModbusID = 7;
    seven.Counts.Requests = 3;
    seven.Counts.MissedAnswers = 3;
    seven.Online = false;
    seven.OfflineSince = test::kLevelTimeStamp;
    port.Slaves = {two, seven};
    return {port};
}

TEST_F(PointsOnAPrivateBus, GivesTheStatisticsOfEveryPortAndSlave) {
    session.Stats = SomeStatistics();
    const json answer = Busctl({"GetStatistics"});
    ASSERT_EQ(answer.size(), 2u);
    // The answer has two arrays: the ports, and beside them the slaves as a flat list, so
    // answer[1][1] is slave 7. velkaroctl puts the slaves back under their port.
    const json& port = answer[0].at(0);
    EXPECT_EQ(port[0], 3);
    EXPECT_EQ(port[1][0], 10);                         // requests
    EXPECT_EQ(port[1][11], 2000);                      // mean response, microseconds
    EXPECT_EQ(port[1][12], json::parse("[[11, 1]]"));  // exception 0x0B once
    EXPECT_EQ(port[2], 4);                             // passes
    EXPECT_EQ(port[4], 250000);                        // mean pass
    ASSERT_EQ(answer[1].size(), 2u);
    EXPECT_EQ(answer[1][1][1], 7);
    EXPECT_EQ(answer[1][1][3], false);  // offline
    EXPECT_EQ(answer[1][1][4], test::kLevelTimeStamp);

    test::Environment env = bus.environment();
    env["TZ"] = "UTC";
    RunResult run = test::ServeClient({VELKAROCTL, "--json", "stats"}, env, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const json stats = json::parse(run.out);
    EXPECT_EQ(stats[0]["com"], 3);
    EXPECT_EQ(stats[0]["exceptions_by_code"]["11"], 1);
    EXPECT_EQ(stats[0]["slaves"][1]["offline_since"], "2024-01-01T09:36:00.000+00:00");
    // Slave 2 is online, so it has no such time and gives null.
    EXPECT_EQ(stats[0]["slaves"][0]["offline_since"], nullptr);
    run = test::ServeClient({VELKAROCTL, "stats"}, env, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("COM3  7      3         0     3"), std::string::npos) << run.out;
    // The text form shows the exception code in hexadecimal, 0B, while the JSON above has it in
    // decimal, as the key "11".
    EXPECT_NE(run.out.find("exceptions 0B x1"), std::string::npos) << run.out;
}

// Entries as the event log keeps them; "entry N" at a time stamp that grows with N.
void LogEntries(test::BenchSession& session, int from, int to) {
    for (int n = from; n <= to; ++n) {
        // Time stamps count days, so n / 86400.0 adds n seconds: 45292.5 is 2024-01-01 12:00:00
        // and entry 20 is at 12:00:20.
        session.Log.Add(45292.5 + n / 86400.0, "entry " + std::to_string(n), {});
    }
}

std::vector<uint64_t> SequencesOf(const json& entries) {
    std::vector<uint64_t> sequences;
    for (const json& e : entries) {
        sequences.push_back(e[0].get<uint64_t>());
    }
    return sequences;
}

TEST_F(PointsOnAPrivateBus, GivesTheLogsLastEntriesOldestFirstWithWhatTheyAreAbout) {
    session.Log.Add(45292.5, "Port: COM1 opened", {LogPriority::Info, "COM1"});
    // A port name from the configuration file in another encoding than UTF-8.
    session.Log.Add(45292.625, "slave 3 is offline: TIMEOUT_ERROR",
                    {LogPriority::Error, "COM\xe9", 3, 1});
    // Asks for five entries when there are two: the answer is just shorter.
    const json got = Busctl({"RecentEntries", "u", "5"});
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].size(), 2u);
    // An entry that names no slave and no code carries 0 and -1 in those fields. The 6 before the
    // port is the priority Info; Error is 3.
    EXPECT_EQ(got[0][0], json::parse(R"([1, 45292.5, "Port: COM1 opened", 6, "COM1", 0, -1])"));
    // The byte E9 at the end of the name is not valid UTF-8 by itself, so it arrives as U+FFFD.
    EXPECT_EQ(got[0][1], json::parse(R"([2, 45292.625, "slave 3 is offline: TIMEOUT_ERROR", 3,
                                         "COM\ufffd", 3, 1])"));
    EXPECT_EQ(Busctl({"RecentEntries", "u", "1"})[0].size(), 1u);
    // Here 0 means no entries, unlike ReadPoints, where an empty list means all.
    EXPECT_EQ(Busctl({"RecentEntries", "u", "0"})[0], json::array());
}

TEST_F(PointsOnAPrivateBus, KeepsTheLatestEntriesOnlyHoweverManyAreAskedFor) {
    LogEntries(session, 1, 20);  // the test plant's ring holds 8
    // The largest 32-bit count is cut to what the ring holds: of 20 entries the last 8 remain, 20
    // - 8 + 1 = 13 to 20. Sequence numbers go on counting when old entries drop out.
    EXPECT_EQ(SequencesOf(Busctl({"RecentEntries", "u", "4294967295"})[0]),
              (std::vector<uint64_t>{13, 14, 15, 16, 17, 18, 19, 20}));
    EXPECT_EQ(SequencesOf(Busctl({"RecentEntries", "u", "2"})[0]), (std::vector<uint64_t>{19, 20}));
    EXPECT_EQ(Busctl({"RecentEntries", "u", "2"})[0][1][2], "entry 20");
}

TEST_F(PointsOnAPrivateBus, SignalsTheNewEntriesInBatchesAndTheGapOfABusThatLagged) {
    // Serving afterwards lets the object get past these two entries, so the watch that follows
    // must stay silent until something new is logged.
    LogEntries(session, 1, 2);  // before the watch: RecentEntries has them
    test::Serve([] { return false; }, std::chrono::milliseconds(300));
    SignalWatch watch(bus, dir, "EntriesLogged");
    ASSERT_TRUE(watch.Started());
    test::Serve([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(watch.Payloads().empty()) << "a signal while nothing was logged";

    LogEntries(session, 3, 4);
    ASSERT_TRUE(watch.WaitFor(1));
    EXPECT_EQ(SequencesOf(watch.Payloads().at(0)), (std::vector<uint64_t>{3, 4}));
    EXPECT_EQ(watch.Payloads().at(0)[1][2], "entry 4");

    // More than the ring holds within one interval: the latest come, their numbers show the gap.
    LogEntries(session, 5, 30);
    ASSERT_TRUE(watch.WaitFor(2));
    test::Serve([] { return false; }, std::chrono::milliseconds(300));
    const std::vector<json> seen = watch.Payloads();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(SequencesOf(seen[1]), (std::vector<uint64_t>{23, 24, 25, 26, 27, 28, 29, 30}));
}

TEST_F(PointsOnAPrivateBus, VelkaroctlLogShowsTheTailOfTheLog) {
    session.Log.Add(45292.5, "Port: COM1 opened", {LogPriority::Info, "COM1"});
    // The characters <, >, & and the quotes must come through as they are, both in the JSON and in
    // the plain text below.
    session.Log.Add(45292.625, "slave 3 is offline: <TIMEOUT_ERROR> & \"gone\"",
                    {LogPriority::Error, "COM1", 3, 1});
    test::Environment env = bus.environment();
    env["TZ"] = "UTC";
    // With a count of 1 only the latest entry is shown, and it keeps its sequence number 2 from
    // the log.
    RunResult run = test::ServeClient({VELKAROCTL, "--json", "log", "1"}, env, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json::parse(run.out), json::parse(R"([{"sequence": 2,
        "time": "2024-01-01T15:00:00.000+00:00", "priority": "error", "port": "COM1",
        "slave": 3, "code": 1, "text": "slave 3 is offline: <TIMEOUT_ERROR> & \"gone\""}])"));
    run = test::ServeClient({VELKAROCTL, "log"}, env, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "2024-01-01 12:00:00.000 info COM1: Port: COM1 opened\n"
              "2024-01-01 15:00:00.000 error COM1 slave 3: slave 3 is offline: <TIMEOUT_ERROR> & "
              "\"gone\"\n");
    // The client refuses a count of 0 with status 2, although the bus method itself accepts it and
    // answers with an empty list.
    run = test::ServeClient({VELKAROCTL, "log", "0"}, env, dir.path());
    EXPECT_EQ(run.status, 2) << run.out;
}

}  // namespace
}  // namespace velkaro
