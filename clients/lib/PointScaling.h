// A point's raw and scaled values as the server converts them (interface/PointScaling.h), for a
// row of ListPoints, so that a client can say what a write put into the device: the raw value
// that Write makes of a scaled one, and the scaled value of a raw one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "interface/PointFormat.h"
#include "interface/PointRows.h"

namespace velkaro::client {

// How the point's raw value lies in its registers, from its row; a row without a format (a
// coil, a discrete input, or a format unknown to this client) is one plain register.
ValueLayout LayoutOf(const PointConfigRow& point);

// Whether the point's raw value is one register of 16 bits as it stands (uint16, no bit field),
// or a bit: what the methods that know no format take.
bool IsPlain(const PointConfigRow& point);

// The raw value that Write(ID, value) sends to the device; nothing when the server refuses the
// value as out of range (or the point's Mult is 0, which no scaled value can be written to).
std::optional<uint64_t> RawToWrite(const PointConfigRow& point, double value);

// The raw value that WriteRaw(ID, raw) sends: a coil takes any value but 0 as on; nothing when
// the server refuses it (above 65535 for a coil or a plain register, none of the format's).
std::optional<uint64_t> RawWritten(const PointConfigRow& point, uint64_t raw);

// The scaled value of a raw one: raw * Mult - Delta rounded to Accuracy decimals, as the
// server shows a point that read it; nothing for a raw value that is no value of the format.
std::optional<double> ScaledValue(const PointConfigRow& point, uint64_t raw);

// The raw value as people read it: a plain register, a bit and a bit field as their number;
// a wider format as its bits in hexadecimal, four digits a register ("0x40490fdb" for the
// float32 3.1415927, "0x0000000100000000" for the uint64 2^32).
std::string RawText(const PointConfigRow& point, uint64_t raw);

}  // namespace velkaro::client
