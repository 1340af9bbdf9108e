// The statistics of the ports and their slaves as a table for people watching the server: one
// line for each port (all its requests) and one for each slave on it, then the exception
// codes that came, where any did.
#pragma once

#include <string>
#include <vector>

#include "engine/PortStatistics.h"

namespace velkaro {

std::string StatisticsTable(const std::vector<PortStatistics>& ports);

}  // namespace velkaro
