#include "server/SignalWatcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace velkaro {

namespace {

int pipeFds[2] = {-1, -1};

void OnSignal(int signal) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = write(pipeFds[1], &byte, 1);
    errno = saved;
}

}  // namespace

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent) {
    if (pipeFds[0] < 0 && pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Drain(); });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
    // A peer that goes away mid-write must not end the server.
    ::signal(SIGPIPE, SIG_IGN);
}

// The handlers stay: a signal that comes while the process ends (a SIGTERM just after the last
// client's release) is dropped into the pipe, where the default action would end the process
// with the signal's status instead of 0.
SignalWatcher::~SignalWatcher() = default;

void SignalWatcher::Drain() {
    unsigned char byte = 0;
    while (read(pipeFds[0], &byte, 1) == 1) {
        if (byte == SIGHUP) {
            emit hangUp();
        } else {
            emit terminate();
        }
    }
}

}  // namespace velkaro
