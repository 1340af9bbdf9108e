// CRC-16 of Modbus RTU frames.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkaro {

// The CRC of the first length bytes; its low-order byte is sent first.
uint16_t Crc16(const uint8_t* bytes, std::size_t length);

inline uint8_t CrcLow(uint16_t crc) {
    return static_cast<uint8_t>(crc & 0xFF);
}
inline uint8_t CrcHigh(uint16_t crc) {
    return static_cast<uint8_t>(crc >> 8);
}

}  // namespace velkaro
