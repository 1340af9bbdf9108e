#include "engine/ModbusPort.h"

#include <sys/prctl.h>

#include <algorithm>
#include <utility>

#include "core/LineSettings.h"
#include "core/OnDemandQueue.h"
#include "engine/ApplyLineSettings.h"
#include "engine/Decode.h"
#include "engine/FieldWrite.h"
#include "engine/RawWrite.h"

namespace velkaro {

namespace {

constexpr unsigned long kTimerSlackNs = 1000;

std::vector<uint8_t> SlaveIDsOf(const PortRecord& port) {
    std::vector<uint8_t> ids;
    for (const auto& plc : port.PLCs) {
        ids.push_back(plc->ModbusID);
    }
    return ids;
}

bool IsLineError(int32_t code) {
    return code != kNoError && code != kTimeoutError && code != kCrcError &&
           code != kPlcException && code != kOpenError;
}

}  // namespace

TModbusPort::TModbusPort(PortThreadContext context)
    : context_(std::move(context)),
      deviceName_("COM" + std::to_string(context_.port.PortNumber)),
      transaction_({context_.database, context_.PointValueLock, context_.now, context_.pause,
                    &context_.stop, context_.networkDelay + context_.rs485.Delays(),
                    context_.rs485.Echo}),
      statistics_(context_.port.PortNumber, SlaveIDsOf(context_.port)),
      reports_(std::make_shared<PortReports>(
          context_.mainThread, context_.report, deviceName_,
          [&port = context_.port, &busy = context_.QueueBusy] { TellEndedRequests(port, busy); },
          context_.stop, context_.lastReportClean, context_.log)),
      liveness_(context_.offlineSlaves),
      plan_(context_.port.PollPlan, context_.database, deviceName_, context_.refusedRetry),
      share_(context_.pollingShare) {}

TModbusPort::~TModbusPort() {
    if (thread_.joinable()) {
        thread_.join();
    }
    // The reports the main thread has not taken yet are made now, while the port record and
    // the reports' receiver still exist.
    reports_->Close();
}

void TModbusPort::Start() {
    thread_ = std::thread([this] { Execute(); });
}

bool TModbusPort::OpenLine() {
    // The settings of kInitialLineSettings: 9600 baud, 1 stop bit, 8 data bits, even parity.
    AppliedLineSettings_ = kInitialLineSettings;
    SerialPort_ = context_.makeSerialPort();
    SerialPort_->SetDeviceName(deviceName_);
    SerialPort_->SetBaudRate(TBaudRate::br9600);
    SerialPort_->SetStopbits(TStopbits::sb10);
    SerialPort_->SetDatabits(TDatabits::da8);
    SerialPort_->SetParity(TParity::paEven);
    SerialPort_->SetFlowControl(TFlowControl::fcNone);
    SerialPort_->SetOptions(coParityCheck);
    SerialPort_->SetOnRxChar([this](int count) { transaction_.CommRxChar(count); });
    SerialPort_->SetOnError([this](uint32_t errors) {
        transaction_.CommError(errors);
        // Marked lost only once the failure is pending, so that the loop, seeing the loss,
        // finds the failure still to be reported or already reported, never neither.
        if ((errors & CE_IOE) != 0) {
            lineLost_.store(true);
        }
    });
    if (context_.rs485.Any()) {
        SerialPort_->SetRs485(context_.rs485);
    }
    lineLost_.store(false);
    transaction_.Attach(SerialPort_.get());
    SerialPort_->OpenPort();
    LogLineNotes();
    if (!SerialPort_->IsPortOpen()) {
        return false;
    }
    SerialPort_->ClearInput();
    SerialPort_->ClearOutput();
    return true;
}

void TModbusPort::ReleaseLine() {
    // Detached first: a handler that runs meanwhile finds no line and does nothing.
    transaction_.Attach(nullptr);
    if (SerialPort_) {
        SerialPort_->ClearInput();
        SerialPort_->ClearOutput();
        SerialPort_.reset();
    }
}

void TModbusPort::Execute() {
    // The kernel may let a timed wait run this long past its end (50 us by default); the
    // silence before a request is a timed wait of 1.75 ms or so.
    prctl(PR_SET_TIMERSLACK, kTimerSlackNs);
    try {
        bool open = false;
        std::string failure;
        progress_.Begin(kReopenInterval);
        try {
            open = OpenLine();
        } catch (const ECommError& e) {
            failure = e.what();
            MarkLineLost();
            transaction_.SetError(kOpenError);
            ReportPortStatus();
        }
        if (!open) {
            MarkLineLost();
            transaction_.SetError(kOpenError);
            ReportPortStatus();
            LogOpenFailure(failure);
            progress_.Polling();  // as well as it can: the line is tried again meanwhile
        }
        // A device that is missing at the start (an adapter not yet plugged in) is tried
        // again as a lost one is, without further reports.
        if (open || RecoverLine()) {
            PollLoop();
        }
    } catch (...) {
        // Whatever failed (a handed-over step, the line), the thread ends in order; the
        // failure is reported while the main thread still takes reports.
        try {
            transaction_.SetError(kUnknownError);
            ReportPortStatus();
        } catch (...) {
        }
    }
    // The last answer's values are stored before the session may take the points away.
    DecodePending();
    progress_.Idle();
    PollingEnded_.store(true, std::memory_order_release);
    ReleaseLine();
}

void TModbusPort::PrepareDecoders() {
    decoders_.clear();
    decoders_.resize(plan_.Requests().size());
}

std::chrono::steady_clock::time_point TModbusPort::RetryNow() const {
    return context_.retryClock ? context_.retryClock() : std::chrono::steady_clock::now();
}

void TModbusPort::FollowPlan(std::size_t i) {
    if (!transaction_.LastSent()) {
        return;
    }
    auto outcome = SplitPlan::Outcome::Other;
    if (transaction_.ErrorCode() == kPlcException) {
        outcome = SplitPlan::Outcome::Refused;
    } else if (!transaction_.ErrorFlag() && !transaction_.NoAnswer()) {
        outcome = SplitPlan::Outcome::Answered;
    }
    plan_.Ended(i, outcome, transaction_.LastExceptionCode(), RetryNow());
}

void TModbusPort::RenewPlan() {
    if (!plan_.Touched()) {
        return;
    }
    // The pending decoding refers to a request of the plan as it stands.
    DecodePending();
    std::vector<std::string> entries;
    if (plan_.EndPass(RetryNow(), entries)) {
        PrepareDecoders();
    }
    for (std::string& text : entries) {
        Log(std::move(text), {LogPriority::Warning});  // a slave that refuses addresses
    }
}

void TModbusPort::PollLoop() {
    PortRecord& port = context_.port;
    queueServed_ = std::chrono::steady_clock::now();  // the polling's first step starts here
    while (!context_.stop.IsSet()) {
        std::vector<PollRequest>& requests = plan_.Requests();
        if (requests.empty()) {
            // Nothing to poll: the queue alone, served as soon as a request comes.
            progress_.Polling();
            progress_.Idle();
            if (context_.stop.WaitForNews(
                    [&] { return QueueLength(port, context_.QueueBusy) > 0; })) {
                break;
            }
            if (ServeQueue() && TakeDoneRequests(port, context_.QueueBusy)) {
                AfterValues([this] { reports_->QueueTellEnded(); });
            }
            statistics_.Publish();  // there are no passes to publish after
            if (!KeepLine()) {
                return;
            }
            continue;
        }
        // The points are fixed for a session, and the plan changes only where a slave refuses
        // a block: the decoding of each block is prepared with its first answer, and again
        // after a change.
        if (decoders_.size() != requests.size()) {
            PrepareDecoders();
        }
        const auto passStart = std::chrono::steady_clock::now();
        bool wholePass = true;
        bool sent = false;  // a cyclic request of this pass went out
        for (std::size_t i = 0; i < requests.size(); ++i) {
            PollRequest& cyclic = requests[i];
            if (context_.stop.IsSet()) {
                wholePass = false;
                break;
            }
            // The requests of the queue wait until the reads sent ahead have had their turns.
            if (WindowEmpty()) {
                ServeQueueInPass();
            }
            if (!plan_.Due(i, RetryNow())) {
                continue;  // a part of a refused block that waits for its try
            }
            const auto slave = static_cast<uint8_t>(cyclic.ModbusID);
            if (!liveness_.ShouldSend(slave, std::chrono::steady_clock::now())) {
                progress_.Begin(kReopenInterval);  // a request passed over is progress too
                continue;                          // offline, and its retry is not due
            }
            if (context_.inFlight > 1) {
                SendAhead(i);
            }
            RunRequest(cyclic, &decoders_[i]);
            sent = true;
            CountRequest(cyclic);
            FollowPlan(i);
            ReportPortStatus(FollowSlave(cyclic, true), static_cast<uint8_t>(cyclic.ModbusID));
            progress_.Polling();
            wholePass = wholePass && !lineLost_.load();

            if (!KeepLine()) {
                return;
            }
        }
        if (context_.inFlight > 1) {
            SerialPort_->DropAhead();  // of requests whose turn was passed over
        }
        RenewPlan();
        if (wholePass) {
            SlavesOffline(liveness_.EndPass(std::chrono::steady_clock::now()));
            statistics_.RecordPass(std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - passStart));
            AfterValues([this] { statistics_.Publish(); });
        }
        if (!sent) {
            // The polling has nothing to send: the requests passed through have the line.
            if (ServeQueue() && TakeDoneRequests(port, context_.QueueBusy)) {
                AfterValues([this] { reports_->QueueTellEnded(); });
            }
            AwaitRetry();
        }
    }
}

