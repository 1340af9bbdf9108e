// Re-configuring a port's line for the next request: only the settings in which the request's
// line settings word differs from the word last applied on the port are changed.
#pragma once

#include <cstdint>

#include "engine/SerialPort.h"

namespace velkaro {

// Changes, in this order, the baud rate, stop bits, data bits and parity where word differs
// from AppliedLineSettings, then (whenever the words differ at all) sets the flow control to
// none and adds XON/XOFF and RTS/CTS as word asks; AppliedLineSettings becomes word. Codes
// outside the tables (baud codes 0 and 12..15, parity codes 5..7) leave their setting alone.
void ApplyLineSettings(SerialPort& port, uint16_t& AppliedLineSettings, uint16_t word);

}  // namespace velkaro
