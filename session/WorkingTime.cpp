/*
 * Splits the span between two OLE dates, which count in days, into days, hours and minutes and
 * words it for the log.
 */
#include "session/WorkingTime.h"

#include <cmath>

namespace velkaro {

WorkingTime WorkingTimeBetween(double start, double now) {
    const double x = now - start;
    const double days = std::trunc(x);
    const double f = x - days;
    const double hours = std::trunc(f * 24);
    // For f = 0.53125, hours is 12 and (0.53125 - 0.5) * 1440 leaves 45 minutes.
    const double minutes = std::trunc((f - hours / 24) * 1440);
    return {static_cast<int64_t>(days), static_cast<int64_t>(hours), static_cast<int64_t>(minutes)};
}

std::string WorkingTimeEntryText(const WorkingTime& t) {
    return std::to_string(t.days) + " Days, " + std::to_string(t.hours) + " Hours, " +
           std::to_string(t.minutes) + " Minutes.";
}

}  // namespace velkaro