void TModbusPort::ServeQueueInPass() {
    PortRecord& port = context_.port;
    // The polling's share is of the port's whole time, not of its transactions alone:
    // everything since the queue was last served is the polling's.
    const auto now = std::chrono::steady_clock::now();
    share_.Stepped(now - std::exchange(queueServed_, now), passedBefore_);
    // Only this thread marks requests Done and removes them, so the request it serves is never
    // freed under it; their handlers run on the main thread.
    const bool passedAny = ServeQueue(true);
    if (passedAny && TakeDoneRequests(port, context_.QueueBusy)) {
        AfterValues([this] { reports_->QueueTellEnded(); });
    }
    // What the queue took beyond its requests' own time (handing them over) is theirs.
    const auto served = std::chrono::steady_clock::now();
    if (passedAny) {
        share_.Passed(served - now - rawTime_);
    }
    passedBefore_ = rawTime_ != std::chrono::steady_clock::duration::zero();
    rawTime_ = {};
    queueServed_ = served;
}

void TModbusPort::SendAhead(std::size_t i) {
    std::vector<PollRequest>& requests = plan_.Requests();
    if (WindowEmpty()) {
        aheadEnd_ = i;  // none waits: those sent ahead had their turns, or the line is new
    }
    if (QueueLength(context_.port, context_.QueueBusy) > 0) {
        return;  // the window drains for the queue
    }
    const auto now = RetryNow();
    for (aheadEnd_ = std::max(aheadEnd_, i);
         aheadEnd_ < requests.size() && SerialPort_->Ahead() < std::size_t(context_.inFlight);
         ++aheadEnd_) {
        const PollRequest& request = requests[aheadEnd_];
        const std::optional<Transaction> t = TransactionFor(request);
        // An offline slave's retry goes at its turn, alone.
        if (!t || IsWriteTransaction(*t) || !plan_.Due(aheadEnd_, now) ||
            liveness_.Offline(static_cast<uint8_t>(request.ModbusID))) {
            continue;
        }
        const TxFrame frame = BuildTxFrame(*t, request);
        if (!SerialPort_->SendAhead(frame.wire.data(), frame.length)) {
            return;
        }
    }
}

