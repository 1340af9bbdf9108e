/*
 * Converts between RTU frames and MBAP frames without keeping any state. Going out, the CRC is cut
 * off and a header put in front; coming back, the header is read, checked, and replaced by address
 * and CRC. The check has to come before the conversion, which relies on a plausible Length.
 */
#include "engine/MbapFrame.h"

#include <algorithm>
#include <cstring>

#include "engine/Crc16.h"

namespace velkaro {

namespace {

uint16_t Word(const uint8_t* bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

void PutWord(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
}

}  // namespace

MbapRequest MbapFromRtu(std::span<const uint8_t> rtu, uint16_t transactionId) {
    // An 8-byte request becomes 6 header bytes and the 6 bytes of unit ID and PDU, 12 in all, with
    // a Length of 6.
    MbapRequest frame(kMbapHeaderLength - 1 + rtu.size() - 2);
    PutWord(frame.data(), transactionId);
    PutWord(frame.data() + 2, 0);
    PutWord(frame.data() + 4, static_cast<uint16_t>(rtu.size() - 2));  // unit ID and PDU
    std::copy(rtu.begin(), rtu.end() - 2, frame.begin() + 6);
    return frame;
}

std::size_t AnswerPduLength(std::span<const uint8_t> rtu) {
    for (const TransactionInfo& info : kTransactions) {
        if (info.functionCode == rtu[1]) {
            const int32_t length = ExpectedAnswerLength(info.transaction, Word(rtu.data() + 4));
            return std::max<std::size_t>(static_cast<std::size_t>(length) - 3, 2);
        }
    }
    return 0;
}

MbapHeader ReadMbapHeader(const uint8_t* header) {
    return {Word(header), Word(header + 2), Word(header + 4), header[6]};
}

MbapCheck CheckMbapHeader(const MbapHeader& header, std::size_t largestPdu) {
    if (header.ProtocolId != 0) {
        return MbapCheck::NotModbus;
    }
    if (header.Length < 2) {
        return MbapCheck::TooShort;
    }
    // With a largest PDU of 22, a Length of 23 passes and 24 does not.
    if (header.Length - 1u > std::min(largestPdu, kMaxPduLength)) {
        return MbapCheck::TooLong;
    }
    return MbapCheck::Sound;
}

std::size_t RtuFromMbap(const MbapHeader& header, const uint8_t* pdu, uint8_t* out) {
    // The cap keeps the result within 1 + 253 + 2 = 256 bytes, the size promised for out.
    const std::size_t pduLength = std::min<std::size_t>(header.Length - 1u, kMaxPduLength);
    out[0] = header.UnitId;
    std::memcpy(out + 1, pdu, pduLength);
    const uint16_t crc = Crc16(out, pduLength + 1);
    out[pduLength + 1] = CrcLow(crc);
    out[pduLength + 2] = CrcHigh(crc);
    return pduLength + 3;
}

}  // namespace velkaro
