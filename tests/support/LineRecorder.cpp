#include "tests/support/LineRecorder.h"

namespace velkaro::test {

LineRecorder::LineRecorder(SerialPort& port) {
    port.SetOnRxChar([state = state_, &port](int count) {
        Bytes bytes(static_cast<std::size_t>(count));
        const int n = port.ReceiveBytes(bytes.data(), bytes.size());
        std::lock_guard lock(state->lock);
        ++state->rxEvents;
        state->thread = std::this_thread::get_id();
        if (n > 0) {
            state->received.insert(state->received.end(), bytes.begin(), bytes.begin() + n);
        }
        state->changed.notify_all();
    });
    port.SetOnError([state = state_](uint32_t errors) {
        std::lock_guard lock(state->lock);
        state->errors.push_back(errors);
        state->thread = std::this_thread::get_id();
        state->changed.notify_all();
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

void LineRecorder::Forget() {
    std::lock_guard lock(state_->lock);
    state_->received.clear();
    state_->errors.clear();
}

bool LineRecorder::WaitForBytes(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->lock);
    return state_->changed.wait_for(lock, timeout,
                                    [&] { return state_->received.size() >= count; });
}

bool LineRecorder::WaitForErrors(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->lock);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->errors.size() >= count; });
}

}  // namespace velkaro::test
