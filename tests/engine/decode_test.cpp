/*
 * Checks how the bytes of a Modbus answer become point values: scaling and rounding, decoding
 * point by point, the update after a confirmed write, and the prepared decoder of a whole block.
 * The fixtures fill a small point database, file it with BuildTopology, feed it hand-written
 * answers completed with a CRC, and read the points back. The last group drives two equal
 * databases through the same steps, one per decoder, and compares them after each step. Marks for
 * clients are state that outlives a step: Changes.Take hands out the marked IDs and
 * PointChanges::Taken then releases the points, so leftover marks must be taken before a new
 * comparison.
 */
#include "engine/Decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/Crc16.h"
#include "tests/support/CaseName.h"
#include "tests/support/Requests.h"

namespace velkaro {
namespace {

// A raw register value, the scaling of its point and the exact result. Mult multiplies, Delta is
// subtracted (raw 0 with Delta 10 gives -10), and Accuracy is the number of decimals kept.
struct ScaleCase {
    const char* what;
    uint32_t raw;
    double Mult;
    double Delta;
    int32_t Accuracy;
    double expected;
};

class ScaleValueOf : public testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleValueOf, RoundsToAccuracyDecimalsTiesToEven) {
    const ScaleCase& c = GetParam();
    PointRecord p;
    p.Mult = c.Mult;
    p.Delta = c.Delta;
    p.Accuracy = c.Accuracy;
    // Compared without tolerance, so a result that is off by the last bit of a double fails.
    EXPECT_EQ(ScaleValue(p, c.raw), c.expected) << c.what;
}

// Scaled values pass through a 64-bit integer at the wanted number of decimals, which explains the
// two last cases: the integer stops at its limit and is then divided back, so with 3 decimals the
// lowest result is the lowest 64-bit integer over 1000. Ties go to the even neighbour: 5 * 0.5 =
// 2.5 gives 2, but 7 * 0.5 = 3.5 gives 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScaleValueOf,
    testing::Values(ScaleCase{"one decimal", 1234, 0.1, 0, 1, 123.4},
                    ScaleCase{"two decimals", 12345, 0.01, 0, 2, 123.45},
                    ScaleCase{"2.5 ties to 2", 5, 0.5, 0, 0, 2},
                    ScaleCase{"1.5 ties to 2", 3, 0.5, 0, 0, 2},
                    ScaleCase{"3.5 ties to 4", 7, 0.5, 0, 0, 4},
                    // The double nearest 0.01 lies above it; with a 64-bit mantissa 25 * 0.01 * 10
                    // stays above 2.5, so it rounds up.
                    ScaleCase{"extended precision keeps the excess", 25, 0.01, 0, 1, 0.3},
                    ScaleCase{"offset below zero", 0, 1, 10, 0, -10},
                    ScaleCase{"negative accuracy acts as none", 1234, 0.1, 0, -2, 123},
                    ScaleCase{"65535 is unsigned", 65535, 1, 0, 0, 65535},
                    ScaleCase{"accuracy above 9 keeps 9 decimals", 1, 1.0 / 3, 0, 12, 0.333333333},
                    ScaleCase{"beyond 64 bits takes the nearest that fits", 65535, 1e300, 0, 0,
                              9223372036854775807.0},
                    ScaleCase{"beyond 64 bits below zero", 0, 1, 1e300, 3,
                              -9223372036854775808.0 / 1000}),
    test::CaseName());

// 10^9 is the largest power of ten that fits in 32 bits. A negative or huge accuracy is therefore
// brought into range instead of overflowing or looping for long.
TEST(PowerOfTen, IsOneUpToZeroAndStopsAtNineDecimals) {
    EXPECT_EQ(PowerOfTen(-5), 1);
    EXPECT_EQ(PowerOfTen(0), 1);
    EXPECT_EQ(PowerOfTen(1), 10);
    EXPECT_EQ(PowerOfTen(9), 1000000000);
    EXPECT_EQ(PowerOfTen(10), 1000000000);
    EXPECT_EQ(PowerOfTen(INT32_MAX), 1000000000);
}

