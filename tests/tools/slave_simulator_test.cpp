// The slave simulator: its answers by function, its faults, and its framing as libmodbus (a
// master we did not write) sees it over a pseudo-terminal.
#include "tools/slavesim/SlaveSimulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <poll.h>
#include <unistd.h>

#include "core/PointRecord.h"
#include "engine/RtuFrame.h"
#include "tests/support/CaseName.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LibmodbusMaster.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Requests.h"

namespace velkaro::sim {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Builds an eight-byte request with address and value high byte first: Frame(1, 0x05, 3, 0xFF00)
// gives 1, 5, 0, 3, 0xFF, 0 and two zeros. For the read functions the value is the count of coils
// or registers.
Bytes Frame(uint8_t slave, uint8_t function, uint16_t address, uint16_t value) {
    return {slave,
            function,
            static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address),
            static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value),
            0,
            0};  // the CRC is not looked at here
}

// One request and the answer expected for it, without a CRC, as AnswerRequest returns only the
// body.
struct AnswerCase {
    const char* what;
    Bytes request;
    Bytes answer;
};

class AnswerOfTheModel : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerOfTheModel, FollowsTheProtocol) {
    const AnswerCase& c = GetParam();
    SlaveTables tables;
    // A read of 9 coils from 10 puts coil 10 in bit 0 and coil 12 in bit 2 of the first byte,
    // 0x05. Coil 18 is the ninth and opens a second byte, 0x01.
    tables.coils[10] = tables.coils[12] = tables.coils[18] = 1;
    tables.discreteInputs[0] = 1;
    // Register 6 stays 0, so a read of two registers from 5 ends in two zero bytes.
    tables.holdingRegisters[5] = 0x1234;
    tables.inputRegisters[0xFFFF] = 0xABCD;
    EXPECT_THAT(AnswerRequest(tables, c.request.data()), ElementsAreArray(c.answer));
}

// An exception answer is the slave, the function with its top bit set (0x03 becomes 0x83) and the
// code. The counts 126 and 2001 lie one above the protocol's limits of 125 registers and 2000
// coils. Two registers from 0xFFFF are a permitted count but would need address 0x10000, hence the
// address exception instead of the value one.
INSTANTIATE_TEST_SUITE_P(
    Requests, AnswerOfTheModel,
    testing::Values(
        AnswerCase{"coils packed low bit first", Frame(1, 0x01, 10, 9), {1, 0x01, 2, 0x05, 0x01}},
        AnswerCase{"discrete inputs", Frame(2, 0x02, 0, 1), {2, 0x02, 1, 0x01}},
        AnswerCase{"holding registers", Frame(1, 0x03, 5, 2), {1, 0x03, 4, 0x12, 0x34, 0, 0}},
        AnswerCase{"last input register", Frame(1, 0x04, 0xFFFF, 1), {1, 0x04, 2, 0xAB, 0xCD}},
        AnswerCase{"write coil echoes", Frame(1, 0x05, 3, 0xFF00), {1, 0x05, 0, 3, 0xFF, 0}},
        AnswerCase{"write register echoes", Frame(1, 0x06, 3, 7), {1, 0x06, 0, 3, 0, 7}},
        AnswerCase{"unknown function", Frame(1, 0x07, 0, 1), {1, 0x87, kIllegalFunction}},
        AnswerCase{"no registers", Frame(1, 0x03, 0, 0), {1, 0x83, kIllegalDataValue}},
        AnswerCase{"126 registers", Frame(1, 0x03, 0, 126), {1, 0x83, kIllegalDataValue}},
        AnswerCase{"2001 coils", Frame(1, 0x01, 0, 2001), {1, 0x81, kIllegalDataValue}},
        AnswerCase{
            "beyond the last address", Frame(1, 0x04, 0xFFFF, 2), {1, 0x84, kIllegalDataAddress}},
        AnswerCase{"coil value neither on nor off",
                   Frame(1, 0x05, 0, 0x1234),
                   {1, 0x85, kIllegalDataValue}}),
    test::CaseName());

