#include "session/Session.h"

#include <algorithm>
#include <utility>

#include "base/IniFile.h"
#include "base/OleDate.h"
#include "base/Parallel.h"
#include "core/ConfigCheck.h"
#include "core/ConfigDir.h"
#include "core/GatewaySection.h"
#include "core/LoadPoints.h"
#include "core/NetworkEndpoint.h"
#include "core/PortsSection.h"
#include "engine/TcpSerialPort.h"
#include "session/WorkingTime.h"

namespace velkaro {

namespace {

// Port threads end within one transaction of the stop flag; this bounds the wait for one that
// does not, so that a stuck line cannot keep the server from ending.
constexpr std::chrono::seconds kThreadStopLimit{30};

// The log entry of a write that did not end by its slave's answer: "  Write not sent, the
// session ended : ID 7 (Hold), value 11".
std::string WriteEntry(const std::string& what, uint16_t ID, const std::string& TagName,
                       uint16_t value) {
    return "  Write " + what + " : ID " + std::to_string(ID) + " (" + TagName + "), value " +
           std::to_string(value);
}

constexpr const char* kNotSent = "not sent, the session ended";
// A write that was not confirmed: what a client asked for may not have happened.
const LogFields kLostWrite{LogPriority::Warning};

// " - Port: COM1 makes no progress: its thread is 12 s past the time its step may take".
std::string StuckEntry(const std::string& deviceName, PortProgress::Clock::duration overdue) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(overdue).count();
    return " - Port: " + deviceName + " makes no progress: its thread is " +
           std::to_string(seconds) + " s past the time its step may take";
}

}  // namespace

Session::Session(MainThread& mainThread, SessionObserver& observer, SessionSettings settings)
    : mainThread_(mainThread),
      observer_(observer),
      settings_(std::move(settings)),
      log_(settings_.clock, *settings_.errors),
      reporter_(log_, observer_) {
    log_.SetSink(settings_.journal);
}

Session::~Session() {
    state_ = Lifecycle::Ended;  // whatever the wait below serves finds the end under way
    StopFlag_.Set();
    PortsStopping();
    StopPortThreads();
}

void Session::LogEvent(std::string_view text, LogPriority priority) {
    log_.WriteStamped(" - " + std::string(text), {priority});
}

double Session::Now() const {
    return ToOleDate(LocalCivilTime(settings_.clock()));
}

bool Session::FormCreate() {
    observer_.SetCaption(std::string(kApplicationTitle) + " - Build " + settings_.VersionText);
    ServerName_ = kServerName;
    observer_.SetTrayHint(std::string(kApplicationTitle) + " v" + settings_.VersionText);
    return StartSession(true);
}

OnDemandQueues* Session::Queues() {
    return state_ == Lifecycle::Stopping || state_ == Lifecycle::Ended ? nullptr : queues_.get();
}

bool Session::StartSession(bool Initial) {
    if (state_ == Lifecycle::Restarting) {
        return true;  // already being done
    }
    if (state_ != Lifecycle::Running) {
        return false;  // the application ends: nothing starts any more
    }
    state_ = Lifecycle::Restarting;
    stopRequested_ = false;
    // The threads for the parts of a large plant's loading and planning start while the file
    // is read.
    const PartsThreads parts(PartsForFile(ConfigFilePath(settings_.configDir)));
    // What was checked is what starts, even if the file changes again during the pause.
    const IniFile ini = IniFile::Read(ConfigFilePath(settings_.configDir));
    if (!Initial && !ReloadChecks(ini)) {
        state_ = Lifecycle::Running;
        return false;
    }
    bool built = false;
    if (Initial) {
        StartTime_ = Now();
        StopFlag_.Clear();
        built = BuildSession(ini);
    } else {
        built = Restart(ini);
    }
    if (stopRequested_) {
        // A stop came in while the restart waited: it ends the application instead.
        Stop();
        return false;
    }
    state_ = Lifecycle::Running;
    return built;
}

bool Session::Restart(const IniFile& ini) {
    StopFlag_.Set();
    status_ = ErrorStatus{};
    reporter_.ResetTotalErrors();
    lastReportClean_.store(false, std::memory_order_release);  // the total shown is the old one
    // The old port threads see the stop flag and end; the main thread keeps serving, and a stop
    // request ends the pause.
    mainThread_.WaitProcessingEvents([this] { return stopRequested_; }, kRestartPause);
    if (stopRequested_) {
        return false;
    }
    const double now = Now();
    const WorkingTime previous = WorkingTimeBetween(StartTime_, now);
    // Writes that came in the pause, or waited in a queue, go to the new session's point.
    std::vector<CarriedWrite> carried;
    TearDown(&carried);
    if (stopRequested_) {
        DropCarriedWrites(std::move(carried));
        return false;
    }
    reporter_.SummarizeAllRepeats();  // the old ports have made their last reports
    StartTime_ = now;
    StopFlag_.Clear();
    log_.WriteStamped(" - Restarting Velkaro ...");
    log_.WriteLog("  Previous Working Time : " + WorkingTimeEntryText(previous));
    return BuildSession(ini, std::move(carried));
}

