// The hand-over from a port thread to the main thread: the port thread has a step run there,
// waiting until it has run (Synchronize) or going on at once (Post). Reports, log entries and
// the tellings of ended on-demand requests go this way, so the main thread alone writes the
// log and the status.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

namespace velkaro {

class MainThread {
  public:
    using Step = std::function<void()>;
    virtual ~MainThread() = default;

    // Runs the step on the main thread and waits until it has run; an exception raised by the
    // step is raised again here. Once the main thread has stopped taking steps, returns at once
    // without running it.
    virtual void Synchronize(Step step) = 0;
    // Has the step run on the main thread after the steps queued before it, and returns at
    // once. The step must not raise. Once the main thread has stopped taking steps, the step
    // is dropped.
    virtual void Post(Step step) = 0;
    // On the main thread: keeps handling events and hand-overs until done() holds or the time
    // is up; returns done(). This is how the main thread waits for the port threads.
    virtual bool WaitProcessingEvents(const std::function<bool()>& done,
                                      std::chrono::milliseconds timeout) = 0;
};

// A main thread that is a plain loop of steps: the tests' event loop, and the core of the
// application's binding to its event loop.
class TaskLoop : public MainThread {
  public:
    void Synchronize(Step step) override;
    void Post(Step step) override;

    // On the main thread: runs every waiting step; returns how many ran.
    int RunPending();
    bool WaitProcessingEvents(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) override;
    // From now on Synchronize runs nothing and returns at once; waiting callers are released.
    void Close();

    // Called (from any thread) whenever a step has been queued; an event loop binding uses it
    // to wake its thread.
    void SetWakeUp(std::function<void()> wakeUp);

  private:
    struct Pending {
        Step step;
        bool done = false;
        std::exception_ptr error;
    };
    // A synchronized step points to its caller's Pending; a posted one owns its step.
    struct Entry {
        Pending* waiter = nullptr;
        Step posted;
    };
    void Enqueue(Entry entry);

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::deque<Entry> queue_;
    bool closed_ = false;
    std::function<void()> wakeUp_;
};

}  // namespace velkaro
