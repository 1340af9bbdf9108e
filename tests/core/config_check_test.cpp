// What the configuration check warns about, from the file's text to the lines it says.
#include "core/ConfigCheck.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/LoadPoints.h"
#include "core/PortsSection.h"
#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

// A point that draws no warning on a device that opens.
constexpr const char* kGood = "Enabled=1\nCOMPort=1\nBaudRate=9600\nDataBits=8\nStopBits=1\n";

// Takes a file's text the way the server does: parse it, load the points, build the topology, then
// check, and gives the warnings as lines in the order they were raised. badDevices maps a device
// path to what is wrong with it; a path that is not in the map counts as one that opens.
std::vector<std::string> Warn(const std::string& text,
                              const std::map<std::string, std::string>& badDevices = {}) {
    // The check gets the parsed file as well as the loaded points, because the points no longer
    // show what was written: "12abc" as an address is the default 1 once it is loaded.
    const IniFile ini = IniFile::FromText(text);
    PointDatabase db;
    // Loading must succeed for each text here, however wrong its keys are: a mistake in a key
    // leads to a default or an ignored key and a warning, not to a failed load.
    EXPECT_TRUE(LoadPoints(ini, 0.0, db, LogWriter()).Ok());
    db.BuildTopology();
    std::vector<std::string> lines;
    // The lambda stands in for the look at the real device, so the expected lines do not depend on
    // which serial ports the machine has. An empty answer means that the device opens.
    for (const ConfigWarning& w : CheckConfiguration(ini, db, [&](const std::string& path) {
             const auto bad = badDevices.find(path);
             return bad == badDevices.end() ? std::string() : bad->second;
         })) {
        lines.push_back(w.Message());
    }
    return lines;
}

// Item1 with kGood and these keys (later keys never override earlier ones, so a key of the
// case comes first).
std::string One(const std::string& keys) {
    // With BaudRate=150 as keys, Item1 holds BaudRate twice, 150 and then the 9600 of kGood, and
    // the 150 counts. The text ends with a full line inside [Item1], so a case can append a
    // further section such as [ports] to it.
    return "[common]\ncount=1\n[Item1]\n" + keys + kGood;
}

// One row of the tables below: a configuration text and what the check must say about it. Several
// fixtures share the type, so that each group of rules runs as a suite of its own.
struct ItemCase {
    const char* what;
    std::string text;
    // Compared as a whole list, so order, number and exact wording count. An empty list demands
    // that the check says nothing, which guards against warnings on sound files.
    std::vector<std::string> warnings;
};

// Two tables feed this fixture, Table and Layout. Their prefixes must stay different, since gtest
// builds the suite's name from prefix and fixture.
class ConfigCheckOfItems : public testing::TestWithParam<ItemCase> {};

TEST_P(ConfigCheckOfItems, SaysWhatTheServerMakesOfIt) {
    EXPECT_EQ(Warn(GetParam().text), GetParam().warnings);
}

// Both items leave out ModbusID and RegisterType, so the defaults put them on slave 1 as holding
// registers. With the same port and Address=7 they share one register as well as one name, which
// gives two warnings, both placed at the later item.
const std::string kTwo = "[common]\ncount=2\n[Item1]\nKT=Pump\nAddress=7\n" + std::string(kGood) +
                         "[Item2]\nKT=Pump\nAddress=7\n" + kGood;

