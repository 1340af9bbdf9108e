/*
 * Does floating-point arithmetic on a sign, a 64-bit mantissa and a power of two, using only
 * integer operations. Each finite result is first formed in 128 bits and then passes through
 * Normalize, the one place where arithmetic rounds and where the mantissa's top bit is restored.
 * Infinities and NaN are told apart by kind and are sorted out before any mantissa is used.
 * RoundEven ends a calculation by turning the value into a 64-bit integer, with its own rounding
 * of ties to even.
 */
#include "base/Extended.h"

#include <bit>
#include <cmath>
#include <limits>

namespace velkaro {

namespace {

using u128 = unsigned __int128;

// Gives -1 for zero; Normalize returns before asking in that case.
int HighestBit(u128 v) {
    const auto high = static_cast<uint64_t>(v >> 64);
    if (high != 0) {
        return 127 - std::countl_zero(high);
    }
    return 63 - std::countl_zero(static_cast<uint64_t>(v));
}

// v shifted right by n, with every bit shifted out folded into the lowest bit (sticky), so that
// rounding later still sees that something was lost.
u128 ShiftRightSticky(u128 v, int n) {
    if (n <= 0) {
        return v;
    }
    // Shifting a 128-bit value by 128 or more is undefined, so only the sticky bit is worked out
    // here.
    if (n >= 128) {
        return v != 0 ? 1 : 0;
    }
    const u128 lost = v & ((u128{1} << n) - 1);
    return (v >> n) | (lost != 0 ? 1 : 0);
}

}  // namespace

// The mantissa stays 0 for infinities and NaN, so a zero mantissa means zero only when the kind is
// Finite.
Extended Extended::Special(Kind kind, bool negative) {
    Extended e;
    e.kind_ = kind;
    e.negative_ = negative;
    return e;
}

Extended Extended::Normalize(bool negative, u128 wide, int32_t exponent) {
    Extended e;
    e.negative_ = negative;
    if (wide == 0) {
        return e;
    }
    const int top = HighestBit(wide);
    // Shifting left loses nothing: 1.0 arrives from FromDouble as 2^52 with exponent -52 and
    // leaves as 2^63 with exponent -63.
    if (top < 63) {
        wide <<= (63 - top);
        exponent -= (63 - top);
    } else if (top > 63) {
        const int shift = top - 63;
        const u128 half = u128{1} << (shift - 1);
        const u128 rest = wide & ((u128{1} << shift) - 1);
        wide >>= shift;
        exponent += shift;
        // A tie goes to the even mantissa: 2^64 + 1 drops to 2^63, while 2^64 + 3 rises from 2^63
        // + 1 to 2^63 + 2, each with the exponent raised by 1.
        if (rest > half || (rest == half && (wide & 1) != 0)) {
            ++wide;
            if (wide >> 64 != 0) {  // rounding carried into a 65th bit
                wide >>= 1;
                ++exponent;
            }
        }
    }
    e.mantissa_ = static_cast<uint64_t>(wide);
    e.exponent_ = exponent;
    return e;
}

Extended Extended::FromDouble(double d) {
    if (std::isnan(d)) {
        return Special(Kind::NaN, false);
    }
    if (std::isinf(d)) {
        return Special(Kind::Infinite, d < 0);
    }
    int exp = 0;
    const double fraction = std::frexp(std::fabs(d), &exp);  // in [0.5, 1)
    // 53 bits of fraction, exact as an integer.
    const auto bits = static_cast<uint64_t>(std::ldexp(fraction, 53));
    return Normalize(std::signbit(d), bits, exp - 53);
}

Extended Extended::FromInt64(int64_t i) {
    const bool negative = i < 0;
    // Negating as unsigned gives 2^63 for the smallest int64_t, whose negation would overflow as
    // signed.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
    return Normalize(negative, magnitude, 0);
}

Extended operator+(const Extended& a, const Extended& b) {
    using Kind = Extended::Kind;
    if (a.kind_ == Kind::NaN || b.kind_ == Kind::NaN) {
        return Extended::Special(Kind::NaN, false);
    }
    if (a.kind_ == Kind::Infinite || b.kind_ == Kind::Infinite) {
        if (a.kind_ == Kind::Infinite && b.kind_ == Kind::Infinite && a.negative_ != b.negative_) {
            return Extended::Special(Kind::NaN, false);
        }
        return a.kind_ == Kind::Infinite ? a : b;
    }
    if (a.mantissa_ == 0) {
        // Two zeros add up to a negative zero only when both are negative.
        return b.mantissa_ == 0 ? Extended::Normalize(a.negative_ && b.negative_, 0, 0) : b;
    }
    if (b.mantissa_ == 0) {
        return a;
    }
    // Both mantissas have bit 63 set, so the larger exponent is the larger magnitude, up to
    // the mantissas' order.
    const Extended& big = a.exponent_ >= b.exponent_ ? a : b;
    const Extended& small = a.exponent_ >= b.exponent_ ? b : a;
    // 63 spare bits below the mantissa, plus a sticky bit, keep the rounding exact.
    const u128 wideBig = u128{big.mantissa_} << 63;
    // Taken in 64 bits because the difference of two 32-bit exponents may not fit in 32. Beyond
    // 127 only the sticky bit is left of the smaller operand, so capping at 200 changes nothing.
    const int64_t gap = static_cast<int64_t>(big.exponent_) - small.exponent_;
    const u128 wideSmall =
        ShiftRightSticky(u128{small.mantissa_} << 63, gap > 200 ? 200 : static_cast<int>(gap));
    const int32_t exponent = big.exponent_ - 63;
    if (big.negative_ == small.negative_) {
        // Both terms are below 2^127, so the sum cannot overflow 128 bits.
        return Extended::Normalize(big.negative_, wideBig + wideSmall, exponent);
    }
    // The smaller operand can win only when the exponents are equal; with a gap of 1 or more it is
    // below 2^126, and wideBig is at least that.
    if (wideBig >= wideSmall) {
        return Extended::Normalize(big.negative_, wideBig - wideSmall, exponent);
    }
    return Extended::Normalize(small.negative_, wideSmall - wideBig, exponent);
}

Extended operator-(const Extended& a, const Extended& b) {
    Extended negated = b;
    // NaN keeps its sign, and the addition then returns NaN anyway.
    if (!negated.IsNaN()) {
        negated.negative_ = !negated.negative_;
    }
    return a + negated;
}

Extended operator*(const Extended& a, const Extended& b) {
    using Kind = Extended::Kind;
    const bool negative = a.negative_ != b.negative_;
    if (a.kind_ == Kind::NaN || b.kind_ == Kind::NaN) {
        return Extended::Special(Kind::NaN, false);
    }
    if (a.kind_ == Kind::Infinite || b.kind_ == Kind::Infinite) {
        // Zero times infinity has no value and gives NaN; the kind is tested too because
        // infinities also hold mantissa 0.
        const bool zeroFactor = (a.kind_ == Kind::Finite && a.mantissa_ == 0) ||
                                (b.kind_ == Kind::Finite && b.mantissa_ == 0);
        return Extended::Special(zeroFactor ? Kind::NaN : Kind::Infinite, negative);
    }
    return Extended::Normalize(negative, u128{a.mantissa_} * b.mantissa_,
                               a.exponent_ + b.exponent_);
}

int64_t RoundEven(const Extended& x) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    if (x.IsNaN()) {
        return 0;
    }
    if (!x.IsFinite()) {
        return x.IsNegative() ? kMin : kMax;
    }
    const uint64_t mantissa = x.Mantissa();
    const int32_t exponent = x.Exponent();
    if (mantissa == 0) {
        return 0;
    }
    u128 magnitude = 0;
    if (exponent >= 0) {
        // Caught before the shift: up to exponent 63 the shifted mantissa stays below 2^127 and
        // fits, and the range checks at the end do the clamping.
        if (exponent >= 64) {
            return x.IsNegative() ? kMin : kMax;
        }
        magnitude = u128{mantissa} << exponent;
    } else if (exponent < -65) {
        return 0;  // below a quarter
    } else {
        // 2.5 is 5 * 2^61 with exponent -62: the shift leaves 2 and a rest of exactly half, so it
        // stays 2. 3.5 leaves 3 with the same rest and becomes 4.
        const int shift = -exponent;
        const u128 wide = mantissa;
        const u128 half = u128{1} << (shift - 1);
        const u128 rest = wide & ((u128{1} << shift) - 1);
        magnitude = wide >> shift;
        if (rest > half || (rest == half && (magnitude & 1) != 0)) {
            ++magnitude;
        }
    }
    if (x.IsNegative()) {
        // A magnitude of exactly 2^63 is kMin itself, but it does not fit int64_t before negation,
        // so it takes this branch with the values beyond the range.
        return magnitude >= u128{1} << 63 ? kMin : -static_cast<int64_t>(magnitude);
    }
    return magnitude > static_cast<u128>(kMax) ? kMax : static_cast<int64_t>(magnitude);
}

// A double's 53 bits fit the mantissa exactly, so the value is rounded only once.
int64_t RoundEven(double x) {
    return RoundEven(Extended::FromDouble(x));
}

}  // namespace velkaro
