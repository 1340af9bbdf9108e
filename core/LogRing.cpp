/*
 * Holds a bounded run of log entries by dropping the front one before appending at the back, so
 * the deque stays in ascending sequence order and both queries copy a slice of its tail.
 */
#include "core/LogRing.h"

#include <algorithm>

namespace velkaro {

void LogRing::Add(double TimeStamp, std::string_view text, const LogFields& fields) {
    if (entries_.size() == capacity_) {
        entries_.pop_front();
    }
    entries_.push_back({++last_, TimeStamp, std::string(text), fields});
}

std::vector<LoggedEntry> LogRing::Recent(std::size_t count) const {
    const std::size_t n = std::min(count, entries_.size());
    return {entries_.end() - static_cast<std::ptrdiff_t>(n), entries_.end()};
}

// With last_ at 10, After(7) asks Recent for 3 entries: 8, 9 and 10.
std::vector<LoggedEntry> LogRing::After(uint64_t sequence) const {
    if (sequence >= last_) {
        return {};
    }
    // The sequence numbers kept run without a gap up to last_.
    return Recent(static_cast<std::size_t>(last_ - sequence));
}

}  // namespace velkaro
