/*
 * Keeps each handler behind a shared pointer that the setters swap under the lock, while Raise
 * copies it under the same lock and calls it after letting go.
 */
#include "engine/LineHandlers.h"

#include <utility>

namespace velkaro {

void LineHandlers::SetOnRxChar(SerialPort::RxCharHandler handler) {
    auto shared = std::make_shared<const SerialPort::RxCharHandler>(std::move(handler));
    std::lock_guard lock(lock_);
    onRxChar_ = std::move(shared);
}

void LineHandlers::SetOnError(SerialPort::ErrorHandler handler) {
    auto shared = std::make_shared<const SerialPort::ErrorHandler>(std::move(handler));
    std::lock_guard lock(lock_);
    onError_ = std::move(shared);
}

template <class Handler, class Argument>
void LineHandlers::Raise(const std::shared_ptr<const Handler>& slot, Argument argument) {
    // This copy keeps the handler alive if another thread replaces it during the call, so a
    // replaced handler may still be finishing after its setter has returned.
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard lock(lock_);
        handler = slot;
    }
    if (handler && *handler) {
        (*handler)(argument);
    }
}

void LineHandlers::RaiseRxChar(int count) {
    Raise(onRxChar_, count);
}

void LineHandlers::RaiseError(uint32_t errors) {
    Raise(onError_, errors);
}

}  // namespace velkaro