// Address 65536 is the last good one: a frame carries Address - 1, and 65535 is the most that 16
// bits hold. ModbusID=256 draws two lines, one for the cut to its low 8 bits (256 becomes 0) and
// one for slave 0, which is not polled. A missing StopBits or DataBits makes the whole line fall
// back, so the given BaudRate=9600 is lost too. Of the items past count, Item3 is not counted
// because it is disabled, which leaves Item2 and Item9.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigCheckOfItems,
    testing::Values(
        ItemCase{"a sound point", One(""), {}},
        ItemCase{"address zero",
                 One("Address=0\n"),
                 {"readdata.ini: [Item1] Address: 0 is no address: addresses count from 1 to "
                  "65536 (a frame carries Address - 1)"}},
        ItemCase{"highest address is fine", One("Address=65536\n"), {}},
        ItemCase{"address beyond 65536",
                 One("Address=65537\n"),
                 {"readdata.ini: [Item1] Address: 65537 is no address: addresses count from 1 "
                  "to 65536 (a frame carries Address - 1)"}},
        ItemCase{"address no integer",
                 One("Address=12abc\n"),
                 {"readdata.ini: [Item1] Address: \"12abc\" is no integer: the default 1 is "
                  "taken"}},
        ItemCase{"unknown register type",
                 One("RegisterType=2\n"),
                 {"readdata.ini: [Item1] RegisterType: \"2\" is no register type (0 coil, 1 "
                  "discrete input, 3 input register, 4 holding register): the point is read as a "
                  "holding register but is listed in none of its PLC's ID lists"}},
        ItemCase{"register type read by its first character",
                 One("RegisterType=41\n"),
                 {"readdata.ini: [Item1] RegisterType: \"41\" is read as 4 (its first "
                  "character)"}},
        ItemCase{"empty register type",
                 One("RegisterType=\n"),
                 {"readdata.ini: [Item1] RegisterType: empty: the point is read as a holding "
                  "register but is listed in none of its PLC's ID lists"}},
        ItemCase{"line settings missing",
                 "[common]\ncount=1\n[Item1]\nEnabled=1\nCOMPort=1\nBaudRate=9600\n",
                 {"readdata.ini: [Item1]: no StopBits, DataBits: the line falls back to the "
                  "defaults (300 baud, 2 stop bits, 5 data bits)"}},
        ItemCase{"line settings out of range",
                 One("BaudRate=9601\nStopBits=3\nDataBits=9\nParity=5\n"),
                 {"readdata.ini: [Item1] BaudRate: 9601 is no rate of the line (110 to 115200, "
                  "150 excepted): it runs at 110 baud",
                  "readdata.ini: [Item1] StopBits: 3 is taken as 1 stop bit",
                  "readdata.ini: [Item1] DataBits: 9 is taken as 8 data bits",
                  "readdata.ini: [Item1] Parity: 5 is no parity (0 to 4): the line runs without "
                  "parity"}},
        ItemCase{"a rate the line does not offer",
                 One("BaudRate=150\n"),
                 {"readdata.ini: [Item1] BaudRate: 150 is no rate of the line (110 to 115200, "
                  "150 excepted): it runs at 110 baud"}},
        ItemCase{"110 baud is a rate of the line", One("BaudRate=110\n"), {}},
        ItemCase{"parity as a word",
                 One("Parity=even\n"),
                 {"readdata.ini: [Item1] Parity: \"even\" is no integer: the default 0 is "
                  "taken"}},
        ItemCase{"no port",
                 "[common]\ncount=1\n[Item1]\nEnabled=1\nBaudRate=9600\nDataBits=8\nStopBits=1\n",
                 {"readdata.ini: [Item1] COMPort: 0 is no port (1 to 256): the point is never "
                  "polled and no client finds it by its ID"}},
        ItemCase{"slave 256 is slave 0",
                 One("ModbusID=256\n"),
                 {"readdata.ini: [Item1] ModbusID: 256 is taken as 0 (its low 8 bits)",
                  "readdata.ini: [Item1] ModbusID: 0 is no slave: the point is never polled and "
                  "no client finds it by its ID"}},
        ItemCase{"enabled as a word",
                 "[common]\ncount=1\n[Item1]\nEnabled=True\n",
                 {"readdata.ini: [Item1] Enabled: \"True\" is no integer: the item is not loaded "
                  "(Enabled=1 loads it)"}},
        ItemCase{"a name and an address given twice",
                 kTwo,
                 {"readdata.ini: [Item2] KT: \"Pump\" is also the name of [Item1]: a client that "
                  "asks for the name gets the last of them",
                  "readdata.ini: [Item2] Address: 7 is also the holding register of [Item1] on "
                  "COM1, slave 1: both points read the same value"}},
        ItemCase{"same address of another kind or slave is fine",
                 "[common]\ncount=3\n[Item1]\nAddress=7\n" + std::string(kGood) +
                     "[Item2]\nAddress=7\nRegisterType=3\n" + kGood +
                     "[Item3]\nAddress=7\nModbusID=2\n" + kGood,
                 {}},
        ItemCase{"enabled items past count",
                 "[common]\ncount=1\n[Item1]\n" + std::string(kGood) + "[Item2]\n" + kGood +
                     "[Item3]\nEnabled=0\n[Item9]\n" + kGood,
                 {"readdata.ini: [common] count: 1 leaves out 2 enabled items (Item2, Item9): "
                  "only Item1 to Item<count> are read"}},
        ItemCase{"no count at all",
                 "[Item1]\n" + std::string(kGood),
                 {"readdata.ini: [common] count: 0 leaves out 1 enabled item (Item1): only Item1 "
                  "to Item<count> are read"}}),
    test::CaseName());

// The keys of a value's layout: a value that is none of its key, or a key that does not fit the
// point, is taken as absent and said.
INSTANTIATE_TEST_SUITE_P(
    Layout, ConfigCheckOfItems,
    testing::Values(
        ItemCase{"wide formats and orders are fine",
                 One("Format=FLOAT\nWordOrder=little\nByteOrder=Little\nUnit=kWh\n"),
                 {}},
        ItemCase{"bit field is fine", One("Bit=12\nBitWidth=4\n"), {}},
        ItemCase{"unknown format",
                 One("Format=real\n"),
                 {"readdata.ini: [Item1] Format: \"real\" is no format (int16, uint16, int32, "
                  "uint32, int64, uint64, float32, float64, bcd16, bcd32): uint16 is taken"}},
        ItemCase{"format on a coil",
                 One("RegisterType=0\nFormat=float32\n"),
                 {"readdata.ini: [Item1] Format: a coil or discrete input is one bit and takes no "
                  "Format: ignored"}},
        ItemCase{"word order of one register",
                 One("WordOrder=little\n"),
                 {"readdata.ini: [Item1] WordOrder: a value of one register has no word order: "
                  "ignored"}},
        ItemCase{"order neither big nor little",
                 One("Format=int32\nByteOrder=CDAB\n"),
                 {"readdata.ini: [Item1] ByteOrder: \"CDAB\" is neither big nor little: big is "
                  "taken"}},
        ItemCase{"bit of a wide value",
                 One("Format=uint32\nBit=3\n"),
                 {"readdata.ini: [Item1] Bit: a bit field is part of one register of 16 bits; "
                  "this point is uint32: ignored"}},
        ItemCase{"field past the register",
                 One("Bit=10\nBitWidth=8\n"),
                 {"readdata.ini: [Item1] BitWidth: 8 bits from bit 10 pass the register's 16: "
                  "ignored"}},
        ItemCase{"bit beyond 15",
                 One("Bit=16\n"),
                 {"readdata.ini: [Item1] Bit: \"16\" is no Bit (0 to 15): ignored"}},
        ItemCase{"single function for a wide value",
                 One("Format=float64\nWriteFunction=single\n"),
                 {"readdata.ini: [Item1] WriteFunction: single: a value of 4 registers is written "
                  "by one function 16 request, never in parts"}},
        ItemCase{"unknown write function",
                 One("WriteFunction=16\n"),
                 {"readdata.ini: [Item1] WriteFunction: \"16\" is none of auto, multiple and "
                  "single: auto is taken"}},
        ItemCase{"value past the highest address",
                 One("Address=65536\nFormat=int32\n"),
                 {"readdata.ini: [Item1] Address: 65536: a value of 2 registers passes the "
                  "highest address 65536"}}),
    test::CaseName());

