// Date-times as OLE dates: days since 1899-12-30 00:00 as a double, the fraction being the
// time of day. Time stamps and the session's start time are kept in this form and passed to
// clients unchanged.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

namespace velkaro {

// Civil date and time, as the local clock shows it.
struct CivilTime {
    int year = 1899;
    int month = 12;  // 1..12
    int day = 30;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

double ToOleDate(const CivilTime& t);
CivilTime FromOleDate(double date);

// The local civil time of a point in time, by the process's time zone.
CivilTime LocalCivilTime(std::chrono::system_clock::time_point when);

// Now, on the local clock, as an OLE date.
double NowOleDate();

// The OLE date, a local civil time, in ISO 8601 with the offset of that moment in the
// process's time zone: "2026-01-15T10:30:05.125+01:00". None before 1970 or after the year
// 9999 (a point never read has 0).
std::optional<std::string> IsoTimeText(double oleDate);

}  // namespace velkaro
