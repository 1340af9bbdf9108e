/*
 * Checks the link server methods on a bench session: topology, configuration and name lookups,
 * reads of cached values, and writes that end as requests in a port's on-demand queue. Simple
 * calls are table rows, each holding a small function that a parameterized test runs against its
 * fixture's session. The fixtures start the session in their constructors, so derived fixtures and
 * test bodies can reach its points at once; they set the cached fields directly and then compare
 * what the methods answer. Later tests sweep the whole 16-bit ID range, try index edges, read
 * during concurrent updates and use points wider than one register.
 */
#include "automation/LinkServerMethods.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <thread>

#include "tests/support/BusPlant.h"
#include "tests/support/CaseName.h"
#include "tests/support/LinkServerBench.h"

namespace velkaro {
namespace {

using test::BenchSession;
using test::PointSpec;

// The plant of the bus tests: two ports, COM1 with slave 200, COM3 with slaves 2 and 7;
// point 5 is on no port.
const std::vector<PointSpec>& Plant() {
    return test::BusPlant();
}

// The bus plant has no point with this ID, so methods given it must answer as not found.
constexpr uint16_t kUnknownID = 99;

// googletest builds a new fixture for each test and each table row, so queued requests and changed
// point fields do not carry over from one to the next.
class PlantSession : public testing::Test {
  protected:
    PlantSession() { session.Start(Plant()); }
    BenchSession session;
};

// A call whose result, widened to 64 bits, the table gives.
struct NumberCase {
    const char* what;
    // A plain function pointer, so a row's lambda cannot capture and must take the session as its
    // argument.
    int64_t (*call)(LinkServerSession&);
    // 64 bits hold a bool, a signed byte and an unsigned 16-bit answer without change, so one
    // table serves methods of different return types and a wrong sign still shows.
    int64_t expected;
};

// PlantSession is already a testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class NumberResult : public PlantSession, public testing::WithParamInterface<NumberCase> {};

TEST_P(NumberResult, IsTheTablesAnswer) {
    EXPECT_EQ(GetParam().call(session), GetParam().expected);
}

// The expression must call the session s, the name of the lambda's parameter. A bool result
// becomes 0 or 1 on its way to int64_t.
#define CALL(expr) [](LinkServerSession& s) -> int64_t { return (expr); }

// The first index is a port's position and not its COM number: position 1 is COM3, as the plant
// has no COM2. Slave 200 comes back through a signed byte, 200 - 256 = -56. The rows try -1 and
// the count itself, the first index past the end. They also try an index that is valid just on a
// neighbour: PLC 1 exists on COM3 but not on COM1, so a lookup in the wrong port's list would
// show.
INSTANTIATE_TEST_SUITE_P(
    Topology, NumberResult,
    testing::Values(
        NumberCase{"port count", CALL(GetPortCount(s)), 2},
        NumberCase{"ports in ascending number COM1", CALL(GetSerialNumber(s, 0)), 1},
        NumberCase{"ports in ascending number COM3", CALL(GetSerialNumber(s, 1)), 3},
        NumberCase{"serial number port past the end", CALL(GetSerialNumber(s, 2)), 0},
        NumberCase{"serial number port -1", CALL(GetSerialNumber(s, -1)), 0},
        NumberCase{"PLC count COM1", CALL(GetPLCCount(s, 0)), 1},
        NumberCase{"PLC count COM3", CALL(GetPLCCount(s, 1)), 2},
        NumberCase{"PLC count port -1", CALL(GetPLCCount(s, -1)), 0},
        NumberCase{"PLC count port equal to the count", CALL(GetPLCCount(s, 2)), 0},
        NumberCase{"slave 200 arrives as -56", CALL(GetModbusID(s, 0, 0)), -56},
        NumberCase{"slaves in ascending address 2", CALL(GetModbusID(s, 1, 0)), 2},
        NumberCase{"slaves in ascending address 7", CALL(GetModbusID(s, 1, 1)), 7},
        NumberCase{"modbus id PLC equal to the count", CALL(GetModbusID(s, 1, 2)), 0},
        NumberCase{"PLC valid on another port only", CALL(GetModbusID(s, 0, 1)), 0},
        NumberCase{"modbus id PLC -1", CALL(GetModbusID(s, 1, -1)), 0},
        NumberCase{"modbus id port out of range", CALL(GetModbusID(s, 2, 0)), 0},
        NumberCase{"modbus id port -1", CALL(GetModbusID(s, -1, 0)), 0},
        NumberCase{"holding registers of slave 2", CALL(GetAOutputsCount(s, 1, 0)), 2},
        NumberCase{"coils of slave 2", CALL(GetDOutputsCount(s, 1, 0)), 1},
        NumberCase{"discrete inputs of slave 2", CALL(GetDInputsCount(s, 1, 0)), 0},
        NumberCase{"input registers of slave 2", CALL(GetAInputsCount(s, 1, 0)), 0},
        NumberCase{"input registers of slave 7", CALL(GetAInputsCount(s, 1, 1)), 1},
        NumberCase{"discrete inputs of slave 200", CALL(GetDInputsCount(s, 0, 0)), 1},
        NumberCase{"holding registers of slave 200", CALL(GetAOutputsCount(s, 0, 0)), 2},
        NumberCase{"count PLC out of range", CALL(GetAOutputsCount(s, 0, 1)), 0},
        NumberCase{"count port out of range", CALL(GetDInputsCount(s, 2, 0)), 0},
        NumberCase{"count port -1", CALL(GetDOutputsCount(s, -1, 0)), 0},
        NumberCase{"count PLC -1", CALL(GetAInputsCount(s, 1, -1)), 0},
        NumberCase{"first holding register in file order", CALL(GetAOutputID(s, 1, 0, 0)), 1},
        NumberCase{"second holding register in file order", CALL(GetAOutputID(s, 1, 0, 1)), 8},
        NumberCase{"holding register TagNum equal to count", CALL(GetAOutputID(s, 1, 0, 2)), 0},
        NumberCase{"coil ID", CALL(GetDOutputID(s, 1, 0, 0)), 2},
        NumberCase{"coil TagNum -1", CALL(GetDOutputID(s, 1, 0, -1)), 0},
        NumberCase{"input register ID", CALL(GetAInputID(s, 1, 1, 0)), 3},
        NumberCase{"discrete input ID", CALL(GetDInputID(s, 0, 0, 0)), 4},
        NumberCase{"discrete input TagNum equal to count", CALL(GetDInputID(s, 0, 0, 1)), 0},
        NumberCase{"holding register of slave 200", CALL(GetAOutputID(s, 0, 0, 1)), 7},
        NumberCase{"ID TagNum valid on another PLC only", CALL(GetAOutputID(s, 0, 1, 0)), 0},
        NumberCase{"ID port out of range", CALL(GetAInputID(s, 2, 0, 0)), 0},
        NumberCase{"ID PLC out of range", CALL(GetDInputID(s, 0, 1, 0)), 0},
        NumberCase{"ID port -1", CALL(GetDOutputID(s, -1, 0, 0)), 0}),
    test::CaseName());

// Unknown IDs give 0 here except from GetEnable, which answers 1 for them too. Point 3 has address
// 70000, of which GetRegister gives the low 16 bits, 70000 - 65536 = 4464. Point 5 is loaded but
// on no port, and the methods that take an ID treat it like one that does not exist.
INSTANTIATE_TEST_SUITE_P(
    PointConfiguration, NumberResult,
    testing::Values(
        NumberCase{"register", CALL(GetRegister(s, 1)), 100},
        NumberCase{"register keeps its low 16 bits", CALL(GetRegister(s, 3)), 70000 - 65536},
        NumberCase{"register unknown", CALL(GetRegister(s, kUnknownID)), 0},
        NumberCase{"decimals", CALL(GetNumFp(s, 1)), 2},
        NumberCase{"decimals unknown", CALL(GetNumFp(s, kUnknownID)), 0},
        NumberCase{"baud rate", CALL(GetBaudRate(s, 1)), 19200},
        NumberCase{"baud rate 9600", CALL(GetBaudRate(s, 2)), 9600},
        NumberCase{"baud rate unknown", CALL(GetBaudRate(s, kUnknownID)), 0},
        NumberCase{"data bits", CALL(GetDataBits(s, 1)), 7},
        NumberCase{"data bits unknown", CALL(GetDataBits(s, kUnknownID)), 0},
        NumberCase{"stop bits", CALL(GetStopBits(s, 1)), 2},
        NumberCase{"stop bits unknown", CALL(GetStopBits(s, kUnknownID)), 0},
        NumberCase{"parity", CALL(GetParity(s, 1)), 2},
        NumberCase{"parity unknown", CALL(GetParity(s, kUnknownID)), 0},
        NumberCase{"software flow control", CALL(GetSWControl(s, 1)), 1},
        NumberCase{"software flow control unknown", CALL(GetSWControl(s, kUnknownID)), 0},
        NumberCase{"hardware flow control", CALL(GetHWControl(s, 1)), 2},
        NumberCase{"hardware flow control unknown", CALL(GetHWControl(s, kUnknownID)), 0},
        NumberCase{"a point on no port is unknown", CALL(GetRegister(s, 5)), 0},
        NumberCase{"ID 0 is unknown", CALL(GetDataBits(s, 0)), 0},
        NumberCase{"enabled", CALL(GetEnable(s, 1)), 1},
        NumberCase{"enabled unknown", CALL(GetEnable(s, kUnknownID)), 1},
        NumberCase{"enabled ID 0", CALL(GetEnable(s, 0)), 1}),
    test::CaseName());

// Names match exactly, with letter case and blanks counting, for Cyrillic as for Latin letters.
// Point 5 is found by its name although lookups by its ID fail, so an ID from GetIDbyName may
// still be unknown to the other methods.
INSTANTIATE_TEST_SUITE_P(
    Names, NumberResult,
    testing::Values(NumberCase{"by name", CALL(GetIDbyName(s, "Valve")), 2},
                    NumberCase{"by UTF-8 name", CALL(GetIDbyName(s, "Насос")), 6},
                    NumberCase{"no point bears it", CALL(GetIDbyName(s, "Tank")), 0},
                    NumberCase{"letter case differs", CALL(GetIDbyName(s, "valve")), 0},
                    NumberCase{"Cyrillic letter case differs", CALL(GetIDbyName(s, "насос")), 0},
                    NumberCase{"trailing blank", CALL(GetIDbyName(s, "Valve ")), 0},
                    NumberCase{"empty name", CALL(GetIDbyName(s, "")), 0},
                    NumberCase{"a point on no port keeps its name", CALL(GetIDbyName(s, "Spare")),
                               5}),
    test::CaseName());

// A name from a file in a single-byte code page: clients see U+FFFD in place of its stray byte
// and find the point by what they see, as by its own bytes.
TEST(ANameThatIsNotUtf8, IsFoundByTheNameThatClientsSee) {
    BenchSession session;
    // The literals are split after \xFC because d is a hex digit too: unsplit, the compiler would
    // read \xFCd as one escape. Points 1 and 3 bear the same name to show which of them a lookup
    // gives.
    session.Start({{.ID = 1,
                    .TagName = "Pumpe S\xFC"
                               "d",
                    .COMPort = 1},
                   {.ID = 2, .TagName = "Valve", .COMPort = 1},
                   {.ID = 3,
                    .TagName = "Pumpe S\xFC"
                               "d",
                    .COMPort = 1}});
    std::string seen;
    ASSERT_TRUE(GetName(session, 1, seen));
    // EF BF BD is U+FFFD in UTF-8, so one stray byte becomes three.
    EXPECT_EQ(seen,
              "Pumpe S\xEF\xBF\xBD"
              "d");
    EXPECT_EQ(GetIDbyName(session, seen), 3);  // the last of the two, as for any name
    EXPECT_EQ(GetIDbyName(session,
                          "Pumpe S\xFC"
                          "d"),
              3);
    EXPECT_EQ(GetIDbyName(session,
                          "Pumpe S\xC3\xBC"
                          "d"),
              0);  // the UTF-8 u-umlaut is another name
    EXPECT_EQ(GetIDbyName(session, "Valve"), 2);
}

// Cached values: point 1 good, point 2 not read yet, point 3 missed twice.
class CachedValues : public PlantSession {
  protected:
    // The plant has been started by the base constructor, so its points exist here. Point 2 is
    // left untouched because its state after the start, not read yet, is the third case the tests
    // need.
    CachedValues() {
        Set(1, 0x8005, 19.34, 45292.5, kQualityGood);
        Set(3, 7, 7.0, 45292.4, kQualityReadMissed);
    }
    // Fills the cached fields without any scaling, so value need not follow from raw. A test can
    // therefore tell whether a method gave the one field or the other.
    void Set(uint16_t ID, uint16_t raw, double value, double timeStamp, uint16_t quality) {
        PointRecord& p = session.Point(ID);
        p.RealValue = raw;
        p.Value = value;
        p.TimeStamp = timeStamp;
        p.Quality = quality;
    }
};

// Point 3 holds 7.0 from an earlier read, but its quality is missed, so the caller gets false and
// 0.0 and not the old value.
TEST_F(CachedValues, SyncReadValueGivesTheValueOnlyAtGoodQuality) {
    struct Case {
        uint16_t ID;
        bool result;
        double value;
    };
    for (const Case c : {Case{1, true, 19.34}, Case{2, false, 0.0}, Case{3, false, 0.0},
                         Case{5, false, 0.0}, Case{kUnknownID, false, 0.0}}) {
        // Starts at a number that no case expects, so the 0.0 of the failing cases proves that the
        // method overwrites the argument even when it returns false.
        double var = 42.0;
        EXPECT_EQ(SyncReadValue(session, c.ID, var), c.result) << c.ID;
        EXPECT_EQ(var, c.value) << c.ID;
    }
}

// The three methods treat a quality that is not good differently. Point 3 still has raw value 7,
// but SyncReadRealValue gives 0 for it, while its time stamp and its quality, 255, come through.
// Point 2, never read, bears the session's start time as its stamp. For an unknown ID the stamp is
// the current time, the result is false and the quality is 256.
TEST_F(CachedValues, RealValueTimeStampAndQuality) {
    struct Case {
        uint16_t ID;
        uint16_t real;
        bool stamped;
        double stamp;
        uint16_t quality;
    };
    for (const Case c :
         {Case{1, 0x8005, true, 45292.5, 0}, Case{2, 0, true, BenchSession::kStartTime, 0x8100},
          Case{3, 0, true, 45292.4, 255}, Case{kUnknownID, 0, false, BenchSession::kNow, 256},
          Case{0, 0, false, BenchSession::kNow, 256}}) {
        EXPECT_EQ(SyncReadRealValue(session, c.ID), c.real) << c.ID;
        double stamp = -1.0;
        EXPECT_EQ(ReadTimeStamp(session, c.ID, stamp), c.stamped) << c.ID;
        EXPECT_EQ(stamp, c.stamp) << c.ID;
        EXPECT_EQ(ReadQuality(session, c.ID), c.quality) << c.ID;
    }
}

// 0x8005 has bits 15, 2 and 0 set. Point 3 was missed, yet bits 0 and 2 of its raw value 7 still
// read as set, unlike SyncReadRealValue, which would give 0. Bits 16 and -1 lie outside the
// register and answer false; they must not wrap round to bit 0 or bit 15, which are both set here.
TEST_F(CachedValues, GetBitCountsFromTheLeastSignificantWhateverTheQuality) {
    struct Case {
        uint16_t ID;
        int32_t bit;
        bool expected;
    };
    for (const Case c :
         {Case{1, 15, true}, Case{1, 0, true}, Case{1, 1, false}, Case{1, 2, true},
          Case{1, 14, false}, Case{1, 16, false}, Case{1, -1, false}, Case{3, 0, true},
          Case{3, 2, true}, Case{2, 0, false}, Case{kUnknownID, 0, false}}) {
        EXPECT_EQ(GetBit(session, c.ID, c.bit), c.expected) << c.ID << " bit " << c.bit;
    }
}

TEST_F(PlantSession, InOutNumbersAndNamesAreReplacedOnlyWhenFound) {
    // 12.5 differs from the configured 2.0 and 1.0, so both a wrongly written argument and a
    // missing write would show. This is the opposite rule to SyncReadValue, which sets its
    // argument to 0.0 on failure.
    double mult = 12.5;
    double delta = 12.5;
    std::string name = "kept";
    EXPECT_FALSE(GetMultiplicate(session, kUnknownID, mult));
    EXPECT_FALSE(GetMinusOf(session, 5, delta));
    EXPECT_FALSE(GetName(session, kUnknownID, name));
    EXPECT_EQ(mult, 12.5);
    EXPECT_EQ(delta, 12.5);
    EXPECT_EQ(name, "kept");

    EXPECT_TRUE(GetMultiplicate(session, 1, mult));
    EXPECT_TRUE(GetMinusOf(session, 1, delta));
    EXPECT_TRUE(GetName(session, 1, name));
    EXPECT_EQ(mult, 2.0);
    EXPECT_EQ(delta, 1.0);
    EXPECT_EQ(name, "Pump");
    EXPECT_TRUE(GetName(session, 6, name));
    EXPECT_EQ(name, "Насос");
}

// Point 7's name has two stray bytes after the T, and each becomes one U+FFFD. The version text
// passes through the same rule, so a client gets valid UTF-8 from both methods.
TEST_F(PlantSession, NamesThatAreNoUTF8LeaveAsUTF8) {
    std::string name;
    EXPECT_TRUE(GetName(session, 7, name));
    EXPECT_EQ(name, "T\uFFFD\uFFFD");
    session.Version = "2.0\xFF";
    EXPECT_TRUE(GetVersion(session, name));
    EXPECT_EQ(name, "2.0\uFFFD");
}

TEST_F(PlantSession, SessionTexts) {
    double start = 0.0;
    EXPECT_TRUE(GetStartTime(session, start));
    EXPECT_EQ(start, BenchSession::kStartTime);
    // One string takes both answers in turn, so each call must replace the text before it and not
    // append to it.
    std::string text = "old";
    EXPECT_TRUE(GetVersion(session, text));
    EXPECT_EQ(text, "2.0.0.1");
    EXPECT_TRUE(GetServerName(session, text));
    EXPECT_EQ(text, "Velkaro II");
}

// The bench counts the calls, so the test can check that each method reaches the session exactly
// once.
TEST_F(PlantSession, RestartAndKillAreTheSessions) {
    EXPECT_TRUE(Restart(session));
    EXPECT_EQ(session.Restarts, 1);
    EXPECT_TRUE(Kill(session));
    EXPECT_EQ(session.Kills, 1);
}

// What a one-shot method left in the queue of the port at this position.
struct Queued {
    int32_t RegisterKind;
    uint8_t IsWrite;
    // 0 for a read; for a write the raw value after any scaling has been undone.
    uint64_t WriteValue;
    uint16_t ID;
};

// Reduces a port's queue to the fields the tests compare, in queue order. It also expects one
// point and one register or coil per request, so it does not suit the wide points below, whose
// writes count two or four registers.
std::vector<Queued> QueueOf(PortRecord& port) {
    std::vector<Queued> queued;
    for (const auto& r : port.OnDemandQueue) {
        EXPECT_EQ(r->PointIDs.size(), 1U);
        EXPECT_EQ(r->Count, 1);
        queued.push_back({r->RegisterKind, r->IsWrite, r->WriteValue, r->PointIDs.at(0)});
    }
    return queued;
}

// Lets EXPECT_EQ compare whole vectors of requests, so a missing, surplus or misplaced request
// fails the test as well as a wrong field.
bool operator==(const Queued& a, const Queued& b) {
    return a.RegisterKind == b.RegisterKind && a.IsWrite == b.IsWrite &&
           a.WriteValue == b.WriteValue && a.ID == b.ID;
}

// googletest finds this by argument-dependent lookup and uses it in failure messages. IsWrite is
// widened to int because a uint8_t would be printed as a character.
void PrintTo(const Queued& q, std::ostream* os) {
    *os << "{kind " << q.RegisterKind << ", write " << int{q.IsWrite} << ", value " << q.WriteValue
        << ", ID " << q.ID << "}";
}

// Positions in the list of ports, in ascending COM number, not the COM numbers themselves.
constexpr std::size_t kCOM1 = 0;
constexpr std::size_t kCOM3 = 1;

// The true result says nothing about whether a request was queued: ID 99 and point 5, which is on
// no port, get it too and leave both queues as they were. A client can tell an unknown ID by
// ReadQuality instead.
TEST_F(PlantSession, ASyncReadQueuesForKnownPointsAndAnswersTrueAlways) {
    EXPECT_TRUE(ASyncRead(session, 3));
    EXPECT_TRUE(ASyncRead(session, 4));
    EXPECT_TRUE(ASyncRead(session, kUnknownID));
    EXPECT_TRUE(ASyncRead(session, 5));
    EXPECT_EQ(QueueOf(session.Port(kCOM3)), (std::vector<Queued>{{kInputRegisters, 0, 0, 3}}));
    EXPECT_EQ(QueueOf(session.Port(kCOM1)), (std::vector<Queued>{{kDiscreteInputs, 0, 0, 4}}));
}

// ASyncWriteValue on a point of this kind with this scaling: the result, and the value queued.
struct WriteCase {
    const char* what;
    // The digit of the register type: "0" coil, "1" discrete input, "3" input register, "4"
    // holding register. The first and the last can be written.
    std::string type;
    double mult;
    double delta;
    double value;
    std::optional<uint16_t> queued;  // none: false, nothing queued
};

// Not based on PlantSession, since each case starts a session of its own with one point of the
// wanted type and scaling.
class ScaledWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(ScaledWrite, InvertsTheScaling) {
    const WriteCase& c = GetParam();
    BenchSession session;
    session.Start({{.ID = 1,
                    .TagName = "W",
                    .COMPort = 2,
                    .RegisterType = c.type,
                    .Mult = c.mult,
                    .Delta = c.delta}});
    // The result must agree with the queue: true with exactly one request, or false with none. A
    // refused value must not leave a request behind.
    EXPECT_EQ(ASyncWriteValue(session, 1, c.value), c.queued.has_value());
    std::vector<Queued> expected;
    if (c.queued) {
        expected.push_back({session.Point(1).RegisterKind, 1, *c.queued, 1});
    }
    // COM2 is the plant's one port, so it stands at position 0.
    EXPECT_EQ(QueueOf(session.Port(0)), expected);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The raw value is (value + delta) / mult, rounded half to even: (9 + 1) / 2 gives 5, 2.5 gives 2
// and 3.5 gives 4. The range check follows the rounding, so -0.5 passes as 0 and 65535.4 as 65535,
// while 65535.5 rounds to 65536 and is refused. A coil takes any finite result from 0 up, and what
// is not 0 after rounding switches it on: 0.5 stays off, 0.51 is on. A mult of 0, a NaN, an
// infinite value or an overflowing quotient queues nothing, and neither do the two input types.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScaledWrite,
    testing::Values(WriteCase{"register mult 2 delta 1", "4", 2, 1, 9, 5},
                    WriteCase{"coil mult 2 delta 1", "0", 2, 1, 9, 1},
                    WriteCase{"coil half stays off", "0", 1, 0, 0.5, 0},
                    WriteCase{"coil above half switches on", "0", 1, 0, 0.51, 1},
                    WriteCase{"coil zero", "0", 1, 0, 0.0, 0},
                    WriteCase{"coil one and a half", "0", 1, 0, 1.5, 1},
                    WriteCase{"coil negative refused", "0", 1, 0, -0.51, std::nullopt},
                    WriteCase{"coil minus a half rounds to off", "0", 1, 0, -0.5, 0},
                    WriteCase{"coil however large switches on", "0", 1, 0, 1e300, 1},
                    WriteCase{"register half to even 2", "4", 1, 0, 2.5, 2},
                    WriteCase{"register half to even 4", "4", 1, 0, 3.5, 4},
                    WriteCase{"register half to even 0", "4", 1, 0, 0.5, 0},
                    WriteCase{"register negative refused", "4", 1, 0, -3, std::nullopt},
                    WriteCase{"register -100 refused", "4", 1, 0, -100, std::nullopt},
                    WriteCase{"register minus a half rounds to 0", "4", 1, 0, -0.5, 0},
                    WriteCase{"register delta makes it negative", "4", 1, 5, -10, std::nullopt},
                    WriteCase{"register delta makes it positive", "4", 1, 15, -10, 5},
                    WriteCase{"register negative mult, negative raw", "4", -2, 1, 9, std::nullopt},
                    WriteCase{"register negative mult, positive raw", "4", -2, 1, -11, 5},
                    WriteCase{"register largest", "4", 1, 0, 65535, 65535},
                    WriteCase{"register 65535.4 rounds to the largest", "4", 1, 0, 65535.4, 65535},
                    WriteCase{"register 65535.5 rounds beyond", "4", 1, 0, 65535.5, std::nullopt},
                    WriteCase{"register 70000 refused", "4", 1, 0, 70000, std::nullopt},
                    WriteCase{"register however large refused", "4", 1, 0, 1e300, std::nullopt},
                    WriteCase{"register scaled into range", "4", 0.1, 0, 6553.5, 65535},
                    WriteCase{"register scaled beyond", "4", 0.1, 0, 6553.6, std::nullopt},
                    WriteCase{"register mult 0 queues nothing", "4", 0, 0, 5, std::nullopt},
                    WriteCase{"coil mult 0 queues nothing", "0", 0, 0, 5, std::nullopt},
                    WriteCase{"mult 0 and value 0 queues nothing", "4", 0, 0, 0, std::nullopt},
                    WriteCase{"value not a number", "4", 1, 0, kNaN, std::nullopt},
                    WriteCase{"value infinite", "0", 1, 0, -kInf, std::nullopt},
                    WriteCase{"quotient overflows", "4", 1e-300, 0, 1e300, std::nullopt},
                    WriteCase{"discrete input", "1", 1, 0, 1, std::nullopt},
                    WriteCase{"input register", "3", 1, 0, 1, std::nullopt}),
    test::CaseName());

// Point 5 is loaded but has no port whose queue could take the request, so the write is refused
// like that of an ID that does not exist.
TEST_F(PlantSession, ASyncWriteValueOfAnUnknownPointQueuesNothing) {
    EXPECT_FALSE(ASyncWriteValue(session, kUnknownID, 1.0));
    EXPECT_FALSE(ASyncWriteValue(session, 5, 1.0));
    EXPECT_TRUE(session.Port(kCOM1).OnDemandQueue.empty());
    EXPECT_TRUE(session.Port(kCOM3).OnDemandQueue.empty());
}

// The raw write skips the scaling: point 1 has mult 2 and delta 1, yet 54321 is queued as it
// stands, and the coil keeps its 7 rather than being reduced to 1. Both points are on COM3, and
// their requests stay in the order of the calls. Points 3 and 4 are inputs and are refused.
TEST_F(PlantSession, ASyncWriteRealValueQueuesTheValueUnchanged) {
    EXPECT_TRUE(ASyncWriteRealValue(session, 2, 7));
    EXPECT_TRUE(ASyncWriteRealValue(session, 1, 54321));
    EXPECT_FALSE(ASyncWriteRealValue(session, 3, 1));
    EXPECT_FALSE(ASyncWriteRealValue(session, 4, 1));
    EXPECT_FALSE(ASyncWriteRealValue(session, kUnknownID, 1));
    EXPECT_FALSE(ASyncWriteRealValue(session, 5, 1));
    EXPECT_EQ(QueueOf(session.Port(kCOM3)),
              (std::vector<Queued>{{kCoils, 1, 7, 2}, {kHoldingRegisters, 1, 54321, 1}}));
    EXPECT_TRUE(session.Port(kCOM1).OnDemandQueue.empty());
}

// While no session exists, every method answers as for an empty one.
class NoSession : public NumberResult {
  protected:
    // The base class has started the plant by now, and it is stopped again before the test runs.
    // The rows can therefore name points and positions that did exist while the session ran.
    NoSession() { session.Stop(); }
};

TEST_P(NoSession, AnswersAsForAnEmptySession) {
    EXPECT_EQ(GetParam().call(session), GetParam().expected);
}

// The arguments are ones the running plant knows, such as port 0 with its one PLC or the name
// "Pump", so the answer 0 comes from the missing session and not from a wrong index. Three methods
// do not answer 0: the quality is 256, and ASyncRead and GetEnable give 1, as they do for an
// unknown ID.
INSTANTIATE_TEST_SUITE_P(
    Methods, NoSession,
    testing::Values(NumberCase{"port count", CALL(GetPortCount(s)), 0},
                    NumberCase{"PLC count", CALL(GetPLCCount(s, 0)), 0},
                    NumberCase{"serial number", CALL(GetSerialNumber(s, 0)), 0},
                    NumberCase{"modbus id", CALL(GetModbusID(s, 0, 0)), 0},
                    NumberCase{"count", CALL(GetAOutputsCount(s, 0, 0)), 0},
                    NumberCase{"ID", CALL(GetAOutputID(s, 0, 0, 0)), 0},
                    NumberCase{"ID by name", CALL(GetIDbyName(s, "Pump")), 0},
                    NumberCase{"real value", CALL(SyncReadRealValue(s, 1)), 0},
                    NumberCase{"quality", CALL(ReadQuality(s, 1)), 256},
                    NumberCase{"bit", CALL(GetBit(s, 1, 0)), 0},
                    NumberCase{"read", CALL(ASyncRead(s, 1)), 1},
                    NumberCase{"write", CALL(ASyncWriteValue(s, 1, 1.0)), 0},
                    NumberCase{"raw write", CALL(ASyncWriteRealValue(s, 1, 1)), 0},
                    NumberCase{"register", CALL(GetRegister(s, 1)), 0},
                    NumberCase{"decimals", CALL(GetNumFp(s, 1)), 0},
                    NumberCase{"enabled", CALL(GetEnable(s, 1)), 1},
                    NumberCase{"baud rate", CALL(GetBaudRate(s, 1)), 0},
                    NumberCase{"data bits", CALL(GetDataBits(s, 1)), 0},
                    NumberCase{"stop bits", CALL(GetStopBits(s, 1)), 0},
                    NumberCase{"parity", CALL(GetParity(s, 1)), 0},
                    NumberCase{"software flow control", CALL(GetSWControl(s, 1)), 0},
                    NumberCase{"hardware flow control", CALL(GetHWControl(s, 1)), 0}),
    test::CaseName());

// This session is never started, unlike the one in NoSession, which is started and then stopped.
// GetStartTime still succeeds and gives the start time, while ReadTimeStamp falls back to the
// current time.
TEST(NoSessionInOut, ArgumentsAnswerAsForUnknownIDs) {
    BenchSession session;
    double value = 42.0;
    double stamp = 1.0;
    double mult = 3.0;
    std::string name = "kept";
    EXPECT_FALSE(SyncReadValue(session, 1, value));
    EXPECT_EQ(value, 0.0);
    EXPECT_FALSE(ReadTimeStamp(session, 1, stamp));
    EXPECT_EQ(stamp, BenchSession::kNow);
    EXPECT_FALSE(GetMultiplicate(session, 1, mult));
    // mult is passed to both getters, since neither may write to it.
    EXPECT_FALSE(GetMinusOf(session, 1, mult));
    EXPECT_EQ(mult, 3.0);
    EXPECT_FALSE(GetName(session, 1, name));
    EXPECT_EQ(name, "kept");
    EXPECT_TRUE(GetStartTime(session, stamp));
    EXPECT_EQ(stamp, BenchSession::kStartTime);
}

// The name of point id in the plants below.
std::string PlantName(int id) {
    std::string name(1, 'P');
    name += std::to_string(id);
    return name;
}

// Every ID from 0 to 65535 through every method that takes one, on plants of 1000 and of
// 65535 points. Each point's fields are different functions of its ID, so an answer taken from
// another point (a cut ID, an index one off) shows; every 97th point is filed under no port and
// is unknown by ID, as are 0 and the IDs above the plant.
PointSpec SweptPoint(uint16_t id) {
    // The baud rate depends on id / 4 and the register type on id % 4, so four neighbouring IDs
    // share a rate but differ in type, and the combinations of both occur.
    constexpr std::array<int32_t, 4> kBaudRates = {1200, 9600, 19200, 115200};
    // For ID 98 this gives COM3, slave 4, an input register and address 294. COMPort 0 files a
    // point under no port. Addresses reach 65535 * 3 = 196605, so for larger IDs GetRegister has
    // to cut them to 16 bits.
    return {.ID = id,
            .TagName = PlantName(id),
            .COMPort = id % 97 == 0 ? 0 : 1 + id % 3,
            .ModbusID = static_cast<uint8_t>(1 + id % 5),
            .RegisterType = std::string(1, "0134"[id % 4]),
            .Address = id * 3,
            .Mult = 1.0 + id / 4.0,
            .Delta = id % 7 - 3.0,
            .Accuracy = id % 6,
            .BaudRate = kBaudRates[(id / 4) % 4],
            .DataBits = 5 + id % 4,
            .StopBits = 1 + id % 2,
            .Parity = id % 5,
            .SWControl = id % 2,
            .HWControl = id % 3};
}

uint16_t SweptRealValue(uint16_t id) {
    // XOR with a constant is one-to-one, so no two IDs share a raw value: ID 1 has 0xA5A4, ID 2
    // has 0xA5A7.
    return id ^ 0xA5A5U;
}
double SweptValue(uint16_t id) {
    return id + 0.25;
}
double SweptTimeStamp(uint16_t id) {
    // A division by 65536 is exact in a double, so the stamps differ for each ID and can be
    // compared with EXPECT_EQ.
    return 45000.0 + id / 65536.0;
}
uint16_t SweptQuality(uint16_t id) {
    constexpr std::array<uint16_t, 3> kQualities = {kQualityGood, kQualityReadMissed,
                                                    kQualityNotReadYet};
    // IDs divisible by 3 are good. The COM port follows id % 3 as well, so the good points are
    // those on COM1.
    return kQualities[id % 3];
}

class EveryID : public testing::TestWithParam<int> {
  protected:
    EveryID() {
        std::vector<PointSpec> points;
        // The counter is an int because GetParam() can be 65535: a uint16_t would wrap to 0 and
        // the loop would never end.
        for (int id = 1; id <= GetParam(); ++id) {
            points.push_back(SweptPoint(static_cast<uint16_t>(id)));
        }
        session.Start(points);
        // The values can be set only after Start, which makes the database. Points on no port are
        // not found by ID and are skipped, which leaves 97, 194 and so on without values.
        for (const PointSpec& spec : points) {
            PointRecord* p = session.Database()->FindPointByID(spec.ID);
            if (p != nullptr) {
                p->RealValue = SweptRealValue(spec.ID);
                p->Value = SweptValue(spec.ID);
                p->TimeStamp = SweptTimeStamp(spec.ID);
                p->Quality = SweptQuality(spec.ID);
            }
        }
    }
    // Works out from the ID alone whether a point should be found, without asking the database, so
    // that a fault in the lookup cannot change what the tests expect.
    bool Known(uint32_t id) const {
        return id >= 1 && id <= static_cast<uint32_t>(GetParam()) && id % 97 != 0;
    }

