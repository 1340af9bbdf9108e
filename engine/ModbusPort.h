// The port thread: one per port record. It opens its serial line, then polls its port's plan
// until the session stops, serving the on-demand queue before every cyclic request (a port
// without cyclic requests waits for its queue) and reporting after every request.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/PointDatabase.h"
#include "engine/Decode.h"
#include "engine/LineShare.h"
#include "engine/MainThread.h"
#include "engine/PortProgress.h"
#include "engine/PortReports.h"
#include "engine/PortStatistics.h"
#include "engine/PortTransaction.h"
#include "engine/SerialPort.h"
#include "engine/SlaveLiveness.h"
#include "engine/SplitPlan.h"
#include "engine/StopFlag.h"

namespace velkaro {

struct PortThreadContext {
    PortRecord& port;
    const PointDatabase& database;
    std::mutex& PointValueLock;
    std::mutex& QueueBusy;
    StopFlag& stop;
    MainThread& mainThread;
    PortReport report;
    std::function<std::unique_ptr<SerialPort>()> makeSerialPort;
    std::function<double()> now;
    std::optional<std::chrono::microseconds> pause;  // the [ports] pause, when configured
    // Kept by report on the main thread: its last report had no failure (PortReports).
    // Without it every report reaches the main thread.
    const std::atomic<bool>* lastReportClean = nullptr;
    // A slave that stops answering is polled once every retry interval (SlaveLiveness).
    bool offlineSlaves = true;
    // Writes one entry of the event log on the main thread; may be empty.
    LogWriter log;
    // A point whose address its slave refuses is tried alone once in this time (SplitPlan),
    // by this clock (empty: the steady clock).
    std::chrono::steady_clock::duration refusedRetry = SplitPlan::kDefaultRetry;
    std::function<std::chrono::steady_clock::time_point()> retryClock;
    // The line is on the network: it is connected again after a pause that doubles from
    // kReopenInterval to kLongestReconnect, and a connection made again is logged.
    bool networkLine = false;
    // Added to every response time (TransactionContext::networkDelay).
    std::chrono::microseconds networkDelay{0};
    // The port's RS-485 keys; none on a line on the network.
    PortRs485 rs485{};
    // The share of the line, in percent, that the polling keeps while requests passed through
    // wait (LineShare).
    int pollingShare = LineShare::kDefaultPercent;
    // The line frames Modbus TCP (MBAP): an answer is framed by the request it answers, so a
    // request passed through must be one of the master's own functions (RtuFrame.h).
    bool mbapLine = false;
    // The cyclic reads that may be on their way at once on such a line, each under its own
    // transaction ID (1: one at a time); the requests of the queue go one at a time.
    int inFlight = 1;
};

class TModbusPort {
  public:
    // A lost line, or one missing at the start, is opened again after this pause, until it is
    // there or the session stops.
    static constexpr std::chrono::seconds kReopenInterval{2};
    static constexpr std::chrono::seconds kLongestReconnect{30};

    explicit TModbusPort(PortThreadContext context);
    ~TModbusPort();  // waits until the thread has ended
    TModbusPort(const TModbusPort&) = delete;
    TModbusPort& operator=(const TModbusPort&) = delete;

    void Start();
    bool PollingEnded() const { return PollingEnded_.load(std::memory_order_acquire); }
    const std::string& DeviceName() const { return deviceName_; }
    // Any thread: the port's statistics as last published by the port thread.
    PortStatistics Statistics() const { return statistics_.Snapshot(); }
    // Any thread: how far the port thread has come.
    const PortProgress& Progress() const { return progress_; }

