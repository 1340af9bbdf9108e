// What velkaroctl reads through its object: the ports, their PLCs and the point IDs of each
// kind, and the state and settings of one point.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/velkaroctl/LinkClient.h"

namespace velkaro::ctl {

// The four kinds of points, in the order in which the server lists them per PLC.
struct PointKind {
    int32_t registerKind;  // 0 coils, 1 discrete inputs, 3 input registers, 4 holding registers
    const char* countMethod;
    const char* idMethod;
    const char* name;     // "holding register"
    const char* key;      // "holding_registers", for JSON
    const char* heading;  // "HOLDING REGISTERS", for tables
};
extern const std::array<PointKind, 4> kPointKinds;

struct PlcInfo {
    int32_t plc = 0;                           // position in its port
    int slave = 0;                             // 1 to 255
    std::array<std::vector<uint16_t>, 4> ids;  // by kPointKinds
};

struct PortInfo {
    int32_t port = 0;  // position in the server's list
    int32_t com = 0;   // n of COMn
    std::vector<PlcInfo> plcs;
};

std::vector<PortInfo> ReadPorts(LinkClient& client);

// Where a point lies: every point the server knows by ID lies on one port and PLC.
struct PointPlace {
    uint16_t ID = 0;
    int32_t com = 0;
    int slave = 0;
    const PointKind* kind = nullptr;
};

// Every point of the ports, by ascending ID.
std::vector<PointPlace> Places(const std::vector<PortInfo>& ports);
const PointPlace* FindPlace(const std::vector<PointPlace>& places, uint16_t ID);

// The ID that "ID|NAME" stands for: digits are an ID, anything else a name; 0 when the server
// knows no such point.
uint16_t ResolvePoint(LinkClient& client, const std::vector<PointPlace>& places,
                      const std::string& text);

struct PointState {
    std::string name;
    uint16_t address = 0;
    bool good = false;  // a value is there: the last read succeeded
    double value = 0.0;
    uint16_t raw = 0;
    uint16_t quality = 0;
    double timeStamp = 0.0;  // OLE date, local time
    int32_t decimals = 0;
};

PointState ReadState(LinkClient& client, uint16_t ID);

struct PointSettings {
    double mult = 0.0;
    double delta = 0.0;
    int64_t baudRate = 0;
    int32_t dataBits = 0;
    int32_t stopBits = 0;
    int32_t parity = 0;
    int32_t swControl = 0;
    int32_t hwControl = 0;
};

PointSettings ReadSettings(LinkClient& client, uint16_t ID);

}  // namespace velkaro::ctl
