// The configuration check as users run it: the real executable on a configuration directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctype.h>
#include <locale.h>
#include <sys/wait.h>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "server/CommandLine.h"
#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

using nlohmann::json;
using testing::HasSubstr;
using testing::Not;

// The status stays at -1 unless the shell exited normally, so a run that broke off can't match the
// 0, 1 or 2 that the tests expect.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Keeps two directories apart: config_ is what the program is pointed at, dir_ takes its captured
// output, so the captures never turn up beside the configuration. googletest builds a new fixture
// for each test, so config_ starts empty, and a test that writes nothing runs without a
// readdata.ini.
class PrintPlanRun : public testing::Test {
  protected:
    // Runs the program through the shell and waits for it. The arguments go in unquoted, so a
    // caller must quote paths itself. Assignments in environment stand before the program name and
    // so hold for that one process, not for the test. The next call overwrites both capture files,
    // but an Outcome holds its own copy of the text and stays good.
    Outcome Velkaro(const std::string& args, const std::string& environment = "") {
        const std::string command = environment + " '" VELKARO_EXECUTABLE "' " + args + " >'" +
                                    (dir_ / "out").string() + "' 2>'" + (dir_ / "err").string() +
                                    "'";
        // The call returns after the shell has ended, so both files are complete when they are
        // read below.
        const int raw = std::system(command.c_str());
        Outcome run;
        // raw is a wait status, not an exit code: the macros must take it apart. If system()
        // itself fails with -1, WIFEXITED is false and the status becomes -1 too.
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.out = test::TempDir::ReadAll(dir_ / "out");
        run.err = test::TempDir::ReadAll(dir_ / "err");
        return run;
    }
    // The single quotes are for the shell in Velkaro(), which would otherwise split a path with a
    // space into two arguments.
    std::string ConfigDirArg() const { return "--config-dir='" + config_.path().string() + "'"; }
    // The plan of the [ports] keys given, with one point on each of ports 1 to count.
    Outcome PlanOfAPointOnEachPort(int count, const std::string& ports) {
        // The caller's ports text is followed directly by "[Item1]", so it has to end with a
        // newline, or the section header would become part of the last key's value.
        std::string text = "[common]\ncount=" + std::to_string(count) + "\n[ports]\n" + ports;
        // Baud rate, data bits and stop bits are spelled out because an item without them draws a
        // warning, and callers compare the whole of standard error.
        for (int n = 1; n <= count; ++n) {
            text += "[Item" + std::to_string(n) + "]\nEnabled=1\nCOMPort=" + std::to_string(n) +
                    "\nBaudRate=9600\nDataBits=8\nStopBits=1\n";
        }
        // The file stays in config_ after the call, so a caller can run the check again with
        // --strict on the same configuration.
        config_.Write("readdata.ini", text);
        return Velkaro("--print-plan " + ConfigDirArg());
    }

    test::TempDir dir_;
    test::TempDir config_;
};

// Drops the lines that contain piece, so that a test can compare the rest of standard error
// exactly where some warnings depend on the machine. The lines kept retain their order and their
// newlines.
std::string LinesWithout(const std::string& text, const std::string& piece) {
    std::string kept;
    std::size_t at = 0;
    while (at < text.size()) {
        // A last line without a newline makes find() return npos, and min() turns that into the
        // text's size. With "a\nb" the first line ends at 1 and the next starts at 2; there end
        // becomes 3, "b" is taken, and at becomes 4, which ends the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end + 1 - at);
        if (line.find(piece) == std::string::npos) {
            kept += line;
        }
        at = end + 1;
    }
    return kept;
}

// Items chosen so that they differ in one respect or another: a decimal comma and a decimal point,
// a disabled item, a point read on request, a port number of 0, and a count of 9 with six
// sections. IDs are given to enabled items in order, so Item4 takes none, Item5 becomes ID 4 and
// Item6 becomes ID 5. The test replaces %LOG% with a path of its own.
constexpr const char* kMixedConfig = R"([common]
count=9
LogFile=%LOG%
[ports]
COM2=/dev/ttyUSB7
[Item1]
Enabled=1
KT=Level
COMPort=2
ModbusID=3
Address=1
BaudRate=9600
DataBits=8
StopBits=1
Mult=0,1
Delta=-2.5
Accuracy=1
[Item2]
Enabled=1
COMPort=2
ModbusID=3
Address=2
BaudRate=9600
DataBits=8
StopBits=1
SWControl=1
[Item3]
Enabled=1
COMPort=2
ModbusID=3
Address=3
RegisterType=3
BaudRate=9600
DataBits=8
StopBits=1
[Item4]
Enabled=0
[Item5]
Enabled=1
COMPort=1
ModbusID=1
RegisterType=0
RequestToRead=N
[Item6]
Enabled=1
COMPort=0
KT=Unfiled
)";

