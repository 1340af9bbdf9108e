/*
 * Keeps a log of line calls that one thread makes and another may read or wait for. Each override
 * adds its entry through Record, then plays the driver from driver_, onSet and rtsError or passes
 * the call to the real descriptor. One mutex, lock_, guards the log, the settings given and the
 * driver's state.
 */
#include "tests/support/RecordingLineCalls.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace velkaro::test {

RecordingLineCalls::RecordingLineCalls(std::optional<serial_rs485> driver) : driver_(driver) {}

void RecordingLineCalls::Record(std::string call) {
    {
        std::lock_guard lock(lock_);
        calls_.push_back(std::move(call));
    }
    recorded_.notify_all();
}

int RecordingLineCalls::GetRs485(int, serial_rs485& rs485) {
    // Record takes lock_ itself and the mutex is not recursive, so it has to run before the guard
    // below.
    Record("GetRs485");
    std::lock_guard lock(lock_);
    if (!driver_) {
        errno = ENOTTY;
        return -1;
    }
    rs485 = *driver_;
    return 0;
}

int RecordingLineCalls::SetRs485(int, serial_rs485& rs485) {
    Record("SetRs485");
    std::lock_guard lock(lock_);
    // Kept before onSet runs, since onSet may change the settings in place.
    set_.push_back(rs485);
    if (!driver_) {
        errno = ENOTTY;
        return -1;
    }
    // Runs with lock_ held, so onSet must not call this object's methods that lock. A refusal
    // leaves driver_ as it was.
    if (const int error = onSet ? onSet(rs485) : 0; error != 0) {
        errno = error;
        return -1;
    }
    driver_ = rs485;
    return 0;
}

int RecordingLineCalls::SetRts(int, bool on) {
    Record(on ? "RTS on" : "RTS off");
    if (rtsError != 0) {
        errno = rtsError;
        return -1;
    }
    return 0;
}

ssize_t RecordingLineCalls::Write(int fd, const uint8_t* bytes, std::size_t count) {
    const ssize_t n = write(fd, bytes, count);
    // Recorded after the write to have its result: a failed one shows as "Write(-1)".
    Record("Write(" + std::to_string(n) + ")");
    return n;
}

int RecordingLineCalls::Drain(int fd) {
    Record("Drain");
    return tcdrain(fd);
}

void RecordingLineCalls::Pause(std::chrono::milliseconds time) {
    // Only notes the time and returns without sleeping.
    Record("Pause(" + std::to_string(time.count()) + " ms)");
}

std::vector<std::string> RecordingLineCalls::Calls() const {
    std::lock_guard lock(lock_);
    return calls_;
}

void RecordingLineCalls::ForgetCalls() {
    std::lock_guard lock(lock_);
    calls_.clear();
}

std::vector<serial_rs485> RecordingLineCalls::SetSettings() const {
    std::lock_guard lock(lock_);
    return set_;
}

std::optional<serial_rs485> RecordingLineCalls::Driver() const {
    std::lock_guard lock(lock_);
    return driver_;
}

bool RecordingLineCalls::WaitForCalls(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(lock_);
    return recorded_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
}

}  // namespace velkaro::test
