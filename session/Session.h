// The session: one run of the server between a start and the next restart or shutdown. It
// reads readdata.ini, builds the point structures and the poll plans, runs one port thread per
// port, and on a restart or shutdown stops the threads before it releases anything they use.
//
// The session belongs to the main window's object, but holds no widget: what the windows show
// reaches them through SessionObserver, and their close requests come in as calls. All of it
// runs on the main thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ErrorStatus.h"
#include "core/EventLog.h"
#include "core/OnDemandQueue.h"
#include "core/PointDatabase.h"
#include "engine/MainThread.h"
#include "engine/ModbusPort.h"
#include "engine/SerialPort.h"
#include "engine/StopFlag.h"
#include "interface/PortRows.h"

namespace velkaro {

inline constexpr const char* kServerName = "Velkaro II";
inline constexpr const char* kApplicationTitle = "ModBus Velkaro";

// What the windows show of the session, and the end of the application.
class SessionObserver : public ReportObserver {
  public:
    void SetStatusText(const std::string&) override {}
    void SetTrayAnimation(bool) override {}
    virtual void SetPointCount(int32_t) {}
    virtual void SetCaption(const std::string&) {}
    virtual void SetTrayHint(const std::string&) {}
    // The shutdown's last step: closes the splash, which ends the application. False when
    // the application goes on (the user kept it for the clients that still hold objects).
    virtual bool CloseSplash() { return true; }
};

// Where the application is in its life. Every start, restart and stop request goes through it
// on the main thread, so that none runs inside another one's wait.
enum class Lifecycle {
    Running,     // a session polls, or polling was stopped by a first close request, or none
                 // exists after a declined termination
    Restarting,  // a start or restart: its check, pause, teardown and new start
    Stopping,    // the shutdown: teardown, the closing entries, the end of the application
    Ended,       // the application ends; nothing is started or stopped any more
};

struct SessionSettings {
    std::filesystem::path configDir;
    std::string VersionText;
    WallClock clock = std::chrono::system_clock::now;
    std::function<std::unique_ptr<SerialPort>(const PortDeviceMap&)> makeSerialPort =
        MakeSerialPort;
    std::ostream* errors = &std::cerr;
    // Where every log entry also goes (the journal); nullptr: the file alone. Not owned.
    LogSink* journal = nullptr;
    // A port thread whose step runs this much past its time is stuck (WatchPorts).
    std::chrono::milliseconds stallMargin = std::chrono::seconds(10);
};

class Session {
  public:
    // The pause of a restart, in which the old port threads see the stop flag and end.
    static constexpr std::chrono::milliseconds kRestartPause{1000};

    Session(MainThread& mainThread, SessionObserver& observer, SessionSettings settings);
    // Stops the port threads before anything they use goes; writes no log entry.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The main window's creation: texts, then the first start; false when it failed.
    bool FormCreate();
    // Returns false when the start failed (it is reported as an application error); a start
    // or restart requested while one is in progress returns true at once, one requested while
    // the application ends returns false. A restart first checks readdata.ini and keeps the
    // running session when the file would not start one.
    bool StartSession(bool Initial);
    void TearDown();

    // The close handlers: the first request while polling stops the polling and refuses the
    // close; a request while stopped is allowed, and FormClose then ends the session. A
    // FormClose during a restart ends the application instead of the restart; during the
    // shutdown it is already being done.
    bool FormCloseQuery();
    void FormClose();
    // The last client of a server started for clients has gone: the writes still queued are
    // sent (or logged as dropped), then the application ends as on Exit.
    void LastClientGone();
    // A close request on the main window: FormCloseQuery, then FormClose when allowed.
    void CloseRequest();
    void BitBtn2Click();  // "Exit": stop, then close at once
    void Exit1Click();    // tray menu "E&xit": a close request
    // An exception reached the main thread: code 7 for input/output failures, else 11.
    void OnAppException(bool inputOutput);
    // Now and then (about once a second): the summaries of the ports' repeated errors whose
    // minute is over, when no report has written them yet.
    void SummarizeRepeats() { reporter_.SummarizeRepeats(); }
    // Now and then (about once a second): names in the log each port thread that has stopped
    // making progress, once, and says when it goes on again.
    void WatchPorts();
    // Every port of the session has made its first request, or found that its line cannot be
    // opened; true without a session or without ports.
    bool Polling() const;

