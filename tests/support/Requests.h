// Poll requests and their frames for tests: a read of a block, or a write of one value.
#pragma once

#include <cstdint>
#include <vector>

#include "core/PortRecords.h"
#include "engine/Crc16.h"
#include "engine/RtuFrame.h"

namespace velkaro::test {

inline PollRequest ReadRequest(int32_t kind, int32_t start, int32_t count, uint32_t slave = 1) {
    PollRequest r;
    r.RegisterKind = kind;
    r.StartAddress = start;
    r.Count = count;
    r.ModbusID = slave;
    return r;
}

inline PollRequest WriteRequest(int32_t kind, int32_t start, uint16_t value, uint32_t slave = 1) {
    PollRequest r = ReadRequest(kind, start, 1, slave);
    r.IsWrite = 1;
    r.WriteValue = value;
    return r;
}

// The frame that the request's transaction sends, and the length of its answer.
inline TxFrame FrameOf(const PollRequest& request) {
    return BuildTxFrame(*TransactionFor(request), request);
}

// The frame body with its CRC appended, low byte first: a sound frame on the line.
inline std::vector<uint8_t> WithCrc(std::vector<uint8_t> body) {
    const uint16_t crc = Crc16(body.data(), body.size());
    body.push_back(CrcLow(crc));
    body.push_back(CrcHigh(crc));
    return body;
}

}  // namespace velkaro::test
