// The real server executable, started by a test as users start it: arguments, environment,
// standard output and error kept in files, signals, and the exit status.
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

// Polls the condition every few milliseconds until it holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

class ServerProcess {
  public:
    // Starts executable with args; env entries are set (an empty value unsets the variable).
    // DISPLAY and WAYLAND_DISPLAY are always unset. Output goes to files in outputDir.
    ServerProcess(const std::string& executable, const std::vector<std::string>& args,
                  const std::filesystem::path& outputDir,
                  const std::map<std::string, std::string>& env = {});
    ~ServerProcess();  // kills a process still running
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t pid() const { return pid_; }
    void Signal(int signal) const;
    // The exit status (or 128 + signal) once the process has ended within the time.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    bool Running();

    std::string Stdout() const;
    std::string Stderr() const;

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path stdout_;
    std::filesystem::path stderr_;
};

}  // namespace velkaro::test
