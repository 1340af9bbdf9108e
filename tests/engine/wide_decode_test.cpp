// Values of several registers and bit fields: their decoding out of one answer, both ways of
// the decoder, the plan that keeps them whole, and the function 16 write that sends them.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "core/LineSettings.h"
#include "core/PointDatabase.h"
#include "core/TimeEstimate.h"
#include "engine/Decode.h"
#include "engine/FieldWrite.h"
#include "engine/RtuFrame.h"
#include "tests/support/Requests.h"

namespace velkaro {
namespace {

// Tests add points to an in-memory database, call db.BuildTopology() and then either decode a
// hand-made answer or build the poll plan and look at its blocks. The database and the lock live
// in the fixture, so points keep their values between two answers of one test. The points differ
// in address, layout, multiplier and accuracy and share one line, COM1 at 9600 baud, so they can
// end up in the same block.
class WideFixture : public testing::Test {
  protected:
    uint16_t Add(int32_t address, ValueLayout layout, double mult = 1.0, int32_t accuracy = 0) {
        auto p = std::make_unique<PointRecord>();
        p->RegisterKind = kHoldingRegisters;
        p->RegisterType = "4";
        p->RequestToRead = "R";
        p->Address = address;
        p->Layout = layout;
        p->Mult = mult;
        p->Accuracy = accuracy;
        p->COMPort = 1;
        p->BaudRate = 9600;
        p->DataBits = 8;
        p->StopBits = 1;
        p->LineSettings = EncodeLineSettings(9600, 1, 8, 0, 0, 0);
        // The size is taken before the push, so IDs count from 1 and match the count returned
        // below as the point's ID.
        p->ID = static_cast<uint32_t>(db.PointList.size() + 1);
        db.PointList.push_back(std::move(p));
        db.PointCount = static_cast<int32_t>(db.PointList.size());
        return static_cast<uint16_t>(db.PointCount);
    }
    // Dereferences the lookup without a check, so pass an ID that Add returned.
    PointRecord& Point(uint16_t id) { return *db.FindPointByID(id); }

    // An answer of function 03 holding the registers' bytes.
    static std::vector<uint8_t> Answer(const std::vector<uint8_t>& data) {
        // The byte count is a single byte, so the data must stay within 255 bytes.
        std::vector<uint8_t> body{1, 0x03, static_cast<uint8_t>(data.size())};
        body.insert(body.end(), data.begin(), data.end());
        return test::WithCrc(body);
    }
    // Puts all points added so far into the request, whatever their address; start and count have
    // to be chosen to cover them.
    PollRequest Block(int32_t start, int32_t count) {
        PollRequest r = test::ReadRequest(kHoldingRegisters, start, count);
        for (const auto& p : db.PointList) {
            r.PointIDs.push_back(static_cast<uint16_t>(p->ID));
        }
        return r;
    }
    // Decoded by DecodeResponse or by a BlockDecoder, which must agree.
    void Decode(const std::vector<uint8_t>& answer, const PollRequest& r, bool prepared) {
        const PointUpdate update{db, lock, 46000.5};
        if (prepared) {
            // Built anew for each answer, so what outlasts an answer is in the point records, not
            // in the decoder.
            BlockDecoder decoder(r, db);
            decoder.Decode(answer.data(), answer.size(), r, update);
        } else {
            DecodeResponse(answer.data(), answer.size(), r, update);
        }
    }

