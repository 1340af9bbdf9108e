#include "tools/velkaroctl/Format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "main/OleDate.h"

namespace velkaro::ctl {

namespace {

// Counts the bytes that don't continue a UTF-8 character, those not of the form 10xxxxxx. "é" is
// the two bytes C3 A9 and counts as 1.
std::size_t Characters(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

struct QualityName {
    uint16_t quality;
    const char* name;
};

constexpr QualityName kQualityNames[] = {
    {0, "good"},
    {255, "read missed"},
    {0x8100, "not read yet"},
    {0x8200, "write missed"},
};

}  // namespace

// The first pass finds the widest cell of each column, the second pads to it. Rows may differ in
// length.
void Table::Print(std::ostream& out) const {
    std::vector<std::size_t> widths;
    for (const auto& row : rows_) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], Characters(row[i]));
        }
    }
    for (const auto& row : rows_) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                // Two blanks part the columns: "ID" in a column 7 wide gets 7 - 2 + 2 = 7. The
                // last cell isn't padded, so lines have no trailing blanks.
                line += std::string(widths[i] - Characters(row[i]) + 2, ' ');
            }
        }
        out << line << '\n';
    }
}

std::string TimeText(double oleDate, char separator) {
    const CivilTime t = FromOleDate(oleDate);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d.%03d", t.year, t.month, t.day,
                  separator, t.hour, t.minute, t.second, t.millisecond);
    return text;
}

std::string QualityText(uint16_t quality) {
    for (const QualityName& q : kQualityNames) {
        if (q.quality == quality) {
            return std::to_string(quality) + " (" + q.name + ")";
        }
    }
    return std::to_string(quality);
}

std::string ValueText(const PointState& state) {
    if (!state.good) {
        return "-";
    }
    std::ostringstream text;
    text << std::fixed << std::setprecision(std::clamp(state.decimals, 0, 15)) << state.value;
    return text.str();
}

std::string ComText(int32_t com) {
    return "COM" + std::to_string(com);
}

// Must keep the order of the cells in PointRow, as a table matches them by position only.
const std::vector<std::string> kPointHeaders = {"ID",      "NAME",  "PORT",    "SLAVE",     "KIND",
                                                "ADDRESS", "VALUE", "QUALITY", "TIME STAMP"};

std::vector<std::string> PointRow(const PointPlace& place, const PointState& state) {
    return {std::to_string(place.ID), state.name,
            ComText(place.com),       std::to_string(place.slave),
            place.kind->name,         std::to_string(state.address),
            ValueText(state),         QualityText(state.quality),
            TimeText(state.timeStamp)};
}

nlohmann::json PointJson(const PointPlace& place, const PointState& state) {
    return {
        {"id", place.ID},
        {"name", state.name},
        {"com", place.com},
        {"slave", place.slave},
        {"kind", place.kind->name},
        {"register_kind", place.kind->registerKind},
        {"address", state.address},
        {"value", state.good ? nlohmann::json(state.value) : nlohmann::json()},
        {"raw", state.raw},
        {"quality", state.quality},
        {"timestamp", TimeText(state.timeStamp, 'T')},
        {"timestamp_ole", state.timeStamp},
    };
}

}  // namespace velkaro::ctl
