// How far a port thread has come, for the main thread's watch. The port thread says when each of
// its steps begins (a request, an opening of its line) and how long that step may take at most;
// a step still under way past that time means the thread is stuck (a driver that never returns,
// a hand-over that is never taken). Waits for news without an end (a port without cyclic
// requests and an empty queue) are no step. Lock-free: a look never holds the port up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

namespace velkaro {

class PortProgress {
  public:
    using Clock = std::chrono::steady_clock;

    // Port thread: a step begins that ends within allowed.
    void Begin(Clock::duration allowed) {
        deadline_.store((Clock::now() + allowed).time_since_epoch().count(),
                        std::memory_order_release);
    }
    // Port thread: it waits without an end, or has ended; never overdue.
    void Idle() { deadline_.store(kIdle, std::memory_order_release); }
    // Port thread: its first request has been made, or its line could not be opened; the port
    // polls as well as it can from now on.
    void Polling() { polling_.store(true, std::memory_order_release); }

    // Any thread.
    bool IsPolling() const { return polling_.load(std::memory_order_acquire); }
    // How long the step under way is past its time; zero when it is not.
    Clock::duration Overdue(Clock::time_point now) const {
        const Clock::rep deadline = deadline_.load(std::memory_order_acquire);
        const Clock::duration late = now.time_since_epoch() - Clock::duration(deadline);
        return deadline == kIdle || late <= Clock::duration::zero() ? Clock::duration::zero()
                                                                    : late;
    }

  private:
    static constexpr Clock::rep kIdle = std::numeric_limits<Clock::rep>::max();

    std::atomic<Clock::rep> deadline_{kIdle};
    std::atomic<bool> polling_{false};
};

}  // namespace velkaro