TEST(ConfigCheck, LoadsAKeyThatDoesNotFitAsIfItWereAbsent) {
    // Each item pairs keys that work with one that does not fit, or uses another spelling: s32 for
    // int32 and Multiple with a capital, a bit field on a float32, and a format on a coil.
    const IniFile ini = IniFile::FromText(
        "[common]\ncount=3\n[Item1]\nFormat=s32\nWordOrder=little\nWriteFunction=Multiple\n" +
        std::string(kGood) + "[Item2]\nFormat=float32\nBit=3\nUnit=kWh\n" + kGood +
        "[Item3]\nRegisterType=0\nFormat=float64\n" + kGood);
    PointDatabase db;
    // The lines below index PointList directly, so the test stops here if loading failed. The
    // three items are enabled and within count, and they land in the list in file order.
    ASSERT_TRUE(LoadPoints(ini, 0.0, db, LogWriter()).Ok());
    const PointRecord& a = *db.PointList[0];
    EXPECT_EQ(a.Layout.Format, PointFormat::Int32);
    EXPECT_TRUE(a.Layout.WordLittle);
    EXPECT_EQ(a.WriteMultiple, 1);
    const PointRecord& b = *db.PointList[1];
    EXPECT_EQ(b.Layout.Format, PointFormat::Float32);
    // A width of 0 stands for no bit field. Bit=3 does not fit a value of two registers and is
    // dropped, while the format and the unit of the same item stay.
    EXPECT_EQ(b.Layout.FieldWidth, 0);
    EXPECT_EQ(b.Unit, "kWh");
    const PointRecord& c = *db.PointList[2];
    // The coil's float64 is dropped in favour of the default Uint16. If it were kept, the point
    // would span four addresses instead of the one that a coil has.
    EXPECT_EQ(c.Layout.Format, PointFormat::Uint16);
    EXPECT_EQ(c.Layout.Registers(), 1);
}

// Names the server does not know: the loader passes over them without a word.
class ConfigCheckOfNames : public testing::TestWithParam<ItemCase> {};

// The expected lines show when a suggestion is made: "Adress" is close enough to Address to be
// offered it, while "Colour" is near no key and gets the plain line.
TEST_P(ConfigCheckOfNames, NamesEveryUnknownKeyAndSectionWithTheNearestKnownOne) {
    EXPECT_EQ(Warn(GetParam().text), GetParam().warnings);
}

// The common end of the lines about an unknown [ports] key. It lists the keys that are known, so a
// new key of a port has to be added here as well. A suggestion is not part of it, because it
// differs from key to key and some keys, such as Port1, get none.
const std::string kNoPortKey =
    ": no key of [ports] (COMn, COMnPause, COMnOffline, COMnNetworkDelay, COMnInFlight, "
    "COMnRS485, "
    "COMnRtsOnSend, COMnRtsAfterSend, COMnDelayBeforeSend, COMnDelayAfterSend, COMnRxDuringTx, "
    "COMnRtsToggle, COMnEcho, COMnSlavemMaxRegisters, n from 1 to 256, m from 1 to 255): it is "
    "ignored";
// For a key whose form is right but whose port or slave is out of range, such as
// COM1Slave256MaxRegisters or COM257Slave1MaxRegisters. A number with a leading zero, as in
// COM3Slave07MaxRegisters, counts as a wrong name instead and gets the line above with a
// suggestion.
const std::string kNoSlave = ": no slave of a port (port 1 to 256, slave 1 to 255): it is ignored";

// For a section that resembles none of the server's, where the file may belong to several
// programs. A near miss such as [Comon] gets a suggestion in place of the hint about
// ForeignSections.
const std::string kUnknownHint =
    ": no section of the server: its keys are ignored (a section of another program is named "
    "in [common] ForeignSections)";

