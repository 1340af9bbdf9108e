// The formats against values of an independent encoder: every wire image below was made by
// Python's struct with an explicit byte order (struct.pack('>f', v) and so on), its 16-bit words
// then reversed for WordOrder=little and each word's two bytes swapped for ByteOrder=little:
// the ABCD, CDAB, BADC and DCBA orders of other tools.
#include "interface/PointFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/Decode.h"
#include "interface/PointScaling.h"
#include "tests/support/CaseName.h"

namespace velkaro {
namespace {

// One value in one byte layout, with the bytes in the order they travel on the line. The four
// layouts of a number share the same expected number, so a decoder that ignored one of the two
// order flags would fail in the layouts that set it.
struct WireCase {
    const char* what;
    PointFormat format;
    // True puts the least significant 16-bit word first. It changes nothing for a format of one
    // register, so the 16-bit cases vary the byte order alone.
    bool wordLittle;
    bool byteLittle;
    std::vector<uint8_t> wire;
    long double number;  // exact for every 64-bit integer
};

// Brings the three kinds of raw number to one type for comparing. The kind says which member holds
// the value, so only that member is read. Going through double instead would hide errors in the
// low bits of 64-bit integers.
long double ExactOf(const RawNumber& n) {
    switch (n.kind) {
        case RawNumber::Kind::Integer:
            return static_cast<long double>(n.integer);
        case RawNumber::Kind::Unsigned:
            return static_cast<long double>(n.whole);
        case RawNumber::Kind::Real:
            return n.real;
    }
    // Reached only if kind holds none of the values listed above.
    return 0;
}

class FormatOnTheWire : public testing::TestWithParam<WireCase> {};

// Goes round the whole path: wire bytes to raw value, raw value to number, then the same raw value
// back to registers and bytes. The way back starts from raw and not from the number, so rounding
// and range rules of writing play no part here.
TEST_P(FormatOnTheWire, DecodesTheEncodersValueAndEncodesItsWire) {
    const WireCase& c = GetParam();
    const ValueLayout layout{c.format, c.wordLittle, c.byteLittle};
    // RawFromWire gets a bare pointer and no length, so a wire image of the wrong size has to stop
    // the test before it is read.
    ASSERT_EQ(c.wire.size(), 2u * layout.Registers());
    const uint64_t raw = RawFromWire(c.wire.data(), layout);
    const std::optional<RawNumber> number = NumberOf(raw, layout);
    // An assertion and not an expectation, because the next check dereferences the optional.
    ASSERT_TRUE(number.has_value());
    EXPECT_EQ(ExactOf(*number), c.number);

    // Both orders have to be in the register values already, since the loop below sends every
    // register high byte first. For int32_BADC the registers must be 0xA4F8 and 0xEB32, which
    // gives the bytes A4 F8 EB 32.
    const auto registers = RegistersOf(raw, layout);
    std::vector<uint8_t> wire;
    for (uint8_t i = 0; i < layout.Registers(); ++i) {
        wire.push_back(static_cast<uint8_t>(registers[i] >> 8));
        wire.push_back(static_cast<uint8_t>(registers[i]));
    }
    EXPECT_EQ(wire, c.wire);
}

// Taking -123456789 as the example, its two's complement is 0xF8A432EB. ABCD sends F8 A4 32 EB,
// CDAB swaps the words to 32 EB F8 A4, BADC swaps the bytes inside each word to A4 F8 EB 32, and
// DCBA does both, which is the full reversal EB 32 A4 F8. The uint64 value is 2^64 - 59: it needs
// all 64 bits, and a detour through double would turn it into 2^64.
INSTANTIATE_TEST_SUITE_P(
    Python, FormatOnTheWire,
    testing::Values(
        WireCase{"int16_ABCD", PointFormat::Int16, false, false, {0xFF, 0xFE}, -2},
        WireCase{"int16_BADC", PointFormat::Int16, false, true, {0xFE, 0xFF}, -2},
        WireCase{"uint16_ABCD", PointFormat::Uint16, false, false, {0xBE, 0xEF}, 48879},
        WireCase{"uint16_BADC", PointFormat::Uint16, false, true, {0xEF, 0xBE}, 48879},
        WireCase{
            "int32_ABCD", PointFormat::Int32, false, false, {0xF8, 0xA4, 0x32, 0xEB}, -123456789},
        WireCase{
            "int32_CDAB", PointFormat::Int32, true, false, {0x32, 0xEB, 0xF8, 0xA4}, -123456789},
        WireCase{
            "int32_BADC", PointFormat::Int32, false, true, {0xA4, 0xF8, 0xEB, 0x32}, -123456789},
        WireCase{
            "int32_DCBA", PointFormat::Int32, true, true, {0xEB, 0x32, 0xA4, 0xF8}, -123456789},
        WireCase{
            "uint32_ABCD", PointFormat::Uint32, false, false, {0xEE, 0x6B, 0x28, 0x00}, 4000000000},
        WireCase{
            "uint32_CDAB", PointFormat::Uint32, true, false, {0x28, 0x00, 0xEE, 0x6B}, 4000000000},
        WireCase{
            "uint32_BADC", PointFormat::Uint32, false, true, {0x6B, 0xEE, 0x00, 0x28}, 4000000000},
        WireCase{
            "uint32_DCBA", PointFormat::Uint32, true, true, {0x00, 0x28, 0x6B, 0xEE}, 4000000000},
        WireCase{"int64_ABCD",
                 PointFormat::Int64,
                 false,
                 false,
                 {0xEE, 0xDD, 0xEF, 0x0B, 0x82, 0x16, 0x7E, 0xEB},
                 -1234567890123456789.0L},
        WireCase{"int64_CDAB",
                 PointFormat::Int64,
                 true,
                 false,
                 {0x7E, 0xEB, 0x82, 0x16, 0xEF, 0x0B, 0xEE, 0xDD},
                 -1234567890123456789.0L},
        WireCase{"int64_BADC",
                 PointFormat::Int64,
                 false,
                 true,
                 {0xDD, 0xEE, 0x0B, 0xEF, 0x16, 0x82, 0xEB, 0x7E},
                 -1234567890123456789.0L},
        WireCase{"int64_DCBA",
                 PointFormat::Int64,
                 true,
                 true,
                 {0xEB, 0x7E, 0x16, 0x82, 0x0B, 0xEF, 0xDD, 0xEE},
                 -1234567890123456789.0L},
        WireCase{"uint64_ABCD",
                 PointFormat::Uint64,
                 false,
                 false,
                 {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC5},
                 18446744073709551557.0L},
        WireCase{"uint64_CDAB",
                 PointFormat::Uint64,
                 true,
                 false,
                 {0xFF, 0xC5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                 18446744073709551557.0L},
        WireCase{"uint64_BADC",
                 PointFormat::Uint64,
                 false,
                 true,
                 {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC5, 0xFF},
                 18446744073709551557.0L},
        WireCase{"uint64_DCBA",
                 PointFormat::Uint64,
                 true,
                 true,
                 {0xC5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                 18446744073709551557.0L},
        WireCase{
            "float32_ABCD", PointFormat::Float32, false, false, {0xC4, 0x9A, 0x50, 0x00}, -1234.5},
        WireCase{
            "float32_CDAB", PointFormat::Float32, true, false, {0x50, 0x00, 0xC4, 0x9A}, -1234.5},
        WireCase{
            "float32_BADC", PointFormat::Float32, false, true, {0x9A, 0xC4, 0x00, 0x50}, -1234.5},
        WireCase{
            "float32_DCBA", PointFormat::Float32, true, true, {0x00, 0x50, 0x9A, 0xC4}, -1234.5},
        WireCase{"float64_ABCD",
                 PointFormat::Float64,
                 false,
                 false,
                 {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18},
                 3.141592653589793},
        WireCase{"float64_CDAB",
                 PointFormat::Float64,
                 true,
                 false,
                 {0x2D, 0x18, 0x54, 0x44, 0x21, 0xFB, 0x40, 0x09},
                 3.141592653589793},
        WireCase{"float64_BADC",
                 PointFormat::Float64,
                 false,
                 true,
                 {0x09, 0x40, 0xFB, 0x21, 0x44, 0x54, 0x18, 0x2D},
                 3.141592653589793},
        WireCase{"float64_DCBA",
                 PointFormat::Float64,
                 true,
                 true,
                 {0x18, 0x2D, 0x44, 0x54, 0xFB, 0x21, 0x09, 0x40},
                 3.141592653589793}),
    test::CaseName());

// A name that is not known, the empty one included, gives no format instead of falling back to a
// default, so a caller can tell a typing error from a choice.
TEST(FormatNames, TakeNamesAndAliasesInEitherCase) {
    EXPECT_EQ(FormatNamed("FLOAT32"), PointFormat::Float32);
    EXPECT_EQ(FormatNamed("Float"), PointFormat::Float32);
    EXPECT_EQ(FormatNamed("double"), PointFormat::Float64);
    EXPECT_EQ(FormatNamed("S32"), PointFormat::Int32);
    EXPECT_EQ(FormatNamed("u64"), PointFormat::Uint64);
    EXPECT_EQ(FormatNamed("bcd32"), PointFormat::Bcd32);
    EXPECT_FALSE(FormatNamed("float16"));
    EXPECT_FALSE(FormatNamed(""));
    // True means little and false means big, the same sense as the two order flags of a
    // ValueLayout.
    EXPECT_EQ(LittleOrderNamed("LITTLE"), true);
    EXPECT_EQ(LittleOrderNamed("big"), false);
    EXPECT_FALSE(LittleOrderNamed("abcd"));
}

// Bytes that fill the format properly but stand for no number. They are written most significant
// byte first, as the test sets no order flag.
struct NoValueCase {
    const char* what;
    PointFormat format;
    std::vector<uint8_t> wire;
};

class NoValueOf : public testing::TestWithParam<NoValueCase> {};

// Reading the raw value still works for these bytes; it is NumberOf that refuses them. The length
// is not checked here, so each case must bring two bytes for every register of its format.
TEST_P(NoValueOf, IsNoNumber) {
    const NoValueCase& c = GetParam();
    const ValueLayout layout{c.format};
    EXPECT_FALSE(NumberOf(RawFromWire(c.wire.data(), layout), layout));
}

// A float with all exponent bits set is a NaN if its fraction is not zero and an infinity if it
// is; 0xFF800000 is minus infinity. In BCD each group of four bits must be 0 to 9, and one bad
// digit spoils the whole value, whether it is the last (0x123A) or the first (0xF0000000).
INSTANTIATE_TEST_SUITE_P(
    Cases, NoValueOf,
    testing::Values(NoValueCase{"float32_nan", PointFormat::Float32, {0x7F, 0xC0, 0x00, 0x00}},
                    NoValueCase{"float32_infinity", PointFormat::Float32, {0xFF, 0x80, 0, 0}},
                    NoValueCase{
                        "float64_nan", PointFormat::Float64, {0x7F, 0xF8, 0, 0, 0, 0, 0, 1}},
                    NoValueCase{"bcd16_digit_a", PointFormat::Bcd16, {0x12, 0x3A}},
                    NoValueCase{"bcd32_digit_f_on_top", PointFormat::Bcd32, {0xF0, 0, 0, 0}}),
    test::CaseName());

// Each decimal digit takes four bits, so the raw value in hexadecimal reads like the number in
// decimal. Four digits end at 9999 and eight at 99999999; one more is refused rather than cut, and
// so is a negative number, as there is no place for a sign.
TEST(Bcd, ReadsDecimalDigitsAndWritesThem) {
    const ValueLayout bcd16{PointFormat::Bcd16};
    const uint8_t wire[] = {0x12, 0x34};
    EXPECT_EQ(NumberOf(RawFromWire(wire, bcd16), bcd16)->whole, 1234u);
    EXPECT_EQ(RawOfNumber(9999, bcd16), 0x9999u);
    EXPECT_FALSE(RawOfNumber(10000, bcd16));
    const ValueLayout bcd32{PointFormat::Bcd32};
    EXPECT_EQ(RawOfNumber(12345678, bcd32), 0x12345678u);
    EXPECT_FALSE(RawOfNumber(100000000, bcd32));
    EXPECT_FALSE(RawOfNumber(-1, bcd32));
}

// The last two numbers of the layout are the lowest bit, counted from the least significant, and
// the width. In 0xB45A, bits 4 to 7 are 5 and bits 12 to 15 are 0xB.
TEST(BitField, IsTheUnsignedFieldAfterTheByteOrder) {
    const uint8_t wire[] = {0xB4, 0x5A};  // 1011 0100 0101 1010
    EXPECT_EQ(RawFromWire(wire, {PointFormat::Uint16, false, false, 4, 4}), 0x5u);
    EXPECT_EQ(RawFromWire(wire, {PointFormat::Uint16, false, false, 15, 1}), 1u);
    // The field's top bit is set and the format is signed, yet the result is 11 and not -5: a
    // field is not sign-extended.
    EXPECT_EQ(RawFromWire(wire, {PointFormat::Int16, false, false, 12, 4}), 0xBu);  // unsigned
    // The bytes are swapped first, giving 0x5AB4, whose low eight bits are 0xB4. Cutting the field
    // out before the swap would give 0x5A.
    EXPECT_EQ(RawFromWire(wire, {PointFormat::Uint16, false, true, 0, 8}), 0xB4u);
    EXPECT_EQ(RawFromWire(wire, {PointFormat::Uint16, false, false, 0, 16}), 0xB45Au);
}

// The raw value expected for a number to be written; nullopt means that the number must be
// refused, not clamped to the nearest limit.
struct WriteRangeCase {
    const char* what;
    ValueLayout layout;
    double number;
    std::optional<uint64_t> raw;
};

class WriteRange : public testing::TestWithParam<WriteRangeCase> {};

TEST_P(WriteRange, GivesTheRawValueOrNone) {
    const WriteRangeCase& c = GetParam();
    EXPECT_EQ(RawOfNumber(c.number, c.layout), c.raw);
}

constexpr ValueLayout kInt32{PointFormat::Int32};
constexpr ValueLayout kUint32{PointFormat::Uint32};
constexpr ValueLayout kInt16{PointFormat::Int16};
constexpr ValueLayout kUint64{PointFormat::Uint64};
constexpr ValueLayout kInt64{PointFormat::Int64};
constexpr ValueLayout kFloat32{PointFormat::Float32};
// Bits 4 to 6 of a register, so 0 to 7 fit. The raw value is that of the field alone: 7 stays 7
// and is not shifted to 0x70.
constexpr ValueLayout kField3{PointFormat::Uint16, false, false, 4, 3};

// The range is checked after rounding, and ties go to the even number: 2.5 becomes 2, while
// 2147483647.5 becomes 2147483648 and no longer fits an int32. A negative raw value fills only the
// width of its format, so -1 as int32 is 0xFFFFFFFF. 18446744073709549568 is the largest double
// below 2^64. The limits 2^63 and 2^64 are doubles themselves but already too large, so a
// comparison with the highest integer converted to double must exclude equality.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteRange,
    testing::Values(
        WriteRangeCase{"int32_lowest", kInt32, -2147483648.0, 0x80000000u},
        WriteRangeCase{"int32_below", kInt32, -2147483649.0, std::nullopt},
        WriteRangeCase{"int32_highest", kInt32, 2147483647.0, 0x7FFFFFFFu},
        WriteRangeCase{"int32_tie_above_rounds_out", kInt32, 2147483647.5, std::nullopt},
        WriteRangeCase{"int32_minus_one", kInt32, -1, 0xFFFFFFFFu},
        WriteRangeCase{"int16_minus_two", kInt16, -2, 0xFFFEu},
        WriteRangeCase{"int16_above", kInt16, 32768, std::nullopt},
        WriteRangeCase{"uint32_highest", kUint32, 4294967295.0, 0xFFFFFFFFu},
        WriteRangeCase{"uint32_negative", kUint32, -1, std::nullopt},
        WriteRangeCase{"uint32_half_ties_to_even", kUint32, 2.5, 2u},
        WriteRangeCase{"uint64_above_2_63", kUint64, 18446744073709549568.0, 18446744073709549568u},
        WriteRangeCase{"uint64_2_64", kUint64, 18446744073709551616.0, std::nullopt},
        WriteRangeCase{"int64_lowest", kInt64, -9223372036854775808.0, 0x8000000000000000u},
        WriteRangeCase{"int64_2_63", kInt64, 9223372036854775808.0, std::nullopt},
        WriteRangeCase{"float32_largest", kFloat32, 3.4028234663852886e38, 0x7F7FFFFFu},
        WriteRangeCase{"float32_beyond", kFloat32, 3.5e38, std::nullopt},
        WriteRangeCase{"float32_nan", kFloat32, std::numeric_limits<double>::quiet_NaN(),
                       std::nullopt},
        WriteRangeCase{"float32_value", kFloat32, -1234.5, 0xC49A5000u},
        WriteRangeCase{"field_highest", kField3, 7, 7u},
        WriteRangeCase{"field_above", kField3, 8, std::nullopt},
        WriteRangeCase{"field_negative", kField3, -1, std::nullopt}),
    test::CaseName());

// A raw value must fit the width of its layout and also decode to a number. 0x100000000 needs a
// 33rd bit and 8 a fourth one, while the NaN pattern fits its 32 bits and is refused all the same.
TEST(RawOf, AValueOfTheLayoutOnly) {
    EXPECT_TRUE(IsRawOf(0xFFFFFFFF, kUint32));
    EXPECT_FALSE(IsRawOf(0x100000000, kUint32));
    EXPECT_FALSE(IsRawOf(0x7FC00000, kFloat32));  // NaN
    EXPECT_FALSE(IsRawOf(8, kField3));
    EXPECT_TRUE(IsRawOf(7, kField3));
}

// Scaling of the wide formats: the raw number enters with a 64-bit mantissa.
TEST(WideScaling, KeepsTheBitsOfA64BitIntegerBeyond2To53) {
    // 2^53 + 1 is no double: raw + 1 in doubles would give 2^53 (ties to even).
    RawNumber n;
    // The kind stays at its default, so these checks rely on that default making ScaledValue read
    // whole.
    n.whole = 9007199254740993u;
    EXPECT_EQ(ScaledValue(n, 1, -1, 0), 9007199254740994.0);
    // Unscaled: the nearest double of the raw number.
    EXPECT_EQ(ScaledValue(n, 1, 0, 0), 9007199254740992.0);
    // Read as a signed 64-bit integer, these bits would be -1 and the scaled result would round to
    // zero.
    n.whole = 18446744073709551615u;  // above 2^63 enters whole
    EXPECT_EQ(ScaledValue(n, 0.001, 0, 0), 18446744073709552.0);
}

TEST(WideScaling, RoundsAFloatToAccuracyAndKeepsAHugeOne) {
    RawNumber n;
    // Needed before real is set, as the default kind would have the value taken from whole.
    n.kind = RawNumber::Kind::Real;
    // The nearest float is slightly below 21.456, and rounding to two decimals removes that
    // difference.
    n.real = static_cast<float>(21.456f);
    EXPECT_EQ(ScaledValue(n, 1, 0, 2), 21.46);
    n.real = 1e30;  // beyond the 64-bit integers: no decimals left to round
    EXPECT_EQ(ScaledValue(n, 2, 0, 3), 2e30);
    // A tie again goes to the even neighbour, -2; rounding halves away from zero would give -3.
    n.real = -2.5;
    EXPECT_EQ(ScaledValue(n, 1, 0, 0), -2.0);
}

// The value is divided by the scale and then goes through the range and rounding rules of the
// layout: 230.5 / 0.1 is 2305, and -10 / 0.1 is -100, which is 0xFFFFFF9C in 32 bits. A scale of 0
// cannot be inverted and gives no raw value. For a float layout the result is the bit pattern of
// 21.5, with no rounding to an integer.
TEST(WideScaling, WriteRuleInvertsTheScaling) {
    EXPECT_EQ(RawValueFor(230.5, 0.1, 0, kInt32), 2305u);
    EXPECT_EQ(RawValueFor(-10, 0.1, 0, kInt32), 0xFFFFFF9Cu);
    EXPECT_FALSE(RawValueFor(1, 0, 0, kInt32));
    EXPECT_EQ(RawValueFor(21.5, 1, 0, kFloat32), 0x41AC0000u);
}

}  // namespace
}  // namespace velkaro