TEST(AnswerOfTheModel, WritesChangeTheTables) {
    SlaveTables tables;
    // The temporary frame lives until the end of the statement, so the pointer from data() holds
    // for the call.
    AnswerRequest(tables, Frame(1, 0x05, 7, 0xFF00).data());
    AnswerRequest(tables, Frame(1, 0x06, 8, 0xBEEF).data());
    EXPECT_EQ(tables.coils[7], 1);
    EXPECT_EQ(tables.holdingRegisters[8], 0xBEEF);
    // The coil was switched on above, so reading 0 afterwards shows that the off value was really
    // stored.
    AnswerRequest(tables, Frame(1, 0x05, 7, 0x0000).data());
    EXPECT_EQ(tables.coils[7], 0);
}

// Puts the bytes of the pieces together in order and drops their waits, so that a test can look at
// the answer as the master receives it.
Bytes Joined(const std::vector<Piece>& pieces) {
    Bytes all;
    for (const Piece& p : pieces) {
        all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    }
    return all;
}

// A read answer from slave 1 with one register, 0x1234. Its 5 bytes become 7 with the CRC, the
// length that the tests below count on.
const Bytes kBody{1, 0x03, 2, 0x12, 0x34};

TEST(ShapingAnAnswer, AddsTheCrcAndWritesItAtOnceWithoutPacing) {
    const auto pieces = ShapeAnswer(kBody, {}, {});
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].wait, Micros{0});
    ASSERT_EQ(pieces[0].bytes.size(), 7u);
    EXPECT_TRUE(IsSoundAnswer(pieces[0].bytes.data(), 7));
}

TEST(ShapingAnAnswer, FaultsChangeWhatTheMasterGets) {
    // A silent slave gives no pieces at all, not one empty piece.
    EXPECT_TRUE(ShapeAnswer(kBody, {.noAnswer = true}, {}).empty());

    const Bytes damaged = Joined(ShapeAnswer(kBody, {.wrongCrc = true}, {}));
    EXPECT_FALSE(IsSoundAnswer(damaged.data(), damaged.size()));

    // The CRC is sound for the changed address too, so a master can tell this answer from its own
    // slave's only by the first byte.
    const Bytes other = Joined(ShapeAnswer(kBody, {.fromAddress = 9}, {}));
    EXPECT_EQ(other[0], 9);
    EXPECT_TRUE(IsSoundAnswer(other.data(), other.size()));

    // 5 body bytes, 2 of CRC and 3 extra make 10. The first 7 still form a sound answer, so the
    // extra bytes follow the CRC.
    const Bytes extra = Joined(ShapeAnswer(kBody, {.extraBytes = 3}, {}));
    ASSERT_EQ(extra.size(), 10u);
    EXPECT_TRUE(IsSoundAnswer(extra.data(), 7));
}

TEST(ShapingAnAnswer, PiecesJoinToTheWholeAnswerAndPauseBetween) {
    const auto whole = ShapeAnswer(kBody, {}, {});
    const auto pieces = ShapeAnswer(kBody, {.pieces = 3, .pause = Micros{2000}}, {});
    ASSERT_EQ(pieces.size(), 3u);
    // However the answer is cut, its bytes and their order stay those of the uncut one. The first
    // piece goes out without a wait; the pause comes before a later one.
    EXPECT_EQ(Joined(pieces), whole[0].bytes);
    EXPECT_EQ(pieces[0].wait, Micros{0});
    EXPECT_EQ(pieces[1].wait, Micros{2000});
    // More pieces than bytes: one byte each.
    EXPECT_EQ(ShapeAnswer(kBody, {.pieces = 50}, {}).size(), 7u);
}

