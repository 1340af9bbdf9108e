// One request and its answer on one port, with the response timer and the rule of the second
// miss. The port thread runs the transactions; the serial line's handlers (CommRxChar,
// CommError) share the state under the port's lock.
//
// The wait for an answer is event-driven: the port thread waits on the line itself, with the
// response time as its deadline, and the line's handlers run in that wait as soon as the line
// has news, so an answer is taken up as soon as its last byte arrives and a waiting port uses
// no processor.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/ErrorStatus.h"
#include "core/PointDatabase.h"
#include "engine/RtuFrame.h"
#include "engine/SerialPort.h"
#include "engine/StopFlag.h"

namespace velkaro {

// The error code of a line error mask; two or more bits together are an unknown error.
int32_t ErrorCodeOfLineErrors(uint32_t errors);

// Silence kept on the line before a request: 3.5 character times at the word's settings, a
// fixed 1.75 ms above 19200 baud, or the port's configured pause.
std::chrono::microseconds SilentInterval(uint16_t lineSettings,
                                         std::optional<std::chrono::microseconds> configured);
// Time that count characters take on the wire at the word's settings.
std::chrono::microseconds WireTime(uint16_t lineSettings, int count);

struct TransactionContext {
    const PointDatabase& database;
    std::mutex& PointValueLock;
    std::function<double()> now;                     // the current local date-time as an OLE date
    std::optional<std::chrono::microseconds> pause;  // configured silence before a request
    // The session's stop flag: once it is set, a transaction under way gets at most
    // kStopGrace more, whatever the line does, so that a stop ends the port within a second.
    const StopFlag* stop = nullptr;
    // Added to every response time: the round trip of a line on the network, the delays
    // around each frame of an RS-485 line.
    std::chrono::microseconds networkDelay{0};
    // The line's adapter hears its own frames: the bytes of each request come back before its
    // answer, and are read and compared with what was sent; a difference is a line error. The
    // response time then counts from the echo's last byte, when the request has left the line.
    bool echo = false;
};

class PortTransaction {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kRxBufferSize = 256;
    // The response time of a request without a positive estimate.
    static constexpr std::chrono::milliseconds kDefaultResponseTime{1000};
    static constexpr std::chrono::milliseconds kStopGrace{900};

    explicit PortTransaction(TransactionContext context);

    // Five times the request's estimate; kDefaultResponseTime without a positive estimate.
    static Clock::duration ResponseTime(const PollRequest& request);

    // The line the transactions run on; its handlers must be connected to CommRxChar and
    // CommError. nullptr while the port has no line.
    void Attach(SerialPort* line);

    // Runs transaction t for the request. When it returns, the request was served when
    // ErrorFlag and NoAnswer are both false. meanwhile, if given, is called at most once, where
    // the thread would wait anyway: while the line is kept quiet before the request, or while
    // the request is on its way; no handler of the line runs in it. A Run that ends before
    // either may not call it.
    void Run(Transaction t, PollRequest& request, const std::function<void()>& meanwhile = {});

    // Runs the request passed through as it came (request.RawPdu) once, as Run runs a
    // transaction: no second try, and no point changes; the answer PDU, a normal one or an
    // exception, goes into request.RawAnswer (empty when no sound answer came). ErrorCode then
    // says kPlcException for an exception answer, kCrcError for a damaged one.
    void RunRaw(PollRequest& request, const std::function<void()>& meanwhile = {});

    void CommRxChar(int count);
    void CommError(uint32_t errors);

    // The state that the polling loop reads after a transaction.
    bool ErrorFlag() const;
    bool NoAnswer() const;
    int32_t ErrorCode() const;
    // Copies the answer of the last completed transaction.
    std::array<uint8_t, kRxBufferSize> RxBuffer() const;
    int32_t LastAnswerLength() const;
    // What the statistics count of the last Run: whether its request went out on the line,
    // the time from its hand-over to the line until the last byte of its answer (when one
    // came), and the exception code of an exception answer.
    bool LastSent() const;
    std::optional<Clock::duration> LastResponseTime() const;
    uint8_t LastExceptionCode() const;
    // Frames dropped since the last call: late answers, frames for another slave, bytes that
    // arrived while no request waited, and the answers that the line itself dropped.
    uint64_t TakeDroppedFrames();

    // The first echo since the last call that differed from its request, as "sent 01 03 ...,
    // heard 01 83 ..."; "" when none did.
    std::string TakeEchoMismatch();

