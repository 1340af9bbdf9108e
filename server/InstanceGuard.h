// The single-instance guard: an abstract-namespace Unix socket named after the guard. It
// exists exactly as long as the process that bound it, for every user of the machine, and
// leaves nothing stale behind.
#pragma once

#include <string>

namespace velkaro {

inline constexpr const char* kGuardName = "{VelkaroAlreadyRunningSemaphore}";

// Whether another process holds the guard (a connect to it succeeds).
bool GuardExists(const std::string& name = kGuardName);

class InstanceGuard {
  public:
    InstanceGuard() = default;
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Binds and listens; false when that fails (the process then runs without the guard).
    bool Create(const std::string& name = kGuardName);
    // The listening socket, for an event loop that accepts and drops the probes of later
    // starts; -1 without the guard.
    int Descriptor() const { return fd_; }
    // Accepts and closes every waiting probe.
    void DropProbes();

  private:
    int fd_ = -1;
};

}  // namespace velkaro