    BenchSession session;
};

TEST_P(EveryID, GetsThePointsOwnAnswerOrTheNotFoundOne) {
    // No swept field has this value: Mult is at least 1, Delta lies between -3 and 3, and values
    // and stamps are positive. An argument that still holds it was left alone.
    constexpr double kKept = -7.5;
    // Counts in 32 bits because a uint16_t is never greater than 0xFFFF and the loop would not
    // end.
    for (uint32_t n = 0; n <= 0xFFFF; ++n) {
        const auto id = static_cast<uint16_t>(n);
        const bool known = Known(id);
        const PointSpec spec = SweptPoint(id);
        const bool good = known && SweptQuality(id) == kQualityGood;
        SCOPED_TRACE(testing::Message() << "ID " << id);

        std::string name = "kept";
        EXPECT_EQ(GetName(session, id, name), known);
        EXPECT_EQ(name, known ? spec.TagName : "kept");
        double value = kKept;
        EXPECT_EQ(SyncReadValue(session, id, value), good);
        EXPECT_EQ(value, good ? SweptValue(id) : 0.0);
        // Real value and value depend on good quality, while the time stamp, the quality and the
        // bit below need just a known point.
        EXPECT_EQ(SyncReadRealValue(session, id), good ? SweptRealValue(id) : 0);
        double stamp = kKept;
        EXPECT_EQ(ReadTimeStamp(session, id, stamp), known);
        EXPECT_EQ(stamp, known ? SweptTimeStamp(id) : BenchSession::kNow);
        EXPECT_EQ(ReadQuality(session, id), known ? SweptQuality(id) : kQualityUnknownID);
        // The bit number moves with the ID, so the sweep tries the 16 positions in turn without 16
        // calls for each ID.
        const int32_t bit = id % 16;
        EXPECT_EQ(GetBit(session, id, bit), known && ((SweptRealValue(id) >> bit) & 1U) != 0);

        // The cast repeats the cut to 16 bits: ID 30000 has address 90000 and must answer 24464.
        EXPECT_EQ(GetRegister(session, id), known ? static_cast<uint16_t>(spec.Address) : 0);
        double mult = kKept;
        EXPECT_EQ(GetMultiplicate(session, id, mult), known);
        EXPECT_EQ(mult, known ? spec.Mult : kKept);
        double delta = kKept;
        EXPECT_EQ(GetMinusOf(session, id, delta), known);
        EXPECT_EQ(delta, known ? spec.Delta : kKept);
        EXPECT_EQ(GetNumFp(session, id), known ? spec.Accuracy : 0);
        EXPECT_TRUE(GetEnable(session, id));
        EXPECT_EQ(GetBaudRate(session, id), known ? spec.BaudRate : 0);
        EXPECT_EQ(GetDataBits(session, id), known ? spec.DataBits : 0);
        EXPECT_EQ(GetStopBits(session, id), known ? spec.StopBits : 0);
        EXPECT_EQ(GetParity(session, id), known ? spec.Parity : 0);
        EXPECT_EQ(GetSWControl(session, id), known ? spec.SWControl : 0);
        EXPECT_EQ(GetHWControl(session, id), known ? spec.HWControl : 0);
        // HasFailure also sees the failures of earlier rounds, so the sweep stops at the first ID
        // that goes wrong instead of reporting thousands.
        if (HasFailure()) {
            break;  // one ID's failures say enough
        }
    }
}

TEST_P(EveryID, QueuesOneShotRequestsForKnownPointsOnly) {
    // The checks below take positions 0 to 2 to be COM1 to COM3, which holds only if the plant has
    // exactly these three ports.
    ASSERT_EQ(GetPortCount(session), 3);
    // Each ID's requests are checked and then taken away, so that no queue reaches its limit.
    for (uint32_t n = 0; n <= 0xFFFF; ++n) {
        const auto id = static_cast<uint16_t>(n);
        const PointSpec spec = SweptPoint(id);
        const bool writable = Known(id) && (spec.RegisterType == "0" || spec.RegisterType == "4");
        // Chosen so that the scaling's inverse gives exactly 5.
        const double scaled = spec.Mult * 5 - spec.Delta;
        // The three calls are made in the order in which the requests are expected in the queue:
        // the read, the scaled write, the raw write.
        EXPECT_TRUE(ASyncRead(session, id)) << id;
        EXPECT_EQ(ASyncWriteValue(session, id, scaled), writable) << id;
        EXPECT_EQ(ASyncWriteRealValue(session, id, 7), writable) << id;
        // Per port (COM1 to COM3 at positions 0 to 2), what the ID must have left in its queue.
        std::array<std::vector<Queued>, 3> expected;
        if (Known(id)) {
            const int32_t kind = session.Point(id).RegisterKind;
            // A known ID has a COM port from 1 to 3, so the index cannot fall below 0.
            std::vector<Queued>& queue = expected.at(spec.COMPort - 1);
            queue.push_back({kind, 0, 0, id});
            if (writable) {
                // The two writes differ on a coil: the scaled 5 is reduced to 1, the raw 7 stays
                // 7. ID 4, a coil with mult 2 and delta 1, is written as 2 * 5 - 1 = 9, which the
                // scaling turns back into 5.
                queue.push_back({kind, 1, static_cast<uint16_t>(kind == kCoils ? 1 : 5), id});
                queue.push_back({kind, 1, 7, id});
            }
        }
        // The queues of the other two ports are compared too, with an empty list, so a request
        // filed under the wrong port shows.
        for (std::size_t port = 0; port < expected.size(); ++port) {
            EXPECT_EQ(QueueOf(session.Port(port)), expected[port]) << id << " COM" << port + 1;
            session.Port(port).OnDemandQueue.clear();
        }
        if (HasFailure()) {
            break;  // one ID's failures say enough
        }
    }
}

TEST_P(EveryID, FindsEveryLoadedNameAlsoOfPointsOnNoPort) {
    const auto last = static_cast<uint16_t>(GetParam());
    // 97 is on no port but must still be found by name; 96 and 98 are its neighbours on either
    // side.
    for (const uint16_t id : {uint16_t{1}, uint16_t{96}, uint16_t{97}, uint16_t{98}, last}) {
        EXPECT_EQ(GetIDbyName(session, PlantName(id)), id);
    }
    EXPECT_EQ(GetIDbyName(session, "P0"), 0);
    // last + 1 is computed as an int, so for the full plant the name is "P65536" and not a wrapped
    // "P0".
    EXPECT_EQ(GetIDbyName(session, PlantName(last + 1)), 0);
}

// With 1000 points the IDs above the plant test the unknown answers; with 65535 the ID range is
// full, up to its last value.
INSTANTIATE_TEST_SUITE_P(Plants, EveryID, testing::Values(1000, 65535));

// Every index argument of the topology methods at its edges: each call is made with the other
// indexes valid, so that its 0 comes from the one index out of range.
using IndexedCall = int32_t (*)(LinkServerSession&, int32_t, int32_t, int32_t);

struct IndexCase {
    const char* what;
    IndexedCall call;
    // How many of the three indexes the method takes; the test varies these and leaves the rest
    // alone.
    int arity;
    std::array<int32_t, 3> valid;  // port, PLC, position: a call that answers other than 0
    IndexedCall listCount;         // ID methods: the count of the list that the position indexes
};

// The expression uses the names s, p, l and t. The casts to void keep the compiler from warning
// about l or t where a method takes fewer indexes.
#define INDEXED(expr)                                                      \
    [](LinkServerSession& s, int32_t p, int32_t l, int32_t t) -> int32_t { \
        static_cast<void>(l);                                              \
        static_cast<void>(t);                                              \
        return (expr);                                                     \
    }

class IndexEdges : public PlantSession, public testing::WithParamInterface<IndexCase> {
  protected:
    // The count of the list that argument k indexes, the arguments before it being valid.
    int64_t CountAt(int k) {
        const std::array<int32_t, 3>& v = GetParam().valid;
        switch (k) {
            case 0:
                return GetPortCount(session);
            case 1:
                return GetPLCCount(session, v[0]);
            default:
                // Reached only for the third index, so the rows with an arity of 1 or 2 can leave
                // listCount null.
                return GetParam().listCount(session, v[0], v[1], 0);
        }
    }
};

TEST_P(IndexEdges, AnswerZeroForEveryIndexOutOfRange) {
    const IndexCase& c = GetParam();
    // Proves that the valid indexes give an answer other than 0; without it the zeros below could
    // come from the unchanged indexes.
    ASSERT_NE(c.call(session, c.valid[0], c.valid[1], c.valid[2]), 0);
    for (int k = 0; k < c.arity; ++k) {
        const int64_t count = CountAt(k);
        // 65536 would turn into the valid index 0 if a method cut its argument to 16 bits, and
        // 65535 into -1. The count itself catches a comparison that lets in one index too many: a
        // list of two must refuse 2 and 3.
        for (const int64_t index : {int64_t{INT32_MIN}, int64_t{-1}, count, count + 1,
                                    int64_t{65535}, int64_t{65536}, int64_t{INT32_MAX}}) {
            // Starts again from the valid indexes each time, so exactly one is out of range in a
            // call.
            std::array<int32_t, 3> args = c.valid;
            args[k] = static_cast<int32_t>(index);
            EXPECT_EQ(c.call(session, args[0], args[1], args[2]), 0)
                << "argument " << k << " = " << index << " (count " << count << ")";
        }
    }
}

// Port 0 is COM1 with slave 200; port 1 is COM3 with slaves 2 and 7.
INSTANTIATE_TEST_SUITE_P(
    Methods, IndexEdges,
    testing::Values(
        IndexCase{"PLC count", INDEXED(GetPLCCount(s, p)), 1, {1, 0, 0}, nullptr},
        IndexCase{"serial number", INDEXED(GetSerialNumber(s, p)), 1, {1, 0, 0}, nullptr},
        IndexCase{"modbus id", INDEXED(GetModbusID(s, p, l)), 2, {1, 1, 0}, nullptr},
        IndexCase{"discrete inputs", INDEXED(GetDInputsCount(s, p, l)), 2, {0, 0, 0}, nullptr},
        IndexCase{"input registers", INDEXED(GetAInputsCount(s, p, l)), 2, {1, 1, 0}, nullptr},
        IndexCase{"coils", INDEXED(GetDOutputsCount(s, p, l)), 2, {1, 0, 0}, nullptr},
        IndexCase{"holding registers", INDEXED(GetAOutputsCount(s, p, l)), 2, {1, 0, 0}, nullptr},
        IndexCase{"discrete input ID",
                  INDEXED(GetDInputID(s, p, l, t)),
                  3,
                  {0, 0, 0},
                  INDEXED(GetDInputsCount(s, p, l))},
        IndexCase{"input register ID",
                  INDEXED(GetAInputID(s, p, l, t)),
                  3,
                  {1, 1, 0},
                  INDEXED(GetAInputsCount(s, p, l))},
        IndexCase{"coil ID",
                  INDEXED(GetDOutputID(s, p, l, t)),
                  3,
                  {1, 0, 0},
                  INDEXED(GetDOutputsCount(s, p, l))},
        IndexCase{"last holding register ID",
                  INDEXED(GetAOutputID(s, p, l, t)),
                  3,
                  {1, 0, 1},
                  INDEXED(GetAOutputsCount(s, p, l))}),
    test::CaseName());

// A port thread changes the value fields under the point value lock while a client reads them.
// Even updates are good with an even value, odd ones missed with an odd value: a good answer
// with an odd value would be a pair of two updates. A read outside the lock is a data race.
TEST(PointValueLock, ReadersSeeOneCompleteUpdate) {
    BenchSession session;
    session.Start(Plant());
    PointRecord& point = session.Point(1);
    constexpr int kUpdates = 20000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int k = 0; k < kUpdates; ++k) {
            // Held across the four assignments, so a reader that takes the same lock sees the
            // fields of a single k. Released after each round, it lets the readers in between
            // updates.
            const std::lock_guard lock(session.ValueLock);
            point.Quality = (k % 2 == 0) ? kQualityGood : kQualityReadMissed;
            point.Value = k;
            point.RealValue = static_cast<uint16_t>(k);
            point.TimeStamp = k;
        }
        done = true;
    });
    int mixed = 0;
    // Reads at least 1000 times and then goes on until the writer is done, so the reading covers
    // the writer's whole run whichever thread is faster.
    for (int reads = 0; reads < 1000 || !done; ++reads) {
        double value = -1.0;
        if (SyncReadValue(session, 1, value) && std::fmod(value, 2.0) != 0.0) {
            ++mixed;
        }
        // A quality other than good gives 0, which is even, so an odd number can only be the raw
        // value of a missed update paired with the quality of a good one.
        if (SyncReadRealValue(session, 1) % 2 != 0) {
            ++mixed;
        }
        double stamp = 0.0;
        // The answers of these three calls are not checked; they are here so that a race detector
        // can see their reads against the writer's updates.
        ReadTimeStamp(session, 1, stamp);
        GetBit(session, 1, 3);
        ReadQuality(session, 1);
    }
    // Must come before the end of the test: the writer uses the point, the lock and the flag, and
    // destroying a std::thread that is still joinable ends the program.
    writer.join();
    EXPECT_EQ(mixed, 0);
}