  private:
    void Execute();
    void PollLoop();
    // Runs the requests queued now; returns whether any of them is Done. Requests passed
    // through wait for their share of the line when held, before a cyclic request.
    bool ServeQueue(bool held = false);
    // Serves the queue before a cyclic request, and keeps the polling's share of the line.
    void ServeQueueInPass();
    // Runs a request passed through, once; it is Done after it.
    void ServeRaw(PollRequest& request);
    // Runs one request: its line settings, its transaction, the decoding of a read (by the
    // block's decoder, when it has a place for one: made there with its first answer).
    void RunRequest(PollRequest& request, std::optional<BlockDecoder>* decoder = nullptr);
    // The read that a bit-field write starts with (engine/FieldWrite.h); false when it failed,
    // its outcome then the write's.
    bool ReadFieldRegister(PollRequest& write);
    // A place for a decoder for each request of the plan, in its order.
    void PrepareDecoders();
    // Before cyclic request i: the reads of the pass from it on, up to the port's window, are
    // sent ahead of their turns while the queue is empty.
    void SendAhead(std::size_t i);
    // No request sent ahead waits for its turn: the queue may have the line.
    bool WindowEmpty() const { return SerialPort_->Ahead() == 0; }
    // After a cyclic request: what its answer tells the plan.
    void FollowPlan(std::size_t i);
    // At the end of a pass: the plan's cuts and joins, and their log entries.
    void RenewPlan();
    std::chrono::steady_clock::time_point RetryNow() const;
    // Stores the values of a cyclic answer not decoded yet, then makes the hand-overs that
    // waited for them.
    void DecodePending();
    // Makes a hand-over to other threads (statistics, reports, log entries) now, or, while a
    // decoding is pending, once its values are stored.
    void AfterValues(std::function<void()> handOver);
    // Queues an entry of the event log about this port, after the values as AfterValues.
    void Log(std::string text, LogFields fields);
    // Counts the request that has just run, before its report takes the error status.
    void CountRequest(const PollRequest& request);
    // After a request that went out: the slave's liveness, and the entries of its change.
    // True when the slave is offline and this was one of its misses, which go unreported.
    bool FollowSlave(const PollRequest& request, bool cyclic);
    void SlavesOffline(const std::vector<uint8_t>& slaves);
    // After a pass in which no cyclic request went out.
    void AwaitRetry();
    // Hands the error status over; ModbusID is the slave of the request it follows, if any.
    // With a lost line, first marks its points (MarkLineLost).
    void ReportPortStatus(bool quietMiss = false, uint8_t ModbusID = 0);
    // The line is gone or could not be opened: every point of the port shows kQualityLineLost
    // until it is read again.
    void MarkLineLost();
    // Logs why the line could not be opened, when that differs from the reason logged last.
    void LogOpenFailure(const std::string& failure);
    // Logs what the opening found out about the line, each note once a session.
    void LogLineNotes();
    // Logs the first echo of the session that differed from its request.
    void LogEchoMismatch();
    // Makes, configures and opens the line, its queues cleared; false when it is not open.
    bool OpenLine();
    // Detaches the line from the transactions, clears its queues and closes it.
    void ReleaseLine();
    // After a lost line, or one that could not be opened at the start: waits and opens it
    // again until it is back; false once stopped.
    bool RecoverLine();
    // After a request: reports a lost line and gets it back; false once stopped.
    bool KeepLine();

    PortThreadContext context_;
    std::string deviceName_;
    PortTransaction transaction_;
    StatisticsRecorder statistics_;
    std::shared_ptr<PortReports> reports_;
    SlaveLiveness liveness_;
    SplitPlan plan_;  // the port's own copy of its plan
    LineShare share_;
    std::chrono::steady_clock::time_point queueServed_{};  // when the plan's loop last served it
    std::chrono::steady_clock::duration rawTime_{};        // of the passed requests served since
    bool passedBefore_ = false;  // passed requests went out since the last cyclic one
    std::size_t aheadEnd_ = 0;   // the cyclic requests of the pass before it have gone out
    // A cyclic request's decoding, prepared with its first answer: a large plan starts polling
    // before the decoding of all its blocks is worked out.
    std::vector<std::optional<BlockDecoder>> decoders_;
    // The answer of the last cyclic read, decoded during the next request (DecodePending).
    struct PendingDecode {
        std::array<uint8_t, PortTransaction::kRxBufferSize> answer{};
        std::size_t length = 0;
        const PollRequest* request = nullptr;
        std::optional<BlockDecoder>* decoder = nullptr;  // nullptr: nothing pending
        double now = 0;                                  // when the answer was taken up
        std::vector<std::function<void()>> after;        // hand-overs held back until then
    } pending_;
    double requestNow_ = 0;  // the time of the last request's end
    std::unique_ptr<SerialPort> SerialPort_;
    uint16_t AppliedLineSettings_ = 0;
    std::atomic<bool> lineLost_{false};
    std::string lastOpenFailure_;  // since the line was last open
    std::set<std::string> notesLogged_;
    bool echoMismatchLogged_ = false;
    std::atomic<bool> PollingEnded_{false};
    PortProgress progress_;
    // The response time of the request before: the guard after its miss is part of the next.
    std::chrono::steady_clock::duration lastResponseTime_{};
    std::thread thread_;
};

}  // namespace velkaro
