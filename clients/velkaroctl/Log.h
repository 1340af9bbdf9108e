// velkaroctl log: the tail of the server's event log, from IPoints.RecentEntries, one line per
// entry or as JSON.
#pragma once

#include <ostream>

#include "clients/velkaroctl/Commands.h"

namespace velkaro::ctl {

// The entries that "log" shows when no number is given.
inline constexpr unsigned kDefaultLogEntries = 20;

void Log(LinkClient& client, const Options& options, std::ostream& out);

}  // namespace velkaro::ctl
