// A server process for the bus tests, wired as the application wires the bus: the start mode
// from the command line, registration at every start but an unregister one, the bus server
// over a session, and the end of a server that the bus started once its last object and lock
// are gone. The session is the test plant instead of a polling one.
//
// It says on standard output what a test waits for: "objects N" at every change of the object
// count, "last released", "killed", "restarted".
//
// With --slow-restart a restart pauses as the session's does, handling events meanwhile, until
// the object count has changed (at most 20 s): a client's call served in that pause came in
// nested. With --animate the point Pressure counts up every 100 ms, as polling would change it,
// so that Velkaro2.IPoints has changes to signal.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "automation/Registration.h"
#include "automation/StartMode.h"
#include "bus/BusServer.h"
#include "bus/PointsObject.h"
#include "core/ConfigDir.h"
#include "tests/support/BusPlant.h"

namespace {

using velkaro::test::BenchSession;

void Say(const std::string& line) {
    std::cout << line << std::endl;
}

class HostSession : public BenchSession {
  public:
    HostSession() { velkaro::test::StartBusPlant(*this); }

    // Set for --slow-restart: the object count, read afresh.
    std::function<int()> objectCount;

    bool Restart() override {
        if (objectCount) {
            Say("restart pausing");
            const int before = objectCount();
            QDeadlineTimer deadline(20000);
            while (objectCount() == before && !deadline.hasExpired()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            }
        }
        Stop();
        velkaro::test::StartBusPlant(*this);
        Say("restarted");
        return true;
    }
    // As the application does: the caller gets its answer, then the process ends.
    bool Kill() override {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                Say("killed");
                QCoreApplication::quit();
            },
            Qt::QueuedConnection);
        return true;
    }
};

bool HasArg(int argc, char** argv, std::string_view wanted) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == wanted) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> ConfigDirArg(int argc, char** argv) {
    constexpr std::string_view kSwitch = "--config-dir=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with(kSwitch)) {
            return std::string(arg.substr(kSwitch.size()));
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velkaro;
    const StartMode mode = ParseStartMode(argc, argv);
    const RegistrationResult registration =
        RegisterForStart(mode, BusKind::Session, ResolveConfigDir(ConfigDirArg(argc, argv)));
    if (mode == StartMode::Register || mode == StartMode::Unregister) {
        if (!registration.ok) {
            std::cerr << kRegistrationError << "\n" << registration.detail << std::endl;
            return 1;
        }
        return 0;
    }
    QCoreApplication app(argc, argv);
    HostSession session;
    BusServer server(session, ConnectBus(BusKind::Session));
    if (HasArg(argc, argv, "--slow-restart")) {
        session.objectCount = [&server] { return server.ObjectCount(); };
    }
    QObject::connect(&server, &BusServer::ObjectCountChanged,
                     [](int count) { Say("objects " + std::to_string(count)); });
    QObject::connect(&server, &BusServer::LastReleased, [mode] {
        Say("last released");
        if (mode == StartMode::Automation) {
            QCoreApplication::quit();
        }
    });
    PointsObject points(server.connection(), session);
    std::string pointsError;
    if (!points.Start(&pointsError)) {
        std::cerr << "velkaro-bus-host: " << pointsError << std::endl;
        return 1;
    }
    QTimer animation;
    if (HasArg(argc, argv, "--animate")) {
        QObject::connect(&animation, &QTimer::timeout, [&session] {
            if (session.Database() != nullptr) {
                const uint16_t next = static_cast<uint16_t>(session.Point(8).RealValue + 1);
                session.Update(8, next, next);
            }
        });
        animation.start(100);
    }
    QString error;
    if (!server.Start(&error)) {
        std::cerr << "velkaro-bus-host: " << error.toStdString() << std::endl;
        return 1;
    }
    Say(std::string("serving ") + StartModeName(mode));
    return app.exec();
}
