#include "core/InFlightCheck.h"

#include <set>
#include <string>

#include "core/ConfigKeys.h"
#include "core/PortRecords.h"
#include "core/PortsSection.h"

namespace velkaro {

void CheckInFlightKeys(const IniFile& ini, Warnings& w) {
    const PortDeviceMap devices = ReadPortDevices(ini);
    std::set<int64_t> seen;
    ini.Section(kPortsSection).ForEachKey([&](std::string_view key, std::string_view value) {
        const std::optional<int64_t> n = PortOfKey(key, kInFlightSuffix);
        // The check of names says what is wrong with a port number; of a key given twice, the
        // first counts.
        if (!n || *n < 1 || *n > kMaxPortNumber || !seen.insert(*n).second) {
            return true;
        }
        const std::string one = ": the key is ignored, one request is on its way at a time";
        const std::string name = std::string(kPortKeyPrefix) + std::to_string(*n);
        if (!IsModbusTcpLine(DevicePathOf(name, devices))) {
            // RTU frames, on a serial line or over TCP, carry no ID that tells answers apart.
            w.Add(kPortsSection, key, name + " is no Modbus TCP line (tcp://host:port)" + one);
        } else if (!InFlightOf(value)) {
            w.Add(kPortsSection, key,
                  "\"" + std::string(value) + "\" is no number from 1 to " +
                      std::to_string(kMostInFlight) + one);
        }
        return true;
    });
}

}  // namespace velkaro
