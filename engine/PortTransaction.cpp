#include "engine/PortTransaction.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "core/LineSettings.h"
#include "engine/Decode.h"
#include "engine/RawFrame.h"

namespace velkaro {

namespace {

struct LineErrorCode {
    uint32_t mask;
    int32_t code;
};

constexpr std::array<LineErrorCode, 8> kLineErrorCodes{{
    {CE_RXOVER, kBufferOverrun},
    {CE_OVERRUN, kUartOverrun},
    {CE_RXPARITY, kParityError},
    {CE_FRAME, kFramingError},
    {CE_BREAK, kLineBreak},
    {CE_TXFULL, kBufferOverrun},
    {CE_IOE, kIoError},
    {CE_MODE, kUnknownMode},
}};

// Bits of one character on the line: start bit, data bits, parity bit, stop bits.
int BitsPerCharacter(uint16_t word) {
    const int dataBits = 5 + ((word & kDataBitsMask) >> kDataBitsShift);
    const int parity = (word & kParityMask) != 0 ? 1 : 0;
    const int stopBits = (word & kTwoStopBitsMask) != 0 ? 2 : 1;
    return 1 + dataBits + parity + stopBits;
}

int32_t BaudOf(uint16_t word) {
    const int32_t rate = RateOfBaudCode(word & kBaudCodeMask);
    return rate > 0 ? rate : 9600;
}

}  // namespace

int32_t ErrorCodeOfLineErrors(uint32_t errors) {
    for (const LineErrorCode& entry : kLineErrorCodes) {
        if (entry.mask == errors) {
            return entry.code;
        }
    }
    return kUnknownError;
}

std::chrono::microseconds WireTime(uint16_t lineSettings, int count) {
    const int64_t bits = int64_t{BitsPerCharacter(lineSettings)} * count;
    return std::chrono::microseconds(bits * 1000000 / BaudOf(lineSettings));
}

std::chrono::microseconds SilentInterval(uint16_t lineSettings,
                                         std::optional<std::chrono::microseconds> configured) {
    if (configured) {
        return *configured;
    }
    // A slave takes 3.5 character times of silence as the start of a new frame; above 19200
    // baud the protocol fixes the interval at 1750 us.
    if (BaudOf(lineSettings) > 19200) {
        return std::chrono::microseconds(1750);
    }
    const int64_t bits = int64_t{BitsPerCharacter(lineSettings)} * 35;
    return std::chrono::microseconds((bits * 1000000 / BaudOf(lineSettings) + 9) / 10);
}

PortTransaction::PortTransaction(TransactionContext context) : context_(std::move(context)) {}

void PortTransaction::Attach(SerialPort* line) {
    const std::lock_guard lock(mutex_);
    line_ = line;
    queuesUnsettled_ = true;
}

PortTransaction::Clock::duration PortTransaction::ResponseTime(const PollRequest& request) {
    if (request.TimeEstimate <= 0) {
        return kDefaultResponseTime;
    }
    return std::chrono::milliseconds(int64_t{request.TimeEstimate} * 5);
}

void PortTransaction::WaitForSilence(SerialPort& line, uint16_t lineSettings,
                                     const std::function<void()>& meanwhile) {
    // The silence counts from the end of the last byte on the line, so the work since then
    // (the report, the decoding, the queue) is part of it. The wait is a wait on the line:
    // what the line says meanwhile (bytes of nobody's, a line error, its loss) is taken before
    // the request goes out, and with a silence already kept it is looked at once.
    // A thread woken by its timer runs some 10 to 50 us after it: the last stretch of the
    // silence is spent looking at the clock, so that the request goes out when it is due (at
    // most that much processor time a request, and none on a line without a pause).
    constexpr auto kOnTheClock = std::chrono::microseconds(40);
    const auto until = lastLineActivity_ + SilentInterval(lineSettings, context_.pause);
    if (Clock::now() >= until) {
        line.WaitForEvents(until);  // what came meanwhile, without a wait
        return;
    }
    meanwhile();
    while (Clock::now() < until - kOnTheClock) {
        line.WaitForEvents(until - kOnTheClock);
    }
    while (Clock::now() < until) {
    }
    line.WaitForEvents(until);  // what came meanwhile, without a wait
}

void PortTransaction::Run(Transaction t, PollRequest& request,
                          const std::function<void()>& meanwhile) {
    const TxFrame frame = BuildTxFrame(t, request);
    Exchange({t, {frame.wire.data(), frame.length}, frame.bytes, frame.ExpectedLength, false},
             request, meanwhile);
}

void PortTransaction::RunRaw(PollRequest& request, const std::function<void()>& meanwhile) {
    request.RawAnswer.clear();
    if (request.RawPdu.empty() || request.RawPdu.size() > kMaxRtuFrameLength - 3) {
        return;
    }
    const std::vector<uint8_t> wire =
        RawRtuFrame(static_cast<uint8_t>(request.ModbusID), request.RawPdu);
    std::array<uint8_t, kTxFrameLength> bytes{};
    std::copy_n(wire.begin(), std::min(wire.size(), bytes.size()), bytes.begin());
    {
        const std::lock_guard lock(mutex_);
        rawRequest_ = wire;
    }
    Exchange({Transaction::ReadHoldingRegisters, wire, bytes,
              static_cast<int32_t>(kExceptionAnswerLength), true},
             request, meanwhile);
    const std::lock_guard lock(mutex_);
    if (lastRawAnswer_ > 0) {
        // The PDU: without the address and the CRC.
        request.RawAnswer.assign(RxBuffer_.begin() + 1, RxBuffer_.begin() + lastRawAnswer_ - 2);
    }
}

void PortTransaction::Exchange(const Exchanged& x, PollRequest& request,
                               const std::function<void()>& meanwhile) {
    const Transaction t = x.t;
    // The caller's work is done once, at the first wait: the guard or the silence before the
    // request, or else the wait for its answer.
    bool meanwhileDone = !meanwhile;
    const std::function<void()> once = [&] {
        if (!std::exchange(meanwhileDone, true)) {
            meanwhile();
        }
    };
    SerialPort* line = nullptr;
    {
        const std::lock_guard lock(mutex_);
        lastSent_ = false;
        responseTime_.reset();
        if (InTransaction_ || ErrorFlag_ || line_ == nullptr) {
            return;
        }
        line = line_;
    }
    {
        // After a missed answer the line is kept for the missed request's response time once
        // more, and whatever arrives in it is dropped: an answer that comes late must not pass
        // for the answer of the next request.
        std::unique_lock lock(mutex_);
        if (guardUntil_ > Clock::now()) {
            lock.unlock();
            once();
            lock.lock();
        }
        WaitOnLine(lock, *line, guardUntil_, [this] { return ErrorFlag_ || line_ == nullptr; });
    }
    WaitForSilence(*line, request.LineSettings, once);

    std::unique_lock lock(mutex_);
    if (InTransaction_ || ErrorFlag_ || line_ == nullptr) {
        return;
    }
    if (x.expected < static_cast<int32_t>(kExceptionAnswerLength) ||
        x.expected > static_cast<int32_t>(kRxBufferSize)) {
        NoAnswer_ = true;  // no answer of that length can come: not served
        return;
    }
    CurrentRequest_ = &request;
    // Cleared only when something may be in them: after a transaction that ended in a good
    // answer, every byte of it has been read and the request has gone out.
    if (queuesUnsettled_) {
        line_->ClearInput();
        line_->ClearOutput();
        queuesUnsettled_ = false;
    }
    InTransaction_ = true;
    raw_ = x.raw;
    lastRawAnswer_ = 0;
    ExpectedLength_ = x.expected;
    AnswerComplete_ = false;
    TxFrame_ = x.bytes;
    echoHeard_ = 0;
    echoExpected_ = 0;
    if (context_.echo) {  // only an echo is compared with what was sent
        TxWire_.assign(x.wire.begin(), x.wire.end());
        echoExpected_ = x.wire.size();
    }
    responseAllowance_ = ResponseTime(request) + context_.networkDelay;
    answerDeadline_ = Clock::now() + responseAllowance_;
    const auto deadline = answerDeadline_;
    lock.unlock();

    // A line held off by flow control takes the frame in parts, or not at all: keep offering
    // the rest until the response time is up, then count the request as unanswered.
    std::size_t sent = 0;
    std::optional<Clock::time_point> stopSeen;
    while (sent < x.wire.size() && Clock::now() < Limit(deadline, stopSeen)) {
        const int n = line->SendBytes(x.wire.data() + sent, x.wire.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // A read sent ahead of its turn has been on its way since then: its response time counts
    // from then. Its deadline counts from its turn, as for any request: a slave that serves
    // the requests of a connection one after another starts on it only now.
    const std::optional<Clock::time_point> ahead = sent > 0 ? line->TakeSentAhead() : std::nullopt;
    lock.lock();
    lastSent_ = sent > 0;
    sentAt_ = ahead.value_or(Clock::now());
    echoExpected_ = std::min(echoExpected_, sent);  // the rest never went out
    lastLineActivity_ = std::max(lastLineActivity_,
                                 sentAt_ + WireTime(request.LineSettings, static_cast<int>(sent)));
    // While the request travels and the slave works on it; its answer is taken up after.
    lock.unlock();
    once();
    lock.lock();
    if (!WaitOnLine(lock, *line, answerDeadline_,
                    [this] { return AnswerComplete_ || ErrorFlag_; })) {
        ResponseTimeoutLocked();
        guardUntil_ = Clock::now() + responseAllowance_;
    }
    echoExpected_ = 0;
    if (x.raw) {
        EndRaw();
        return;
    }
    EndTransaction(t, request);
}

void PortTransaction::EndRaw() {
    // The answer, whatever it says, is the client's: no point changes here.
    InTransaction_ = false;
    raw_ = false;
    if (AnswerComplete_) {
        NoAnswer_ = false;
    }
    if (ErrorCode_ == kNoError) {
        ErrorFlag_ = false;
    }
    ExpectedLength_ = 0;
    CurrentRequest_ = nullptr;
}

void PortTransaction::RawBytesLocked(bool shortRead, Clock::time_point arrived) {
    for (;;) {
        const auto received = static_cast<std::size_t>(RxCount_);
        const std::size_t length = RawAnswerLength({RxBuffer_.data(), received}, rawRequest_);
        if (length > kRxBufferSize || (length == 0 && received == kRxBufferSize)) {
            // No answer fits the buffer: noise, or a slave out of step with the line.
            RxCount_ = 0;
            AnswerComplete_ = true;
            responseTime_ = arrived - sentAt_;
            ErrorFlag_ = true;
            ErrorCode_ = kCrcError;
            queuesUnsettled_ = true;
            line_->ClearInput();
            return;
        }
        if (length == 0 || received < length) {
            return;
        }
        const bool sound = IsSoundAnswer(RxBuffer_.data(), length);
        const bool fits =
            RxBuffer_[0] == rawRequest_[0] && (RxBuffer_[1] & 0x7F) == (rawRequest_[1] & 0x7F);
        if (sound && !fits) {
            // A late answer to an earlier request, or another slave's: not the client's.
            ++droppedFrames_;
            std::memmove(RxBuffer_.data(), RxBuffer_.data() + length, received - length);
            RxCount_ -= static_cast<int32_t>(length);
            continue;
        }
        if (received > length || shortRead) {
            if (received > length) {
                ++droppedFrames_;
            }
            line_->ClearInput();
            line_->ClearOutput();
        }
        RxCount_ = 0;
        AnswerComplete_ = true;
        responseTime_ = arrived - sentAt_;
        LastAnswerLength_ = static_cast<int32_t>(length);
        if (!sound) {
            ErrorFlag_ = true;
            ErrorCode_ = kCrcError;
            queuesUnsettled_ = true;
            return;
        }
        lastRawAnswer_ = length;
        if ((RxBuffer_[1] & 0x80) != 0) {
            ExceptionCode_ = RxBuffer_[2];
            ErrorFlag_ = true;
            ErrorCode_ = kPlcException;
        }
        return;
    }
}

PortTransaction::Clock::time_point PortTransaction::Limit(
    Clock::time_point deadline, std::optional<Clock::time_point>& stopSeen) {
    if (!stopSeen && context_.stop != nullptr && context_.stop->IsSet()) {
        stopSeen = Clock::now();
    }
    return stopSeen ? std::min(deadline, *stopSeen + kStopGrace) : deadline;
}

bool PortTransaction::WaitOnLine(std::unique_lock<std::mutex>& lock, SerialPort& line,
                                 const Clock::time_point& deadline,
                                 const std::function<bool()>& done) {
    // A wait longer than the grace looks at the stop flag now and then; a shorter one ends in
    // time anyway.
    constexpr auto kStopCheck = std::chrono::milliseconds(100);
    std::optional<Clock::time_point> stopSeen;
    while (!done()) {
        const auto limit = Limit(deadline, stopSeen);
        const auto now = Clock::now();
        if (now >= limit) {
            return false;
        }
        const bool watchStop = context_.stop != nullptr && limit - now > kStopGrace;
        lock.unlock();
        // The line's handlers run in here, on this thread, and take the lock themselves.
        line.WaitForEvents(watchStop ? std::min(limit, now + kStopCheck) : limit);
        lock.lock();
    }
    return true;
}

void PortTransaction::EndTransaction(Transaction t, PollRequest& request) {
    const bool isWrite = IsWriteTransaction(t);
    InTransaction_ = false;
    if (AnswerComplete_) {
        NoAnswer_ = false;
    }
    if (ErrorCode_ == kNoError) {
        ErrorFlag_ = false;
        if (isWrite && AnswerComplete_) {
            UpdateWrittenPoint(request,
                               {context_.database, context_.PointValueLock, context_.now()});
        }
    }
    if (ErrorCode_ == kPlcException && AnswerComplete_) {
        Refused(isWrite, request);
    }
    if (ErrorCode_ == kTimeoutError) {
        MarkRequestPoints(isWrite, request, isWrite ? kQualityWriteMissed : kQualityReadMissed);
    }
    ExpectedLength_ = 0;
    CurrentRequest_ = nullptr;
}

void PortTransaction::Refused(bool isWrite, PollRequest& request) {
    // The points show the refusal and its code until a good answer; the value stays the last
    // one read, but no longer counts as current.
    MarkRequestPoints(isWrite, request, static_cast<uint16_t>(kQualityException | ExceptionCode_));
    // A request refused twice is given up, as after a second miss: the slave means it.
    if (request.Retried != 0) {
        request.Done = 1;
        request.Outcome = RequestOutcome::Refused;
        request.ExceptionCode = ExceptionCode_;
    } else {
        request.Retried = 1;
    }
}

void PortTransaction::MarkRequestPoints(bool isWrite, const PollRequest& request,
                                        uint16_t quality) {
    if (isWrite) {
        if (!request.PointIDs.empty()) {
            MarkPoint(request.PointIDs.front(), quality);
        }
        return;
    }
    for (const uint16_t id : request.PointIDs) {
        MarkPoint(id, quality);
    }
}

void PortTransaction::MarkPoint(uint16_t id, uint16_t quality) {
    PointRecord* point = context_.database.FindPointByID(id);
    if (point != nullptr) {
        const std::lock_guard lock(context_.PointValueLock);
        context_.database.Changes.SetQuality(*point, quality);
    }
}

void PortTransaction::CommRxChar(int count) {
    std::unique_lock lock(mutex_);
    if (line_ == nullptr) {
        return;
    }
    // Bytes outside a transaction are dropped, and so are bytes that come after its end (its
    // answer, a line error or its expiry) but before the port thread has taken it up: they
    // must not overwrite the answer that ended it.
    if (!InTransaction_ || AnswerComplete_ || ErrorFlag_) {
        ++droppedFrames_;
        line_->ClearInput();
        line_->ClearOutput();
        lastLineActivity_ = Clock::now();  // the line is not silent yet
        return;
    }
    if (echoHeard_ < echoExpected_) {
        // The echo comes first, and never into the answer's buffer.
        const int echo = TakeEcho(count);
        lastLineActivity_ = Clock::now();
        if (echo < 0 || echo == count) {
            return;
        }
        count -= echo;
    }
    const auto room = static_cast<int>(kRxBufferSize) - RxCount_;
    const int wanted = std::min(count, room);
    bool shortRead = false;  // bytes the line announced are still in its queue
    if (wanted > 0) {
        const int n = line_->ReceiveBytes(RxBuffer_.data() + RxCount_, wanted);
        if (n < 0) {
            return;  // RxCount stays; the transaction ends by expiry
        }
        RxCount_ += n;
        shortRead = n < wanted;
    }
    if (count > room) {  // more than the buffer holds: the surplus is read and dropped
        std::array<uint8_t, 256> scratch{};
        for (int left = count - std::max(room, 0); left > 0;) {
            const int n = line_->ReceiveBytes(scratch.data(), std::min<int>(left, scratch.size()));
            if (n <= 0) {
                break;
            }
            left -= n;
        }
    }
    const auto arrived = Clock::now();
    lastLineActivity_ = arrived;
    if (raw_) {
        RawBytesLocked(shortRead, arrived);
        return;
    }
    const bool soundAnswer = DropStaleAnswers();
    // The slave's refusal ends the transaction as soon as its five bytes are in.
    const bool refused = IsRefusal(RxBuffer_.data(), static_cast<std::size_t>(RxCount_));
    if (!refused && RxCount_ < ExpectedLength_) {
        return;
    }
    if (RxCount_ > ExpectedLength_) {
        ++droppedFrames_;  // bytes that came with the answer but are none of it
    }
    // An answer read to its last byte leaves nothing in the queues: the request has gone out
    // and every byte announced has been read.
    if (shortRead || RxCount_ > ExpectedLength_) {
        line_->ClearInput();
        line_->ClearOutput();
    }
    RxCount_ = 0;
    AnswerComplete_ = true;
    responseTime_ = arrived - sentAt_;
    if (refused) {
        LastAnswerLength_ = static_cast<int32_t>(kExceptionAnswerLength);
        ExceptionCode_ = RxBuffer_[2];
        ErrorFlag_ = true;
        ErrorCode_ = kPlcException;
        return;
    }
    LastAnswerLength_ = ExpectedLength_;
    if (!soundAnswer &&
        !IsSoundAnswer(RxBuffer_.data(), static_cast<std::size_t>(ExpectedLength_))) {
        ErrorFlag_ = true;
        ErrorCode_ = kCrcError;
        queuesUnsettled_ = true;  // noise may be on its way still
    }
}

namespace {

std::string HexOf(const uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += (i == 0 ? "" : " ");
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace

int PortTransaction::TakeEcho(int count) {
    // Exactly the bytes sent are the echo: what follows them in the same read is the answer.
    std::array<uint8_t, kMaxTxFrameLength> heard{};
    const int wanted = std::min(count, static_cast<int>(echoExpected_ - echoHeard_));
    const int n = line_->ReceiveBytes(heard.data(), static_cast<std::size_t>(wanted));
    if (n < 0) {
        return -1;  // the transaction ends by expiry
    }
    const auto took = static_cast<std::size_t>(n);
    if (std::memcmp(heard.data(), TxWire_.data() + echoHeard_, took) != 0) {
        // The line garbled the request (two senders at once, a bus without its terminators, an
        // adapter that echoes nothing and so hands over the answer): the slave may still
        // answer what it heard, so the line is kept for a response time, as after a miss.
        if (echoMismatch_.empty()) {
            echoMismatch_ = "sent " + HexOf(TxWire_.data(), echoExpected_) + ", heard " +
                            HexOf(TxWire_.data(), echoHeard_) + (echoHeard_ > 0 ? " " : "") +
                            HexOf(heard.data(), took);
        }
        ErrorFlag_ = true;
        ErrorCode_ = kFramingError;  // what went over the line was not the frame sent
        queuesUnsettled_ = true;
        echoExpected_ = 0;
        guardUntil_ = Clock::now() + responseAllowance_;
        return -1;
    }
    echoHeard_ += took;
    if (echoHeard_ == echoExpected_) {
        // The request has left the line: the slave's time starts now.
        answerDeadline_ = Clock::now() + responseAllowance_;
    }
    return n;
}

std::string PortTransaction::TakeEchoMismatch() {
    const std::lock_guard lock(mutex_);
    return std::exchange(echoMismatch_, {});
}

bool PortTransaction::IsRefusal(const uint8_t* front, std::size_t received) const {
    return received >= kExceptionAnswerLength && (front[1] & 0x80) != 0 &&
           IsSoundAnswer(front, kExceptionAnswerLength) && ExceptionFitsRequest(front, TxFrame_);
}

namespace {

// The length that a frame at the front of the buffer gives itself: a read answer five bytes
// and its byte count, a write echo eight, an exception answer five; 0 for any other function.
std::size_t OwnLength(const uint8_t* front) {
    const uint8_t function = front[1];
    if ((function & 0x80) != 0) {
        return kExceptionAnswerLength;
    }
    if (function >= FunctionCode(Transaction::ReadCoils) &&
        function <= FunctionCode(Transaction::ReadInputRegisters)) {
        return 5 + std::size_t{front[2]};
    }
    if (function == FunctionCode(Transaction::WriteSingleCoil) ||
        function == FunctionCode(Transaction::WriteSingleRegister) ||
        function == FunctionCode(Transaction::WriteMultipleCoils) ||
        function == FunctionCode(Transaction::WriteMultipleRegisters)) {
        return kTxFrameLength;
    }
    return 0;
}

}  // namespace

bool PortTransaction::DropStaleAnswers() {
    for (;;) {
        const uint8_t* front = RxBuffer_.data();
        const auto received = static_cast<std::size_t>(RxCount_);
        std::size_t stale = 0;
        bool soundAnswer = false;
        // A sound frame of its own length that is not this request's: a late answer to an
        // earlier request, whatever its length.
        const std::size_t own = received >= 3 ? OwnLength(front) : 0;
        if (own != 0 && received >= own && IsSoundAnswer(front, own)) {
            const bool fits = (front[1] & 0x80) != 0
                                  ? ExceptionFitsRequest(front, TxFrame_)
                                  : own == static_cast<std::size_t>(ExpectedLength_) &&
                                        AnswerFitsRequest(front, own, TxFrame_);
            stale = fits ? 0 : own;
            soundAnswer = fits && own == static_cast<std::size_t>(ExpectedLength_);
        }
        // A sound frame of the awaited length that does not fit the request either.
        const auto expected = static_cast<std::size_t>(ExpectedLength_);
        if (stale == 0 && expected > 0 && received >= expected &&
            !AnswerFitsRequest(front, expected, TxFrame_) && IsSoundAnswer(front, expected)) {
            stale = expected;
        }
        if (stale == 0) {
            return soundAnswer;
        }
        ++droppedFrames_;
        std::memmove(RxBuffer_.data(), RxBuffer_.data() + stale, received - stale);
        RxCount_ -= static_cast<int32_t>(stale);
    }
}

void PortTransaction::CommError(uint32_t errors) {
    const std::lock_guard lock(mutex_);
    queuesUnsettled_ = true;
    ErrorFlag_ = true;
    ErrorCode_ = ErrorCodeOfLineErrors(errors);
}

void PortTransaction::ResponseTimeoutLocked() {
    ErrorCode_ = kNoError;
    ErrorFlag_ = true;
    // An exception answer that fits ends the transaction when it is in, so none is left here.
    if (CurrentRequest_ != nullptr) {
        for (const uint16_t id : CurrentRequest_->PointIDs) {
            PointRecord* point = context_.database.FindPointByID(id);
            if (point == nullptr) {
                continue;
            }
            const std::lock_guard lock(context_.PointValueLock);
            if (point->MissedReply != 0) {
                if (point->Quality < 0x8000) {
                    context_.database.Changes.SetQuality(*point, kQualityReadMissed);
                }
                ErrorCode_ = kTimeoutError;
            } else {
                point->MissedReply = 1;
            }
        }
        if (CurrentRequest_->Retried != 0) {
            CurrentRequest_->Done = 1;
            CurrentRequest_->Outcome = RequestOutcome::NoAnswer;
        } else {
            CurrentRequest_->Retried = 1;
        }
    }
    NoAnswer_ = true;
    RxCount_ = 0;
    ExpectedLength_ = 0;
    if (line_ != nullptr) {
        line_->ClearInput();
        line_->ClearOutput();
    }
}

bool PortTransaction::ErrorFlag() const {
    const std::lock_guard lock(mutex_);
    return ErrorFlag_;
}

bool PortTransaction::NoAnswer() const {
    const std::lock_guard lock(mutex_);
    return NoAnswer_;
}

int32_t PortTransaction::ErrorCode() const {
    const std::lock_guard lock(mutex_);
    return ErrorCode_;
}

std::array<uint8_t, PortTransaction::kRxBufferSize> PortTransaction::RxBuffer() const {
    const std::lock_guard lock(mutex_);
    return RxBuffer_;
}

int32_t PortTransaction::LastAnswerLength() const {
    const std::lock_guard lock(mutex_);
    return LastAnswerLength_;
}

bool PortTransaction::LastSent() const {
    const std::lock_guard lock(mutex_);
    return lastSent_;
}

std::optional<PortTransaction::Clock::duration> PortTransaction::LastResponseTime() const {
    const std::lock_guard lock(mutex_);
    return responseTime_;
}

uint8_t PortTransaction::LastExceptionCode() const {
    const std::lock_guard lock(mutex_);
    return ExceptionCode_;
}

uint64_t PortTransaction::TakeDroppedFrames() {
    const std::lock_guard lock(mutex_);
    const uint64_t byLine = line_ != nullptr ? line_->TakeDroppedFrames() : 0;
    return std::exchange(droppedFrames_, 0) + byLine;
}

void PortTransaction::SetError(int32_t code) {
    const std::lock_guard lock(mutex_);
    ErrorFlag_ = true;
    ErrorCode_ = code;
}

std::pair<bool, int32_t> PortTransaction::TakeErrorStatus() {
    const std::lock_guard lock(mutex_);
    const std::pair status{ErrorFlag_, ErrorCode_};
    ErrorFlag_ = false;
    ErrorCode_ = kNoError;
    return status;
}

}  // namespace velkaro
