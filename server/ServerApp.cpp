#include "server/ServerApp.h"

#include <QCoreApplication>
#include <cstdio>
#include <iostream>

#include "core/ConfigDir.h"
#include "server/BusLink.h"
#include "session/StatisticsTable.h"
#include "session/ValueTable.h"

namespace velkaro {

namespace {

constexpr int kOnDemandIntervalMs = 5000;
// A summary of repeated errors is written within this of its minute's end.
constexpr int kRepeatsIntervalMs = 1000;
// How often a start looks whether its ports poll yet.
constexpr int kPollingCheckMs = 20;

}  // namespace

std::string CompiledVersionText() {
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", VELKARO_VERSION_MAJOR, VELKARO_VERSION_MINOR,
                  VELKARO_VERSION_PATCH, VELKARO_VERSION_TWEAK);
    return text;
}

ServerApp::ServerApp(ServerOptions options) : options_(std::move(options)), mainThread_(this) {
    SessionSettings settings;
    settings.configDir = options_.configDir;
    settings.VersionText = CompiledVersionText();
    if (options_.journal) {
        settings.journal = &journal_;
    }
    settings.portsListener = &gateway_;
    if (options_.windows) {
        MakeWindows();
    }
    session_ = std::make_unique<Session>(mainThread_, *this, std::move(settings));
    if (desktop_) {
        desktop_->BindSession(*session_);
    }

    connect(&signals_, &SignalWatcher::terminate, this, &ServerApp::Terminate);
    connect(&signals_, &SignalWatcher::hangUp, this, &ServerApp::HangUp);

    if (options_.printValuesSeconds) {
        valuesTimer_.setInterval(*options_.printValuesSeconds * 1000);
        connect(&valuesTimer_, &QTimer::timeout, this, [this] { PrintValues(); });
    }
    repeatsTimer_.setInterval(kRepeatsIntervalMs);
    connect(&repeatsTimer_, &QTimer::timeout, this, [this] {
        if (session_) {
            session_->SummarizeRepeats();
            session_->WatchPorts();
        }
    });
    pollingTimer_.setInterval(kPollingCheckMs);
    connect(&pollingTimer_, &QTimer::timeout, this, [this] { AwaitPolling(); });
    if (const auto period = SystemdNotify::AlivePeriod()) {
        aliveTimer_.setInterval(*period);
        connect(&aliveTimer_, &QTimer::timeout, this, [this] { notify_.Alive(); });
    }
    if (options_.onDemandPoint) {
        onDemandTimer_.setInterval(kOnDemandIntervalMs);
        connect(&onDemandTimer_, &QTimer::timeout, this, [this] { QueueOnDemandRead(); });
    }
}

ServerApp::~ServerApp() {
    // The port threads end before the loop they hand over to goes away, and before the windows
    // that their reports show up in. A signal that comes meanwhile finds nothing to act on.
    signals_.disconnect(this);
    repeatsTimer_.stop();
    pollingTimer_.stop();
    session_.reset();
    mainThread_.Close();
}

void ServerApp::MakeWindows() {
    desktop_ = MakeDesktop([this] { MainFormClosed(); });
}

void ServerApp::Terminate() {
    if (session_) {
        notify_.Stopping();
        session_->BitBtn2Click();
    }
}

void ServerApp::HangUp() {
    if (session_) {
        notify_.Reloading();
        session_->StartSession(false);
        AwaitPolling();
    }
}

void ServerApp::AwaitPolling() {
    // Without windows a start that failed has ended the server; with them the server waits
    // for a mended file, and is as ready as it will be.
    if (!session_->Polling()) {
        pollingTimer_.start();
        return;
    }
    pollingTimer_.stop();
    // Behind the reports that the ports queued before they polled: whoever looks at the log
    // once the service is up finds their first entries.
    mainThread_.Post([this, status = StatusText()] { notify_.Ready(status); });
}

