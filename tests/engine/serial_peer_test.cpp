// Frames sent through the serial port component on a pseudo-terminal to real peers: the
// libmodbus slave, whose framing and CRC we did not write, and our slave simulator with its
// faults on purpose.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "engine/RtuFrame.h"
#include "engine/SerialPort.h"
#include "tests/support/CaseName.h"
#include "tests/support/LibmodbusSlave.h"
#include "tests/support/LineRecorder.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Requests.h"
#include "tools/slavesim/SlaveSimulator.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using test::LibmodbusSlave;
using test::LineRecorder;
using Bytes = std::vector<uint8_t>;
using test::FrameOf;
using test::ReadRequest;
using test::WriteRequest;

constexpr auto kPatience = 5000ms;

// The server's side of a line: the component on the slave end of a pair, through [ports].
struct ServerLine {
    // Members are destroyed in reverse order of declaration: the recorder before the port it
    // listens to, and the port before the pair whose slave end it has open.
    test::PtyPair pty;
    std::unique_ptr<SerialPort> port;
    std::unique_ptr<LineRecorder> recorder;

    ServerLine() {
        port = MakeSerialPort({{2, pty.slavePath()}});
        port->SetDeviceName("COM2");
        recorder = std::make_unique<LineRecorder>(*port);
        // Opened last, with the recorder already attached, so that no byte or error can arrive
        // unrecorded.
        port->OpenPort();
    }

    // Sends without waiting for an answer. What an earlier exchange left behind, in the recorder
    // or in the port's input, is dropped first; otherwise it would count as the start of the next
    // answer. A request is 8 bytes long, CRC included.
    TxFrame Send(const PollRequest& request) {
        const TxFrame frame = FrameOf(request);
        recorder->Forget();
        port->ClearInput();
        EXPECT_EQ(port->SendBytes(frame.bytes.data(), frame.bytes.size()), 8);
        return frame;
    }

    // Sends the request and waits for count bytes of answer (what came, if fewer).
    Bytes Exchange(const PollRequest& request, std::size_t count) {
        Send(request);
        // The result of the wait is not used, so a short answer comes back as it is after
        // kPatience. A caller must check the size before it indexes the bytes.
        recorder->WaitForBytes(count, kPatience);
        return recorder->Received();
    }

    // Waits for the length of a regular answer. An exception answer has only 5 bytes, so a test
    // that expects one passes the count itself; otherwise the wait would run its full time.
    Bytes Exchange(const PollRequest& request) {
        const TxFrame frame = FrameOf(request);
        return Exchange(request, static_cast<std::size_t>(frame.ExpectedLength));
    }
};

// Register i of a read answer, high byte first, behind the slave, function and byte count.
// Register 2 is in bytes 7 and 8, so the caller must first make sure that the answer has at least
// 9 bytes.
uint16_t RegisterAt(const Bytes& answer, std::size_t i) {
    return static_cast<uint16_t>(answer[3 + 2 * i] << 8 | answer[4 + 2 * i]);
}

// --- the libmodbus slave ---------------------------------------------------------------------

struct LibmodbusCase {
    const char* what;
    PollRequest request;
    std::function<void(LibmodbusSlave&)> setUp;
    std::function<void(const Bytes& answer, LibmodbusSlave&)> check;
};

class AgainstTheLibmodbusSlave : public testing::TestWithParam<LibmodbusCase> {};

TEST_P(AgainstTheLibmodbusSlave, AnswersOurFrameSoundlyWithTheValuesItServes) {
    const LibmodbusCase& c = GetParam();
    ServerLine line;
    // Declared after the line, so that it is destroyed first, while the pair whose master
    // descriptor it serves still exists.
    LibmodbusSlave slave(line.pty.masterFd(), static_cast<int>(c.request.ModbusID));
    c.setUp(slave);
    const TxFrame frame = FrameOf(c.request);
    const Bytes answer = line.Exchange(c.request);
    ASSERT_EQ(answer.size(), static_cast<std::size_t>(frame.ExpectedLength));
    EXPECT_TRUE(IsSoundAnswer(answer.data(), answer.size()));
    EXPECT_EQ(answer[0], c.request.ModbusID);
    EXPECT_EQ(answer[1], frame.bytes[1]);
    c.check(answer, slave);
}

