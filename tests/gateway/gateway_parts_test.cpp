// The plain parts of the gateway: the framing of its clients' requests, the length of a
// passed request's answer, the keys of [gateway] and the line's share.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "base/IniFile.h"
#include "core/GatewaySection.h"
#include "core/LoadPoints.h"
#include "engine/LineShare.h"
#include "engine/RawFrame.h"
#include "gateway/CachedReads.h"
#include "gateway/MbapRequests.h"

namespace velkaro {
namespace {

using Bytes = std::vector<uint8_t>;

std::vector<ClientRequest> Read(MbapRequestReader& reader, const Bytes& bytes, bool& sound,
                                std::size_t chunk) {
    std::vector<ClientRequest> got;
    sound = true;
    for (std::size_t at = 0; at < bytes.size() && sound; at += chunk) {
        const std::size_t n = std::min(chunk, bytes.size() - at);
        sound = reader.Take({bytes.data() + at, n},
                            [&](ClientRequest r) { got.push_back(std::move(r)); });
    }
    return got;
}

TEST(MbapRequestReader, FindsEveryRequestWhateverTheBytesComeIn) {
    const Bytes two{0, 1, 0, 0, 0, 6, 9, 3, 0, 0, 0, 2, 0, 2, 0, 0, 0, 3, 4, 0x11, 0xAA};
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, two.size()}) {
        MbapRequestReader reader;
        bool sound = false;
        const std::vector<ClientRequest> got = Read(reader, two, sound, chunk);
        EXPECT_TRUE(sound);
        ASSERT_EQ(got.size(), 2u) << chunk;
        EXPECT_EQ(got[0].TransactionId, 1);
        EXPECT_EQ(got[0].UnitId, 9);
        EXPECT_EQ(got[0].Pdu, (Bytes{3, 0, 0, 0, 2}));
        EXPECT_EQ(got[1].Pdu, (Bytes{0x11, 0xAA}));
    }
}

TEST(MbapRequestReader, StopsAtAHeaderThatBreaksTheFraming) {
    const Bytes cases[] = {
        {0, 1, 0, 1, 0, 6, 1, 3, 0, 0, 0, 1},        // protocol 1
        {0, 1, 0, 0, 0, 1, 1},                       // a unit ID and no function
        {0, 1, 0, 0, 0x01, 0x00, 1, 3},              // 256: longer than any PDU
        {0, 1, 0, 0, 0xFF, 0xFF, 1, 3, 0, 0, 0, 1},  // 65535
    };
    for (const Bytes& bytes : cases) {
        MbapRequestReader reader;
        bool sound = true;
        EXPECT_TRUE(Read(reader, bytes, sound, 1).empty());
        EXPECT_FALSE(sound);
    }
}

TEST(RawAnswerLength, KnowsEachFunctionsAnswerFromItsFirstBytes) {
    const Bytes request = RawRtuFrame(1, Bytes{0x08, 0, 0, 0x12, 0x34});
    struct Case {
        Bytes received;
        std::size_t length;
    };
    const Case cases[] = {
        {{1}, 0},          {{1, 0x83}, 5},        {{1, 0x03}, 0},
        {{1, 0x03, 4}, 9}, {{1, 0x10}, 8},        {{1, 0x16}, 10},
        {{1, 0x18, 0}, 0}, {{1, 0x18, 0, 6}, 12}, {{1, 0x08}, request.size()},
        {{1, 0x17, 2}, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RawAnswerLength(c.received, request), c.length) << int{c.received.back()};
    }
    // A function of no known form ends where its CRC is right.
    const Bytes unknown = RawRtuFrame(1, Bytes{0x2B, 0x0E, 1});
    EXPECT_EQ(RawAnswerLength({unknown.data(), unknown.size() - 1}, request), 0u);
    EXPECT_EQ(RawAnswerLength(unknown, request), unknown.size());
}

TEST(GatewaySection, IsOffWithoutPortAndTakesItsKeys) {
    EXPECT_FALSE(ReadGatewaySettings(IniFile::FromText("[gateway]\nMaxAge=10\n")).On);
    const GatewaySettings s = ReadGatewaySettings(IniFile::FromText(
        "[gateway]\nPort=1502\nAddress=::1\nMaxAge=0\nPollingShare=101\nUnit3=COM2:7\n"
        "Unit4=com1\nUnit3=COM9\nUnit5=COM0\nUnit07=COM1\n"));
    EXPECT_TRUE(s.On);
    EXPECT_EQ(s.Port, 1502);
    EXPECT_EQ(s.Address, "::1");
    EXPECT_EQ(s.MaxAge.count(), 0);
    EXPECT_EQ(s.PollingShare, 50);  // out of its range: the default
    EXPECT_EQ(s.Units, (std::vector<GatewayUnit>{{3, 2, 7}, {4, 1, 4}}));
    // Without a table, a plant of one port takes unit u as its slave u; of two, none.
    const GatewaySettings bare = ReadGatewaySettings(IniFile::FromText("[gateway]\nPort=1\n"));
    EXPECT_EQ(GatewayUnitTable(bare, {3}).size(), 255u);
    EXPECT_EQ(GatewayUnitTable(bare, {3}).front(), (GatewayUnit{1, 3, 1}));
    EXPECT_TRUE(GatewayUnitTable(bare, {1, 2}).empty());
}

