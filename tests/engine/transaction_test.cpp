// Transactions against a recording fake of the line: every outcome of a request, the rule of
// the second miss, and the handling of bytes that come at the wrong time.
#include "engine/PortTransaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "engine/Crc16.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeSerialPort.h"
#include "tests/support/Requests.h"

namespace velkaro {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

using test::WithCrc;

// Fixture that joins one transaction to a fake line and a point database. The fake runs the
// receive handler inside Arrive, so an answer sent from the send handler is already taken up while
// Run is still handing over the frame, and most tests need no second thread. The clock is fixed at
// 46000.25 so that time stamps can be compared exactly.
class TransactionTest : public testing::Test {
  protected:
    // echo: the line's adapter hears its own frames.
    explicit TransactionTest(bool echo = false)
        : tx({db, lock, [] { return 46000.25; }, std::chrono::microseconds(0), nullptr, {}, echo}) {
        // The handlers are in place before the port opens and is attached, so no byte or line
        // error can come in without reaching tx.
        line.SetOnRxChar([this](int count) { tx.CommRxChar(count); });
        line.SetOnError([this](uint32_t errors) { tx.CommError(errors); });
        line.OpenPort();
        tx.Attach(&line);
    }

    // Adds a point of slave 1 on port 1 and returns its ID. IDs count up from 1 in the order of
    // the calls. The tests call BuildTopology after their last Add and before they look a point up
    // or run a request.
    uint16_t Add(int32_t kind, int32_t address) {
        auto p = std::make_unique<PointRecord>();
        p->RegisterKind = kind;
        p->RegisterType = std::to_string(kind);
        p->Address = address;
        p->ModbusID = 1;
        p->COMPort = 1;
        // Taken before the push, so the first point gets 0 + 1 = 1. After the push the list size
        // equals this ID, which is why PointCount can be returned as the ID.
        p->ID = static_cast<uint32_t>(db.PointList.size() + 1);
        db.PointList.push_back(std::move(p));
        db.PointCount = static_cast<int32_t>(db.PointList.size());
        return static_cast<uint16_t>(db.PointCount);
    }
    PointRecord& Point(uint16_t id) { return *db.FindPointByID(id); }

    // A read of holding registers from address 1, with a response time of 5 ms.
    static PollRequest Read(std::vector<uint16_t> ids, int32_t count = 1) {
        PollRequest r;
        r.RegisterKind = kHoldingRegisters;
        r.StartAddress = 1;
        r.Count = count;
        r.ModbusID = 1;
        r.PointIDs = std::move(ids);
        // The response time is five times the estimate in milliseconds. Tests that let a request
        // expire keep this short value; tests where something else must end the wait raise it to
        // 2000.
        r.TimeEstimate = 1;
        // 9600 baud 8N1, the same word as in the silent interval cases below.
        r.LineSettings = 0x0067;
        return r;
    }
    // Builds on Read, so a write also goes to address 1 of slave 1 with the short response time.
    // Only the kind, the write flag and the value differ.
    static PollRequest Write(int32_t kind, uint16_t id, uint16_t value) {
        PollRequest r = Read({id});
        r.RegisterKind = kind;
        r.IsWrite = 1;
        r.WriteValue = value;
        return r;
    }
    // Sets the answer for every later send, not just the next one: a second Run gets the same
    // bytes again until another handler is set. The bytes are copied into the handler, so the
    // caller's buffer may go.
    void AnswerWith(Bytes answer) {
        line.SetOnSend([answer](test::FakeSerialPort& port, const Bytes&) { port.Arrive(answer); });
    }
    // Blocks until the transaction has ended. The request keeps its Retried and Done marks, so
    // running the same object again is its retry, while a fresh one starts without them.
    void Run(PollRequest& r) { tx.Run(*TransactionFor(r), r); }