// The methods of one register on points of other formats. The raw values are those of
// Python's struct: pack(">f", 20.5) is 41 a4 00 00, pack(">q", -2) is ff .. fe.
class WidePoints : public testing::Test {
  protected:
    // The IDs run from 1 without a gap, and the constructor loops from kFloat to kInput. A new ID
    // belongs between these two, or the loop will not make its point.
    enum : uint16_t { kFloat = 1, kFloatCdab, kFloatBadc, kInt64, kField, kBcd, kInput };

    WidePoints() {
        std::vector<PointSpec> specs;
        for (uint16_t ID = kFloat; ID <= kInput; ++ID) {
            // The addresses lie 10 apart, so even the four registers of the Int64 point do not
            // reach the next point.
            specs.push_back({.ID = ID,
                             .TagName = "W" + std::to_string(ID),
                             .RegisterType = ID == kInput ? "3" : "4",
                             .Address = 10 * ID});
        }
        session.Start(specs);
        // The three floats have the same raw value although their registers are ordered
        // differently: RealValue holds the value's own bits, and the layout flags say how the
        // device arranges them.
        Give(kFloat, {PointFormat::Float32, false, false, 0, 0}, 0x41A40000, 20.5);
        Give(kFloatCdab, {PointFormat::Float32, true, false, 0, 0}, 0x41A40000, 20.5);
        Give(kFloatBadc, {PointFormat::Float32, false, true, 0, 0}, 0x41A40000, 20.5);
        Give(kInt64, {PointFormat::Int64, false, false, 0, 0}, 0xFFFFFFFFFFFFFFFE, -2);
        Give(kField, {PointFormat::Uint16, false, false, 4, 3}, 5, 5);
        Give(kBcd, {PointFormat::Bcd16, false, false, 0, 0}, 0x1234, 1234);
        Give(kInput, {PointFormat::Uint32, false, false, 0, 0}, 0x00010002, 65538);
    }
    // Sets the layout on the started session's point and gives it a good value, so the reads below
    // are not turned away for their quality.
    void Give(uint16_t ID, ValueLayout layout, uint64_t raw, double value) {
        PointRecord& p = session.Point(ID);
        p.Layout = layout;
        p.RealValue = raw;
        p.Value = value;
        p.Quality = kQualityGood;
    }
    std::vector<std::unique_ptr<PollRequest>>& Queue() { return session.Port(0).OnDemandQueue; }
    BenchSession session;
};

