// velkaro-web: the server's points and statistics in a browser, as JSON and as Prometheus
// metrics. The main thread runs the bus; the HTTP server has a pool of workers of its own,
// which read the Plant and pass writes back through the WriteRelay.
#include <poll.h>

#include <iostream>
#include <thread>

#include "clients/lib/ClientMain.h"
#include "clients/velkaro-web/Config.h"
#include "clients/velkaro-web/Link.h"
#include "clients/velkaro-web/Plant.h"
#include "clients/velkaro-web/WebServer.h"
#include "clients/velkaro-web/WriteRelay.h"

#ifndef VELKARO_WEB_PAGE_DIR
#define VELKARO_WEB_PAGE_DIR "/usr/share/velkaro-web"
#endif

namespace {

using namespace velkaro::web;

constexpr const char* kProgram = "velkaro-web";

void Log(const std::string& line) {
    velkaro::client::LogLine(kProgram, line);
}

int Run(const Config& config, PageFiles page) {
    const velkaro::client::StopSignals stop;  // before any worker starts

    // The web server keeps references to the plant and the relay, so both are declared before it:
    // locals are destroyed in reverse order.
    Plant plant;
    WriteRelay relay;
    Link link(config, plant, Log);
    WebServer web(config, plant, relay, std::move(page), Log);
    std::string error;
    // Binding comes before the thread starts, so a socket that cannot be opened ends the program
    // with status 1 and leaves no thread to join.
    if (!web.Bind(error)) {
        Log(error);
        return 1;
    }
    std::thread http([&web] { web.Run(); });
    Log(std::string("serving on ") + (config.certFile.empty() ? "http" : "https") + "://" +
        config.listenHost + ":" + std::to_string(config.listenPort) + "/" +
        (config.writes ? " (writes enabled)" : ""));
    link.Start();
    bool failed = false;
    while (true) {
        // The link is asked for its descriptor and events anew in each round. The relay must stay
        // at index 1, which is tested below.
        pollfd fds[3] = {
            {stop.Fd(), POLLIN, 0}, {relay.Fd(), POLLIN, 0}, {link.Fd(), link.PollEvents(), 0}};
        if (!velkaro::client::PollStep(fds, link.Deadline(), Log, failed)) {
            break;
        }
        if (fds[1].revents & POLLIN) {
            link.StartWrites(relay);
        }
        link.Process();
    }
    plant.Shutdown();
    web.Stop();
    // Run serves until Stop, and destroying a std::thread that is still joinable terminates the
    // process, so Stop and join both come before the return.
    http.join();
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    PageFiles page;
    try {
        line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        // Help, version and the printed configuration all return before ReadPage, so they work
        // without the page's files.
        if (line.help) {
            std::cout << UsageText();
            return 0;
        }
        if (line.version) {
            std::cout << "velkaro-web 2.0\n";
            return 0;
        }
        // Filled in before the configuration is described, so the description is made from the
        // directory that would be used.
        if (line.config.pageDir.empty()) {
            line.config.pageDir = VELKARO_WEB_PAGE_DIR;
        }
        if (line.printConfig) {
            std::cout << DescribeConfig(line.config);
            return 0;
        }
        page = ReadPage(line.config.pageDir);
    } catch (const ConfigError& e) {
        return velkaro::client::SayUsageError(kProgram, e);
    }
    return Run(line.config, std::move(page));
}
