/*
 * Builds the RTU request frames of the poll transactions and judges the answers to them.
 * TransactionFor chooses the transaction, and BuildTxFrame lays out its bytes, adds the CRC and
 * works out the length of the normal answer. On the way back, IsSoundAnswer and IsExceptionAnswer
 * look at length and CRC, while AnswerFitsRequest and ExceptionFitsRequest compare the answer with
 * the first bytes of the request. The two fit checks do not look at the CRC, so soundness has to
 * be established separately.
 */
#include "engine/RtuFrame.h"

#include <algorithm>

#include "engine/Crc16.h"

namespace velkaro {

// Gives 0, which is no valid function code, for a transaction that the table does not list.
uint8_t FunctionCode(Transaction t) {
    for (const TransactionInfo& info : kTransactions) {
        if (info.transaction == t) {
            return info.functionCode;
        }
    }
    return 0;
}

bool IsWriteTransaction(Transaction t) {
    return t == Transaction::WriteSingleCoil || t == Transaction::WriteSingleRegister ||
           t == Transaction::WriteMultipleCoils || t == Transaction::WriteMultipleRegisters;
}

// Gives nothing for an unknown kind, and for a write to discrete inputs or input registers, which
// the protocol can only read.
std::optional<Transaction> TransactionFor(const PollRequest& request) {
    if (request.IsWrite != 0) {
        switch (request.RegisterKind) {
            case kCoils:
                return request.WriteMultiple != 0 ? Transaction::WriteMultipleCoils
                                                  : Transaction::WriteSingleCoil;
            case kHoldingRegisters:
                // Function 06 carries a single register, so a value spread over several needs 16
                // even when WriteMultiple is not set.
                return request.WriteMultiple != 0 || request.Count > 1
                           ? Transaction::WriteMultipleRegisters
                           : Transaction::WriteSingleRegister;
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

// The 5 is address, function, byte count and two CRC bytes. Ten coils give 1 + 1 + 5 = 7 bytes,
// ten registers 2 * 10 + 5 = 25. A write's answer has a fixed length whatever the count.
int32_t ExpectedAnswerLength(Transaction t, int32_t Count) {
    switch (t) {
        case Transaction::ReadCoils:
        case Transaction::ReadDiscreteInputs:
            return Count / 8 + (Count % 8 != 0 ? 1 : 0) + 5;
        case Transaction::ReadHoldingRegisters:
        case Transaction::ReadInputRegisters:
            // Multiplied unsigned, because a very large Count would overflow a signed product,
            // which is undefined behaviour.
            return static_cast<int32_t>(2 * static_cast<uint32_t>(Count) + 5);
        case Transaction::WriteSingleCoil:
        case Transaction::WriteSingleRegister:
        case Transaction::WriteMultipleCoils:
        case Transaction::WriteMultipleRegisters:
            return static_cast<int32_t>(kTxFrameLength);
    }
    return 0;
}

namespace {

// The registers that a register write sends, in wire order.
std::array<uint16_t, kMostRegisters> WrittenRegisters(const PollRequest& request) {
    // A layout with a field width takes its value from FieldRegister instead of WriteValue; the
    // single and the multiple register write both get their data here.
    const bool field = request.Layout.FieldWidth != 0;
    return RegistersOf(field ? request.FieldRegister : request.WriteValue, request.Layout);
}

// Bytes 4 and 5 of the frame: the value itself in a single write, the quantity in a read or a
// multiple write. A coil is switched on by FF00 and off by 0000.
uint16_t DataField(Transaction t, const PollRequest& request) {
    switch (t) {
        case Transaction::WriteSingleCoil:
            return request.WriteValue != 0 ? 0xFF00 : 0x0000;
        case Transaction::WriteSingleRegister:
            return WrittenRegisters(request)[0];
        default:
            return static_cast<uint16_t>(request.Count);  // a quantity
    }
}

// Registers and addresses go high byte first, 300 as 01 2C, unlike the CRC, whose low byte is sent
// first.
void PutWord(uint8_t* at, uint16_t word) {
    at[0] = static_cast<uint8_t>(word >> 8);
    at[1] = static_cast<uint8_t>(word);
}

// The byte count and data of 15 and 16; the length of the frame so far.
std::size_t PutMultipleData(Transaction t, const PollRequest& request, uint8_t* b) {
    if (t == Transaction::WriteMultipleCoils) {
        b[6] = 1;
        b[7] = request.WriteValue != 0 ? 1 : 0;  // one coil, in bit 0
        return 8;
    }
    const auto registers = WrittenRegisters(request);
    // The clamp keeps the loop inside the register array and turns a negative Count into 0. Two
    // registers give a byte count of 4, data in bytes 7 to 10 and a body of 11 bytes.
    const auto n = static_cast<std::size_t>(std::clamp(request.Count, 0, int32_t{kMostRegisters}));
    b[6] = static_cast<uint8_t>(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        PutWord(b + 7 + 2 * i, registers[i]);
    }
    return 7 + 2 * n;
}

}  // namespace

TxFrame BuildTxFrame(Transaction t, const PollRequest& request) {
    TxFrame frame;
    // The frame carries the 0-based protocol address; the cut to 16 bits wraps 0 to FFFF.
    const auto address = static_cast<uint16_t>(static_cast<uint32_t>(request.StartAddress) - 1);
    auto& b = frame.wire;
    b[0] = static_cast<uint8_t>(request.ModbusID);
    b[1] = FunctionCode(t);
    PutWord(&b[2], address);
    PutWord(&b[4], DataField(t, request));
    const bool multiple =
        t == Transaction::WriteMultipleCoils || t == Transaction::WriteMultipleRegisters;
    // The length before the CRC. Reads and single writes end after the data field at 6 bytes,
    // which makes 8 on the wire.
    const std::size_t body = multiple ? PutMultipleData(t, request, b.data()) : 6;
    const uint16_t crc = Crc16(b.data(), body);
    b[body] = CrcLow(crc);
    b[body + 1] = CrcHigh(crc);
    frame.length = body + 2;
    // Kept for matching answers. For 15 and 16 this is only the start of the frame, but it
    // includes the function, address and quantity that their answers repeat.
    std::copy_n(b.begin(), kTxFrameLength, frame.bytes.begin());
    frame.ExpectedLength = ExpectedAnswerLength(t, request.Count);
    return frame;
}

// Without the length check, length - 2 would wrap round to a huge unsigned number and the CRC
// would run far past the buffer.
bool IsSoundAnswer(const uint8_t* answer, std::size_t length) {
    if (length < 2) {
        return false;
    }
    const uint16_t crc = Crc16(answer, length - 2);
    return answer[length - 2] == CrcLow(crc) && answer[length - 1] == CrcHigh(crc);
}

// Judges by exact length and CRC alone; whether the function byte marks an exception to this
// request is left to ExceptionFitsRequest.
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
    // Only function, address and value or quantity are compared. The bytes after them differ for
    // 15 and 16: the request goes on with its byte count and data, the answer with its CRC.
    if (function == FunctionCode(Transaction::WriteSingleCoil) ||
        function == FunctionCode(Transaction::WriteSingleRegister) ||
        function == FunctionCode(Transaction::WriteMultipleCoils) ||
        function == FunctionCode(Transaction::WriteMultipleRegisters)) {
        // The echo of the request, or of 15 and 16 its start and quantity.
        return length == kTxFrameLength &&
               std::equal(request.begin() + 1, request.begin() + 6, answer + 1);
    }
    // Address, function code, byte count, data, two CRC bytes.
    return length >= 5 && answer[1] == function && answer[2] == length - 5;
}

// An exception answer repeats the function with its top bit set, so a refused 03 comes back as 83.
// The answer must hold at least two bytes.
bool ExceptionFitsRequest(const uint8_t* answer,
                          const std::array<uint8_t, kTxFrameLength>& request) {
    return answer[0] == request[0] && answer[1] == (request[1] | 0x80);
}

}  // namespace velkaro