    PointDatabase db;
    std::mutex lock;
    test::FakeSerialPort line;
    // Declared last: it is built from db and lock, which must exist before it, and it is destroyed
    // before them and before the line it is attached to.
    PortTransaction tx;
};

TEST_F(TransactionTest, SoundAnswerServesTheRequest) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    PollRequest r = Read({p});
    const Bytes answer = WithCrc({1, 3, 2, 0x12, 0x34});
    AnswerWith(answer);
    Run(r);
    EXPECT_FALSE(tx.ErrorFlag());
    EXPECT_FALSE(tx.NoAnswer());
    EXPECT_EQ(tx.ErrorCode(), 0);
    EXPECT_EQ(tx.LastAnswerLength(), 7);
    const auto rx = tx.RxBuffer();
    EXPECT_TRUE(std::equal(answer.begin(), answer.end(), rx.begin()));
    ASSERT_EQ(line.SentFrames().size(), 1u);
    // Register 1 goes out as address 0, since addresses on the wire count from 0. The CRC follows
    // with its low byte first.
    EXPECT_THAT(line.SentFrames()[0], testing::ElementsAre(1, 3, 0, 0, 0, 1, 0x84, 0x0A));
}

TEST_F(TransactionTest, WrongCrcIsACrcErrorAndChangesNoPoint) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    PollRequest r = Read({p});
    Bytes answer = WithCrc({1, 3, 2, 0x12, 0x34});
    // Spoils the last CRC byte only, so length, slave and function still fit. A full-length answer
    // with a bad CRC is an error of its own and not a miss, hence MissedReply stays 0.
    answer[6] ^= 0xFF;
    AnswerWith(answer);
    Run(r);
    EXPECT_TRUE(tx.ErrorFlag());
    EXPECT_EQ(tx.ErrorCode(), kCrcError);
    EXPECT_FALSE(tx.NoAnswer());
    EXPECT_EQ(Point(p).Quality, kQualityNotReadYet);
    EXPECT_EQ(Point(p).MissedReply, 0);
}

// The first miss only counts up MissedReply of each point and marks the request as retried; the
// qualities stay as they were, whether good or not read yet. The second miss raises the timeout,
// ends the request and marks all three points, including the one that was good.
TEST_F(TransactionTest, FirstMissIsSilentAndTheSecondIsATimeoutForEveryPoint) {
    const uint16_t a = Add(kHoldingRegisters, 1), b = Add(kHoldingRegisters, 2),
                   c = Add(kHoldingRegisters, 3);
    db.BuildTopology();
    Point(b).Quality = kQualityGood;
    PollRequest r = Read({a, b, c}, 3);

    Run(r);
    EXPECT_FALSE(tx.ErrorFlag());
    EXPECT_EQ(tx.ErrorCode(), 0);
    EXPECT_TRUE(tx.NoAnswer());
    EXPECT_EQ(r.Retried, 1);
    EXPECT_EQ(r.Done, 0);
    for (uint16_t id : {a, b, c}) {
        EXPECT_EQ(Point(id).MissedReply, 1);
    }
    EXPECT_EQ(Point(a).Quality, kQualityNotReadYet);
    EXPECT_EQ(Point(b).Quality, kQualityGood);

    Run(r);
    EXPECT_TRUE(tx.ErrorFlag());
    EXPECT_EQ(tx.ErrorCode(), kTimeoutError);
    EXPECT_EQ(r.Done, 1);
    for (uint16_t id : {a, b, c}) {
        EXPECT_EQ(Point(id).Quality, kQualityReadMissed) << id;
    }
}

TEST_F(TransactionTest, PendingFailureKeepsTheNextTransactionFromStarting) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    line.InjectError(CE_FRAME);  // between transactions
    PollRequest r = Read({p});
    // Nothing is sent, because the framing error from before is still pending and its code is
    // kept. TakeErrorStatus hands it out and clears it in one step, so the second take finds no
    // error and the next Run sends its frame.
    Run(r);
    EXPECT_TRUE(line.SentFrames().empty());
    EXPECT_EQ(tx.ErrorCode(), kFramingError);
    EXPECT_EQ(tx.TakeErrorStatus(), std::make_pair(true, int32_t{kFramingError}));
    EXPECT_EQ(tx.TakeErrorStatus(), std::make_pair(false, int32_t{kNoError}));
    Run(r);
    EXPECT_EQ(line.SentFrames().size(), 1u);
}

TEST_F(TransactionTest, LineErrorDuringTheWaitEndsTheTransaction) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    PollRequest r = Read({p});
    r.TimeEstimate = 2000;  // 10 s: only the error can end it in time
    line.SetOnSend([](test::FakeSerialPort& port, const Bytes&) { port.InjectError(CE_RXPARITY); });
    Run(r);
    EXPECT_TRUE(tx.ErrorFlag());
    EXPECT_EQ(tx.ErrorCode(), kParityError);
    EXPECT_FALSE(tx.NoAnswer());
    // A line error is not the slave's failure: it uses up neither the request's retry nor a miss
    // of the point.
    EXPECT_EQ(r.Retried, 0);
    EXPECT_EQ(Point(p).MissedReply, 0);
}

