#include "core/PortsSection.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "base/AsciiCase.h"
#include "core/ConfigKeys.h"
#include "core/PortRecords.h"

namespace velkaro {

namespace {

constexpr int32_t kHighestPortNumber = kMaxPortNumber;

// n of "COMn" (the prefix in any case), or 0 when the name is not of that form.
int32_t PortNumberOf(const std::string& name) {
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

}  // namespace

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
    return "/dev/ttyS" + std::to_string(n - 1);
}

PortDeviceMap ReadPortDevices(const IniFile& ini) {
    PortDeviceMap devices;
    const IniSection ports = ini.Section(kPortsSection);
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
        if (ms && *ms >= 0) {
            values.emplace(n, *ms);
        }
    }
    return values;
}

}  // namespace

std::map<int32_t, int32_t> ReadPortPauses(const IniFile& ini) {
    return ReadPortMilliseconds(ini, kPauseSuffix);
}

std::map<int32_t, int32_t> ReadPortNetworkDelays(const IniFile& ini) {
    return ReadPortMilliseconds(ini, kNetworkDelaySuffix);
}

std::set<int32_t> ReadPortsWithoutOffline(const IniFile& ini) {
    std::set<int32_t> ports;
    const IniSection section = ini.Section(kPortsSection);
    for (int32_t n = 1; n <= kHighestPortNumber; ++n) {
        const std::string key = PortKeyName(n, kOfflineSuffix);
        if (section.Value(key) && !section.ReadBool(key, true)) {
            ports.insert(n);
        }
    }
    return ports;
}

std::chrono::seconds ReadRefusedRetry(const IniFile& ini) {
    const int32_t seconds =
        ini.ReadInteger(kCommonSection, kRefusedRetryKey.Name, kRefusedRetryKey.Default);
    return std::chrono::seconds(seconds > 0 ? seconds : kRefusedRetryKey.Default);
}

}  // namespace velkaro
