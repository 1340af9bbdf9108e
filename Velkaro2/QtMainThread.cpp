#include "Velkaro2/QtMainThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

namespace velkaro {

QtMainThread::QtMainThread(QObject* receiver) {
    // The receiver outlives every port thread: it is the application's own object.
    loop_.SetWakeUp([this, receiver] {
        QMetaObject::invokeMethod(
            receiver, [this] { loop_.RunPending(); }, Qt::QueuedConnection);
    });
}

QtMainThread::~QtMainThread() {
    Close();
}

void QtMainThread::Synchronize(Step step) {
    loop_.Synchronize(std::move(step));
}

bool QtMainThread::WaitProcessingEvents(const std::function<bool()>& done,
                                        std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // done is tested before the deadline, so a condition already met gives true even with a
    // timeout of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        loop_.WaitProcessingEvents(done, std::chrono::milliseconds(1));
    }
    return true;
}

// Runs twice when the owner closes first and the destructor follows, so it must stay repeatable.
void QtMainThread::Close() {
    loop_.SetWakeUp(nullptr);
    loop_.Close();
}

}  // namespace velkaro