    // Sets a failure that is to be reported (an open error, a lost line).
    void SetError(int32_t code);
    // The report's view: takes the pending failure (flag and code) and clears both.
    std::pair<bool, int32_t> TakeErrorStatus();

  private:
    // What a transaction sends and awaits.
    struct Exchanged {
        Transaction t;
        std::span<const uint8_t> wire;
        std::array<uint8_t, kTxFrameLength> bytes;  // the first bytes, that answers are matched to
        int32_t expected;                           // length of the normal answer
        bool raw;
    };
    void Exchange(const Exchanged& x, PollRequest& request, const std::function<void()>& meanwhile);
    void EndRaw();
    // The bytes in RxBuffer_ of a request passed through: complete once they hold its answer.
    void RawBytesLocked(bool shortRead, Clock::time_point arrived);
    void ResponseTimeoutLocked();
    // The response deadline, cut short kStopGrace after the stop flag was first seen set.
    Clock::time_point Limit(Clock::time_point deadline, std::optional<Clock::time_point>& stopSeen);
    // Waits on the line, its handlers running, until done() holds (looked at under the lock)
    // or the deadline; false when the deadline came first.
    // The deadline is looked at afresh in every turn: a handler may move it.
    bool WaitOnLine(std::unique_lock<std::mutex>& lock, SerialPort& line,
                    const Clock::time_point& deadline, const std::function<bool()>& done);
    // Answers of earlier requests that arrive late, while this one waits, are dropped: a sound
    // frame of the expected length that does not fit the request, and an exception answer
    // that names another function. True when the frame left at the front is the awaited
    // answer and its CRC has been found right.
    bool DropStaleAnswers();
    // Calls meanwhile first when there is silence still to keep.
    void WaitForSilence(SerialPort& line, uint16_t lineSettings,
                        const std::function<void()>& meanwhile);
    // Reads what has come of the request's echo, of the count bytes waiting, and compares it
    // with the request; the bytes read, or -1 when they differ (the transaction then ends in
    // a line error) or the read failed.
    int TakeEcho(int count);
    // A sound exception answer from the request's slave to the request's function.
    bool IsRefusal(const uint8_t* front, std::size_t received) const;
    void EndTransaction(Transaction t, PollRequest& request);
    // After an exception answer: the points' qualities, and the rule of the second refusal.
    void Refused(bool isWrite, PollRequest& request);
    // A read's points, or the point that a write writes.
    void MarkRequestPoints(bool isWrite, const PollRequest& request, uint16_t quality);
    void MarkPoint(uint16_t id, uint16_t quality);

    TransactionContext context_;
    mutable std::mutex mutex_;  // the port's lock
    SerialPort* line_ = nullptr;

    // Transaction state, under mutex_.
    std::array<uint8_t, kTxFrameLength> TxFrame_{};
    std::vector<uint8_t> TxWire_;   // the request as sent, kept on a line that echoes it
    std::size_t echoExpected_ = 0;  // bytes of the echo to come; 0 without an echo
    std::size_t echoHeard_ = 0;
    std::string echoMismatch_;
    // The end of the wait for the answer; the echo's last byte sets it afresh.
    Clock::time_point answerDeadline_{};
    Clock::duration responseAllowance_{};  // of the request under way
    std::array<uint8_t, kRxBufferSize> RxBuffer_{};
    int32_t RxCount_ = 0;
    int32_t ExpectedLength_ = 0;
    int32_t LastAnswerLength_ = 0;
    bool InTransaction_ = false;
    bool AnswerComplete_ = false;
    bool NoAnswer_ = false;
    bool ErrorFlag_ = false;
    int32_t ErrorCode_ = 0;
    uint8_t ExceptionCode_ = 0;  // of the last exception answer
    PollRequest* CurrentRequest_ = nullptr;
    Clock::time_point lastLineActivity_{};
    bool lastSent_ = false;
    Clock::time_point sentAt_{};
    std::optional<Clock::duration> responseTime_;
    uint64_t droppedFrames_ = 0;
    Clock::time_point guardUntil_{};  // the line is kept after a missed answer until then
    // The line's queues may hold something of an earlier transaction: they are cleared before
    // the next request.
    bool queuesUnsettled_ = true;
    // Of a request passed through: its RTU frame, and the length of its sound answer (0: none).
    bool raw_ = false;
    std::vector<uint8_t> rawRequest_;
    std::size_t lastRawAnswer_ = 0;
};

}  // namespace velkaro
