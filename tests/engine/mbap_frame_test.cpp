// Modbus TCP's framing: requests as MBAP frames, the checks of an answer's header, and the
// answer stream of a connection, as pure functions over bytes.
#include "engine/MbapFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/Crc16.h"
#include "engine/MbapStream.h"

namespace velkaro {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds an eight-byte RTU frame: slave, function, two 16-bit fields with the high byte first,
// then the CRC. What data means depends on the function: a quantity for reads, the value itself
// for 0x06. For 0x0F and 0x10 it gives just the head of the request, without byte count or
// payload, which is enough for asking the answer's length.
std::array<uint8_t, kTxFrameLength> Rtu(uint8_t slave, uint8_t function, uint16_t address,
                                        uint16_t data) {
    std::array<uint8_t, kTxFrameLength> b{slave,
                                          function,
                                          static_cast<uint8_t>(address >> 8),
                                          static_cast<uint8_t>(address),
                                          static_cast<uint8_t>(data >> 8),
                                          static_cast<uint8_t>(data)};
    // The CRC covers the six bytes before it and goes out low byte first, unlike the address and
    // data fields.
    const uint16_t crc = Crc16(b.data(), 6);
    b[6] = CrcLow(crc);
    b[7] = CrcHigh(crc);
    return b;
}

// Turns unit and PDU into the RTU frame a stream is expected to deliver. The CRC is computed
// before either of its bytes is appended, so it covers the payload alone.
Bytes WithCrc(Bytes b) {
    const uint16_t crc = Crc16(b.data(), b.size());
    b.push_back(CrcLow(crc));
    b.push_back(CrcHigh(crc));
    return b;
}

// An answer: header with the ID, the length of unit and PDU, the unit, the PDU.
Bytes Answer(uint16_t id, uint8_t unit, const Bytes& pdu, uint16_t protocol = 0) {
    // The length field counts the unit byte as well as the PDU: a PDU of 4 bytes gives 5. A
    // protocol other than 0 makes a header that is not Modbus.
    Bytes b{static_cast<uint8_t>(id >> 8),
            static_cast<uint8_t>(id),
            static_cast<uint8_t>(protocol >> 8),
            static_cast<uint8_t>(protocol),
            static_cast<uint8_t>((pdu.size() + 1) >> 8),
            static_cast<uint8_t>(pdu.size() + 1),
            unit};
    b.insert(b.end(), pdu.begin(), pdu.end());
    return b;
}

TEST(MbapFrames, CarryTheRtuRequestWithoutItsCrcUnderTheTransactionId) {
    // The 8 RTU bytes lose their 2 CRC bytes and gain 6 of header, giving 12. The length field
    // says 6: the unit and 5 PDU bytes.
    const MbapRequest frame = MbapFromRtu(Rtu(17, 0x03, 0x006B, 3), 0x1234);
    EXPECT_EQ(Bytes(frame.begin(), frame.end()),
              (Bytes{0x12, 0x34, 0, 0, 0, 6, 17, 0x03, 0x00, 0x6B, 0x00, 0x03}));
}

TEST(MbapFrames, KnowTheAnswerLengthOfEachRequest) {
    // Function, byte count and two bytes for each register: 2 + 125 * 2 = 252.
    EXPECT_EQ(AnswerPduLength(Rtu(1, 0x03, 0, 125)), 252u);
    EXPECT_EQ(AnswerPduLength(Rtu(1, 0x04, 0, 1)), 4u);
    // Coils are packed eight to a byte, so 9 of them take 2 data bytes: 2 + 2 = 4.
    EXPECT_EQ(AnswerPduLength(Rtu(1, 0x01, 0, 9)), 4u);
    EXPECT_EQ(AnswerPduLength(Rtu(1, 0x02, 0, 0)), 2u);  // never below an exception answer
    EXPECT_EQ(AnswerPduLength(Rtu(1, 0x06, 0, 7)), 5u);
    // A write of several coils or registers is answered by its address and quantity.
    EXPECT_EQ(AnswerPduLength(Rtu(1, 0x0F, 0, 9)), 5u);
    EXPECT_EQ(AnswerPduLength(Rtu(1, 0x10, 0, 7)), 5u);
    // 0 marks a function whose answer length is not known from the request; no real answer is that
    // short.
    EXPECT_EQ(AnswerPduLength(Rtu(1, 0x2B, 0, 7)), 0u);
}

TEST(MbapFrames, CarryAWriteOfSeveralRegistersWholeWithItsLength) {
    // Two registers make 4 data bytes, announced by the 0x04 before them. The PDU is thus 10
    // bytes, and the length field expected below is 11 with the unit.
    Bytes rtu{17, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0xAA, 0xBB, 0xCC, 0xDD};
    const uint16_t crc = Crc16(rtu.data(), rtu.size());
    rtu.push_back(static_cast<uint8_t>(crc));
    rtu.push_back(static_cast<uint8_t>(crc >> 8));
    const MbapRequest frame = MbapFromRtu(rtu, 7);
    EXPECT_EQ(Bytes(frame.begin(), frame.end()), (Bytes{0, 7, 0, 0, 0, 11, 17, 0x10, 0x00, 0x01,
                                                        0x00, 0x02, 0x04, 0xAA, 0xBB, 0xCC, 0xDD}));
}

// length is the header's field and includes the unit, while largestPdu does not: a header fits
// when length - 1 is at most largestPdu.
struct HeaderCase {
    const char* name;
    uint16_t protocol;
    uint16_t length;
    std::size_t largestPdu;
    MbapCheck check;
};

class MbapHeaders : public testing::TestWithParam<HeaderCase> {};

TEST_P(MbapHeaders, AreTrustedOnlyWithinWhatTheRequestsCanGet) {
    const HeaderCase& c = GetParam();
    const MbapHeader header{7, c.protocol, c.length, 1};
    EXPECT_EQ(CheckMbapHeader(header, c.largestPdu), c.check);
}

// With a largest PDU of 4, length 5 passes and 6 is one too many. A caller's limit of 300 does not
// lift the protocol's own limit of 253 PDU bytes: length 254 passes and 255 fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, MbapHeaders,
    testing::Values(HeaderCase{"exception", 0, 3, 4, MbapCheck::Sound},
                    HeaderCase{"whole answer", 0, 5, 4, MbapCheck::Sound},
                    HeaderCase{"one byte more", 0, 6, 4, MbapCheck::TooLong},
                    HeaderCase{"unit alone", 0, 1, 4, MbapCheck::TooShort},
                    HeaderCase{"empty", 0, 0, 4, MbapCheck::TooShort},
                    HeaderCase{"protocol", 1, 5, 4, MbapCheck::NotModbus},
                    HeaderCase{"beyond the protocol", 0, 255, 300, MbapCheck::TooLong},
                    HeaderCase{"largest", 0, 254, 300, MbapCheck::Sound},
                    HeaderCase{"all ones", 0, 0xFFFF, 252, MbapCheck::TooLong}),
    [](const auto& info) {
        // GoogleTest allows no spaces in the names of parameterized tests, and the names must
        // differ from each other.
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// The RTU frames that a stream hands on for bytes given in pieces of the sizes in cuts.
struct Delivered {
    std::vector<Bytes> frames;
    bool alive = true;
};

// Gives bytes to the stream in pieces, or in one go when piece is 0, and stops at the first Take
// that returns false. For 11 bytes in pieces of 3 the calls get 3, 3, 3 and 2 bytes.
Delivered Feed(MbapStream& stream, const Bytes& bytes, std::size_t piece = 0) {
    Delivered out;
    const auto deliver = [&](const uint8_t* rtu, std::size_t n) {
        out.frames.emplace_back(rtu, rtu + n);
    };
    const std::size_t step = piece == 0 ? bytes.size() : piece;
    for (std::size_t at = 0; at < bytes.size() && out.alive; at += step) {
        out.alive = stream.Take(bytes.data() + at, std::min(step, bytes.size() - at), deliver);
    }
    return out;
}

TEST(AnMbapStream, HandsOnTheAwaitedAnswerAsAnRtuFrameWhateverTheCutsOfTheStream) {
    // A piece of 1 splits every field, 3 cuts through the protocol field, and 7 ends exactly after
    // the unit, leaving the PDU for the next call.
    for (const std::size_t piece : {0u, 1u, 3u, 7u}) {
        MbapStream stream;
        const MbapRequest request = stream.Request(Rtu(9, 0x03, 0, 1));
        // The ID is read back from the request, high byte first, so the answer matches whatever
        // number the stream chose.
        const uint16_t id = static_cast<uint16_t>((request[0] << 8) | request[1]);
        const Delivered got = Feed(stream, Answer(id, 9, {0x03, 0x02, 0x12, 0x34}), piece);
        EXPECT_TRUE(got.alive);
        EXPECT_EQ(got.frames, (std::vector<Bytes>{WithCrc({9, 0x03, 0x02, 0x12, 0x34})}))
            << "pieces of " << piece;
        EXPECT_EQ(stream.TakeDropped(), 0u);
    }
}

TEST(AnMbapStream, DropsLateAnswersDuplicatesAndAnswersOfAnotherShape) {
    MbapStream stream;
    stream.Request(Rtu(1, 0x03, 0, 1));                    // ID 1, its answer never came
    stream.Request(Rtu(1, 0x03, 5, 1));                    // ID 2
    Bytes bytes = Answer(1, 1, {0x03, 0x02, 0xDE, 0xAD});  // late: the earlier request's
    const Bytes own = Answer(2, 1, {0x03, 0x02, 0x00, 0x2A});
    bytes.insert(bytes.end(), own.begin(), own.end());
    bytes.insert(bytes.end(), own.begin(), own.end());  // the same again
    const Delivered got = Feed(stream, bytes);
    EXPECT_TRUE(got.alive);
    EXPECT_EQ(got.frames, (std::vector<Bytes>{WithCrc({1, 0x03, 0x02, 0x00, 0x2A})}));
    // The late answer and the second copy count; the copy finds its request already answered.
    EXPECT_EQ(stream.TakeDropped(), 2u);

    stream.Request(Rtu(1, 0x03, 0, 2));  // ID 3, awaits 4 data bytes
    // The PDU has 4 bytes where 2 + 4 = 6 are awaited. It is dropped although the ID matches, but
    // the framing is intact and the connection stays alive. The count of 1 below also shows that
    // TakeDropped starts again from zero.
    const Delivered shortOne = Feed(stream, Answer(3, 1, {0x03, 0x02, 0x00, 0x2A}));
    EXPECT_TRUE(shortOne.alive);
    EXPECT_TRUE(shortOne.frames.empty());
    EXPECT_EQ(stream.TakeDropped(), 1u);
}

// Reads sent ahead of their turns: IDs 1 to 3 go out at once; their answers come last first.
TEST(AnMbapStream, HoldsTheAnswersOfReadsSentAheadUntilTheirTurns) {
    MbapStream stream;
    const auto at = MbapStream::Clock::now();
    for (uint16_t address = 0; address < 3; ++address) {
        ASSERT_TRUE(stream.RequestAhead(Rtu(1, 0x03, address, 1), at));
    }
    const auto deliverNone = [](const uint8_t*, std::size_t) { ADD_FAILURE() << "delivered"; };
    // Each answer carries its own ID as the register value, so a mix-up of requests would show in
    // the delivered frames.
    Bytes bytes = Answer(3, 1, {0x03, 0x02, 0x00, 0x03});
    const Bytes second = Answer(2, 1, {0x03, 0x02, 0x00, 0x02});
    bytes.insert(bytes.end(), second.begin(), second.end());
    EXPECT_TRUE(Feed(stream, bytes).frames.empty());  // not their turns yet

    std::vector<Bytes> turns;
    const auto deliver = [&](const uint8_t* rtu, std::size_t n) {
        turns.emplace_back(rtu, rtu + n);
    };
    // With no answer held yet, Turn returns the time the read was sent and makes it the awaited
    // request, so the next Feed delivers its answer directly.
    EXPECT_EQ(stream.Turn(Rtu(1, 0x03, 0, 1), deliverNone), at);  // its answer is to come
    EXPECT_EQ(Feed(stream, Answer(1, 1, {0x03, 0x02, 0x00, 0x01})).frames,
              (std::vector<Bytes>{WithCrc({1, 0x03, 0x02, 0x00, 0x01})}));
    // This answer is already held, so Turn itself delivers it, during the call.
    EXPECT_EQ(stream.Turn(Rtu(1, 0x03, 1, 1), deliver), at);
    EXPECT_EQ(stream.Turn(Rtu(1, 0x03, 2, 1), deliver), at);
    EXPECT_EQ(turns, (std::vector<Bytes>{WithCrc({1, 0x03, 0x02, 0x00, 0x02}),
                                         WithCrc({1, 0x03, 0x02, 0x00, 0x03})}));
    EXPECT_EQ(stream.Ahead(), 0u);
    EXPECT_EQ(stream.TakeDropped(), 0u);
}

TEST(AnMbapStream, DropsTheAnswersOfReadsAheadWhoseTurnsArePassedOver) {
    MbapStream stream;
    const auto at = MbapStream::Clock::now();
    stream.RequestAhead(Rtu(1, 0x03, 0, 1), at);  // ID 1: its turn is passed over
    stream.RequestAhead(Rtu(1, 0x03, 1, 1), at);  // ID 2
    stream.RequestAhead(Rtu(1, 0x03, 2, 1), at);  // ID 3: dropped at the pass's end
    // A frame that went out with none ahead is no turn of theirs.
    EXPECT_FALSE(stream.Turn(Rtu(1, 0x03, 9, 1), [](const uint8_t*, std::size_t) {}));
    // Address 1 matches the second read, so the first is given up and one stays ahead. ID 2 is now
    // awaited.
    EXPECT_TRUE(stream.Turn(Rtu(1, 0x03, 1, 1), [](const uint8_t*, std::size_t) {}));
    EXPECT_EQ(stream.Ahead(), 1u);
    stream.DropAhead();
    Bytes bytes = Answer(1, 1, {0x03, 0x02, 0x00, 0x01});
    for (const Bytes& more : {Answer(3, 1, {0x03, 0x02, 0x00, 0x03}), Answer(2, 1, {0x03, 0x00})}) {
        bytes.insert(bytes.end(), more.begin(), more.end());  // the last of another shape
    }
    EXPECT_TRUE(Feed(stream, bytes).frames.empty());
    // ID 1 was passed over, ID 3 went with DropAhead, and ID 2 has 2 PDU bytes where 4 are
    // awaited.
    EXPECT_EQ(stream.TakeDropped(), 3u);
}

TEST(AnMbapStream, SendsNoMoreAheadThanItHolds) {
    MbapStream stream;
    // No turn is taken in between, so each read keeps its place until the limit is reached and the
    // next one is refused.
    for (std::size_t i = 0; i < MbapStream::kMostAhead; ++i) {
        EXPECT_TRUE(stream.RequestAhead(Rtu(1, 0x03, static_cast<uint16_t>(i), 1), {}));
    }
    EXPECT_FALSE(stream.RequestAhead(Rtu(1, 0x03, 99, 1), {}));
}

TEST(AnMbapStream, HandsOnAnExceptionAnswer) {
    MbapStream stream;
    stream.Request(Rtu(4, 0x06, 9, 77));
    // 0x86 is function 0x06 with the top bit set, followed by the exception code. Its 2 PDU bytes
    // are accepted although a normal answer to this write has 5.
    const Delivered got = Feed(stream, Answer(1, 4, {0x86, 0x02}));
    EXPECT_EQ(got.frames, (std::vector<Bytes>{WithCrc({4, 0x86, 0x02})}));
}

TEST(AnMbapStream, StopsReadingAtAHeaderThatBreaksTheFraming) {
    MbapStream stream;
    stream.Request(Rtu(1, 0x04, 0, 1));  // no answer can be longer than 4 PDU bytes
    // The header announces 201 bytes where at most 5 can come, which ends the stream instead of
    // counting as a dropped answer.
    Bytes bytes = Answer(1, 1, Bytes(200, 0x55));
    const Delivered got = Feed(stream, bytes, 5);
    EXPECT_FALSE(got.alive);
    EXPECT_TRUE(got.frames.empty());

    MbapStream other;
    other.Request(Rtu(1, 0x04, 0, 1));
    // Length, ID and shape would all fit here; protocol 1 alone makes Take return false.
    EXPECT_FALSE(Feed(other, Answer(1, 1, {0x04, 0x02, 0, 1}, 0x0001)).alive);
}

}  // namespace
}  // namespace velkaro