std::string ServerApp::StatusText() const {
    const PointDatabase* db = session_->Database();
    if (db == nullptr) {
        return "No session: " + std::string(kConfigFileName) + " cannot be loaded";
    }
    const auto counted = [](std::size_t n, const char* what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    return "Polling " + counted(session_->ThreadCount(), "port") + ", " +
           counted(static_cast<std::size_t>(db->PointCount), "point");
}

void ServerApp::MainFormClosed() {
    if (!closingSplash_) {
        // The desktop closed the splash: a stop like Exit, whose last step closes it again.
        Terminate();
        return;
    }
    ending_ = desktop_->MayEnd(objectCount_());
    if (ending_) {
        QuitMainLoop();
    }
}

void ServerApp::QuitMainLoop() {
    // Queued: a stop may come before the main loop runs (a signal handled while the splash is
    // first shown, which processes events), where a quit would be lost and the server would
    // never end.
    QMetaObject::invokeMethod(
        this, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

void ServerApp::SetStatusText(const std::string& text) {
    if (desktop_) {
        desktop_->SetStatusText(text);
    }
}

void ServerApp::SetTrayAnimation(bool on) {
    if (desktop_) {
        desktop_->SetTrayAnimation(on);
    }
}

void ServerApp::SetPointCount(int32_t count) {
    if (desktop_) {
        desktop_->SetPointCount(count);
    }
}

void ServerApp::SetCaption(const std::string& caption) {
    if (desktop_) {
        desktop_->SetCaption(caption);
    }
}

void ServerApp::SetTrayHint(const std::string& hint) {
    if (desktop_) {
        desktop_->SetTrayHint(hint);
    }
}

bool ServerApp::Start() {
    return session_->FormCreate();
}

int ServerApp::Run() {
    if (guard_.Create()) {
        guardNotifier_ =
            std::make_unique<QSocketNotifier>(guard_.Descriptor(), QSocketNotifier::Read);
        connect(guardNotifier_.get(), &QSocketNotifier::activated, this,
                [this] { guard_.DropProbes(); });
    }
    if (desktop_) {
        desktop_->ShowSplash();
    }
    repeatsTimer_.start();
    if (aliveTimer_.interval() > 0) {
        notify_.Alive();
        aliveTimer_.start();
    }
    AwaitPolling();
    if (options_.printValuesSeconds) {
        valuesTimer_.start();
    }
    if (options_.onDemandPoint) {
        onDemandTimer_.start();
        QueueOnDemandRead();
    }
    const int status = QCoreApplication::exec();
    return exitStatus_ != 0 ? exitStatus_ : status;
}

void ServerApp::BusLost(const std::string& why, bool retrying) {
    session_->LogEvent("The bus connection is lost: " + why);
    if (retrying) {
        SetStatusText("No bus connection: trying again every " +
                      std::to_string(BusLink::kRetryPeriod.count()) + " s");
        return;
    }
    std::cerr << "velkaro: the bus connection is lost (" << why
              << "): the server ends, so that it is started again" << std::endl;
    exitStatus_ = kBusLostStatus;
    Terminate();
}

void ServerApp::BusBack() {
    session_->LogEvent("The bus connection is back");
    SetStatusText("The bus connection is back");
}

bool ServerApp::CloseSplash() {
    if (desktop_) {
        closingSplash_ = true;
        ending_ = false;
        desktop_->CloseSplash();
        closingSplash_ = false;
        return ending_;
    }
    // Without a display nobody can be asked, so the termination goes ahead.
    QuitMainLoop();
    return true;
}

void ServerApp::QueueOnDemandRead() {
    if (OnDemandQueues* queues = session_->Queues()) {
        queues->QueueRead(*options_.onDemandPoint);
    }
}

void ServerApp::PrintValues() {
    if (const PointDatabase* db = session_->Database()) {
        std::cout << ValueTable(*db, session_->PointValueLock()) << '\n'
                  << StatisticsTable(session_->Statistics()) << std::endl;
    }
}

}  // namespace velkaro
