// Modbus RTU request frames, the lengths of their answers, and the checks of an answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/PortRecords.h"

namespace velkaro {

// The eight transactions of the master.
enum class Transaction : uint8_t {
    ReadCoils,
    ReadDiscreteInputs,
    ReadHoldingRegisters,
    ReadInputRegisters,
    WriteSingleCoil,
    WriteSingleRegister,
    WriteMultipleCoils,
    WriteMultipleRegisters,
};

struct TransactionInfo {
    Transaction transaction;
    uint8_t functionCode;
    const char* name;
};

// Function codes, fixed by the Modbus application protocol. Register kinds follow the
// configuration's type characters: kind 3 (input registers) is read with 04, kind 4 (holding
// registers) with 03.
inline constexpr std::array<TransactionInfo, 8> kTransactions{{
    {Transaction::ReadCoils, 0x01, "ReadCoils"},
    {Transaction::ReadDiscreteInputs, 0x02, "ReadDiscreteInputs"},
    {Transaction::ReadHoldingRegisters, 0x03, "ReadHoldingRegisters"},
    {Transaction::ReadInputRegisters, 0x04, "ReadInputRegisters"},
    {Transaction::WriteSingleCoil, 0x05, "WriteSingleCoil"},
    {Transaction::WriteSingleRegister, 0x06, "WriteSingleRegister"},
    {Transaction::WriteMultipleCoils, 0x0F, "WriteMultipleCoils"},
    {Transaction::WriteMultipleRegisters, 0x10, "WriteMultipleRegisters"},
}};

uint8_t FunctionCode(Transaction t);
bool IsWriteTransaction(Transaction t);

// The transaction that serves a request: a read by its kind, or a write of a coil (kind 0) or
// holding registers (kind 4): 05 and 06, or 15 and 16 for a point that writes by those only;
// 16 whenever the value takes more than one register. None for any other kind.
std::optional<Transaction> TransactionFor(const PollRequest& request);

inline constexpr std::size_t kTxFrameLength = 8;
// Function 16 of the widest value: address, function, start, quantity, byte count, 4
// registers, CRC.
inline constexpr std::size_t kMaxTxFrameLength = 9 + 2 * kMostRegisters;
// An exception answer: address, function code + 0x80, exception code, two CRC bytes.
inline constexpr std::size_t kExceptionAnswerLength = 5;

struct TxFrame {
    // The first 8 bytes: the whole of every request but 15 and 16, whose echo repeats their
    // bytes 1 to 5. An answer is matched against these.
    std::array<uint8_t, kTxFrameLength> bytes{};
    std::array<uint8_t, kMaxTxFrameLength> wire{};  // the request as sent
    std::size_t length = kTxFrameLength;
    int32_t ExpectedLength = 0;  // length of the normal answer
};

// The request of transaction t for the request, with its CRC, and the length of the answer it
// awaits. A write of registers sends request.WriteValue (of a bit field: FieldRegister) laid
// out by request.Layout.
TxFrame BuildTxFrame(Transaction t, const PollRequest& request);

// Length of the normal answer: address, function code, byte count, data, CRC for a read
// (one bit per coil or input packed eight to a byte, two bytes per register); a write answer
// echoes the 8-byte request.
int32_t ExpectedAnswerLength(Transaction t, int32_t Count);

// Sound answer: the last two of its length bytes are the CRC of the bytes before them.
bool IsSoundAnswer(const uint8_t* answer, std::size_t length);

// Exception answer: exactly five bytes whose last two are the CRC of the first three.
bool IsExceptionAnswer(const uint8_t* answer, std::size_t received);

// Whether a sound answer of the expected length answers this request and not an earlier one
// or another slave's: it comes from the request's slave, a read answer carries the request's
// function code and byte count, a write answer echoes the request.
bool AnswerFitsRequest(const uint8_t* answer, std::size_t length,
                       const std::array<uint8_t, kTxFrameLength>& request);
// Whether an exception answer comes from the request's slave and names its function code.
bool ExceptionFitsRequest(const uint8_t* answer,
                          const std::array<uint8_t, kTxFrameLength>& request);

}  // namespace velkaro