void TModbusPort::AwaitRetry() {
    // Every slave of the plan is offline, or every point refused, and none is due: the line
    // has nothing to do until the first retry, a request of the queue or the stop, and the
    // thread sleeps till then instead of going round the plan again at once.
    PortRecord& port = context_.port;
    progress_.Idle();
    const auto now = std::chrono::steady_clock::now();
    auto until = std::min(liveness_.NextRetry(), now + SlaveLiveness::kLastRetry);
    const auto refusedTry = plan_.NextTry();
    if (refusedTry != SplitPlan::Clock::time_point::max()) {
        // The refused points' tries go by the plan's clock, which tests may hand in.
        until =
            std::min(until, now + std::max(refusedTry - RetryNow(), SplitPlan::Clock::duration{}));
    }
    context_.stop.WaitForNewsUntil([&] { return QueueLength(port, context_.QueueBusy) > 0; },
                                   until);
}

bool TModbusPort::KeepLine() {
    if (!lineLost_.load()) {
        return true;
    }
    if (transaction_.ErrorFlag()) {
        ReportPortStatus();  // the loss, once
    }
    return RecoverLine();
}

bool TModbusPort::ServeQueue(bool held) {
    PortRecord& port = context_.port;
    bool anyDone = false;
    const std::size_t m = QueueLength(port, context_.QueueBusy);
    for (std::size_t i = 0; i < m; ++i) {
        PollRequest* request = QueueEntry(port, i, context_.QueueBusy);
        if (request == nullptr) {
            break;
        }
        if (!request->RawPdu.empty()) {
            if (!held || share_.MayPass()) {
                ServeRaw(*request);
                anyDone = true;
            }
            continue;
        }
        if (!IsFieldWrite(*request) || ReadFieldRegister(*request)) {
            RunRequest(*request);
            if (transaction_.LastSent()) {
                request->Sent = 1;
            }
        }
        if (!transaction_.ErrorFlag() && !transaction_.NoAnswer()) {
            request->Done = 1;
            request->Outcome = RequestOutcome::Confirmed;
        }
        // Served, or given up after its second miss or its second refusal.
        anyDone = anyDone || request->Done != 0;
        CountRequest(*request);
        ReportPortStatus(FollowSlave(*request, false), static_cast<uint8_t>(request->ModbusID));
    }
    return anyDone;
}

