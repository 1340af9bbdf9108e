// What the main of every client program with a poll loop of its own does alike: its lines on
// the error stream, the stop signals as a descriptor of the loop, the loop's timeout, and a bad
// command line said with the way to the help.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <span>
#include <string>

#include "clients/lib/Settings.h"

namespace velkaro::client {

// The exit status of a bad command line or configuration.
inline constexpr int kExitUsage = 2;

// "PROGRAM: line" on the error stream, one whole line at a time from any thread.
void LogLine(const char* program, const std::string& line);

// SIGINT and SIGTERM, blocked for every thread (make it before any other thread starts), as a
// descriptor that becomes readable when one comes; SIGPIPE ignored, so that a peer that goes
// away is an error of its write.
class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    int Fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// How long poll may wait for deadline: 0 once it has passed, at most a second.
int PollTimeoutMs(std::chrono::steady_clock::time_point deadline);

// One wait of a main loop: poll on fds, whose first is StopSignals' descriptor (a negative
// descriptor is left out), until deadline. False when the loop ends: a stop signal came, or
// poll failed (then failed is set); either is said through log.
bool PollStep(std::span<pollfd> fds, std::chrono::steady_clock::time_point deadline,
              const std::function<void(const std::string&)>& log, bool& failed);

// Says the error of a command line or configuration, and how to see the options; returns
// kExitUsage.
int SayUsageError(const char* program, const ConfigError& error);

}  // namespace velkaro::client
