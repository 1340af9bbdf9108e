/*
 * Turns a point's configuration and value rows into output, either cells for an aligned table or
 * one JSON object. PointRow yields the cells under kPointHeaders, and a Table collects such rows
 * until Print measures the columns and writes them. Both forms treat a value as absent unless its
 * quality is kQualityGood: "-" in the table, null in JSON.
 */
#include "clients/velkaroctl/Format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <optional>
#include <sstream>

#include "base/OleDate.h"
#include "interface/PointCodes.h"

namespace velkaro::ctl {

namespace {

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. "é" is the
// bytes C3 A9: C3 counts, A9 does not, so the result is 1.
std::size_t Characters(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

void Table::Print(std::ostream& out) const {
    std::vector<std::size_t> widths;
    // Rows may differ in length, so widths only grows; the headers are the first row and count
    // towards the widths too.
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
                // With a width of 5, a cell of 2 characters gets 5 - 2 + 2 = 5 blanks. The
                // subtraction cannot wrap below zero, as widths[i] is the column's maximum.
                line += std::string(widths[i] - Characters(row[i]) + 2, ' ');
            }
        }
        // An empty last column leaves no blanks at the end of the line.
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << '\n';
    }
}

std::string ValueText(const PointValueRow& values, int32_t decimals) {
    if (values.Quality != kQualityGood) {
        return "-";
    }
    std::ostringstream text;
    // The clamp turns -1 decimals into 0 and 20 into 15. With 2 decimals, 3.14159 becomes "3.14".
    text << std::fixed << std::setprecision(std::clamp(decimals, 0, 15)) << values.Value;
    return text.str();
}

std::string ComText(int32_t com) {
    return "COM" + std::to_string(com);
}

const std::vector<std::string> kPointHeaders = {"ID",      "NAME",       "PORT",       "SLAVE",
                                                "KIND",    "ADDRESS",    "VALUE",      "UNIT",
                                                "QUALITY", "TIME STAMP", "DESCRIPTION"};

// The cells must keep the order and number of kPointHeaders; nothing checks that they match.
std::vector<std::string> PointRow(const PointConfigRow& point, const PointValueRow& values) {
    return {std::to_string(point.ID),
            point.TagName,
            ComText(point.COMPort),
            std::to_string(point.ModbusID),
            KindOf(point.RegisterType).name,
            std::to_string(point.Address),
            ValueText(values, point.Accuracy),
            point.Unit,
            QualityText(values.Quality),
            TimeText(values.TimeStamp),
            point.Description};
}

// raw, quality and timestamp_ole are filled in even after a failed read, so a script can still
// tell why value is null.
nlohmann::json PointJson(const PointConfigRow& point, const PointValueRow& values) {
    const bool good = values.Quality == kQualityGood;
    const std::optional<std::string> iso = IsoTimeText(values.TimeStamp);
    return {
        {"id", point.ID},
        {"name", point.TagName},
        {"com", point.COMPort},
        {"slave", point.ModbusID},
        {"kind", KindOf(point.RegisterType).name},
        {"register_kind", point.RegisterType},
        {"address", point.Address},
        {"format", point.Format.empty() ? nlohmann::json() : nlohmann::json(point.Format)},
        {"unit", point.Unit},
        {"description", point.Description},
        {"value", good ? nlohmann::json(values.Value) : nlohmann::json()},
        {"raw", values.RealValue},
        {"quality", values.Quality},
        {"timestamp", iso ? nlohmann::json(*iso) : nlohmann::json()},
        {"timestamp_ole", values.TimeStamp},
    };
}

}  // namespace velkaro::ctl
