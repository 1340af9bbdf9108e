#include "engine/RtuFrame.h"

#include <algorithm>

#include "engine/Crc16.h"

namespace velkaro {

uint8_t FunctionCode(Transaction t) {
    for (const TransactionInfo& info : kTransactions) {
        if (info.transaction == t) {
            return info.functionCode;
        }
    }
    return 0;
}

std::optional<Transaction> TransactionFor(const PollRequest& request) {
    if (request.IsWrite != 0) {
        switch (request.RegisterKind) {
            case kCoils:
                return Transaction::WriteSingleCoil;
            case kHoldingRegisters:
                return Transaction::WriteSingleRegister;
            default:
                return std::nullopt;
        }
    }
    switch (request.RegisterKind) {
        case kCoils:
            return Transaction::ReadCoils;
        case kDiscreteInputs:
            return Transaction::ReadDiscreteInputs;
        case kInputRegisters:
            return Transaction::ReadInputRegisters;
        case kHoldingRegisters:
            return Transaction::ReadHoldingRegisters;
        default:
            return std::nullopt;
    }
}

int32_t ExpectedAnswerLength(Transaction t, int32_t Count) {
    switch (t) {
        case Transaction::ReadCoils:
        case Transaction::ReadDiscreteInputs:
            return Count / 8 + (Count % 8 != 0 ? 1 : 0) + 5;
        case Transaction::ReadHoldingRegisters:
        case Transaction::ReadInputRegisters:
            return static_cast<int32_t>(2 * static_cast<uint32_t>(Count) + 5);
        case Transaction::WriteSingleCoil:
        case Transaction::WriteSingleRegister:
            return static_cast<int32_t>(kTxFrameLength);
    }
    return 0;
}

namespace {

uint16_t DataField(Transaction t, const PollRequest& request) {
    switch (t) {
        case Transaction::WriteSingleCoil:
            return request.WriteValue != 0 ? 0xFF00 : 0x0000;
        case Transaction::WriteSingleRegister:
            return request.WriteValue;
        default:
            return static_cast<uint16_t>(request.Count);
    }
}

}  // namespace

TxFrame BuildTxFrame(Transaction t, const PollRequest& request) {
    TxFrame frame;
    // The frame carries the 0-based protocol address; the cut to 16 bits wraps 0 to FFFF.
    const auto address = static_cast<uint16_t>(static_cast<uint32_t>(request.StartAddress) - 1);
    const uint16_t data = DataField(t, request);
    auto& b = frame.bytes;
    b[0] = static_cast<uint8_t>(request.ModbusID);
    b[1] = FunctionCode(t);
    b[2] = static_cast<uint8_t>(address >> 8);
    b[3] = static_cast<uint8_t>(address);
    b[4] = static_cast<uint8_t>(data >> 8);
    b[5] = static_cast<uint8_t>(data);
    const uint16_t crc = Crc16(b.data(), 6);
    b[6] = CrcLow(crc);
    b[7] = CrcHigh(crc);
    frame.ExpectedLength = ExpectedAnswerLength(t, request.Count);
    return frame;
}

bool IsSoundAnswer(const uint8_t* answer, std::size_t length) {
    if (length < 2) {
        return false;
    }
    const uint16_t crc = Crc16(answer, length - 2);
    return answer[length - 2] == CrcLow(crc) && answer[length - 1] == CrcHigh(crc);
}

bool IsExceptionAnswer(const uint8_t* answer, std::size_t received) {
    return received == kExceptionAnswerLength && IsSoundAnswer(answer, received);
}

}  // namespace velkaro

namespace velkaro {

bool AnswerFitsRequest(const uint8_t* answer, std::size_t length,
                       const std::array<uint8_t, kTxFrameLength>& request) {
    const uint8_t function = request[1];
    if (answer[0] != request[0]) {
        return false;  // another slave's: not this request's answer
    }
    if (function == FunctionCode(Transaction::WriteSingleCoil) ||
        function == FunctionCode(Transaction::WriteSingleRegister)) {
        return length == kTxFrameLength &&
               std::equal(request.begin() + 1, request.begin() + 6, answer + 1);
    }
    // Address, function code, byte count, data, two CRC bytes.
    return length >= 5 && answer[1] == function && answer[2] == length - 5;
}

bool ExceptionFitsRequest(const uint8_t* answer,
                          const std::array<uint8_t, kTxFrameLength>& request) {
    return answer[0] == request[0] && answer[1] == (request[1] | 0x80);
}

}  // namespace velkaro
