/*
 * Checks a software number type with a 64-bit mantissa, and the rounding of it and of plain
 * doubles to int64_t. Values enter through FromDouble and FromInt64, pass through +, - and *, and
 * leave through RoundEven. Where long double has the same mantissa, random operands with a fixed
 * seed go through both the type and the hardware, and AsLongDouble makes the results comparable.
 */
#include "base/Extended.h"

#include <gtest/gtest.h>

#include "tests/support/CaseName.h"

#include <cfloat>
#include <cmath>
#include <random>

namespace velkaro {
namespace {

struct RoundCase {
    double value;
    int64_t expected;
};

class RoundEvenOfDouble : public testing::TestWithParam<RoundCase> {};

TEST_P(RoundEvenOfDouble, RoundsToNearestWithTiesToEven) {
    EXPECT_EQ(RoundEven(GetParam().value), GetParam().expected);
}

// Ties go to the even neighbour: 1.5 and 2.5 both give 2. 0.49999999999999994 is the largest
// double below 0.5; adding 0.5 and cutting off the fraction would wrongly give 1. Values out of
// range end at the nearer limit, among them 9223372036854775807.0, which as a double is 2^63.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoundEvenOfDouble,
    testing::Values(RoundCase{0.5, 0}, RoundCase{1.5, 2}, RoundCase{2.5, 2}, RoundCase{3.5, 4},
                    RoundCase{-0.5, 0}, RoundCase{-1.5, -2}, RoundCase{-2.5, -2},
                    RoundCase{0.49999999999999994, 0}, RoundCase{2.5000000000000004, 3},
                    RoundCase{19.345, 19}, RoundCase{-10.0, -10}, RoundCase{0.0, 0},
                    RoundCase{-0.0, 0}, RoundCase{1e300, INT64_MAX}, RoundCase{-1e300, INT64_MIN},
                    RoundCase{9223372036854775807.0, INT64_MAX},
                    RoundCase{-9223372036854775808.0, INT64_MIN}, RoundCase{INFINITY, INT64_MAX},
                    RoundCase{-INFINITY, INT64_MIN}, RoundCase{NAN, 0}),
    test::CaseName());

TEST(ExtendedArithmetic, KeepsTheDigitThatDoublePrecisionLoses) {
    // 25 * 0.01 is exactly 0.25 in doubles, but the double nearest 0.01 lies above it, and
    // with a 64-bit mantissa the product keeps that excess: times 10 it is just above 2.5.
    const Extended x =
        (Extended::FromInt64(25) * Extended::FromDouble(0.01) - Extended::FromDouble(0.0)) *
        Extended::FromInt64(10);
    EXPECT_EQ(RoundEven(x), 3);
    // In doubles the result is exactly 2.5, a tie, which goes to the even 2.
    EXPECT_EQ(RoundEven((25 * 0.01 - 0.0) * 10), 2);
}

TEST(ExtendedArithmetic, ExactIntegersStayExact) {
    // INT64_MAX needs 63 bits, more than a double's mantissa holds, so a detour through double
    // would show here.
    for (int64_t v : {int64_t{0}, int64_t{1}, int64_t{-7}, int64_t{65535}, INT64_MAX, INT64_MIN}) {
        EXPECT_EQ(RoundEven(Extended::FromInt64(v)), v) << v;
    }
    // The sum, 2^64 - 2, still fits a 64-bit mantissa exactly; it is the conversion that stops at
    // INT64_MAX.
    EXPECT_EQ(RoundEven(Extended::FromInt64(INT64_MAX) + Extended::FromInt64(INT64_MAX)),
              INT64_MAX);
}

TEST(ExtendedArithmetic, SpecialValuesPropagate) {
    const Extended inf = Extended::FromDouble(INFINITY);
    EXPECT_TRUE((inf - inf).IsNaN());
    EXPECT_TRUE((inf * Extended::FromDouble(0.0)).IsNaN());
    EXPECT_FALSE((inf + Extended::FromDouble(1.0)).IsFinite());
    EXPECT_EQ(RoundEven(Extended::FromDouble(-INFINITY) * Extended::FromInt64(2)), INT64_MIN);
}

#if LDBL_MANT_DIG == 64
// Where the hardware has the 64-bit mantissa format (x86-64 long double), the software type
// must agree with it bit for bit.
long double AsLongDouble(const Extended& e) {
    if (e.IsNaN()) {
        return NAN;
    }
    if (!e.IsFinite()) {
        return e.IsNegative() ? -INFINITY : INFINITY;
    }
    // The value is the mantissa, taken as an integer, times two to the exponent; the cast loses
    // nothing, as long double has 64 mantissa bits here.
    const long double magnitude = std::ldexp(static_cast<long double>(e.Mantissa()), e.Exponent());
    return e.IsNegative() ? -magnitude : magnitude;
}

// About three draws in ten are zeros, small integers or eighths, which bring exact results and
// ties that random fractions would rarely give. The others stay below 2^60 in magnitude, so a
// chained product can pass the 64-bit range.
double RandomDouble(std::mt19937_64& rng) {
    std::uniform_int_distribution<int> exponent(-60, 60);
    std::uniform_real_distribution<double> fraction(-1.0, 1.0);
    std::uniform_int_distribution<int> pick(0, 9);
    switch (pick(rng)) {
        case 0:
            return 0.0;
        case 1:
            return std::round(fraction(rng) * 1000);  // small integers
        case 2:
            return std::round(fraction(rng) * 8) / 8;  // halves, quarters, eighths
        default:
            return std::ldexp(fraction(rng), exponent(rng));
    }
}

TEST(ExtendedArithmetic, AgreesWithHardwareExtendedPrecision) {
    std::mt19937_64 rng(20261222);
    for (int i = 0; i < 200000; ++i) {
        const double a = RandomDouble(rng);
        const double b = RandomDouble(rng);
        const double c = RandomDouble(rng);
        // volatile keeps the compiler from working out the results beforehand, so the processor
        // computes them.
        const volatile long double la = a, lb = b, lc = c;
        const Extended ea = Extended::FromDouble(a), eb = Extended::FromDouble(b),
                       ec = Extended::FromDouble(c);
        ASSERT_EQ(AsLongDouble(ea + eb), la + lb) << a << " + " << b;
        ASSERT_EQ(AsLongDouble(ea - eb), la - lb) << a << " - " << b;
        ASSERT_EQ(AsLongDouble(ea * eb), la * lb) << a << " * " << b;
        // Each step takes the rounded result of the one before, so an error in a last bit can
        // carry on into the end result.
        const long double chained = (la * lb - lc) * la + lb;
        const Extended echained = (ea * eb - ec) * ea + eb;
        ASSERT_EQ(AsLongDouble(echained), chained) << a << " " << b << " " << c;
        // The upper bound is strict because 2^63 does not fit int64_t while -2^63 does. llrint
        // gives no usable result outside this range; inside it, the default rounding mode sends
        // ties to even, as RoundEven does.
        if (chained >= -0x1p63L && chained < 0x1p63L) {
            ASSERT_EQ(RoundEven(echained), std::llrint(chained)) << a << " " << b << " " << c;
        } else {  // beyond the 64-bit range: the nearest representable integer
            ASSERT_EQ(RoundEven(echained), chained < 0 ? INT64_MIN : INT64_MAX);
        }
    }
}
#endif

}  // namespace
}  // namespace velkaro