TEST_F(TransactionTest, ExceptionAnswerEndsTheTransactionAtOnceAndMarksTheReadsPoints) {
    const uint16_t a = Add(kHoldingRegisters, 1), b = Add(kHoldingRegisters, 2);
    db.BuildTopology();
    Point(a).Quality = kQualityGood;
    PollRequest r = Read({a, b}, 2);
    r.TimeEstimate = 2000;  // 10 s: only the exception answer can end it sooner
    AnswerWith({0x01, 0x83, 0x02, 0xC0, 0xF1});
    const auto started = std::chrono::steady_clock::now();
    Run(r);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(tx.ErrorFlag());
    EXPECT_EQ(tx.ErrorCode(), kPlcException);
    EXPECT_EQ(Point(a).Quality, 0x8302);
    EXPECT_EQ(Point(b).Quality, 0x8302);
    EXPECT_EQ(Point(a).MissedReply, 0);
    // A refusal counts as the first failure of the request although the slave did answer, while
    // MissedReply stays 0 because nothing was missed.
    EXPECT_EQ(r.Retried, 1);
    EXPECT_EQ(r.Done, 0);
}

TEST_F(TransactionTest, SecondExceptionAnswerGivesTheRequestUpAsRefused) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    Point(p).Quality = kQualityGood;
    PollRequest w = Write(kHoldingRegisters, p, 1000);
    AnswerWith(WithCrc({0x01, 0x86, 0x0B}));
    Run(w);
    EXPECT_EQ(w.Done, 0);
    // The quality is 0x8300 plus the exception code, here 0x8300 + 0x0B, for writes too. It does
    // not repeat the answer's function byte, which is 0x86 for this write.
    EXPECT_EQ(Point(p).Quality, 0x830B);
    // Without this the pending exception would keep the second Run from sending, and the count of
    // two sent frames below would fail.
    tx.TakeErrorStatus();
    Run(w);
    EXPECT_EQ(tx.ErrorCode(), kPlcException);
    EXPECT_EQ(w.Done, 1);
    EXPECT_EQ(w.Outcome, RequestOutcome::Refused);
    EXPECT_EQ(w.ExceptionCode, 0x0B);
    EXPECT_EQ(Point(p).Quality, 0x830B);
    EXPECT_EQ(line.SentFrames().size(), 2u);
}

// Misses and refusals share one count. The miss sets Retried to 1, so the first refusal is already
// the second failure and gives the request up, with the refusal as its outcome.
TEST_F(TransactionTest, AMissThenARefusalIsTheSecondFailure) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    PollRequest r = Read({p});
    Run(r);  // no answer
    EXPECT_EQ(r.Retried, 1);
    AnswerWith(WithCrc({0x01, 0x83, 0x02}));
    Run(r);
    EXPECT_EQ(r.Done, 1);
    EXPECT_EQ(r.Outcome, RequestOutcome::Refused);
    EXPECT_EQ(r.ExceptionCode, 2);
}

TEST_F(TransactionTest, FiveBytesWithAWrongCrcCountAsNoAnswer) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    PollRequest r = Read({p});
    // The sound exception frame ends in 0xF1. With a wrong CRC these five bytes are no exception,
    // and they are too few for the seven-byte answer, so the wait runs out as a miss and not as a
    // CRC error.
    AnswerWith({0x01, 0x83, 0x02, 0xC0, 0xF2});
    Run(r);
    EXPECT_FALSE(tx.ErrorFlag());
    EXPECT_TRUE(tx.NoAnswer());
    EXPECT_EQ(Point(p).MissedReply, 1);
}

TEST_F(TransactionTest, SplitAnswerIsJoined) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    PollRequest r = Read({p}, 2);
    // The rest comes 5 ms after the first part, which would race with the default response time of
    // 5 ms.
    r.TimeEstimate = 2000;
    // Two registers give 3 header bytes, 4 data bytes and 2 CRC bytes, so 9 in all. The first
    // arrival ends right after the byte count.
    const Bytes answer = WithCrc({1, 3, 4, 0, 1, 0, 2});
    std::thread late;
    line.SetOnSend([&](test::FakeSerialPort& port, const Bytes&) {
        port.Arrive({answer.begin(), answer.begin() + 3});
        late = std::thread([&port, answer] {
            std::this_thread::sleep_for(5ms);
            port.Arrive({answer.begin() + 3, answer.end()});
        });
    });
    Run(r);
    // The thread uses the line, so it must end before the fixture goes. Destroying a thread that
    // has not been joined would also end the whole test program.
    late.join();
    EXPECT_FALSE(tx.ErrorFlag());
    EXPECT_FALSE(tx.NoAnswer());
    EXPECT_EQ(tx.LastAnswerLength(), 9);
}

