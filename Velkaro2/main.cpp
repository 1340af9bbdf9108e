// The process entry:
//   velkaro [--headless] [--config-dir=DIR] [--print-values=SECONDS]   the server
//   velkaro --demo                                                       the server on a demo line
//   velkaro --print-plan [--config-dir=DIR]                              check a configuration
#include <QApplication>
#include <QCoreApplication>
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "Velkaro2/CommandLine.h"
#include "Velkaro2/Demo.h"
#include "Velkaro2/InstanceGuard.h"
#include "Velkaro2/PrintPlan.h"
#include "Velkaro2/ServerApp.h"
#include "main/ConfigDir.h"
#include "main/Session.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kDemoValuesSeconds = 1;

int Usage(const std::string& problem) {
    std::cerr << "velkaro: " << problem << "\n"
              << "usage: velkaro [--headless] [--config-dir=DIR] [--print-values=SECONDS]\n"
              << "       velkaro --demo\n"
              << "       velkaro --print-plan [--config-dir=DIR]" << std::endl;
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
    if (!line.Error.empty()) {
        return Usage(line.Error);
    }
    if (!line.Others.empty()) {
        return Usage("unknown argument: " + line.Others.front());
    }
    if (line.PrintPlan) {
        return velkaro::PrintPlan(velkaro::ResolveConfigDir(line.ConfigDir), std::cout, std::cerr);
    }

    // A server runs already: end at once, with nothing shown, written or registered.
    if (velkaro::GuardExists()) {
        return 0;
    }

    velkaro::ServerOptions options;
    options.configDir = velkaro::ResolveConfigDir(line.ConfigDir);
    options.printValuesSeconds = line.PrintValues;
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

    options.windows = !line.Headless && HasDisplay();
    std::unique_ptr<QCoreApplication> app;
    if (options.windows) {
        app = std::make_unique<QApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(velkaro::kApplicationTitle);
    velkaro::ServerApp server(std::move(options));
    return server.Run();
}
