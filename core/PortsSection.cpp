/*
 * Turns the per-port and per-slave keys of the ports section of the ini file into maps and sets
 * that hold the ports or slaves with a usable setting. Keys with a port number alone are looked up
 * by name, one port number after another; keys that also carry a slave number are found by walking
 * the section and taking each key apart. Small parsers judge single values and give nothing for a
 * value they cannot use, and the readers leave such entries out, so absence from a result means
 * "not set". No state is kept between calls. One reader depends on another: the in-flight counts
 * are kept or dropped by the device map, which is read first.
 */
#include "core/PortsSection.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

#include "base/AsciiCase.h"
#include "core/ConfigKeys.h"
#include "core/NetworkEndpoint.h"
#include "core/PortRecords.h"

namespace velkaro {

namespace {

constexpr int32_t kHighestPortNumber = kMaxPortNumber;

// n of "COMn" (the prefix in any case), or 0 when the name is not of that form.
int32_t PortNumberOf(const std::string& name) {
    // The whole rest of the name must be a number: "COM3" gives 3, while "COM3x", "COM-1", "COM0"
    // and a number beyond 32 bits give 0. There is no upper bound here, so a result may exceed
    // kHighestPortNumber.
    const std::size_t prefix = kPortKeyPrefix.size();
    if (name.size() <= prefix ||
        !EqualNoAsciiCase(std::string_view(name).substr(0, prefix), kPortKeyPrefix)) {
        return 0;
    }
    int32_t n = 0;
    const char* end = name.data() + name.size();
    const auto [last, error] = std::from_chars(name.data() + prefix, end, n);
    if (error != std::errc() || last != end || n < 1) {
        return 0;
    }
    return n;
}

// The number at the start of rest, without leading zeros, taken off rest; a number too large
// for 64 bits is the largest. Nothing when rest does not start with a digit from 1 to 9.
std::optional<int64_t> TakeNumber(std::string_view& rest) {
    if (rest.empty() || rest.front() < '1' || rest.front() > '9') {
        return std::nullopt;
    }
    int64_t n = 0;
    const auto [last, error] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    // The first character is known to be a digit, so the one possible error is overflow.
    // from_chars then leaves n unchanged but still points last past all the digits, so the
    // remove_prefix below is right in both cases.
    if (error != std::errc()) {
        n = std::numeric_limits<int64_t>::max();
    }
    rest.remove_prefix(static_cast<std::size_t>(last - rest.data()));
    return n;
}

// Takes word off the start of rest, in letters of either case.
bool TakeWord(std::string_view& rest, std::string_view word) {
    // On a mismatch rest stays as it was.
    if (rest.size() < word.size() || !EqualNoAsciiCase(rest.substr(0, word.size()), word)) {
        return false;
    }
    rest.remove_prefix(word.size());
    return true;
}

}  // namespace

bool PortSlave::IsUsable() const {
    // The numbers are compared in 64 bits, so a huge number in a key, held at the 64-bit maximum,
    // fails here rather than wrapping round to a valid port or slave.
    return Port >= 1 && Port <= kHighestPortNumber && Slave >= 1 && Slave <= kMaxSlaveNumber;
}

std::optional<PortSlave> SlaveKeyOf(std::string_view key, std::string_view suffix) {
    std::optional<int64_t> port;
    std::optional<int64_t> m;
    // The order of the && chain is the grammar: each step eats its part off the front of key, and
    // text left over rejects the key. The numbers are not checked for range; a caller does that
    // with IsUsable.
    if (!TakeWord(key, kPortKeyPrefix) || !(port = TakeNumber(key)) ||
        !TakeWord(key, kSlaveKeyInfix) || !(m = TakeNumber(key)) || !TakeWord(key, suffix) ||
        !key.empty()) {
        return std::nullopt;
    }
    return PortSlave{*port, *m};
}

std::optional<int64_t> PortOfKey(std::string_view key, std::string_view suffix) {
    std::optional<int64_t> port;
    if (!TakeWord(key, kPortKeyPrefix) || !(port = TakeNumber(key)) || !TakeWord(key, suffix) ||
        !key.empty()) {
        return std::nullopt;
    }
    return port;
}

std::string SlaveKeyName(const PortSlave& slave, std::string_view suffix) {
    return std::string(kPortKeyPrefix) + std::to_string(slave.Port) + std::string(kSlaveKeyInfix) +
           std::to_string(slave.Slave) + std::string(suffix);
}

std::optional<int32_t> RegisterLimitOf(std::string_view value) {
    const std::optional<int32_t> n = ParseInteger(value);
    if (!n || *n < 1) {
        return std::nullopt;
    }
    // A limit above the protocol's is cut, not refused: "200" gives 125, whereas "0" gives none.
    return std::min(*n, kMaxReadRegisters);
}

std::map<PortSlave, int32_t> ReadSlaveRegisterLimits(const IniFile& ini) {
    std::map<PortSlave, int32_t> limits;
    ini.Section(kPortsSection).ForEachKey([&](std::string_view key, std::string_view value) {
        const std::optional<PortSlave> slave = SlaveKeyOf(key, kMaxRegistersSuffix);
        // Keys are compared without regard to case, so two spellings of one key name the same
        // slave.
        if (slave && slave->IsUsable() && !limits.count(*slave)) {
            // The first of a key given twice counts, even when it gives no limit.
            limits.emplace(*slave, RegisterLimitOf(value).value_or(0));
        }
        return true;
    });
    // RegisterLimitOf never gives 0, so 0 can mark a slave whose first key held no limit. With "0"
    // first and "50" later, the mark keeps the 50 out, and the slave is removed here.
    std::erase_if(limits, [](const auto& entry) { return entry.second == 0; });
    return limits;
}

std::string PortKeyName(int32_t n, std::string_view suffix) {
    return std::string(kPortKeyPrefix) + std::to_string(n) + std::string(suffix);
}

std::string DevicePathOf(const std::string& DeviceName, const PortDeviceMap& devices) {
    const int32_t n = PortNumberOf(DeviceName);
    if (n == 0) {
        // A device path given directly (tests, tools) names itself.
        return DeviceName.starts_with('/') ? DeviceName : std::string();
    }
    const auto mapped = devices.find(n);
    if (mapped != devices.end() && !mapped->second.empty()) {
        return mapped->second;
    }
    // Port numbers count from 1 and the ttyS devices from 0: COM3 without a mapping becomes
    // /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(n - 1);
}

PortDeviceMap ReadPortDevices(const IniFile& ini) {
    PortDeviceMap devices;
    const IniSection ports = ini.Section(kPortsSection);
    // Keys are looked up under their plain decimal name, so a number beyond kHighestPortNumber is
    // never asked for.
    for (int32_t n = 1; n <= kHighestPortNumber; ++n) {
        const std::optional<std::string_view> path = ports.Value(PortKeyName(n, ""));
        if (path && !path->empty()) {
            devices.emplace(n, std::string(*path));
        }
    }
    return devices;
}

namespace {

// The keys COMn<suffix> whose values are integers of 0 and up.
std::map<int32_t, int32_t> ReadPortMilliseconds(const IniFile& ini, std::string_view suffix) {
    std::map<int32_t, int32_t> values;
    const IniSection ports = ini.Section(kPortsSection);
    for (int32_t n = 1; n <= kHighestPortNumber; ++n) {
        const std::optional<std::string_view> text = ports.Value(PortKeyName(n, suffix));
        const std::optional<int32_t> ms = text ? ParseInteger(*text) : std::nullopt;
        // A 0 is kept as an entry, so callers can tell an explicit 0 from a missing key.
        if (ms && *ms >= 0) {
            values.emplace(n, *ms);
        }
    }
    return values;
}

}  // namespace

// These tables tie a key suffix to the member it fills. ReadPortRs485 reads by all three, and
// SetsKernelMode asks the switches and delays, so a new row in one of those two also counts as a
// kernel setting; a flag does not.
const std::array<Rs485SwitchKey, 4> kRs485SwitchKeys{{
    {kRs485Suffix, &PortRs485::Enabled},
    {kRtsOnSendSuffix, &PortRs485::RtsOnSend},
    {kRtsAfterSendSuffix, &PortRs485::RtsAfterSend},
    {kRxDuringTxSuffix, &PortRs485::RxDuringTx},
}};
const std::array<Rs485DelayKey, 2> kRs485DelayKeys{{
    {kDelayBeforeSendSuffix, &PortRs485::DelayBeforeSend},
    {kDelayAfterSendSuffix, &PortRs485::DelayAfterSend},
}};
const std::array<Rs485FlagKey, 2> kRs485FlagKeys{{
    {kRtsToggleSuffix, &PortRs485::RtsToggle},
    {kEchoSuffix, &PortRs485::Echo},
}};

bool PortRs485::SetsKernelMode() const {
    // What counts is that a value was given, not what it is: a switch set to 0 or a delay of 0
    // also makes this true.
    return std::any_of(kRs485SwitchKeys.begin(), kRs485SwitchKeys.end(),
                       [this](const Rs485SwitchKey& k) { return (this->*k.Member).has_value(); }) ||
           std::any_of(kRs485DelayKeys.begin(), kRs485DelayKeys.end(),
                       [this](const Rs485DelayKey& k) { return (this->*k.Member).has_value(); });
}

std::chrono::milliseconds PortRs485::Delays() const {
    // The sum is formed in 64 bits, since two delays near the 32-bit maximum would overflow an
    // int32_t.
    return std::chrono::milliseconds(int64_t{DelayBeforeSend.value_or(0)} +
                                     DelayAfterSend.value_or(0));
}

std::optional<bool> SwitchOf(std::string_view value) {
    const std::optional<int32_t> n = ParseInteger(value);
    if (!n || (*n != 0 && *n != 1)) {
        return std::nullopt;
    }
    // Three results are possible: 1 is on, 0 is off, and other values such as 2 give none, which
    // keeps "off" apart from "not set".
    return *n == 1;
}

std::optional<int32_t> MillisecondsOf(std::string_view value) {
    const std::optional<int32_t> n = ParseInteger(value);
    if (!n || *n < 0) {
        return std::nullopt;
    }
    return n;
}

std::map<int32_t, PortRs485> ReadPortRs485(const IniFile& ini) {
    std::map<int32_t, PortRs485> ports;
    const IniSection section = ini.Section(kPortsSection);
    for (int32_t n = 1; n <= kHighestPortNumber; ++n) {
        PortRs485 port;
        const auto value = [&](std::string_view suffix) {
            // A missing key and an empty value are read alike.
            return section.Value(PortKeyName(n, suffix)).value_or("");
        };
        for (const Rs485SwitchKey& k : kRs485SwitchKeys) {
            port.*k.Member = SwitchOf(value(k.Suffix));
        }
        for (const Rs485DelayKey& k : kRs485DelayKeys) {
            port.*k.Member = MillisecondsOf(value(k.Suffix));
        }
        for (const Rs485FlagKey& k : kRs485FlagKeys) {
            // Unlike the switches above, a flag has no unset state: an unusable value counts as
            // off.
            port.*k.Member = SwitchOf(value(k.Suffix)).value_or(false);
        }
        if (port.Any()) {
            ports.emplace(n, port);
        }
    }
    return ports;
}

std::map<int32_t, int32_t> ReadPortPauses(const IniFile& ini) {
    return ReadPortMilliseconds(ini, kPauseSuffix);
}

std::map<int32_t, int32_t> ReadPortNetworkDelays(const IniFile& ini) {
    return ReadPortMilliseconds(ini, kNetworkDelaySuffix);
}

bool IsModbusTcpLine(std::string_view device) {
    const std::optional<NetworkEndpoint> endpoint = ParseNetworkEndpoint(device);
    return endpoint && endpoint->Framing == NetworkFraming::ModbusTcp;
}

std::optional<int32_t> InFlightOf(std::string_view value) {
    const std::optional<int32_t> n = ParseInteger(value);
    // A count above kMostInFlight is refused, not cut down to it as RegisterLimitOf does with its
    // limit.
    if (!n || *n < 1 || *n > kMostInFlight) {
        return std::nullopt;
    }
    return n;
}

std::map<int32_t, int32_t> ReadPortInFlight(const IniFile& ini) {
    std::map<int32_t, int32_t> values;
    const PortDeviceMap devices = ReadPortDevices(ini);
    const IniSection ports = ini.Section(kPortsSection);
    for (int32_t n = 1; n <= kHighestPortNumber; ++n) {
        const std::optional<std::string_view> text = ports.Value(PortKeyName(n, kInFlightSuffix));
        const std::optional<int32_t> count = text ? InFlightOf(*text) : std::nullopt;
        const auto device = devices.find(n);
        // A port without a configured device falls back to a serial path in DevicePathOf, so its
        // count is dropped, as is that of a device with other framing.
        if (count && device != devices.end() && IsModbusTcpLine(device->second)) {
            values.emplace(n, *count);
        }
    }
    return values;
}

std::set<int32_t> ReadPortsWithoutOffline(const IniFile& ini) {
    std::set<int32_t> ports;
    const IniSection section = ini.Section(kPortsSection);
    for (int32_t n = 1; n <= kHighestPortNumber; ++n) {
        const std::string key = PortKeyName(n, kOfflineSuffix);
        // The port is listed when the key is present and reads as false; the default of true keeps
        // it out otherwise.
        if (section.Value(key) && !section.ReadBool(key, true)) {
            ports.insert(n);
        }
    }
    return ports;
}

std::chrono::seconds ReadRefusedRetry(const IniFile& ini) {
    const int32_t seconds =
        ini.ReadInteger(kCommonSection, kRefusedRetryKey.Name, kRefusedRetryKey.Default);
    // Zero and negative values fall back to the default, so a configured 0 does not mean retrying
    // without a wait.
    return std::chrono::seconds(seconds > 0 ? seconds : kRefusedRetryKey.Default);
}

}  // namespace velkaro
