/*
 * Installs handlers on a port that drain arriving bytes and collect errors into a locked shared
 * state, which tests read as copies or wait on. The waits pump WaitForEvents on the calling thread
 * and retest a condition until it holds or time runs out.
 */
#include "tests/support/LineRecorder.h"

namespace velkaro::test {

LineRecorder::LineRecorder(SerialPort& port) : port_(port) {
    // The handlers hold their own copy of state_ and not this, but they refer to the port itself.
    port.SetOnRxChar([state = state_, &port](int count) {
        Bytes bytes(static_cast<std::size_t>(count));
        const int n = port.ReceiveBytes(bytes.data(), bytes.size());
        std::lock_guard lock(state->lock);
        // Counted even when the read gives nothing or fails, so RxEvents() can rise without new
        // bytes.
        ++state->rxEvents;
        state->thread = std::this_thread::get_id();
        if (n > 0) {
            state->received.insert(state->received.end(), bytes.begin(), bytes.begin() + n);
        }
    });
    port.SetOnError([state = state_](uint32_t errors) {
        std::lock_guard lock(state->lock);
        state->errors.push_back(errors);
        state->thread = std::this_thread::get_id();
    });
}

LineRecorder::Bytes LineRecorder::Received() const {
    std::lock_guard lock(state_->lock);
    return state_->received;
}

std::vector<uint32_t> LineRecorder::Errors() const {
    std::lock_guard lock(state_->lock);
    return state_->errors;
}

int LineRecorder::RxEvents() const {
    std::lock_guard lock(state_->lock);
    return state_->rxEvents;
}

std::thread::id LineRecorder::HandlerThread() const {
    std::lock_guard lock(state_->lock);
    return state_->thread;
}

// Keeps the event count and the handler thread; only bytes and errors start afresh.
void LineRecorder::Forget() {
    std::lock_guard lock(state_->lock);
    state_->received.clear();
    state_->errors.clear();
}

bool WaitOnLine(SerialPort& port, const std::function<bool()>& done,
                std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // Takes the fixed deadline, so repeated wake-ups don't stretch the total wait.
        port.WaitForEvents(deadline);
    }
    // Tested once more, so a condition met during the last wait still counts.
    return done();
}

// done runs under the state's lock and must read state_ directly: calling Received() there would
// deadlock. The lock is free during WaitForEvents, so the handlers can take it.
bool LineRecorder::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return WaitOnLine(
        port_,
        [&] {
            std::lock_guard lock(state_->lock);
            return done();
        },
        timeout);
}

// Counts all bytes since the last Forget, including those that came before this call.
bool LineRecorder::WaitForBytes(std::size_t count, std::chrono::milliseconds timeout) {
    return WaitUntil([&] { return state_->received.size() >= count; }, timeout);
}

bool LineRecorder::WaitForErrors(std::size_t count, std::chrono::milliseconds timeout) {
    return WaitUntil([&] { return state_->errors.size() >= count; }, timeout);
}

// The condition never holds, so this pumps events for the full time.
void LineRecorder::Listen(std::chrono::milliseconds time) {
    WaitUntil([] { return false; }, time);
}

}  // namespace velkaro::test
