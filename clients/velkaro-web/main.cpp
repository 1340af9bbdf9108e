// velkaro-web: the server's points and statistics in a browser, as JSON and as Prometheus
// metrics. The main thread runs the bus; the HTTP server has a pool of workers of its own,
// which read the Plant and pass writes back through the WriteRelay.
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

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
using Clock = std::chrono::steady_clock;

constexpr int kExitUsage = 2;

void Log(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cerr << "velkaro-web: " << line << std::endl;
}

int TimeoutMs(Clock::time_point deadline) {
    const auto wait = deadline - Clock::now();
    if (wait <= Clock::duration::zero()) {
        return 0;
    }
    return static_cast<int>(
        std::min<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(wait).count(), 1000));
}

int Run(const Config& config, PageFiles page) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before any worker starts, so that only the signalfd sees them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);

    Plant plant;
    WriteRelay relay;
    Link link(config, plant, Log);
    WebServer web(config, plant, relay, std::move(page), Log);
    std::string error;
    if (!web.Bind(error)) {
        Log(error);
        close(signalFd);
        return 1;
    }
    std::thread http([&web] { web.Run(); });
    Log(std::string("serving on ") + (config.certFile.empty() ? "http" : "https") + "://" +
        config.listenHost + ":" + std::to_string(config.listenPort) + "/" +
        (config.writes ? " (writes enabled)" : ""));
    link.Start();
    int status = 0;
    while (true) {
        pollfd fds[3] = {
            {signalFd, POLLIN, 0}, {relay.Fd(), POLLIN, 0}, {link.Fd(), link.PollEvents(), 0}};
        if (poll(fds, fds[2].fd >= 0 ? 3 : 2, TimeoutMs(link.Deadline())) < 0 && errno != EINTR) {
            Log(std::string("poll: ") + std::strerror(errno));
            status = 1;
            break;
        }
        if (fds[0].revents & POLLIN) {
            Log("stopping");
            break;
        }
        if (fds[1].revents & POLLIN) {
            link.StartWrites(relay);
        }
        link.Process();
    }
    plant.Shutdown();
    web.Stop();
    http.join();
    close(signalFd);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    PageFiles page;
    try {
        line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        if (line.help) {
            std::cout << UsageText();
            return 0;
        }
        if (line.version) {
            std::cout << "velkaro-web 2.0\n";
            return 0;
        }
        if (line.config.pageDir.empty()) {
            line.config.pageDir = VELKARO_WEB_PAGE_DIR;
        }
        if (line.printConfig) {
            std::cout << DescribeConfig(line.config);
            return 0;
        }
        page = ReadPage(line.config.pageDir);
    } catch (const ConfigError& e) {
        std::cerr << "velkaro-web: " << e.what() << "\n(velkaro-web --help lists the options)"
                  << std::endl;
        return kExitUsage;
    }
    return Run(line.config, std::move(page));
}
