/*
 * Tests how a request becomes an RTU frame and how the bytes that come back are judged. The CRC is
 * checked on its own, against fixed values and two bitwise computations, because later tests
 * append the result of Crc16 to the bytes they expect or feed in. A PollRequest then goes through
 * TransactionFor to BuildTxFrame, whose bytes and expected answer length are compared, and a built
 * frame in turn serves as the measure for accepting or refusing answers.
 */
#include "engine/RtuFrame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/CaseName.h"
#include "tests/support/Requests.h"

#include <vector>

#include "engine/Crc16.h"

namespace velkaro {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::ElementsAreArray;

// The low byte stands first because that is the order in which the CRC goes on the wire: CRC
// 0x0A84 is given as 0x84, 0x0A.
struct CrcCase {
    Bytes body;
    uint8_t low, high;
};

class Crc16Of : public testing::TestWithParam<CrcCase> {};

TEST_P(Crc16Of, MatchesTheCheckValue) {
    const uint16_t crc = Crc16(GetParam().body.data(), GetParam().body.size());
    EXPECT_EQ(CrcLow(crc), GetParam().low);
    EXPECT_EQ(CrcHigh(crc), GetParam().high);
}

// The case without bytes shows the register's start value: nothing is shifted, so 0xFFFF comes out
// as 0xFF and 0xFF. Crc16 must accept a length of 0 there, when the vector's data pointer may be
// null.
INSTANTIATE_TEST_SUITE_P(CheckValues, Crc16Of,
                         testing::Values(CrcCase{{0x01, 0x03, 0x00, 0x00, 0x00, 0x01}, 0x84, 0x0A},
                                         CrcCase{{0x11, 0x01, 0x00, 0x13, 0x00, 0x25}, 0x0E, 0x84},
                                         CrcCase{{0x01, 0x05, 0x00, 0x00, 0xFF, 0x00}, 0x8C, 0x3A},
                                         CrcCase{{0x01, 0x06, 0x00, 0x01, 0x00, 0x03}, 0x98, 0x0B},
                                         CrcCase{{0x01, 0x81, 0x02}, 0xC1, 0x91},
                                         CrcCase{{}, 0xFF, 0xFF}),
                         test::CaseName());

// The CRC shifted bit by bit, as the protocol defines it: a register of 0xFFFF, each byte xored
// into its low end and shifted out through the reflected polynomial 0xA001.
uint16_t BitwiseCrc(const Bytes& bytes) {
    uint16_t crc = 0xFFFF;
    for (const uint8_t b : bytes) {
        // For a first byte 0x01 the register becomes 0xFFFE. Its low bit is 0, so one step gives
        // 0x7FFF; now the low bit is 1, and the next step gives 0x3FFF ^ 0xA001 = 0x9FFE.
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<uint16_t>(crc >> 1 ^ 0xA001) : crc >> 1;
        }
    }
    return crc;
}

TEST(Crc16, EqualsTheBitwiseCrcAtEveryLengthOfAFrame) {
    // Every length up to the longest answer and beyond, so that each way a frame splits into
    // whole steps and a rest is met.
    Bytes bytes;
    uint32_t state = 12345;
    for (std::size_t length = 0; length <= 300; ++length) {
        EXPECT_EQ(Crc16(bytes.data(), bytes.size()), BitwiseCrc(bytes)) << length << " bytes";
        // Unsigned arithmetic wraps modulo 2^32 by definition. The byte is taken from bits 16 to
        // 23 because the lowest bits of such a generator soon repeat.
        state = state * 1103515245u + 12345u;
        bytes.push_back(static_cast<uint8_t>(state >> 16));
    }
}

// The table-driven CRC equals the bitwise definition for every single byte and a long frame.
TEST(Crc16, EqualsTheBitwiseDefinition) {
    auto bitwise = [](const Bytes& bytes) {
        uint16_t crc = 0xFFFF;
        for (uint8_t b : bytes) {
            crc ^= b;
            for (int i = 0; i < 8; ++i) {
                crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
            }
        }
        return crc;
    };
    Bytes all;
    for (int i = 0; i < 256; ++i) {
        const Bytes one{static_cast<uint8_t>(i)};
        EXPECT_EQ(Crc16(one.data(), 1), bitwise(one)) << i;
        // As 7 is odd, i * 7 + 3 modulo 256 meets each byte value once, but out of order: 3, 10,
        // 17, up to 255, then 6.
        all.push_back(static_cast<uint8_t>(i * 7 + 3));
    }
    EXPECT_EQ(Crc16(all.data(), all.size()), bitwise(all));
}

