/*
 * Turns a confirmed raw write into the read answer that would carry the same values, so that
 * written points are updated through DecodeResponse. UpdateRawWrittenPoints checks the slave's
 * confirmation, has ReadOfWrite parse the request, picks the slave's output points and frames the
 * data with a CRC. Nothing is updated when one of these steps finds no match.
 */
#include "engine/RawWrite.h"

#include <vector>

#include "engine/Crc16.h"

namespace velkaro {

namespace {

// High byte first, as the protocol sends words: 01 2C gives 300. There is no range check here; the
// five-byte minimum in ReadOfWrite covers the offsets 1 and 3.
uint16_t Word(const std::vector<uint8_t>& pdu, std::size_t at) {
    return static_cast<uint16_t>((pdu[at] << 8) | pdu[at + 1]);
}

// The written values as a read answer of them: function, byte count, data.
struct AsRead {
    int32_t kind = 0;
    int32_t first = 0;  // 0-based
    int32_t count = 0;
    std::vector<uint8_t> data;
};

std::optional<AsRead> ReadOfWrite(const std::vector<uint8_t>& pdu) {
    if (pdu.size() < 5) {
        return std::nullopt;
    }
    AsRead read;
    read.first = Word(pdu, 1);
    switch (pdu[0]) {
        case 0x05:
            // A single coil write knows only these two values, so the high byte alone then tells
            // on from off.
            if (Word(pdu, 3) != 0xFF00 && Word(pdu, 3) != 0x0000) {
                return std::nullopt;
            }
            return AsRead{kCoils, read.first, 1, {static_cast<uint8_t>(pdu[3] != 0 ? 1 : 0)}};
        case 0x06:
            return AsRead{kHoldingRegisters, read.first, 1, {pdu[3], pdu[4]}};
        case 0x0F:
        case 0x10: {
            read.kind = pdu[0] == 0x0F ? kCoils : kHoldingRegisters;
            read.count = Word(pdu, 3);
            // A PDU of just five bytes has no byte count; the 0 taken for it matches no write with
            // a quantity above 0.
            const std::size_t bytes = pdu.size() >= 6 ? pdu[5] : 0;
            // Coils are packed eight to a byte, rounded up: 10 coils need 2 bytes, 3 registers
            // need 6.
            const std::size_t needed = read.kind == kCoils
                                           ? (static_cast<std::size_t>(read.count) + 7) / 8
                                           : 2 * static_cast<std::size_t>(read.count);
            if (read.count == 0 || bytes != needed || pdu.size() != 6 + bytes) {
                return std::nullopt;
            }
            read.data.assign(pdu.begin() + 6, pdu.end());
            return read;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

void UpdateRawWrittenPoints(const PortRecord& port, const PollRequest& request,
                            const PointUpdate& update) {
    // A confirmed write: its slave echoed the function (an exception answer sets its top bit).
    if (request.RawAnswer.empty() || request.RawPdu.empty() ||
        request.RawAnswer[0] != request.RawPdu[0]) {
        return;
    }
    const std::optional<AsRead> written = ReadOfWrite(request.RawPdu);
    // 250 data bytes are 125 registers or 2000 coils, the most that one read may return.
    if (!written || written->data.size() > 250) {
        return;
    }
    const auto slave = static_cast<uint8_t>(request.ModbusID);
    PollRequest read;
    read.RegisterKind = written->kind;
    read.StartAddress = written->first + 1;
    read.Count = written->count;
    read.ModbusID = slave;
    for (const auto& plc : port.PLCs) {
        if (plc->ModbusID == slave) {
            read.PointIDs = written->kind == kCoils ? plc->DOutputIDs : plc->AOutputIDs;
        }
    }
    // Empty when no PLC of the port has this slave address, or when it has no output points of
    // this kind.
    if (read.PointIDs.empty()) {
        return;
    }
    // Writing 300 with 06 00 0A 01 2C to slave 1 becomes 01 03 02 01 2C and the CRC, with
    // StartAddress 11 and Count 1.
    std::vector<uint8_t> answer{slave, static_cast<uint8_t>(written->kind == kCoils ? 0x01 : 0x03),
                                static_cast<uint8_t>(written->data.size())};
    answer.insert(answer.end(), written->data.begin(), written->data.end());
    const uint16_t crc = Crc16(answer.data(), answer.size());
    answer.push_back(CrcLow(crc));
    answer.push_back(CrcHigh(crc));
    DecodeResponse(answer.data(), answer.size(), read, update);
}

}  // namespace velkaro