// A database of points on COM1, slave 1 (unless given), filed by BuildTopology.
class DecodeFixture : public testing::Test {
  protected:
    // Returns the new point's ID. IDs start at 1 and follow the order of the list, and PointCount
    // is kept equal to the list's size. All points are to be added before Build files them.
    uint16_t Add(int32_t kind, int32_t address, uint8_t slave = 1) {
        auto p = std::make_unique<PointRecord>();
        p->RegisterKind = kind;
        p->RegisterType = std::to_string(kind);
        p->Address = address;
        p->ModbusID = slave;
        p->COMPort = 1;
        p->ID = static_cast<uint32_t>(db.PointList.size() + 1);
        p->TagName = "P" + std::to_string(p->ID);
        db.PointList.push_back(std::move(p));
        db.PointCount = static_cast<int32_t>(db.PointList.size());
        return static_cast<uint16_t>(db.PointList.size());
    }
    void Build() { db.BuildTopology(); }
    // The lookup is dereferenced unchecked, so only IDs that Add returned may be passed.
    PointRecord& Point(uint16_t id) { return *db.FindPointByID(id); }

    static std::vector<uint8_t> Answer(std::vector<uint8_t> body) {
        return test::WithCrc(std::move(body));
    }
    // 46000.5 is the time given to the decoder; updated points must carry it as their TimeStamp.
    void Decode(const std::vector<uint8_t>& answer, const PollRequest& r) {
        DecodeResponse(answer.data(), answer.size(), r, {db, lock, 46000.5});
    }
    // The points listed need not lie in the block or belong to slave 1; some tests list strangers
    // on purpose.
    static PollRequest Read(int32_t kind, int32_t start, int32_t count, std::vector<uint16_t> ids) {
        PollRequest r;
        r.RegisterKind = kind;
        r.StartAddress = start;
        r.Count = count;
        r.ModbusID = 1;
        r.PointIDs = std::move(ids);
        return r;
    }

    PointDatabase db;
    std::mutex lock;
};

// 0x81 has bits 0 and 7 set, which are coils 10 and 17; 0x08 has bit 3 set, which is coil 18 + 3 =
// 21. Coil 18, the first bit of the second byte, must read 0, so a slip over the byte boundary
// shows.
TEST_F(DecodeFixture, CoilBitsCountFromTheLowestBitOfTheFirstDataByte) {
    const uint16_t a = Add(kCoils, 10), b = Add(kCoils, 17), c = Add(kCoils, 18),
                   d = Add(kCoils, 21);
    Build();
    // 12 coils from 10: byte 3 holds 10..17, byte 4 holds 18..21.
    Decode(Answer({1, 1, 2, 0x81, 0x08}), Read(kCoils, 10, 12, {a, b, c, d}));
    EXPECT_EQ(Point(a).RealValue, 1);  // bit 0 of byte 3
    EXPECT_EQ(Point(b).RealValue, 1);  // bit 7 of byte 3
    EXPECT_EQ(Point(c).RealValue, 0);  // bit 0 of byte 4
    EXPECT_EQ(Point(d).RealValue, 1);  // bit 3 of byte 4
    for (uint16_t id : {a, b, c, d}) {
        EXPECT_EQ(Point(id).Quality, kQualityGood);
        EXPECT_EQ(Point(id).TimeStamp, 46000.5);
    }
}