struct FrameCase {
    const char* what;
    PollRequest request;
    Bytes frame;  // the 6 bytes before the CRC
    // Whole answer with its CRC: a read takes 5 bytes plus the data, a write is echoed in 8. So 9
    // coils need 5 + 2 = 7, and 120 registers need 5 + 240 = 245.
    int32_t expectedLength;
};

class TxFrameOf : public testing::TestWithParam<FrameCase> {};

TEST_P(TxFrameOf, CarriesAddressDataAndCrc) {
    const FrameCase& c = GetParam();
    const auto t = TransactionFor(c.request);
    ASSERT_TRUE(t.has_value()) << c.what;
    const TxFrame tx = BuildTxFrame(*t, c.request);
    Bytes expected = c.frame;
    const uint16_t crc = Crc16(expected.data(), 6);
    expected.push_back(CrcLow(crc));
    expected.push_back(CrcHigh(crc));
    EXPECT_THAT(tx.bytes, ElementsAreArray(expected)) << c.what;
    EXPECT_EQ(tx.ExpectedLength, c.expectedLength) << c.what;
}

// Requests count addresses from 1 and the frame from 0, and only the low 16 bits are sent: 256
// becomes 0x00FF, 0 becomes 0xFFFF and 65537 becomes 0. A coil write sends 0xFF00 for a value
// other than 0, whichever bits are set, while a register write sends the value itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, TxFrameOf,
    testing::Values(
        FrameCase{
            "holding register 1 of slave 1", test::ReadRequest(4, 1, 1), {1, 3, 0, 0, 0, 1}, 7},
        FrameCase{
            "input registers use function 04", test::ReadRequest(3, 1, 1), {1, 4, 0, 0, 0, 1}, 7},
        FrameCase{"address 256", test::ReadRequest(4, 256, 1), {1, 3, 0x00, 0xFF, 0, 1}, 7},
        FrameCase{"address 257", test::ReadRequest(4, 257, 1), {1, 3, 0x01, 0x00, 0, 1}, 7},
        FrameCase{"address 0 wraps", test::ReadRequest(4, 0, 1), {1, 3, 0xFF, 0xFF, 0, 1}, 7},
        FrameCase{"address 65537 is cut to 16 bits",
                  test::ReadRequest(4, 65537, 1),
                  {1, 3, 0, 0, 0, 1},
                  7},
        FrameCase{"slave address keeps its low 8 bits",
                  test::ReadRequest(4, 1, 1, 0x1C8),
                  {0xC8, 3, 0, 0, 0, 1},
                  7},
        FrameCase{"1 coil", test::ReadRequest(0, 1, 1), {1, 1, 0, 0, 0, 1}, 6},
        FrameCase{"8 coils", test::ReadRequest(0, 1, 8), {1, 1, 0, 0, 0, 8}, 6},
        FrameCase{"9 coils", test::ReadRequest(0, 1, 9), {1, 1, 0, 0, 0, 9}, 7},
        FrameCase{"16 inputs", test::ReadRequest(1, 1, 16), {1, 2, 0, 0, 0, 16}, 7},
        FrameCase{"17 inputs", test::ReadRequest(1, 1, 17), {1, 2, 0, 0, 0, 17}, 8},
        FrameCase{"1960 coils", test::ReadRequest(0, 20, 1960), {1, 1, 0, 19, 0x07, 0xA8}, 250},
        FrameCase{"120 registers", test::ReadRequest(4, 1, 120), {1, 3, 0, 0, 0, 120}, 245},
        FrameCase{"coil write of 1", test::WriteRequest(0, 1, 1), {1, 5, 0, 0, 0xFF, 0x00}, 8},
        FrameCase{
            "coil write of 0x00FF", test::WriteRequest(0, 1, 0x00FF), {1, 5, 0, 0, 0xFF, 0}, 8},
        FrameCase{
            "coil write of 0x8000", test::WriteRequest(0, 1, 0x8000), {1, 5, 0, 0, 0xFF, 0}, 8},
        FrameCase{"coil write of 0", test::WriteRequest(0, 1, 0), {1, 5, 0, 0, 0x00, 0x00}, 8},
        FrameCase{"register write of 0x1234",
                  test::WriteRequest(4, 2, 0x1234),
                  {1, 6, 0, 1, 0x12, 0x34},
                  8}),
    test::CaseName());