// No request is running, so the handler has nobody to give the bytes to. It empties the queue and
// clears the input once, and this is no error.
TEST_F(TransactionTest, BytesOutsideATransactionAreDroppedAndTheQueuesCleared) {
    const int clearsBefore = line.ClearInputCount();
    line.Arrive({1, 2, 3});
    EXPECT_EQ(line.Waiting(), 0u);
    EXPECT_EQ(line.ClearInputCount(), clearsBefore + 1);
    EXPECT_FALSE(tx.ErrorFlag());
}

TEST_F(TransactionTest, MoreBytesThanTheBufferHoldsAreReadAndDropped) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    PollRequest r = Read({p});
    Bytes flood = WithCrc({1, 3, 2, 0, 9});
    // A sound answer of 7 bytes followed by 593 bytes of filler. The surplus must still be read
    // off the line, or it would wait there for the next request.
    flood.resize(600, 0xAA);
    AnswerWith(flood);
    Run(r);
    EXPECT_FALSE(tx.ErrorFlag());
    EXPECT_EQ(line.Waiting(), 0u);
}

TEST_F(TransactionTest, FailingReceiveLeavesTheCountAndEndsByExpiry) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    PollRequest r = Read({p});
    // The handler is told of the bytes but cannot fetch them. The transaction must not count them
    // as received, so it ends like one without an answer.
    line.FailReceive(true);
    AnswerWith(WithCrc({1, 3, 2, 0, 9}));
    Run(r);
    EXPECT_TRUE(tx.NoAnswer());
    EXPECT_FALSE(tx.ErrorFlag());
}

TEST_F(TransactionTest, ConfirmedWriteUpdatesThePointFromTheValueWritten) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    Point(p).Mult = 0.1;
    Point(p).Accuracy = 1;
    PollRequest w = Write(kHoldingRegisters, p, 1000);
    // A slave confirms a write by repeating the request, so sending the frame back is a sound
    // answer here, where the adapter does not echo.
    line.SetOnSend([](test::FakeSerialPort& port, const Bytes& frame) { port.Arrive(frame); });
    Run(w);
    EXPECT_FALSE(tx.ErrorFlag());
    // The point's value comes from the value written, scaled: 1000 * 0.1 = 100.0. No read is
    // needed to update it.
    EXPECT_EQ(Point(p).Value, 100.0);
    EXPECT_EQ(Point(p).Quality, kQualityGood);
    EXPECT_EQ(Point(p).TimeStamp, 46000.25);
    EXPECT_THAT(line.SentFrames()[0],
                testing::ElementsAre(1, 6, 0, 0, 0x03, 0xE8, testing::_, testing::_));
}

TEST_F(TransactionTest, WriteMissedTwiceMarksThePointWriteMissed) {
    const uint16_t p = Add(kCoils, 1);
    db.BuildTopology();
    // The miss count belongs to the point and not to the request, so the first miss of this fresh
    // write is already the second one and raises the timeout.
    Point(p).MissedReply = 1;  // a read of the point had missed before
    PollRequest w = Write(kCoils, p, 1);
    Run(w);
    EXPECT_EQ(tx.ErrorCode(), kTimeoutError);
    EXPECT_EQ(Point(p).Quality, kQualityWriteMissed);
}

TEST_F(TransactionTest, WriteMissedQualityTurnsIntoReadMissedOnTheNextMissedRead) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    Point(p).MissedReply = 1;
    // The quality tells what was missed last: a missed read replaces the mark left by a missed
    // write.
    Point(p).Quality = kQualityWriteMissed;
    PollRequest r = Read({p});
    Run(r);
    EXPECT_EQ(tx.ErrorCode(), kTimeoutError);
    EXPECT_EQ(Point(p).Quality, kQualityReadMissed);
}

