#include "main/engine/Decode.h"

#include <vector>

#include "main/Extended.h"

namespace velkaro {

namespace {

constexpr int32_t kMostDecimals = 9;
constexpr std::size_t kDataStart = 3;  // slave address, function code, byte count

// The raw value of the point d items after the first of the block, if the answer holds it.
bool RawValueAt(const uint8_t* answer, std::size_t length, int32_t kind, int64_t d, uint16_t& raw) {
    if (kind == kCoils || kind == kDiscreteInputs) {
        const auto byte = kDataStart + static_cast<std::size_t>(d / 8);
        if (byte >= length) {
            return false;
        }
        raw = (answer[byte] >> (d % 8)) & 1;  // the lowest address in bit 0
        return true;
    }
    const auto high = kDataStart + 2 * static_cast<std::size_t>(d);
    if (high + 1 >= length) {
        return false;
    }
    raw = static_cast<uint16_t>(answer[high] << 8 | answer[high + 1]);
    return true;
}

// One update of a point as clients see it, under the point value lock, which the caller holds:
// all fields change at once. A read also stores the raw value; a write leaves RealValue with
// what the device last gave.
void StoreGoodValue(PointRecord& point, uint16_t scaledFrom, double value,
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

void SetGoodValue(PointRecord& point, uint16_t scaledFrom, const PointUpdate& update,
                  bool storeRaw) {
    const double value = ScaleValue(point, scaledFrom);
    const std::lock_guard lock(update.PointValueLock);
    StoreGoodValue(point, scaledFrom, value, update, storeRaw);
}

struct DecodedValue {
    PointRecord* point;
    uint16_t raw;
    double value;
};

}  // namespace

int32_t PowerOfTen(int32_t Accuracy) {
    int32_t factor = 1;
    for (int32_t i = 0; i < Accuracy && i < kMostDecimals; ++i) {
        factor *= 10;
    }
    return factor;
}

double ScaleValue(const PointRecord& point, uint32_t raw) {
    // Unscaled points are the common case: raw * 1 - 0 is exact at every step and rounds to
    // itself at any number of decimals.
    if (point.Mult == 1.0 && point.Delta == 0.0) {
        return raw;
    }
    const int32_t F = PowerOfTen(point.Accuracy);
    const Extended x = (Extended::FromInt64(raw) * Extended::FromDouble(point.Mult) -
                        Extended::FromDouble(point.Delta)) *
                       Extended::FromInt64(F);
    const int64_t n = RoundEven(x);
    // The quotient is formed with a 64-bit mantissa and then rounded to a double.
    return static_cast<double>(static_cast<long double>(n) / F);
}

void DecodeResponse(const uint8_t* answer, std::size_t length, const PollRequest& request,
                    const PointUpdate& update) {
    const int32_t kind = request.RegisterKind;
    if (kind != kCoils && kind != kDiscreteInputs && kind != kInputRegisters &&
        kind != kHoldingRegisters) {
        return;
    }
    if (length < kDataStart) {
        return;
    }
    const int64_t first = request.StartAddress;
    const int64_t last = first + request.Count - 1;
    // The values are scaled first and then stored under one acquisition of the lock: a block
    // of 1960 coils would otherwise take and give back the lock 1960 times.
    thread_local std::vector<DecodedValue> decoded;
    decoded.clear();
    for (const uint16_t id : request.PointIDs) {
        PointRecord* point = update.database.FindPointByID(id);
        if (point == nullptr || point->ModbusID != answer[0] || point->RegisterKind != kind ||
            point->Address < first || point->Address > last) {
            continue;
        }
        uint16_t raw = 0;
        if (!RawValueAt(answer, length, kind, point->Address - first, raw)) {
            continue;
        }
        decoded.push_back({point, raw, ScaleValue(*point, raw)});
    }
    if (decoded.empty()) {
        return;
    }
    const std::lock_guard lock(update.PointValueLock);
    for (const DecodedValue& d : decoded) {
        StoreGoodValue(*d.point, d.raw, d.value, update, true);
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
    const uint16_t written =
        request.RegisterKind == kCoils ? (request.WriteValue != 0 ? 1 : 0) : request.WriteValue;
    SetGoodValue(*point, written, update, false);
}

}  // namespace velkaro
