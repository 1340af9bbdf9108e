/*
 * Converts between calendar fields and an OLE date, a double whose whole part counts days from
 * 1899-12-30 and whose fraction is the time of day. Both directions treat a negative date as sign
 * and magnitude, so the fraction still counts forward from midnight. NowOleDate feeds the local
 * clock reading into the same conversion, so the number means local time and carries no zone.
 */
#include "main/OleDate.h"

#include <cmath>

namespace velkaro {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

constexpr std::chrono::year_month_day kEpoch{std::chrono::year{1899}, std::chrono::month{12},
                                             std::chrono::day{30}};
constexpr double kMsPerDay = 86400000.0;

}  // namespace

double ToOleDate(const CivilTime& t) {
    const std::chrono::year_month_day date{std::chrono::year{t.year},
                                           std::chrono::month{static_cast<unsigned>(t.month)},
                                           std::chrono::day{static_cast<unsigned>(t.day)}};
    // 1900-01-01 12:00 gives day number 2 and 43200000 ms, hence 2.5.
    const auto dayNumber = (sys_days{date} - sys_days{kEpoch}).count();
    const double ms = ((t.hour * 60.0 + t.minute) * 60.0 + t.second) * 1000.0 + t.millisecond;
    // Before the epoch the day counts down while the time of day still counts up:
    // -1.25 is 1899-12-29 06:00.
    const double fraction = ms / kMsPerDay;
    return dayNumber >= 0 ? dayNumber + fraction : dayNumber - fraction;
}

CivilTime FromOleDate(double date) {
    double wholeDays = std::trunc(date);
    // The magnitude is the time of day on both sides of the epoch: -1.25 splits into -1 whole day
    // and 0.25, which is 06:00.
    double fraction = std::fabs(date - wholeDays);
    // Most fractions of a day have no exact binary form, so cutting off instead of rounding could
    // lose a millisecond.
    auto ms = static_cast<long long>(std::llround(fraction * kMsPerDay));
    if (ms >= static_cast<long long>(kMsPerDay)) {  // rounded up to the next midnight
        ms -= static_cast<long long>(kMsPerDay);
        wholeDays += date >= 0 ? 1 : -1;
    }
    const std::chrono::year_month_day ymd{sys_days{kEpoch} +
                                          days{static_cast<long long>(wholeDays)}};
    CivilTime t;
    t.year = static_cast<int>(ymd.year());
    t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    t.millisecond = static_cast<int>(ms % 1000);
    const long long seconds = ms / 1000;
    t.second = static_cast<int>(seconds % 60);
    t.minute = static_cast<int>(seconds / 60 % 60);
    t.hour = static_cast<int>(seconds / 3600);
    return t;
}

CivilTime LocalCivilTime(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    // The reentrant form fills a local struct, so threads can convert at the same time.
    localtime_r(&seconds, &local);
    // Rounding down keeps the remainder from being negative, so the milliseconds stay within 0 to
    // 999.
    const auto sinceSecond = when - std::chrono::floor<std::chrono::seconds>(when);
    CivilTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec;
    t.millisecond = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceSecond).count());
    return t;
}

double NowOleDate() {
    return ToOleDate(LocalCivilTime(std::chrono::system_clock::now()));
}

}  // namespace velkaro
