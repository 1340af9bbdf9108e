// The section [gateway] of readdata.ini: the Modbus TCP server in front of the lines, off
// unless Port is set. It answers reads of polled points from their values, and passes every
// other request to the line of its unit as an on-demand request.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/IniFile.h"
#include "core/ConfigWarning.h"
#include "core/PointDatabase.h"

namespace velkaro {

inline constexpr std::string_view kGatewaySection = "gateway";

// The keys of [gateway], with their defaults; a unit's key is kUnitKeyPrefix and its number.
struct GatewayIntegerKey {
    std::string_view Name;
    int32_t Default;
    int32_t Least;
    int32_t Most;
};
inline constexpr std::string_view kGatewayAddressKey = "Address";
inline constexpr std::string_view kDefaultGatewayAddress = "127.0.0.1";
inline constexpr GatewayIntegerKey kGatewayPortKey{"Port", 0, 1, 65535};
inline constexpr GatewayIntegerKey kMaxConnectionsKey{"MaxConnections", 8, 1, 1024};
// Milliseconds: a value older than this is not answered from the server's values.
inline constexpr GatewayIntegerKey kMaxAgeKey{"MaxAge", 5000, 0, 86400000};
// Requests passed through that may wait on one line.
inline constexpr GatewayIntegerKey kLineQueueKey{"QueueLimit", 16, 1, 1024};
// Percent of the line that the polling keeps while requests passed through wait.
inline constexpr GatewayIntegerKey kPollingShareKey{"PollingShare", 50, 0, 100};
// Milliseconds that a slave has to answer a request passed through.
inline constexpr GatewayIntegerKey kGatewayResponseKey{"ResponseTime", 1000, 10, 60000};
inline constexpr std::string_view kUnitKeyPrefix = "Unit";

inline constexpr std::array<GatewayIntegerKey, 6> kGatewayIntegerKeys{
    kGatewayPortKey, kMaxConnectionsKey, kMaxAgeKey,
    kLineQueueKey,   kPollingShareKey,   kGatewayResponseKey,
};

// Unit ID -> the port and slave that its requests go to.
struct GatewayUnit {
    uint8_t Unit = 0;
    int32_t Port = 0;
    uint8_t Slave = 0;
    bool operator==(const GatewayUnit&) const = default;
};

struct GatewaySettings {
    bool On = false;  // Port is set
    std::string Address{kDefaultGatewayAddress};
    uint16_t Port = 0;
    int32_t MaxConnections = kMaxConnectionsKey.Default;
    std::chrono::milliseconds MaxAge{kMaxAgeKey.Default};
    int32_t QueueLimit = kLineQueueKey.Default;
    int32_t PollingShare = kPollingShareKey.Default;
    std::chrono::milliseconds ResponseTime{kGatewayResponseKey.Default};
    std::vector<GatewayUnit>
        Units;  // the UnitN keys, in file order; of a unit given twice, the first
    bool operator==(const GatewaySettings&) const = default;
};

// A value of UnitN: "COMp" (slave N of port p) or "COMp:s"; nothing for any other text.
std::optional<std::pair<int32_t, int32_t>> UnitTargetOf(std::string_view value, int32_t unit);
// The number N of a key UnitN (0 to 255, no leading zeros), or nothing.
std::optional<int32_t> UnitKeyNumber(std::string_view key);

// A value out of its key's range, or not an integer, gives the default.
GatewaySettings ReadGatewaySettings(const IniFile& ini);

// The table the gateway goes by: the UnitN keys; without any, when the plant has one port,
// unit u is slave u (1 to 255) of that port. Ports are the plant's port numbers.
std::vector<GatewayUnit> GatewayUnitTable(const GatewaySettings& settings,
                                          const std::vector<int32_t>& ports);

// The keys of [gateway] that the server does not read, values it does not take, and units
// of ports that the plant does not have.
void CheckGatewaySection(const IniFile& ini, const PointDatabase& db, Warnings& w);

}  // namespace velkaro
