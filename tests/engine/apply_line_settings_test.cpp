// Applying a request's line settings word: which settings of the port change, in which order,
// on a recording fake; and what a real pseudo-terminal's termios then holds.
#include "engine/ApplyLineSettings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <string>
#include <vector>

#include "core/LineSettings.h"
#include "engine/TermiosSerialPort.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeSerialPort.h"
#include "tests/support/PtyPair.h"

namespace velkaro {
namespace {

using testing::ElementsAreArray;

// One change from a word in force to a new word, with the setter calls it must cause, written as
// "Setter=value" in the order they are made.
struct ApplyCase {
    const char* what;
    uint16_t applied;
    uint16_t word;
    std::vector<std::string> calls;
};

class ApplyingOnTheFake : public testing::TestWithParam<ApplyCase> {};

// ElementsAreArray compares number and order, so a surplus call fails just as a missing one does.
// The word is recorded as applied even where a code changes no setting: after 0x0060 the rate
// stays as it was, yet applied must read 0x0060.
TEST_P(ApplyingOnTheFake, ChangesOnlyTheDifferingGroupsThenTheFlowControl) {
    const ApplyCase& c = GetParam();
    test::FakeSerialPort port;
    uint16_t applied = c.applied;
    ApplyLineSettings(port, applied, c.word);
    EXPECT_THAT(port.Calls(), ElementsAreArray(c.calls));
    EXPECT_EQ(applied, c.word);
}

// Expected when the word changed but no rate, stop bit, data bit or parity setter has to run: the
// flow control is still reset.
const std::vector<std::string> kFlowNone{"FlowControl=fcNone"};

// The cases read the word from its low end: bits 0-3 are the baud code, bit 4 asks for two stop
// bits, bits 5-6 are the data bits less five, bits 7-9 the parity code, bits 10-11 ask for
// software flow, and bit 12 or 13 for hardware flow. So 0xFDB8 means baud code 8 (19200), two stop
// bits, 1 + 5 = 6 data bits, parity code 3 (mark) and both handshakes.
INSTANTIATE_TEST_SUITE_P(
    Words, ApplyingOnTheFake,
    testing::Values(
        ApplyCase{"same word touches nothing", 0x00E7, 0x00E7, {}},
        ApplyCase{
            "software flow only", 0x0067, 0x0C67, {"FlowControl=fcNone", "FlowControl=fcSoftware"}},
        ApplyCase{"one software flow bit is enough",
                  0x0067,
                  0x0467,
                  {"FlowControl=fcNone", "FlowControl=fcSoftware"}},
        ApplyCase{"flow off", 0x1C67, 0x0067, kFlowNone},
        ApplyCase{
            "hardware flow only", 0x0067, 0x1067, {"FlowControl=fcNone", "FlowControl=fcCTS"}},
        ApplyCase{"hardware bits changed but still on",
                  0x1067,
                  0x2067,
                  {"FlowControl=fcNone", "FlowControl=fcCTS"}},
        ApplyCase{"baud rate and parity",
                  0x00E7,
                  0x016B,
                  {"BaudRate=br115200", "Parity=paOdd", "FlowControl=fcNone"}},
        ApplyCase{"stop bits", 0x0067, 0x0077, {"Stopbits=sb20", "FlowControl=fcNone"}},
        ApplyCase{"back to one stop bit", 0x0077, 0x0067, {"Stopbits=sb10", "FlowControl=fcNone"}},
        ApplyCase{"five data bits", 0x0067, 0x0007, {"Databits=da5", "FlowControl=fcNone"}},
        ApplyCase{"seven data bits", 0x0067, 0x0047, {"Databits=da7", "FlowControl=fcNone"}},
        ApplyCase{"even parity", 0x0067, 0x00E7, {"Parity=paEven", "FlowControl=fcNone"}},
        ApplyCase{"space parity", 0x0067, 0x0267, {"Parity=paSpace", "FlowControl=fcNone"}},
        ApplyCase{"parity off", 0x01E7, 0x0067, {"Parity=paNone", "FlowControl=fcNone"}},
        ApplyCase{
            "configured 150 runs at 110", 0x0067, 0x0061, {"BaudRate=br110", "FlowControl=fcNone"}},
        ApplyCase{"baud code 0 keeps the rate", 0x0067, 0x0060, kFlowNone},
        ApplyCase{"baud code 12 keeps the rate", 0x0067, 0x006C, kFlowNone},
        ApplyCase{"parity code 5 keeps the parity", 0x0067, 0x02E7, kFlowNone},
        ApplyCase{"parity code 7 keeps the parity", 0x0067, 0x03E7, kFlowNone},
        ApplyCase{"every group, both handshakes, in order",
                  0x00E7,
                  0xFDB8,
                  {"BaudRate=br19200", "Stopbits=sb20", "Databits=da6", "Parity=paMark",
                   "FlowControl=fcNone", "FlowControl=fcSoftware", "FlowControl=fcCTS"}}),
    test::CaseName());

// Setting fcSoftware and then fcCTS must add up, while fcNone clears both. From 0x1CE7 to 0x10E7
// only bits 10 and 11 drop, so software flow has to vanish and hardware flow has to be set again
// after the reset.
TEST(ApplyingOnTheFake, BothHandshakesEndUpInForce) {
    test::FakeSerialPort port;
    uint16_t applied = kInitialLineSettings;
    ApplyLineSettings(port, applied, 0x1CE7);
    EXPECT_TRUE(port.SoftwareFlow());
    EXPECT_TRUE(port.HardwareFlow());
    ApplyLineSettings(port, applied, 0x10E7);
    EXPECT_FALSE(port.SoftwareFlow());
    EXPECT_TRUE(port.HardwareFlow());
}

TEST(ApplyingOnTheFake, SecondCallWithTheSameWordTouchesNothing) {
    test::FakeSerialPort port;
    uint16_t applied = kInitialLineSettings;
    ApplyLineSettings(port, applied, 0x0D6B);
    // Without this the calls of the first, real change would still be on record and the check for
    // an empty list would fail.
    port.ForgetCalls();
    ApplyLineSettings(port, applied, 0x0D6B);
    EXPECT_TRUE(port.Calls().empty());
}

// --- on a pseudo-terminal -----------------------------------------------------------------

// The line as the port thread opens it: 9600 baud, 8 data bits, even parity, 1 stop bit.
std::unique_ptr<TermiosSerialPort> OpenInitialLine(const test::PtyPair& pty) {
    // Key 1 of the device map belongs to the name COM1 and leads to the pseudo-terminal's slave
    // path. The settings below must agree with kInitialLineSettings: the tests start with applied
    // at that word, and a group that is equal there is not set again.
    auto port = std::make_unique<TermiosSerialPort>(PortDeviceMap{{1, pty.slavePath()}});
    port->SetDeviceName("COM1");
    port->SetBaudRate(TBaudRate::br9600);
    port->SetStopbits(TStopbits::sb10);
    port->SetDatabits(TDatabits::da8);
    port->SetParity(TParity::paEven);
    port->SetFlowControl(TFlowControl::fcNone);
    port->SetOptions(coParityCheck);
    port->OpenPort();
    return port;
}

// A word and the line it must produce. The speed and size fields hold termios constants, so they
// compare directly with what tcgetattr and the port report.
struct LineCase {
    const char* what;
    uint16_t word;
    speed_t speed;
    tcflag_t charSize;
    bool twoStopBits;
    char parity;  // N, E, O, M (mark), S (space)
    bool xonXoff;
    bool rtsCts;
};

// CMSPAR makes the parity bit constant instead of computed; PARODD then chooses its level, set for
// mark and clear for space.
tcflag_t ParityFlags(char parity) {
    switch (parity) {
        case 'E':
            return PARENB;
        case 'O':
            return PARENB | PARODD;
        case 'M':
            return PARENB | PARODD | CMSPAR;
        case 'S':
            return PARENB | CMSPAR;
        default:
            return 0;
    }
}

// What a pseudo-terminal keeps: speed, stop bits, the parity kind, the handshakes and the
// parity check; it always shows 8 data bits and no parity bit, so those two are checked on
// the termios that the component asked for.
void ExpectLine(const TermiosSerialPort& port, int otherFd, const LineCase& c) {
    termios t{};
    // A failed ASSERT leaves only this helper; the calling test goes on with its next word.
    ASSERT_EQ(tcgetattr(otherFd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.what;
    EXPECT_EQ(cfgetispeed(&t), c.speed) << c.what;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits) << c.what;
    // PARENB is masked out on both sides, because the pseudo-terminal drops it. PARODD and CMSPAR
    // survive and still tell odd, mark and space apart, but no parity and even parity look alike
    // here.
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), ParityFlags(c.parity) & (PARODD | CMSPAR)) << c.what;
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtsCts) << c.what;
    // Both bits must be set or both clear, so flow control in one direction only fails.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.xonXoff ? tcflag_t{IXON | IXOFF} : 0) << c.what;
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity != 'N') << c.what;
    // The line must stay raw whatever the word: no line editing, no echo, no signals from control
    // characters in the data.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << c.what;

    const termios asked = port.RequestedTermios();
    EXPECT_EQ(asked.c_cflag & CSIZE, c.charSize) << c.what;
    EXPECT_EQ(asked.c_cflag & (PARENB | PARODD | CMSPAR), ParityFlags(c.parity)) << c.what;
}