// Most texts set count=0, so that no item is loaded and the lines about names stand alone.
// ForeignSections is split at commas; blanks around a name, empty entries and case do not matter,
// so " opc , My Tool,," covers [OPC] and [my tool]. A name must match as a whole: OPC does not
// cover [OPC2]. Lines about sections come before those about an item's keys, and these before the
// item's other warnings. A name of 50 characters is cut to 40 and three dots.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigCheckOfNames,
    testing::Values(
        ItemCase{"a misspelt key of an item",
                 One("Adress=21\n"),
                 {"readdata.ini: [Item1] Adress: no key of an item: it is ignored (did you mean "
                  "Address?)"}},
        ItemCase{"keys in odd case, CR LF lines",
                 "[COMMON]\r\nCOUNT=1\r\nlogfile=\r\n[PORTS]\r\ncom1=/dev/null\r\ncom1PAUSE=5\r\n"
                 "[iTEM1]\r\naDDRESS=2\r\nenabled=1\r\ncomport=1\r\nBAUDRATE=9600\r\n"
                 "databits=8\r\nstopbits=1\r\n",
                 {}},
        ItemCase{"a key of an item near none",
                 One("Colour=red\n"),
                 {"readdata.ini: [Item1] Colour: no key of an item: it is ignored"}},
        ItemCase{"a key with a blank in it",
                 One("Modbus ID=2\n"),
                 {"readdata.ini: [Item1] Modbus ID: no key of an item: it is ignored (did you "
                  "mean ModbusID?)"}},
        ItemCase{"a key with a UTF-8 letter",
                 One("M\xC3\xBClt=2\n"),
                 {"readdata.ini: [Item1] M\xC3\xBClt: no key of an item: it is ignored (did you "
                  "mean Mult?)"}},
        ItemCase{"a misspelt key of a disabled item past count",
                 "[common]\ncount=0\n[Item4]\nEnabeld=1\n",
                 {"readdata.ini: [Item4] Enabeld: no key of an item: it is ignored (did you "
                  "mean Enabled?)"}},
        ItemCase{"a disabled item past count is no mistake", One("") + "[Item2]\nEnabled=0\n", {}},
        ItemCase{"a misspelt item section",
                 "[common]\ncount=2\n[Item1]\n" + std::string(kGood) + "[item 2]\n" + kGood,
                 {"readdata.ini: [item 2]: no section of the server: its keys are ignored (did "
                  "you mean [Item2]?)"}},
        ItemCase{"an item with a leading zero",
                 "[common]\ncount=0\n[Item03]\nEnabled=0\n",
                 {"readdata.ini: [Item03]: no section of the server: its keys are ignored (did "
                  "you mean [Item3]?)"}},
        ItemCase{"an item past every count",
                 "[common]\ncount=0\n[Item9999999999]\n",
                 {"readdata.ini: [Item9999999999]: past every count (at most 2147483647): the "
                  "item is never read"}},
        ItemCase{"misspelt common and ports",
                 "[Comon]\ncount=1\n[port]\nCOM1=/dev/null\n",
                 {"readdata.ini: [Comon]: no section of the server: its keys are ignored (did you "
                  "mean [common]?)",
                  "readdata.ini: [port]: no section of the server: its keys are ignored (did you "
                  "mean [ports]?)"}},
        ItemCase{"another program's section",
                 "[common]\ncount=0\n[OPC]\nServer=x\n",
                 {"readdata.ini: [OPC]" + kUnknownHint}},
        ItemCase{"other programs' sections that the file names",
                 "[common]\ncount=0\nForeignSections= opc , My Tool,,\n[OPC]\nServer=x\n"
                 "[my tool]\nItem=1\n",
                 {}},
        ItemCase{"a section named as foreign but spelt otherwise",
                 "[common]\ncount=0\nForeignSections=OPC\n[OPC2]\n",
                 {"readdata.ini: [OPC2]" + kUnknownHint}},
        ItemCase{"a misspelt key of common",
                 "[common]\ncount=0\nLogFiel=/tmp/x.log\nChangeIntervall=5\n",
                 {"readdata.ini: [common] LogFiel: no key of [common]: it is ignored (did you "
                  "mean LogFile?)",
                  "readdata.ini: [common] ChangeIntervall: no key of [common]: it is ignored "
                  "(did you mean ChangeInterval?)"}},
        ItemCase{"the retry of refused points", "[common]\ncount=0\nRefusedRetry=30\n", {}},
        ItemCase{"a misspelt retry of refused points",
                 "[common]\ncount=0\nRefusedRetyr=30\n",
                 {"readdata.ini: [common] RefusedRetyr: no key of [common]: it is ignored "
                  "(did you mean RefusedRetry?)"}},
        ItemCase{"keys of ports",
                 "[common]\ncount=0\n[ports]\nCOM1Pasue=5\nCOM01=/dev/ttyUSB0\nCOM300=/dev/x\n"
                 "Port1=/dev/ttyUSB1\nCOM256Offline=0\nCOM2pause=1\nCOM3NetworkDelay=50\n"
                 "COM4NetDelay=50\n",
                 {"readdata.ini: [ports] COM1Pasue" + kNoPortKey + " (did you mean COM1Pause?)",
                  "readdata.ini: [ports] COM01" + kNoPortKey + " (did you mean COM1?)",
                  "readdata.ini: [ports] COM300: no port (1 to 256): it is ignored",
                  "readdata.ini: [ports] Port1" + kNoPortKey,
                  "readdata.ini: [ports] COM4NetDelay" + kNoPortKey +
                      " (did you mean COM4NetworkDelay?)"}},
        ItemCase{"keys of slaves",
                 "[common]\ncount=0\n[ports]\nCOM1Slave7MaxRegisers=8\nCOM2Slave1MaxRegister=8\n"
                 "COM3Slave07MaxRegisters=8\nCOM3slave9maxregisters=8\nCOM1Slave256MaxRegisters=8\n"
                 "COM257Slave1MaxRegisters=8\nCOM1Slave7MaxRegisters=8\n",
                 {"readdata.ini: [ports] COM1Slave7MaxRegisers" + kNoPortKey +
                      " (did you mean COM1Slave7MaxRegisters?)",
                  "readdata.ini: [ports] COM2Slave1MaxRegister" + kNoPortKey +
                      " (did you mean COM2Slave1MaxRegisters?)",
                  "readdata.ini: [ports] COM3Slave07MaxRegisters" + kNoPortKey +
                      " (did you mean COM3Slave7MaxRegisters?)",
                  "readdata.ini: [ports] COM1Slave256MaxRegisters" + kNoSlave,
                  "readdata.ini: [ports] COM257Slave1MaxRegisters" + kNoSlave,
                  // Known, but of no slave with points: the check of limits says so.
                  "readdata.ini: [ports] COM3slave9maxregisters: COM3 has no point of slave 9: "
                  "the key is not used",
                  "readdata.ini: [ports] COM1Slave7MaxRegisters: COM1 has no point of slave 7: "
                  "the key is not used"}},
        ItemCase{"sections first, then each item's keys before its other warnings",
                 "[common]\ncount=1\n[Item1]\nBaudRte=9600\nEnabled=1\nCOMPort=1\nDataBits=8\n"
                 "StopBits=1\n[Extra]\n",
                 {"readdata.ini: [Extra]" + kUnknownHint,
                  "readdata.ini: [Item1] BaudRte: no key of an item: it is ignored (did you mean "
                  "BaudRate?)",
                  "readdata.ini: [Item1]: no BaudRate: the line falls back to the defaults (300 "
                  "baud, 2 stop bits, 5 data bits)"}},
        ItemCase{"a long name is shown by its start",
                 "[common]\ncount=0\n[" + std::string(50, 'x') + "]\n",
                 {"readdata.ini: [" + std::string(40, 'x') + "...]" + kUnknownHint}}),
    test::CaseName());

