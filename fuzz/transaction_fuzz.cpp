// The answer path of a transaction, on a recording fake of the line. An input is a small point
// database, then up to a dozen runs of requests of the kinds a port thread runs, new ones or
// earlier ones again (as a plan cycles and a queue retries), each with what the line does while
// it waits: bytes in arbitrary pieces, frames built to fit the request or to nearly fit it
// (another function, byte count, slave or CRC), exception answers, echoes of a write, line
// errors, failing reads, a line that takes the request only in parts or not at all. Between
// the runs: noise, line errors, a line lost and back, a line that cannot be opened. A request
// without a complete answer ends by its response timer, 5 ms after it was sent.
//
// Beyond memory safety: a request counts as served only with a sound answer of its expected
// length that fits it; every error code is one of the table; qualities and miss flags keep
// their defined values; a request is done only after its retry.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/ErrorStatus.h"
#include "core/LineSettings.h"
#include "engine/Decode.h"
#include "engine/PortTransaction.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzPoints.h"
#include "tests/support/FakeSerialPort.h"
#include "tests/support/Requests.h"

namespace velkaro::fuzz {
namespace {

using Bytes = std::vector<uint8_t>;
using test::WithCrc;

constexpr int kMaxPoints = 12;
constexpr int kMaxRequests = 12;
// 115200 baud, 8 data bits: the silence before the next request is well under a millisecond.
constexpr uint16_t kFastLine = 0x006B;
constexpr uint32_t kLineErrors[] = {CE_RXOVER, CE_OVERRUN, CE_RXPARITY, CE_FRAME, CE_BREAK,
                                    CE_TXFULL, CE_IOE,     CE_MODE,     0,        0x0006};

// Mostly the request's own byte, sometimes any other.
uint8_t Mostly(FuzzInput& in, uint8_t own) {
    return in.Byte() < 224 ? own : in.Byte();
}

// A frame for the request on the line: raw bytes, or an answer built from the request with the
// fuzzer's changes, with a sound CRC unless the fuzzer spoils it.
Bytes Frame(FuzzInput& in, const TxFrame& tx) {
    Bytes body;
    switch (in.Byte() % 4) {
        case 0:
            return in.Bytes(in.Byte() % 48);
        case 1: {  // a read answer: slave, function, byte count, data
            const int data = in.Byte() < 224 ? std::max(tx.ExpectedLength - 5, 0) : in.Byte();
            body = {Mostly(in, tx.bytes[0]), Mostly(in, tx.bytes[1]),
                    Mostly(in, static_cast<uint8_t>(data))};
            const Bytes values = in.Bytes(static_cast<std::size_t>(data));
            body.insert(body.end(), values.begin(), values.end());
            body.resize(3 + static_cast<std::size_t>(data));
            break;
        }
        case 2:  // the echo of a write, perhaps with one byte changed
            body.assign(tx.bytes.begin(), tx.bytes.begin() + 6);
            body[in.Byte() % 6] ^= in.Byte() < 128 ? 0 : in.Byte();
            break;
        default:  // an exception answer
            body = {Mostly(in, tx.bytes[0]), Mostly(in, tx.bytes[1] | 0x80), in.Byte()};
            break;
    }
    if (in.Byte() >= 240) {
        body.push_back(in.Byte());  // a CRC that is most likely wrong
        body.push_back(in.Byte());
        return body;
    }
    return WithCrc(std::move(body));
}

// What the line does while the request waits, run when the request is first sent.
void PlayLine(FuzzInput& in, const TxFrame& tx, std::vector<std::function<void()>>& steps,
              test::FakeSerialPort& line) {
    const int events = in.Byte() % 6;
    for (int e = 0; e < events; ++e) {
        switch (in.Byte() % 4) {
            case 0:
            case 1: {  // a frame in pieces
                Bytes frame = Frame(in, tx);
                const int pieces = 1 + in.Byte() % 4;
                for (int p = 0; p < pieces && !frame.empty(); ++p) {
                    std::size_t size = frame.size();
                    if (p + 1 < pieces) {
                        size = std::min<std::size_t>(size, 1 + in.Byte() % frame.size());
                    }
                    Bytes piece(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(size));
                    frame.erase(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(size));
                    steps.push_back([&line, piece] { line.Arrive(piece); });
                }
                break;
            }
            case 2: {
                const uint32_t errors = in.Byte() < 240 ? in.Pick(kLineErrors) : in.U32();
                steps.push_back([&line, errors] { line.InjectError(errors); });
                break;
            }
            default: {
                const bool fail = in.Bool();
                steps.push_back([&line, fail] { line.FailReceive(fail); });
                break;
            }
        }
    }
}

// A request as the port thread gets it from its plan or its queue: a read of up to the
// protocol's 2000 items, or a one-item write; a kind without a transaction is passed over.
PollRequest Request(FuzzInput& in, int pointCount) {
    PollRequest r;
    r.RegisterKind = in.Byte() < 240 ? in.Pick(kKinds) : in.Byte() % 8;
    r.IsWrite = in.Bool() ? 1 : 0;
    const uint8_t where = in.Byte();
    r.StartAddress = where < 240 ? 1 + where % 24 : in.I32();
    const uint8_t size = in.Byte();
    r.Count = r.IsWrite != 0 ? 1 : size < 224 ? 1 + size % 32 : 1 + in.U16() % 2000;
    const uint8_t slave = in.Byte();
    r.ModbusID = slave < 192 ? 1 + slave % 3 : slave;
    r.LineSettings = kFastLine | (in.U16() & (kTwoStopBitsMask | kParityMask));
    r.WriteValue = in.U16();
    r.TimeEstimate = 1;  // a response time of 5 ms
    const int ids = in.Byte() % 5;
    for (int k = 0; k < ids; ++k) {
        r.PointIDs.push_back(static_cast<uint16_t>(in.Byte() % (pointCount + 2)));
    }
    return r;
}

void CheckPoints(const PointDatabase& db) {
    for (const auto& entry : db.IDIndex) {
        Require(IsKnownQuality(entry.Point->Quality), "a point has an undefined quality");
        Require(entry.Point->MissedReply <= 1, "a miss flag is neither 0 nor 1");
    }
}

// The port's side of the line: its points, its transaction, and the requests run so far, which
// the plan runs again cycle after cycle and the queue until they are done.
struct Port {
    explicit Port(FuzzInput& input) : in(input) {
        AddPoints(in, db, kMaxPoints);
        line.SetOnRxChar([this](int count) { tx.CommRxChar(count); });
        line.SetOnError([this](uint32_t errors) { tx.CommError(errors); });
        line.OpenPort();
        tx.Attach(&line);
    }
    ~Port() { tx.Attach(nullptr); }

