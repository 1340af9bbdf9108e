// velkaroctl stats: what every port and slave did, from IPoints.GetStatistics, as a table per
// port and slave or as JSON.
#pragma once

#include <ostream>

#include "clients/velkaroctl/Commands.h"

namespace velkaro::ctl {

void Stats(LinkClient& client, const Options& options, std::ostream& out);

}  // namespace velkaro::ctl
