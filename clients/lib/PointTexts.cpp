#include "clients/lib/PointTexts.h"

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
};

}  // namespace

std::string QualityText(uint16_t quality) {
    for (const QualityName& q : kQualityNames) {
        if (q.quality == quality) {
            return std::to_string(quality) + " (" + q.name + ")";
        }
    }
    if ((quality & 0xFF00) == kQualityException) {
        char code[8];
        std::snprintf(code, sizeof code, "%02X", quality & 0xFF);
        return std::to_string(quality) + " (exception " + code + ")";
    }
    return std::to_string(quality);
}

std::string TimeText(double oleDate) {
    const CivilTime t = FromOleDate(oleDate);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.millisecond);
    return text;
}

}  // namespace velkaro::client
