/*
 * Answers Modbus reads from values the server already holds. The constructor builds places_, an
 * index from port, slave, register kind and address to a point, which is not changed afterwards.
 * Answer decodes the read, has Places look up its addresses, then checks and encodes the values
 * under the lock. One address that cannot be served leaves the whole read unanswered.
 */
#include "gateway/CachedReads.h"

#include "core/PointLayout.h"
#include "engine/Decode.h"

namespace velkaro {

namespace {

// The register kind that a read function reads.
int32_t KindOf(uint8_t function) {
    switch (function) {
        case 0x01:
            return kCoils;
        case 0x02:
            return kDiscreteInputs;
        case 0x03:
            return kHoldingRegisters;
        default:
            return kInputRegisters;
    }
}

bool IsBitKind(int32_t kind) {
    return kind == kCoils || kind == kDiscreteInputs;
}

}  // namespace

// Packs the parts into fields that do not overlap: port from bit 32, slave in bits 24 to 31, kind
// in 16 to 23, address in 0 to 15. Port 1, slave 2 and address 99 give 0x1 above, 0x02 next and
// 0x0063 at the bottom.
uint64_t CachedReads::Key(int32_t port, uint8_t slave, int32_t kind, int32_t address) {
    return (static_cast<uint64_t>(port) << 32) | (uint64_t{slave} << 24) |
           (static_cast<uint64_t>(kind & 0xFF) << 16) | static_cast<uint64_t>(address & 0xFFFF);
}

CachedReads::CachedReads(const PointDatabase& db) {
    for (const auto& port : db.PortList) {
        for (const auto& plc : port->PLCs) {
            for (const auto& point : plc->Points) {
                const PointRecord& p = *point;
                if (IsBitKind(p.RegisterKind)) {
                    // Address counts from 1 and a PDU from 0, so address 100 is filed under 99.
                    // try_emplace keeps the first point when two share an address.
                    places_.try_emplace(
                        Key(port->PortNumber, p.ModbusID, p.RegisterKind, p.Address - 1),
                        Place{&p, 0});
                    continue;
                }
                if (p.Layout.FieldWidth != 0) {
                    continue;
                }
                // A point of two registers at address 100 is filed under 99 with index 0 and under
                // 100 with index 1.
                for (int32_t i = 0; i < RegistersOf(p); ++i) {
                    places_.try_emplace(
                        Key(port->PortNumber, p.ModbusID, p.RegisterKind, p.Address - 1 + i),
                        Place{&p, static_cast<uint8_t>(i)});
                }
            }
        }
    }
}

std::optional<std::vector<CachedReads::Place>> CachedReads::Places(int32_t port, uint8_t slave,
                                                                   int32_t kind, int32_t first,
                                                                   int32_t count) const {
    std::vector<Place> found;
    found.reserve(static_cast<std::size_t>(count));
    for (int32_t a = first; a < first + count; ++a) {
        const auto it = places_.find(Key(port, slave, kind, a));
        if (it == places_.end()) {
            return std::nullopt;
        }
        found.push_back(it->second);
    }
    return found;
}

std::optional<std::vector<uint8_t>> CachedReads::Answer(int32_t port, uint8_t slave,
                                                        std::span<const uint8_t> pdu, double oldest,
                                                        std::mutex& PointValueLock) const {
    const int32_t kind = KindOf(pdu[0]);
    const int32_t first = (pdu[1] << 8) | pdu[2];
    const int32_t count = (pdu[3] << 8) | pdu[4];
    const std::optional<std::vector<Place>> places = Places(port, slave, kind, first, count);
    if (!places) {
        return std::nullopt;
    }
    const bool bits = IsBitKind(kind);
    const std::size_t bytes =
        bits ? (static_cast<std::size_t>(count) + 7) / 8 : 2 * static_cast<std::size_t>(count);
    std::vector<uint8_t> answer(2 + bytes, 0);
    answer[0] = pdu[0];
    answer[1] = static_cast<uint8_t>(bytes);
    // Held over the whole loop, so the values of one answer belong together. The lookup above
    // needs no lock, as places_ stays unchanged.
    const std::lock_guard lock(PointValueLock);
    for (std::size_t i = 0; i < places->size(); ++i) {
        const PointRecord& p = *(*places)[i].point;
        // A confirmed write sets the value and leaves RealValue with what the device last
        // gave: until the point is read again, its registers are the device's to say.
        if (p.Quality != kQualityGood || p.TimeStamp < oldest ||
            ValueOf(p, p.RealValue) != p.Value) {
            return std::nullopt;
        }
        if (bits) {
            // Bits fill each byte from the lowest up: i = 9 goes to bit 1 of answer[3].
            answer[2 + i / 8] |= static_cast<uint8_t>((p.RealValue != 0 ? 1 : 0) << (i % 8));
            continue;
        }
        // The index lets a read begin or end in the middle of a point of several registers.
        const uint16_t word = RegistersOf(p.RealValue, p.Layout)[(*places)[i].index];
        answer[2 + 2 * i] = static_cast<uint8_t>(word >> 8);
        answer[3 + 2 * i] = static_cast<uint8_t>(word);
    }
    return answer;
}

}  // namespace velkaro