// Follows one configuration through the whole document: points first, then the ports they fall on,
// the slaves on a port, and the blocks to poll. The order of the warnings is checked as well,
// since the text is compared as a whole.
TEST_F(PrintPlanRun, PrintsPointsPortsPLCsAndPlans) {
    std::string text = kMixedConfig;
    const std::string log = (dir_ / "never.log").string();
    // 5 is the length of "%LOG%". The path lies in dir_, where the last line of the test looks for
    // a file that must not be there.
    text.replace(text.find("%LOG%"), 5, log);
    config_.Write("readdata.ini", text);
    const Outcome run = Velkaro("--print-plan " + ConfigDirArg());
    ASSERT_EQ(run.status, 0) << run.err;
    // Whether /dev/ttyS0 opens depends on the machine.
    EXPECT_EQ(LinesWithout(run.err, "[ports] COM1:"),
              "velkaro: warning: readdata.ini: [Item5]: no BaudRate, StopBits, DataBits: the line "
              "falls back to the defaults (300 baud, 2 stop bits, 5 data bits)\n"
              "velkaro: warning: readdata.ini: [Item6]: no BaudRate, StopBits, DataBits: the line "
              "falls back to the defaults (300 baud, 2 stop bits, 5 data bits)\n"
              "velkaro: warning: readdata.ini: [Item6] COMPort: 0 is no port (1 to 256): the "
              "point is never polled and no client finds it by its ID\n"
              "velkaro: warning: readdata.ini: [ports] COM2: /dev/ttyUSB7 does not exist: the "
              "port cannot open\n");
    // Parsed only after the status check, because a failed run may leave standard output empty and
    // parse() would throw.
    const json doc = json::parse(run.out);

    // Six sections less the disabled Item4; the count of 9 is a limit, and Items 7 to 9, which
    // have no section, add nothing.
    EXPECT_EQ(doc["PointCount"], 5);
    ASSERT_EQ(doc["Points"].size(), 5u);
    // The whole object is compared, so a key added to or dropped from a point's output fails here.
    // "Mult=0,1" has to come out as the number 0.1.
    EXPECT_EQ(doc["Points"][0],
              json::parse(R"({"TagName": "Level", "ModbusID": 3, "RegisterType": "4",
                 "RegisterKind": 4, "Address": 1, "Mult": 0.1, "Delta": -2.5,
                 "RequestToRead": "R", "Accuracy": 1, "ID": 1, "COMPort": 2, "BaudRate": 9600,
                 "StopBits": 1, "DataBits": 8, "Parity": 0, "SWControl": 0, "HWControl": 0,
                 "LineSettings": 103})"));
    EXPECT_EQ(doc["Points"][4]["TagName"], "Unfiled");
    EXPECT_EQ(doc["Points"][4]["ID"], 5);

    // Item6 gave COMPort=0 and so belongs to no port, though it is still among the points.
    ASSERT_EQ(doc["Ports"].size(), 2u);
    const json& com1 = doc["Ports"][0];
    EXPECT_EQ(com1["PortNumber"], 1);
    // COM1 has no key under [ports], so this is the device taken by default; COM2 below shows the
    // one it was given.
    EXPECT_EQ(com1["Device"], "/dev/ttyS0");
    // The 4 is a point ID, not an item number: Item5 is the fourth enabled item.
    EXPECT_EQ(com1["PLCs"][0]["DOutputIDs"], json::parse("[4]"));
    EXPECT_EQ(com1["PollPlan"], json::array());  // its point is read on demand only

    const json& com2 = doc["Ports"][1];
    EXPECT_EQ(com2["PortNumber"], 2);
    EXPECT_EQ(com2["Device"], "/dev/ttyUSB7");
    // Item1 and Item2 give no RegisterType and are filed with the outputs as kind 4; Item3 gives 3
    // and goes to AInputIDs.
    EXPECT_EQ(com2["PLCs"], json::parse(R"([{"ModbusID": 3, "Points": [1, 2, 3],
        "DInputIDs": [], "DOutputIDs": [], "AInputIDs": [3], "AOutputIDs": [1, 2]}])"));
    // Points 1 and 2 have neighbouring addresses on the same slave and the same kind, yet they get
    // a block each: SWControl=1 on Item2 changes its LineSettings from 103 to 3175, and a block
    // has one value for that. The block of kind 3 comes first although its point has the highest
    // ID of the three.
    EXPECT_EQ(com2["PollPlan"], json::parse(R"([
        {"RegisterKind": 3, "StartAddress": 3, "Count": 1, "ModbusID": 3, "LineSettings": 103,
         "PointIDs": [3], "TimeEstimate": 20},
        {"RegisterKind": 4, "StartAddress": 1, "Count": 1, "ModbusID": 3, "LineSettings": 103,
         "PointIDs": [1], "TimeEstimate": 20},
        {"RegisterKind": 4, "StartAddress": 2, "Count": 1, "ModbusID": 3, "LineSettings": 3175,
         "PointIDs": [2], "TimeEstimate": 20}])"));

    EXPECT_FALSE(std::filesystem::exists(log));  // the check writes no log
}

