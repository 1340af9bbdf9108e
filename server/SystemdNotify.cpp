/*
 * Tells the service manager each change of state through sd_notify and works out how often Alive
 * is due.
 */
#include "server/SystemdNotify.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>

namespace velkaro {

void SystemdNotify::Ready(const std::string& status) const {
    // The 0 leaves NOTIFY_SOCKET in the environment for later messages.
    sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
}

void SystemdNotify::Reloading() const {
    sd_notify(0, "RELOADING=1");
}

void SystemdNotify::Stopping() const {
    sd_notify(0, "STOPPING=1");
}

void SystemdNotify::Alive() const {
    sd_notify(0, "WATCHDOG=1");
}

// With 30 s, usec is 30000000 and the period 15000 ms; 1000 gives 500 us, cut to 0 and raised to 1
// ms.
std::optional<std::chrono::milliseconds> SystemdNotify::AlivePeriod() {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) {
        return std::nullopt;
    }
    // At least a millisecond: a timer of 0 would keep the loop busy.
    return std::max(
        std::chrono::milliseconds(1),
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(usec / 2)));
}

}  // namespace velkaro
