#include "automation/LogMethods.h"

#include "base/BusText.h"

namespace velkaro {

namespace {

// The texts name ports and points from the configuration file, which may hold bytes of
// another encoding: the bus takes well-formed UTF-8 only.
LogEntryRow RowOf(const LoggedEntry& e) {
    return {e.Sequence,
            e.TimeStamp,
            ValidUtf8(e.Text),
            static_cast<uint8_t>(e.Fields.priority),
            ValidUtf8(e.Fields.port),
            e.Fields.slave,
            e.Fields.code.value_or(kNoLogCode)};
}

std::vector<LogEntryRow> RowsOf(const std::vector<LoggedEntry>& entries) {
    std::vector<LogEntryRow> rows;
    rows.reserve(entries.size());
    for (const LoggedEntry& e : entries) {
        rows.push_back(RowOf(e));
    }
    return rows;
}

}  // namespace

std::vector<LogEntryRow> RecentEntries(const LinkServerSession& session, uint32_t count) {
    const LogRing* log = session.RecentLog();
    return log != nullptr ? RowsOf(log->Recent(count)) : std::vector<LogEntryRow>{};
}

std::vector<LogEntryRow> EntriesAfter(const LinkServerSession& session, uint64_t sequence) {
    const LogRing* log = session.RecentLog();
    return log != nullptr ? RowsOf(log->After(sequence)) : std::vector<LogEntryRow>{};
}

uint64_t LastEntry(const LinkServerSession& session) {
    const LogRing* log = session.RecentLog();
    return log != nullptr ? log->LastSequence() : 0;
}

}  // namespace velkaro
