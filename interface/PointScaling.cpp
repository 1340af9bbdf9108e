#include "interface/PointScaling.h"

#include <cmath>

#include "base/Extended.h"

namespace velkaro {

namespace {

constexpr int32_t kMostDecimals = 9;

}  // namespace

int32_t PowerOfTen(int32_t Accuracy) {
    int32_t factor = 1;
    for (int32_t i = 0; i < Accuracy && i < kMostDecimals; ++i) {
        factor *= 10;
    }
    return factor;
}

double ScaledValue(uint32_t raw, double Mult, double Delta, int32_t Accuracy) {
    if (IsUnscaled(Mult, Delta)) {
        return raw;
    }
    const int32_t F = PowerOfTen(Accuracy);
    const Extended x =
        (Extended::FromInt64(raw) * Extended::FromDouble(Mult) - Extended::FromDouble(Delta)) *
        Extended::FromInt64(F);
    const int64_t n = RoundEven(x);
    // The quotient is formed with a 64-bit mantissa and then rounded to a double.
    return static_cast<double>(static_cast<long double>(n) / F);
}

namespace {

// The raw number with a 64-bit mantissa: exact for every integer of the formats.
Extended ExtendedOf(const RawNumber& raw) {
    switch (raw.kind) {
        case RawNumber::Kind::Integer:
            return Extended::FromInt64(raw.integer);
        case RawNumber::Kind::Unsigned:
            // Above 2^63 in two halves, each exact, their sum too (64 significant bits).
            return Extended::FromInt64(static_cast<int64_t>(raw.whole >> 1)) +
                   Extended::FromInt64(static_cast<int64_t>(raw.whole >> 1)) +
                   Extended::FromInt64(static_cast<int64_t>(raw.whole & 1));
        case RawNumber::Kind::Real:
            return Extended::FromDouble(raw.real);
    }
    return {};
}

}  // namespace

double ScaledValue(const RawNumber& raw, double Mult, double Delta, int32_t Accuracy) {
    const bool real = raw.kind == RawNumber::Kind::Real;
    if (IsUnscaled(Mult, Delta) && !real) {
        return raw.Nearest();
    }
    const int32_t F = PowerOfTen(Accuracy);
    // A float so large that its decimals are gone is its own rounding; the 64-bit integers
    // cannot hold it.
    if (real && std::fabs(raw.real * Mult - Delta) * F >= 0x1p62) {
        return raw.real * Mult - Delta;
    }
    const Extended x =
        (ExtendedOf(raw) * Extended::FromDouble(Mult) - Extended::FromDouble(Delta)) *
        Extended::FromInt64(F);
    return static_cast<double>(static_cast<long double>(RoundEven(x)) / F);
}

std::optional<uint64_t> RawValueFor(double Value, double Mult, double Delta,
                                    const ValueLayout& layout) {
    if (Mult == 0.0) {
        return std::nullopt;
    }
    return RawOfNumber((Value + Delta) / Mult, layout);
}

std::optional<uint16_t> RawValueFor(double Value, double Mult, double Delta, bool coil) {
    if (Mult == 0.0) {
        return std::nullopt;
    }
    const double q = (Value + Delta) / Mult;
    // -0.5 rounds to 0 and 65535.5 to 65536 (ties to even).
    if (!std::isfinite(q) || q < -0.5) {
        return std::nullopt;
    }
    if (coil) {
        return q > 0.5 ? 1 : 0;
    }
    if (q >= 65535.5) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(RoundEven(q));
}

namespace {

// One register of 16 bits as the protocol sends it: the rule of the points that know no format.
bool IsPlain(const ValueLayout& layout) {
    return layout.Format == PointFormat::Uint16 && layout.FieldWidth == 0;
}

}  // namespace

std::optional<double> ScaledValueOf(uint64_t raw, const ValueLayout& layout, bool coil, double Mult,
                                    double Delta, int32_t Accuracy) {
    if (coil || IsPlain(layout)) {
        return ScaledValue(static_cast<uint32_t>(raw), Mult, Delta, Accuracy);
    }
    const std::optional<RawNumber> number = NumberOf(raw, layout);
    if (!number) {
        return std::nullopt;
    }
    return ScaledValue(*number, Mult, Delta, Accuracy);
}

std::optional<uint64_t> RawValueToWrite(double Value, double Mult, double Delta,
                                        const ValueLayout& layout, bool coil) {
    if (coil || IsPlain(layout)) {
        return RawValueFor(Value, Mult, Delta, coil);
    }
    return RawValueFor(Value, Mult, Delta, layout);
}

bool TakesRawValue(uint64_t raw, const ValueLayout& layout, bool coil) {
    return coil || IsPlain(layout) ? raw <= 0xFFFF : IsRawOf(raw, layout);
}

}  // namespace velkaro
