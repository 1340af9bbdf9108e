// How a register point's raw value lies in its registers: the formats with their widths and
// kinds, the word and byte orders, and the bit fields of one register. The server decodes and
// encodes by these; clients show and check values by them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velkaro {

// uint16 is the default and 0, so that a point without Format is what it always was.
enum class PointFormat : uint8_t {
    Uint16,
    Int16,
    Uint32,
    Int32,
    Uint64,
    Int64,
    Float32,
    Float64,
    Bcd16,
    Bcd32,
};

// What the raw value stands for: an integer of either sign, an IEEE float, or decimal digits
// of four bits each.
enum class NumberKind : uint8_t { Unsigned, Signed, Float, Bcd };

struct FormatInfo {
    PointFormat Format;
    std::string_view Name;   // as configured and shown
    std::string_view Alias;  // the short name of other tools; "" for none
    uint8_t Registers;
    NumberKind Kind;
};

inline constexpr std::array<FormatInfo, 10> kFormats{{
    {PointFormat::Uint16, "uint16", "u16", 1, NumberKind::Unsigned},
    {PointFormat::Int16, "int16", "s16", 1, NumberKind::Signed},
    {PointFormat::Uint32, "uint32", "u32", 2, NumberKind::Unsigned},
    {PointFormat::Int32, "int32", "s32", 2, NumberKind::Signed},
    {PointFormat::Uint64, "uint64", "u64", 4, NumberKind::Unsigned},
    {PointFormat::Int64, "int64", "s64", 4, NumberKind::Signed},
    {PointFormat::Float32, "float32", "float", 2, NumberKind::Float},
    {PointFormat::Float64, "float64", "double", 4, NumberKind::Float},
    {PointFormat::Bcd16, "bcd16", "", 1, NumberKind::Bcd},
    {PointFormat::Bcd32, "bcd32", "", 2, NumberKind::Bcd},
}};
inline constexpr std::size_t kMostRegisters = 4;

constexpr const FormatInfo& InfoOf(PointFormat f) {
    return kFormats[static_cast<std::size_t>(f)];
}
// The format that name or alias spells, in letters of either case.
std::optional<PointFormat> FormatNamed(std::string_view name);

// The order of the words of a wide value, and of the two bytes inside each register: big, the
// default, puts the most significant first. As configured: "big" or "little", either case.
std::optional<bool> LittleOrderNamed(std::string_view name);

// Where a value lies in its registers and how it is read: what the decoder and the encoder of
// one point need.
struct ValueLayout {
    PointFormat Format = PointFormat::Uint16;
    bool WordLittle = false;
    bool ByteLittle = false;
    uint8_t FieldShift = 0;  // of a bit field: its lowest bit
    uint8_t FieldWidth = 0;  // of a bit field: its bits; 0 for the whole register
    uint8_t Registers() const { return InfoOf(Format).Registers; }
};

// The raw value of the registers as they came on the wire (2 bytes each, Registers() of them):
// the bit pattern of the format in the low bits, or the field's unsigned value.
uint64_t RawFromWire(const uint8_t* wire, const ValueLayout& layout);
// The inverse for a write: the registers to send, as register values in wire order.
std::array<uint16_t, kMostRegisters> RegistersOf(uint64_t raw, const ValueLayout& layout);

// The number a raw value stands for, exactly: a 64-bit integer, or a float. None for a float
// that is NaN or infinite and for BCD with a digit above 9: no value.
struct RawNumber {
    enum class Kind : uint8_t { Integer, Unsigned, Real } kind = Kind::Unsigned;
    int64_t integer = 0;
    uint64_t whole = 0;
    double real = 0.0;
    double Nearest() const;  // the nearest double
};
std::optional<RawNumber> NumberOf(uint64_t raw, const ValueLayout& layout);

// Whether raw is a raw value of the layout: no bits beyond its width, and a value (a finite
// float, BCD digits 0 to 9). What a write of a raw value must be.
bool IsRawOf(uint64_t raw, const ValueLayout& layout);

// The raw value that the number gives in the layout: an integer rounded to the nearest (ties
// to even) and inside the format's range (a bit field's 0 to 2^width - 1, bcd16 0 to 9999),
// a float finite and inside float32's range. None when it takes no such value.
std::optional<uint64_t> RawOfNumber(double number, const ValueLayout& layout);

}  // namespace velkaro
