// What the service manager is told (sd_notify): that the server is ready once its ports poll
// (Type=notify), that it reloads or stops, and that its main loop is alive (WatchdogSec=). Outside
// a service (no NOTIFY_SOCKET) every call does nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace velkaro {

class SystemdNotify {
  public:
    // status is shown by systemctl status.
    void Ready(const std::string& status) const;
    void Reloading() const;
    void Stopping() const;
    void Alive() const;  // WATCHDOG=1

    // How often the main loop must say it is alive: half of WatchdogSec=, or nothing when the
    // service has no watchdog.
    static std::optional<std::chrono::milliseconds> AlivePeriod();
};

}  // namespace velkaro