// The expected values need more than the register at Address: 65538 is 0x00010002 across two
// registers, and -2 takes the sign from a 64-bit value.
TEST_F(WidePoints, SyncReadValueGivesTheWholeValueOfEveryFormat) {
    for (const auto& [ID, expected] : std::vector<std::pair<uint16_t, double>>{{kFloat, 20.5},
                                                                               {kFloatCdab, 20.5},
                                                                               {kInt64, -2},
                                                                               {kField, 5},
                                                                               {kBcd, 1234},
                                                                               {kInput, 65538}}) {
        double value = 0;
        EXPECT_TRUE(SyncReadValue(session, ID, value)) << ID;
        EXPECT_EQ(value, expected) << ID;
    }
}

// Of the bits 41A4 0000, the plain float has 0x41A4 at its address. With the words swapped it has
// 0x0000 there, and with the bytes of each word swapped 0xA441. The Int64 and Uint32 points give
// their high words, 0xFFFF and 0x0001.
TEST_F(WidePoints, SyncReadRealValueAndGetBitSpeakOfTheRegisterAtAddress) {
    struct Case {
        uint16_t ID;
        uint16_t real;  // the register at Address as the device holds it; of a field its value
    };
    for (const Case c :
         {Case{kFloat, 0x41A4}, Case{kFloatCdab, 0x0000}, Case{kFloatBadc, 0xA441},
          Case{kInt64, 0xFFFF}, Case{kField, 5}, Case{kBcd, 0x1234}, Case{kInput, 0x0001}}) {
        EXPECT_EQ(SyncReadRealValue(session, c.ID), c.real) << c.ID;
        for (int32_t bit = 0; bit < 16; ++bit) {
            // GetBit has to agree with SyncReadRealValue on the same register, so its bits follow
            // the device's order and not that of the stored raw value.
            EXPECT_EQ(GetBit(session, c.ID, bit), ((c.real >> bit) & 1) != 0)
                << c.ID << " bit " << bit;
        }
    }
    // A value that is no value keeps its raw value, and the methods say nothing of it.
    session.Point(kFloat).Quality = kQualityNoValue;
    EXPECT_EQ(SyncReadRealValue(session, kFloat), 0);
    // Bit 14 is set in 0x41A4, so true shows that the raw value is still there.
    EXPECT_TRUE(GetBit(session, kFloat, 14));  // GetBit does not look at the quality
}

