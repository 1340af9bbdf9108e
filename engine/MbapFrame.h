// Modbus TCP's MBAP framing, beside RTU's: a request of the transactions (an RTU frame) as an
// MBAP frame, the checks of an answer's header, and an answer as the RTU frame that the
// transactions read. The unit ID is the RTU frame's slave address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/RtuFrame.h"

namespace velkaro {

// Transaction ID, protocol ID (0), length (of what follows it), unit ID.
inline constexpr std::size_t kMbapHeaderLength = 7;
// The longest PDU of the protocol, and so the greatest length an MBAP header may give.
inline constexpr std::size_t kMaxPduLength = 253;
inline constexpr std::size_t kMaxMbapLength = kMaxPduLength + 1;
// A read or single write: its header and the 5-byte PDU of an 8-byte RTU request. A write of
// several coils or registers is longer, as its RTU frame is.
inline constexpr std::size_t kMbapRequestLength = kMbapHeaderLength + kTxFrameLength - 3;
// An RTU frame of the longest PDU: address, PDU, CRC.
inline constexpr std::size_t kMaxRtuFromMbap = kMaxPduLength + 3;

using MbapRequest = std::vector<uint8_t>;

// The MBAP frame of the RTU request rtu (address, PDU, CRC; at least kTxFrameLength bytes)
// under the transaction ID.
MbapRequest MbapFromRtu(std::span<const uint8_t> rtu, uint16_t transactionId);

// The PDU length of the RTU request's normal answer, never shorter than an exception answer's
// (2 bytes); 0 for a function the master never sends.
std::size_t AnswerPduLength(std::span<const uint8_t> rtu);

struct MbapHeader {
    uint16_t TransactionId = 0;
    uint16_t ProtocolId = 0;
    uint16_t Length = 0;  // the unit ID and the PDU
    uint8_t UnitId = 0;
};

MbapHeader ReadMbapHeader(const uint8_t* header);

enum class MbapCheck : uint8_t {
    Sound,
    NotModbus,  // a protocol ID other than 0
    TooShort,   // less than a unit ID and a function code
    TooLong,    // more than the largest answer that any request sent can get
};

// Whether an answer's header can be trusted: a peer that breaks one of these rules is not
// framing Modbus answers to our requests, and nothing after it in the stream can be read.
// largestPdu: the largest answer PDU that any request sent on the connection can get.
MbapCheck CheckMbapHeader(const MbapHeader& header, std::size_t largestPdu);

// The RTU frame of an answer (header, then header.Length - 1 bytes of PDU): the unit ID as the
// address, the PDU, its CRC. Returns its length; out holds kMaxRtuFromMbap bytes.
std::size_t RtuFromMbap(const MbapHeader& header, const uint8_t* pdu, uint8_t* out);

}  // namespace velkaro
