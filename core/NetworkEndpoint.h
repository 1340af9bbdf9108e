// A port's line on the network, named in [ports] instead of a device: "rtuovertcp://host:port"
// (RTU frames through a serial device server in transparent mode) or "tcp://host:port" (Modbus
// TCP slaves, MBAP framing, the unit ID taken from ModbusID).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkaro {

enum class NetworkFraming : uint8_t { RtuOverTcp, ModbusTcp };

struct NetworkEndpoint {
    NetworkFraming Framing = NetworkFraming::ModbusTcp;
    std::string Host;  // a name (resolved at each connect) or an address, without brackets
    uint16_t Port = 0;
    // Why the text names no endpoint ("" when it does): then Host and Port are empty.
    std::string Problem;
};

// The milliseconds a network line adds to every response time when [ports] says nothing.
inline constexpr int32_t kDefaultNetworkDelayMs = 100;

// Whether the [ports] value names a network line: it starts with one of the schemes, in any
// case. Anything else is a device path.
bool IsNetworkDevice(std::string_view device);

// The endpoint of a network device; nullopt for a device path. A host of IPv6 is written in
// brackets ("tcp://[fd00::5]:502"); the port is 1 to 65535 and nothing follows it.
std::optional<NetworkEndpoint> ParseNetworkEndpoint(std::string_view device);

}  // namespace velkaro