// The limits of slaves: Item1 is slave 1 of COM1.
class ConfigCheckOfSlaveLimits : public testing::TestWithParam<ItemCase> {};

// Item1 from One("") leaves out ModbusID and so is slave 1 of COM1. The limit therefore belongs to
// a slave with points, and the lines are about its value, not about a key that is not used.
TEST_P(ConfigCheckOfSlaveLimits, SaysWhatTheSlaveReadsTake) {
    EXPECT_EQ(Warn(GetParam().text), GetParam().warnings);
}

// Place and key that begin each expected line of this table. The cases add the rest, which depends
// on the value.
const std::string kLimit = "readdata.ini: [ports] COM1Slave1MaxRegisters: ";

// A bad value and a value that is too large end differently: "abc" and 0 are dropped, which leaves
// the usual 120 registers, while 200 is cut to the 125 that a request can take. With the key given
// twice, the bad "x" counts and the good 8 after it is not used. In the last case the addresses 1,
// 5 and 9 keep the values apart (Energy fills 1 to 4), and Idle is not named although it has 4
// registers, because RequestToRead=N keeps it from being read.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigCheckOfSlaveLimits,
    testing::Values(
        ItemCase{"a limit of the slave", One("") + "[ports]\nCOM1Slave1MaxRegisters=32\n", {}},
        ItemCase{"the protocol's most", One("") + "[ports]\nCOM1Slave1MaxRegisters=125\n", {}},
        ItemCase{"no number",
                 One("") + "[ports]\nCOM1Slave1MaxRegisters=abc\n",
                 {kLimit + "\"abc\" is no number of registers from 1 to 125: the slave's reads "
                           "take up to 120 registers, as without the key"}},
        ItemCase{"no register",
                 One("") + "[ports]\nCOM1Slave1MaxRegisters=0\n",
                 {kLimit + "\"0\" is no number of registers from 1 to 125: the slave's reads "
                           "take up to 120 registers, as without the key"}},
        ItemCase{"more than a read request takes",
                 One("") + "[ports]\nCOM1Slave1MaxRegisters=200\n",
                 {kLimit + "200 is more than one read request takes: the slave's reads take up "
                           "to 125 registers"}},
        ItemCase{"given twice: the first counts and is said",
                 One("") + "[ports]\nCOM1Slave1MaxRegisters=x\nCOM1Slave1MaxRegisters=8\n",
                 {kLimit + "\"x\" is no number of registers from 1 to 125: the slave's reads "
                           "take up to 120 registers, as without the key"}},
        ItemCase{"values wider than the limit",
                 "[common]\ncount=3\n[Item1]\nKT=Energy\nFormat=float64\n" + std::string(kGood) +
                     "[Item2]\nKT=Flow\nFormat=float32\nAddress=5\n" + kGood +
                     "[Item3]\nKT=Idle\nFormat=float64\nAddress=9\nRequestToRead=N\n" + kGood +
                     "[ports]\nCOM1Slave1MaxRegisters=1\n",
                 {kLimit + "a read of at most 1 register cannot hold the value of \"Energy\" (4 "
                           "registers), \"Flow\" (2 registers): such a value is read alone, in "
                           "a request of its own size"}}),
    test::CaseName());

// The RS-485 keys: Item1 is on COM1.
class ConfigCheckOfRs485Keys : public testing::TestWithParam<ItemCase> {};

// The [ports] section is appended after Item1, so COM1 has a point and its keys are judged by
// their values. COM2 has none in these texts, which is what the case of a port without points
// relies on.
TEST_P(ConfigCheckOfRs485Keys, SaysWhatThePortMakesOfThem) {
    EXPECT_EQ(Warn(GetParam().text), GetParam().warnings);
}

// Shared with the table of reads in flight further down; a change of the wording here changes the
// expected lines of both.
const std::string kPorts = "readdata.ini: [ports] ";

