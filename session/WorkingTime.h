// The working time of a session, as the restart and shutdown entries give it.
#pragma once

#include <cstdint>
#include <string>

namespace velkaro {

struct WorkingTime {
    int64_t days = 0;
    int64_t hours = 0;
    int64_t minutes = 0;
};

// From start to now (OLE dates): whole days, then whole hours and whole minutes of the rest.
// Seconds are dropped; nothing is rounded.
WorkingTime WorkingTimeBetween(double start, double now);

// "1 Days, 2 Hours, 3 Minutes." as the log entries end.
std::string WorkingTimeEntryText(const WorkingTime& t);

}  // namespace velkaro
