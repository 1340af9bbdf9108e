/*
 * Turns quality codes and OLE dates into text. The UTC functions both go through UtcMomentOf,
 * which takes the zone's offset out of the text that IsoTimeText makes and subtracts it from the
 * civil time; UtcTimeText then formats the moment and UnixTime counts its seconds.
 */
#include "clients/lib/PointTexts.h"

#include <chrono>
#include <cstdio>

#include "base/OleDate.h"
#include "interface/PointCodes.h"

namespace velkaro::client {

namespace {

struct QualityName {
    uint16_t quality;
    const char* name;
};

constexpr QualityName kQualityNames[] = {
    {kQualityGood, "good"},
    {kQualityReadMissed, "read missed"},
    {kQualityNotReadYet, "not read yet"},
    {kQualityWriteMissed, "write missed"},
    {kQualityLineLost, "line lost"},
    {kQualityNoValue, "no value (NaN, infinite or bad BCD)"},
};

}  // namespace

std::string QualityWords(uint16_t quality) {
    for (const QualityName& q : kQualityNames) {
        if (q.quality == quality) {
            return q.name;
        }
    }
    // The high byte marks an exception and the low byte is its code: 33538 is 0x8302, so it reads
    // "exception 02". The table comes first, so a quality listed there keeps its own words.
    if ((quality & 0xFF00) == kQualityException) {
        char code[16];
        std::snprintf(code, sizeof code, "exception %02X", quality & 0xFF);
        return code;
    }
    return std::to_string(quality);
}

std::string QualityText(uint16_t quality) {
    const std::string words = QualityWords(quality);
    const std::string number = std::to_string(quality);
    // An unnamed quality comes back as its number, which is then not said twice.
    return words == number ? number : number + " (" + words + ")";
}

std::string TimeText(double oleDate) {
    const CivilTime t = FromOleDate(oleDate);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.millisecond);
    return text;
}

namespace {

struct UtcMoment {
    std::chrono::sys_seconds seconds;
    int millisecond = 0;
};

std::optional<UtcMoment> UtcMomentOf(double oleDate) {
    // IsoTimeText knows the zone's offset at that civil time, summer time and all: "+hh:mm" at
    // its end.
    const std::optional<std::string> local = IsoTimeText(oleDate);
    if (!local || local->size() < 6) {
        return std::nullopt;
    }
    const std::string& text = *local;
    const std::size_t at = text.size() - 6;
    const int sign = text[at] == '-' ? -1 : 1;
    // With "+05:30" at the end this is (0 * 10 + 5) * 60 + 30 = 330 minutes; with "-03:00" it is
    // -180.
    const int offsetMinutes = sign * (((text[at + 1] - '0') * 10 + (text[at + 2] - '0')) * 60 +
                                      (text[at + 4] - '0') * 10 + (text[at + 5] - '0'));
    using namespace std::chrono;
    const CivilTime t = FromOleDate(oleDate);
    // The minutes may fall below 0 or above 59 here; the sum of durations carries them into hours
    // and days, so 01:00 at +05:30 becomes 19:30 of the day before.
    return UtcMoment{sys_days(year(t.year) / t.month / t.day) + hours(t.hour) +
                         minutes(t.minute - offsetMinutes) + seconds(t.second),
                     t.millisecond};
}

}  // namespace

std::optional<std::string> UtcTimeText(double oleDate) {
    const std::optional<UtcMoment> moment = UtcMomentOf(oleDate);
    if (!moment) {
        return std::nullopt;
    }
    using namespace std::chrono;
    // floor, not a plain cast, keeps the time of day positive before 1970: one second before the
    // epoch is day -1 at 23:59:59.
    const sys_days day = floor<days>(moment->seconds);
    const year_month_day date(day);
    const hh_mm_ss<seconds> time(moment->seconds - day);
    char out[40];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), moment->millisecond);
    return out;
}

std::optional<double> UnixTime(double oleDate) {
    const std::optional<UtcMoment> moment = UtcMomentOf(oleDate);
    if (!moment) {
        return std::nullopt;
    }
    return static_cast<double>(moment->seconds.time_since_epoch().count()) +
           moment->millisecond / 1000.0;
}

}  // namespace velkaro::client