// Request addresses count from 1 and the slave's tables from 0: register 10 is entry 9, and the
// writes to register 5 and coil 8 are read back at 4 and 7. Writes need no preparation, as their
// check looks at the slave's table. Of discrete inputs 1 to 3 only entry 2 is on, which is bit 2
// of the data byte, or 0x04.
INSTANTIATE_TEST_SUITE_P(
    Requests, AgainstTheLibmodbusSlave,
    testing::Values(
        LibmodbusCase{"read holding registers", ReadRequest(kHoldingRegisters, 10, 3, 17),
                      [](LibmodbusSlave& s) {
                          s.SetHoldingRegister(9, 0x1234);
                          s.SetHoldingRegister(10, 0xFFFF);
                          s.SetHoldingRegister(11, 7);
                      },
                      [](const Bytes& a, LibmodbusSlave&) {
                          EXPECT_EQ(RegisterAt(a, 0), 0x1234);
                          EXPECT_EQ(RegisterAt(a, 1), 0xFFFF);
                          EXPECT_EQ(RegisterAt(a, 2), 7);
                      }},
        LibmodbusCase{"read input registers", ReadRequest(kInputRegisters, 1, 2, 1),
                      [](LibmodbusSlave& s) {
                          s.SetInputRegister(0, 42);
                          s.SetInputRegister(1, 0x8000);
                      },
                      [](const Bytes& a, LibmodbusSlave&) {
                          EXPECT_EQ(RegisterAt(a, 0), 42);
                          EXPECT_EQ(RegisterAt(a, 1), 0x8000);
                      }},
        LibmodbusCase{"read coils", ReadRequest(kCoils, 100, 10, 3),
                      [](LibmodbusSlave& s) {
                          s.SetCoil(99, true);
                          s.SetCoil(101, true);
                          s.SetCoil(108, true);
                      },
                      [](const Bytes& a, LibmodbusSlave&) {
                          // Ten coils take two bytes, the first coil in the lowest bit. Entries 99
                          // and 101 are coils 0 and 2 of the answer, 1 + 4 = 0x05; entry 108 is
                          // coil 9, bit 1 of the second byte, 0x02.
                          EXPECT_EQ(a[2], 2);
                          EXPECT_EQ(a[3], 0x05);
                          EXPECT_EQ(a[4], 0x02);
                      }},
        LibmodbusCase{"read discrete inputs", ReadRequest(kDiscreteInputs, 1, 3, 3),
                      [](LibmodbusSlave& s) { s.SetDiscreteInput(2, true); },
                      [](const Bytes& a, LibmodbusSlave&) { EXPECT_EQ(a[3], 0x04); }},
        LibmodbusCase{
            "write holding register", WriteRequest(kHoldingRegisters, 5, 0xBEEF, 9),
            [](LibmodbusSlave&) {},
            [](const Bytes&, LibmodbusSlave& s) { EXPECT_EQ(s.HoldingRegister(4), 0xBEEF); }},
        LibmodbusCase{"write coil", WriteRequest(kCoils, 8, 1, 9), [](LibmodbusSlave&) {},
                      [](const Bytes&, LibmodbusSlave& s) { EXPECT_TRUE(s.Coil(7)); }}),
    test::CaseName());

