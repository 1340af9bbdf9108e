/*
 * Steps queued by port threads wake the Qt event loop through an eventfd, whose notifier clears
 * the counter and runs what is pending. Main-thread code that has to wait uses
 * WaitProcessingEvents, which serves Qt's events and the queued steps in turn.
 */
#include "server/QtMainThread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>

namespace velkaro {

QtMainThread::QtMainThread(QObject* receiver) : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // A queued step wakes the event loop through an eventfd: a system call on the port
    // thread, and the steps themselves pass through the task loop's own lock.
    notifier_ = std::make_unique<QSocketNotifier>(wake_, QSocketNotifier::Read, receiver);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
        // One read resets the counter, however many wake-ups it holds. It comes before RunPending,
        // so a step queued during the run signals again.
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(wake_, &count, sizeof count);
        loop_.RunPending();
    });
    loop_.SetWakeUp([this] {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
    });
}

QtMainThread::~QtMainThread() {
    // Close takes the wake-up off while wake_ is still open; the notifier watching it goes next,
    // the descriptor last.
    Close();
    notifier_.reset();
    close(wake_);
}

void QtMainThread::Synchronize(Step step) {
    loop_.Synchronize(std::move(step));
}

void QtMainThread::Post(Step step) {
    loop_.Post(std::move(step));
}

bool QtMainThread::WaitProcessingEvents(const std::function<bool()>& done,
                                        std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // Tested after done, so a condition met right at the deadline still counts.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        loop_.WaitProcessingEvents(done, std::chrono::milliseconds(1));
    }
    return true;
}

void QtMainThread::Close() {
    loop_.SetWakeUp(nullptr);
    loop_.Close();
}

}  // namespace velkaro