    PointDatabase db;
    std::mutex lock;
};

class WideDecoding : public WideFixture, public testing::WithParamInterface<bool> {};

TEST_P(WideDecoding, TakesEveryValueOfOneAnswer) {
    // float32 CDAB -1234.5, int32 ABCD -123456789, two fields of one register, bcd16 1234.
    const uint16_t f = Add(1, {PointFormat::Float32, true, false}, 1, 1);
    const uint16_t i = Add(3, {PointFormat::Int32});
    // Register 5 holds 0xB007. Four bits from bit 0 give 7, times 0.5 is 3.5, while the raw value
    // stays 7; four bits from bit 12 give 0xB, which is 11.
    const uint16_t low = Add(5, {PointFormat::Uint16, false, false, 0, 4}, 0.5, 1);
    const uint16_t high = Add(5, {PointFormat::Uint16, false, false, 12, 4});
    const uint16_t bcd = Add(6, {PointFormat::Bcd16});
    db.BuildTopology();
    // Registers 1 and 2 arrive as 5000 C49A, low word first. The raw value is expected with the
    // words put back in order, 0xC49A5000.
    Decode(Answer({0x50, 0x00, 0xC4, 0x9A, 0xF8, 0xA4, 0x32, 0xEB, 0xB0, 0x07, 0x12, 0x34}),
           Block(1, 6), GetParam());
    EXPECT_EQ(Point(f).Value, -1234.5);
    EXPECT_EQ(Point(f).RealValue, 0xC49A5000u);
    EXPECT_EQ(Point(i).Value, -123456789);
    EXPECT_EQ(Point(i).RealValue, 0xF8A432EBu);
    EXPECT_EQ(Point(low).Value, 3.5);
    EXPECT_EQ(Point(low).RealValue, 7u);
    EXPECT_EQ(Point(high).Value, 11);
    EXPECT_EQ(Point(bcd).Value, 1234);
    for (const uint16_t id : {f, i, low, high, bcd}) {
        EXPECT_EQ(Point(id).Quality, kQualityGood) << id;
    }
}

// -1234.5 is exact in a float32 and lies midway between two integers. With accuracy 0 it goes to
// the even -1234, where rounding half away from zero would give -1235.
TEST_P(WideDecoding, AFloatKeepsAccuracyDecimalsTiesToEven) {
    const uint16_t none = Add(1, {PointFormat::Float32});
    const uint16_t two = Add(1, {PointFormat::Float32}, 1, 2);
    db.BuildTopology();
    Decode(Answer({0xC4, 0x9A, 0x50, 0x00}), Block(1, 2), GetParam());  // -1234.5
    EXPECT_EQ(Point(none).Value, -1234);
    EXPECT_EQ(Point(two).Value, -1234.5);
}

// The raw value still follows the wire when the float is NaN; only the scaled value stays at 21.5.
// The third answer repeats 21.5, so a good read must restore the quality even if the value has not
// changed.
TEST_P(WideDecoding, NoValueKeepsTheLastValueWithAQualityOfItsOwn) {
    const uint16_t f = Add(1, {PointFormat::Float32}, 1, 1);
    const uint16_t bcd = Add(3, {PointFormat::Bcd16});
    db.BuildTopology();
    const PollRequest r = Block(1, 3);
    Decode(Answer({0x41, 0xAC, 0x00, 0x00, 0x00, 0x42}), r, GetParam());
    ASSERT_EQ(Point(f).Value, 21.5);
    ASSERT_EQ(Point(bcd).Value, 42);
    Decode(Answer({0x7F, 0xC0, 0x00, 0x00, 0x00, 0x4A}), r, GetParam());  // NaN, digit A
    EXPECT_EQ(Point(f).Value, 21.5);
    EXPECT_EQ(Point(f).Quality, kQualityNoValue);
    EXPECT_EQ(Point(f).RealValue, 0x7FC00000u);
    EXPECT_EQ(Point(bcd).Value, 42);
    EXPECT_EQ(Point(bcd).Quality, kQualityNoValue);
    Decode(Answer({0x41, 0xAC, 0x00, 0x00, 0x00, 0x43}), r, GetParam());
    EXPECT_EQ(Point(f).Quality, kQualityGood);
    EXPECT_EQ(Point(bcd).Value, 43);
}

// The byte count promises 8 but the buffer ends after 6 data bytes. The decoder has to go by the
// length it is given, or it would read past the vector.
TEST_P(WideDecoding, AnAnswerThatEndsInsideAValueLeavesIt) {
    const uint16_t f = Add(1, {PointFormat::Float64});
    db.BuildTopology();
    // Six of its eight bytes, as far as the given length goes.
    Decode({1, 0x03, 8, 0x40, 0x09, 0x21, 0xFB, 0x54, 0x44}, Block(1, 4), GetParam());
    EXPECT_EQ(Point(f).Quality, kQualityNotReadYet);
}

INSTANTIATE_TEST_SUITE_P(BothWays, WideDecoding, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Prepared" : "PointByPoint"; });

// Flattens the plans of all ports into (start, count) pairs, in plan order.
std::vector<std::pair<int32_t, int32_t>> Blocks(const PointDatabase& db) {
    std::vector<std::pair<int32_t, int32_t>> blocks;
    for (const auto& port : db.PortList) {
        for (const PollRequest& r : port->PollPlan) {
            blocks.emplace_back(r.StartAddress, r.Count);
        }
    }
    return blocks;
}

// The last value starts at 3 and fills registers 3 to 6, so the block counts 6. Counting up to the
// last start address would give 3 and cut the float64.
TEST_F(WideFixture, PlanReadsEveryValueWholeInOneBlock) {
    Add(1, {PointFormat::Float32});
    Add(2, {});  // inside the float: read with it
    Add(3, {PointFormat::Float64});
    db.BuildTopology();
    db.BuildPollPlan();
    EXPECT_EQ(Blocks(db), (std::vector<std::pair<int32_t, int32_t>>{{1, 6}}));
}

TEST_F(WideFixture, AValuePastTheBlockLimitStartsTheNextBlock) {
    Add(1, {});
    Add(118, {PointFormat::Float64});  // would end at 121: one register beyond 120
    db.BuildTopology();
    db.BuildPollPlan();
    EXPECT_EQ(Blocks(db), (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {118, 4}}));
}

// The estimate takes a first and a last point. A copy moved to address 4 stands for the last
// register of the float64 at 1 to 4, leaving the stored point as it is.
TEST_F(WideFixture, TheEstimatePricesTheRegistersOfTheValue) {
    Add(1, {PointFormat::Float64});
    db.BuildTopology();
    db.BuildPollPlan();
    PointRecord last = Point(1);
    last.Address = 4;
    EXPECT_EQ(db.PortList[0]->PollPlan[0].TimeEstimate,
              EstimateTime(kHoldingRegisters, Point(1), last));
}

// WriteValue holds the bits in plain order and the layout swaps the words on the way out. Address
// 10 goes out as 9, followed by 2 registers and 4 bytes.
TEST(WideWrite, IsOneFunction16RequestInTheConfiguredOrder) {
    PollRequest w = test::WriteRequest(kHoldingRegisters, 10, 0);
    w.Count = 2;
    w.WriteValue = 0xC49A5000;  // -1234.5
    w.Layout = {PointFormat::Float32, true, false};
    ASSERT_EQ(TransactionFor(w), Transaction::WriteMultipleRegisters);
    const TxFrame frame = test::FrameOf(w);
    // The wire buffer is compared up to the frame's length only.
    const std::vector<uint8_t> sent(frame.wire.begin(), frame.wire.begin() + frame.length);
    EXPECT_EQ(sent, test::WithCrc({1, 0x10, 0, 9, 0, 2, 4, 0x50, 0x00, 0xC4, 0x9A}));
    // Unit, function, start (2), quantity (2) and CRC (2) make 8 bytes, however many registers are
    // written.
    EXPECT_EQ(frame.ExpectedLength, 8);
    // The echo names start and quantity.
    const auto echo = test::WithCrc({1, 0x10, 0, 9, 0, 2});
    EXPECT_TRUE(AnswerFitsRequest(echo.data(), echo.size(), frame.bytes));
    const auto otherStart = test::WithCrc({1, 0x10, 0, 8, 0, 2});
    EXPECT_FALSE(AnswerFitsRequest(otherStart.data(), otherStart.size(), frame.bytes));
}

TEST(WideWrite, MultipleWritesOneRegisterBy16AndACoilBy15) {
    PollRequest r = test::WriteRequest(kHoldingRegisters, 1, 0x1234);
    r.WriteMultiple = 1;
    TxFrame frame = test::FrameOf(r);
    EXPECT_EQ(std::vector<uint8_t>(frame.wire.begin(), frame.wire.begin() + frame.length),
              test::WithCrc({1, 0x10, 0, 0, 0, 1, 2, 0x12, 0x34}));
    PollRequest c = test::WriteRequest(kCoils, 20, 1);
    c.WriteMultiple = 1;
    frame = test::FrameOf(c);
    EXPECT_EQ(std::vector<uint8_t>(frame.wire.begin(), frame.wire.begin() + frame.length),
              test::WithCrc({1, 0x0F, 0, 19, 0, 1, 1, 1}));
    // The same one-register request falls back to the single write once the flag is cleared.
    r.WriteMultiple = 0;
    EXPECT_EQ(TransactionFor(r), Transaction::WriteSingleRegister);  // auto
}

TEST(FieldWrite, ChangesTheFieldAndKeepsTheOtherBitsAsRead) {
    PollRequest w = test::WriteRequest(kHoldingRegisters, 5, 0x5);
    w.Layout = {PointFormat::Uint16, false, false, 4, 3};
    const uint8_t asRead[] = {0xFF, 0x0F};
    EXPECT_EQ(WithField(asRead, w), 0xFF5F);  // bits 4-6 := 101
    w.Layout.ByteLittle = true;               // the field lies in the register after its byte swap
    // Swapped, the register reads 0x0FFF, with bits 4-6 already set. They must be cleared before
    // 101 goes in: 0x0F8F, then 0x0FDF. Merging by OR alone would leave 0x0FFF.
    EXPECT_EQ(WithField(asRead, w), 0x0FDF);
    // The frame carries this merged register, not the field's bare value 5.
    w.FieldRegister = 0x0FDF;
    const TxFrame frame = test::FrameOf(w);
    EXPECT_EQ(frame.wire[4], 0xDF);  // swapped back for the wire
    EXPECT_EQ(frame.wire[5], 0x0F);
}

}  // namespace
}  // namespace velkaro
