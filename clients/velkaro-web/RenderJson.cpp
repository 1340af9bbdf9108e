/*
 * Turns a PlantView into the JSON texts that the web server sends. Each public function that gives
 * a text builds a json tree with the helpers of the unnamed namespace and ends in Dump. Points and
 * values are read by the same index, so points[i] and values[i] must belong together. Nothing is
 * kept between calls; the caller has only to hold the view steady while one runs. The full load as
 * columns and the news of a stream share ValueColumns, so their value fields have the same form.
 */
#include <nlohmann/json.hpp>

#include "clients/lib/LogTexts.h"
#include "clients/lib/PointKinds.h"
#include "clients/lib/PointTexts.h"
#include "clients/velkaro-web/Render.h"
#include "interface/PointCodes.h"

namespace velkaro::web {

namespace {

using nlohmann::json;

json OrNull(const std::optional<double>& v) {
    return v ? json(*v) : json();
}
json OrNull(const std::optional<std::string>& v) {
    return v ? json(*v) : json();
}

// Names are UTF-8 as the server keeps them; a broken one is shown with replacement marks.
std::string Dump(const json& j) {
    // The indent of -1 keeps the text on one line, which the event stream relies on: its data
    // field ends at the first line break. The default strict handler would throw on a broken byte
    // instead of giving an answer.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

const char* ServerState(const PlantView& view) {
    return view.serverUp ? "up" : "down";
}

// One log entry, alike for /api/log and the stream. The stored marks for "none" (an empty port,
// slave 0, kNoLogCode) become null, so that a reader of the JSON need not know them.
json EntryJson(const LogEntryRow& e) {
    return {{"sequence", e.Sequence},
            {"time", OrNull(client::UtcTimeText(e.TimeStamp))},
            {"timestamp", OrNull(client::UnixTime(e.TimeStamp))},
            {"priority", client::PriorityWords(e.Priority)},
            {"port", e.Port.empty() ? json() : json(e.Port)},
            {"slave", e.Slave == 0 ? json() : json(e.Slave)},
            {"code", e.Code == kNoLogCode ? json() : json(e.Code)},
            {"text", e.Text}};
}

json CountsJson(const client::TransactionCounts& c) {
    // Made an object from the start, so that counts without exceptions give {} and not null.
    json codes = json::object();
    for (const client::ExceptionCount& e : c.exceptionsByCode) {
        char code[8];
        // The key is the code as two hex digits: 2 gives "02" and 11 gives "0B".
        std::snprintf(code, sizeof code, "%02X", e.code);
        codes[code] = e.count;
    }
    // The cast comes before the division, so that fractions stay: 12500 microseconds give 0.0125.
    const auto seconds = [](int64_t us) { return static_cast<double>(us) / 1e6; };
    return {{"requests", c.requests},
            {"good_answers", c.goodAnswers},
            {"missed_answers", c.missedAnswers},
            {"crc_errors", c.crcErrors},
            {"exceptions", c.exceptions},
            {"dropped_frames", c.droppedFrames},
            {"line_errors", c.lineErrors},
            {"responses", c.responses},
            {"response_last", seconds(c.responseLastUs)},
            {"response_min", seconds(c.responseMinUs)},
            {"response_max", seconds(c.responseMaxUs)},
            {"response_mean", seconds(c.responseMeanUs)},
            {"exceptions_by_code", codes}};
}

// Builds the columns for the asked IDs in their order. The six arrays grow in the same turn, so
// place n in each belongs to one point; a column added here must be pushed in that turn too.
json ValueColumns(const PlantView& view, const std::vector<uint16_t>& IDs,
                  const StreamPosition& position) {
    json id = json::array(), value = json::array(), raw = json::array(), quality = json::array(),
         text = json::array(), stamp = json::array();
    for (uint16_t ID : IDs) {
        const auto at = view.IndexOf(ID);
        // An ID that the view does not know is left out of every column, so these may be shorter
        // than IDs.
        if (!at) {
            continue;
        }
        const PointValueRow& v = view.values[*at];
        id.push_back(ID);
        value.push_back(v.Value);
        raw.push_back(v.RealValue);
        quality.push_back(v.Quality);
        text.push_back(client::QualityWords(v.Quality));
        stamp.push_back(OrNull(client::UnixTime(v.TimeStamp)));
    }
    return json{{"id", id},
                {"value", value},
                {"raw", raw},
                {"quality", quality},
                {"quality_text", text},
                {"timestamp", stamp},
                {"generation", position.generation},
                {"changes", position.changes}};
}

}  // namespace

bool Writable(int32_t registerKind) {
    return registerKind == kCoils || registerKind == kHoldingRegisters;
}

std::string PointsJson(const PlantView& view) {
    json points = json::array();
    for (std::size_t i = 0; i < view.points.size(); ++i) {
        const PointConfigRow& p = view.points[i];
        const PointValueRow& v = view.values[i];
        points.push_back({{"id", p.ID},
                          {"name", p.TagName},
                          {"port", p.COMPort},
                          {"slave", p.ModbusID},
                          {"kind", client::KindOf(p.RegisterType).key},
                          {"address", p.Address},
                          {"format", p.Format.empty() ? json() : json(p.Format)},
                          {"unit", p.Unit},
                          {"description", p.Description},
                          {"writable", Writable(p.RegisterType)},
                          {"value", v.Value},
                          {"raw", v.RealValue},
                          {"quality", v.Quality},
                          {"quality_text", client::QualityWords(v.Quality)},
                          {"time", OrNull(client::UtcTimeText(v.TimeStamp))},
                          {"timestamp", OrNull(client::UnixTime(v.TimeStamp))}});
    }
    return Dump({{"server", ServerState(view)}, {"points", std::move(points)}});
}

// Gathers the fixed fields here and the changing ones through ValueColumns, both in the order of
// view.points. As ValueColumns leaves out an ID it cannot find, the rows match only as long as
// IndexOf finds each point of the view.
std::string PointColumnsJson(const PlantView& view) {
    json id = json::array(), name = json::array(), port = json::array(), slave = json::array(),
         kind = json::array(), address = json::array(), writable = json::array(),
         unit = json::array(), description = json::array();
    for (const PointConfigRow& p : view.points) {
        unit.push_back(p.Unit);
        description.push_back(p.Description);
        id.push_back(p.ID);
        name.push_back(p.TagName);
        port.push_back(p.COMPort);
        slave.push_back(p.ModbusID);
        kind.push_back(client::KindOf(p.RegisterType).key);
        address.push_back(p.Address);
        writable.push_back(Writable(p.RegisterType));
    }
    std::vector<uint16_t> all;
    for (const PointConfigRow& p : view.points) {
        all.push_back(p.ID);
    }
    json out = ValueColumns(view, all, view.position);
    out["server"] = ServerState(view);
    out["name"] = std::move(name);
    out["port"] = std::move(port);
    out["slave"] = std::move(slave);
    out["kind"] = std::move(kind);
    out["address"] = std::move(address);
    out["writable"] = std::move(writable);
    out["unit"] = std::move(unit);
    out["description"] = std::move(description);
    return Dump(out);
}

std::string ValueColumnsJson(const PlantView& view, const std::vector<uint16_t>& IDs,
                             const StreamPosition& position) {
    return Dump(ValueColumns(view, IDs, position));
}

std::string StatisticsJson(const PlantView& view) {
    json ports = json::array(), slaves = json::array();
    // Without statistics both lists go out empty, and the answer keeps its shape.
    if (view.statistics) {
        for (const client::PortStatistics& p : view.statistics->ports) {
            // The port's own fields join the object of the common counts, so none of them may have
            // a name that CountsJson uses: it would overwrite the count.
            json j = CountsJson(p.counts);
            j["port"] = p.port;
            j["passes"] = p.passes;
            j["pass_last"] = static_cast<double>(p.passLastUs) / 1e6;
            j["pass_mean"] = static_cast<double>(p.passMeanUs) / 1e6;
            ports.push_back(std::move(j));
        }
        for (const client::SlaveStatistics& s : view.statistics->slaves) {
            json j = CountsJson(s.counts);
            j["port"] = s.port;
            j["slave"] = s.slave;
            j["online"] = s.online;
            // A stored 0 means that there is no such time, so it gives null and is not converted.
            j["offline_since"] =
                s.offlineSince != 0 ? OrNull(client::UtcTimeText(s.offlineSince)) : json();
            j["last_good_answer"] =
                s.lastGoodAnswer != 0 ? OrNull(client::UtcTimeText(s.lastGoodAnswer)) : json();
            slaves.push_back(std::move(j));
        }
    }
    return Dump({{"server", ServerState(view)}, {"ports", ports}, {"slaves", slaves}});
}

std::string LogJson(const PlantView& view, std::size_t count) {
    json entries = json::array();
    // The sizes are unsigned and must be compared before they are subtracted, or a short log would
    // wrap to a huge skip. With 500 entries and a count of 100 it skips 400, with 30 entries none.
    const std::size_t skip = view.log.size() > count ? view.log.size() - count : 0;
    for (auto e = view.log.begin() + static_cast<std::ptrdiff_t>(skip); e != view.log.end(); ++e) {
        entries.push_back(EntryJson(*e));
    }
    return Dump({{"server", ServerState(view)}, {"entries", entries}});
}

std::string LogNewsJson(bool reset, const std::vector<LogEntryRow>& entries) {
    json list = json::array();
    for (const LogEntryRow& e : entries) {
        list.push_back(EntryJson(e));
    }
    return Dump({{"reset", reset}, {"entries", list}});
}

}  // namespace velkaro::web
