#include "Velkaro2/ServerApp.h"

#include <QCoreApplication>
#include <cstdio>
#include <iostream>

#include "main/ValueTable.h"

namespace velkaro {

namespace {

constexpr int kOnDemandIntervalMs = 5000;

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
    session_ = std::make_unique<Session>(mainThread_, *this, std::move(settings));

    connect(&signals_, &SignalWatcher::terminate, this, [this] { session_->BitBtn2Click(); });
    connect(&signals_, &SignalWatcher::hangUp, this, [this] { session_->StartSession(false); });

    if (options_.printValuesSeconds) {
        valuesTimer_.setInterval(*options_.printValuesSeconds * 1000);
        connect(&valuesTimer_, &QTimer::timeout, this, [this] { PrintValues(); });
    }
    if (options_.onDemandPoint) {
        onDemandTimer_.setInterval(kOnDemandIntervalMs);
        connect(&onDemandTimer_, &QTimer::timeout, this, [this] { QueueOnDemandRead(); });
    }
}

ServerApp::~ServerApp() {
    // The port threads end before the loop they hand over to goes away.
    session_.reset();
    mainThread_.Close();
}

int ServerApp::Run() {
    session_->FormCreate();
    if (guard_.Create()) {
        guardNotifier_ =
            std::make_unique<QSocketNotifier>(guard_.Descriptor(), QSocketNotifier::Read);
        connect(guardNotifier_.get(), &QSocketNotifier::activated, this,
                [this] { guard_.DropProbes(); });
    }
    if (options_.printValuesSeconds) {
        valuesTimer_.start();
    }
    if (options_.onDemandPoint) {
        onDemandTimer_.start();
        QueueOnDemandRead();
    }
    return QCoreApplication::exec();
}

void ServerApp::CloseSplash() {
    // Without a display nobody can be asked, so the termination goes ahead.
    QCoreApplication::quit();
}

void ServerApp::QueueOnDemandRead() {
    if (OnDemandQueues* queues = session_->Queues()) {
        queues->QueueRead(*options_.onDemandPoint);
    }
}

void ServerApp::PrintValues() {
    if (const PointDatabase* db = session_->Database()) {
        std::cout << ValueTable(*db, session_->PointValueLock()) << std::endl;
    }
}

}  // namespace velkaro