// A dropped RS485 or delay key leaves the driver's setting as it is, and the line says so; Echo
// and RtsToggle have no such setting and end earlier. An empty switch is neither 0 nor 1 and is
// not read as off. A delay of -1 is dropped, but 250 is kept and announced as the 100 ms that the
// kernel waits. The last cases are about pairs of keys, each good by itself: equal RTS levels, an
// echo without reception, and HWControl of an item against RtsToggle of its port.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigCheckOfRs485Keys,
    testing::Values(
        ItemCase{"every key, in any case",
                 One("") + "[ports]\nCOM1RS485=1\nCOM1RtsOnSend=0\nCOM1RtsAfterSend=1\n"
                           "COM1DelayBeforeSend=5\nCOM1DelayAfterSend=0x2\ncom1rxduringtx=1\n"
                           "COM1RtsToggle=1\nCOM1Echo=1\n",
                 {}},
        ItemCase{"a misspelt key",
                 One("") + "[ports]\nCOM1RS458=1\nCOM1Ecoh=1\n",
                 {kPorts + "COM1RS458" + kNoPortKey + " (did you mean COM1RS485?)",
                  kPorts + "COM1Ecoh" + kNoPortKey + " (did you mean COM1Echo?)"}},
        ItemCase{"switches that are neither 0 nor 1",
                 One("") + "[ports]\nCOM1RS485=yes\nCOM1Echo=2\nCOM1RtsToggle=\n",
                 {kPorts + "COM1RS485: \"yes\" is neither 0 nor 1: the key is ignored, the "
                           "driver's setting stays",
                  kPorts + "COM1Echo: \"2\" is neither 0 nor 1: the key is ignored",
                  kPorts + "COM1RtsToggle: \"\" is neither 0 nor 1: the key is ignored"}},
        ItemCase{"delays that are no milliseconds, or more than the kernel waits",
                 One("") + "[ports]\nCOM1DelayBeforeSend=-1\nCOM1DelayAfterSend=250\n",
                 {kPorts + "COM1DelayBeforeSend: \"-1\" is no number of milliseconds from 0 "
                           "up: the key is ignored, the driver's setting stays",
                  kPorts + "COM1DelayAfterSend: 250 ms is more than the kernel's serial "
                           "drivers wait: they take 100 ms"}},
        ItemCase{"given twice: the first counts and is said",
                 One("") + "[ports]\nCOM1RS485=x\nCOM1RS485=1\n",
                 {kPorts + "COM1RS485: \"x\" is neither 0 nor 1: the key is ignored, the "
                           "driver's setting stays"}},
        ItemCase{"a port without points",
                 One("") + "[ports]\nCOM2RS485=1\nCOM2Echo=1\n",
                 {kPorts + "COM2RS485: COM2 has no point: the key is not used",
                  kPorts + "COM2Echo: COM2 has no point: the key is not used"}},
        ItemCase{"a line on the network",
                 One("") + "[ports]\nCOM1=tcp://10.0.0.5:502\nCOM1Echo=1\n",
                 {kPorts + "COM1Echo: COM1 is a line on the network (tcp://10.0.0.5:502): the key "
                           "is not used, the device server sets the direction"}},
        ItemCase{"RTS the same during and after a frame",
                 One("") + "[ports]\nCOM1RS485=1\nCOM1RtsOnSend=0\nCOM1RtsAfterSend=0\n",
                 {kPorts + "COM1RtsAfterSend: the same as COM1RtsOnSend: RTS would not change "
                           "around a frame; it is taken as on while sending and off after, as "
                           "the kernel does"}},
        ItemCase{"an echo that the kernel's mode does not receive",
                 One("") + "[ports]\nCOM1RS485=1\nCOM1RxDuringTx=0\nCOM1Echo=1\n",
                 {kPorts + "COM1Echo: with COM1RxDuringTx=0 the kernel's RS-485 mode does not "
                           "receive while it sends: no echo comes, and every request fails as "
                           "a line error"}},
        ItemCase{"RTS/CTS flow control on a line whose RTS sets the direction",
                 One("HWControl=1\n") + "[ports]\nCOM1RtsToggle=1\n",
                 {kPorts + "COM1RtsToggle: COM1 has points with HWControl=1: RTS/CTS flow "
                           "control drives RTS as well, against the direction of the bus"}}),
    test::CaseName());

// The reads in flight of a Modbus TCP line: Item1 is on COM1.
class ConfigCheckOfInFlightKeys : public testing::TestWithParam<ItemCase> {};

// Two things are checked for the key: that the number is from 1 to 16 and that the port's line
// speaks Modbus TCP. Either failure has the same effect, so the lines differ in their reason and
// share their end.
TEST_P(ConfigCheckOfInFlightKeys, SaysWhereTheKeyIsIgnored) {
    EXPECT_EQ(Warn(GetParam().text), GetParam().warnings);
}

// The end of each warning in this table. It names the effect, since an ignored key leaves the line
// working, but with a single request under way.
const std::string kOneAtATime = ": the key is ignored, one request is on its way at a time";

// The first case tries both ends of the range, 1 and 16. It also sets the key on COM2, which has
// no point, and expects silence, unlike the RS-485 keys, which are reported on such a port. The
// last two cases use the good value 4, so the kind of line is what is wrong: a COM1 without a
// device entry is a serial port, and rtuovertcp carries RTU frames although it runs over TCP.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigCheckOfInFlightKeys,
    testing::Values(
        ItemCase{"the least and the most on a Modbus TCP line",
                 One("") + "[ports]\nCOM1=tcp://10.0.0.5:502\nCOM1InFlight=1\n"
                           "COM2=tcp://10.0.0.6:502\ncom2inflight=16\n",
                 {}},
        ItemCase{"none in flight",
                 One("") + "[ports]\nCOM1=tcp://10.0.0.5:502\nCOM1InFlight=0\n",
                 {kPorts + "COM1InFlight: \"0\" is no number from 1 to 16" + kOneAtATime}},
        ItemCase{"more than the window takes",
                 One("") + "[ports]\nCOM1=tcp://10.0.0.5:502\nCOM1InFlight=17\n",
                 {kPorts + "COM1InFlight: \"17\" is no number from 1 to 16" + kOneAtATime}},
        ItemCase{"no number",
                 One("") + "[ports]\nCOM1=tcp://10.0.0.5:502\nCOM1InFlight=four\n",
                 {kPorts + "COM1InFlight: \"four\" is no number from 1 to 16" + kOneAtATime}},
        ItemCase{
            "a serial line",
            One("") + "[ports]\nCOM1InFlight=4\n",
            {kPorts + "COM1InFlight: COM1 is no Modbus TCP line (tcp://host:port)" + kOneAtATime}},
        ItemCase{
            "RTU frames over TCP",
            One("") + "[ports]\nCOM1=rtuovertcp://10.0.0.5:4001\nCOM1InFlight=4\n",
            {kPorts + "COM1InFlight: COM1 is no Modbus TCP line (tcp://host:port)" + kOneAtATime}}),
    test::CaseName());

