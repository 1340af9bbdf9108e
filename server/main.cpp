// The process entry:
//   velkaro [--headless] [--system] [--journal] [--config-dir=DIR] [--print-values=SECONDS]
//                                        the server
//   velkaro -Embedding | -Automation     the server, started by the bus for a client
//   velkaro -RegServer | -UnregServer    register or unregister it with the bus, and end
//   velkaro --demo                       the server on a demo line
//   velkaro --print-plan [--strict] [--config-dir=DIR]   check a configuration
//   velkaro --help | --version
#include <QCoreApplication>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "automation/Registration.h"
#include "automation/StartMode.h"
#include "bus/SessionAdapter.h"
#include "core/ConfigDir.h"
#include "desktop/Desktop.h"
#include "server/BusLink.h"
#include "server/CommandLine.h"
#include "server/Demo.h"
#include "server/InstanceGuard.h"
#include "server/Journal.h"
#include "server/PrintPlan.h"
#include "server/ServerApp.h"
#include "session/Session.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kDemoValuesSeconds = 1;

constexpr const char* kUsage =
    "usage: velkaro [--headless] [--system] [--journal] [--config-dir=DIR]\n"
    "               [--print-values=SECONDS]\n"
    "       velkaro -Embedding | -Automation | -RegServer | -UnregServer\n"
    "       velkaro --demo\n"
    "       velkaro --print-plan [--strict] [--config-dir=DIR]\n"
    "       velkaro --help | --version";

int Usage(const std::string& problem) {
    std::cerr << "velkaro: " << problem << "\n" << kUsage << std::endl;
    return kUsageError;
}

bool HasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace

int main(int argc, char** argv) {
    // Decimal separator and the date and time forms follow the user's locale.
    std::setlocale(LC_ALL, "");
    const velkaro::CommandLine line = velkaro::ParseCommandLine(argc, argv);
    if (line.Help) {
        std::cout << kUsage << std::endl;
        return 0;
    }
    if (line.Version) {
        std::cout << velkaro::kServerName << " " << velkaro::CompiledVersionText() << std::endl;
        return 0;
    }
    if (!line.Error.empty()) {
        return Usage(line.Error);
    }
    for (const std::string& other : line.Others) {
        if (!velkaro::IsStartModeSwitch(other)) {
            return Usage("unknown argument: " + other);
        }
    }
    if (line.Strict && !line.PrintPlan) {
        return Usage("--strict goes with --print-plan");
    }
    if (line.PrintPlan) {
        return velkaro::PrintPlan(velkaro::ResolveConfigDir(line.ConfigDir), std::cout, std::cerr,
                                  line.Strict);
    }

    const velkaro::StartMode mode = velkaro::ParseStartMode(argc, argv);
    // A server runs already: end at once, with nothing shown, written or registered. A start
    // that was only to register or unregister has then not done what it was asked: say so.
    if (velkaro::GuardExists()) {
        if (mode == velkaro::StartMode::Register || mode == velkaro::StartMode::Unregister) {
            std::cerr << "velkaro: a server runs already: the registration for bus activation "
                         "is left as it is; end that server first"
                      << std::endl;
            return 1;
        }
        return 0;
    }

    const velkaro::BusKind busKind =
        line.SystemBus ? velkaro::BusKind::System : velkaro::BusKind::Session;
    velkaro::ServerOptions options;
    const std::filesystem::path configDir = velkaro::ResolveConfigDir(line.ConfigDir);
    options.configDir = configDir;
    // Registered at every start but an unregister one (a server's start once it polls); the
    // demo's line is no server to start for clients, so it registers nothing.
    const bool registers = !line.Demo;
    if (registers &&
        (mode == velkaro::StartMode::Register || mode == velkaro::StartMode::Unregister)) {
        const velkaro::RegistrationResult registered =
            velkaro::RegisterForStart(mode, busKind, options.configDir);
        if (!registered.ok) {
            std::cerr << velkaro::kRegistrationError << "\n" << registered.detail << std::endl;
            return 1;
        }
        return 0;
    }

    options.printValuesSeconds = line.PrintValues;
    // Under systemd the output is the journal's already; the entries then go there with
    // their fields, beside the file.
    options.journal = line.Journal || velkaro::OutputIsTheJournal();
    velkaro::DemoLine demo;
    if (line.Demo) {
        std::string error;
        if (!demo.Start(velkaro::DemoLine::DefaultDirectory(), error)) {
            std::cerr << "velkaro: the demo line cannot start: " << error << std::endl;
            return 1;
        }
        options.configDir = demo.Directory();
        options.printValuesSeconds = options.printValuesSeconds.value_or(kDemoValuesSeconds);
        options.onDemandPoint = velkaro::DemoLine::kOnDemandPoint;
        std::cout << "velkaro: demo line in " << demo.Directory().string() << " (readdata.ini, "
                  << "modbus.log); Ctrl-C ends it" << std::endl;
    }

    // The headless executable never shows windows, display or not; velkaro-desktop shows them
    // where there is a display to show them on.
    const bool windows = velkaro::WindowsLinkedIn() && !line.Headless && HasDisplay();
    options.windows = windows;
    const std::unique_ptr<QCoreApplication> app = velkaro::MakeApplication(argc, argv, windows);
    QCoreApplication::setApplicationName(velkaro::kApplicationTitle);
    const std::filesystem::path readFrom = options.configDir;
    velkaro::ServerApp server(std::move(options));
    // The ports poll first; the registration and the bus, which polling does not need, follow.
    if (!server.Start() && !windows) {
        // Without windows nobody would see the error, and a service manager shows this line
        // and the status with the service.
        std::cerr << "velkaro: " << velkaro::kConfigFileName << " in " << readFrom.string()
                  << " cannot be loaded: the server ends" << std::endl;
        return velkaro::ServerApp::kConfigErrorStatus;
    }
    if (registers) {
        velkaro::RegisterForStart(mode, busKind, configDir);
    }
    velkaro::SessionAdapter adapter(server.session());
    velkaro::BusLink bus(adapter, busKind);
    QString busError;
    if (!bus.Start(&busError)) {
        if (mode == velkaro::StartMode::Automation) {
            std::cerr << "velkaro: " << busError.toStdString() << std::endl;
            return 1;
        }
        // Polling goes on without clients: the plant still needs its data collected.
        std::cerr << "velkaro: no automation interface: " << busError.toStdString() << std::endl;
    }
    server.SetObjectCount([&bus] { return int64_t{bus.ObjectCount()}; });
    if (mode == velkaro::StartMode::Automation) {
        // Started for clients: the server ends when the last of them has let go.
        const auto lastClientGone = [&server] { server.session().LastClientGone(); };
        QObject::connect(&bus, &velkaro::BusLink::LastReleased, &bus, lastClientGone,
                         Qt::QueuedConnection);
        // Without its bus no client can come any more: a server left behind by a bus that
        // ended would hold its serial ports for ever.
        QObject::connect(&bus, &velkaro::BusLink::Lost, &bus, lastClientGone, Qt::QueuedConnection);
    } else {
        // A user at the windows sees the loss and keeps the server; a service ends, and its
        // manager starts it again on a bus that works.
        const bool retrying = windows;
        if (retrying) {
            bus.RetryWhenLost();
        }
        QObject::connect(&bus, &velkaro::BusLink::Lost, &bus,
                         [&server, retrying](const QString& why) {
                             server.BusLost(why.toStdString(), retrying);
                         });
        QObject::connect(&bus, &velkaro::BusLink::Back, &bus, [&server] { server.BusBack(); });
    }
    return server.Run();
}
