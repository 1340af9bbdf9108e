// The serial port component on pseudo-terminals: naming, exclusive open and its failures,
// settings kept while closed, raw bytes both ways, receive events on the watcher thread, a
// line that hangs up, sends that the line does not take, and clearing.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "engine/LineErrors.h"
#include "engine/SerialPort.h"
#include "engine/TermiosSerialPort.h"
#include "tests/support/CaseName.h"
#include "tests/support/LineHolder.h"
#include "tests/support/LineRecorder.h"
#include "tests/support/PtyPair.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using test::LineRecorder;
using test::PtyPair;
using test::WaitOnLine;
using Bytes = std::vector<uint8_t>;

constexpr auto kPatience = 5000ms;  // generous: only a broken line takes this long

struct PathCase {
    const char* what;
    std::string name;
    PortDeviceMap devices;
    std::string path;
};

class DevicePathOfName : public testing::TestWithParam<PathCase> {};

TEST_P(DevicePathOfName, FollowsThePortsMappingElseTheStandardDevice) {
    const PathCase& c = GetParam();
    EXPECT_EQ(DevicePathOf(c.name, c.devices), c.path);
}

// The standard device counts from 0, so COM12 is ttyS11. A mapping goes by port number and wins
// over it, which is why an entry for 3 leaves COM2 alone. The number must be whole and at least 1:
// a sign, a 0 or text behind it makes the name void instead of being cut to the digits that fit.
INSTANTIATE_TEST_SUITE_P(
    Names, DevicePathOfName,
    testing::Values(PathCase{"COM1 is ttyS0", "COM1", {}, "/dev/ttyS0"},
                    PathCase{"COM12 is ttyS11", "COM12", {}, "/dev/ttyS11"},
                    PathCase{"mapped", "COM3", {{3, "/dev/ttyUSB0"}}, "/dev/ttyUSB0"},
                    PathCase{"other ports mapped", "COM2", {{3, "/dev/ttyUSB0"}}, "/dev/ttyS1"},
                    PathCase{"empty mapping is the default", "COM3", {{3, ""}}, "/dev/ttyS2"},
                    PathCase{"prefix in any case", "com4", {}, "/dev/ttyS3"},
                    PathCase{"COM0 names nothing", "COM0", {}, ""},
                    PathCase{"no number", "COM", {}, ""},
                    PathCase{"trailing text", "COM1x", {}, ""},
                    PathCase{"negative", "COM-1", {}, ""}, PathCase{"other names", "LPT1", {}, ""},
                    PathCase{"a path names itself", "/dev/pts/7", {}, "/dev/pts/7"}),
    test::CaseName());

struct CountersCase {
    const char* what;
    LineCounters now;  // grown from all zero
    bool parityChecked;
    uint32_t mask;
};

class LineErrorsFromCounters : public testing::TestWithParam<CountersCase> {};

TEST_P(LineErrorsFromCounters, GrownCountersBecomeTheirBits) {
    const CountersCase& c = GetParam();
    EXPECT_EQ(LineErrorMask({}, c.now, c.parityChecked), c.mask);
}

// Only the fact of growth counts: 3 breaks set the same single bit as 1. Bits of several counters
// are combined, and parity growth is ignored while parity is not checked.
INSTANTIATE_TEST_SUITE_P(
    Counters, LineErrorsFromCounters,
    testing::Values(CountersCase{"none grew", {}, true, 0},
                    CountersCase{"framing", {.frame = 1}, true, CE_FRAME},
                    CountersCase{"overrun", {.overrun = 2}, true, CE_OVERRUN},
                    CountersCase{"parity", {.parity = 1}, true, CE_RXPARITY},
                    CountersCase{"parity not checked", {.parity = 1}, false, 0},
                    CountersCase{"break", {.brk = 1}, true, CE_BREAK},
                    CountersCase{"receive buffer", {.buf_overrun = 1}, true, CE_RXOVER},
                    CountersCase{"two at once", {.frame = 1, .brk = 3}, true, CE_FRAME | CE_BREAK}),
    test::CaseName());

// Gives a closed port, which the caller opens when its settings and handlers are in place. The
// map's 1 and the name COM1 have to agree for the path to be used.
std::unique_ptr<SerialPort> PortOn(const std::string& path) {
    auto port = MakeSerialPort({{1, path}});
    port->SetDeviceName("COM1");
    return port;
}

struct OpenFailure {
    std::string text;
    int code = 0;
};