TEST_F(DecodeFixture, RegistersAreHighByteFirstAndUnsigned) {
    const uint16_t p = Add(kHoldingRegisters, 101);
    Build();
    // Set beforehand so that the reset by a good answer can be seen.
    Point(p).MissedReply = 1;
    // The block starts at 100, so register 101 is the second one: bytes 5 and 6, after slave,
    // function, byte count and the first register. 0xFFFF must become 65535 and not -1.
    Decode(Answer({1, 3, 6, 0x12, 0x34, 0xFF, 0xFF, 0x00, 0x01}),
           Read(kHoldingRegisters, 100, 3, {p}));
    EXPECT_EQ(Point(p).RealValue, 65535);
    EXPECT_EQ(Point(p).Value, 65535.0);
    EXPECT_EQ(Point(p).MissedReply, 0);
}

// Being listed in the request is not enough for a point to be updated. Registers 1 and 2 come back
// as 7 and 9; only the point at 2 of slave 1 fits, and the others keep even their MissedReply.
TEST_F(DecodeFixture, OnlyPointsOfTheAnsweringSlaveKindAndRangeChange) {
    const uint16_t other = Add(kHoldingRegisters, 1, 2);  // another slave
    const uint16_t input = Add(kInputRegisters, 1);       // another kind
    const uint16_t outside = Add(kHoldingRegisters, 5);   // outside the block
    const uint16_t inside = Add(kHoldingRegisters, 2);
    Build();
    Point(other).MissedReply = 1;
    Decode(Answer({1, 3, 4, 0, 7, 0, 9}),
           Read(kHoldingRegisters, 1, 2, {other, input, outside, inside}));
    for (uint16_t id : {other, input, outside}) {
        EXPECT_EQ(Point(id).Quality, kQualityNotReadYet) << id;
    }
    EXPECT_EQ(Point(other).MissedReply, 1);
    EXPECT_EQ(Point(inside).RealValue, 9);
}

TEST_F(DecodeFixture, AShortAnswerNeverReadsBeyondItsEnd) {
    const uint16_t p = Add(kHoldingRegisters, 3);
    Build();
    // An answer that claims the block but holds one register only.
    Decode(Answer({1, 3, 2, 0, 7}), Read(kHoldingRegisters, 1, 3, {p}));
    EXPECT_EQ(Point(p).Quality, kQualityNotReadYet);
}

TEST_F(DecodeFixture, ConfirmedWritesShowTheWrittenValueAndKeepTheRawValue) {
    const uint16_t coil = Add(kCoils, 1);
    const uint16_t reg = Add(kHoldingRegisters, 1);
    Build();
    Point(coil).RealValue = 0;
    Point(reg).Mult = 0.1;
    Point(reg).Accuracy = 1;
    Point(reg).RealValue = 77;
    // Read only fills the common fields; IsWrite and WriteValue turn the result into a write.
    PollRequest w = Read(kCoils, 1, 1, {coil});
    w.IsWrite = 1;
    w.WriteValue = 0x8000;
    UpdateWrittenPoint(w, {db, lock, 46001.0});
    // The client sees the coil as on, while RealValue keeps the 0 set above, for it holds only
    // what a read has delivered.
    EXPECT_EQ(Point(coil).Value, 1.0);
    EXPECT_EQ(Point(coil).Quality, kQualityGood);
    EXPECT_EQ(Point(coil).RealValue, 0);
    EXPECT_EQ(Point(coil).TimeStamp, 46001.0);

    w = Read(kHoldingRegisters, 1, 1, {reg});
    w.IsWrite = 1;
    w.WriteValue = 1000;
    UpdateWrittenPoint(w, {db, lock, 46001.0});
    // The written word goes through the point's scaling like a read one: 1000 * 0.1 = 100.
    EXPECT_EQ(Point(reg).Value, 100.0);
    EXPECT_EQ(Point(reg).RealValue, 77);
}