TEST_F(TransactionTest, AnswerFromAnotherSlaveIsDroppedAndTheTransactionKeepsWaiting) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    // The first frame would be a fitting answer but for the slave number, the second an exception.
    // Neither may serve the request or end it with an error.
    for (const Bytes& foreign : {WithCrc({7, 3, 2, 0, 9}), WithCrc({7, 0x83, 0x02})}) {
        PollRequest r = Read({p});
        AnswerWith(foreign);
        Run(r);
        EXPECT_FALSE(tx.ErrorFlag()) << foreign.size();
        EXPECT_TRUE(tx.NoAnswer()) << foreign.size();
        EXPECT_EQ(Point(p).MissedReply, 1) << foreign.size();
        // Without the reset the second round would start with one miss on the point and end as a
        // timeout.
        Point(p).MissedReply = 0;
    }
}

// A late answer of an earlier request must never pass for the answer of this one.
TEST_F(TransactionTest, LateAnswerOfAnotherFunctionIsDroppedAndTheRealAnswerTaken) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    PollRequest r = Read({p});
    r.TimeEstimate = 2000;
    // Both frames are 7 bytes long with a sound CRC and the same slave, so only the function byte,
    // 4 against 3, tells them apart.
    const Bytes late = WithCrc({1, 4, 2, 0x0B, 0xAD});  // an input register read, same length
    const Bytes real = WithCrc({1, 3, 2, 0x00, 0x2A});
    Bytes both = late;
    both.insert(both.end(), real.begin(), real.end());
    AnswerWith(both);
    Run(r);
    EXPECT_FALSE(tx.ErrorFlag());
    EXPECT_FALSE(tx.NoAnswer());
    const auto rx = tx.RxBuffer();
    // The real answer must stand at the start of the buffer: the dropped frame gives its place up
    // to the bytes that came behind it in the same arrival.
    EXPECT_TRUE(std::equal(real.begin(), real.end(), rx.begin()));
}

// The late frames are 9, 8, 5, 7 and 5 bytes long while the request expects 7. Each has to be
// dropped at its own length, since cutting at the expected length would tear the real answer
// behind it.
TEST_F(TransactionTest, LateOrForeignAnswerIsDroppedAndTheRealAnswerTaken) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    for (const Bytes& late : {WithCrc({1, 3, 4, 0, 1, 0, 2}),  // a two-register read
                              WithCrc({1, 6, 0, 9, 0, 7}),     // a write echo
                              WithCrc({1, 0x84, 2}),           // an exception of another read
                              WithCrc({7, 3, 2, 0, 9}),        // another slave's answer
                              WithCrc({7, 0x83, 2})}) {        // another slave's exception
        PollRequest r = Read({p});
        r.TimeEstimate = 2000;
        const Bytes real = WithCrc({1, 3, 2, 0x00, 0x2A});
        Bytes both = late;
        both.insert(both.end(), real.begin(), real.end());
        AnswerWith(both);
        Run(r);
        EXPECT_FALSE(tx.ErrorFlag()) << late.size();
        EXPECT_FALSE(tx.NoAnswer()) << late.size();
        const auto rx = tx.RxBuffer();
        EXPECT_TRUE(std::equal(real.begin(), real.end(), rx.begin())) << late.size();
    }
}

TEST_F(TransactionTest, LateWriteEchoOfTheSameLengthIsNoAnswerToARead) {
    const uint16_t p = Add(kCoils, 1);
    db.BuildTopology();
    PollRequest r = Read({p}, 17);  // 17 coils: 3 data bytes, 8 bytes like a write echo
    r.RegisterKind = kCoils;
    // Length, slave and CRC all fit the expected answer, so the function byte, 5 against 1, is
    // what rules it out.
    AnswerWith(WithCrc({1, 5, 0, 0, 0xFF, 0x00}));
    Run(r);
    EXPECT_TRUE(tx.NoAnswer());
    EXPECT_FALSE(tx.ErrorFlag());
    EXPECT_EQ(Point(p).MissedReply, 1);
}

TEST_F(TransactionTest, WriteEchoOfAnotherValueIsNoConfirmation) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    PollRequest w = Write(kHoldingRegisters, p, 1000);
    // Function, address and length match the write; only the value differs, 7 against 1000. Taking
    // it would mark the point with a value the slave has not confirmed.
    AnswerWith(WithCrc({1, 6, 0, 0, 0x00, 0x07}));  // the echo of an earlier write of 7
    Run(w);
    EXPECT_TRUE(tx.NoAnswer());
    EXPECT_EQ(Point(p).Quality, kQualityNotReadYet);
}