// Two slaves on one port get the same three addresses, and the limit is set for slave 3 alone, so
// slave 4 shows what the plan looks like without it.
TEST_F(PrintPlanRun, ShowsTheRegisterLimitOfASlaveAndPlansWithinIt) {
    std::string text = "[common]\ncount=6\n[ports]\nCOM1Slave3MaxRegisters=2\n";
    // Items 1 to 3 go to slave 3 and 4 to 6 to slave 4, each with addresses 1, 2, 3: for n = 4, (4
    // - 1) % 3 + 1 is 1 again.
    for (int n = 1; n <= 6; ++n) {
        text += "[Item" + std::to_string(n) + "]\nEnabled=1\nCOMPort=1\nBaudRate=9600\n" +
                "DataBits=8\nStopBits=1\nModbusID=" + (n <= 3 ? "3" : "4") +
                "\nAddress=" + std::to_string((n - 1) % 3 + 1) + "\n";
    }
    config_.Write("readdata.ini", text);
    const Outcome run = Velkaro("--print-plan " + ConfigDirArg());
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = json::parse(run.out);
    const json& com1 = doc["Ports"][0];
    ASSERT_EQ(com1["PLCs"].size(), 2u);
    EXPECT_EQ(com1["PLCs"][0]["MaxRegisters"], 2);
    EXPECT_FALSE(com1["PLCs"][1].contains("MaxRegisters"));  // only where the key is given
    std::vector<std::pair<int, int>> blocks;                 // ModbusID, Count
    for (const json& r : com1["PollPlan"]) {
        blocks.emplace_back(r["ModbusID"], r["Count"]);
    }
    // Three neighbouring registers with a limit of 2 give slave 3 a block of two and a block of
    // one; slave 4 reads its three in one block.
    EXPECT_EQ(blocks, (std::vector<std::pair<int, int>>{{3, 2}, {3, 1}, {4, 3}}));
}