TEST(ReadPortInFlight, TakesGoodValuesOfModbusTcpLinesOnly) {
    const auto ports = ReadPortInFlight(IniFile::FromText(
        "[ports]\nCOM1=tcp://10.0.0.5:502\nCOM1InFlight=4\nCOM2=tcp://10.0.0.6:502\n"
        "COM2InFlight=0\nCOM3=rtuovertcp://10.0.0.7:4001\nCOM3InFlight=4\nCOM4InFlight=4\n"
        "COM5=tcp://10.0.0.8:502\nCOM5InFlight=16\n"));
    // A port with an ignored key is absent from the map instead of being listed with 1. Whoever
    // reads the map has to take a missing port as one request at a time.
    EXPECT_EQ(ports, (std::map<int32_t, int32_t>{{1, 4}, {5, 16}}));
}

TEST(ReadPortRs485, TakesTheGoodKeysOfEachPortAndLeavesTheRestAsNoKey) {
    // $A is a hexadecimal 10, as 0x2 in the table above is a hexadecimal 2. "maybe", -3 and "on"
    // are values of the wrong kind, and COM1Echo is given twice.
    const auto ports = ReadPortRs485(IniFile::FromText(
        "[ports]\nCOM1RS485=1\nCOM1RtsOnSend=0\nCOM1DelayBeforeSend=$A\nCOM1RxDuringTx=maybe\n"
        "COM1DelayAfterSend=-3\nCOM1Echo=1\nCOM1Echo=0\nCOM3RtsToggle=1\nCOM4RS485=0\n"
        "COM5Echo=0\nCOM6RtsToggle=on\n"));
    // COM1, COM3 and COM4 remain. The count is asserted first, because the lines below fetch these
    // ports with at(), which throws for one that is missing.
    ASSERT_EQ(ports.size(), 3u);  // COM5 and COM6 ask for nothing
    const PortRs485& one = ports.at(1);
    EXPECT_EQ(one.Enabled, true);
    // False is a value that was given, and differs from the nullopt of the next line, which means
    // that the file does not have the key. Merging the two would switch RTS on ports whose file
    // says nothing about it.
    EXPECT_EQ(one.RtsOnSend, false);
    EXPECT_EQ(one.RtsAfterSend, std::nullopt);
    EXPECT_EQ(one.DelayBeforeSend, 10);
    // A bad value ends up exactly like a missing key: -3 is not turned into 0, which would be a
    // delay set on purpose.
    EXPECT_EQ(one.DelayAfterSend, std::nullopt);
    EXPECT_EQ(one.RxDuringTx, std::nullopt);
    EXPECT_TRUE(one.Echo);  // the first of a key given twice
    EXPECT_FALSE(one.RtsToggle);
    // DelayBeforeSend gives 10 ms, and the dropped DelayAfterSend adds nothing to it.
    EXPECT_EQ(one.Delays(), std::chrono::milliseconds(10));
    EXPECT_TRUE(ports.at(3).RtsToggle);
    // RtsToggle by itself is no part of the kernel's RS-485 mode, so COM3 has an entry in the map
    // and still leaves the driver's mode alone.
    EXPECT_FALSE(ports.at(3).SetsKernelMode());
    EXPECT_EQ(ports.at(4).Enabled, false);  // off is a setting too
    // RS485=0 has to reach the driver too, as the driver may have the mode on already; leaving the
    // key out is what keeps the driver's setting.
    EXPECT_TRUE(ports.at(4).SetsKernelMode());
}

TEST(ConfigCheck, NamesAFewOfManyItemsPastCount) {
    std::string text = "[common]\ncount=0\n";
    for (int n = 1; n <= 8; ++n) {
        // The items have no port and no line settings, yet the count is the one thing reported:
        // with count=0 they are not loaded, so their other keys are not judged.
        text += "[Item" + std::to_string(n) + "]\nEnabled=1\n";
    }
    // The first five are named and the rest counted, 8 - 5 = 3, which keeps the line short however
    // many items are left out.
    EXPECT_EQ(Warn(text), std::vector<std::string>{
                              "readdata.ini: [common] count: 0 leaves out 8 enabled items (Item1, "
                              "Item2, Item3, Item4, Item5 and 3 more): only Item1 to Item<count> "
                              "are read"});
}

// A large plant is checked in parts at once; its warnings still come in file order, and a
// name or address given twice is found across the parts.
TEST(ConfigCheck, ALargePlantWarnsInFileOrderAcrossItsParts) {
    // Extra keys by item number. They are written before the item's regular ones and win over
    // them: Item2 is named Dup, not P2, and Item39500 has Enabled=abc, not the 1 from kGood. Items
    // 2 and 39000 form the pair that has to be found although they lie far apart.
    const std::map<int, std::string> keys{{2, "KT=Dup\nAddress=9\n"},
                                          {5, "Address=0\n"},
                                          {30000, "RegisterType=2\n"},
                                          {39000, "KT=Dup\nAddress=9\n"},
                                          {39500, "Enabled=abc\n"}};
    // Ten fewer than the items written below, so Item39991 to Item40000 are enabled but left out:
    // five of them are named and "5 more" follows.
    std::string text = "[common]\ncount=39990\n";
    for (int n = 1; n <= 40000; ++n) {
        const auto more = keys.find(n);
        // Each item gets a name and an address of its own, so the regular ones draw no warning.
        // The addresses run from 101 to 40100, which stays below 65536 and clear of the 9 that the
        // pair shares.
        text += "[Item" + std::to_string(n) + "]\n" + (more == keys.end() ? "" : more->second) +
                "KT=P" + std::to_string(n) + "\nAddress=" + std::to_string(n + 100) + "\n" + kGood;
    }
    // Five lines come from the items in rising order, and the one about count comes last, although
    // [common] is at the top of the file.
    EXPECT_EQ(Warn(text),
              (std::vector<std::string>{
                  "readdata.ini: [Item5] Address: 0 is no address: addresses count from 1 to "
                  "65536 (a frame carries Address - 1)",
                  "readdata.ini: [Item30000] RegisterType: \"2\" is no register type (0 coil, 1 "
                  "discrete input, 3 input register, 4 holding register): the point is read as a "
                  "holding register but is listed in none of its PLC's ID lists",
                  "readdata.ini: [Item39000] KT: \"Dup\" is also the name of [Item2]: a client "
                  "that asks for the name gets the last of them",
                  "readdata.ini: [Item39000] Address: 9 is also the holding register of [Item2] "
                  "on COM1, slave 1: both points read the same value",
                  "readdata.ini: [Item39500] Enabled: \"abc\" is no integer: the item is not "
                  "loaded (Enabled=1 loads it)",
                  "readdata.ini: [common] count: 39990 leaves out 10 enabled items (Item39991, "
                  "Item39992, Item39993, Item39994, Item39995 and 5 more): only Item1 to "
                  "Item<count> are read"}));
}

