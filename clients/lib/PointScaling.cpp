/*
 * Derives the layout of a point's registers from its row and hands it to the shared conversion
 * functions, so LayoutOf comes first in each conversion. Nothing is kept between calls.
 */
#include "clients/lib/PointScaling.h"

#include <cstdio>

#include "interface/PointCodes.h"
#include "interface/PointScaling.h"

namespace velkaro::client {

namespace {

bool IsBit(const PointConfigRow& point) {
    return point.RegisterType == kCoils || point.RegisterType == kDiscreteInputs;
}

}  // namespace

ValueLayout LayoutOf(const PointConfigRow& point) {
    ValueLayout layout;
    if (IsBit(point)) {
        return layout;
    }
    layout.Format = FormatNamed(point.Format).value_or(PointFormat::Uint16);
    layout.WordLittle = LittleOrderNamed(point.WordOrder).value_or(false);
    layout.ByteLittle = LittleOrderNamed(point.ByteOrder).value_or(false);
    // A field counts only when it lies within 16 bits: Bit 4 with BitWidth 3 gives shift 4 and
    // width 3, while Bit 14 with BitWidth 4 would end at 18 and is ignored.
    if (point.BitWidth > 0 && point.BitWidth <= 16 && point.Bit >= 0 &&
        point.Bit + point.BitWidth <= 16) {
        layout.FieldShift = static_cast<uint8_t>(point.Bit);
        layout.FieldWidth = static_cast<uint8_t>(point.BitWidth);
    }
    return layout;
}

bool IsPlain(const PointConfigRow& point) {
    const ValueLayout layout = LayoutOf(point);
    return IsBit(point) || (layout.Format == PointFormat::Uint16 && layout.FieldWidth == 0);
}

std::optional<uint64_t> RawToWrite(const PointConfigRow& point, double value) {
    return RawValueToWrite(value, point.Mult, point.Delta, LayoutOf(point),
                           point.RegisterType == kCoils);
}

std::optional<uint64_t> RawWritten(const PointConfigRow& point, uint64_t raw) {
    const bool coil = point.RegisterType == kCoils;
    if (!TakesRawValue(raw, LayoutOf(point), coil)) {
        return std::nullopt;
    }
    // For a coil only on or off counts, so a raw 5 comes back as 1.
    return coil ? (raw != 0 ? 1 : 0) : raw;
}

std::optional<double> ScaledValue(const PointConfigRow& point, uint64_t raw) {
    return ScaledValueOf(raw, LayoutOf(point), IsBit(point), point.Mult, point.Delta,
                         point.Accuracy);
}

std::string RawText(const PointConfigRow& point, uint64_t raw) {
    const ValueLayout layout = LayoutOf(point);
    if (IsPlain(point) || layout.FieldWidth != 0) {
        return std::to_string(raw);
    }
    // Four hexadecimal digits a register, as the device holds them in the format's order.
    char text[24];
    // For two registers the width is 8, so a raw 1 reads 0x00000001; four registers give 18
    // characters, within the buffer.
    std::snprintf(text, sizeof text, "0x%0*llx", 4 * layout.Registers(),
                  static_cast<unsigned long long>(raw));
    return text;
}

}  // namespace velkaro::client