// Compares with literal bytes, so unlike the table above it does not lean on Crc16 for what it
// expects.
TEST(TxFrame, CheckValueFrameOfTheFirstRead) {
    const TxFrame tx = BuildTxFrame(Transaction::ReadHoldingRegisters, test::ReadRequest(4, 1, 1));
    EXPECT_THAT(tx.bytes,
                ElementsAreArray<uint8_t>({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
}

// Kinds 1 and 3 can only be read, and 2 gives nothing even for a read. The result is then empty,
// so a caller must check it before building a frame.
TEST(TransactionFor, ChoosesByKindAndDirection) {
    EXPECT_EQ(TransactionFor(test::ReadRequest(0, 1, 1)), Transaction::ReadCoils);
    EXPECT_EQ(TransactionFor(test::ReadRequest(1, 1, 1)), Transaction::ReadDiscreteInputs);
    EXPECT_EQ(TransactionFor(test::ReadRequest(3, 1, 1)), Transaction::ReadInputRegisters);
    EXPECT_EQ(TransactionFor(test::ReadRequest(4, 1, 1)), Transaction::ReadHoldingRegisters);
    EXPECT_EQ(TransactionFor(test::WriteRequest(0, 1, 0)), Transaction::WriteSingleCoil);
    EXPECT_EQ(TransactionFor(test::WriteRequest(4, 1, 0)), Transaction::WriteSingleRegister);
    EXPECT_EQ(TransactionFor(test::ReadRequest(2, 1, 1)), std::nullopt);
    EXPECT_EQ(TransactionFor(test::WriteRequest(1, 1, 0)), std::nullopt);
    EXPECT_EQ(TransactionFor(test::WriteRequest(3, 1, 0)), std::nullopt);
}

// The counts run up to the longest blocks in the frame table, where 1960 coils give 250 bytes and
// 120 registers give 245.
TEST(ExpectedAnswerLength, StaysBelowOneByteForEveryPlannedBlock) {
    for (int32_t count = 1; count <= 1960; ++count) {
        EXPECT_LT(ExpectedAnswerLength(Transaction::ReadCoils, count), 256);
    }
    for (int32_t count = 1; count <= 120; ++count) {
        EXPECT_LT(ExpectedAnswerLength(Transaction::ReadInputRegisters, count), 256);
    }
}

struct AnswerCase {
    const char* what;
    Bytes bytes;
    bool exception;
};

class ExceptionAnswer : public testing::TestWithParam<AnswerCase> {};

// The length can tell the two apart because the shortest regular answer, a read of up to 8 coils,
// has 6 bytes. The function code is checked by ExceptionFitsRequest instead.
TEST_P(ExceptionAnswer, IsRecognisedByLengthAndCrcAlone) {
    EXPECT_EQ(IsExceptionAnswer(GetParam().bytes.data(), GetParam().bytes.size()),
              GetParam().exception)
        << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExceptionAnswer,
    testing::Values(
        AnswerCase{"illegal data address", {0x01, 0x81, 0x02, 0xC1, 0x91}, true},
        AnswerCase{"wrong CRC", {0x01, 0x81, 0x02, 0xC1, 0x92}, false},
        AnswerCase{"swapped CRC bytes", {0x01, 0x81, 0x02, 0x91, 0xC1}, false},
        AnswerCase{"four bytes", {0x01, 0x81, 0x02, 0xC1}, false},
        AnswerCase{"six bytes", {0x01, 0x81, 0x02, 0xC1, 0x91, 0x00}, false},
        // Neither the function code nor the exception code is looked at.
        AnswerCase{"function code without the 0x80 bit", {0x01, 0x03, 0x02, 0xA1, 0x31}, true}),
    test::CaseName());

struct FitCase {
    const char* what;
    PollRequest request;
    Bytes answer;  // without its CRC
    bool fits;
};

class AnswerFit : public testing::TestWithParam<FitCase> {};

// A valid CRC is appended to each answer, so a refusal can only come from the content. Reads are
// matched on slave, function and byte count, whatever the data; a write answer must repeat the
// request.
TEST_P(AnswerFit, NeedsTheSlaveAndTheFunctionAndByteCountOrTheEcho) {
    const FitCase& c = GetParam();
    const TxFrame tx = BuildTxFrame(*TransactionFor(c.request), c.request);
    Bytes answer = c.answer;
    const uint16_t crc = Crc16(answer.data(), answer.size());
    answer.push_back(CrcLow(crc));
    answer.push_back(CrcHigh(crc));
    EXPECT_EQ(AnswerFitsRequest(answer.data(), answer.size(), tx.bytes), c.fits) << c.what;
}

// In the byte count case the answer claims 3 data bytes, though 9 coils take 2 and 2 follow. The
// coil echo shows two conversions at once: coil 5 goes out as 4, and the value 1 as 0xFF00.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerFit,
    testing::Values(
        FitCase{"read answer", test::ReadRequest(4, 1, 1), {1, 3, 2, 0, 7}, true},
        FitCase{
            "another slave of the same shape", test::ReadRequest(4, 1, 1), {9, 3, 2, 0, 7}, false},
        FitCase{"another slave's echo", test::WriteRequest(4, 2, 7), {9, 6, 0, 1, 0, 7}, false},
        FitCase{"another function", test::ReadRequest(4, 1, 1), {1, 4, 2, 0, 7}, false},
        FitCase{"a byte count that is not the data's",
                test::ReadRequest(0, 1, 9),
                {1, 1, 3, 0, 7},
                false},
        FitCase{"coil read", test::ReadRequest(0, 1, 9), {1, 1, 2, 0xFF, 0x01}, true},
        FitCase{"write echo", test::WriteRequest(4, 2, 0x1234), {1, 6, 0, 1, 0x12, 0x34}, true},
        FitCase{
            "echo of another value", test::WriteRequest(4, 2, 0x1234), {1, 6, 0, 1, 0, 7}, false},
        FitCase{"echo of another register", test::WriteRequest(4, 2, 7), {1, 6, 0, 2, 0, 7}, false},
        FitCase{"coil write echo", test::WriteRequest(0, 5, 1), {1, 5, 0, 4, 0xFF, 0}, true}),
    test::CaseName());

// An exception answer carries the request's function with 0x80 added, so 0x83 answers function 3
// and 0x84 answers function 4. No length is passed and three bytes without a CRC are enough, so
// length and CRC have to be checked beforehand.
TEST(ExceptionFit, ComesFromTheRequestsSlaveAndNamesItsFunction) {
    const TxFrame tx = BuildTxFrame(Transaction::ReadHoldingRegisters, test::ReadRequest(4, 1, 1));
    const Bytes ours{1, 0x83, 2}, other{1, 0x84, 2}, otherSlave{2, 0x83, 2};
    EXPECT_TRUE(ExceptionFitsRequest(ours.data(), tx.bytes));
    EXPECT_FALSE(ExceptionFitsRequest(other.data(), tx.bytes));
    EXPECT_FALSE(ExceptionFitsRequest(otherSlave.data(), tx.bytes));
}

TEST(SoundAnswer, TakesTheLastTwoBytesAsTheCrc) {
    Bytes answer{0x01, 0x03, 0x02, 0x12, 0x34};
    const uint16_t crc = Crc16(answer.data(), answer.size());
    answer.push_back(CrcLow(crc));
    answer.push_back(CrcHigh(crc));
    EXPECT_TRUE(IsSoundAnswer(answer.data(), answer.size()));
    // One flipped data bit, 0x12 to 0x13, must no longer match the CRC appended before.
    answer[3] ^= 0x01;
    EXPECT_FALSE(IsSoundAnswer(answer.data(), answer.size()));
    // One byte cannot hold a CRC, so the length has to be checked before the last two bytes are
    // looked at.
    EXPECT_FALSE(IsSoundAnswer(answer.data(), 1));
}

}  // namespace
}  // namespace velkaro