TEST(ConfigCheck, SaysWhichPortDeviceCannotOpen) {
    // Each item is on a port of its own. COM1 has no entry in [ports] and falls back to
    // /dev/ttyS0, COM2 names a device, and COM3 names one without a leading slash.
    const std::string text =
        "[common]\ncount=3\n[ports]\nCOM2=/dev/ttyUSB4\nCOM3=ttyUSB5\n"
        "[Item1]\n" +
        std::string(kGood) + "[Item2]\nCOMPort=2\n" + kGood + "[Item3]\nCOMPort=3\n" + kGood;
    // The reasons in the map appear word for word in the lines, between the path and "the port
    // cannot open". For COM1 the line adds that the path is the default, since it appears nowhere
    // in the file. COM3 is reported for its form alone; the map has nothing against it.
    EXPECT_EQ(
        Warn(text, {{"/dev/ttyS0", "may not be opened by this user (Permission denied)"},
                    {"/dev/ttyUSB4", "does not exist"}}),
        (std::vector<std::string>{
            "readdata.ini: [ports] COM1: /dev/ttyS0 (the default) may not be opened by "
            "this user (Permission denied): the port cannot open",
            "readdata.ini: [ports] COM2: /dev/ttyUSB4 does not exist: the port cannot open",
            "readdata.ini: [ports] COM3: \"ttyUSB5\" is no absolute path: it is looked for in "
            "the server's working directory"}));
}

TEST(ConfigCheck, SaysWhichNetworkLineNamesNoEndpointAndLooksUpNoHost) {
    const std::string text =
        "[common]\ncount=3\n[ports]\nCOM1=tcp://plc.invalid:502\nCOM2=rtuovertcp://10.0.0.9\n"
        "COM3=TCP://[fd00::1:502\n[Item1]\n" +
        std::string(kGood) + "[Item2]\nCOMPort=2\n" + kGood + "[Item3]\nCOMPort=3\n" + kGood;
    // A device check of any of them would say "does not exist".
    EXPECT_EQ(Warn(text, {{"tcp://plc.invalid:502", "does not exist"}}),
              (std::vector<std::string>{
                  "readdata.ini: [ports] COM2: \"rtuovertcp://10.0.0.9\": no port after the "
                  "host (host:port): the port cannot connect",
                  "readdata.ini: [ports] COM3: \"TCP://[fd00::1:502\": no ] after the IPv6 "
                  "address: the port cannot connect"}));
}

TEST(ConfigCheck, LooksAtRealDevices) {
    EXPECT_EQ(DeviceProblemOf("/dev/null"), "");
    EXPECT_EQ(DeviceProblemOf("/nonexistent/ttyUSB0"), "does not exist");
    test::TempDir dir;
    // A plain file can be opened like a device, so being able to open the path is not enough. The
    // empty file shows that the kind of file is looked at too.
    EXPECT_EQ(DeviceProblemOf(dir.Write("plain", "").string()), "is no serial device");
}

TEST(ConfigCheck, SaysWhenTheDirectoryOrFileIsMissing) {
    test::TempDir dir;
    // Reading a file that is not there gives an IniFile all the same and does not throw. It is
    // left to CheckConfigFiles to tell a missing file from an empty one.
    const IniFile none = IniFile::Read(dir / "missing" / "readdata.ini");
    // Exactly one warning: when the directory is missing, the file in it is missing too, but a
    // second line about it would add nothing.
    EXPECT_THAT(
        CheckConfigFiles(dir / "missing", none),
        testing::ElementsAre(testing::Field(
            &ConfigWarning::Text, "the configuration directory does not exist: no points")));
    // Now the directory exists and the file does not. The warning's place is the full path, which
    // tells the user where the file was looked for.
    EXPECT_THAT(CheckConfigFiles(dir.path(), IniFile::Read(dir / "readdata.ini")),
                testing::ElementsAre(
                    testing::Field(&ConfigWarning::Place, (dir / "readdata.ini").string())));
    // Written only after the check for a missing file, which needs the directory empty. An empty
    // [common] is enough here, because this check is about the file being there, not about its
    // keys.
    const auto file = dir.Write("readdata.ini", "[common]\n");
    EXPECT_THAT(CheckConfigFiles(dir.path(), IniFile::Read(file)), testing::IsEmpty());
    // The file just written is passed as if it were the directory. The path exists, so the answer
    // must differ from that for a missing directory.
    EXPECT_THAT(
        CheckConfigFiles(file, IniFile::Read(file / "readdata.ini")),
        testing::ElementsAre(testing::Field(&ConfigWarning::Text, "is no directory: no points")));
}

}  // namespace
}  // namespace velkaro