// COM1 mixes good keys with one bad value, COM2 has a device and no keys, and COM3 is a network
// line with a key that can't apply there. /dev/null stands for the serial devices because it
// exists, so no warning about a missing device gets into the comparison.
TEST_F(PrintPlanRun, ShowsTheRs485KeysOfASerialLineAndSaysTheBadOnes) {
    const Outcome run = PlanOfAPointOnEachPort(
        3,
        "COM1=/dev/null\nCOM1RS485=1\nCOM1DelayBeforeSend=2\nCOM1RtsToggle=1\nCOM1Echo=1\n"
        "COM1RxDuringTx=sometimes\nCOM2=/dev/null\nCOM3=tcp://127.0.0.1:1502\nCOM3Echo=1\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = json::parse(run.out);
    ASSERT_EQ(doc["Ports"].size(), 3u);
    // The keys given with a good value, by their names without "COMn"; the rest stay the
    // driver's.
    EXPECT_EQ(doc["Ports"][0]["Line"],
              json::parse(R"({"RS485": 1, "DelayBeforeSend": 2, "RtsToggle": 1, "Echo": 1})"));
    EXPECT_FALSE(doc["Ports"][1].contains("Line"));  // no key: the document as before
    EXPECT_FALSE(doc["Ports"][2].contains("Line"));  // a line on the network takes none
    // Equality, not a search: the good keys of COM1 must draw no warning of their own.
    EXPECT_EQ(run.err,
              "velkaro: warning: readdata.ini: [ports] COM1RxDuringTx: \"sometimes\" is neither "
              "0 nor 1: the key is ignored, the driver's setting stays\n"
              "velkaro: warning: readdata.ini: [ports] COM3Echo: COM3 is a line on the network "
              "(tcp://127.0.0.1:1502): the key is not used, the device server sets the "
              "direction\n");
    // Same file as above, which passed with status 0: the two warnings alone make the difference.
    EXPECT_EQ(Velkaro("--print-plan --strict " + ConfigDirArg()).status, 1);
}

// Four lines, one reason each: COM1 has a good value, COM2 has no key, COM3 carries RTU frames
// over TCP, and COM4 asks for 17, one above the highest value allowed.
TEST_F(PrintPlanRun, ShowsTheReadsInFlightOfAModbusTcpLineOnlyAndSaysTheBadOnes) {
    const Outcome run = PlanOfAPointOnEachPort(
        4,
        "COM1=tcp://127.0.0.1:1502\nCOM1InFlight=4\nCOM2=tcp://127.0.0.1:1503\n"
        "COM3=rtuovertcp://127.0.0.1:1504\nCOM3InFlight=4\nCOM4=tcp://127.0.0.1:1505\n"
        "COM4InFlight=17\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = json::parse(run.out);
    ASSERT_EQ(doc["Ports"].size(), 4u);
    EXPECT_EQ(doc["Ports"][0]["InFlight"], 4);
    for (int i = 1; i < 4; ++i) {  // no key, RTU frames, a bad value: the document as before
        EXPECT_FALSE(doc["Ports"][i].contains("InFlight")) << i;
    }
    EXPECT_EQ(run.err,
              "velkaro: warning: readdata.ini: [ports] COM3InFlight: COM3 is no Modbus TCP line "
              "(tcp://host:port): the key is ignored, one request is on its way at a time\n"
              "velkaro: warning: readdata.ini: [ports] COM4InFlight: \"17\" is no number from 1 "
              "to 16: the key is ignored, one request is on its way at a time\n");
    EXPECT_EQ(Velkaro("--print-plan --strict " + ConfigDirArg()).status, 1);
}

TEST_F(PrintPlanRun, ShowsTheGatewayAndWarnsOfItsKeys) {
    // These items leave out the line settings, which draws warnings unrelated to the gateway. That
    // is why the checks below search standard error for pieces and don't compare it whole.
    const std::string items =
        "[common]\ncount=2\n[Item1]\nEnabled=1\nCOMPort=1\n[Item2]\nEnabled=1\nCOMPort=2\n";
    config_.Write("readdata.ini", items +
                                      "[gateway]\nPort=1502\nMaxAge=-1\nUnit3=COM2:7\n"
                                      "Unit4=COM5\nUnit6=COMX\nMaxConection=4\n");
    const Outcome run = Velkaro("--print-plan --strict " + ConfigDirArg());
    EXPECT_EQ(run.status, 1);  // it warned
    // The plan is printed even though --strict makes the run end with 1.
    const json gateway = json::parse(run.out)["Gateway"];
    EXPECT_EQ(gateway["On"], 1);
    // The section gives no Address, so this is the default. MaxAge is a default too, since -1 is
    // out of range and was refused.
    EXPECT_EQ(gateway["Address"], "127.0.0.1");
    EXPECT_EQ(gateway["Port"], 1502);
    EXPECT_EQ(gateway["MaxAge"], 5000);
    // Unit3=COM2:7 names port and slave. Unit4=COM5 names no slave, so the unit's own number 4 is
    // used, and the entry stays in the table although COM5 has no points. Unit6=COMX can't be
    // parsed and is left out.
    EXPECT_EQ(gateway["Units"], json::parse(R"([{"Unit": 3, "Port": 2, "Slave": 7},
                                                 {"Unit": 4, "Port": 5, "Slave": 4}])"));
    EXPECT_THAT(run.err, HasSubstr("[gateway] MaxAge: takes an integer from 0 to 86400000: the "
                                   "default 5000 is taken"));
    EXPECT_THAT(run.err, HasSubstr("[gateway] Unit4: COM5 has no points"));
    EXPECT_THAT(run.err, HasSubstr("[gateway] Unit6: takes COMp or COMp:s"));
    EXPECT_THAT(run.err, HasSubstr("[gateway] MaxConection: no key of [gateway]"));
    // [gateway] itself must count as a known section, while the misspelt key inside it is
    // reported.
    EXPECT_THAT(run.err, Not(HasSubstr("no section of the server")));
    // Two ports and no table: every unit is refused, and the check says so.
    config_.Write("readdata.ini", items + "[gateway]\nPort=1502\n");
    const Outcome bare = Velkaro("--print-plan " + ConfigDirArg());
    EXPECT_THAT(bare.err, HasSubstr("has no UnitN keys and the plant has 2 ports"));
    EXPECT_TRUE(json::parse(bare.out)["Gateway"]["Units"].empty());
    // Without the section there is no Gateway in the plan.
    config_.Write("readdata.ini", items);
    EXPECT_FALSE(json::parse(Velkaro("--print-plan " + ConfigDirArg()).out).contains("Gateway"));
}

// A comma alone is accepted as the decimal sign, as in "0,1", but a comma together with a point is
// not a number. This is an error and not a warning: it fails without --strict, and nothing goes to
// standard output. The message names Item5 as in the file, though it is only the second enabled
// item.
TEST_F(PrintPlanRun, BadDecimalNamesTheValueAndFails) {
    config_.Write("readdata.ini",
                  "[common]\ncount=5\n[Item1]\nEnabled=1\n[Item5]\nEnabled=1\nMult=1,234.5\n");
    const Outcome run = Velkaro("--print-plan " + ConfigDirArg());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "readdata.ini: [Item5] Mult: \"1,234.5\" is not a number\n");
}

// Nothing is written to config_, so the directory exists and the file does not. That still gives a
// complete document with empty lists, so whoever reads the output needs no special case.
TEST_F(PrintPlanRun, MissingFileGivesAnEmptyPlanAndAWarning) {
    const Outcome run = Velkaro("--print-plan " + ConfigDirArg());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json::parse(run.out), json::parse(R"({"PointCount": 0, "Points": [], "Ports": []})"));
    EXPECT_EQ(run.err, "velkaro: warning: " + (config_ / "readdata.ini").string() +
                           ": does not exist: no points\n");
}