// Turns the exception of a refused open into a value. When the open succeeds, the port is left
// open and the code is 0.
OpenFailure FailureOfOpen(SerialPort& port) {
    try {
        port.OpenPort();
    } catch (const ECommError& e) {
        return {e.what(), e.ErrorCode};
    }
    return {};
}

TEST(OpeningAPort, MissingDeviceRaisesWithTheNameAndTheSystemError) {
    auto port = PortOn("/dev/velkaro-no-such-device");
    const OpenFailure failure = FailureOfOpen(*port);
    EXPECT_EQ(failure.code, ENOENT);
    EXPECT_THAT(failure.text, testing::HasSubstr("COM1"));
    EXPECT_THAT(failure.text, testing::HasSubstr("/dev/velkaro-no-such-device"));
    EXPECT_FALSE(port->IsPortOpen());
}

TEST(OpeningAPort, DeviceThatIsNoSerialLineRaises) {
    auto port = PortOn("/dev/null");
    // /dev/null can be opened, so the refusal has to come from a terminal request made on it,
    // which fails with ENOTTY.
    EXPECT_EQ(FailureOfOpen(*port).code, ENOTTY);
    EXPECT_FALSE(port->IsPortOpen());
}

TEST(OpeningAPort, NameWithoutDeviceRaises) {
    auto port = MakeSerialPort({});
    port->SetDeviceName("LPT1");
    EXPECT_NE(FailureOfOpen(*port).code, 0);
}

TEST(OpeningAPort, SecondOpenOfTheSameLineIsRefusedUntilTheFirstCloses) {
    PtyPair pty;
    auto first = PortOn(pty.slavePath());
    first->OpenPort();
    ASSERT_TRUE(first->IsPortOpen());

    // Both ports live in this process, so the refusal must also work between two opens of one
    // process, where a lock owned by the process as a whole, such as a POSIX record lock, would
    // not.
    auto second = PortOn(pty.slavePath());
    const OpenFailure failure = FailureOfOpen(*second);
    EXPECT_EQ(failure.code, EBUSY);
    EXPECT_THAT(failure.text, testing::HasSubstr("in use"));
    EXPECT_FALSE(second->IsPortOpen());

    first.reset();
    second->OpenPort();
    EXPECT_TRUE(second->IsPortOpen());
}

TEST(OpeningAPort, LineTakenExclusivelyByAnotherProgramIsBusy) {
    PtyPair pty;
    // The mark belongs to the terminal and not to a descriptor, so setting it through the pair's
    // own slave end also affects an open of the same line by its path.
    ASSERT_EQ(ioctl(pty.slaveFd(), TIOCEXCL), 0);
    auto port = PortOn(pty.slavePath());
    // Without privileges the open itself is refused; with them, the exclusive flag is seen.
    EXPECT_EQ(FailureOfOpen(*port).code, EBUSY);
    ioctl(pty.slaveFd(), TIOCNXCL);
}

// --- a line that another process holds, or held and left marked ------------------------------

using test::LineHolder;
using How = LineHolder::How;

struct HolderCase {
    const char* what;
    bool lock;
    bool exclusive;
    How how() const { return How{lock, exclusive, std::nullopt}; }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HolderCase; otherwise the case is printed as raw bytes.
void PrintTo(const HolderCase& c, std::ostream* os) {
    *os << c.what;
}

// The line as the field has it: nobody but the holder has the terminal open by name, and the
// far end (the test's master side) keeps it, and whatever is marked on it, in being.
struct HeldLine {
    PtyPair pty;
    explicit HeldLine(bool openToAll = false) {
        if (openToAll) {
            // Has to come before the slave end is closed, as it works on that descriptor. Other
            // accounts may then open the device as far as permissions go, so a refusal comes from
            // the exclusive mark and not from EACCES.
            fchmod(pty.slaveFd(), 0666);
        }
        pty.closeSlave();
    }
};

std::string NamedHolder(const LineHolder& holder) {
    return "in use by PID " + std::to_string(holder.pid()) + " (holder)";
}

class ALineHeldByAnotherProcess : public testing::TestWithParam<HolderCase> {};

TEST_P(ALineHeldByAnotherProcess, IsBusyAndTheFailureNamesTheHolder) {
    HeldLine line;
    LineHolder holder(line.pty.slavePath(), GetParam().how());
    auto port = PortOn(line.pty.slavePath());
    const OpenFailure failure = FailureOfOpen(*port);
    EXPECT_EQ(failure.code, EBUSY);
    EXPECT_THAT(failure.text, testing::HasSubstr(NamedHolder(holder)));
    EXPECT_FALSE(port->IsPortOpen());
}

// Lock and mark are tried together and each alone, since each must be enough for the line to count
// as busy.
INSTANTIATE_TEST_SUITE_P(Holders, ALineHeldByAnotherProcess,
                         testing::Values(HolderCase{"another server", true, true},
                                         HolderCase{"a program that marks it exclusive", false,
                                                    true},
                                         HolderCase{"a program that only locks it", true, false}),
                         test::CaseName());

// Whether the terminal carries the mark of exclusive use; an unprivileged open is refused by it.
bool MarkedExclusive(const std::string& path) {
    // O_NOCTTY keeps the line from becoming the controlling terminal, and O_NONBLOCK keeps the
    // open from waiting for a carrier.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return errno == EBUSY;
    }
    int exclusive = 0;
    // Privileged opens get past the mark, so here it has to be asked for; exclusive stays 0 if the
    // request fails.
    ioctl(fd, TIOCGEXCL, &exclusive);
    close(fd);  // the terminal stays, and the mark with it
    return exclusive != 0;
}