void TModbusPort::ServeRaw(PollRequest& request) {
    const auto begun = std::chrono::steady_clock::now();
    const uint8_t function = request.RawPdu.front();
    const bool framed =
        std::any_of(kTransactions.begin(), kTransactions.end(),
                    [&](const TransactionInfo& t) { return t.functionCode == function; });
    if (context_.mbapLine && !framed) {
        // Its answer could not be told from a broken stream: refused here, as the device
        // behind a gateway refuses a function it does not know.
        request.RawAnswer = {static_cast<uint8_t>(function | 0x80), 0x01};
        request.Done = 1;
        request.Outcome = RequestOutcome::Confirmed;
        if (request.RawDone) {
            request.RawDone(request);
        }
        return;
    }
    const auto responseTime = PortTransaction::ResponseTime(request);
    progress_.Begin(lastResponseTime_ + SilentInterval(request.LineSettings, context_.pause) +
                    responseTime);
    lastResponseTime_ = responseTime;
    ApplyLineSettings(*SerialPort_, AppliedLineSettings_, request.LineSettings);
    transaction_.RunRaw(request, [this] { DecodePending(); });
    DecodePending();
    requestNow_ = context_.now();
    request.Sent = transaction_.LastSent() ? 1 : 0;
    request.Done = 1;
    request.Outcome =
        request.RawAnswer.empty() ? RequestOutcome::NoAnswer : RequestOutcome::Confirmed;
    UpdateRawWrittenPoints(context_.port, request,
                           {context_.database, context_.PointValueLock, requestNow_});
    CountRequest(request);
    // What the slave answered is the client's business; a failure of the line is the port's.
    if (lineLost_.load() || IsLineError(transaction_.ErrorCode())) {
        ReportPortStatus();
    } else {
        transaction_.TakeErrorStatus();
    }
    const auto took = std::chrono::steady_clock::now() - begun;
    share_.Passed(took);
    rawTime_ += took;
    if (request.RawDone) {
        request.RawDone(request);
    }
}

bool TModbusPort::ReadFieldRegister(PollRequest& write) {
    PollRequest read = FieldReadOf(write);
    RunRequest(read);
    if (transaction_.ErrorFlag() || transaction_.NoAnswer()) {
        TakeReadOutcome(write, read);
        return false;
    }
    write.FieldRegister = WithField(transaction_.RxBuffer().data() + 3, write);
    return true;
}

void TModbusPort::DecodePending() {
    if (pending_.decoder == nullptr) {
        return;
    }
    std::optional<BlockDecoder>& decoder = *pending_.decoder;
    if (!decoder) {
        decoder.emplace(*pending_.request, context_.database);
    }
    decoder->Decode(pending_.answer.data(), pending_.length, *pending_.request,
                    {context_.database, context_.PointValueLock, pending_.now});
    pending_.decoder = nullptr;
    for (const auto& handOver : pending_.after) {
        handOver();
    }
    pending_.after.clear();
}