// A missing directory has its own message, different from that of a missing file in an existing
// directory, and the file's message must not follow it.
TEST_F(PrintPlanRun, MissingDirectoryIsSaidAndStrictFails) {
    const std::string missing = "--config-dir='" + (config_ / "nowhere").string() + "'";
    const Outcome run = Velkaro("--print-plan " + missing);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "velkaro: warning: " + (config_ / "nowhere").string() +
                           ": the configuration directory does not exist: no points\n");
    EXPECT_EQ(Velkaro("--print-plan --strict " + missing).status, 1);
}

// Strict fails on any warning, and only then; the plan is printed all the same.
TEST_F(PrintPlanRun, StrictFailsOnlyWhenItWarned) {
    // The base for the variants below: it gives a device that exists and the full line settings,
    // so it draws no warning. It ends inside [Item1], so a key appended to it belongs to that
    // item.
    const std::string sound =
        "[common]\ncount=1\n[ports]\nCOM1=/dev/null\n[Item1]\nEnabled=1\nCOMPort=1\n"
        "BaudRate=9600\nDataBits=8\nStopBits=1\n";
    config_.Write("readdata.ini", sound);
    const Outcome clean = Velkaro("--print-plan --strict " + ConfigDirArg());
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.err, "");

    // Address=0 lands in [Item1], while [Item2] lies beyond count=1: two separate warnings, and
    // still status 0 without --strict.
    config_.Write("readdata.ini", sound + "Address=0\n[Item2]\nEnabled=1\n");
    const Outcome lax = Velkaro("--print-plan " + ConfigDirArg());
    EXPECT_EQ(lax.status, 0);
    EXPECT_EQ(lax.err,
              "velkaro: warning: readdata.ini: [Item1] Address: 0 is no address: addresses count "
              "from 1 to 65536 (a frame carries Address - 1)\n"
              "velkaro: warning: readdata.ini: [common] count: 1 leaves out 1 enabled item "
              "(Item2): only Item1 to Item<count> are read\n");
    // A single warning is enough to fail, and the point count stays 1 because Item2 is still left
    // out.
    config_.Write("readdata.ini", sound + "[Item2]\nEnabled=1\n");
    const Outcome strict = Velkaro("--print-plan --strict " + ConfigDirArg());
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(json::parse(strict.out)["PointCount"], 1);
    // Wrong usage gives 2, so a script can tell it from a configuration that drew warnings, which
    // gives 1.
    EXPECT_EQ(Velkaro("--strict").status, 2);  // only with --print-plan
}

