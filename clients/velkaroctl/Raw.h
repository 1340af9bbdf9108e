// velkaroctl raw: what its arguments say, and its answer in words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro::ctl {

// The request of "raw PORT SLAVE HEXPDU": port n as "n" or "COMn", slave 1 to 255, and the PDU
// in hexadecimal digits, two a byte, blanks, colons and a leading "0x" allowed: "03 0000 0002".
std::optional<int32_t> RawPortOf(std::string_view text);
std::optional<uint8_t> RawSlaveOf(std::string_view text);
std::optional<std::vector<uint8_t>> RawPduOf(std::string_view text);

// "03 04 00 0b 00 16".
std::string HexText(const std::vector<uint8_t>& bytes);

}  // namespace velkaro::ctl
