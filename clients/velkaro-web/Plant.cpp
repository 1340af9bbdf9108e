/*
 * Keeps the current view of the server together with two numbered queues, one of changed point IDs
 * and one of log entries. A change to the points or the log is made under the exclusive lock, ends
 * with NotePosition and then wakes the waiting pages. A page hands its last StreamPosition to
 * WaitForNews and gets what came after it, or everything again if the queue no longer reaches back
 * that far.
 */
#include "clients/velkaro-web/Plant.h"

#include <mutex>

namespace velkaro::web {

std::optional<std::size_t> PlantView::IndexOf(uint16_t ID) const {
    if (ID >= indexOf.size() || indexOf[ID] < 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(indexOf[ID]);
}

void Plant::ServerUp(std::vector<PointConfigRow> points, const std::vector<PointValueRow>& values) {
    {
        std::unique_lock lock(mutex_);
        view_.serverUp = true;
        view_.points = std::move(points);
        // One place for each possible 16-bit ID, so that any ID can be looked up directly.
        view_.indexOf.assign(65536, -1);
        view_.values.assign(view_.points.size(), PointValueRow{});
        for (std::size_t i = 0; i < view_.points.size(); ++i) {
            view_.indexOf[view_.points[i].ID] = static_cast<int32_t>(i);
            // A point without a reading keeps a default row, but under its own ID.
            view_.values[i].ID = view_.points[i].ID;
        }
        for (const PointValueRow& v : values) {
            if (const auto at = view_.IndexOf(v.ID)) {
                view_.values[*at] = v;
            }
        }
        ++generation_;
        // The dropped changes still count as numbered, so the total never falls: with firstKept_
        // at 10 and 5 queued, it becomes 15 and the queue is empty.
        firstKept_ += changed_.size();
        changed_.clear();
        NotePosition();
    }
    news_.notify_all();
}

void Plant::ServerGone() {
    {
        std::unique_lock lock(mutex_);
        // A repeated call changes nothing and wakes nobody, as a new generation would make every
        // page start over.
        if (!view_.serverUp && view_.points.empty()) {
            return;
        }
        std::deque<LogEntryRow> log = std::move(view_.log);
        view_ = PlantView{};
        view_.log = std::move(log);  // what the server logged as it went stays readable
        ++generation_;
        firstKept_ += changed_.size();
        changed_.clear();
        NotePosition();
    }
    news_.notify_all();
}

bool Plant::Changed(const std::vector<PointValueRow>& values) {
    {
        std::unique_lock lock(mutex_);
        // All IDs are checked before the first value is stored, so one unknown ID leaves the view
        // untouched.
        for (const PointValueRow& v : values) {
            if (!view_.IndexOf(v.ID)) {
                return false;
            }
        }
        for (const PointValueRow& v : values) {
            view_.values[*view_.IndexOf(v.ID)] = v;
            changed_.push_back(v.ID);
        }
        while (changed_.size() > keptChanges_) {
            changed_.pop_front();
            ++firstKept_;
        }
        NotePosition();
    }
    news_.notify_all();
    return true;
}

void Plant::SetStatistics(std::optional<client::Statistics> statistics) {
    // Wakes no page: statistics are not part of StreamPosition and are picked up through Read.
    std::unique_lock lock(mutex_);
    view_.statistics = std::move(statistics);
}

void Plant::SetLog(std::vector<LogEntryRow> entries) {
    {
        std::unique_lock lock(mutex_);
        view_.log.assign(std::make_move_iterator(entries.begin()),
                         std::make_move_iterator(entries.end()));
        while (view_.log.size() > keptEntries_) {
            view_.log.pop_front();
        }
        ++logGeneration_;
        // Numbering may restart at 0 because the new log generation already makes older positions
        // invalid.
        firstEntry_ = 0;
        NotePosition();
    }
    news_.notify_all();
}

void Plant::Logged(const std::vector<LogEntryRow>& entries) {
    {
        std::unique_lock lock(mutex_);
        for (const LogEntryRow& e : entries) {
            if (!view_.log.empty() && e.Sequence <= view_.log.back().Sequence) {
                continue;
            }
            view_.log.push_back(e);
            if (view_.log.size() > keptEntries_) {
                view_.log.pop_front();
                // Keeps the total rising when the oldest entry goes: 1000 entries from number 0
                // and one more give firstEntry_ 1 and a total of 1001.
                ++firstEntry_;
            }
        }
        NotePosition();
    }
    news_.notify_all();
}

void Plant::Read(const std::function<void(const PlantView&)>& read) const {
    std::shared_lock lock(mutex_);
    read(view_);
}

StreamPosition Plant::Position() const {
    std::shared_lock lock(mutex_);
    return view_.position;
}

void Plant::NotePosition() {
    view_.position = {generation_, firstKept_ + changed_.size(), logGeneration_,
                      firstEntry_ + view_.log.size()};
}

void Plant::LogNews(const StreamPosition& position, StreamNews& news) const {
    if (position.logGeneration != logGeneration_ || position.entries < firstEntry_) {
        news.logReset = true;
        news.entries.assign(view_.log.begin(), view_.log.end());
        return;
    }
    // A page at 1003 with firstEntry_ 5 and 1000 entries kept starts at index 998 and gets the
    // last two.
    const auto from = static_cast<std::ptrdiff_t>(position.entries - firstEntry_);
    news.entries.assign(view_.log.begin() + from, view_.log.end());
}

std::optional<StreamNews> Plant::WaitForNews(const StreamPosition& position,
                                             std::chrono::milliseconds wait) const {
    std::shared_lock lock(mutex_);
    // The lock is given up while waiting and held whenever the condition is tested, so a change
    // made just before the wait is not missed.
    const bool news = news_.wait_for(lock, wait, [&] {
        const StreamPosition& p = view_.position;
        return shutdown_ || p.generation != position.generation || p.changes != position.changes ||
               p.logGeneration != position.logGeneration || p.entries != position.entries;
    });
    if (!news || shutdown_) {
        return std::nullopt;
    }
    StreamNews out;
    out.position = view_.position;
    // Done before the test for a reset, so that a page told to start over still gets its log news.
    LogNews(position, out);
    if (position.generation != generation_ || position.changes < firstKept_) {
        out.reset = true;
        return out;
    }
    // A point that changed several times is listed once, where it first appears: 7, 3, 7 gives 7,
    // 3. Only IDs are handed out; the values are in the view.
    std::vector<bool> seen(65536, false);
    for (std::size_t i = position.changes - firstKept_; i < changed_.size(); ++i) {
        const uint16_t ID = changed_[i];
        if (!seen[ID]) {
            seen[ID] = true;
            out.IDs.push_back(ID);
        }
    }
    return out;
}

void Plant::Shutdown() {
    {
        std::unique_lock lock(mutex_);
        // Set under the lock so that a page between testing the flag and going to sleep cannot
        // miss the wake-up.
        shutdown_ = true;
    }
    news_.notify_all();
}

}  // namespace velkaro::web