// A misspelt key and a misspelt section load without an error, so only the check can say them.
TEST_F(PrintPlanRun, MisspeltKeysAndSectionsAreSaidAndStrictFails) {
    // Shared by the three items so that missing line settings add no warnings to the exact
    // comparison.
    const std::string point = "COMPort=1\nBaudRate=9600\nDataBits=8\nStopBits=1\n";
    // [Archive] is named under ForeignSections and must draw no warning, unlike "[item 3]", which
    // the space keeps from being Item3.
    config_.Write("readdata.ini",
                  "[common]\ncount=3\nForeignSections=Archive\n[ports]\n"
                  "COM1=/dev/null\n[Item1]\nEnabled=1\nAddress=7\n" +
                      point + "[Item2]\nEnabled=1\nAdress=21\n" + point + "[item 3]\nEnabled=1\n" +
                      point + "[Archive]\nDays=30\n");
    const Outcome lax = Velkaro("--print-plan " + ConfigDirArg());
    EXPECT_EQ(lax.status, 0);
    EXPECT_EQ(lax.err,
              "velkaro: warning: readdata.ini: [item 3]: no section of the server: its keys are "
              "ignored (did you mean [Item3]?)\n"
              "velkaro: warning: readdata.ini: [Item2] Adress: no key of an item: it is ignored "
              "(did you mean Address?)\n");
    const json doc = json::parse(lax.out);
    // count=3 allows three items, but "[item 3]" is not taken for one.
    EXPECT_EQ(doc["PointCount"], 2);
    // The 21 stood under the misspelt key and was ignored, so the point falls back to address 1.
    EXPECT_EQ(doc["Points"][1]["Address"], 1);  // what the server polls
    const Outcome strict = Velkaro("--print-plan --strict " + ConfigDirArg());
    EXPECT_EQ(strict.status, 1);
    // --strict changes the exit status and nothing in the printed plan.
    EXPECT_EQ(strict.out, lax.out);
}