// What clients are told of: a point is marked when its Value, RealValue or Quality changes,
// once until the mark is taken, and a new time stamp alone is no change.
TEST_F(DecodeFixture, MarksAPointForClientsOnlyWhenWhatTheySeeChanged) {
    const uint16_t a = Add(kHoldingRegisters, 1);
    const uint16_t b = Add(kHoldingRegisters, 2);
    Build();
    // BuildTopology has marked the points already. These marks are taken and released first, so
    // that the checks below see only what the answers cause.
    std::vector<uint16_t> fresh = db.Changes.Take();
    EXPECT_EQ(fresh, (std::vector<uint16_t>{a, b})) << "a new session is news";
    for (const uint16_t id : fresh) {
        PointChanges::Taken(Point(id));
    }

    const PollRequest r = Read(kHoldingRegisters, 1, 2, {a, b});
    Decode(Answer({1, 3, 4, 0, 7, 0, 9}), r);
    Decode(Answer({1, 3, 4, 0, 8, 0, 9}), r);  // a changes again before it was taken
    // Point a went to 7 and then to 8, yet it is listed once; a client that takes the mark now
    // finds the latest value.
    EXPECT_EQ(db.Changes.Take(), (std::vector<uint16_t>{a, b}));
    PointChanges::Taken(Point(a));
    PointChanges::Taken(Point(b));

    Decode(Answer({1, 3, 4, 0, 8, 0, 9}), r);  // the same values, a new time stamp
    EXPECT_TRUE(db.Changes.Take().empty());

    db.Changes.SetQuality(Point(b), kQualityReadMissed);
    db.Changes.SetQuality(Point(a), kQualityGood);  // unchanged
    EXPECT_EQ(db.Changes.Take(), (std::vector<uint16_t>{b}));
}

// The prepared decoding of a block against the point-by-point one: two databases with the same
// points, one decoded by DecodeResponse and the other by a BlockDecoder, must agree after every
// step in every value field and in the points marked for clients, in the same order.
class BlockDecoderTwin : public testing::Test {
  protected:
    // Each side has its own points, marks and lock, so one decoder can't hide a difference by
    // writing into the other's data.
    struct Side {
        PointDatabase db;
        std::mutex lock;
    };
    struct PointSpec {
        int32_t kind;
        int32_t address;
        uint8_t slave;
        double Mult;
        double Delta;
        int32_t Accuracy;
    };

    // Files the same points on both sides and then prepares the decoder. The order matters: the
    // decoder is built from the filed database and from request_, the stored copy, because the
    // argument may be a temporary.
    void Build(const std::vector<PointSpec>& points, const PollRequest& request) {
        for (Side* side : {&slow, &fast}) {
            for (const PointSpec& spec : points) {
                auto p = std::make_unique<PointRecord>();
                p->RegisterKind = spec.kind;
                p->RegisterType = std::to_string(spec.kind);
                p->Address = spec.address;
                p->ModbusID = spec.slave;
                p->Mult = spec.Mult;
                p->Delta = spec.Delta;
                p->Accuracy = spec.Accuracy;
                p->COMPort = 1;
                p->ID = static_cast<uint32_t>(side->db.PointList.size() + 1);
                p->TagName = "P" + std::to_string(p->ID);
                side->db.PointList.push_back(std::move(p));
            }
            side->db.PointCount = static_cast<int32_t>(side->db.PointList.size());
            side->db.BuildTopology();
            // Drops the marks of the new session, so the first comparison covers only the first
            // answer.
            TakeMarks(*side);
        }
        request_ = request;
        decoder_.emplace(request_, fast.db);
    }
    // Takes the marked IDs and releases their points, so that the next change can mark them again.
    static std::vector<uint16_t> TakeMarks(Side& side) {
        std::vector<uint16_t> marked = side.db.Changes.Take();
        for (const uint16_t id : marked) {
            PointChanges::Taken(*side.db.FindPointByID(id));
        }
        return marked;
    }

