// The tail of the event log as Velkaro2.IPoints hands it out: the entries that the session's
// ring keeps, as rows for the bus, for RecentEntries and the EntriesLogged signal. Main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "automation/LinkServerMethods.h"
#include "interface/LogRows.h"

namespace velkaro {

// The last count entries, oldest first; fewer when the ring holds fewer.
std::vector<LogEntryRow> RecentEntries(const LinkServerSession& session, uint32_t count);
// The entries after the one numbered sequence, oldest first (those the ring still holds).
std::vector<LogEntryRow> EntriesAfter(const LinkServerSession& session, uint64_t sequence);
// The number of the latest entry; 0 before the first, or without a log.
uint64_t LastEntry(const LinkServerSession& session);

}  // namespace velkaro
