// Requests passed through from a client as they came: any function, framed for the RTU line,
// and the length of the answer that ends one, known from the answer's first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velkaro {

// The longest RTU frame: address, 253 bytes of PDU, CRC.
inline constexpr std::size_t kMaxRtuFrameLength = 256;

// The RTU frame of the PDU for the slave: address, PDU, CRC. The PDU has 1 to 253 bytes.
std::vector<uint8_t> RawRtuFrame(uint8_t slave, std::span<const uint8_t> pdu);

// The whole length of the answer that starts with the received bytes (address, function, ...)
// to the request (an RTU frame): an exception answer 5 bytes, a function whose answer gives its
// own length (a read, a write echo, a diagnostic echo, ...) that length; 0 while too few bytes
// have come to tell. For a function of no known answer form, the answer ends at the first
// length from 4 bytes up whose last two bytes are the CRC of the bytes before them.
std::size_t RawAnswerLength(std::span<const uint8_t> received, std::span<const uint8_t> request);
// Whether the function's answer says nothing of its own length.
bool RawAnswerUnframed(uint8_t function);

}  // namespace velkaro