    // Both sides get the same bytes and the same time; only the decoding differs.
    void Read(const std::vector<uint8_t>& body, double now) {
        const std::vector<uint8_t> answer = test::WithCrc(body);
        DecodeResponse(answer.data(), answer.size(), request_, {slow.db, slow.lock, now});
        decoder_->Decode(answer.data(), answer.size(), request_, {fast.db, fast.lock, now});
    }
    // Writes go past the BlockDecoder: it isn't told that Value has changed under it, and must
    // still agree at the next read. The address stays 1 whatever the point; PointIDs names the one
    // meant.
    void Write(uint16_t id, uint16_t value, double now) {
        PollRequest w = test::WriteRequest(request_.RegisterKind, 1, value);
        w.PointIDs = {id};
        UpdateWrittenPoint(w, {slow.db, slow.lock, now});
        UpdateWrittenPoint(w, {fast.db, fast.lock, now});
    }
    // Puts a point into the state of an unanswered read, again behind the decoder's back.
    void Missed(uint16_t id) {
        for (Side* side : {&slow, &fast}) {
            side->db.Changes.SetQuality(*side->db.FindPointByID(id), kQualityReadMissed);
            side->db.FindPointByID(id)->MissedReply = 1;
        }
    }
    // Shows agreement, not correctness; fixed values are checked by the other tests. It also takes
    // the marks of both sides, so each step is compared on its own marks, order included.
    void ExpectSame(const std::string& step) {
        for (uint16_t id = 1; id <= slow.db.PointCount; ++id) {
            const PointRecord& a = *slow.db.FindPointByID(id);
            const PointRecord& b = *fast.db.FindPointByID(id);
            EXPECT_EQ(a.RealValue, b.RealValue) << step << ", point " << id;
            EXPECT_EQ(a.Value, b.Value) << step << ", point " << id;
            EXPECT_EQ(a.Quality, b.Quality) << step << ", point " << id;
            EXPECT_EQ(a.TimeStamp, b.TimeStamp) << step << ", point " << id;
            EXPECT_EQ(a.MissedReply, b.MissedReply) << step << ", point " << id;
        }
        EXPECT_EQ(TakeMarks(slow), TakeMarks(fast)) << step;
    }

    Side slow, fast;
    PollRequest request_;
    // Optional because it can be built only once the points are filed. As the last member it is
    // destroyed first, before the request and the database it was made from.
    std::optional<BlockDecoder> decoder_;
};

TEST_F(BlockDecoderTwin, RegistersAgreeWithThePointByPointDecodingAtEveryStep) {
    // Block 1..4 of slave 1: an unscaled point, two scaled ones, and points the block does not
    // hold (another kind, beyond the block, another slave), listed anyway.
    Build({{kHoldingRegisters, 1, 1, 1.0, 0.0, 0},
           {kHoldingRegisters, 2, 1, 0.5, 0.0, 1},
           {kHoldingRegisters, 3, 1, 0.1, 5.0, 2},
           {kInputRegisters, 2, 1, 1.0, 0.0, 0},
           {kHoldingRegisters, 5, 1, 1.0, 0.0, 0},
           {kHoldingRegisters, 4, 2, 1.0, 0.0, 0},
           {kHoldingRegisters, 4, 1, 1.0, 0.0, 0}},
          [] {
              PollRequest r = test::ReadRequest(kHoldingRegisters, 1, 4);
              r.PointIDs = {1, 2, 3, 4, 5, 6, 7};
              return r;
          }());
    const std::vector<uint8_t> sevens{1, 3, 8, 0, 7, 0, 7, 0, 7, 0, 7};
    Read(sevens, 46000.1);
    ExpectSame("first answer");
    Read(sevens, 46000.2);
    ExpectSame("the same answer: new time stamps, no marks");
    // Point 2 has Mult 0.5: the write of 9 shows 4.5, while its raw value stays 7. The next answer
    // brings 7 again, so a decoder that skips registers with an unchanged raw value would leave
    // 4.5 standing.
    Write(2, 9, 46000.3);
    ExpectSame("a write of the scaled point");
    Read(sevens, 46000.4);
    ExpectSame("the raw value of before the write read again");
    // The raw value is the old one here too, but quality and MissedReply have to recover.
    Missed(3);
    Read(sevens, 46000.5);
    ExpectSame("a missed point answered with its old raw value");
    Read({1, 3, 8, 0x12, 0x34, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00}, 46000.6);
    ExpectSame("every value changed");
    // The request was for slave 1. Point 6 does belong to slave 2 and lies at address 4, inside
    // the block's range, so both decoders must treat it alike.
    Read({2, 3, 8, 0, 1, 0, 2, 0, 3, 0, 4}, 46000.7);
    ExpectSame("an answer from another slave");
    // Two data bytes where the request expects eight: registers 2 to 4 are absent, and both
    // decoders must stop at the same place.
    Read({1, 3, 2, 0, 5}, 46000.8);
    ExpectSame("an answer that holds the first register only");
    Read(sevens, 46000.9);
    ExpectSame("back to the first values");
}

