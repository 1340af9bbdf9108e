/*
 * Cuts a client's Modbus TCP byte stream into requests and builds the answers. Take gathers bytes
 * in a buffer that outlives the call, so a frame may come in pieces, or several in one call; a
 * frame's header is checked before its PDU is copied. The free functions stand apart from that
 * state: they frame an answer, form an exception and judge a read.
 */
#include "gateway/MbapRequests.h"

#include <algorithm>

namespace velkaro {

namespace {

uint16_t Word(const uint8_t* bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

}  // namespace

bool MbapRequestReader::Take(std::span<const uint8_t> bytes, const Deliver& deliver) {
    while (!broken_ && !bytes.empty()) {
        // The header first, then as much of the frame as it gives, never more.
        const std::size_t wanted = held_ < kMbapHeaderLength
                                       ? kMbapHeaderLength
                                       : kMbapHeaderLength - 1 + Word(frame_.data() + 4);
        const std::size_t n = std::min(wanted - held_, bytes.size());
        std::copy_n(bytes.begin(), n, frame_.begin() + static_cast<std::ptrdiff_t>(held_));
        held_ += n;
        bytes = bytes.subspan(n);
        if (held_ < wanted) {
            break;
        }
        const MbapHeader header = ReadMbapHeader(frame_.data());
        // Tested while just the header is held, before the next round takes its length as the
        // number of bytes to copy into frame_.
        if (held_ == kMbapHeaderLength &&
            CheckMbapHeader(header, kMaxPduLength) != MbapCheck::Sound) {
            broken_ = true;
            break;
        }
        // Length counts the unit byte, which the header already holds, hence the minus 1: a Length
        // of 6 leaves 5 PDU bytes to come.
        if (held_ < kMbapHeaderLength - 1 + header.Length) {
            continue;  // the PDU is still to come
        }
        ClientRequest request{header.TransactionId,
                              header.UnitId,
                              {frame_.begin() + kMbapHeaderLength, frame_.begin() + held_}};
        // The request owns a copy of the PDU, so the buffer is free for the next frame before
        // deliver runs.
        held_ = 0;
        deliver(std::move(request));
    }
    return !broken_;
}

std::vector<uint8_t> MbapAnswer(uint16_t transactionId, uint8_t unitId,
                                std::span<const uint8_t> pdu) {
    const auto length = static_cast<uint16_t>(pdu.size() + 1);
    // The vector starts zeroed, so bytes 2 and 3 stay 0, the protocol identifier of Modbus.
    std::vector<uint8_t> frame(kMbapHeaderLength + pdu.size());
    frame[0] = static_cast<uint8_t>(transactionId >> 8);
    frame[1] = static_cast<uint8_t>(transactionId);
    frame[4] = static_cast<uint8_t>(length >> 8);
    frame[5] = static_cast<uint8_t>(length);
    frame[6] = unitId;
    std::copy(pdu.begin(), pdu.end(), frame.begin() + kMbapHeaderLength);
    return frame;
}

std::vector<uint8_t> ExceptionPdu(uint8_t function, uint8_t code) {
    return {static_cast<uint8_t>(function | 0x80), code};
}

bool IsSoundRead(std::span<const uint8_t> pdu) {
    if (pdu.size() != 5 || pdu[0] < 0x01 || pdu[0] > 0x04) {
        return false;
    }
    const uint32_t first = Word(pdu.data() + 1);
    const uint32_t count = Word(pdu.data() + 3);
    const uint32_t most = pdu[0] <= 0x02 ? 2000 : 125;
    // The sum is formed in 32 bits and cannot wrap: first 65535 with count 1 gives 65536 and
    // passes, with count 2 it fails.
    return count >= 1 && count <= most && first + count <= 0x10000;
}

}  // namespace velkaro
