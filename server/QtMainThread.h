// The main-thread hand-over bound to the Qt event loop: a step queued by a port thread wakes
// the loop, which runs it between its other events.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QSocketNotifier>

#include "engine/MainThread.h"

namespace velkaro {

class QtMainThread : public MainThread {
  public:
    // receiver: an object living on the main thread, which the wake-up is posted to.
    explicit QtMainThread(QObject* receiver);
    ~QtMainThread() override;

    void Synchronize(Step step) override;
    void Post(Step step) override;

    bool WaitProcessingEvents(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) override;
    // From now on nothing is handed over any more; waiting port threads are released.
    void Close();

  private:
    TaskLoop loop_;
    int wake_;  // eventfd
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace velkaro
