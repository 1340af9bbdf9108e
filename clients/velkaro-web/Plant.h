// What velkaro-web knows of the server, shared between the main thread, which alone changes it
// (from the bus), and the HTTP workers, which read it: the points' configuration and latest
// values, the last statistics, the tail of the server's event log, and the order in which
// points changed and entries came, from which every live page takes what it has not seen yet.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "clients/lib/Statistics.h"
#include "interface/LogRows.h"
#include "interface/PointRows.h"

namespace velkaro::web {

// Where a live page stands: the plant's generation (a new one at every start or end of the
// server) and the changes it has taken; the log's generation (a new one whenever the server's
// tail is read anew) and the entries taken of it.
struct StreamPosition {
    uint64_t generation = 0;
    uint64_t changes = 0;
    uint64_t logGeneration = 0;
    uint64_t entries = 0;
};

struct PlantView {
    bool serverUp = false;
    std::vector<PointConfigRow> points;  // by ascending ID
    std::vector<PointValueRow> values;   // beside points
    std::optional<client::Statistics> statistics;
    std::deque<LogEntryRow> log;  // the latest entries, oldest first; kept while the server is gone
    StreamPosition position;      // of the values as they are
    // The place in points of an ID, or nothing.
    std::optional<std::size_t> IndexOf(uint16_t ID) const;
    std::vector<int32_t> indexOf;  // by ID, -1: none
};

// What a page is to be told next.
struct StreamNews {
    bool reset = false;                // the points are new or gone: everything again
    std::vector<uint16_t> IDs;         // else the points that changed, each once
    bool logReset = false;             // the log is new: entries is all of it
    std::vector<LogEntryRow> entries;  // else the entries that came, oldest first
    StreamPosition position;
};

class Plant {
  public:
    // The changes kept for pages that lag; one that lags further is sent everything again.
    // The log entries kept, as many as the server keeps.
    static constexpr std::size_t kKeptEntries = 1000;

    explicit Plant(std::size_t keptChanges = 1 << 18, std::size_t keptEntries = kKeptEntries)
        : keptChanges_(keptChanges), keptEntries_(keptEntries) {
        NotePosition();
    }

    void ServerUp(std::vector<PointConfigRow> points, const std::vector<PointValueRow>& values);
    void ServerGone();
    // False when a value names an unknown point (nothing is taken then).
    bool Changed(const std::vector<PointValueRow>& values);
    void SetStatistics(std::optional<client::Statistics> statistics);
    // The server's tail of the log, read anew: it replaces the entries kept.
    void SetLog(std::vector<LogEntryRow> entries);
    // Entries that the server logged; those not after the last one kept are dropped (a signal
    // that crossed the reading of the tail).
    void Logged(const std::vector<LogEntryRow>& entries);

    // read(view) under the plant's lock, which others may hold at the same time.
    void Read(const std::function<void(const PlantView&)>& read) const;
    StreamPosition Position() const;
    // What happened after position; waits up to wait while nothing did. Nothing when the wait
    // ended without news or the plant is shutting down.
    std::optional<StreamNews> WaitForNews(const StreamPosition& position,
                                          std::chrono::milliseconds wait) const;
    // Wakes every waiting page, for good.
    void Shutdown();

  private:
    std::size_t keptChanges_;
    std::size_t keptEntries_;
    mutable std::shared_mutex mutex_;
    mutable std::condition_variable_any news_;
    PlantView view_;
    uint64_t generation_ = 1;
    uint64_t firstKept_ = 0;  // the number of the first change in changed_
    std::deque<uint16_t> changed_;
    uint64_t logGeneration_ = 1;
    uint64_t firstEntry_ = 0;  // the number of the first entry in view_.log
    bool shutdown_ = false;

    // The position after a change of the plant, into the view.
    void NotePosition();
    // What of the log a page at position is to be told, into news.
    void LogNews(const StreamPosition& position, StreamNews& news) const;
};

}  // namespace velkaro::web
