#include "main/engine/SerialPort.h"

#include <charconv>

#include "main/AsciiCase.h"

#include "main/engine/TermiosSerialPort.h"

namespace velkaro {

namespace {

// n of "COMn" (the prefix in any case), or 0 when the name is not of that form.
int32_t PortNumberOf(const std::string& name) {
    if (name.size() < 4 || !EqualNoAsciiCase(std::string_view(name).substr(0, 3), "COM")) {
        return 0;
    }
    int32_t n = 0;
    const char* end = name.data() + name.size();
    const auto [last, error] = std::from_chars(name.data() + 3, end, n);
    if (error != std::errc() || last != end || n < 1) {
        return 0;
    }
    return n;
}

}  // namespace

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

std::unique_ptr<SerialPort> MakeSerialPort(const PortDeviceMap& devices) {
    return std::make_unique<TermiosSerialPort>(devices);
}

}  // namespace velkaro
