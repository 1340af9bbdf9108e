// velkaroctl: the server's points and commands from the command line, for people and scripts.
// It creates its own LinkServer object on the server, calls it, and releases it.
#include <QCoreApplication>

#include <csignal>
#include <iostream>

#include "tools/velkaroctl/Commands.h"

namespace {

std::atomic<bool> stopRequested{false};

extern "C" void RequestStop(int) {
    stopRequested = true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velkaro::ctl;
    Options options;
    try {
        options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (options.command == "help") {
            std::cout << kUsage << std::endl;
            return kExitOk;
        }
        CheckCommand(options);
    } catch (const UsageError& e) {
        std::cerr << "velkaroctl: " << e.what() << "\n" << kUsage << std::endl;
        return kExitUsage;
    }
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    QCoreApplication app(argc, argv);
    try {
        LinkClient client(options.bus);
        RunCommand(client, options, std::cout, stopRequested);
    } catch (const ClientError& e) {
        std::cout.flush();
        std::cerr << "velkaroctl: " << e.what() << std::endl;
        return kExitFailed;
    }
    return kExitOk;
}