    // What clients read. Database() is nullptr while no session exists.
    const PointDatabase* Database() const { return database_.get(); }
    // Nothing once the shutdown has begun: a request queued then would never be sent.
    OnDemandQueues* Queues();
    std::mutex& PointValueLock() { return PointValueLock_; }
    double StartTime() const { return StartTime_; }
    const std::string& VersionText() const { return settings_.VersionText; }
    const std::string& ServerName() const { return ServerName_; }
    bool Stopped() const { return StopFlag_.IsSet(); }
    bool Starting() const { return state_ == Lifecycle::Restarting; }
    Lifecycle State() const { return state_; }
    const EventLog& Log() const { return log_; }
    // An event of the application around the session (its bus connection), as one entry that
    // begins with the date and time.
    void LogEvent(std::string_view text, LogPriority priority = LogPriority::Info);
    std::size_t ThreadCount() const { return ThreadList_.size(); }
    // The statistics of every port of the session, in the order of the port list; taken as
    // snapshots, so the port threads go on undisturbed.
    std::vector<PortStatistics> Statistics() const;
    // Every port of the session and the line that its thread opens, in the order of the port
    // list.
    const std::vector<PortDeviceRow>& PortDevices() const { return portDevices_; }
    double Now() const;

    // The longest that LastClientGone waits for the queued writes to be sent.
    static constexpr std::chrono::seconds kWriteDrainLimit{5};

  private:
    bool Restart(const IniFile& ini);
    // False, with the failure reported and logged, when ini would not start a session.
    bool ReloadChecks(const IniFile& ini);
    // Why the file could not be read; nothing when it was, or when it does not exist.
    std::optional<std::string> ReadProblem(const IniFile& ini) const;
    // A configuration that starts no session: an error report (code 11), the problem on the
    // error stream, and an entry that names its place.
    void ReportConfigError(const std::string& problem);
    // A missing directory or file means no points: one entry and one line on the error
    // stream say so.
    void SayWhenTheFileIsMissing();
    // The shutdown proper: teardown, closing entries, the end of the application.
    void Stop();
    void SendQueuedWrites();
    void LogDroppedWrites();
    // The teardown; a restart's takes the writes that nobody sent into carried, for the next
    // session, instead of dropping them.
    void TearDown(std::vector<CarriedWrite>* carried);
    // Queues the writes carried from the session before; those it has no place for are logged.
    void CarryWrites(std::vector<CarriedWrite> carried);
    // Carried writes that no session will take: logged, and their handlers told.
    void DropCarriedWrites(std::vector<CarriedWrite> carried);
    bool BuildSession(const IniFile& ini, std::vector<CarriedWrite> carried = {});
    void StartPortThreads(const IniFile& ini);
    void StopPortThreads();

    MainThread& mainThread_;
    SessionObserver& observer_;
    SessionSettings settings_;
    EventLog log_;
    ErrorReporter reporter_;
    ErrorStatus status_;  // the main window's own
    double StartTime_ = 0;
    StopFlag StopFlag_;
    Lifecycle state_ = Lifecycle::Running;
    bool stopRequested_ = false;  // a stop came in during a restart, which ends instead
    bool TornDown_ = true;
    std::string ServerName_;
    std::unique_ptr<PointDatabase> database_;
    std::unique_ptr<OnDemandQueues> queues_;
    std::vector<std::unique_ptr<TModbusPort>> ThreadList_;
    std::vector<PortDeviceRow> portDevices_;  // of the ports of ThreadList_
    std::vector<bool> stuck_;                 // of each port thread: named as stuck in the log
    std::mutex QueueBusy_;
    std::mutex PointValueLock_;
    // The last report shown had no failure: the ports need not send one that has none.
    std::atomic<bool> lastReportClean_{false};
};

}  // namespace velkaro
