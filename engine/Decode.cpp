#include "engine/Decode.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "base/Extended.h"
#include "core/PointLayout.h"

namespace velkaro {

namespace {

constexpr std::size_t kDataStart = 3;  // slave address, function code, byte count

bool IsReadKind(int32_t kind) {
    return kind == kCoils || kind == kDiscreteInputs || kind == kInputRegisters ||
           kind == kHoldingRegisters;
}

// Where a point's raw value stands in an answer: the data byte of a bit, or a register's high
// byte.
constexpr uint8_t kRegister = 0xFF;
struct Place {
    std::size_t byte;
    uint8_t bit;  // kRegister for a register
};

// The place of the point d items after the first of the block.
Place PlaceOf(int32_t kind, int64_t d) {
    if (kind == kCoils || kind == kDiscreteInputs) {
        // The lowest address in bit 0.
        return {kDataStart + static_cast<std::size_t>(d / 8), static_cast<uint8_t>(d % 8)};
    }
    return {kDataStart + 2 * static_cast<std::size_t>(d), kRegister};
}

// The least answer length that holds the point's value at the place.
std::size_t LengthHolding(const Place& at, const PointRecord& point) {
    return at.byte + (at.bit == kRegister ? 2 * std::size_t{point.Layout.Registers()} : 1);
}

// A register of the default layout: its raw value is the register as it came.
bool IsPlainRegister(const ValueLayout& layout) {
    return layout.Format == PointFormat::Uint16 && !layout.ByteLittle && layout.FieldWidth == 0;
}

uint16_t RawAt(const uint8_t* answer, std::size_t byte, uint8_t bit) {
    if (bit == kRegister) {
        return static_cast<uint16_t>(answer[byte] << 8 | answer[byte + 1]);
    }
    return (answer[byte] >> bit) & 1;
}

// The point of the ID if the block of the slave holds it: of the block's kind, inside its range.
PointRecord* PointOfBlock(const PointDatabase& database, uint16_t id, uint8_t slave, int32_t kind,
                          int64_t first, int64_t last) {
    PointRecord* point = database.FindPointByID(id);
    if (point == nullptr || point->ModbusID != slave || point->RegisterKind != kind ||
        point->Address < first || LastAddressOf(*point) > last) {
        return nullptr;
    }
    return point;
}

bool IsUnscaled(const PointRecord& point) {
    return velkaro::IsUnscaled(point.Mult, point.Delta);
}

// One update of a point as clients see it, under the point value lock, which the caller holds:
// all fields change at once. A read also stores the raw value; a write leaves RealValue with
// what the device last gave.
void StoreGoodValue(PointRecord& point, uint64_t scaledFrom, double value,
                    const PointUpdate& update, bool storeRaw) {
    const PointChanges::Seen before = PointChanges::Of(point);
    if (storeRaw) {
        point.RealValue = scaledFrom;
    }
    point.MissedReply = 0;
    point.Quality = kQualityGood;
    point.Value = value;
    point.TimeStamp = update.now;
    update.database.Changes.Note(point, before);
}

// An answer whose raw value is no value of the point's format (a float that is not finite, a
// BCD digit above 9): the point keeps its value and says why, with the raw value that came.
void StoreNoValue(PointRecord& point, uint64_t raw, const PointUpdate& update) {
    const PointChanges::Seen before = PointChanges::Of(point);
    point.RealValue = raw;
    point.MissedReply = 0;
    point.Quality = kQualityNoValue;
    point.TimeStamp = update.now;
    update.database.Changes.Note(point, before);
}

void Store(PointRecord& point, uint64_t raw, std::optional<double> value,
           const PointUpdate& update) {
    if (value) {
        StoreGoodValue(point, raw, *value, update, true);
    } else {
        StoreNoValue(point, raw, update);
    }
}

// The raw value of the point at its place in the answer.
uint64_t RawOf(const PointRecord& point, const uint8_t* answer, const Place& at) {
    return at.bit == kRegister ? RawFromWire(answer + at.byte, point.Layout)
                               : RawAt(answer, at.byte, at.bit);
}

}  // namespace

std::optional<double> ValueOf(const PointRecord& point, uint64_t raw) {
    const bool bit = point.RegisterKind == kCoils || point.RegisterKind == kDiscreteInputs;
    return ScaledValueOf(raw, point.Layout, bit, point.Mult, point.Delta, point.Accuracy);
}

namespace {

struct DecodedValue {
    PointRecord* point;
    uint64_t raw;
    std::optional<double> value;
};

}  // namespace

double ScaleValue(const PointRecord& point, uint32_t raw) {
    return ScaledValue(raw, point.Mult, point.Delta, point.Accuracy);
}

void DecodeResponse(const uint8_t* answer, std::size_t length, const PollRequest& request,
                    const PointUpdate& update) {
    const int32_t kind = request.RegisterKind;
    if (!IsReadKind(kind) || length < kDataStart) {
        return;
    }
    const int64_t first = request.StartAddress;
    const int64_t last = first + request.Count - 1;
    // The values are scaled first and then stored under one acquisition of the lock: a block
    // of 1960 coils would otherwise take and give back the lock 1960 times.
    thread_local std::vector<DecodedValue> decoded;
    decoded.clear();
    for (const uint16_t id : request.PointIDs) {
        PointRecord* point = PointOfBlock(update.database, id, answer[0], kind, first, last);
        if (point == nullptr) {
            continue;
        }
        const Place at = PlaceOf(kind, point->Address - first);
        if (length < LengthHolding(at, *point)) {
            continue;
        }
        const uint64_t raw = RawOf(*point, answer, at);
        decoded.push_back({point, raw, ValueOf(*point, raw)});
    }
    if (decoded.empty()) {
        return;
    }
    const std::lock_guard lock(update.PointValueLock);
    for (const DecodedValue& d : decoded) {
        Store(*d.point, d.raw, d.value, update);
    }
}

BlockDecoder::BlockDecoder(const PollRequest& request, const PointDatabase& database)
    : slave_(static_cast<uint8_t>(request.ModbusID)), needed_(kDataStart) {
    const int32_t kind = request.RegisterKind;
    if (!IsReadKind(kind)) {
        return;
    }
    const int64_t first = request.StartAddress;
    const int64_t last = first + request.Count - 1;
    for (const uint16_t id : request.PointIDs) {
        PointRecord* point = PointOfBlock(database, id, slave_, kind, first, last);
        if (point == nullptr) {
            continue;
        }
        const Place at = PlaceOf(kind, point->Address - first);
        // No answer is this long: every decoding goes the way of DecodeResponse, which skips
        // what the answer does not hold.
        if (at.byte > UINT16_MAX) {
            needed_ = SIZE_MAX;
            continue;
        }
        needed_ = std::max(needed_, LengthHolding(at, *point));
        // Scaled, or read through its layout: worked out once for each raw value.
        const bool scaled =
            !IsUnscaled(*point) || (at.bit == kRegister && !IsPlainRegister(point->Layout));
        anyScaled_ = anyScaled_ || scaled;
        slots_.push_back(
            {point, 0.0, 0, static_cast<uint16_t>(at.byte), at.bit, scaled, false, true});
    }
}

void BlockDecoder::Decode(const uint8_t* answer, std::size_t length, const PollRequest& request,
                          const PointUpdate& update) {
    // The answer of another slave, or one too short for some point: the slow way, point by
    // point, which has the same outcome where both apply.
    if (length < needed_ || answer[0] != slave_) {
        DecodeResponse(answer, length, request, update);
        return;
    }
    if (slots_.empty()) {
        return;
    }
    // Scaled outside the lock, and only when the raw value differs from the last one.
    if (anyScaled_) {
        for (Slot& slot : slots_) {
            if (!slot.scaled) {
                continue;
            }
            const uint64_t raw = RawOf(*slot.point, answer, {slot.byte, slot.bit});
            if (!slot.known || slot.raw != raw) {
                const std::optional<double> value = ValueOf(*slot.point, raw);
                slot.value = value.value_or(0.0);
                slot.good = value.has_value();
                slot.raw = raw;
                slot.known = true;
            }
        }
    }
    // The points lie apart in memory, each a cache miss of its own: their value fields are
    // asked for a few points ahead, so that the misses overlap.
    constexpr std::size_t kAhead = 16;
    const std::lock_guard lock(update.PointValueLock);
    const std::size_t n = slots_.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) {
            __builtin_prefetch(&slots_[i + kAhead].point->RealValue, 1);
        }
        const Slot& slot = slots_[i];
        if (slot.scaled) {
            Store(*slot.point, slot.raw, slot.good ? std::optional(slot.value) : std::nullopt,
                  update);
        } else {
            const uint16_t raw = RawAt(answer, slot.byte, slot.bit);
            StoreGoodValue(*slot.point, raw, raw, update, true);
        }
    }
}

void UpdateWrittenPoint(const PollRequest& request, const PointUpdate& update) {
    if (request.PointIDs.empty()) {
        return;
    }
    PointRecord* point = update.database.FindPointByID(request.PointIDs.front());
    if (point == nullptr) {
        return;
    }
    const uint64_t written =
        request.RegisterKind == kCoils ? (request.WriteValue != 0 ? 1 : 0) : request.WriteValue;
    // What the encoder sent is a value of the format: a write of no value is refused before
    // it is queued.
    const double value = ValueOf(*point, written).value_or(point->Value);
    const std::lock_guard lock(update.PointValueLock);
    StoreGoodValue(*point, written, value, update, false);
}

}  // namespace velkaro
