// What the bridge knows of the server's points: the configuration of each (ListPoints) and its
// last reading (ReadPoints, PointsChanged), the rows of the bus interface.
#pragma once

#include "interface/PointRows.h"

namespace velkaro::mqtt {

using PointInfo = PointConfigRow;
using PointReading = PointValueRow;

}  // namespace velkaro::mqtt