bool Session::ReloadChecks(const IniFile& ini) {
    std::optional<std::string> problem = ReadProblem(ini);
    if (!problem) {
        PointDatabase scratch;
        const LoadResult checked = CheckPoints(ini, Now(), scratch);
        if (checked.Ok()) {
            return true;
        }
        problem = checked.Error->Message();
    }
    ReportConfigError(*problem);
    return false;
}

std::optional<std::string> Session::ReadProblem(const IniFile& ini) const {
    if (ini.ReadError().empty()) {
        return std::nullopt;
    }
    return std::string(kConfigFileName) + ": cannot read " +
           ConfigFilePath(settings_.configDir).string() + ": " + ini.ReadError();
}

void Session::ReportConfigError(const std::string& problem) {
    *settings_.errors << problem << std::endl;
    OnAppException(false);
    log_.WriteLog(problem, ErrorFields(kUnknownError));
}

void Session::SayWhenTheFileIsMissing() {
    if (std::filesystem::exists(ConfigFilePath(settings_.configDir))) {
        return;
    }
    // The directory or the file, whichever is missing.
    const std::vector<ConfigWarning> missing = CheckConfigFiles(settings_.configDir, IniFile());
    if (!missing.empty()) {
        *settings_.errors << "velkaro: " << missing.front().Message() << std::endl;
        log_.WriteLog(missing.front().Message(), {LogPriority::Warning});
    }
}

bool Session::BuildSession(const IniFile& ini, std::vector<CarriedWrite> carried) {
    database_ = std::make_unique<PointDatabase>();
    queues_ = std::make_unique<OnDemandQueues>(
        *database_, QueueBusy_,
        [this](const std::string& text, const LogFields& fields) {
            log_.WriteStamped(text, fields);
        },
        [this] { StopFlag_.Wake(); });
    TornDown_ = false;
    log_.ReadLogSettings(ini);
    // A file that cannot be read would start a session without points: a first start fails on
    // it as on a bad value, as a reload's check refuses it.
    if (const std::optional<std::string> problem = ReadProblem(ini)) {
        ReportConfigError(*problem);
        return false;
    }
    SayWhenTheFileIsMissing();
    const LargeHeapSteps steps;  // the loading and the planning run in parts
    const LoadResult loaded = LoadPoints(
        ini, StartTime_, *database_,
        [this](const std::string& text, const LogFields& fields) { log_.WriteLog(text, fields); });
    if (!loaded.Ok()) {
        ReportConfigError(loaded.Error->Message());
        DropCarriedWrites(std::move(carried));
        return false;
    }
    observer_.SetPointCount(database_->PointCount);
    database_->BuildTopology();
    database_->BuildPollPlan();
    // Queued before the ports start, so that they go out before the first cyclic request.
    CarryWrites(std::move(carried));
    StartPortThreads(ini);
    if (settings_.portsListener != nullptr) {
        listenerTold_ = true;
        settings_.portsListener->PortsStarted(
            {*database_, *queues_, PointValueLock_, [this] { return Now(); }, ini,
             [this](std::string_view text, LogPriority priority) { LogEvent(text, priority); }});
    }
    return true;
}

void Session::CarryWrites(std::vector<CarriedWrite> carried) {
    for (CarriedWrite& write : carried) {
        const uint16_t ID = write.request->PointIDs.front();
        const uint16_t value = write.request->WriteValue;
        const std::string TagName = write.TagName;
        const RequestOutcome outcome = queues_->QueueCarried(std::move(write));
        if (outcome == RequestOutcome::OutOfRange) {
            log_.WriteLog(WriteEntry("not sent, out of range for the restarted session's point", ID,
                                     TagName, value),
                          kLostWrite);
        } else if (outcome != RequestOutcome::Pending) {
            log_.WriteLog(WriteEntry(kNotSent, ID, TagName, value), kLostWrite);
        }
    }
}

void Session::DropCarriedWrites(std::vector<CarriedWrite> carried) {
    for (CarriedWrite& write : carried) {
        log_.WriteLog(WriteEntry(kNotSent, write.request->PointIDs.front(), write.TagName,
                                 write.request->WriteValue),
                      kLostWrite);
        EndCarried(write, RequestOutcome::Dropped);
    }
}

