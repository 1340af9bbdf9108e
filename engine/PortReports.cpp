/*
 * Carries a port thread's reports, log entries and tellings of ended requests to the main thread
 * through one locked queue, in the order they were queued. The public Queue methods wrap each as
 * an Item, and the private one posts Drain when none is pending. Drain takes the whole batch and
 * calls the handlers with the lock released, so the port thread can queue meanwhile.
 */
#include "engine/PortReports.h"

#include <chrono>
#include <utility>

namespace velkaro {

PortReports::PortReports(MainThread& mainThread, PortReport report, std::string deviceName,
                         std::function<void()> tellEnded, const StopFlag& stop,
                         const std::atomic<bool>* lastReportClean, LogWriter log)
    : mainThread_(mainThread),
      report_(std::move(report)),
      deviceName_(std::move(deviceName)),
      tellEnded_(std::move(tellEnded)),
      stop_(stop),
      lastReportClean_(lastReportClean),
      log_(std::move(log)) {}

void PortReports::QueueReport(bool ErrorFlag, int32_t ErrorCode, uint8_t ModbusID) {
    Queue(Item{false, ErrorFlag, ErrorCode, ModbusID, {}, {}});
}

void PortReports::QueueTellEnded() {
    Queue(Item{true, false, 0, 0, {}, {}});
}

// The text must not be empty: Queue and Drain tell a log entry from a report by its text alone.
void PortReports::QueueLog(std::string text, LogFields fields) {
    if (log_) {
        Queue(Item{false, false, 0, 0, std::move(text), std::move(fields)});
    }
}

void PortReports::Queue(Item item) {
    constexpr auto kStopCheck = std::chrono::milliseconds(100);
    bool post = false;
    {
        std::unique_lock lock(lock_);
        if (closed_) {
            return;
        }
        const bool quiet = !item.tell && !item.flag && item.log.empty();
        if (quiet && lastReportClean_ != nullptr && items_.empty() &&
            lastReportClean_->load(std::memory_order_acquire)) {
            return;  // the main thread shows exactly what this report would show
        }
        const auto quietItem = [](const Item& i) { return !i.tell && !i.flag && i.log.empty(); };
        if (quiet && !items_.empty() && quietItem(items_.back())) {
            return;  // a second report without a failure in a row changes nothing
        }
        // A stopping session is not held up: its main thread may no longer take reports.
        while (items_.size() >= kLimit && !closed_ && !stop_.IsSet()) {
            // Only Drain and Close notify room_, so a stop is noticed through this timeout.
            room_.wait_for(lock, kStopCheck);
        }
        items_.push_back(item);
        // One drain is posted at a time: of three items queued before it runs, only the first
        // posts.
        post = !std::exchange(drainPosted_, true);
    }
    if (post) {
        mainThread_.Post([self = shared_from_this()] { self->Drain(); });
    }
}

void PortReports::Drain() {
    std::deque<Item> items;
    {
        const std::lock_guard lock(lock_);
        // Cleared under the same lock as the swap, so an item queued after it posts a drain of its
        // own.
        drainPosted_ = false;
        if (closed_) {
            return;
        }
        items.swap(items_);
    }
    room_.notify_all();
    for (const Item& item : items) {
        if (item.tell) {
            tellEnded_();
        } else if (!item.log.empty()) {
            log_(item.log, item.fields);
        } else {
            report_(item.flag, item.code, deviceName_, item.slave);
        }
    }
}

void PortReports::Close() {
    // Drain must come first, since it does nothing once closed_ is set.
    Drain();
    {
        const std::lock_guard lock(lock_);
        closed_ = true;
        items_.clear();
    }
    room_.notify_all();
}

}  // namespace velkaro
