// velkaroctl as people and scripts run it: the real program against the test host on a
// private bus, its output, its exit codes, and its object released after every command.
#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>

#include "tests/support/BusHost.h"
#include "tests/support/CaseName.h"

namespace velkaro {
namespace {

using nlohmann::json;
using test::BusHost;
using test::PrivateBus;
using test::RunResult;

// In UTC, so that the offsets of the time stamps are known.
RunResult Velkaroctl(const PrivateBus& bus, std::vector<std::string> args) {
    // The arguments are taken by value so that the program's path can be put in front without
    // touching the caller's list.
    args.insert(args.begin(), VELKAROCTL);
    test::Environment env = bus.environment();
    // Set in a copy of the environment, so it reaches this client only and not a host running on
    // the same bus.
    env["TZ"] = "UTC";
    return test::Run(args, env, bus.dir().path());
}

TEST(Velkaroctl, SaysSoAndEndsWith1WhenTheServerIsNotRunning) {
    PrivateBus bus;
    const RunResult run = Velkaroctl(bus, {"ports"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("velkaro is not running on the session bus"), std::string::npos)
        << run.err;
    // The message belongs on standard error alone; a script that captures the output must not take
    // it for an answer.
    EXPECT_EQ(run.out, "");
}

// A server started by hand once leaves its activation file: the bus starts it for the next call,
// and velkaroctl says so, once, where the answer does not go.
TEST(Velkaroctl, SaysOnStandardErrorWhenItsCallStartedAServer) {
    PrivateBus bus;
    // An assertion, because the call below can start a server only if this registration has
    // worked.
    ASSERT_EQ(
        test::Run({VELKARO_BUS_HOST, "/RegServer"}, bus.environment(), bus.dir().path()).status, 0);
    const RunResult started = Velkaroctl(bus, {"version"});
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_EQ(started.out, "Velkaro II 2.0.0.1\n");
    EXPECT_NE(started.err.find("velkaroctl: this call started a server through bus activation"),
              std::string::npos)
        << started.err;
    // The second search begins one character after the first hit. Had there been no hit, npos + 1
    // would wrap to 0 and this check would pass, so it relies on the expectation above to catch a
    // missing notice.
    const std::size_t said = started.err.find("bus activation");
    EXPECT_EQ(started.err.find("bus activation", said + 1), std::string::npos);  // said once

    // Started for that call, the server has ended with it; one started by hand keeps running.
    ASSERT_TRUE(test::PollUntil([&] { return !bus.NameHasOwner("Velkaro2.LinkServer"); }));
    // Started only after the bus name is free, so that the next answer comes from this host and
    // not from the activated server on its way out.
    BusHost host(bus);
    // Without this wait the call could reach the bus before the host serves, and start another
    // server through the activation that is still registered.
    ASSERT_TRUE(host.WaitUntilServing()) << host.process().Err();
    const RunResult running = Velkaroctl(bus, {"--json", "version"});
    EXPECT_EQ(running.status, 0) << running.err;
    EXPECT_EQ(running.err, "");  // the server ran already: nothing to say
}

// The exit code is the same as for any absent server; what matters is that the error does not
// speak of an activation that could not have happened.
TEST(Velkaroctl, SaysNothingOfActivationWhenNoServerIsRegistered) {
    PrivateBus bus;
    const RunResult run = Velkaroctl(bus, {"points"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.find("activation"), std::string::npos) << run.err;
}

TEST(Velkaroctl, SaysSoAndEndsWith1WhenThereIsNoBus) {
    PrivateBus bus;
    test::Environment env = bus.environment();
    // A socket path that nobody listens on. The private bus itself runs, but serves here only for
    // its environment and directory, which is why the program is run directly and not through the
    // helper.
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (bus.dir() / "nobody").string();
    const RunResult run = test::Run({VELKAROCTL, "version"}, env, bus.dir().path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot reach the session bus"), std::string::npos) << run.err;
}

TEST(Velkaroctl, SaysItsOwnVersionAndHelpWithoutAServer) {
    PrivateBus bus;
    const RunResult version = Velkaroctl(bus, {"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "velkaroctl 2.0.0.1\n");
    const RunResult help = Velkaroctl(bus, {"--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    // Searching backwards from position 0 can match only there, so this tests that the help begins
    // with the usage line.
    EXPECT_EQ(help.out.rfind("usage: velkaroctl", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos);
}

struct UsageCase {
    const char* what;
    std::vector<std::string> args;
};

// It has no fixture with a host, unlike the command cases further down, as these calls must fail
// on their arguments alone.
class VelkaroctlUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(VelkaroctlUsage, EndsWith2BeforeAskingTheServer) {
    PrivateBus bus;  // with no server: a usage error must not depend on one
    const RunResult run = Velkaroctl(bus, GetParam().args);
    // The code tells the order of the checks: had the program looked for the server first, it
    // would have ended with 1, as it does for a valid command without one.
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("usage: velkaroctl"), std::string::npos) << run.err;
}

// The limits are tried from just outside: 18446744073709551616 is 2 to the power of 64, one more
// than an unsigned 64-bit number holds, and "030" has three digits, which do not make whole bytes.
// "inf" is not among these mistakes: it passes as a number and is refused later, with code 1, in
// the command cases.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, VelkaroctlUsage,
    testing::Values(UsageCase{"no command", {}}, UsageCase{"unknown command", {"reboot"}},
                    UsageCase{"unknown option", {"--xml", "ports"}},
                    UsageCase{"missing argument", {"read"}},
                    UsageCase{"too many arguments", {"ports", "1"}},
                    UsageCase{"value no number", {"write", "1", "abc"}},
                    UsageCase{"value with a comma", {"write", "1", "2,5"}},
                    UsageCase{"raw value too large", {"write-raw", "1", "18446744073709551616"}},
                    UsageCase{"raw value no hexadecimal", {"write-raw", "1", "0xg"}},
                    UsageCase{"raw value negative", {"write-raw", "1", "-1"}},
                    UsageCase{"count without watch", {"--count=2", "ports"}},
                    UsageCase{"count zero", {"watch", "--count=0"}},
                    UsageCase{"raw port zero", {"raw", "0", "1", "03"}},
                    UsageCase{"raw odd digits", {"raw", "1", "1", "030"}},
                    UsageCase{"raw no pdu", {"raw", "1", "1", ""}},
                    UsageCase{"timeout too short", {"raw", "--timeout=5", "1", "1", "03"}},
                    UsageCase{"timeout without raw", {"--timeout=100", "ports"}}),
    test::CaseName());

class VelkaroctlOnTheTestPlant : public testing::Test {
  protected:
    // The assertion is in SetUp and not in a constructor because a fatal failure here keeps the
    // test body from running against a host that does not answer.
    void SetUp() override { ASSERT_TRUE(host.WaitUntilServing()) << host.process().Err(); }

    RunResult Run(const std::vector<std::string>& args) { return Velkaroctl(bus, args); }
    // For commands that must succeed. Output that is not JSON gives a discarded value, so the
    // caller's comparison fails without an exception from the parser.
    json RunJson(std::vector<std::string> args) {
        args.insert(args.begin(), "--json");
        const RunResult run = Run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return json::parse(run.out, nullptr, false);
    }

    // The bus is declared before the host, which is built on it and is therefore also destroyed
    // before it.
    PrivateBus bus;
    BusHost host{bus, {"--animate"}};
};

// An empty out or err checks nothing, since an empty text is found in any output; cases that fail
// leave out empty and rely on status and err.
struct CommandCase {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* out;  // a line that the output holds
    const char* err;  // a text that the error output holds
};

// The parameter comes through the interface class because the plant fixture is already a Test;
// TestWithParam would bring in a second Test base.
class VelkaroctlCommand : public VelkaroctlOnTheTestPlant,
                          public testing::WithParamInterface<CommandCase> {};

TEST_P(VelkaroctlCommand, ShowsItsAnswerAndEndsWithItsCode) {
    const CommandCase& c = GetParam();
    const RunResult run = Run(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    // The newline put in front of both texts ties the match to the start of a line, the first line
    // included: "1     COM3" is not found inside "21     COM3". The end of the line is checked
    // only where the expected text has its own newline.
    EXPECT_NE(("\n" + run.out).find(std::string("\n") + c.out), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    // Whatever the outcome, the client's object (when it needed one) is gone once it has ended.
    if (!host.Counts().empty()) {
        // The client may have ended before the host has noted the release, so the count is read
        // only after the host has reported it.
        EXPECT_TRUE(host.WaitFor("last released"));
        EXPECT_EQ(host.Counts().back(), 0);
    }
}

// A bare number for a port is its position and not its COM number: position 0 is COM1, so "plcs 1"
// shows COM3. ID 65537 cut to 16 bits would be 1, the Pump, and must be refused instead. 1e39 is
// finite but above the largest float32, about 3.4e38, and 0x7fc00000 is a float32 NaN. 0x41a40000
// is a valid float32, 20.5, yet too large for the 0 to 65535 that a raw write without waiting
// accepts. Raw 32768 has only the highest of 16 bits set.
INSTANTIATE_TEST_SUITE_P(
    Commands, VelkaroctlCommand,
    testing::Values(
        CommandCase{"version", {"version"}, 0, "Velkaro II 2.0.0.1\n", ""},
        CommandCase{"ports", {"ports"}, 0, "1     COM3  tcp://plc-hall2:502  2\n", ""},
        CommandCase{"plcs by COM number", {"plcs", "COM1"}, 0, "0    200", ""},
        CommandCase{"plcs by position", {"plcs", "1"}, 0, "1    7 ", ""},
        CommandCase{"plcs of no port", {"plcs", "COM9"}, 1, "", "no port COM9"},
        CommandCase{"points",
                    {"points"},
                    0,
                    "1   Pump      COM3  2      holding register  100      49.00        0 (good)",
                    ""},
        CommandCase{"read by name", {"read", "Pump"}, 0, "Value           49.00\n", ""},
        CommandCase{"read by Cyrillic name", {"read", "Насос"}, 0, "ID              6\n", ""},
        CommandCase{"read by ID", {"read", "3"}, 0, "Quality         255 (read missed)\n", ""},
        CommandCase{"read unknown ID", {"read", "99"}, 1, "", "no point 99"},
        CommandCase{"read a point on no port", {"read", "5"}, 1, "", "no point 5"},
        CommandCase{"read unknown name", {"read", "Tank"}, 1, "", "no point Tank"},
        CommandCase{"read ID past 16 bits", {"read", "65537"}, 1, "", "no point 65537"},
        CommandCase{"read now", {"read-now", "Level"}, 0, "read of point 3 (Level) queued\n", ""},
        CommandCase{"read now unknown", {"read-now", "99"}, 1, "", "no point 99"},
        CommandCase{"write",
                    {"write", "--no-wait", "Pump", "9"},
                    0,
                    "write of 9 to point 1 (Pump) queued\n",
                    ""},
        CommandCase{"write coil",
                    {"write", "--no-wait", "2", "1"},
                    0,
                    "write of 1 to point 2 (Valve) queued\n",
                    ""},
        CommandCase{"write input register",
                    {"write", "Level", "1"},
                    1,
                    "",
                    "point 3 (Level) is an input register"},
        CommandCase{"write discrete input",
                    {"write-raw", "4", "1"},
                    1,
                    "",
                    "point 4 (Switch) is a discrete input"},
        CommandCase{"write no finite value",
                    {"write", "1", "inf"},
                    1,
                    "",
                    "write of inf to point 1 (Pump) failed: out of range"},
        CommandCase{"queue no finite value",
                    {"write", "--no-wait", "1", "inf"},
                    1,
                    "",
                    "velkaro cannot write inf to point 1 (Pump)"},
        CommandCase{"write unknown", {"write", "99", "1"}, 1, "", "no point 99"},
        CommandCase{"write raw",
                    {"write-raw", "--no-wait", "Valve", "7"},
                    0,
                    "write of raw 7 to point 2 (Valve) queued\n",
                    ""},
        CommandCase{"read a float32",
                    {"read", "6"},
                    0,
                    "Format          float32, words little, bytes big\n",
                    ""},
        CommandCase{"read a description", {"read", "6"}, 0, "Description     Förderpumpe", ""},
        CommandCase{"read a bit", {"read", "Switch"}, 0, "Raw value       32768\n", ""},
        CommandCase{"write a float beyond float32",
                    {"write", "6", "1e39"},
                    1,
                    "",
                    "write of 1e39 m³/h to point 6 (Насос) failed: out of range"},
        CommandCase{"write raw NaN to a float",
                    {"write-raw", "6", "0x7fc00000"},
                    1,
                    "",
                    "write of raw 0x7fc00000 to point 6 (Насос) failed: out of range"},
        CommandCase{"queue a raw float",
                    {"write-raw", "--no-wait", "6", "0x41a40000"},
                    1,
                    "",
                    "--no-wait writes a raw value of 0 to 65535 only"},
        CommandCase{"restart", {"restart"}, 0, "restarted\n", ""}),
    test::CaseName());

TEST_F(VelkaroctlOnTheTestPlant, GivesScriptsJson) {
    const json ports = RunJson({"ports"});
    EXPECT_EQ(ports, json::parse(R"([{"port":0,"com":1,"device":"/dev/ttyUSB0","plcs":1},
                                     {"port":1,"com":3,"device":"tcp://plc-hall2:502","plcs":2}])"));

    const json plcs = RunJson({"plcs", "COM3"});
    ASSERT_EQ(plcs.size(), 2U);
    EXPECT_EQ(plcs[0]["slave"], 2);
    // The lists hold point IDs, not register addresses: Pump is ID 1 although its register is 100.
    EXPECT_EQ(plcs[0]["holding_registers"], json::parse("[1, 8]"));
    EXPECT_EQ(plcs[0]["coils"], json::parse("[2]"));
    EXPECT_EQ(plcs[1]["input_registers"], json::parse("[3]"));
    // The byte 200 taken as signed would be 200 - 256 = -56.
    EXPECT_EQ(RunJson({"plcs", "0"})[0]["slave"], 200);  // no -56: a slave address

    const json points = RunJson({"points"});
    std::vector<int> ids;
    for (const json& p : points) {
        ids.push_back(p["id"]);
    }
    // ID 5 is missing because that point is on no port, so from there on index and ID differ by
    // two: points[4] is ID 6 and points[5] is ID 7.
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 6, 7, 8}));
    EXPECT_EQ(points[0]["value"], 49.0);
    // The offset is +00:00 only because the helper runs the client with TZ=UTC.
    EXPECT_EQ(points[0]["timestamp"], "2024-01-01T12:00:00.000+00:00");
    // Null and not 0, so that a script cannot take it for a reading; the quality beside it keeps
    // its full value, which does not fit in 8 bits.
    EXPECT_EQ(points[1]["value"], nullptr);
    EXPECT_EQ(points[1]["quality"], 0x8100);
    // U+FFFD is the Unicode replacement character: what cannot be shown as text in the name is
    // replaced, and the document stays valid JSON.
    EXPECT_EQ(points[5]["name"], "T\uFFFD\uFFFD");
    EXPECT_EQ(points[4]["format"], "float32");
    EXPECT_EQ(points[4]["unit"], "m³/h");
    EXPECT_EQ(points[1]["format"], nullptr);  // a coil
    const json nasos = RunJson({"read", "6"});
    EXPECT_EQ(nasos["word_order"], "little");
    EXPECT_EQ(nasos["write_function"], "multiple");
    EXPECT_EQ(nasos["bit"], nullptr);

    const json pump = RunJson({"read", "Pump"});
    EXPECT_EQ(pump["kind"], "holding register");
    EXPECT_EQ(pump["mult"], 2.0);
    EXPECT_EQ(pump["baud_rate"], 19200);
    // Raw 25 times mult 2.0 is 50 while the value above is 49.0, so mult alone does not give the
    // value.
    EXPECT_EQ(pump["raw"], 25);
    EXPECT_EQ(RunJson({"version"}), json::parse(R"({"server":"Velkaro II","version":"2.0.0.1"})"));
    // The answer says only that the write is queued, not that it was carried out. It comes last
    // because a write to Pump could change the values checked above.
    EXPECT_EQ(RunJson({"write", "--no-wait", "1", "9"}),
              json::parse(R"({"id":1,"name":"Pump","queued":true})"));
}

// The host's Pressure (ID 8) counts up every 100 ms; Pump does not change.
TEST_F(VelkaroctlOnTheTestPlant, WatchShowsTheTableAgainWhenAPointShownChanges) {
    // One point is given by name and one by ID, and the table must keep the order of the
    // arguments: Pump first, ID 8 second.
    const RunResult run = Run({"--json", "watch", "--count=3", "Pump", "8"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::vector<int> pressures;
    // With --json each table is one line, so a table broken over several lines would fail to parse
    // here.
    for (std::string line; std::getline(lines, line);) {
        const json table = json::parse(line);
        ASSERT_EQ(table.size(), 2U);
        EXPECT_EQ(table[0]["name"], "Pump");
        EXPECT_EQ(table[0]["raw"], 25);
        pressures.push_back(table[1]["raw"]);
    }
    // Asserted before the indexing below; it also shows that the program ended by itself after
    // three tables.
    ASSERT_EQ(pressures.size(), 3u);
    // The first signal may still be the host's start, which sends every point once.
    EXPECT_LE(pressures[0], pressures[1]);
    // Strict, because only a change of Pressure can bring the third table: 5, 5, 6 passes and 5,
    // 6, 6 does not.
    EXPECT_LT(pressures[1], pressures[2]);
    // An unknown point must end the watch at once instead of waiting for a change that cannot
    // come; the code is 1, not the 2 of a usage error.
    EXPECT_EQ(Run({"watch", "--count=1", "Tank"}).status, 1);
}

TEST_F(VelkaroctlOnTheTestPlant, WatchEndsOnInterrupt) {
    // Run as a child process because without --count the watch does not end by itself and has to
    // be signalled while it runs.
    test::ChildProcess watch({VELKAROCTL, "watch"}, bus.environment(), bus.dir() / "watch.out",
                             bus.dir() / "watch.err");
    ASSERT_TRUE(test::PollUntil([&] { return watch.Out().find("Pressure") != std::string::npos; }));
    // Sent only after a table with Pressure has been printed; an earlier signal could arrive
    // before the program handles it and end it by the default action, not with code 0.
    watch.Signal(SIGINT);
    EXPECT_EQ(watch.Wait(std::chrono::seconds(20)), 0) << watch.Err();
}

TEST_F(VelkaroctlOnTheTestPlant, KillStopsTheServer) {
    const RunResult run = Run({"kill"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Nothing here signals the host: it has to end by itself, with code 0, because of the client's
    // command.
    EXPECT_EQ(host.process().Wait(std::chrono::seconds(20)), 0);
    EXPECT_TRUE(host.Said("killed"));
}

}  // namespace
}  // namespace velkaro