// Names in any case are the server's, whatever the locale's case rules: under a Turkish locale
// toupper('i') is not 'I', and "ITEM1" still names Item1.
TEST_F(PrintPlanRun, KeysInAnyCaseAreKnownUnderATurkishLocale) {
    test::TempDir locales;
    const std::string made = "/usr/bin/localedef -i tr_TR -f UTF-8 '" +
                             (locales / "tr_TR.UTF-8").string() + "' >/dev/null 2>&1";
    // The locale is compiled into a directory of the test's own, so it need not be installed;
    // localedef and its source for tr_TR must be.
    ASSERT_EQ(std::system(made.c_str()), 0);
    // The locale really has its own case rules, or the test would prove nothing.
    setenv("LOCPATH", locales.path().c_str(), 1);
    // newlocale() looks up LOCPATH when it is called, so the variable is needed just for this one
    // line. The program under test gets its own LOCPATH on its command line further down.
    const locale_t tr = newlocale(LC_CTYPE_MASK, "tr_TR.UTF-8", locale_t{});
    unsetenv("LOCPATH");
    ASSERT_NE(tr, locale_t{});
    EXPECT_NE(toupper_l('i', tr), 'I');
    freelocale(tr);
    config_.Write("readdata.ini",
                  "[COMMON]\r\nCOUNT=1\r\nFOREIGNSECTIONS=Ilgi\r\n[PORTS]\r\nCOM1=/dev/null\r\n"
                  "com1PAUSE=5\r\n[ITEM1]\r\nENABLED=1\r\ncomport=1\r\nMODBUSID=2\r\n"
                  "BAUDRATE=9600\r\nDATABITS=8\r\nSTOPBITS=1\r\nMULT=0,5\r\nADRESS=21\r\n"
                  "[ILGI]\r\nx=1\r\n");
    const Outcome run = Velkaro("--print-plan " + ConfigDirArg(),
                                "LOCPATH='" + locales.path().string() + "' LC_ALL=tr_TR.UTF-8");
    ASSERT_EQ(run.status, 0) << run.err;
    // The section is reported under its usual spelling, Item1, the key as it was written.
    EXPECT_EQ(run.err,
              "velkaro: warning: readdata.ini: [Item1] ADRESS: no key of an item: it is ignored "
              "(did you mean Address?)\n");
    const json doc = json::parse(run.out);
    EXPECT_EQ(doc["Points"][0]["ModbusID"], 2);
    EXPECT_EQ(doc["Points"][0]["Mult"], 0.5);
}

// A directory in the file's place exists but can't be read as a file. Unlike removed permissions,
// this also works when the tests run as root.
TEST_F(PrintPlanRun, UnreadableFileIsSaidAndCountsAsEmpty) {
    std::filesystem::create_directory(config_ / "readdata.ini");
    const Outcome run = Velkaro("--print-plan " + ConfigDirArg());
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(json::parse(run.out)["PointCount"], 0);
    EXPECT_NE(run.err.find("cannot read"), std::string::npos) << run.err;
}

// No --config-dir is given, so the tag name can reach the plan only by way of the variable.
TEST_F(PrintPlanRun, TakesTheDirectoryFromTheEnvironment) {
    config_.Write("readdata.ini", "[common]\ncount=1\n[Item1]\nEnabled=1\nKT=FromEnv\n");
    const Outcome run =
        Velkaro("--print-plan", "VELKARO_CONFIG_DIR='" + config_.path().string() + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json::parse(run.out)["Points"][0]["TagName"], "FromEnv");
}

// The byte FC on its own is not valid UTF-8, and parse() throws on such input. The output must
// therefore hold the replacement character U+FFFD, the bytes EF BF BD, in its place.
TEST_F(PrintPlanRun, TextInAnotherEncodingStillGivesValidJson) {
    config_.Write("readdata.ini",
                  "[common]\ncount=1\n[Item1]\nEnabled=1\nKT=K\xFC"
                  "hlung\n");
    const Outcome run = Velkaro("--print-plan " + ConfigDirArg());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json::parse(run.out)["Points"][0]["TagName"], "K\xEF\xBF\xBDhlung");
}

// An unknown switch is refused alone and beside --print-plan, and so is an empty directory name;
// none of them is quietly ignored.
TEST_F(PrintPlanRun, RefusesWhatItDoesNotKnow) {
    EXPECT_EQ(Velkaro("--no-such-switch").status, 2);
    EXPECT_EQ(Velkaro("--print-plan --config-dir=").status, 2);
    EXPECT_EQ(Velkaro("--print-plan --verbose").status, 2);
}