TEST(ShapingAnAnswer, PacingWaitsForTheRequestAndEachPieceOnTheWire) {
    const LinePacing pacing{9600, 10};  // a character takes 1041 us
    const auto pieces = ShapeAnswer(kBody, {.pieces = 2, .delay = Micros{500}}, pacing);
    ASSERT_EQ(pieces.size(), 2u);
    // The 7 bytes split into 3 and 4. The first piece waits for the 8 request characters and its
    // own 3, together about 11.5 ms, plus the delay; the second only for its own 4.
    EXPECT_EQ(pieces[0].wait, WireTime(8 + 3, pacing) + Micros{500});
    EXPECT_EQ(pieces[1].wait, WireTime(4, pacing));
    // 960 bits at 9600 baud are exactly 100000 us. Adding up 96 characters of 1041 us would give
    // 99936, so the rounding must not happen per character.
    EXPECT_EQ(WireTime(96, pacing), Micros{100000});
}

// --- seen by libmodbus ------------------------------------------------------------------------

test::ModbusPtr Master(const std::string& path, int slave) {
    return test::OpenLibmodbusMaster(path, slave, 2000ms);
}

TEST(SimulatorSeenByLibmodbus, ServesReadsAndWritesOfSeveralSlaves) {
    // Declared before the simulator and the master, so it is destroyed after them and the
    // descriptor stays open while they use it.
    test::PtyPair pty;
    SlaveSimulator slaves(pty.masterFd(), {.addresses = {3, 4}});
    // The same register differs between the two slaves, so an answer from the wrong table would
    // show.
    slaves.Set(3, kHoldingRegisters, 20, 333);
    slaves.Set(4, kHoldingRegisters, 20, 444);
    slaves.Set(4, kCoils, 2, 1);
    test::ModbusPtr master = Master(pty.slavePath(), 3);

    uint16_t registers[2] = {};
    // libmodbus returns the number of registers read, or -1 with the reason in errno. Register 21
    // was never set and reads 0.
    ASSERT_EQ(modbus_read_registers(master.get(), 20, 2, registers), 2) << modbus_strerror(errno);
    EXPECT_THAT(registers, ElementsAre(333, 0));

    // Changes only the address in the requests that follow; the line stays open.
    modbus_set_slave(master.get(), 4);
    ASSERT_EQ(modbus_read_registers(master.get(), 20, 1, registers), 1) << modbus_strerror(errno);
    EXPECT_EQ(registers[0], 444);
    uint8_t bits[8] = {};
    ASSERT_EQ(modbus_read_bits(master.get(), 0, 8, bits), 8) << modbus_strerror(errno);
    EXPECT_THAT(bits, ElementsAre(0, 0, 1, 0, 0, 0, 0, 0));

    ASSERT_EQ(modbus_write_register(master.get(), 21, 0x4321), 1) << modbus_strerror(errno);
    // The write call returns once the slave has answered, so the table must hold the new value by
    // then.
    EXPECT_EQ(slaves.Get(4, kHoldingRegisters, 21), 0x4321);
    ASSERT_EQ(modbus_write_bit(master.get(), 5, 1), 1) << modbus_strerror(errno);
    EXPECT_EQ(slaves.Get(4, kCoils, 5), 1);
    EXPECT_EQ(slaves.Get(3, kCoils, 5), 0);
}

TEST(SimulatorSeenByLibmodbus, PlannedExceptionReachesTheMaster) {
    test::PtyPair pty;
    SlaveSimulator slave(pty.masterFd(), {});
    // A plan serves one request: the first read below fails with it, and the second gets its
    // register.
    slave.Plan({.exception = kSlaveDeviceFailure});
    test::ModbusPtr master = Master(pty.slavePath(), 1);
    uint16_t value = 0;
    EXPECT_EQ(modbus_read_registers(master.get(), 0, 1, &value), -1);
    // libmodbus turns a Modbus exception into an errno value of its own; this one stands for a
    // failure of the slave device.
    EXPECT_EQ(errno, EMBXSFAIL);
    EXPECT_EQ(modbus_read_registers(master.get(), 0, 1, &value), 1);
}