// A raw write carries 16 bits, so the float and the Int64 are refused whatever the number. Within
// one register the format still decides: the field takes 7 but not 8, and 0x123A is refused
// because A is no decimal digit. The last point is an input and cannot be written.
TEST_F(WidePoints, ASyncWriteRealValueTakesOneRegisterOfItsFormatOnly) {
    struct Case {
        uint16_t ID;
        uint16_t raw;
        bool queued;
    };
    for (const Case c : {Case{kFloat, 0x41A4, false}, Case{kInt64, 1, false}, Case{kField, 7, true},
                         Case{kField, 8, false}, Case{kBcd, 0x9999, true},
                         Case{kBcd, 0x123A, false}, Case{kInput, 1, false}}) {
        // The queue is not emptied between the cases, so each one is judged by how much it grows.
        const std::size_t before = Queue().size();
        EXPECT_EQ(ASyncWriteRealValue(session, c.ID, c.raw), c.queued) << c.ID << " " << c.raw;
        EXPECT_EQ(Queue().size(), before + (c.queued ? 1 : 0)) << c.ID << " " << c.raw;
    }
}

// A wide value goes out as a single request whose Count is its number of registers, 2 for a float
// and 4 for an Int64, so it cannot be queued in part. WriteValue keeps the value's own bit order,
// 0xBFC00000 for -1.5, even on the word-swapped point. Refused are 8 in the field, 10000 with its
// five digits in a four-digit BCD register, 1e39, which is beyond the range of a 32-bit float, and
// the input register.
TEST_F(WidePoints, ASyncWriteValueQueuesTheWholeValueInOneRequestOrNothing) {
    struct Case {
        uint16_t ID;
        double value;
        std::optional<uint64_t> raw;
        int32_t count;
    };
    for (const Case c : {Case{kFloat, 20.5, 0x41A40000, 2}, Case{kFloatCdab, -1.5, 0xBFC00000, 2},
                         Case{kInt64, -2, 0xFFFFFFFFFFFFFFFE, 4}, Case{kField, 7, 7, 1},
                         Case{kBcd, 9999, 0x9999, 1}, Case{kField, 8, std::nullopt, 0},
                         Case{kBcd, 10000, std::nullopt, 0}, Case{kFloat, 1e39, std::nullopt, 0},
                         Case{kInput, 1, std::nullopt, 0}}) {
        Queue().clear();
        EXPECT_EQ(ASyncWriteValue(session, c.ID, c.value), c.raw.has_value()) << c.ID;
        // An ASSERT, because the checks below read the first element, which must exist.
        ASSERT_EQ(Queue().size(), c.raw ? 1U : 0U) << c.ID << " " << c.value;
        if (c.raw) {
            EXPECT_EQ(Queue()[0]->WriteValue, *c.raw) << c.ID;
            EXPECT_EQ(Queue()[0]->Count, c.count) << c.ID;
        }
    }
}

}  // namespace
}  // namespace velkaro
