// The section [ports] of readdata.ini: the device (or network line), the pause, the offline rule,
// the network delay and the RS-485 keys of each port.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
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

// The port number of a key "COMn" + suffix (the words in letters of either case, the number
// without leading zeros; a number too large for 64 bits is taken as the largest); nothing for
// a name of another form.
std::optional<int64_t> PortOfKey(std::string_view key, std::string_view suffix);

// A slave of a port, as the keys of a slave in [ports] name it: COM<Port>Slave<Slave>...
struct PortSlave {
    int64_t Port = 0;
    int64_t Slave = 0;
    // Port 1 to 256 and slave 1 to 255: a slave that the server polls.
    bool IsUsable() const;
    auto operator<=>(const PortSlave&) const = default;
};

// The port and slave of a key "COMnSlavem" + suffix (the words in letters of either case, the
// numbers without leading zeros; a number too large for 64 bits is taken as the largest);
// nothing for a name of another form.
std::optional<PortSlave> SlaveKeyOf(std::string_view key, std::string_view suffix);
// "COM1Slave7MaxRegisters".
std::string SlaveKeyName(const PortSlave& slave, std::string_view suffix);

// The limit that a value of COMnSlavemMaxRegisters gives: an integer from 1 up, one above
// kMaxReadRegisters taken as kMaxReadRegisters; nothing for any other value.
std::optional<int32_t> RegisterLimitOf(std::string_view value);

// Section [ports]: key COMnSlavemMaxRegisters limits the registers that one read of slave m
// of port n takes; of a key given twice the first counts, a value that gives no limit is
// ignored, and so is a slave that is not usable.
std::map<PortSlave, int32_t> ReadSlaveRegisterLimits(const IniFile& ini);

// Section [common]: key RefusedRetry holds the seconds after which a point whose address its
// slave refused is tried alone again; a value that is no positive integer gives the default.
std::chrono::seconds ReadRefusedRetry(const IniFile& ini);

// The RS-485 keys of a port in [ports]. Of the kernel's RS-485 settings (COMnRS485 and the five
// after it) only those with a key are set; the others stay as the driver has them. Without any
// key the line is left as it is.
struct PortRs485 {
    std::optional<bool> Enabled{};             // COMnRS485: the kernel's RS-485 mode
    std::optional<bool> RtsOnSend{};           // COMnRtsOnSend: RTS while a frame is sent
    std::optional<bool> RtsAfterSend{};        // COMnRtsAfterSend: RTS after it
    std::optional<int32_t> DelayBeforeSend{};  // COMnDelayBeforeSend, ms from RTS to the frame
    std::optional<int32_t> DelayAfterSend{};   // COMnDelayAfterSend, ms from the frame's end to RTS
    std::optional<bool> RxDuringTx{};  // COMnRxDuringTx: the receiver stays on while sending
    bool RtsToggle = false;  // COMnRtsToggle: the server switches RTS where the kernel does not
    bool Echo = false;       // COMnEcho: the adapter hears its own frames

    // A key of the kernel's settings is given.
    bool SetsKernelMode() const;
    bool Any() const { return SetsKernelMode() || RtsToggle || Echo; }
    // The delays that the keys give, 0 for those without a key.
    std::chrono::milliseconds Delays() const;
};

// The keys of PortRs485, as data: a switch (0 or 1) or milliseconds each.
struct Rs485SwitchKey {
    std::string_view Suffix;
    std::optional<bool> PortRs485::*Member;
};
struct Rs485DelayKey {
    std::string_view Suffix;
    std::optional<int32_t> PortRs485::*Member;
};
extern const std::array<Rs485SwitchKey, 4> kRs485SwitchKeys;
extern const std::array<Rs485DelayKey, 2> kRs485DelayKeys;
// COMnRtsToggle and COMnEcho: off without a key.
struct Rs485FlagKey {
    std::string_view Suffix;
    bool PortRs485::*Member;
};
extern const std::array<Rs485FlagKey, 2> kRs485FlagKeys;

// A switch: "0" or "1" (as integers: "0x1" too); nothing for any other value.
std::optional<bool> SwitchOf(std::string_view value);
// Milliseconds: an integer from 0 up; nothing for any other value.
std::optional<int32_t> MillisecondsOf(std::string_view value);

// Section [ports]: the RS-485 keys of every port that has one whose value is good; a value that
// is not is taken as no key (the check says so).
std::map<int32_t, PortRs485> ReadPortRs485(const IniFile& ini);

// Section [ports]: key COMnNetworkDelay holds the milliseconds that port n adds to every
// response time. Values that are not integers or are negative are ignored.
std::map<int32_t, int32_t> ReadPortNetworkDelays(const IniFile& ini);

// Key COMnInFlight: how many reads port n may have on its way at once, 1 to kMostInFlight;
// nothing for any other value.
std::optional<int32_t> InFlightOf(std::string_view value);
// The device (a [ports] value) is a Modbus TCP line: tcp://host:port.
bool IsModbusTcpLine(std::string_view device);
// The ports whose key COMnInFlight has a good value, with it; of a Modbus TCP line only
// (tcp://): the others frame no transaction IDs.
std::map<int32_t, int32_t> ReadPortInFlight(const IniFile& ini);

}  // namespace velkaro
