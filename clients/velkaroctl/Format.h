// How velkaroctl shows what it read: aligned tables and texts for people, JSON for scripts.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "clients/lib/PointTexts.h"
#include "clients/velkaroctl/Points.h"

namespace velkaro::ctl {

// Columns aligned by characters, not bytes, so that names in any script line up.
class Table {
  public:
    explicit Table(std::vector<std::string> headers) { rows_.push_back(std::move(headers)); }
    void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    void Print(std::ostream& out) const;

  private:
    std::vector<std::vector<std::string>> rows_;
};

// Time stamps and qualities in words; JSON gives the time in ISO 8601 with its offset
// (IsoTimeText), or null when it is none.
using client::QualityText;
using client::TimeText;
// The value with the point's decimals, or "-" when there is none (the last read failed).
std::string ValueText(const PointValueRow& values, int32_t decimals);
std::string ComText(int32_t com);

// One table row, and its JSON object, of a point.
std::vector<std::string> PointRow(const PointConfigRow& point, const PointValueRow& values);
extern const std::vector<std::string> kPointHeaders;
nlohmann::json PointJson(const PointConfigRow& point, const PointValueRow& values);

}  // namespace velkaro::ctl
