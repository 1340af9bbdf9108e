// How a point's scaled value follows from its raw value, and the raw value that writing a
// scaled one gives: the rule by which the server keeps its values, and by which a client says
// what a write put into the device. Both sides call these, so that they never differ in the
// last digit.
#pragma once

#include <cstdint>
#include <optional>

#include "interface/PointFormat.h"

namespace velkaro {

// Unscaled points are the common case: raw * 1 - 0 is exact at every step and rounds to itself
// at any number of decimals.
inline bool IsUnscaled(double Mult, double Delta) {
    return Mult == 1.0 && Delta == 0.0;
}

// 10 to the power Accuracy: 1 for 0 and below; Accuracy above 9 keeps 9 decimals, the most
// that a 32-bit factor holds.
int32_t PowerOfTen(int32_t Accuracy);

// raw * Mult - Delta, rounded to Accuracy decimals (ties to even), computed with a 64-bit
// mantissa. A value beyond the 64-bit integer range takes the nearest one that fits.
double ScaledValue(uint32_t raw, double Mult, double Delta, int32_t Accuracy);

// The raw value that writing Value gives: (Value + Delta) / Mult, rounded to the nearest
// integer (ties to even); for a coil 1 above one half, else 0. None when the value is out of
// range (below -0.5 or from 65535.5 on, not finite) or Mult is 0: a value out of range is
// refused, never clipped or written without its sign.
std::optional<uint16_t> RawValueFor(double Value, double Mult, double Delta, bool coil);

// The same rule for a raw value of any format. The product and the difference are formed with
// a 64-bit mantissa from the raw number itself: a 64-bit integer enters exactly (beyond 2^53,
// where a double would have lost its last bits), a float64 as it is. Only the result is
// rounded to a double. Of an unscaled point the value is the raw number's nearest double.
double ScaledValue(const RawNumber& raw, double Mult, double Delta, int32_t Accuracy);

// The raw value that writing Value gives in the layout: (Value + Delta) / Mult, as
// RawOfNumber takes it. None when Mult is 0 or the layout takes no such value.
std::optional<uint64_t> RawValueFor(double Value, double Mult, double Delta,
                                    const ValueLayout& layout);

// The rules of a point of any kind, as the server applies them; coil stands for a coil or a
// discrete input, whose raw value is one bit.
//
// The scaled value of a raw value; none when the raw value is no value of the layout (a NaN,
// a BCD digit above 9).
std::optional<double> ScaledValueOf(uint64_t raw, const ValueLayout& layout, bool coil, double Mult,
                                    double Delta, int32_t Accuracy);
// The raw value that writing the scaled Value sends: of a coil 1 above one half, else 0; of a
// plain register 0 to 65535; else RawValueFor of the layout. None when it is refused.
std::optional<uint64_t> RawValueToWrite(double Value, double Mult, double Delta,
                                        const ValueLayout& layout, bool coil);
// Whether a write of this raw value is taken as it stands: of a coil or a plain register one
// of 0 to 65535 (a coil: any but 0 is on), else a raw value of the layout (IsRawOf).
bool TakesRawValue(uint64_t raw, const ValueLayout& layout, bool coil);

}  // namespace velkaro
