#include "clients/lib/PointScaling.h"

#include <cmath>

#include "base/Extended.h"
#include "interface/PointCodes.h"

namespace velkaro::client {

namespace {

// The server keeps at most this many decimals of a scaled value.
constexpr int32_t kMostDecimals = 9;

int32_t PowerOfTen(int32_t decimals) {
    int32_t factor = 1;
    for (int32_t i = 0; i < decimals && i < kMostDecimals; ++i) {
        factor *= 10;
    }
    return factor;
}

}  // namespace

std::optional<uint16_t> RawToWrite(const PointConfigRow& point, double value) {
    if (point.Mult == 0.0) {
        return std::nullopt;
    }
    const double q = (value + point.Delta) / point.Mult;
    // -0.5 rounds to 0 and 65535.5 to 65536 (ties to even).
    if (!std::isfinite(q) || q < -0.5) {
        return std::nullopt;
    }
    if (point.RegisterType == kCoils) {
        return q > 0.5 ? 1 : 0;
    }
    if (q >= 65535.5) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(RoundEven(q));
}

uint16_t RawWritten(const PointConfigRow& point, uint16_t raw) {
    return point.RegisterType == kCoils ? (raw != 0 ? 1 : 0) : raw;
}

double ScaledValue(const PointConfigRow& point, uint16_t raw) {
    if (point.Mult == 1.0 && point.Delta == 0.0) {
        return raw;
    }
    const int32_t f = PowerOfTen(point.Accuracy);
    const Extended x = (Extended::FromInt64(raw) * Extended::FromDouble(point.Mult) -
                        Extended::FromDouble(point.Delta)) *
                       Extended::FromInt64(f);
    const int64_t n = RoundEven(x);
    return static_cast<double>(static_cast<long double>(n) / f);
}

}  // namespace velkaro::client