TEST(ApplyingOnAPseudoTerminal, EachWordLeavesItsSettingsInTheTermios) {
    // Applied one after the other, each on top of the previous one.
    const LineCase sequence[] = {
        {"9600 8N1", 0x0067, B9600, CS8, false, 'N', false, false},
        {"19200 8E2", 0x00F8, B19200, CS8, true, 'E', false, false},
        {"115200 8O1 XON/XOFF", 0x0D6B, B115200, CS8, false, 'O', true, false},
        {"9600 7E1 RTS/CTS", 0x10C7, B9600, CS7, false, 'E', false, true},
        {"300 5N2", 0x0012, B300, CS5, true, 'N', false, false},
        {"19200 6M2 both handshakes", 0xFDB8, B19200, CS6, true, 'M', true, true},
        {"9600 6S1", 0x0227, B9600, CS6, false, 'S', false, false},
        {"110 8N1 (configured 150)", 0x0061, B110, CS8, false, 'N', false, false},
        {"back to 9600 8E1", kInitialLineSettings, B9600, CS8, false, 'E', false, false},
    };
    test::PtyPair pty;
    auto port = OpenInitialLine(pty);
    // The last entry describes the opening state too, so a wrong start shows up here and not as a
    // puzzling failure of the first word.
    ExpectLine(*port, pty.slaveFd(), sequence[std::size(sequence) - 1]);
    uint16_t applied = kInitialLineSettings;
    // The same applied variable runs through all the words, so a group left over from an earlier
    // word, such as the mark parity of 0xFDB8, is caught if the next one fails to replace it.
    for (const LineCase& c : sequence) {
        ApplyLineSettings(*port, applied, c.word);
        ExpectLine(*port, pty.slaveFd(), c);
    }
}

TEST(ApplyingOnAPseudoTerminal, EveryBaudCodeSetsItsRate) {
    const std::pair<uint16_t, speed_t> rates[] = {
        {1, B110},  {2, B300},   {3, B600},   {4, B1200},   {5, B2400},    {6, B4800},
        {7, B9600}, {8, B19200}, {9, B38400}, {10, B57600}, {11, B115200},
    };
    test::PtyPair pty;
    auto port = OpenInitialLine(pty);
    uint16_t applied = kInitialLineSettings;
    for (const auto& [code, speed] : rates) {
        // 0x0060 stands for 8 data bits, no parity, one stop bit and no flow control; the code
        // fills the low four bits, so code 11 gives 0x006B. Only the first pass also changes the
        // parity, from even to none.
        ApplyLineSettings(*port, applied, static_cast<uint16_t>(0x0060 | code));
        termios t{};
        ASSERT_EQ(tcgetattr(pty.slaveFd(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), speed) << "baud code " << code;
    }
}

}  // namespace
}  // namespace velkaro