class ALineWhoseHolderWasKilled : public testing::TestWithParam<HolderCase> {};

TEST_P(ALineWhoseHolderWasKilled, OpensAndIsOursFromThenOn) {
    HeldLine line;
    LineHolder holder(line.pty.slavePath(), GetParam().how());
    holder.Kill();  // as a server killed with -9: nothing of its own is undone
    // Makes sure the leftover is really there before the open is tried: the mark outlives its
    // holder because the master end keeps the terminal in being. Without it the test would show
    // nothing more than the opening of a free line.
    ASSERT_EQ(MarkedExclusive(line.pty.slavePath()), GetParam().exclusive);

    auto port = PortOn(line.pty.slavePath());
    port->OpenPort();
    ASSERT_TRUE(port->IsPortOpen());
    const Bytes frame{1, 3, 0, 0, 0, 1, 0x84, 0x0A};
    EXPECT_EQ(port->SendBytes(frame.data(), frame.size()), 8);
    EXPECT_EQ(line.pty.readMaster(frame.size(), kPatience), frame);
    EXPECT_EQ(FailureOfOpen(*PortOn(line.pty.slavePath())).code, EBUSY);
}

INSTANTIATE_TEST_SUITE_P(Holders, ALineWhoseHolderWasKilled,
                         testing::Values(HolderCase{"a server", true, true},
                                         HolderCase{"a program that marked it exclusive", false,
                                                    true}),
                         test::CaseName());

// Runs in the other account, so the result travels as text through out: the code, a space and the
// message, with the number of EBUSY in front for a busy line. An open that succeeds yields code 0.
void OpenAndTell(int out, const std::string& path) {
    const OpenFailure failure = FailureOfOpen(*PortOn(path));
    const std::string told = std::to_string(failure.code) + " " + failure.text;
    (void)!write(out, told.data(), told.size());
}

// The kernel refuses the open itself to a user without privileges (the server's own user); the
// failure still says who has the line, as far as that user may see.
TEST(OpeningAMarkedLineWithoutPrivileges, NamesTheHolderItMaySeeAndSaysWhenItMayNot) {
    const std::optional<test::Account> nobody = test::Nobody();
    if (geteuid() != 0 || !nobody) {
        GTEST_SKIP() << "needs root, to hold the line as one user and open it as another";
    }
    {
        HeldLine line(true);
        // Holder and opener are the same account, so the opener may look the holder up. Only the
        // mark is set and no lock, so that it is the kernel that refuses the open.
        LineHolder holder(line.pty.slavePath(), How{false, true, nobody});
        const std::string told = test::RunAs(*nobody, OpenAndTell, line.pty.slavePath());
        EXPECT_THAT(told, testing::StartsWith(std::to_string(EBUSY) + " "));
        EXPECT_THAT(told, testing::HasSubstr(NamedHolder(holder)));
    }
    {
        HeldLine line(true);
        // Now the holder belongs to root. The code stays the same, but the message has to say that
        // the holder cannot be seen instead of giving a PID.
        LineHolder holder(line.pty.slavePath(), How{false, true, std::nullopt});  // root's
        const std::string told = test::RunAs(*nobody, OpenAndTell, line.pty.slavePath());
        EXPECT_THAT(told, testing::StartsWith(std::to_string(EBUSY) + " "));
        EXPECT_THAT(told, testing::HasSubstr("in use by a process that this user may not see"));
    }
}

