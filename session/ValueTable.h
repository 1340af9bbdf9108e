// A compact table of the points for people watching the server: ID, TagName, Value, Quality
// and TimeStamp, one line a point in ID order.
#pragma once

#include <mutex>
#include <string>

#include "core/PointDatabase.h"

namespace velkaro {

// The words that go with a quality in the table.
const char* QualityWord(uint16_t quality);

// Local date and time of an OLE date, as "2026-12-22 14:05:09".
std::string FormatOleDate(double date);

// The values are read under the point value lock, one point at a time.
std::string ValueTable(const PointDatabase& db, std::mutex& PointValueLock);

}  // namespace velkaro
