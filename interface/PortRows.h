// The rows of Velkaro2.IPoints.ListPorts: each port of the session with its line.
#pragma once

#include <cstdint>
#include <string>

namespace velkaro {

// (is): the port's number n (COMn) and its line as [ports] names it: a device path, or a line
// on the network (rtuovertcp://host:port, tcp://host:port); /dev/ttyS<n-1> without a key.
inline constexpr const char* kPortRowSignature = "(is)";
struct PortDeviceRow {
    int32_t PortNumber = 0;
    std::string Device;
};

}  // namespace velkaro
