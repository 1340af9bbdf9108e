// The latest entries of the event log, kept in memory for the clients that show the log's tail:
// a ring of a fixed number of entries, each with its sequence number, so that a client sees
// what it has missed (a gap in the numbers) and where the tail stands. The file log is apart
// from it and holds everything. Main thread only, as the event log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/LogEntry.h"

namespace velkaro {

struct LoggedEntry {
    uint64_t Sequence = 0;
    double TimeStamp = 0.0;  // OLE date
    std::string Text;
    LogFields Fields;
};

class LogRing {
  public:
    static constexpr std::size_t kDefaultCapacity = 1000;

    explicit LogRing(std::size_t capacity = kDefaultCapacity)
        : capacity_(capacity == 0 ? 1 : capacity) {}

    // Keeps the entry; the oldest goes when the ring is full.
    void Add(double TimeStamp, std::string_view text, const LogFields& fields);
    // The last count entries (all when there are fewer), oldest first.
    std::vector<LoggedEntry> Recent(std::size_t count) const;
    // The entries kept whose sequence number is above sequence, oldest first.
    std::vector<LoggedEntry> After(uint64_t sequence) const;
    // The sequence number of the latest entry; 0 before the first.
    uint64_t LastSequence() const { return last_; }
    std::size_t Capacity() const { return capacity_; }
    std::size_t Size() const { return entries_.size(); }

  private:
    std::size_t capacity_;
    std::deque<LoggedEntry> entries_;
    uint64_t last_ = 0;
};

}  // namespace velkaro
