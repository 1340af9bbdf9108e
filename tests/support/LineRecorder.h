// Records what a serial port component delivers: every OnRxChar reads what is waiting and keeps
// it, every OnError keeps its mask. The waits wait for the line (WaitForEvents) on the calling
// thread, as a port thread does, until their condition holds or a generous time limit has
// passed; the recorder may be destroyed before the port.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/SerialPort.h"

namespace velkaro::test {

// Waits for the line on this thread, as a port thread does, until done() holds or the time is
// up; returns done().
bool WaitOnLine(SerialPort& port, const std::function<bool()>& done,
                std::chrono::milliseconds timeout);

class LineRecorder {
  public:
    using Bytes = std::vector<uint8_t>;

    explicit LineRecorder(SerialPort& port);

    Bytes Received() const;
    std::vector<uint32_t> Errors() const;
    int RxEvents() const;  // OnRxChar calls so far
    std::thread::id HandlerThread() const;
    void Forget();  // drops what was received and the errors

    // True once at least count bytes (errors) have come; false when the time ran out.
    bool WaitForBytes(std::size_t count, std::chrono::milliseconds timeout);
    bool WaitForErrors(std::size_t count, std::chrono::milliseconds timeout);
    // Waits for the line for this long, whatever comes.
    void Listen(std::chrono::milliseconds time);

  private:
    // WaitOnLine, with done() looked at under the recorder's lock.
    bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    SerialPort& port_;
    // Shared with the handlers, so a handler still running outlives the recorder safely.
    struct State {
        mutable std::mutex lock;
        Bytes received;
        std::vector<uint32_t> errors;
        int rxEvents = 0;
        std::thread::id thread;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velkaro::test
