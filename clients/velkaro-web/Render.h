// The plant as the HTTP answers carry it: JSON for scripts and for the page, and the
// Prometheus text format. Plain functions of a PlantView, so that they are tested without a
// server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clients/velkaro-web/Plant.h"

namespace velkaro::web {

// /api/points: {"server":"up"|"down","points":[{id, name, port, slave, kind, address, writable,
// value, raw, quality, quality_text, time (ISO 8601 UTC or null), timestamp (Unix seconds or
// null)}...]}.
std::string PointsJson(const PlantView& view);
// The same points as columns, one array per field, for the page (far quicker to parse), with
// the position of the values (generation, changes).
std::string PointColumnsJson(const PlantView& view);
// The values of these points as columns (id, value, raw, quality, quality_text, timestamp), as
// the news of a stream up to position.
std::string ValueColumnsJson(const PlantView& view, const std::vector<uint16_t>& IDs,
                             const StreamPosition& position);
// /api/statistics: {"server", "ports":[...], "slaves":[...]}, times in seconds.
std::string StatisticsJson(const PlantView& view);
// /api/log: {"server", "entries":[{sequence, time (ISO 8601 UTC), timestamp (Unix seconds),
// priority (in words), port, slave, code (null: none), text}...]}, the last count entries.
std::string LogJson(const PlantView& view, std::size_t count);
// The entries of a stream's news: {"reset": bool, "entries": [...]} as in /api/log.
std::string LogNewsJson(bool reset, const std::vector<LogEntryRow>& entries);
// /metrics; nowUnix: the time of the scrape, for the points' ages.
std::string MetricsText(const PlantView& view, bool pointMetrics, double nowUnix);

// Whether a point of this register kind can be written (coils, holding registers).
bool Writable(int32_t registerKind);

}  // namespace velkaro::web