TEST(SimulatorSeenByLibmodbus, FaultRatesAreDrawnAndCounted) {
    test::PtyPair pty;
    // A rate of 1.0 makes the draw certain, so the counts below can be exact.
    SlaveSimulator slave(pty.masterFd(), {.rates = {.exception = 1.0}});
    test::ModbusPtr master = Master(pty.slavePath(), 1);
    uint16_t value = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(modbus_read_registers(master.get(), 0, 1, &value), -1);
    }
    EXPECT_EQ(slave.Stats().faults, 3u);
    EXPECT_EQ(slave.Stats().requests, 3u);
}

TEST(SimulatorFraming, SkipsGarbageBeforeARequest) {
    test::PtyPair pty;
    SlaveSimulator slave(pty.masterFd(), {});
    const TxFrame frame = test::FrameOf(test::ReadRequest(kHoldingRegisters, 1, 1));
    // Three stray bytes go out in one write with the 8-byte request, so no pause marks where it
    // starts and the simulator has to find it in the bytes. Writing to the slave end directly
    // allows this, as libmodbus sends only whole requests.
    Bytes bytes{0x00, 0x13, 0x37};
    bytes.insert(bytes.end(), frame.bytes.begin(), frame.bytes.end());
    ASSERT_EQ(write(pty.slaveFd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The request has to be taken in before the counters and Requests() are looked at; front()
    // would fail on an empty list.
    ASSERT_TRUE(slave.WaitForRequests(1, 5000ms));
    EXPECT_THAT(slave.Requests().front(), ElementsAreArray(frame.bytes));
    EXPECT_EQ(slave.Stats().garbage, 3u);
}

// The answer's last byte comes no earlier than the line would bring it, counted from the
// request's arrival: 8 request and 7 answer characters of 10 bits (8N1) at 9600 baud, and the
// pauses between the pieces. How late it may come is the machine's, and not tested here.
TEST(SimulatorPacing, AnswerTakesTheLineTimeOfItsCharactersFromTheRequest) {
    const LinePacing line = PacingOfLine(9600, 8, 'N', 1);
    // One start bit, 8 data bits, no parity and one stop bit.
    ASSERT_EQ(line.bitsPerChar, 10);
    test::PtyPair pty;
    SlaveSimulator slave(pty.masterFd(), {.pacing = line});
    slave.Plan({.pieces = 3, .pause = Micros{2000}});
    const TxFrame frame = test::FrameOf(test::ReadRequest(kHoldingRegisters, 1, 1));

    // Taken before the write, so a delay in the test can only lengthen the measured time and never
    // break the lower bound.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(write(pty.slaveFd(), frame.bytes.data(), frame.bytes.size()),
              static_cast<ssize_t>(frame.bytes.size()));
    Bytes answer(7);
    std::size_t got = 0;
    // The answer comes in pieces, so one read may bring fewer than 7 bytes. Each wait is limited
    // to 5 s, so a missing piece fails the test instead of hanging it.
    while (got < answer.size()) {
        pollfd in{pty.slaveFd(), POLLIN, 0};
        ASSERT_EQ(poll(&in, 1, 5000), 1);
        const ssize_t n = read(pty.slaveFd(), answer.data() + got, answer.size() - got);
        ASSERT_GT(n, 0);
        got += static_cast<std::size_t>(n);
    }
    const auto took = std::chrono::steady_clock::now() - sent;
    // 15 characters of 10 bits at 9600 baud take 15625 us, and three pieces have two pauses of
    // 2000 us between them: 19625 us in all.
    EXPECT_GE(took, Micros{15 * 10 * 1'000'000 / 9600 + 2 * 2000});
    // The simulator counts an answer once its last byte is written, which is after the test
    // may have read it.
    EXPECT_TRUE(test::PollUntil([&] { return slave.Stats().pacedAnswers == 1u; }));
}

}  // namespace
}  // namespace velkaro::sim
