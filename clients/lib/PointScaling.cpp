#include "clients/lib/PointScaling.h"

#include "interface/PointCodes.h"
#include "interface/PointScaling.h"

namespace velkaro::client {

std::optional<uint16_t> RawToWrite(const PointConfigRow& point, double value) {
    return RawValueFor(value, point.Mult, point.Delta, point.RegisterType == kCoils);
}

uint16_t RawWritten(const PointConfigRow& point, uint16_t raw) {
    return point.RegisterType == kCoils ? (raw != 0 ? 1 : 0) : raw;
}

double ScaledValue(const PointConfigRow& point, uint16_t raw) {
    return velkaro::ScaledValue(raw, point.Mult, point.Delta, point.Accuracy);
}

}  // namespace velkaro::client