TEST_F(TransactionTest, ExceptionAnswerToAnotherFunctionIsNoAnswer) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    PollRequest r = Read({p});
    AnswerWith(WithCrc({1, 0x84, 0x02}));  // names function 04, the request is 03
    Run(r);
    EXPECT_FALSE(tx.ErrorFlag());
    EXPECT_TRUE(tx.NoAnswer());
    EXPECT_EQ(Point(p).MissedReply, 1);
}

TEST_F(TransactionTest, RequestWhoseAnswerCannotFitTheBufferIsNotSent) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    // A negative count, one whose byte count does not fit 32 bits, and 126 registers, one more
    // than a Modbus read allows: 3 + 252 + 2 = 257 bytes.
    for (const int32_t count : {-3, 0x7FFFFFFF, 126}) {
        PollRequest r = Read({p}, count);
        Run(r);
        EXPECT_TRUE(tx.NoAnswer()) << count;
        // All three rounds use the same point, yet none ends in a timeout, as a second miss would.
        // A request that was never sent does not count against the slave.
        EXPECT_FALSE(tx.ErrorFlag()) << count;
    }
    EXPECT_TRUE(line.SentFrames().empty());
}

// --- a line whose adapter hears its own frames ---------------------------------------------

class EchoTransactionTest : public TransactionTest {
  protected:
    EchoTransactionTest() : TransactionTest(true) {}
    static Bytes Joined(const Bytes& a, const Bytes& b) {
        Bytes joined = a;
        joined.insert(joined.end(), b.begin(), b.end());
        return joined;
    }
};

// Exactly the frame that Read sends for one register, CRC included. The echo tests play it back as
// the echo, so it has to change along with Read.
const Bytes kReadFrame{1, 3, 0, 0, 0, 1, 0x84, 0x0A};
const Bytes kReadAnswer = test::WithCrc({1, 3, 2, 0x12, 0x34});

struct EchoCase {
    const char* what;
    // Where the line's bytes (the echo, then the answer) are cut into arrivals.
    std::vector<std::size_t> cuts;
};

// Uses WithParamInterface because the fixture already derives from testing::Test; TestWithParam
// would bring in that base a second time.
class EchoArrivals : public EchoTransactionTest, public testing::WithParamInterface<EchoCase> {};

TEST_P(EchoArrivals, AreDroppedExactlyAndTheAnswerBehindThemServesTheRequest) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    PollRequest r = Read({p});
    r.TimeEstimate = 2000;  // only the answer ends it in time
    const Bytes wire = Joined(kReadFrame, kReadAnswer);
    line.SetOnSend([&](test::FakeSerialPort& port, const Bytes&) {
        std::size_t from = 0;
        // The cuts are rising offsets into 15 bytes, 8 of echo and 7 of answer. With 3 and 6 the
        // arrivals are bytes 0 to 2, 3 to 5 and 6 to 14, the last holding two bytes of echo and
        // the whole answer. Without cuts everything comes in the one arrival after the loop.
        for (const std::size_t cut : GetParam().cuts) {
            port.Arrive({wire.begin() + from, wire.begin() + cut});
            from = cut;
        }
        port.Arrive({wire.begin() + from, wire.end()});
    });
    Run(r);
    EXPECT_FALSE(tx.ErrorFlag());
    EXPECT_FALSE(tx.NoAnswer());
    EXPECT_EQ(tx.LastAnswerLength(), 7);
    const auto rx = tx.RxBuffer();
    EXPECT_TRUE(std::equal(kReadAnswer.begin(), kReadAnswer.end(), rx.begin()));
    // A matching echo is expected traffic: it is neither counted as a dropped frame nor reported
    // as a mismatch.
    EXPECT_EQ(tx.TakeDroppedFrames(), 0u);
    EXPECT_EQ(tx.TakeEchoMismatch(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, EchoArrivals,
    testing::Values(EchoCase{"echo then answer", {8}}, EchoCase{"echo and answer in one read", {}},
                    EchoCase{"echo in pieces, the last with the answer", {3, 6}},
                    EchoCase{"byte by byte", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}}),
    test::CaseName());

