// The section [ports] of readdata.ini: the device (or network line), the pause, the offline rule
// and the network delay of each port.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/IniFile.h"

namespace velkaro {

// Device paths of the [ports] section: port number n of "COMn" -> device path.
using PortDeviceMap = std::map<int32_t, std::string>;

// The key of port n in [ports] with one of kPortKeySuffixes: "COM2Pause".
std::string PortKeyName(int32_t n, std::string_view suffix);

// The device that "COMn" names: the [ports] entry of n, else /dev/ttyS<n-1>. A name that
// starts with "/" is a device path itself; any other name gives "" (no device).
std::string DevicePathOf(const std::string& DeviceName, const PortDeviceMap& devices);

// Section [ports]: key COMn (n from 1 to 256) names the device of port n. An empty value
// leaves the port on its default device.
PortDeviceMap ReadPortDevices(const IniFile& ini);

// Section [ports]: key COMnPause holds the milliseconds the port waits before each request.
// Values that are not integers or are negative are ignored.
std::map<int32_t, int32_t> ReadPortPauses(const IniFile& ini);

// Section [ports]: key COMnOffline = 0 keeps port n from taking a slave that does not answer
// offline (every request of it then goes out in every pass). Without the key, or with any
// other value, the port does.
std::set<int32_t> ReadPortsWithoutOffline(const IniFile& ini);

// Section [common]: key RefusedRetry holds the seconds after which a point whose address its
// slave refused is tried alone again; a value that is no positive integer gives the default.
std::chrono::seconds ReadRefusedRetry(const IniFile& ini);

// Section [ports]: key COMnNetworkDelay holds the milliseconds that port n adds to every
// response time. Values that are not integers or are negative are ignored.
std::map<int32_t, int32_t> ReadPortNetworkDelays(const IniFile& ini);

}  // namespace velkaro
