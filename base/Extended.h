// Extended precision: binary floating point with a 64-bit mantissa, rounded to nearest even
// after every operation, as the x87 80-bit format computes.
//
// Estimates, scaled values and write conversions end in an integer taken with RoundEven, and
// their last digit depends on this precision. The type is done in integer arithmetic so that
// every platform gets the same results: arm64's long double has a 113-bit mantissa and would
// round differently.
#pragma once

#include <cstdint>

namespace velkaro {

class Extended {
  public:
    constexpr Extended() = default;
    static Extended FromDouble(double d);
    static Extended FromInt64(int64_t i);

    friend Extended operator+(const Extended& a, const Extended& b);
    friend Extended operator-(const Extended& a, const Extended& b);
    friend Extended operator*(const Extended& a, const Extended& b);

    bool IsFinite() const { return kind_ == Kind::Finite; }
    bool IsNaN() const { return kind_ == Kind::NaN; }
    bool IsNegative() const { return negative_; }
    // The value is Mantissa() * 2^Exponent(); the mantissa's top bit is set unless it is 0.
    uint64_t Mantissa() const { return mantissa_; }
    int32_t Exponent() const { return exponent_; }

  private:
    enum class Kind : uint8_t { Finite, Infinite, NaN };
    static Extended Special(Kind kind, bool negative);
    // Rounds wide * 2^exponent to 64 significant bits, nearest even.
    static Extended Normalize(bool negative, unsigned __int128 wide, int32_t exponent);

    Kind kind_ = Kind::Finite;
    bool negative_ = false;
    int32_t exponent_ = 0;
    uint64_t mantissa_ = 0;  // 0 is zero
};

// Nearest 64-bit integer, ties to even. Values beyond the 64-bit range take the nearest
// representable integer; NaN gives 0.
int64_t RoundEven(const Extended& x);
int64_t RoundEven(double x);

}  // namespace velkaro
