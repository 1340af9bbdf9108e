/*
 * Converts between register bytes, raw bit patterns and numbers, driven by a ValueLayout. Reading
 * goes from RawFromWire, which undoes the byte and word orders and cuts out a bit field, to
 * NumberOf, which interprets the pattern. Writing goes the other way, from RawOfNumber, which
 * rounds and checks the range, to RegistersOf. In the number conversions a bit field takes
 * precedence over the format and counts as unsigned. No state is kept, and a value that does not
 * fit comes back as nullopt, not clipped.
 */
#include "interface/PointFormat.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>

#include "base/AsciiCase.h"
#include "base/Extended.h"

namespace velkaro {

namespace {

// The raw value's bits: 16 a register.
uint32_t BitsOf(PointFormat f) {
    // InfoOf indexes kFormats by the enum's value, so the table must keep the order of
    // PointFormat.
    return 16u * InfoOf(f).Registers;
}

uint64_t LowMask(uint32_t bits) {
    // A shift by 64 would be undefined, so the full width is a case of its own.
    return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

// The value of BCD digits; none when one of them is above 9.
std::optional<uint64_t> BcdValue(uint64_t raw, uint32_t bits) {
    uint64_t value = 0;
    // Goes from the top digit down, so 0x1234 builds 1, 12, 123, 1234. The shift is signed because
    // the loop ends when it falls below 0.
    for (int32_t shift = static_cast<int32_t>(bits) - 4; shift >= 0; shift -= 4) {
        const uint64_t digit = raw >> shift & 0xF;
        if (digit > 9) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// The inverse of BcdValue, lowest digit first: 1234 gives 0x1234. Digits beyond the width are
// dropped, so RawOfNumber limits the value beforehand.
uint64_t BcdOf(uint64_t value, uint32_t bits) {
    uint64_t raw = 0;
    for (uint32_t shift = 0; shift < bits; shift += 4) {
        raw |= (value % 10) << shift;
        value /= 10;
    }
    return raw;
}

// The nearest integer of q (ties to even) when it lies from low to high; q finite.
std::optional<uint64_t> RoundedIn(double q, int64_t low, uint64_t high) {
    constexpr double kTwo63 = 9223372036854775808.0;
    // Values from 2^63 on do not fit the int64 that RoundEven returns, so they are settled before
    // it is called.
    if (q >= kTwo63) {
        // An integer already; only uint64 reaches so far.
        return high > uint64_t{INT64_MAX} && q < 2 * kTwo63
                   ? std::optional(static_cast<uint64_t>(q))
                   : std::nullopt;
    }
    if (q < -kTwo63) {
        return std::nullopt;
    }
    const int64_t n = RoundEven(q);  // exact in this range
    // The range is tested after rounding: with 0 to 65535, -0.5 becomes 0 and passes, while
    // 65535.5 becomes 65536 and is refused. The sign test keeps a negative n from turning into a
    // huge unsigned number in the comparison with high.
    if (n < low || (n > 0 && static_cast<uint64_t>(n) > high)) {
        return std::nullopt;
    }
    // A negative n comes back in two's complement over 64 bits; RawOfNumber cuts it to the
    // format's width.
    return static_cast<uint64_t>(n);
}

}  // namespace

std::optional<PointFormat> FormatNamed(std::string_view name) {
    for (const FormatInfo& f : kFormats) {
        // The emptiness test keeps a format without an alias from being compared by it.
        if (EqualNoAsciiCase(name, f.Name) ||
            (!f.Alias.empty() && EqualNoAsciiCase(name, f.Alias))) {
            return f.Format;
        }
    }
    return std::nullopt;
}

std::optional<bool> LittleOrderNamed(std::string_view name) {
    if (EqualNoAsciiCase(name, "big")) {
        return false;
    }
    if (EqualNoAsciiCase(name, "little")) {
        return true;
    }
    return std::nullopt;
}

uint64_t RawFromWire(const uint8_t* wire, const ValueLayout& layout) {
    const uint8_t n = layout.Registers();
    uint64_t raw = 0;
    for (uint8_t i = 0; i < n; ++i) {
        const uint8_t* r = wire + 2 * std::size_t{i};
        const uint64_t word = layout.ByteLittle ? (r[1] << 8 | r[0]) : (r[0] << 8 | r[1]);
        // The place counts words from the least significant. For a float32 of 1.0 (0x3F800000) in
        // big order, the first register 0x3F80 gets place 1 and the second, 0x0000, place 0.
        const uint32_t place = layout.WordLittle ? i : n - 1u - i;
        raw |= word << (16 * place);
    }
    if (layout.FieldWidth != 0) {
        // With shift 4 and width 3, a register of 0x0065 gives 0x6.
        raw = raw >> layout.FieldShift & LowMask(layout.FieldWidth);
    }
    return raw;
}

// Takes raw as the pattern of whole registers: FieldShift and FieldWidth play no part here.
// Elements past Registers() stay 0 and are not part of the value.
std::array<uint16_t, kMostRegisters> RegistersOf(uint64_t raw, const ValueLayout& layout) {
    std::array<uint16_t, kMostRegisters> registers{};
    const uint8_t n = layout.Registers();
    for (uint8_t i = 0; i < n; ++i) {
        const uint32_t place = layout.WordLittle ? i : n - 1u - i;
        const auto word = static_cast<uint16_t>(raw >> (16 * place));
        registers[i] = layout.ByteLittle ? static_cast<uint16_t>(word << 8 | word >> 8) : word;
    }
    return registers;
}

// Above 2^53 an integer may lose its lowest bits here: 9007199254740993 becomes 9007199254740992.
double RawNumber::Nearest() const {
    switch (kind) {
        case Kind::Integer:
            return static_cast<double>(integer);
        case Kind::Unsigned:
            return static_cast<double>(whole);
        case Kind::Real:
            return real;
    }
    return 0.0;
}

std::optional<RawNumber> NumberOf(uint64_t raw, const ValueLayout& layout) {
    RawNumber number;
    const uint32_t bits = BitsOf(layout.Format);
    if (layout.FieldWidth != 0) {
        number.whole = raw;  // a field is unsigned whatever its format
        return number;
    }
    switch (InfoOf(layout.Format).Kind) {
        case NumberKind::Unsigned:
            number.whole = raw & LowMask(bits);
            return number;
        case NumberKind::Signed: {
            // Sign extension from the format's top bit.
            const uint32_t unused = 64 - bits;
            number.kind = RawNumber::Kind::Integer;
            // The value's sign bit is moved to bit 63, and the signed shift back copies it down:
            // an int16 of 0xFFFE becomes -2.
            number.integer = static_cast<int64_t>(raw << unused) >> unused;
            return number;
        }
        case NumberKind::Float:
            number.kind = RawNumber::Kind::Real;
            number.real = bits == 32 ? std::bit_cast<float>(static_cast<uint32_t>(raw))
                                     : std::bit_cast<double>(raw);
            if (!std::isfinite(number.real)) {
                return std::nullopt;
            }
            return number;
        case NumberKind::Bcd: {
            const std::optional<uint64_t> value = BcdValue(raw, bits);
            if (!value) {
                return std::nullopt;
            }
            number.whole = *value;
            return number;
        }
    }
    return std::nullopt;
}

bool IsRawOf(uint64_t raw, const ValueLayout& layout) {
    // NumberOf ignores or masks bits above the width for integers, so they are tested separately:
    // a field of width 3 takes 7 but not 8.
    const uint32_t bits = layout.FieldWidth != 0 ? layout.FieldWidth : BitsOf(layout.Format);
    return (raw & ~LowMask(bits)) == 0 && NumberOf(raw, layout).has_value();
}

std::optional<uint64_t> RawOfNumber(double q, const ValueLayout& layout) {
    if (!std::isfinite(q)) {
        return std::nullopt;
    }
    const uint32_t bits = BitsOf(layout.Format);
    if (layout.FieldWidth != 0) {
        return RoundedIn(q, 0, LowMask(layout.FieldWidth));
    }
    switch (InfoOf(layout.Format).Kind) {
        case NumberKind::Unsigned:
            return RoundedIn(q, 0, LowMask(bits));
        case NumberKind::Signed: {
            // For int16 high is 32767 and low -32768. The mask on the result then turns -1 into
            // 0xFFFF, without the upper bits that IsRawOf would refuse.
            const uint64_t high = LowMask(bits - 1);
            const std::optional<uint64_t> n = RoundedIn(q, -static_cast<int64_t>(high) - 1, high);
            return n ? std::optional(*n & LowMask(bits)) : std::nullopt;
        }
        case NumberKind::Float:
            if (bits == 64) {
                return std::bit_cast<uint64_t>(q);
            }
            // Must precede the cast, since converting a double outside float's range is undefined.
            if (std::fabs(q) > FLT_MAX) {
                return std::nullopt;  // no float32 holds it
            }
            return std::bit_cast<uint32_t>(static_cast<float>(q));
        case NumberKind::Bcd: {
            // The largest numbers of 4 and 8 decimal digits.
            const uint64_t high = bits == 16 ? 9999 : 99999999;
            const std::optional<uint64_t> n = RoundedIn(q, 0, high);
            return n ? std::optional(BcdOf(*n, bits)) : std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace velkaro