namespace {

// The silence before each request: [ports]' pause, else none between Modbus TCP frames (there
// is no serial line), else the protocol's silent interval.
std::optional<std::chrono::microseconds> PauseOf(int32_t port,
                                                 const std::map<int32_t, int32_t>& pauses,
                                                 const std::optional<NetworkEndpoint>& endpoint) {
    if (const auto found = pauses.find(port); found != pauses.end()) {
        return std::chrono::milliseconds(found->second);
    }
    if (endpoint && endpoint->Framing == NetworkFraming::ModbusTcp) {
        return std::chrono::microseconds(0);
    }
    return std::nullopt;
}

std::chrono::microseconds NetworkDelayOf(int32_t port, const std::map<int32_t, int32_t>& delays,
                                         const std::optional<NetworkEndpoint>& endpoint) {
    const auto found = delays.find(port);
    const int32_t ms =
        found != delays.end() ? found->second : (endpoint ? kDefaultNetworkDelayMs : 0);
    return std::chrono::milliseconds(ms);
}

// A device server on the network sets the direction of its own line.
PortRs485 Rs485Of(int32_t port, const std::map<int32_t, PortRs485>& keys,
                  const std::optional<NetworkEndpoint>& endpoint) {
    const auto found = keys.find(port);
    return found != keys.end() && !endpoint ? found->second : PortRs485{};
}

}  // namespace

void Session::StartPortThreads(const IniFile& ini) {
    const PortDeviceMap devices = ReadPortDevices(ini);
    const std::map<int32_t, int32_t> pauses = ReadPortPauses(ini);
    const std::set<int32_t> withoutOffline = ReadPortsWithoutOffline(ini);
    const std::chrono::seconds refusedRetry = ReadRefusedRetry(ini);
    const std::map<int32_t, int32_t> networkDelays = ReadPortNetworkDelays(ini);
    const std::map<int32_t, PortRs485> rs485 = ReadPortRs485(ini);
    const std::map<int32_t, int32_t> inFlight = ReadPortInFlight(ini);
    portDevices_.clear();
    const int pollingShare = ReadGatewaySettings(ini).PollingShare;
    for (auto& port : database_->PortList) {
        const std::string device = DevicePathOf("COM" + std::to_string(port->PortNumber), devices);
        portDevices_.push_back({port->PortNumber, device});
        const std::optional<NetworkEndpoint> endpoint = ParseNetworkEndpoint(device);
        const std::optional<std::chrono::microseconds> pause =
            PauseOf(port->PortNumber, pauses, endpoint);
        const auto networkDelay = NetworkDelayOf(port->PortNumber, networkDelays, endpoint);
        std::function<std::unique_ptr<SerialPort>()> makeLine = [this, devices] {
            return settings_.makeSerialPort(devices);
        };
        if (endpoint) {
            makeLine = [this, device] { return MakeNetworkLine(device, &StopFlag_); };
        }
        auto thread = std::make_unique<TModbusPort>(PortThreadContext{
            *port,
            *database_,
            PointValueLock_,
            QueueBusy_,
            StopFlag_,
            mainThread_,
            [this](bool flag, int32_t code, const std::string& device, uint8_t slave) {
                ErrorStatus status{code, static_cast<uint8_t>(flag ? 1 : 0)};
                reporter_.Report(status, device, slave);
                lastReportClean_.store(!flag, std::memory_order_release);
            },
            std::move(makeLine),
            [this] { return Now(); },
            pause,
            &lastReportClean_,
            !withoutOffline.contains(port->PortNumber),
            [this](const std::string& text, const LogFields& fields) {
                log_.WriteStamped(text, fields);
            },
            refusedRetry,
            {},  // the steady clock
            endpoint.has_value(),
            networkDelay,
            Rs485Of(port->PortNumber, rs485, endpoint),
            pollingShare,
            endpoint && endpoint->Framing == NetworkFraming::ModbusTcp,
            inFlight.contains(port->PortNumber) ? inFlight.at(port->PortNumber) : 1,
        });
        thread->Start();
        ThreadList_.push_back(std::move(thread));
    }
    stuck_.assign(ThreadList_.size(), false);
}

void Session::WatchPorts() {
    const auto now = PortProgress::Clock::now();
    for (std::size_t i = 0; i < ThreadList_.size() && i < stuck_.size(); ++i) {
        if (!ThreadList_[i]) {
            continue;  // ended in a teardown under way
        }
        const TModbusPort& port = *ThreadList_[i];
        const auto overdue = port.Progress().Overdue(now);
        const bool stuck = overdue > settings_.stallMargin;
        if (stuck == stuck_[i]) {
            continue;
        }
        stuck_[i] = stuck;
        log_.WriteStamped(stuck ? StuckEntry(port.DeviceName(), overdue)
                                : " - Port: " + port.DeviceName() + " makes progress again",
                          {stuck ? LogPriority::Error : LogPriority::Notice, port.DeviceName()});
    }
}

bool Session::Polling() const {
    return std::all_of(ThreadList_.begin(), ThreadList_.end(), [](const auto& thread) {
        return !thread || thread->Progress().IsPolling();
    });
}

