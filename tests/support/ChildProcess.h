// A program started by a test: its standard output and error go to files that the test reads,
// and it is ended by its own process id when the test is done with it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velkaro::test {

// Variables set for the child; std::nullopt removes one. The rest is inherited.
using Environment = std::map<std::string, std::optional<std::string>>;

class ChildProcess {
  public:
    // argv[0] is the program's path. Output goes to outFile and errFile; input is empty.
    ChildProcess(const std::vector<std::string>& argv, const Environment& environment,
                 const std::filesystem::path& outFile, const std::filesystem::path& errFile);
    // Kills the child when it still runs, and waits for it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status once the child has ended (128 + n for a signal n), waiting at most timeout.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    bool Running() { return !Wait(std::chrono::milliseconds(0)); }
    void Signal(int signal) const;

    std::string Out() const;
    std::string Err() const;

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path outFile_;
    std::filesystem::path errFile_;
};

struct RunResult {
    int status = -1;  // -1: did not end in time, and was killed
    std::string out;
    std::string err;
};

// Runs a program to its end, at most timeout long.
RunResult Run(const std::vector<std::string>& argv, const Environment& environment,
              const std::filesystem::path& scratchDir,
              std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The resident memory of a process in kB (VmRSS in /proc), nullopt when it has none or is gone.
std::optional<long> ResidentKb(pid_t pid);

// Polls condition every few milliseconds until it holds or the time is up; returns whether it
// held.
bool PollUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace velkaro::test
