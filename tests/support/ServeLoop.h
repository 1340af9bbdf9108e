// The test's thread as the server's main thread: it runs the Qt event loop while the clients
// that the test starts do their work.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace velkaro::test {

// Runs the event loop until done holds or the time is up; returns done().
inline bool Serve(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    QDeadlineTimer deadline(timeout.count());
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

// Runs a client program to its end while the event loop serves.
inline RunResult ServeClient(const std::vector<std::string>& argv, const Environment& environment,
                             const std::filesystem::path& scratchDir) {
    ChildProcess child(argv, environment, scratchDir / "client.out", scratchDir / "client.err");
    Serve([&] { return !child.Running(); });
    return {child.Wait(std::chrono::seconds(5)).value_or(-1), child.Out(), child.Err()};
}

}  // namespace velkaro::test
