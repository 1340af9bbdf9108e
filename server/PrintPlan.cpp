/*
 * Loads the configuration as a check run and writes the resulting points, ports and poll plan as
 * one JSON document to out, with warnings and errors on err. PrintPlan reads the file, collects
 * the warnings, builds the topology and the poll plan and hands the database to WritePlanDocument,
 * which descends through WritePort to WritePlc and WriteRequest. The writers share one JsonStream,
 * so the order of their calls is the order of the document.
 */
#include "server/PrintPlan.h"

#include <optional>

#include "base/IniFile.h"
#include "base/OleDate.h"
#include "base/Parallel.h"
#include "core/ConfigCheck.h"
#include "core/ConfigDir.h"
#include "core/LoadPoints.h"
#include "core/NetworkEndpoint.h"
#include "core/PortsSection.h"
#include "server/JsonStream.h"

namespace velkaro {

namespace {

// How the value lies in its registers, and what the point is; each key only where it is not
// the default, so that the document of a file without these keys stays as it was.
void WriteLayout(JsonStream& json, const PointRecord& p) {
    const ValueLayout& layout = p.Layout;
    if (layout.Format != PointFormat::Uint16) {
        // The comma operator runs its left side first, so the key is written before its value.
        json.Key("Format"), json.String(InfoOf(layout.Format).Name);
    }
    if (layout.WordLittle) {
        json.Key("WordOrder"), json.String("little");
    }
    if (layout.ByteLittle) {
        json.Key("ByteOrder"), json.String("little");
    }
    // The width decides, not the shift: bit 0 is a real position, and a one-bit field there gives
    // Bit 0 and BitWidth 1.
    if (layout.FieldWidth != 0) {
        json.Key("Bit"), json.Int(layout.FieldShift);
        json.Key("BitWidth"), json.Int(layout.FieldWidth);
    }
    if (p.WriteMultiple != 0) {
        json.Key("WriteFunction"), json.String("multiple");
    }
    if (!p.Unit.empty()) {
        json.Key("Unit"), json.String(p.Unit);
    }
    if (!p.Description.empty()) {
        json.Key("Description"), json.String(p.Description);
    }
}

void WritePoint(JsonStream& json, const PointRecord& p) {
    // The keys from here to LineSettings are written for every point, default or not; the sparing
    // ones are left to WriteLayout.
    json.BeginObject();
    json.Key("TagName"), json.String(p.TagName);
    json.Key("ModbusID"), json.Int(p.ModbusID);
    json.Key("RegisterType"), json.String(p.RegisterType);
    json.Key("RegisterKind"), json.Int(p.RegisterKind);
    json.Key("Address"), json.Int(p.Address);
    json.Key("Mult"), json.Double(p.Mult);
    json.Key("Delta"), json.Double(p.Delta);
    json.Key("RequestToRead"), json.String(p.RequestToRead);
    json.Key("Accuracy"), json.Int(p.Accuracy);
    json.Key("ID"), json.Int(p.ID);
    json.Key("COMPort"), json.Int(p.COMPort);
    json.Key("BaudRate"), json.Int(p.BaudRate);
    json.Key("StopBits"), json.Int(p.StopBits);
    json.Key("DataBits"), json.Int(p.DataBits);
    json.Key("Parity"), json.Int(p.Parity);
    json.Key("SWControl"), json.Int(p.SWControl);
    json.Key("HWControl"), json.Int(p.HWControl);
    json.Key("LineSettings"), json.Int(p.LineSettings);
    WriteLayout(json, p);
    json.EndObject();
}

void WritePlc(JsonStream& json, const PlcRecord& plc) {
    json.BeginObject();
    json.Key("ModbusID"), json.Int(plc.ModbusID);
    if (plc.MaxRegisters != 0) {  // only when set: a document without the key stays as it was
        json.Key("MaxRegisters"), json.Int(plc.MaxRegisters);
    }
    json.Key("Points");
    json.BeginArray();
    // IDs only: the full records stand once, in the Points array at the top of the document.
    for (const auto& p : plc.Points) {
        json.Int(p->ID);
    }
    json.EndArray();
    json.Key("DInputIDs"), json.IntArray(plc.DInputIDs);
    json.Key("DOutputIDs"), json.IntArray(plc.DOutputIDs);
    json.Key("AInputIDs"), json.IntArray(plc.AInputIDs);
    json.Key("AOutputIDs"), json.IntArray(plc.AOutputIDs);
    json.EndObject();
}

void WriteRequest(JsonStream& json, const PollRequest& r) {
    json.BeginObject();
    json.Key("RegisterKind"), json.Int(r.RegisterKind);
    json.Key("StartAddress"), json.Int(r.StartAddress);
    json.Key("Count"), json.Int(r.Count);
    json.Key("ModbusID"), json.Int(r.ModbusID);
    json.Key("LineSettings"), json.Int(r.LineSettings);
    json.Key("PointIDs"), json.IntArray(r.PointIDs);
    json.Key("TimeEstimate"), json.Int(r.TimeEstimate);
    json.EndObject();
}

// The RS-485 keys that a serial line uses, by the names of the keys without "COMn".
void WriteRs485(JsonStream& json, const PortRs485& keys) {
    json.BeginObject();
    for (const Rs485SwitchKey& k : kRs485SwitchKeys) {
        // Member is a pointer to a member of PortRs485, so a new entry in the table needs no
        // change here. A switch set to off is written as 0; one that was not given is left out.
        if (const std::optional<bool> on = keys.*k.Member) {
            json.Key(k.Suffix), json.Int(*on ? 1 : 0);
        }
    }
    for (const Rs485DelayKey& k : kRs485DelayKeys) {
        if (const std::optional<int32_t> ms = keys.*k.Member) {
            json.Key(k.Suffix), json.Int(*ms);
        }
    }
    for (const Rs485FlagKey& k : kRs485FlagKeys) {
        if (keys.*k.Member) {
            json.Key(k.Suffix), json.Int(1);
        }
    }
    json.EndObject();
}

void WritePort(JsonStream& json, const PortRecord& port, const PortDeviceMap& devices,
               const std::map<int32_t, PortRs485>& rs485,
               const std::map<int32_t, int32_t>& inFlight) {
    json.BeginObject();
    json.Key("PortNumber"), json.Int(port.PortNumber);
    // The record holds the port's number, so the name is rebuilt for the lookup: port 3 gives
    // COM3, which is /dev/ttyS2 when devices does not map it.
    const std::string device = DevicePathOf("COM" + std::to_string(port.PortNumber), devices);
    json.Key("Device"), json.String(device);
    // Only a serial line with the keys: a document without them stays as it was.
    const auto keys = rs485.find(port.PortNumber);
    // A device that parses as a network endpoint is no serial line, so keys given for it are not
    // shown.
    if (keys != rs485.end() && !ParseNetworkEndpoint(device)) {
        json.Key("Line");
        WriteRs485(json, keys->second);
    }
    if (const auto n = inFlight.find(port.PortNumber); n != inFlight.end()) {
        json.Key("InFlight"), json.Int(n->second);
    }
    json.Key("PLCs");
    json.BeginArray();
    for (const auto& plc : port.PLCs) {
        WritePlc(json, *plc);
    }
    json.EndArray();
    json.Key("PollPlan");
    json.BeginArray();
    for (const PollRequest& r : port.PollPlan) {
        WriteRequest(json, r);
    }
    json.EndArray();
    json.EndObject();
}

void WriteGateway(JsonStream& json, const GatewaySettings& gateway, const PointDatabase& db) {
    json.BeginObject();
    json.Key("On"), json.Int(gateway.On ? 1 : 0);
    json.Key("Address"), json.String(gateway.Address);
    json.Key("Port"), json.Int(gateway.Port);
    json.Key("MaxConnections"), json.Int(gateway.MaxConnections);
    json.Key("MaxAge"), json.Int(gateway.MaxAge.count());
    json.Key("QueueLimit"), json.Int(gateway.QueueLimit);
    json.Key("PollingShare"), json.Int(gateway.PollingShare);
    json.Key("ResponseTime"), json.Int(gateway.ResponseTime.count());
    std::vector<int32_t> ports;
    for (const auto& port : db.PortList) {
        ports.push_back(port->PortNumber);
    }
    json.Key("Units");
    json.BeginArray();
    // The units shown are those that GatewayUnitTable works out from the settings and the port
    // numbers, not a copy of the file's keys.
    for (const GatewayUnit& unit : GatewayUnitTable(gateway, ports)) {
        json.BeginObject();
        json.Key("Unit"), json.Int(unit.Unit);
        json.Key("Port"), json.Int(unit.Port);
        json.Key("Slave"), json.Int(unit.Slave);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
}

}  // namespace

void WritePlanDocument(const PointDatabase& db, const PortDeviceMap& devices, std::ostream& out,
                       const std::map<int32_t, PortRs485>& rs485, const GatewaySettings* gateway,
                       const std::map<int32_t, int32_t>& inFlight) {
    // What is still buffered at the end reaches out through the destructor, so the text is
    // complete only once this function has returned.
    JsonStream json(out);
    json.BeginObject();
    json.Key("PointCount"), json.Int(db.PointCount);
    json.Key("Points");
    json.BeginArray();
    for (const auto& p : db.PointList) {
        WritePoint(json, *p);
    }
    json.EndArray();
    json.Key("Ports");
    json.BeginArray();
    for (const auto& port : db.PortList) {
        WritePort(json, *port, devices, rs485, inFlight);
    }
    json.EndArray();
    if (gateway != nullptr) {
        json.Key("Gateway");
        WriteGateway(json, *gateway, db);
    }
    json.EndObject();
}

int PrintPlan(const std::filesystem::path& configDir, std::ostream& out, std::ostream& err,
              bool strict) {
    const LargeHeapSteps steps;
    const PartsThreads parts(PartsForFile(ConfigFilePath(configDir)));  // started while it is read
    IniFile ini = IniFile::Read(ConfigFilePath(configDir));
    // This check, CheckItems and the Read functions below all need ini, so they come before it is
    // emptied.
    std::vector<ConfigWarning> warnings = CheckConfigFiles(configDir, ini);
    PointDatabase db;
    const LoadResult loaded = CheckPoints(ini, NowOleDate(), db);
    const auto add = [&warnings](std::vector<ConfigWarning> more) {
        warnings.insert(warnings.end(), std::make_move_iterator(more.begin()),
                        std::make_move_iterator(more.end()));
    };
    if (!loaded.Error) {
        add(CheckItems(ini, db));
    }
    const PortDeviceMap devices = ReadPortDevices(ini);
    const std::map<int32_t, PortRs485> rs485 = ReadPortRs485(ini);
    const std::map<int32_t, int32_t> inFlight = ReadPortInFlight(ini);
    // An absent section gives nullopt and so no Gateway key; a section that is there is shown even
    // when it switches the gateway off.
    const std::optional<GatewaySettings> gateway = ini.Section(kGatewaySection).Exists()
                                                       ? std::optional(ReadGatewaySettings(ini))
                                                       : std::nullopt;
    // CheckPortRecords still needs these sections after the rest of the file is let go, so they
    // are kept in an IniFile of their own.
    const IniFile ports = ini.SectionsAlone({kPortsSection, kGatewaySection});
    // The file's text and index (tens of MB for a large plant) are done with: they go before
    // the copies of the points are made.
    ini = IniFile();
    if (!loaded.Error) {
        db.BuildTopology();
        add(CheckPortRecords(ports, db));
    }
    // Printed before the load error is looked at, so a file that fails to load still shows its
    // warnings; they go to err so that out holds nothing but the document.
    for (const ConfigWarning& w : warnings) {
        err << "velkaro: warning: " << w.Message() << "\n";
    }
    // Nothing has been written to out yet, so a failed load leaves no partial document.
    if (loaded.Error) {
        err << loaded.Error->Message() << std::endl;
        return 1;
    }
    if (loaded.NotLoaded > 0) {
        err << "velkaro: " << kConfigFileName << ": " << loaded.NotLoaded
            << " enabled items after the " << kMaxPoints
            << "th point were not loaded: a point ID has 16 bits" << std::endl;
    }
    // WritePort reads each port's PollPlan, so this must come before the document is written.
    db.BuildPollPlan();
    // Written as it is made: the whole document of a large plan would take hundreds of MB.
    // Texts that are not valid UTF-8 (a KT in another encoding) come out with U+FFFD.
    WritePlanDocument(db, devices, out, rs485, gateway ? &*gateway : nullptr, inFlight);
    out.flush();
    // Points left out count as a warning, though they are not in the list.
    const bool warned = !warnings.empty() || loaded.NotLoaded > 0;
    // The conditional covers the whole expression: 1 when writing failed, or when strict is set
    // and there was a warning. With strict and one warning the document is still written in full,
    // and only the exit code tells; without strict the result is 0.
    return !out || (strict && warned) ? 1 : 0;
}

}  // namespace velkaro
