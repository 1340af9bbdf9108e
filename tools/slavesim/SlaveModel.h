// The data of one simulated Modbus slave and its answers to the requests of functions 01 to 06.
#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "tools/slavesim/Export.h"

namespace velkaro::sim {

using Bytes = std::vector<uint8_t>;

// Every protocol address 0..FFFF of the four tables, by register kind (0 coils, 1 discrete
// inputs, 3 input registers, 4 holding registers); bits are 0 or 1.
struct VELKARO_SLAVESIM_API SlaveTables {
    SlaveTables();
    std::vector<uint16_t>* Table(int32_t kind);
    const std::vector<uint16_t>* Table(int32_t kind) const;

    std::vector<uint16_t> coils, discreteInputs, inputRegisters, holdingRegisters;
    // Addresses the slave does not have, by kind and address: a read or write that takes one
    // is refused with exception 02, as by a device whose map has a hole.
    std::set<std::pair<int32_t, uint16_t>> lacking;
};

// Exception codes of the Modbus application protocol.
inline constexpr uint8_t kIllegalFunction = 0x01;
inline constexpr uint8_t kIllegalDataAddress = 0x02;
inline constexpr uint8_t kIllegalDataValue = 0x03;
inline constexpr uint8_t kSlaveDeviceFailure = 0x04;

// The answer to an 8-byte request (its CRC already checked) without the CRC: address,
// function code and data, or the three bytes of an exception answer. Writes change tables.
VELKARO_SLAVESIM_API Bytes AnswerRequest(SlaveTables& tables, const uint8_t* request);

// The three bytes of an exception answer to the request (without the CRC).
VELKARO_SLAVESIM_API Bytes ExceptionAnswer(const uint8_t* request, uint8_t code);

// Writes the request's write (function 05 or 06) without answering, as a broadcast does.
VELKARO_SLAVESIM_API void ApplyWrite(SlaveTables& tables, const uint8_t* request);

}  // namespace velkaro::sim
