#include "base/OleDate.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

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
    const auto dayNumber = (sys_days{date} - sys_days{kEpoch}).count();
    const double ms = ((t.hour * 60.0 + t.minute) * 60.0 + t.second) * 1000.0 + t.millisecond;
    // Before the epoch the day counts down while the time of day still counts up:
    // -1.25 is 1899-12-29 06:00.
    const double fraction = ms / kMsPerDay;
    return dayNumber >= 0 ? dayNumber + fraction : dayNumber - fraction;
}

CivilTime FromOleDate(double date) {
    double wholeDays = std::trunc(date);
    double fraction = std::fabs(date - wholeDays);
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
    localtime_r(&seconds, &local);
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

std::optional<std::string> IsoTimeText(double oleDate) {
    constexpr double kUnixEpochOleDate = 25569.0;  // 1970-01-01 00:00
    if (!std::isfinite(oleDate) || oleDate < kUnixEpochOleDate || oleDate > 2958466.0) {
        return std::nullopt;  // before 1970, or after the year 9999
    }
    const CivilTime t = FromOleDate(oleDate);
    // The stamp is a local civil time; mktime finds its offset (in a repeated hour of the
    // change from summer time it takes one of the two). mktime reads the zone file each time,
    // so the offset of the last minute asked is kept: a batch of changes shares it.
    // The zone's names are part of the key, for a process that changes TZ and calls tzset.
    struct Minute {
        int year, month, day, hour, minute;
        std::string zone;
        bool operator==(const Minute& o) const {
            return year == o.year && month == o.month && day == o.day && hour == o.hour &&
                   minute == o.minute && zone.compare(o.zone) == 0;
        }
    };
    thread_local std::optional<Minute> cachedMinute;
    thread_local long cachedOffset = 0;
    // glibc empties tzname for a moment whenever a thread converts a local time (mktime,
    // localtime_r): its names are read, and mktime called, under one lock, and an emptied
    // name is taken as "" (web workers format stamps on several threads at once).
    static std::mutex zoneLock;
    std::unique_lock lock(zoneLock);
    const auto name = [](const char* n) { return std::string(n ? n : ""); };
    const Minute minute{t.year, t.month,  t.day,
                        t.hour, t.minute, name(tzname[0]) + "/" + name(tzname[1])};
    if (cachedMinute != minute) {
        std::tm local{};
        local.tm_year = t.year - 1900;
        local.tm_mon = t.month - 1;
        local.tm_mday = t.day;
        local.tm_hour = t.hour;
        local.tm_min = t.minute;
        local.tm_isdst = -1;
        if (std::mktime(&local) == static_cast<std::time_t>(-1)) {
            return std::nullopt;
        }
        // A time that does not exist (skipped by the change to summer time) is moved on by
        // mktime; its offset is still the one that the clock shows after the change.
        cachedMinute = minute;
        cachedOffset = local.tm_gmtoff;
    }
    lock.unlock();
    // Offsets lie within a day.
    const int offsetMinutes = static_cast<int>(cachedOffset / 60 % 1440);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", t.year,
                  t.month, t.day, t.hour, t.minute, t.second, t.millisecond,
                  offsetMinutes < 0 ? '-' : '+', std::abs(offsetMinutes) / 60,
                  std::abs(offsetMinutes) % 60);
    return std::string(text);
}

}  // namespace velkaro
