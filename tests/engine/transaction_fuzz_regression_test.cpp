// Faults that the transaction fuzzer found, each as the smallest case that shows it.
//
// Bytes after a complete answer: the line's handler can run again between the last byte of an
// answer and the moment the port thread takes the answer up (noise on the line, a second frame
// right behind the first). Those bytes must not change the answer taken: they went into the
// receive buffer from its start, so the answer counted as served held their bytes, and a read
// put them into its points with Quality 0. Such bytes are dropped now.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "engine/PortTransaction.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeSerialPort.h"
#include "tests/support/Requests.h"

namespace velkaro {
namespace {

using Bytes = std::vector<uint8_t>;
using test::WithCrc;

struct AfterAnswerCase {
    const char* what;
    uint8_t IsWrite;
    Bytes answer;  // the sound answer of the request below
    Bytes after;   // what arrives next, before the port thread wakes
};

class BytesAfterTheAnswer : public testing::TestWithParam<AfterAnswerCase> {};

TEST_P(BytesAfterTheAnswer, LeaveTheAnswerAsItCame) {
    const AfterAnswerCase& c = GetParam();
    PointDatabase db;
    auto point = std::make_unique<PointRecord>();
    point->RegisterType = "4";
    point->COMPort = 1;
    point->ID = 1;
    db.PointList.push_back(std::move(point));
    db.PointCount = 1;
    db.BuildTopology();
    std::mutex lock;
    test::FakeSerialPort line;
    PortTransaction tx({db, lock, [] { return 46000.25; }, std::chrono::microseconds(0)});
    line.SetOnRxChar([&tx](int count) { tx.CommRxChar(count); });
    line.OpenPort();
    tx.Attach(&line);

    PollRequest r;  // holding register 1 of slave 1, 5 ms response time
    r.RegisterKind = kHoldingRegisters;
    r.StartAddress = 1;
    r.Count = 1;
    r.ModbusID = 1;
    r.IsWrite = c.IsWrite;
    r.WriteValue = 0x1234;
    r.PointIDs = {1};
    r.TimeEstimate = 1;
    line.SetOnSend([&c](test::FakeSerialPort& port, const Bytes&) {
        port.Arrive(c.answer);
        port.Arrive(c.after);
    });
    tx.Run(*TransactionFor(r), r);

    ASSERT_FALSE(tx.ErrorFlag()) << c.what;
    ASSERT_FALSE(tx.NoAnswer()) << c.what;
    ASSERT_EQ(tx.LastAnswerLength(), static_cast<int32_t>(c.answer.size())) << c.what;
    const auto rx = tx.RxBuffer();
    EXPECT_EQ(Bytes(rx.begin(), rx.begin() + tx.LastAnswerLength()), c.answer) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    FuzzFindings, BytesAfterTheAnswer,
    testing::Values(AfterAnswerCase{"noise after a read answer",
                                    0,
                                    WithCrc({1, 3, 2, 0x12, 0x34}),
                                    {0xFF, 0x00}},
                    AfterAnswerCase{"a second read answer", 0, WithCrc({1, 3, 2, 0x12, 0x34}),
                                    WithCrc({1, 3, 2, 0x56, 0x78})},
                    AfterAnswerCase{"an exception after the echo of a write", 1,
                                    WithCrc({1, 6, 0, 0, 0x12, 0x34}), WithCrc({1, 0x86, 2})}),
    test::CaseName());

}  // namespace
}  // namespace velkaro