TEST(OpeningAPort, SettingsMadeWhileClosedAreAppliedByTheOpen) {
    PtyPair pty;
    auto port = PortOn(pty.slavePath());
    port->SetBaudRate(TBaudRate::br38400);
    port->SetStopbits(TStopbits::sb20);
    port->SetParity(TParity::paOdd);
    port->SetFlowControl(TFlowControl::fcSoftware);
    // Adds to the software flow control set just before and does not replace it: after the open
    // both CRTSCTS and IXON | IXOFF are expected.
    port->SetFlowControl(TFlowControl::fcCTS);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slaveFd(), &before), 0);
    EXPECT_EQ(before.c_cflag & CRTSCTS, 0u);  // nothing reaches the device before the open

    port->OpenPort();
    termios t{};
    ASSERT_EQ(tcgetattr(pty.slaveFd(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B38400);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_NE(t.c_cflag & PARODD, 0u);
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), tcflag_t{IXON | IXOFF});
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);

    // On an open port the setting takes effect at once, without another open, and fcNone clears
    // both kinds of flow control.
    port->SetFlowControl(TFlowControl::fcNone);
    ASSERT_EQ(tcgetattr(pty.slaveFd(), &t), 0);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
}

// An open line with a recorder, the other end in the test's hands.
struct OpenLine {
    // Members are made in the order of declaration: the port needs the path of the pair, and the
    // recorder needs the port. The open comes last, in the constructor's body, so the recorder is
    // attached before anything can arrive.
    PtyPair pty;
    std::unique_ptr<SerialPort> port = PortOn(pty.slavePath());
    std::unique_ptr<LineRecorder> recorder = std::make_unique<LineRecorder>(*port);
    OpenLine() { port->OpenPort(); }
};

// Among the 256 values are those a terminal may act on unless it is set to raw: 0x03 interrupts,
// 0x0D can turn into 0x0A, and 0x11 and 0x13 steer software flow control.
Bytes AllByteValues() {
    Bytes bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i);
    }
    return bytes;
}

TEST(AnOpenLine, CarriesEveryByteValueUnchangedBothWays) {
    OpenLine line;
    const Bytes all = AllByteValues();
    line.pty.writeMaster(all);
    ASSERT_TRUE(line.recorder->WaitForBytes(all.size(), kPatience));
    EXPECT_EQ(line.recorder->Received(), all);

    EXPECT_EQ(line.port->SendBytes(all.data(), all.size()), 256);
    EXPECT_EQ(line.pty.readMaster(all.size(), kPatience), all);
}

TEST(AnOpenLine, RaisesOnRxCharInTheWaitOfTheWaitingThreadWithTheCountWaiting) {
    PtyPair pty;
    auto port = PortOn(pty.slavePath());
    std::atomic<int> firstCount{0};
    std::atomic<bool> onWaitingThread{false};
    const auto testThread = std::this_thread::get_id();
    port->SetOnRxChar([&](int count) {
        // The buffer has room for 10 bytes more than announced, so a read that waited to fill it
        // would not come back.
        Bytes buffer(static_cast<std::size_t>(count) + 10);
        // What is waiting, and not more, returns at once.
        if (port->ReceiveBytes(buffer.data(), buffer.size()) == count) {
            int expected = 0;
            // Stores the first matching count only; later events find a value other than 0 and
            // leave it alone.
            firstCount.compare_exchange_strong(expected, count);
        }
        onWaitingThread = std::this_thread::get_id() == testThread;
    });
    port->OpenPort();
    pty.writeMaster({1, 2, 3, 4, 5});
    EXPECT_TRUE(WaitOnLine(
        *port, [&] { return firstCount > 0; }, kPatience));
    // The five bytes may arrive in several lots, so the first count can be smaller than 5 but not
    // larger.
    EXPECT_LE(firstCount.load(), 5);
    EXPECT_TRUE(onWaitingThread.load());
}