TEST_F(BlockDecoderTwin, CoilsAgreeWithThePointByPointDecodingAtEveryStep) {
    // 20 coils from 11, every other one configured, one of them scaled.
    std::vector<PointSpec> points;
    PollRequest r = test::ReadRequest(kCoils, 11, 20);
    // Ten points at the odd addresses 11 to 29 get the IDs 1 to 10, so coil 17 is point (17 - 11)
    // / 2 + 1 = 4.
    for (int32_t address = 11; address <= 30; address += 2) {
        points.push_back({kCoils, address, 1, address == 17 ? 10.0 : 1.0, 0.0, 0});
        r.PointIDs.push_back(static_cast<uint16_t>(points.size()));
    }
    Build(points, r);
    Read({1, 1, 3, 0xA5, 0x5A, 0x0F}, 46001.1);
    ExpectSame("first answer");
    Read({1, 1, 3, 0xA5, 0x5A, 0x0F}, 46001.2);
    ExpectSame("the same answer");
    Write(4, 0, 46001.3);  // coil 17, scaled
    ExpectSame("a write of the scaled coil");
    Read({1, 1, 3, 0xA5, 0x5A, 0x0F}, 46001.4);
    ExpectSame("its old raw value read again");
    // Each byte is the complement of the one before. The 20 coils fill two bytes and the low half
    // of the third; its high half belongs to no coil of the request.
    Read({1, 1, 3, 0x5A, 0xA5, 0xF0}, 46001.5);
    ExpectSame("every bit turned");
}

TEST_F(BlockDecoderTwin, AReadAfterAWriteShowsTheReadValueAgain) {
    Build({{kHoldingRegisters, 1, 1, 0.5, 0.0, 1}}, [] {
        PollRequest r = test::ReadRequest(kHoldingRegisters, 1, 1);
        r.PointIDs = {1};
        return r;
    }());
    const PointRecord& p = *fast.db.FindPointByID(1);
    Read({1, 3, 2, 0, 7}, 46002.1);
    EXPECT_EQ(p.Value, 3.5);
    // Clears the mark of the first read, and the same is done after the write, so the mark found
    // at the end can only come from the last read.
    TakeMarks(fast);
    // The write shows the written value but keeps the raw value the slave last gave.
    Write(1, 9, 46002.2);
    EXPECT_EQ(p.Value, 4.5);
    EXPECT_EQ(p.RealValue, 7);
    TakeMarks(fast);
    // The slave still holds 7 (it took the write back, say): the value read is shown again.
    Read({1, 3, 2, 0, 7}, 46002.3);
    EXPECT_EQ(p.Value, 3.5);
    EXPECT_EQ(p.TimeStamp, 46002.3);
    // The raw value never moved from 7, yet clients must hear of the point, because the Value they
    // see went from 4.5 back to 3.5.
    EXPECT_EQ(TakeMarks(fast), std::vector<uint16_t>{1});
}

}  // namespace
}  // namespace velkaro
