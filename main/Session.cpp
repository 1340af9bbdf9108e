/*
 * Runs the life of a polling session: reads the configuration, loads the points, builds topology
 * and plan, starts one thread per port, and later stops and releases all of it. First start and
 * restart both go through StartSession, which tears the old session down before BuildSession makes
 * the new one. Port threads share the stop flag, the value lock and the queue lock with it. Waits
 * on the main thread keep processing events, so calls can nest; Starting_ and TornDown_ guard
 * against that.
 */
#include "main/Session.h"

#include "main/ConfigDir.h"
#include "main/IniFile.h"
#include "main/LoadPoints.h"
#include "main/OleDate.h"
#include "main/WorkingTime.h"

namespace velkaro {

namespace {

// Port threads end within one transaction of the stop flag; this bounds the wait for one that
// does not, so that a stuck line cannot keep the server from ending.
constexpr std::chrono::seconds kThreadStopLimit{30};

}  // namespace

Session::Session(MainThread& mainThread, SessionObserver& observer, SessionSettings settings)
    : mainThread_(mainThread),
      observer_(observer),
      settings_(std::move(settings)),
      log_(settings_.clock, *settings_.errors),
      reporter_(log_, observer_) {}

Session::~Session() {
    // Set before the waits, since the threads end on this flag; otherwise each wait could run to
    // its limit.
    StopFlag_.Set();
    StopPortThreads();
}

double Session::Now() const {
    return ToOleDate(LocalCivilTime(settings_.clock()));
}

void Session::FormCreate() {
    observer_.SetCaption(std::string(kApplicationTitle) + " - Build " + settings_.VersionText);
    ServerName_ = kServerName;
    observer_.SetTrayHint(std::string(kApplicationTitle) + " v" + settings_.VersionText);
    Starting_ = false;
    StartSession(true);
}

bool Session::StartSession(bool Initial) {
    // A start requested while another is in progress, for instance from an event served during the
    // restart pause, builds nothing and still returns true.
    if (Starting_) {
        return true;
    }
    Starting_ = true;
    StopFlag_.Set();
    status_ = ErrorStatus{};
    reporter_.ResetTotalErrors();
    lastReportClean_.store(false, std::memory_order_release);  // the total shown is the old one
    if (!Initial) {
        // The old port threads see the stop flag and end; the main thread keeps serving.
        mainThread_.WaitProcessingEvents([] { return false; }, kRestartPause);
    }
    // One reading ends the previous working time and begins the new session, so no gap lies
    // between them. The old StartTime_ has to be used before it is overwritten.
    const double now = Now();
    const WorkingTime previous = WorkingTimeBetween(StartTime_, now);
    StartTime_ = now;
    TearDown();
    // Cleared only after TearDown has dealt with the old threads, which might otherwise carry on
    // polling, and before BuildSession starts new ones that watch the same flag.
    StopFlag_.Clear();
    if (!Initial) {
        log_.WriteLog(log_.DateTime() + " - Restarting Velkaro ...");
        log_.WriteLog("  Previous Working Time : " + WorkingTimeEntryText(previous));
    }
    const IniFile ini = IniFile::Read(ConfigFilePath(settings_.configDir));
    const bool built = BuildSession(ini);
    Starting_ = false;  // a failed start is released too, so that a mended file can be tried
    return built;
}

bool Session::BuildSession(const IniFile& ini) {
    database_ = std::make_unique<PointDatabase>();
    queues_ = std::make_unique<OnDemandQueues>(
        *database_, QueueBusy_,
        [this](const std::string& text) { log_.WriteLog(log_.DateTime() + text); },
        [this] { StopFlag_.Wake(); });
    // From here on there is something to release, so even a session whose loading fails below is
    // cleaned up by the next TearDown.
    TornDown_ = false;
    log_.ReadLogSettings(ini);
    const LoadResult loaded = LoadPoints(ini, StartTime_, *database_,
                                         [this](const std::string& text) { log_.WriteLog(text); });
    // A bad value ends the start before any topology or thread exists. The message goes to the
    // error stream, and the observers get the general error through OnAppException.
    if (!loaded.Ok()) {
        const std::string message = loaded.Error->Message();
        *settings_.errors << message << std::endl;
        OnAppException(false);
        return false;
    }
    observer_.SetPointCount(database_->PointCount);
    database_->BuildTopology();
    database_->BuildPollPlan();
    StartPortThreads(ini);
    return true;
}

void Session::StartPortThreads(const IniFile& ini) {
    const PortDeviceMap devices = ReadPortDevices(ini);
    const std::map<int32_t, int32_t> pauses = ReadPortPauses(ini);
    for (auto& port : database_->PortList) {
        // Stays empty for a port without a configured pause. A configured 20 ms is handed over as
        // 20000 microseconds.
        std::optional<std::chrono::microseconds> pause;
        if (const auto found = pauses.find(port->PortNumber); found != pauses.end()) {
            pause = std::chrono::milliseconds(found->second);
        }
        // The thread works on the port and database records themselves, not on copies, so it has
        // to end before TearDown releases them. The device map is captured by value because it is
        // local to this function and the callback outlives it.
        auto thread = std::make_unique<TModbusPort>(PortThreadContext{
            *port,
            *database_,
            PointValueLock_,
            QueueBusy_,
            StopFlag_,
            mainThread_,
            [this](bool flag, int32_t code, const std::string& device) {
                ErrorStatus status{code, static_cast<uint8_t>(flag ? 1 : 0)};
                reporter_.Report(status, device);
                lastReportClean_.store(!flag, std::memory_order_release);
            },
            [this, devices] { return settings_.makeSerialPort(devices); },
            [this] { return Now(); },
            pause,
            &lastReportClean_,
        });
        thread->Start();
        ThreadList_.push_back(std::move(thread));
    }
}

std::vector<PortStatistics> Session::Statistics() const {
    std::vector<PortStatistics> all;
    all.reserve(ThreadList_.size());
    for (const auto& thread : ThreadList_) {
        all.push_back(thread->Statistics());
    }
    return all;
}

// Stops the threads one after another, each with its own limit, so three stuck ports can hold this
// up for 90 seconds. The caller sets the stop flag beforehand.
void Session::StopPortThreads() {
    for (auto& thread : ThreadList_) {
        // Hand-overs of the thread are served meanwhile, so it can finish its last request.
        mainThread_.WaitProcessingEvents([&] { return thread->PollingEnded(); }, kThreadStopLimit);
        thread.reset();
    }
    ThreadList_.clear();
}

// Releases in order of dependence: the threads use the queues and the database, and the queues
// refer to the database. A second call does nothing until BuildSession has run again.
void Session::TearDown() {
    if (TornDown_) {
        return;
    }
    TornDown_ = true;  // a teardown nested into this one's wait finds nothing left to do
    StopPortThreads();
    if (queues_) {
        queues_->DropAll();  // whoever waits for a request still queued is told it is dropped
    }
    queues_.reset();
    if (database_) {
        database_->Release();
        database_.reset();
    }
}

// The first request only sets the stop flag and refuses; a later one finds it set and agrees.
bool Session::FormCloseQuery() {
    if (StopFlag_.IsSet()) {
        return true;
    }
    StopFlag_.Set();
    return false;
}

void Session::FormClose() {
    // Done before the clock is read, so the logged working time includes the wait for the port
    // threads.
    TearDown();
    const WorkingTime worked = WorkingTimeBetween(StartTime_, Now());
    log_.WriteLog(log_.DateTime() + " - Closing Velkaro Session ...");
    log_.WriteLog("  Working Time : " + WorkingTimeEntryText(worked));
    observer_.CloseSplash();
}

void Session::CloseRequest() {
    if (FormCloseQuery()) {
        FormClose();
    }
}

void Session::BitBtn2Click() {
    // With the flag already set, FormCloseQuery agrees at once and a single click closes, unlike
    // Exit1Click, which leaves the flag to the query.
    StopFlag_.Set();
    CloseRequest();
}

void Session::Exit1Click() {
    CloseRequest();
}

// Reports an error that belongs to no device. The flag stays in status_ until the next
// StartSession resets it.
void Session::OnAppException(bool inputOutput) {
    status_.ErrorCode = inputOutput ? kIoError : kUnknownError;
    status_.ErrorFlag = 1;
    reporter_.Report(status_);
    lastReportClean_.store(false, std::memory_order_release);
}

}  // namespace velkaro