    void Run(PollRequest& r);
    void RunAgain() {
        if (requests.empty()) {
            return;
        }
        Run(requests[in.Byte() % requests.size()]);
    }

    FuzzInput& in;
    PointDatabase db;
    std::mutex lock;
    test::FakeSerialPort line;
    PortTransaction tx{{db, lock, [] { return 46000.25; }, std::chrono::microseconds(0)}};
    std::vector<PollRequest> requests;
};

void Port::Run(PollRequest& r) {
    const std::optional<Transaction> t = TransactionFor(r);
    if (!t) {
        return;
    }
    const TxFrame frame = BuildTxFrame(*t, r);
    std::vector<std::function<void()>> steps;
    PlayLine(in, frame, steps, line);
    if (in.Byte() >= 240) {
        line.LimitSend(in.Byte() % kTxFrameLength);
    }
    bool played = false;
    line.SetOnSend([&](test::FakeSerialPort&, const Bytes&) {
        if (!played) {
            played = true;
            for (const auto& step : steps) {
                step();
            }
        }
    });
    tx.Run(*t, r);
    line.SetOnSend(nullptr);
    line.LimitSend(std::nullopt);
    line.FailReceive(false);

    if (!tx.ErrorFlag() && !tx.NoAnswer()) {
        const auto answer = tx.RxBuffer();
        const auto length = static_cast<std::size_t>(tx.LastAnswerLength());
        Require(tx.LastAnswerLength() == frame.ExpectedLength,
                "a served request's answer is not of its expected length");
        Require(IsSoundAnswer(answer.data(), length), "a served request's answer is not sound");
        Require(AnswerFitsRequest(answer.data(), length, frame.bytes),
                "a served request took an answer that does not fit it");
        if (r.IsWrite == 0) {
            DecodeResponse(answer.data(), length, r, {db, lock, 46000.5});
        }
    }
    const auto [flag, code] = tx.TakeErrorStatus();
    Require(code >= kNoError && code < static_cast<int32_t>(kErrorNames.size()),
            "an error code outside the table");
    Require(flag || code == kNoError, "an error code without its flag");
    Require(r.Done == 0 || r.Retried != 0, "a request is done without a retry");
    Require((r.Done != 0) == (r.Outcome != RequestOutcome::Pending),
            "a request is done without an outcome, or has one and is not done");
    CheckPoints(db);
}

}  // namespace
}  // namespace velkaro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace velkaro;
    fuzz::FuzzInput in(data, size);
    fuzz::Port port(in);
    port.requests.reserve(fuzz::kMaxRequests);  // they stay put while they run
    for (int runs = 0; runs < fuzz::kMaxRequests && !in.Empty();) {
        switch (in.Byte() % 8) {
            case 0:  // noise between requests
                port.line.Arrive(in.Bytes(1 + in.Byte() % 32));
                break;
            case 1:  // a line error between requests; the next request is not run
                port.line.InjectError(in.Pick(fuzz::kLineErrors));
                break;
            case 2:  // the line is lost while bytes come, and then it is back
                port.tx.Attach(nullptr);
                port.line.Arrive(in.Bytes(1 + in.Byte() % 32));
                port.tx.Attach(&port.line);
                break;
            case 3:  // the port cannot open its line
                port.tx.SetError(kOpenError);
                break;
            case 4:
            case 5:
                if (port.requests.size() < fuzz::kMaxRequests) {
                    port.requests.push_back(fuzz::Request(in, port.db.PointCount));
                    port.Run(port.requests.back());
                }
                ++runs;
                break;
            default:
                port.RunAgain();
                ++runs;
                break;
        }
    }
    return 0;
}
