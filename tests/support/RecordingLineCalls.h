// A stand-in for a driver's RS-485 mode and RTS line, under the serial port component on a real
// pseudo-terminal (which has neither): it records every call of the seam in order, plays the
// RS-485 settings and RTS, and hands writes and tcdrain on to the device.
#pragma once

#include <linux/serial.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/LineCalls.h"

namespace velkaro::test {

class RecordingLineCalls final : public LineCalls {
  public:
    // The driver's RS-485 settings; nothing: it has no RS-485 mode (ENOTTY, as a pty).
    explicit RecordingLineCalls(std::optional<serial_rs485> driver = std::nullopt);

    // What the driver makes of settings it is given (it may change them): 0, or the errno with
    // which it refuses them. Set before the port opens.
    std::function<int(serial_rs485&)> onSet;
    // SetRts fails with this errno while it is not 0.
    int rtsError = 0;

    int GetRs485(int fd, serial_rs485& rs485) override;
    int SetRs485(int fd, serial_rs485& rs485) override;
    int SetRts(int fd, bool on) override;
    ssize_t Write(int fd, const uint8_t* bytes, std::size_t count) override;
    int Drain(int fd) override;
    void Pause(std::chrono::milliseconds time) override;

    // Every call in order: "GetRs485", "SetRs485", "RTS on", "RTS off", "Write(8)", "Drain",
    // "Pause(5 ms)".
    std::vector<std::string> Calls() const;
    void ForgetCalls();
    // The settings of every SetRs485, as given (before the driver changed them).
    std::vector<serial_rs485> SetSettings() const;
    // The driver's settings now.
    std::optional<serial_rs485> Driver() const;
    // Waits until count calls have been recorded; false when the time ran out.
    bool WaitForCalls(std::size_t count, std::chrono::milliseconds timeout) const;

  private:
    void Record(std::string call);

    mutable std::mutex lock_;
    mutable std::condition_variable recorded_;
    std::optional<serial_rs485> driver_;
    std::vector<std::string> calls_;
    std::vector<serial_rs485> set_;
};

}  // namespace velkaro::test
