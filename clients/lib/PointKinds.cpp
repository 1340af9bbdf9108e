/*
 * Ties each register kind to the server methods and texts that stand for it, and finds the entry
 * by a linear search.
 */
#include "clients/lib/PointKinds.h"

#include "interface/PointCodes.h"

namespace velkaro::client {

const std::array<PointKind, 4> kPointKinds = {{
    {kDiscreteInputs, "GetDInputsCount", "GetDInputID", "discrete input", "discrete_inputs",
     "DISCRETE INPUTS"},
    {kInputRegisters, "GetAInputsCount", "GetAInputID", "input register", "input_registers",
     "INPUT REGISTERS"},
    {kCoils, "GetDOutputsCount", "GetDOutputID", "coil", "coils", "COILS"},
    {kHoldingRegisters, "GetAOutputsCount", "GetAOutputID", "holding register", "holding_registers",
     "HOLDING REGISTERS"},
}};

const PointKind& KindOf(int32_t registerKind) {
    for (const PointKind& kind : kPointKinds) {
        if (kind.registerKind == registerKind) {
            return kind;
        }
    }
    // The last entry, holding registers; a change of the table's order must keep this index in
    // step.
    return kPointKinds[3];
}

}  // namespace velkaro::client
