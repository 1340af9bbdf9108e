// The handlers of a line component (OnRxChar, OnError): set from any thread, raised on the
// thread that waits for the line without any lock held, so that a handler may call the
// component.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/SerialPort.h"

namespace velkaro {

class LineHandlers {
  public:
    void SetOnRxChar(SerialPort::RxCharHandler handler);
    void SetOnError(SerialPort::ErrorHandler handler);
    void RaiseRxChar(int count);
    void RaiseError(uint32_t errors);

  private:
    template <class Handler, class Argument>
    void Raise(const std::shared_ptr<const Handler>& slot, Argument argument);

    std::mutex lock_;
    std::shared_ptr<const SerialPort::RxCharHandler> onRxChar_;
    std::shared_ptr<const SerialPort::ErrorHandler> onError_;
};

}  // namespace velkaro