void TModbusPort::Log(std::string text, LogFields fields) {
    fields.port = deviceName_;
    AfterValues([this, text = std::move(text), fields = std::move(fields)] {
        reports_->QueueLog(text, fields);
    });
}

void TModbusPort::AfterValues(std::function<void()> handOver) {
    // Statistics, reports and log entries come after the values of the request they follow,
    // as when the values were stored at once.
    if (pending_.decoder != nullptr) {
        pending_.after.push_back(std::move(handOver));
        return;
    }
    handOver();
}

void TModbusPort::RunRequest(PollRequest& request, std::optional<BlockDecoder>* decoder) {
    const std::optional<Transaction> t = TransactionFor(request);
    // At most: the guard after a miss of the request before, the silence, the response time.
    // With an echo, the response time counts from its end, which takes a response time at most.
    const auto responseTime =
        PortTransaction::ResponseTime(request) * (context_.rs485.Echo ? 2 : 1);
    progress_.Begin(lastResponseTime_ + SilentInterval(request.LineSettings, context_.pause) +
                    responseTime);
    lastResponseTime_ = responseTime;
    ApplyLineSettings(*SerialPort_, AppliedLineSettings_, request.LineSettings);
    if (t) {
        // The previous block's values are stored while this request is on its way, or in the
        // silence before it: the slave is not kept waiting for them.
        transaction_.Run(*t, request, [this] { DecodePending(); });
    }
    DecodePending();
    LogEchoMismatch();
    requestNow_ = context_.now();
    if (!t || request.IsWrite != 0 || transaction_.ErrorFlag() || transaction_.NoAnswer()) {
        return;
    }
    const auto length = static_cast<std::size_t>(transaction_.LastAnswerLength());
    if (decoder != nullptr) {
        pending_.answer = transaction_.RxBuffer();
        pending_.length = length;
        pending_.request = &request;
        pending_.now = requestNow_;
        pending_.decoder = decoder;
        return;
    }
    const auto answer = transaction_.RxBuffer();
    DecodeResponse(answer.data(), length, request,
                   {context_.database, context_.PointValueLock, requestNow_});
}

void TModbusPort::CountRequest(const PollRequest& request) {
    RequestRecord record;
    record.DroppedFrames = transaction_.TakeDroppedFrames();
    const int32_t code = transaction_.ErrorCode();
    if (!transaction_.LastSent()) {
        // Not on the line: a line error or loss taken before it went out, or a request that
        // cannot be sent. Only the line error counts, as the port's.
        if (transaction_.ErrorFlag() && IsLineError(code)) {
            record.Outcome = AnswerOutcome::LineError;
            statistics_.RecordLineError(record);
            AfterValues([this] { statistics_.Publish(); });
        }
        return;
    }
    record.ModbusID = static_cast<uint8_t>(request.ModbusID);
    record.Now = requestNow_;
    if (const auto time = transaction_.LastResponseTime()) {
        record.Response = std::chrono::duration_cast<std::chrono::microseconds>(*time);
    }
    if (code == kCrcError) {
        record.Outcome = AnswerOutcome::CrcError;
    } else if (code == kPlcException) {
        record.Outcome = AnswerOutcome::Exception;
        record.ExceptionCode = transaction_.LastExceptionCode();
    } else if (transaction_.ErrorFlag() && IsLineError(code)) {
        record.Outcome = AnswerOutcome::LineError;
    } else if (transaction_.NoAnswer()) {
        record.Outcome = AnswerOutcome::Missed;
    } else {
        record.Outcome = AnswerOutcome::Good;
    }
    statistics_.Record(record);
    AfterValues([this] { statistics_.Publish(); });
}

bool TModbusPort::FollowSlave(const PollRequest& request, bool cyclic) {
    if (!transaction_.LastSent()) {
        return false;
    }
    const auto slave = static_cast<uint8_t>(request.ModbusID);
    // Any answer, a damaged one or a refusal too: the slave is there.
    const bool answered = transaction_.LastResponseTime().has_value();
    const bool wasOffline = liveness_.Offline(slave);
    const auto change =
        liveness_.RequestEnded(slave, cyclic, answered, std::chrono::steady_clock::now());
    if (change == SlaveLiveness::Change::Online) {
        statistics_.SetSlaveOnline(slave, true, context_.now());
        AfterValues([this] { statistics_.Publish(); });
        Log(" - Port: " + deviceName_ + ", slave " + std::to_string(slave) +
                " answers again and is polled in every cycle",
            {LogPriority::Notice, {}, slave});
    }
    return wasOffline && !answered;
}

