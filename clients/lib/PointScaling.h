// A point's raw and scaled values as the server converts them (interface/PointScaling.h), for a
// row of ListPoints, so that a client can say what a write put into the device: the raw value
// that Write makes of a scaled one, and the scaled value of a raw one.
#pragma once

#include <cstdint>
#include <optional>

#include "interface/PointRows.h"

namespace velkaro::client {

// The raw value that Write(ID, value) sends to the device; nothing when the server refuses the
// value as out of range (or the point's Mult is 0, which no scaled value can be written to).
std::optional<uint16_t> RawToWrite(const PointConfigRow& point, double value);

// The raw value that WriteRaw(ID, raw) sends: a coil takes any value but 0 as on.
uint16_t RawWritten(const PointConfigRow& point, uint16_t raw);

// The scaled value of a raw one: raw * Mult - Delta rounded to Accuracy decimals, as the
// server shows a point that read it.
double ScaledValue(const PointConfigRow& point, uint16_t raw);

}  // namespace velkaro::client