TEST_F(EchoTransactionTest, TheEchoOfAWriteIsNoConfirmationOfIt) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    PollRequest w = Write(kHoldingRegisters, p, 1000);
    // The slave's answer to a write repeats the request: only the second copy is an answer.
    line.SetOnSend([](test::FakeSerialPort& port, const Bytes& frame) { port.Arrive(frame); });
    Run(w);
    EXPECT_TRUE(tx.NoAnswer());
    EXPECT_NE(Point(p).Quality, kQualityGood);

    line.SetOnSend([](test::FakeSerialPort& port, const Bytes& frame) {
        port.Arrive(frame);
        port.Arrive(frame);
    });
    // The same write again, as its retry. The first miss left no pending error, so nothing has to
    // be taken before this Run.
    Run(w);
    EXPECT_FALSE(tx.NoAnswer());
    EXPECT_FALSE(tx.ErrorFlag());
    EXPECT_EQ(Point(p).Quality, kQualityGood);
}

TEST_F(EchoTransactionTest, AnEchoThatDiffersIsALineErrorAndItsAnswerIsNotTaken) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    PollRequest r = Read({p});
    r.TimeEstimate = 20;  // the line is kept for 100 ms after the error
    Bytes garbled = kReadFrame;
    // Changes the fifth byte from 00 to 10. The sound answer right behind must not be used, since
    // a request garbled on the line may not be what the slave answered.
    garbled[4] ^= 0x10;
    AnswerWith(Joined(garbled, kReadAnswer));
    Run(r);
    EXPECT_TRUE(tx.ErrorFlag());
    EXPECT_EQ(tx.ErrorCode(), kFramingError);
    EXPECT_FALSE(tx.NoAnswer());
    EXPECT_EQ(Point(p).Quality, kQualityNotReadYet);
    EXPECT_EQ(Point(p).MissedReply, 0);
    EXPECT_EQ(r.Retried, 0);
    // Only as many bytes as were sent are shown as heard: the seven bytes of the answer that
    // followed are left out.
    EXPECT_EQ(tx.TakeEchoMismatch(), "sent 01 03 00 00 00 01 84 0A, heard 01 03 00 00 10 01 84 0A");
    EXPECT_EQ(tx.TakeEchoMismatch(), "");  // said once
    // Clears the pending framing error, which would otherwise stop the next Run before it sends.
    tx.TakeErrorStatus();

    // The next request starts afresh: what was left of the last is cleared first.
    const int clears = line.ClearInputCount();
    AnswerWith(Joined(kReadFrame, kReadAnswer));
    Run(r);
    EXPECT_GT(line.ClearInputCount(), clears);
    EXPECT_FALSE(tx.ErrorFlag());
    EXPECT_FALSE(tx.NoAnswer());
    EXPECT_EQ(tx.LastAnswerLength(), 7);
}

TEST_F(EchoTransactionTest, AnAdapterThatEchoesNothingHandsOverTheAnswerAsADifferentEcho) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    PollRequest r = Read({p});
    AnswerWith(kReadAnswer);
    Run(r);
    EXPECT_EQ(tx.ErrorCode(), kFramingError);
    // The first two bytes, 01 03, match the request; the third, 02 against 00, does not. All seven
    // bytes heard are reported although the frame has eight, so the text shows that an answer came
    // where the echo was expected.
    EXPECT_EQ(tx.TakeEchoMismatch(), "sent 01 03 00 00 00 01 84 0A, heard 01 03 02 12 34 B5 33");
}

TEST_F(EchoTransactionTest, TheResponseTimeCountsFromTheEchosLastByte) {
    const uint16_t p = Add(kHoldingRegisters, 1);
    db.BuildTopology();
    PollRequest r = Read({p});
    r.TimeEstimate = 100;  // 500 ms
    // A slow adapter: the echo comes late, and the slave's answer more than a response time
    // after the request was handed over, but within one after the echo.
    std::thread adapter;
    line.SetOnSend([&](test::FakeSerialPort& port, const Bytes& frame) {
        // The frame is captured by value because the handler's reference may be gone once the send
        // returns, long before the thread uses it.
        adapter = std::thread([&port, frame] {
            std::this_thread::sleep_for(300ms);
            port.Arrive(frame);
            // The answer comes 650 ms after the send, past the 500 ms response time, but 350 ms
            // after the echo. It is taken only if the wait starts again at the echo.
            std::this_thread::sleep_for(350ms);
            port.Arrive(kReadAnswer);
        });
    });
    Run(r);
    adapter.join();
    EXPECT_FALSE(tx.NoAnswer());
    EXPECT_FALSE(tx.ErrorFlag());
    EXPECT_EQ(tx.LastAnswerLength(), 7);
}