// The switches that every program answers, without a configuration.
TEST_F(PrintPlanRun, HelpAndVersionGoToStandardOutput) {
    const Outcome help = Velkaro("--help");
    EXPECT_EQ(help.status, 0);
    // rfind() with position 0 can match only at the start, so the result 0 means that the text
    // begins with the usage line.
    EXPECT_EQ(help.out.rfind("usage: velkaro [--headless]", 0), 0u) << help.out;
    EXPECT_NE(help.out.find(" [--journal] "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("velkaro --print-plan [--strict] [--config-dir=DIR]\n"),
              std::string::npos);
    EXPECT_EQ(help.err, "");
    const Outcome version = Velkaro("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Velkaro II 2.0.0.1\n");  // as velkaroctl version gives it
    EXPECT_EQ(version.err, "");
    // A switch must match as a whole: one that merely begins with --help is unknown.
    EXPECT_EQ(Velkaro("--helpme").status, 2);
}

// The example that the package installs as /etc/velkaro/readdata.ini.
TEST_F(PrintPlanRun, TheExampleHasEveryKindOfPointAndWarnsOnlyOfItsDevices) {
    const Outcome run = Velkaro("--print-plan --config-dir='" VELKARO_EXAMPLES_DIR "'");
    ASSERT_EQ(run.status, 0) << run.err;
    // Whether /dev/ttyUSB0 and /dev/ttyUSB1 exist depends on the machine.
    EXPECT_EQ(LinesWithout(run.err, "[ports] COM"), "");
    const json doc = json::parse(run.out);
    EXPECT_EQ(doc["PointCount"], 14);
    std::set<int> kinds;
    std::set<int> slaves;
    int onDemand = 0;
    for (const json& p : doc["Points"]) {
        kinds.insert(p["RegisterKind"].get<int>());
        // Gives each pair of port and slave its own number, as long as ModbusID stays below 256:
        // port 1 with slave 2 is 258, port 2 with slave 1 is 513. The slave number alone would
        // merge equal numbers on different ports.
        slaves.insert(p["COMPort"].get<int>() * 256 + p["ModbusID"].get<int>());
        // The comparison adds 1 for a point that is not read cyclically and 0 otherwise.
        onDemand += p["RequestToRead"] != "R";
    }
    EXPECT_EQ(kinds, (std::set<int>{0, 1, 3, 4}));
    EXPECT_EQ(slaves.size(), 3u);
    EXPECT_EQ(onDemand, 1);
    ASSERT_EQ(doc["Ports"].size(), 2u);
    EXPECT_EQ(doc["Ports"][0]["Device"], "/dev/ttyUSB0");
    // Index 9 is the tenth point.
    EXPECT_EQ(doc["Points"][9]["TagName"], "Power");  // the disabled item took no ID
    // The wide values, a bit field and a write by 16 only, each as its keys say.
    std::set<std::string> formats;
    for (const json& p : doc["Points"]) {
        // The plan leaves Format out for a plain 16-bit value, so the default is filled in here;
        // the last check of the test shows such a point.
        formats.insert(p.value("Format", "uint16"));
    }
    EXPECT_EQ(formats, (std::set<std::string>{"uint16", "float32", "int32", "float64"})) << run.out;
    const json& energy = doc["Points"][10];
    EXPECT_EQ(energy["WordOrder"], "little");
    EXPECT_FALSE(energy.contains("ByteOrder"));  // the default is not shown
    EXPECT_EQ(energy["Unit"], "kWh");
    EXPECT_EQ(doc["Points"][12]["BitWidth"], 3);
    EXPECT_EQ(doc["Points"][13]["WriteFunction"], "multiple");
    EXPECT_FALSE(doc["Points"][0].contains("Format"));
}

// An argument the parser does not take itself, here -Embedding, is handed on in Others and sets no
// Error. The program's own name in argv[0] is not among them.
TEST(CommandLine, ReadsPrintPlanAndConfigDir) {
    const char* argv[] = {"velkaro", "--config-dir=/opt/v", "--print-plan", "-Embedding"};
    const CommandLine line = ParseCommandLine(4, argv);
    EXPECT_TRUE(line.PrintPlan);
    EXPECT_EQ(line.ConfigDir, "/opt/v");
    EXPECT_EQ(line.Others, std::vector<std::string>{"-Embedding"});
    EXPECT_EQ(line.Error, "");
}

// Both the empty value and the missing "=" are errors, so a directory left out by mistake does not
// fall back to another one.
TEST(CommandLine, WantsADirectory) {
    for (const char* arg : {"--config-dir=", "--config-dir"}) {
        const char* argv[] = {"velkaro", arg};
        EXPECT_NE(ParseCommandLine(2, argv).Error, "") << arg;
    }
    // A longer switch that starts with the same letters must not be taken for --config-dir; it
    // goes to Others whole.
    const char* argv[] = {"velkaro", "--config-directory=/x"};
    EXPECT_EQ(ParseCommandLine(2, argv).Others.size(), 1u);
}

}  // namespace
}  // namespace velkaro
