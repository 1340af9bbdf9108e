#include "core/TimeEstimate.h"

#include "base/Extended.h"

namespace velkaro {

namespace {

// Per-item time in ms of each kind: coils, discrete inputs, input registers, holding registers.
double PerItemTime(int32_t kind) {
    switch (kind) {
        case kCoils:
            return 0.06;
        case kDiscreteInputs:
            return 0.08;
        case kInputRegisters:
            return 0.19;
        default:
            return 0.12;
    }
}

bool IsBitKind(int32_t kind) {
    return kind == kCoils || kind == kDiscreteInputs;
}

// Signed 32-bit products wrap as the integer arithmetic of the estimate does.
int32_t Wrap32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

}  // namespace

int32_t EstimateTime(int32_t RegisterKind, const PointRecord& first, const PointRecord& last) {
    return EstimateSpan(RegisterKind, first, last.Address);
}

int32_t EstimateSpan(int32_t RegisterKind, const PointRecord& first, int32_t lastAddress) {
    if (RegisterKind != kCoils && RegisterKind != kDiscreteInputs &&
        RegisterKind != kInputRegisters && RegisterKind != kHoldingRegisters) {
        return kNoEstimate;
    }
    const int32_t n = Wrap32(int64_t{lastAddress} - first.Address + 1);
    if (n < 1 || first.Address < 1 || first.BaudRate <= 0) {
        return kNoEstimate;
    }
    // Bits of one character: start bit, data bits, parity bit, stop bits.
    int32_t c = Wrap32(int64_t{first.DataBits} + first.StopBits + 1);
    if (first.Parity > 0) {
        c = Wrap32(int64_t{c} + 1);
    }
    const int32_t K = Wrap32(int64_t{c} * 1000);  // K / BaudRate: ms per character
    const double baud = first.BaudRate;

    const double t1 = Wrap32(int64_t{K} * 8) / baud;  // the 8 characters of the request
    const double t2 = 1.5;
    const double t3 = n * PerItemTime(RegisterKind);
    double t4 = 0;
    double t5 = 0;
    if (IsBitKind(RegisterKind)) {
        const int64_t m = RoundEven(n / 8.0) + 5;  // answer characters
        t4 = m * 0.3;
        t5 = static_cast<double>(
                 static_cast<int64_t>(static_cast<uint64_t>(K) * static_cast<uint64_t>(m))) /
             baud;
    } else {
        const int32_t m = Wrap32(2 * int64_t{n} + 5);
        t4 = m * 0.3;
        t5 = Wrap32(int64_t{K} * m) / baud;
    }

    const Extended sum = Extended::FromDouble(t1) + Extended::FromDouble(t2) +
                         Extended::FromDouble(t3) + Extended::FromDouble(t4) +
                         Extended::FromDouble(t5);
    return Wrap32(static_cast<int64_t>(static_cast<uint64_t>(RoundEven(sum)) + 1));
}

}  // namespace velkaro
