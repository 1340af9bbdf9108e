/*
 * Formats the loaded points as a text table and provides the quality words and the date format for
 * it; the statistics table uses the date format too. Each loaded point is looked up again by its
 * ID, and one that the lookup does not find gets a short line without quality or time stamp.
 */
#include "session/ValueTable.h"

#include <algorithm>
#include <cstdio>

#include "base/OleDate.h"

namespace velkaro {

const char* QualityWord(uint16_t quality) {
    switch (quality) {
        case kQualityGood:
            return "good";
        case kQualityReadMissed:
            return "missed";
        case kQualityNotReadYet:
            return "not read";
        case kQualityWriteMissed:
            return "write missed";
        case kQualityLineLost:
            return "line lost";
        default:
            return "";
    }
}

std::string FormatOleDate(double date) {
    const CivilTime t = FromOleDate(date);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

std::string ValueTable(const PointDatabase& db, std::mutex& PointValueLock) {
    char line[160];
    std::snprintf(line, sizeof line, "%5s  %-10s  %14s  %-18s  %s\n", "ID", "TagName", "Value",
                  "Quality", "TimeStamp");
    std::string table = line;
    for (const auto& loaded : db.PointList) {
        const PointRecord* point = db.FindPointByID(static_cast<uint16_t>(loaded->ID));
        if (point == nullptr) {
            std::snprintf(line, sizeof line, "%5u  %-10s  %14s  %-18s\n", loaded->ID,
                          loaded->TagName.c_str(), "-", "on no port");
            table += line;
            continue;
        }
        double value = 0;
        uint16_t quality = 0;
        double stamp = 0;
        {
            // The three fields are copied together so that they belong to one update; the slower
            // formatting runs after the lock is released.
            const std::lock_guard lock(PointValueLock);
            value = point->Value;
            quality = point->Quality;
            stamp = point->TimeStamp;
        }
        char qualityText[32];
        std::snprintf(qualityText, sizeof qualityText, "%u %s", quality, QualityWord(quality));
        // The decimals are held to 0 to 9: an Accuracy of 12 prints nine, one of -1 prints none.
        std::snprintf(line, sizeof line, "%5u  %-10s  %14.*f  %-18s  %s\n", loaded->ID,
                      loaded->TagName.c_str(), std::max(0, std::min(point->Accuracy, 9)), value,
                      qualityText, FormatOleDate(stamp).c_str());
        table += line;
    }
    return table;
}

}  // namespace velkaro
