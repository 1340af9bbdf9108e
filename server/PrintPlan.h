// velkaro --print-plan: the points, ports, PLCs and poll plans that a session start would
// build from readdata.ini, as one JSON document, for checking a configuration before the
// server is restarted. Writes no log, opens no port, takes no guard, registers nothing.
#pragma once

#include <filesystem>
#include <map>
#include <ostream>

#include "core/GatewaySection.h"
#include "core/PointDatabase.h"
#include "engine/SerialPort.h"

namespace velkaro {

// {"PointCount": n, "Points": [...], "Ports": [...]}, written to out as it is made; a serial
// port with RS-485 keys shows them as "Line", a Modbus TCP line with COMnInFlight its value as
// "InFlight"; with a [gateway] section, "Gateway": {...} after the ports: its settings and its
// table of units.
void WritePlanDocument(const PointDatabase& db, const PortDeviceMap& devices, std::ostream& out,
                       const std::map<int32_t, PortRs485>& rs485 = {},
                       const GatewaySettings* gateway = nullptr,
                       const std::map<int32_t, int32_t>& inFlight = {});

// Exit status: 0 with the document on out; 1 when a value ends the loading, with one line on
// err that names the file, section, key and value. Settings that load but are most likely not
// meant (main/ConfigCheck.h) are said on err, a line each ("velkaro: warning: ..."); strict:
// exit status 1 when there was one.
int PrintPlan(const std::filesystem::path& configDir, std::ostream& out, std::ostream& err,
              bool strict = false);

}  // namespace velkaro
