/*
 * Compares two snapshots of the counters through a table that pairs each counter with its error
 * bit, and joins the bits of those that differ.
 */
#include "engine/LineErrors.h"

#include <array>

#include "engine/SerialPort.h"

namespace velkaro {

namespace {

struct CounterBit {
    int LineCounters::*counter;
    uint32_t mask;
};

constexpr std::array<CounterBit, 5> kCounterBits{{
    {&LineCounters::buf_overrun, CE_RXOVER},
    {&LineCounters::overrun, CE_OVERRUN},
    {&LineCounters::parity, CE_RXPARITY},
    {&LineCounters::frame, CE_FRAME},
    {&LineCounters::brk, CE_BREAK},
}};

}  // namespace

uint32_t LineErrorMask(const LineCounters& before, const LineCounters& now, bool parityChecked) {
    uint32_t mask = 0;
    for (const CounterBit& bit : kCounterBits) {
        // Testing for a difference, not for growth, still catches a counter that has wrapped
        // round.
        if (now.*bit.counter != before.*bit.counter) {
            mask |= bit.mask;
        }
    }
    if (!parityChecked) {
        mask &= ~CE_RXPARITY;
    }
    return mask;
}

}  // namespace velkaro
