// The server side of Modbus TCP: the requests that a client's bytes hold, and the frames of
// the answers. A header that breaks the framing (another protocol, a length that no request
// has) ends the connection: nothing after it can be read as a request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/MbapFrame.h"

namespace velkaro {

struct ClientRequest {
    uint16_t TransactionId = 0;
    uint8_t UnitId = 0;
    std::vector<uint8_t> Pdu;  // function code and data, 1 to kMaxPduLength bytes
};

// Exception codes that the gateway gives itself.
inline constexpr uint8_t kIllegalFunction = 0x01;
inline constexpr uint8_t kIllegalDataValue = 0x03;
inline constexpr uint8_t kServerBusy = 0x06;
inline constexpr uint8_t kPathUnavailable = 0x0A;
inline constexpr uint8_t kTargetFailedToRespond = 0x0B;

class MbapRequestReader {
  public:
    using Deliver = std::function<void(ClientRequest)>;
    // Reads the bytes of the connection; deliver gets each complete request. False once a
    // header broke the framing (nothing more is read).
    bool Take(std::span<const uint8_t> bytes, const Deliver& deliver);

  private:
    std::array<uint8_t, kMbapHeaderLength + kMaxPduLength> frame_{};
    std::size_t held_ = 0;
    bool broken_ = false;
};

// The MBAP frame of an answer PDU.
std::vector<uint8_t> MbapAnswer(uint16_t transactionId, uint8_t unitId,
                                std::span<const uint8_t> pdu);
// The PDU of an exception answer to the function.
std::vector<uint8_t> ExceptionPdu(uint8_t function, uint8_t code);

// Of a read (01 to 04): whether its PDU is well formed (5 bytes, a quantity from 1 to 2000
// bits or 125 registers, no address past 65535).
bool IsSoundRead(std::span<const uint8_t> pdu);

}  // namespace velkaro
