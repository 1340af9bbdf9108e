#include "Velkaro2/PrintPlan.h"

#include "main/ConfigCheck.h"
#include "main/ConfigDir.h"
#include "main/IniFile.h"
#include "main/LoadPoints.h"
#include "main/OleDate.h"

namespace velkaro {

namespace {

using Json = nlohmann::ordered_json;

Json PointObject(const PointRecord& p) {
    return Json{
        {"TagName", p.TagName},
        {"ModbusID", p.ModbusID},
        {"RegisterType", p.RegisterType},
        {"RegisterKind", p.RegisterKind},
        {"Address", p.Address},
        {"Mult", p.Mult},
        {"Delta", p.Delta},
        {"RequestToRead", p.RequestToRead},
        {"Accuracy", p.Accuracy},
        {"ID", p.ID},
        {"COMPort", p.COMPort},
        {"BaudRate", p.BaudRate},
        {"StopBits", p.StopBits},
        {"DataBits", p.DataBits},
        {"Parity", p.Parity},
        {"SWControl", p.SWControl},
        {"HWControl", p.HWControl},
        {"LineSettings", p.LineSettings},
    };
}

Json PlcObject(const PlcRecord& plc) {
    Json points = Json::array();
    for (const auto& p : plc.Points) {
        points.push_back(p->ID);
    }
    return Json{
        {"ModbusID", plc.ModbusID},   {"Points", points},
        {"DInputIDs", plc.DInputIDs}, {"DOutputIDs", plc.DOutputIDs},
        {"AInputIDs", plc.AInputIDs}, {"AOutputIDs", plc.AOutputIDs},
    };
}

Json RequestObject(const PollRequest& r) {
    return Json{
        {"RegisterKind", r.RegisterKind},
        {"StartAddress", r.StartAddress},
        {"Count", r.Count},
        {"ModbusID", r.ModbusID},
        {"LineSettings", r.LineSettings},
        {"PointIDs", r.PointIDs},
        {"TimeEstimate", r.TimeEstimate},
    };
}

Json PortObject(const PortRecord& port, const PortDeviceMap& devices) {
    Json plcs = Json::array();
    for (const auto& plc : port.PLCs) {
        plcs.push_back(PlcObject(*plc));
    }
    Json plan = Json::array();
    for (const PollRequest& r : port.PollPlan) {
        plan.push_back(RequestObject(r));
    }
    return Json{
        {"PortNumber", port.PortNumber},
        {"Device", DevicePathOf("COM" + std::to_string(port.PortNumber), devices)},
        {"PLCs", plcs},
        {"PollPlan", plan},
    };
}

}  // namespace

Json PlanDocument(const PointDatabase& db, const PortDeviceMap& devices) {
    Json points = Json::array();
    for (const auto& p : db.PointList) {
        points.push_back(PointObject(*p));
    }
    Json ports = Json::array();
    for (const auto& port : db.PortList) {
        ports.push_back(PortObject(*port, devices));
    }
    return Json{{"PointCount", db.PointCount}, {"Points", points}, {"Ports", ports}};
}

int PrintPlan(const std::filesystem::path& configDir, std::ostream& out, std::ostream& err,
              bool strict) {
    const IniFile ini = IniFile::Read(ConfigFilePath(configDir));
    std::vector<ConfigWarning> warnings = CheckConfigFiles(configDir, ini);
    PointDatabase db;
    const LoadResult loaded = LoadPoints(ini, NowOleDate(), db, LogWriter());
    if (!loaded.Error) {
        db.BuildTopology();
        const std::vector<ConfigWarning> more = CheckConfiguration(ini, db);
        warnings.insert(warnings.end(), more.begin(), more.end());
    }
    for (const ConfigWarning& w : warnings) {
        err << "velkaro: warning: " << w.Message() << "\n";
    }
    if (loaded.Error) {
        err << loaded.Error->Message() << std::endl;
        return 1;
    }
    if (loaded.NotLoaded > 0) {
        err << "velkaro: " << kConfigFileName << ": " << loaded.NotLoaded
            << " enabled items after the " << kMaxPoints
            << "th point were not loaded: a point ID has 16 bits" << std::endl;
    }
    db.BuildPollPlan();
    // Texts that are not valid UTF-8 (a KT in another encoding) come out with U+FFFD.
    out << PlanDocument(db, ReadPortDevices(ini))
               .dump(2, ' ', false, Json::error_handler_t::replace)
        << std::endl;
    const bool warned = !warnings.empty() || loaded.NotLoaded > 0;
    return !out || (strict && warned) ? 1 : 0;
}

}  // namespace velkaro