void TModbusPort::SlavesOffline(const std::vector<uint8_t>& slaves) {
    for (const uint8_t slave : slaves) {
        statistics_.SetSlaveOnline(slave, false, context_.now());
        Log(" - Port: " + deviceName_ + ", slave " + std::to_string(slave) +
                " does not answer: offline, asked once every retry interval (" +
                std::to_string(SlaveLiveness::kFirstRetry.count()) + " s up to " +
                std::to_string(SlaveLiveness::kLastRetry.count()) + " s)",
            {LogPriority::Warning, {}, slave});
    }
    if (!slaves.empty()) {
        AfterValues([this] { statistics_.Publish(); });
    }
}

void TModbusPort::ReportPortStatus(bool quietMiss, uint8_t ModbusID) {
    // Whoever learns of a lost line from its report finds its points bad already.
    if (lineLost_.load()) {
        MarkLineLost();
    }
    // The thread takes its own error status and goes on; the main thread makes the report.
    const auto [flag, code] = transaction_.TakeErrorStatus();
    // The misses of an offline slave were said once, when it went offline.
    if (quietMiss && code == kTimeoutError) {
        AfterValues([this, ModbusID] { reports_->QueueReport(false, kNoError, ModbusID); });
        return;
    }
    AfterValues([this, flag = flag, code = code, ModbusID] {
        reports_->QueueReport(flag, code, ModbusID);
    });
}

void TModbusPort::MarkLineLost() {
    DecodePending();  // values read before the loss are no more current than the rest
    const std::lock_guard lock(context_.PointValueLock);
    for (const auto& plc : context_.port.PLCs) {
        for (const auto& point : plc->Points) {
            context_.database.Changes.SetQuality(*point, kQualityLineLost);
        }
    }
}

void TModbusPort::LogLineNotes() {
    // A driver without an RS-485 mode says so at every opening; the log, once.
    for (const std::string& note : SerialPort_->TakeNotes()) {
        if (notesLogged_.insert(note).second) {
            Log(" - Port: " + note, {LogPriority::Warning});
        }
    }
}

void TModbusPort::LogEchoMismatch() {
    const std::string mismatch = transaction_.TakeEchoMismatch();
    if (mismatch.empty() || std::exchange(echoMismatchLogged_, true)) {
        return;
    }
    Log(" - Port: " + deviceName_ + ": the echo of a request differs from it (" + mismatch +
            "): a line error, reported as " + std::string(ErrorName(kFramingError)) +
            "; an adapter that does not hear its own frames needs " + deviceName_ + "Echo=0",
        {LogPriority::Warning});
}

void TModbusPort::LogOpenFailure(const std::string& failure) {
    // The retries are silent: a reason is said when it is new (the device missing, then held
    // by another program).
    if (!failure.empty() && failure != lastOpenFailure_) {
        Log(" - Port: " + failure, {LogPriority::Error, {}, 0, kOpenError});
    }
    lastOpenFailure_ = failure;
}

bool TModbusPort::RecoverLine() {
    DecodePending();  // not kept for the seconds until the line is back
    ReleaseLine();
    // A device server that is down is not asked every 2 s for hours; a local device is. Each
    // try: the pause, then the opening.
    const auto longest = context_.networkLine ? kLongestReconnect : kReopenInterval;
    auto interval = std::chrono::duration_cast<std::chrono::seconds>(kReopenInterval);
    progress_.Begin(interval + 2 * kReopenInterval);
    while (!context_.stop.WaitUntil(std::chrono::steady_clock::now() + interval)) {
        try {
            if (OpenLine()) {
                transaction_.TakeErrorStatus();  // what the dead line said is no news
                lastOpenFailure_.clear();
                if (context_.networkLine) {
                    Log(" - Port: " + deviceName_ + ": connected again", {LogPriority::Notice});
                }
                return true;
            }
        } catch (const ECommError& e) {
            LogOpenFailure(e.what());
        }
        ReleaseLine();
        interval = std::min(2 * interval, longest);
        progress_.Begin(interval + 2 * kReopenInterval);
    }
    return false;
}

}  // namespace velkaro
