/*
 * Gives a client's poll loop its frame: StopSignals turns the stop signals into a descriptor, and
 * PollStep waits on it beside the caller's own ones and says when the loop must end.
 */
#include "clients/lib/ClientMain.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <mutex>

namespace velkaro::client {

void LogLine(const char* program, const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cerr << program << ": " << line << std::endl;
}

StopSignals::StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before any other thread starts, so that only the descriptor sees them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

StopSignals::~StopSignals() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

int PollTimeoutMs(std::chrono::steady_clock::time_point deadline) {
    const auto wait = deadline - std::chrono::steady_clock::now();
    if (wait <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    // Rounded up, so that 0.3 ms left waits 1 ms; rounded down it would be 0 and the loop would
    // spin until the deadline.
    return static_cast<int>(
        std::min<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(wait).count(), 1000));
}

bool PollStep(std::span<pollfd> fds, std::chrono::steady_clock::time_point deadline,
              const std::function<void(const std::string&)>& log, bool& failed) {
    // A wait cut short by a handled signal counts as a normal step.
    if (poll(fds.data(), fds.size(), PollTimeoutMs(deadline)) < 0 && errno != EINTR) {
        log(std::string("poll: ") + std::strerror(errno));
        failed = true;
        return false;
    }
    // The signal is not read from the descriptor, which so stays readable: a further PollStep
    // would end at once too.
    if (fds[0].revents & POLLIN) {
        log("stopping");
        return false;
    }
    return true;
}

int SayUsageError(const char* program, const ConfigError& error) {
    std::cerr << program << ": " << error.what() << "\n(" << program << " --help lists the options)"
              << std::endl;
    return kExitUsage;
}

}  // namespace velkaro::client
