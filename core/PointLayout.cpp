#include "core/PointLayout.h"

#include "base/AsciiCase.h"

namespace velkaro {

namespace {

constexpr int32_t kRegisterBits = 16;

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

bool IsRegisterKind(int32_t kind) {
    return kind == kHoldingRegisters || kind == kInputRegisters;
}

// A key given with a value, as ReadLayout takes it: empty counts as absent.
std::optional<std::string_view> Given(const ItemValues& item, ItemKey key) {
    const std::optional<std::string_view> value = item.Value(key);
    return value && !value->empty() ? value : std::nullopt;
}

void ReadFormat(const ItemValues& item, int32_t kind, ItemLayout& out) {
    const std::optional<std::string_view> text = Given(item, ItemKey::Format);
    if (!text) {
        return;
    }
    if (!IsRegisterKind(kind)) {
        out.Problems.push_back({ItemKey::Format,
                                "a coil or discrete input is one bit and takes "
                                "no Format: ignored"});
        return;
    }
    const std::optional<PointFormat> format = FormatNamed(*text);
    if (!format) {
        out.Problems.push_back(
            {ItemKey::Format, Quoted(*text) +
                                  " is no format (int16, uint16, int32, uint32, int64, uint64, "
                                  "float32, float64, bcd16, bcd32): uint16 is taken"});
        return;
    }
    out.Layout.Format = *format;
}

void ReadOrder(const ItemValues& item, int32_t kind, ItemKey key, ItemLayout& out) {
    const std::optional<std::string_view> text = Given(item, key);
    if (!text) {
        return;
    }
    const bool words = key == ItemKey::WordOrder;
    if (!IsRegisterKind(kind) || (words && out.Layout.Registers() == 1)) {
        out.Problems.push_back({key, words
                                         ? "a value of one register has no word order: ignored"
                                         : "a coil or discrete input has no byte order: ignored"});
        return;
    }
    const std::optional<bool> little = LittleOrderNamed(*text);
    if (!little) {
        out.Problems.push_back({key, Quoted(*text) + " is neither big nor little: big is taken"});
        return;
    }
    (words ? out.Layout.WordLittle : out.Layout.ByteLittle) = *little;
}

// An integer key of a bit field from low to high; none, with a problem, for any other value.
std::optional<int32_t> FieldKey(const ItemValues& item, ItemKey key, int32_t low, int32_t high,
                                ItemLayout& out) {
    const std::optional<std::string_view> text = Given(item, key);
    if (!text) {
        return std::nullopt;
    }
    const std::optional<int32_t> n = ParseInteger(*text);
    if (!n || *n < low || *n > high) {
        out.Problems.push_back(
            {key, Quoted(*text) + " is no " + std::string(kItemKeyNames[static_cast<size_t>(key)]) +
                      " (" + std::to_string(low) + " to " + std::to_string(high) + "): ignored"});
        return std::nullopt;
    }
    return n;
}

void ReadField(const ItemValues& item, int32_t kind, ItemLayout& out) {
    const bool given = Given(item, ItemKey::Bit) || Given(item, ItemKey::BitWidth);
    if (!given) {
        return;
    }
    const PointFormat f = out.Layout.Format;
    if (!IsRegisterKind(kind) || (f != PointFormat::Uint16 && f != PointFormat::Int16)) {
        for (const ItemKey key : {ItemKey::Bit, ItemKey::BitWidth}) {
            if (Given(item, key)) {
                out.Problems.push_back(
                    {key, "a bit field is part of one register of 16 bits; this point is " +
                              std::string(IsRegisterKind(kind) ? InfoOf(f).Name : "one bit") +
                              ": ignored"});
            }
        }
        return;
    }
    const int32_t bit = FieldKey(item, ItemKey::Bit, 0, kRegisterBits - 1, out).value_or(0);
    std::optional<int32_t> width = FieldKey(item, ItemKey::BitWidth, 1, kRegisterBits, out);
    if (width && bit + *width > kRegisterBits) {
        out.Problems.push_back({ItemKey::BitWidth, std::to_string(*width) + " bits from bit " +
                                                       std::to_string(bit) +
                                                       " pass the register's 16: ignored"});
        width.reset();
    }
    out.Layout.FieldShift = static_cast<uint8_t>(bit);
    out.Layout.FieldWidth = static_cast<uint8_t>(width.value_or(1));
}

void ReadWriteFunction(const ItemValues& item, int32_t kind, ItemLayout& out) {
    const std::optional<std::string_view> text = Given(item, ItemKey::WriteFunction);
    if (!text || EqualNoAsciiCase(*text, "auto")) {
        return;
    }
    if (EqualNoAsciiCase(*text, "multiple")) {
        out.WriteMultiple = true;
    } else if (!EqualNoAsciiCase(*text, "single")) {
        out.Problems.push_back(
            {ItemKey::WriteFunction,
             Quoted(*text) + " is none of auto, multiple and single: auto is taken"});
    } else if (IsRegisterKind(kind) && out.Layout.Registers() > 1) {
        out.Problems.push_back(
            {ItemKey::WriteFunction,
             "single: a value of " + std::to_string(out.Layout.Registers()) +
                 " registers is written by one function 16 request, never in parts"});
    }
}

}  // namespace

ItemLayout ReadLayout(const ItemValues& item, int32_t kind) {
    ItemLayout out;
    ReadFormat(item, kind, out);
    ReadOrder(item, kind, ItemKey::WordOrder, out);
    ReadOrder(item, kind, ItemKey::ByteOrder, out);
    ReadField(item, kind, out);
    ReadWriteFunction(item, kind, out);
    return out;
}

}  // namespace velkaro