TEST(AnOpenLine, WaitsTheWholeTimeOnAQuietLine) {
    OpenLine line;
    const auto start = std::chrono::steady_clock::now();
    line.port->WaitForEvents(start + 50ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(line.recorder->RxEvents(), 0);
}

TEST(AnOpenLine, AnnouncesEachArrivalOnceEvenWhenTheBytesAreNotRead) {
    PtyPair pty;
    auto port = PortOn(pty.slavePath());
    std::atomic<int> events{0};
    std::atomic<int> lastCount{0};
    port->SetOnRxChar([&](int count) {
        ++events;
        lastCount = count;
    });
    port->OpenPort();
    pty.writeMaster({1, 2, 3});
    ASSERT_TRUE(WaitOnLine(
        *port, [&] { return lastCount >= 3; }, kPatience));
    ASSERT_EQ(lastCount.load(), 3);
    // A level-triggered wait would come back at once, again and again, meanwhile.
    int waits = 0;
    // The condition counts how often it is asked again after a wait. With three unread bytes, a
    // wait that returned at once would drive the count up quickly; one that sleeps until something
    // new arrives stays far below 100.
    WaitOnLine(
        *port, [&] { return ++waits > 1000; }, 200ms);
    EXPECT_LE(events.load(), 3);
    EXPECT_LT(waits, 100);

    pty.writeMaster({4, 5});
    EXPECT_TRUE(WaitOnLine(
        *port, [&] { return lastCount >= 5; }, kPatience));
    EXPECT_EQ(lastCount.load(), 5);  // the old bytes are still waiting, the new ones joined them
}

TEST(AnOpenLine, ReceiveReturnsAtOnceWhenNothingWaits) {
    OpenLine line;
    uint8_t buffer[16];
    // 0 means open with nothing to read, in contrast to -1 on a closed port.
    EXPECT_EQ(line.port->ReceiveBytes(buffer, sizeof buffer), 0);
}

TEST(AnOpenLine, ClearInputDropsWhatWaits) {
    PtyPair pty;
    auto port = PortOn(pty.slavePath());
    std::atomic<int> waiting{0};
    port->SetOnRxChar([&](int count) { waiting = count; });
    port->OpenPort();
    pty.writeMaster({9, 9, 9, 9});
    // Clearing has to wait until all four bytes are in; bytes arriving after ClearInput would
    // still be read and fail the test.
    ASSERT_TRUE(WaitOnLine(
        *port, [&] { return waiting >= 4; }, kPatience));
    ASSERT_EQ(waiting.load(), 4);
    port->ClearInput();
    uint8_t buffer[16];
    EXPECT_EQ(port->ReceiveBytes(buffer, sizeof buffer), 0);
}

TEST(AnOpenLine, SendReturnsWhatTheLineTookWhenNobodyReadsTheOtherEnd) {
    OpenLine line;
    const Bytes block(1 << 16, 0x55);
    // Far more than the pseudo-terminal queues: the send must come back, not wait.
    const int first = line.port->SendBytes(block.data(), block.size());
    EXPECT_GT(first, 0);
    EXPECT_LT(first, static_cast<int>(block.size()));
    const int second = line.port->SendBytes(block.data(), block.size());
    EXPECT_LT(second, static_cast<int>(block.size()));
}

TEST(AClosedPort, TransfersFailAndClearsDoNothing) {
    auto port = MakeSerialPort({});
    uint8_t byte = 0;
    EXPECT_EQ(port->SendBytes(&byte, 1), -1);
    EXPECT_EQ(port->ReceiveBytes(&byte, 1), -1);
    port->ClearInput();
    port->ClearOutput();
    EXPECT_FALSE(port->IsPortOpen());
}

TEST(ALineThatHangsUp, IsReportedOnceAsAnIoErrorAndItsWaitsStayQuiet) {
    OpenLine line;
    // Closing the master end hangs up the slave end. The recorder has to learn of it from waiting
    // alone, as no transfer has been tried yet.
    line.pty.closeMaster();
    ASSERT_TRUE(line.recorder->WaitForErrors(1, kPatience));
    EXPECT_EQ(line.recorder->Errors().front(), CE_IOE);

    // Settings and transfers on the dead line neither raise nor report it again.
    line.port->SetBaudRate(TBaudRate::br19200);
    uint8_t frame[8] = {1, 3, 0, 0, 0, 1, 0x84, 0x0A};
    line.port->SendBytes(frame, sizeof frame);
    line.recorder->Listen(200ms);
    // Compares the whole list, so a second report of the same hang-up during the 200 ms would
    // fail.
    EXPECT_EQ(line.recorder->Errors(), std::vector<uint32_t>{CE_IOE});
    EXPECT_TRUE(line.port->IsPortOpen());
    line.port.reset();  // closes without waiting on the dead line
}

}  // namespace
}  // namespace velkaro