std::vector<PortStatistics> Session::Statistics() const {
    std::vector<PortStatistics> all;
    all.reserve(ThreadList_.size());
    for (const auto& thread : ThreadList_) {
        all.push_back(thread->Statistics());
    }
    return all;
}

void Session::PortsStopping() {
    if (std::exchange(listenerTold_, false)) {
        settings_.portsListener->PortsStopping();
    }
}

void Session::StopPortThreads() {
    for (auto& thread : ThreadList_) {
        // Hand-overs of the thread are served meanwhile, so it can finish its last request.
        mainThread_.WaitProcessingEvents([&] { return thread->PollingEnded(); }, kThreadStopLimit);
        thread.reset();
    }
    ThreadList_.clear();
    portDevices_.clear();
}

void Session::TearDown() {
    TearDown(nullptr);
}

void Session::TearDown(std::vector<CarriedWrite>* carried) {
    if (TornDown_) {
        return;
    }
    TornDown_ = true;  // a teardown nested into this one's wait finds nothing left to do
    PortsStopping();
    StopPortThreads();
    if (carried != nullptr && queues_) {
        *carried = queues_->TakeUnsentWrites();
    }
    LogDroppedWrites();
    if (queues_) {
        queues_->DropAll();  // whoever waits for a request still queued is told it is dropped
    }
    queues_.reset();
    if (database_) {
        database_->Release();
        database_.reset();
    }
}

bool Session::FormCloseQuery() {
    if (StopFlag_.IsSet()) {
        return true;
    }
    StopFlag_.Set();
    return false;
}

void Session::FormClose() {
    switch (state_) {
        case Lifecycle::Running:
            Stop();
            return;
        case Lifecycle::Restarting:
            stopRequested_ = true;  // the restart sees it once its wait is over
            return;
        case Lifecycle::Stopping:
        case Lifecycle::Ended:
            return;  // already being done
    }
}

void Session::LastClientGone() {
    if (state_ == Lifecycle::Restarting) {
        stopRequested_ = true;
        return;
    }
    if (state_ != Lifecycle::Running) {
        return;
    }
    state_ = Lifecycle::Stopping;  // from now on every request finds the shutdown under way
    SendQueuedWrites();
    Stop();
}

void Session::Stop() {
    state_ = Lifecycle::Stopping;
    StopFlag_.Set();
    TearDown();
    reporter_.SummarizeAllRepeats();
    const WorkingTime worked = WorkingTimeBetween(StartTime_, Now());
    log_.WriteStamped(" - Closing Velkaro Session ...");
    log_.WriteLog("  Working Time : " + WorkingTimeEntryText(worked));
    // A declined termination keeps the application running without a session; a restart or a
    // new close request may follow.
    state_ = observer_.CloseSplash() ? Lifecycle::Ended : Lifecycle::Running;
}

void Session::SendQueuedWrites() {
    if (StopFlag_.IsSet()) {
        return;  // nobody polls: the writes cannot go out
    }
    // The port threads serve their queues before their next cyclic request, and each write
    // within its response time; a line that does not come back must not hold the end up.
    mainThread_.WaitProcessingEvents([this] { return !queues_ || !queues_->AnyWritesQueued(); },
                                     kWriteDrainLimit);
}

void Session::LogDroppedWrites() {
    if (!database_) {
        return;
    }
    std::vector<std::string> dropped;
    {
        const std::lock_guard lock(QueueBusy_);
        for (const auto& port : database_->PortList) {
            for (const auto& request : port->OnDemandQueue) {
                // What DropAll is about to end as dropped, or as unconfirmed once sent.
                if (request->IsWrite == 0 || request->Outcome != RequestOutcome::Pending ||
                    request->PointIDs.empty()) {
                    continue;
                }
                const uint16_t id = request->PointIDs.front();
                const PointRecord* point = database_->FindPointByID(id);
                dropped.push_back(
                    WriteEntry(request->Sent != 0 ? "not confirmed, the session ended" : kNotSent,
                               id, point ? point->TagName : "", request->WriteValue));
            }
        }
    }
    for (const std::string& entry : dropped) {
        log_.WriteLog(entry, kLostWrite);
    }
}

void Session::CloseRequest() {
    if (FormCloseQuery()) {
        FormClose();
    }
}

void Session::BitBtn2Click() {
    StopFlag_.Set();
    CloseRequest();
}

void Session::Exit1Click() {
    CloseRequest();
}

void Session::OnAppException(bool inputOutput) {
    status_.ErrorCode = inputOutput ? kIoError : kUnknownError;
    status_.ErrorFlag = 1;
    reporter_.Report(status_);
    lastReportClean_.store(false, std::memory_order_release);
}

}  // namespace velkaro
