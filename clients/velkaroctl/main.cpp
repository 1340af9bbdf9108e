// velkaroctl: the server's points and commands from the command line, for people and scripts.
// It reads the points in bulk from the server's shared object /Velkaro2/Points, and for the
// rest creates a LinkServer object of its own, calls it, and releases it.
#include <QCoreApplication>

#include <csignal>
#include <iostream>

#include "clients/velkaroctl/Commands.h"

namespace {

std::atomic<bool> stopRequested{false};

extern "C" void RequestStop(int) {
    stopRequested = true;
}

// An error as people read it, or as one JSON object for scripts.
int Fail(const velkaro::ctl::Options& options, const std::string& message, nlohmann::json detail,
         int code, bool usage) {
    std::cout.flush();
    if (options.json) {
        detail["error"] = message;
        detail["exit_code"] = code;
        std::cerr << detail.dump() << std::endl;
    } else {
        std::cerr << "velkaroctl: " << message << (usage ? "\n" + velkaro::ctl::Usage() : "")
                  << std::endl;
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velkaro::ctl;
    Options options;
    try {
        options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (options.version) {
            std::cout << OwnVersion() << std::endl;
            return kExitOk;
        }
        if (options.help || options.command == "help") {
            const std::string command = options.command == "help"
                                            ? (options.args.empty() ? "" : options.args[0])
                                            : options.command;
            std::cout << Help(command) << std::endl;
            return kExitOk;
        }
        CheckCommand(options);
    } catch (const UsageError& e) {
        return Fail(options, e.what(), nlohmann::json::object(), kExitUsage, true);
    }
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    QCoreApplication app(argc, argv);
    try {
        LinkClient client(options.bus, [&options](const std::string& notice) {
            std::cout.flush();
            options.json ? std::cerr << nlohmann::json{{"notice", notice}}.dump() << std::endl
                         : std::cerr << "velkaroctl: " << notice << std::endl;
        });
        RunCommand(client, options, std::cout, stopRequested);
    } catch (const ClientError& e) {
        return Fail(options, e.what(), e.detail, kExitFailed, false);
    }
    return kExitOk;
}