TEST(ResponseTime, IsFiveTimesTheEstimateOrASecondWithoutOne) {
    PollRequest r;
    r.TimeEstimate = 40;
    EXPECT_EQ(PortTransaction::ResponseTime(r), 200ms);
    // Zero and negative estimates both mean that there is none; multiplying them would give a wait
    // that is over before it begins.
    r.TimeEstimate = -1;
    EXPECT_EQ(PortTransaction::ResponseTime(r), 1000ms);
    r.TimeEstimate = 0;
    EXPECT_EQ(PortTransaction::ResponseTime(r), 1000ms);
}

struct MaskCase {
    uint32_t mask;
    int32_t code;
};

class LineErrorCodeOf : public testing::TestWithParam<MaskCase> {};

TEST_P(LineErrorCodeOf, FollowsTheMaskTable) {
    EXPECT_EQ(ErrorCodeOfLineErrors(GetParam().mask), GetParam().code);
}

// The whole mask is looked up, not its lowest bit: 0x0001 gives 5 and 0x0002 gives 9, but both
// together give 11. The same code covers a bit without an entry, 0x0020, and an empty mask. Two
// masks, 0x0001 and 0x0100, share code 5.
INSTANTIATE_TEST_SUITE_P(Masks, LineErrorCodeOf,
                         testing::Values(MaskCase{0x0001, 5}, MaskCase{0x0002, 9},
                                         MaskCase{0x0004, 8}, MaskCase{0x0008, 6},
                                         MaskCase{0x0010, 10}, MaskCase{0x0100, 5},
                                         MaskCase{0x0400, 7}, MaskCase{0x8000, 12},
                                         MaskCase{0x0003, 11}, MaskCase{0x0020, 11},
                                         MaskCase{0, 11}),
                         test::CaseName());

struct SilenceCase {
    const char* what;
    uint16_t word;
    // Empty means that the pause is worked out from the line settings. Zero is a configured value
    // like any other, so it cannot stand for "not set".
    std::optional<std::chrono::microseconds> configured;
    std::chrono::microseconds expected;
};

class SilentIntervalOf : public testing::TestWithParam<SilenceCase> {};

TEST_P(SilentIntervalOf, IsThreeAndAHalfCharactersOrTheFixedOrConfiguredPause) {
    EXPECT_EQ(SilentInterval(GetParam().word, GetParam().configured), GetParam().expected)
        << GetParam().what;
}

// A character is the start bit, the data bits, parity and stop bits, so 8E2 has 12 and 3.5 of them
// make 42 bits. Results are rounded up so that the pause is never too short: 38.5 bits at 9600
// baud are 4010.4 us and give 4011.
INSTANTIATE_TEST_SUITE_P(
    Cases, SilentIntervalOf,
    testing::Values(
        SilenceCase{"9600 8N1: 35 bits", 0x0067, std::nullopt, std::chrono::microseconds(3646)},
        SilenceCase{"9600 8E1: 38.5 bits", 0x00E7, std::nullopt, std::chrono::microseconds(4011)},
        SilenceCase{"19200 8E2: 42 bits", 0x00F8, std::nullopt, std::chrono::microseconds(2188)},
        SilenceCase{"above 19200 it is fixed", 0x0069, std::nullopt,
                    std::chrono::microseconds(1750)},
        SilenceCase{"configured pause wins", 0x0067, std::chrono::microseconds(20000),
                    std::chrono::microseconds(20000)},
        SilenceCase{"configured zero", 0x0061, std::chrono::microseconds(0),
                    std::chrono::microseconds(0)}),
    test::CaseName());

// Ten bits a character for 8N1. Unlike the silent interval, the result is rounded down: 80 bits at
// 9600 baud take 8333.3 us and give 8333, and 2450 bits at 115200 take 21267.4 us and give 21267.
TEST(WireTime, CountsEveryBitOfEveryCharacter) {
    EXPECT_EQ(WireTime(0x0067, 8), std::chrono::microseconds(8333));     // 80 bits at 9600
    EXPECT_EQ(WireTime(0x006B, 245), std::chrono::microseconds(21267));  // 2450 bits at 115200
}

}  // namespace
}  // namespace velkaro
