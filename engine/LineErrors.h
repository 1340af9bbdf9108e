// Line errors from the driver's error counters (TIOCGICOUNT): the counters that grew since the
// last look become the communication error bits that OnError passes.
#pragma once

#include <cstdint>

namespace velkaro {

struct LineCounters {
    int frame = 0;
    int overrun = 0;  // the UART's own receive register
    int parity = 0;
    int brk = 0;
    int buf_overrun = 0;  // the driver's receive buffer
};

// The mask of the counters that differ between before and now; parity failures count only
// when the port checks parity.
uint32_t LineErrorMask(const LineCounters& before, const LineCounters& now, bool parityChecked);

}  // namespace velkaro
