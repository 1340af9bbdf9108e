// The reads that the gateway answers from the server's values: every coil, input or register
// asked for is (part of) a point of the unit's port and slave whose value is good and fresh.
// A register of a bit field is not the field: such a read goes to the line.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/PointDatabase.h"

namespace velkaro {

class CachedReads {
  public:
    // The index of the session's points; db stays as it is while the index is used.
    explicit CachedReads(const PointDatabase& db);

    // The answer PDU to the sound read (function 01 to 04) of the slave of the port, when every
    // address it asks for has a value of quality good stamped no earlier than oldest (an OLE
    // date); nothing otherwise. Looks at the values under the lock.
    std::optional<std::vector<uint8_t>> Answer(int32_t port, uint8_t slave,
                                               std::span<const uint8_t> pdu, double oldest,
                                               std::mutex& PointValueLock) const;

  private:
    struct Place {
        const PointRecord* point;
        uint8_t index;  // of the register in the point's; 0 for a bit
    };
    static uint64_t Key(int32_t port, uint8_t slave, int32_t kind, int32_t address);
    // The point for each address asked for, or nothing when one has none.
    std::optional<std::vector<Place>> Places(int32_t port, uint8_t slave, int32_t kind,
                                             int32_t first, int32_t count) const;
    std::unordered_map<uint64_t, Place> places_;
};

}  // namespace velkaro