// Registers 1 and 2 of slave 1 on COM1 (a uint32), and the read of both.
class CachedRead : public testing::Test {
  protected:
    CachedRead() {
        LoadPoints(IniFile::FromText("[common]\ncount=1\n[Item1]\nEnabled=1\nCOMPort=1\n"
                                     "ModbusID=1\nRegisterType=4\nAddress=1\nFormat=uint32\n"),
                   kNow, db, {});
        db.BuildTopology();
        point = db.PortList.front()->PLCs.front()->Points.front().get();
        point->Quality = kQualityGood;
        point->RealValue = 0x00010002;
        point->Value = 0x00010002;
        point->TimeStamp = kNow;
    }
    std::optional<Bytes> Answer(double oldest = kNow) {
        return CachedReads(db).Answer(1, 1, Bytes{0x03, 0, 0, 0, 2}, oldest, lock);
    }
    static constexpr double kNow = 45000.5;
    PointDatabase db;
    PointRecord* point = nullptr;
    std::mutex lock;
};

TEST_F(CachedRead, GivesTheRegistersOfAGoodFreshValue) {
    EXPECT_EQ(Answer(), (Bytes{0x03, 4, 0, 1, 0, 2}));
    EXPECT_FALSE(Answer(kNow + 1e-6));  // older than asked
    EXPECT_FALSE(CachedReads(db).Answer(1, 1, Bytes{0x03, 0, 1, 0, 2}, kNow, lock));  // past it
    EXPECT_FALSE(CachedReads(db).Answer(1, 2, Bytes{0x03, 0, 0, 0, 2}, kNow, lock));  // slave 2
    point->Quality = kQualityReadMissed;
    EXPECT_FALSE(Answer());
}

// A confirmed write sets the value and leaves the raw value as last read: the registers are
// not known until the point is read again.
TEST_F(CachedRead, GivesNothingForAWrittenValueNotYetReadBack) {
    point->Value = 7;
    EXPECT_FALSE(Answer());
}

TEST(LineShare, LetsPassedRequestsHaveTheirShareAndNoMore) {
    using std::chrono::milliseconds;
    LineShare half(50);
    EXPECT_FALSE(half.MayPass());  // nothing earned before the polling has had the line
    half.Stepped(milliseconds(10), false);
    EXPECT_TRUE(half.MayPass());
    half.Passed(milliseconds(30));
    half.Stepped(milliseconds(10), true);
    EXPECT_FALSE(half.MayPass());  // 30 ms taken against 20 earned
    half.Stepped(milliseconds(11), false);
    EXPECT_TRUE(half.MayPass());
    LineShare none(0);
    EXPECT_TRUE(none.MayPass());
    LineShare all(100);
    all.Stepped(milliseconds(100), false);
    EXPECT_FALSE(all.MayPass());
}

// What a passed request slows the polling's next step by is its cost too.
TEST(LineShare, ChargesThePollingsSlowerStepToThePassedRequest) {
    using std::chrono::milliseconds;
    LineShare half(50);
    half.Stepped(milliseconds(10), false);  // the usual step: 10 ms, 10 ms earned
    half.Passed(milliseconds(5));           // 5 left
    half.Stepped(milliseconds(16), true);   // 6 ms of it the passed request's: -1, +10
    half.Passed(milliseconds(9));           // 0 left
    EXPECT_FALSE(half.MayPass());
}

// A client that reads as fast as it can, each request a little longer than a polling step, right
// after a long spell without any: what it saved up meanwhile lets it past the share for a few
// steps, not for the whole of its burst.
TEST(LineShare, HoldsABusyClientToItsShareSoonAfterAQuietSpell) {
    using std::chrono::microseconds;
    const microseconds step(100);
    const microseconds request(110);
    LineShare share(50);
    for (int i = 0; i < 10000; ++i) {  // one second of polling alone
        share.Stepped(step, false);
    }
    microseconds polled{};
    microseconds passed{};
    bool after = false;
    for (int i = 0; i < 2000; ++i) {  // the polling and the client take turns while it may
        share.Stepped(step, after);
        polled += step;
        after = share.MayPass();
        if (after) {
            share.Passed(request);
            passed += request;
        }
    }
    const double pollingShare =
        static_cast<double>(polled.count()) / static_cast<double>((polled + passed).count());
    EXPECT_GE(pollingShare, 0.495);
    EXPECT_GT(passed, 1800 * step);  // and the client still gets about its half
}

}  // namespace
}  // namespace velkaro