// Each register holds its own value, 1000 to 1049, so an answer that is one exchange behind shows
// up as a wrong value although its length and CRC are right.
TEST(AgainstTheLibmodbusSlave, ManyTransactionsInARowStayInStep) {
    ServerLine line;
    LibmodbusSlave slave(line.pty.masterFd(), 1);
    for (int i = 0; i < 50; ++i) {
        slave.SetHoldingRegister(i, static_cast<uint16_t>(1000 + i));
    }
    for (int i = 0; i < 50; ++i) {
        const Bytes answer = line.Exchange(ReadRequest(kHoldingRegisters, i + 1, 1, 1));
        ASSERT_EQ(answer.size(), 7u) << i;
        EXPECT_TRUE(IsSoundAnswer(answer.data(), answer.size())) << i;
        EXPECT_EQ(RegisterAt(answer, 0), 1000 + i);
    }
    // The slave counts an answer when its write has returned, which may be after the master
    // has read it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The deadline turns a missing answer into a failed count instead of an endless loop.
    while (slave.Answered() < 50 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(slave.Answered(), 50);
}

// --- our slave simulator -----------------------------------------------------------------------

struct FaultCase {
    const char* what;
    sim::Fault fault;
    std::size_t extra;  // bytes beyond the expected length
    bool sound;         // the expected length passes the CRC check
    uint8_t address;
};

sim::Fault Split(int pieces, std::chrono::milliseconds pause) {
    sim::Fault f;
    f.pieces = pieces;
    f.pause = pause;
    return f;
}

class AgainstTheSimulator : public testing::TestWithParam<FaultCase> {};

TEST_P(AgainstTheSimulator, DeliversTheAnswerAsTheFaultShapesIt) {
    const FaultCase& c = GetParam();
    ServerLine line;
    sim::SlaveSimulator slave(line.pty.masterFd(), {.addresses = {1}});
    slave.Set(1, kHoldingRegisters, 0, 0xCAFE);
    slave.Plan(c.fault);
    const PollRequest request = ReadRequest(kHoldingRegisters, 1, 4, 1);
    // The answer to a read of 4 registers has 3 + 8 + 2 = 13 bytes. Soundness is judged on these
    // alone, so 3 extra bytes behind them leave the CRC valid although 16 bytes arrive.
    const std::size_t length = 13;
    const Bytes answer = line.Exchange(request, length + c.extra);
    ASSERT_EQ(answer.size(), length + c.extra);
    EXPECT_EQ(IsSoundAnswer(answer.data(), length), c.sound);
    EXPECT_EQ(answer[0], c.address);
    EXPECT_EQ(RegisterAt(answer, 0), 0xCAFE);
    // Nothing follows the answer.
    line.recorder->Listen(50ms);
    EXPECT_EQ(line.recorder->Received().size(), length + c.extra);
}

// The answer from slave 7 has a valid CRC and still counts as sound: IsSoundAnswer looks at the
// bytes and not at who was asked, which is what AnswerFitsRequest is for.
INSTANTIATE_TEST_SUITE_P(Faults, AgainstTheSimulator,
                         testing::Values(FaultCase{"none", {}, 0, true, 1},
                                         FaultCase{"wrong CRC", {.wrongCrc = true}, 0, false, 1},
                                         FaultCase{"from slave 7", {.fromAddress = 7}, 0, true, 7},
                                         FaultCase{"extra bytes", {.extraBytes = 3}, 3, true, 1},
                                         FaultCase{"split in four", Split(4, 20ms), 0, true, 1},
                                         FaultCase{"late", {.delay = 100ms}, 0, true, 1}),
                         test::CaseName());

TEST(AgainstTheSimulator, SplitAnswerArrivesInSeveralNotifications) {
    ServerLine line;
    sim::SlaveSimulator slave(line.pty.masterFd(), {});
    slave.Plan(Split(3, 50ms));
    const Bytes answer = line.Exchange(ReadRequest(kHoldingRegisters, 1, 10, 1));
    ASSERT_EQ(answer.size(), 25u);
    EXPECT_TRUE(IsSoundAnswer(answer.data(), answer.size()));
    // Two and not three, because pieces may be read together when the waiting thread runs late.
    EXPECT_GE(line.recorder->RxEvents(), 2);
}

TEST(AgainstTheSimulator, ExceptionAnswerIsFiveBytes) {
    ServerLine line;
    sim::SlaveSimulator slave(line.pty.masterFd(), {});
    slave.Plan({.exception = sim::kIllegalDataAddress});
    const Bytes answer = line.Exchange(ReadRequest(kHoldingRegisters, 1, 10, 1), 5);
    ASSERT_EQ(answer.size(), 5u);
    EXPECT_TRUE(IsExceptionAnswer(answer.data(), answer.size()));
    EXPECT_EQ(answer[1], 0x83);
    EXPECT_EQ(answer[2], sim::kIllegalDataAddress);
}

TEST(AgainstTheSimulator, SilentSlaveSendsNothingAndTheNextRequestIsAnswered) {
    ServerLine line;
    sim::SlaveSimulator slave(line.pty.masterFd(), {});
    slave.Plan({.noAnswer = true});
    line.Send(ReadRequest(kHoldingRegisters, 1, 1, 1));
    // The silence is measured only once the simulator has the request; before that, an empty line
    // would prove nothing. The request goes out through Send because Exchange would wait for bytes
    // in vain.
    ASSERT_TRUE(slave.WaitForRequests(1, kPatience));
    line.recorder->Listen(100ms);
    EXPECT_TRUE(line.recorder->Received().empty());
    // The planned fault covers one request only, so this one is answered with 7 bytes.
    EXPECT_EQ(line.Exchange(ReadRequest(kHoldingRegisters, 1, 1, 1)).size(), 7u);
}

TEST(AgainstTheSimulator, SeveralSlavesShareOneLineAndAbsentOnesStaySilent) {
    ServerLine line;
    sim::SlaveSimulator slaves(line.pty.masterFd(), {.addresses = {1, 2, 5}});
    for (const uint8_t id : {1, 2, 5}) {
        // Entry 99 is register 100. The values 100, 200 and 500 show whose table an answer came
        // from.
        slaves.Set(id, kInputRegisters, 99, static_cast<uint16_t>(id * 100));
    }
    for (int round = 0; round < 3; ++round) {
        for (const uint8_t id : {1, 2, 5}) {
            const Bytes answer = line.Exchange(ReadRequest(kInputRegisters, 100, 1, id));
            ASSERT_EQ(answer.size(), 7u);
            EXPECT_EQ(answer[0], id);
            EXPECT_EQ(RegisterAt(answer, 0), id * 100);
        }
        line.Send(ReadRequest(kInputRegisters, 100, 1, 9));  // nobody is 9
    }
    // An answer to this last request means that the three requests to slave 9 before it have been
    // handled, so the count of ignored ones is final.
    const Bytes answer = line.Exchange(ReadRequest(kInputRegisters, 100, 1, 2));
    EXPECT_EQ(answer.size(), 7u);
    EXPECT_EQ(slaves.Stats().ignored, 3u);  // requests are taken in order
}

TEST(AgainstTheSimulator, PacedAnswerTakesAtLeastTheWireTime) {
    ServerLine line;
    // 8 request and 25 answer characters of 11 bits at 9600 baud: 37.8 ms.
    sim::SlaveSimulator slave(line.pty.masterFd(), {.pacing = {9600, 11}});
    const auto start = std::chrono::steady_clock::now();
    const Bytes answer = line.Exchange(ReadRequest(kHoldingRegisters, 1, 10, 1));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(answer.size(), 25u);
    // Only a lower bound, a little under 33 * 11 / 9600 s = 37.8 ms, since a busy machine can make
    // the exchange longer but not shorter.
    EXPECT_GE(took, 37ms);
}

TEST(AgainstTheSimulator, WritesReachTheSlavesTables) {
    ServerLine line;
    sim::SlaveSimulator slave(line.pty.masterFd(), {.addresses = {4}});
    const PollRequest write = WriteRequest(kHoldingRegisters, 300, 0x0BAD, 4);
    const Bytes answer = line.Exchange(write);
    ASSERT_EQ(answer.size(), 8u);
    const TxFrame frame = FrameOf(write);
    // A write is confirmed by repeating the whole request, CRC included. Register 300 is entry 299
    // in the table.
    EXPECT_THAT(answer, testing::ElementsAreArray(frame.bytes));
    EXPECT_EQ(slave.Get(4, kHoldingRegisters, 299), 0x0BAD);
}

}  // namespace
}  // namespace velkaro
