// The four kinds of points as a client shows them and asks for them.
#pragma once

#include <array>
#include <cstdint>

namespace velkaro::client {

struct PointKind {
    int32_t registerKind;     // 0 coils, 1 discrete inputs, 3 input registers, 4 holding registers
    const char* countMethod;  // ILinkServer's count of them per PLC
    const char* idMethod;     // ... and the ID at a position
    const char* name;         // "holding register"
    const char* key;          // "holding_registers", for JSON
    const char* heading;      // "HOLDING REGISTERS", for tables
};

// In the order in which the server lists them per PLC.
extern const std::array<PointKind, 4> kPointKinds;
// The kind of that register kind; holding registers for none of the four.
const PointKind& KindOf(int32_t registerKind);

}  // namespace velkaro::client
